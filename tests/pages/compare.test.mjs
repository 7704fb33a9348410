// Snapshot comparison on the 507-KTE advanced page in headless Chromium,
// against the simulated board of advanced-harness.mjs: a snapshot taken,
// the board changed behind the page's back, then compared with the board
// and with a second snapshot, and the report saved as text and HTML.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openBoardPage, pageReady, connect, callsOf } from './advanced-harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const LONG = { timeout: 60000 };
const message = (page) => page.textContent('#compare_message');
const waitMessage = (page, re) => page.waitForFunction((s) => new RegExp(s).test(document.getElementById('compare_message').textContent),
    re.source, LONG);

test('compare: a baseline against the board shows the changed registers and their meaning; reports', { timeout: 180000 }, async () => {
    const files = {};
    const answers = { save: '/home/tech/base.json', open: '/home/tech/base.json' };
    const t = await openBoardPage(browser, { fixture: 'advanced-stack.json', files, answers });
    try {
        await pageReady(t.page);
        assert.equal(await t.page.isDisabled('#compare_board'), false);
        await t.page.click('#compare_board');
        await waitMessage(t.page, /Choose a baseline snapshot first/);

        await connect(t.page);
        await t.page.click('#save_snapshot');
        await t.page.waitForFunction(() => /saved/.test(document.getElementById('snapshot_message').textContent), null, LONG);
        const speed = t.board.get(0x4B, 0x01);
        t.board.set(0x4B, 0x01, speed === 3 ? 4 : 3);
        await t.page.click('#compare_baseline');
        await waitMessage(t.page, /^Baseline: base\.json/);
        assert.match(await t.page.textContent('#compare_baseline_name'), /^base\.json \(\d{4}-/);

        const reads = callsOf(t.calls, 'exec').length;
        await t.page.click('#compare_board');
        await waitMessage(t.page, /differ|No differences/);
        assert.ok(callsOf(t.calls, 'exec').length > reads + 16, 'the board is read afresh');
        assert.equal(await message(t.page), '1 page(s) differ; 1 decoded change(s).');
        const shown = await t.page.textContent('#compare_result');
        assert.match(shown, /Page 0x4B/);
        assert.match(shown, /EX card MS1, near end: Speed and duplex: .* -> 100 Mb\/s (half|full) duplex/);
        assert.deepEqual(await t.page.$$eval('#compare_result td', (tds) => tds.map((td) => td.textContent)),
            ['0x01', speed.toString(16).toUpperCase().padStart(2, '0'), (speed === 3 ? 4 : 3).toString(16).toUpperCase().padStart(2, '0')]);

        answers.save = '/home/tech/changes.html';
        await t.page.click('#compare_export');
        await waitMessage(t.page, /saved to \/home\/tech\/changes\.html/);
        assert.match(files['/home/tech/changes.html'], /^<!DOCTYPE html>[\s\S]*Speed and duplex/);
        answers.save = '/home/tech/changes.txt';
        await t.page.click('#compare_export');
        await waitMessage(t.page, /saved to \/home\/tech\/changes\.txt/);
        assert.match(files['/home/tech/changes.txt'], /^507-KTE register comparison\r\n\r\nBaseline: base\.json \(taken /);
        assert.match(files['/home/tech/changes.txt'], /  register 0x01: \w\w -> \w\w\r\n/);

        // A second snapshot taken after the change compares alike.
        answers.save = '/home/tech/later.json';
        await t.page.click('#save_snapshot');
        await t.page.waitForFunction(() => /later\.json/.test(document.getElementById('snapshot_message').textContent), null, LONG);
        answers.open = '/home/tech/later.json';
        await t.page.click('#compare_file');
        await waitMessage(t.page, /differ|No differences/);
        assert.equal(await message(t.page), '1 page(s) differ; 1 decoded change(s).');
        answers.open = '/home/tech/base.json';
        await t.page.click('#compare_baseline');
        await waitMessage(t.page, /^Baseline/);
        await t.page.click('#compare_file');
        await waitMessage(t.page, /differ|No differences/);
        assert.equal(await message(t.page), 'No differences.');
        assert.deepEqual(t.errors, []);
    } finally {
        await t.context.close();
    }
});

test('compare: a file that is no KTE snapshot is refused with its reason', { timeout: 60000 }, async () => {
    const files = { '/home/tech/ktv2.json': JSON.stringify({ software: 'A5', timeOfSnapshot: 'x', fileType: 'Data Snapshot: KTV2',
        I2CData: { local: [[null, ['00']]], remote: [] } }) };
    const t = await openBoardPage(browser, { fixture: 'advanced-stack.json', files, answers: { open: '/home/tech/ktv2.json' } });
    try {
        await pageReady(t.page);
        await t.page.click('#compare_baseline');
        await waitMessage(t.page, /507-KTV2/);
        assert.match(await message(t.page), /This snapshot was taken of a 507-KTV2/);
        assert.equal(await t.page.textContent('#compare_baseline_name'), '');
    } finally {
        await t.context.close();
    }
});
