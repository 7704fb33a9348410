// The ribbon's record control (html/scripts/record-control.js) for the
// runtime's continuous log: its texts under Node, then in the stack view in
// headless Chromium with a stand-in bridge and files (harness/fake-files.js):
// start with the save dialog, the recording state, stop, the folder, and a
// disk that fails.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { launch, openPage, ribbon, connectAndRefresh } from './stackview-harness.mjs';

const require = createRequire(import.meta.url);
const { formatElapsed, boardSerialFromStore, proposedLogName, recordView } = require('../../html/scripts/record-control.js');

/* ---------- texts, under Node ---------- */

test('record control: elapsed time, proposed file name and serial number', () => {
    const elapsed = [[0, '00:00:00'], [999, '00:00:00'], [65000, '00:01:05'], [3600000 * 101 + 1000, '101:00:01'], [-5, '00:00:00']];
    for (const [ms, want] of elapsed) assert.equal(formatElapsed(ms), want, String(ms));

    const at = new Date(2025, 2, 11, 14, 25, 1);
    const names = [
        ['507-KTE', 'KTE25010042', 'COM7', 'KTE25010042 wins over the port', '507-KTE-KTE25010042-20250311-142501.jsonl'],
        ['507-KTE', '', 'COM7', 'no serial read yet: the port', '507-KTE-COM7-20250311-142501.jsonl'],
        ['507-KTV2', '', '<None>', 'neither', '507-KTV2-20250311-142501.jsonl'],
        ['507-KTE', 'A/B C', null, 'characters a file name must not hold', '507-KTE-A_B_C-20250311-142501.jsonl'],
    ];
    for (const [board, serial, port, why, want] of names) assert.equal(proposedLogName(board, serial, port, at), want, why);

    const page = (bytes) => { const p = new Array(256).fill('00'); bytes.forEach((b, i) => { p[i] = b; }); return p; };
    const store = (pages) => { const s = new Array(128).fill(null); Object.assign(s, pages); return { local: [s, [], []] }; };
    const ascii = (text) => Array.from(text.padEnd(16, ' ')).map((c) => c.charCodeAt(0).toString(16).toUpperCase());
    const serials = [
        ['507-KTE', store({ 0x41: page(new Array(16).fill('00').concat(ascii('KTE25010042'))) }), 'KTE25010042'],
        ['507-KTE', store({}), ''],
        ['507-KTV2', store({ 0x55: ['72', '02', '03', '04', '03', 'D1', '05'] }), '250117'],
        ['507-KTV2', store({}), ''],
        ['507-XFP', store({ 0x55: ['58'] }), ''],
    ];
    for (const [board, s, want] of serials) assert.equal(boardSerialFromStore(board, s), want, board);
});

test('record control: what it shows for the log\'s state', () => {
    const cases = [
        [null, 'idle', ''],
        [{ active: false, path: null, startedAt: null, stoppedAt: null, records: 0 }, 'idle', ''],
        [{ active: true, path: '/l.jsonl', startedAt: 1000, stoppedAt: null, records: 1 }, 'recording', '00:01:05 \u00B7 1 record'],
        [{ active: true, path: '/l.jsonl', startedAt: null, stoppedAt: null, records: 7 }, 'recording', '--:--:-- \u00B7 7 records'],
        [{ active: false, path: '/l.jsonl', startedAt: 1000, stoppedAt: 61000, records: 42 }, 'stopped', '42 records'],
    ];
    for (const [status, state, text] of cases) {
        const v = recordView(status, 66000);
        assert.deepEqual([v.state, v.text], [state, text], JSON.stringify(status));
    }
    assert.equal(recordView(cases[4][0], 66000).tooltip, 'Last log /l.jsonl: 42 records in 00:01:00. Open its folder.');
});

/* ---------- in the ribbon ---------- */

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const LOG = '/home/tech/logs/site-a.jsonl';
const PORTS = JSON.stringify({ ports: ['<None>', 'COM7'], selected: 'COM7', baudrate: '115200' });
const SERIAL = '507-KTE\r\nv 41 00 0100\r\n' + new Array(16).fill('00 ').join('') +
    Array.from('KTE25010042     ').map((c) => c.charCodeAt(0).toString(16).toUpperCase() + ' ').join('') +
    new Array(256 - 32).fill('00 ').join('');

const view = (frame) => frame.evaluate(() => {
    const shown = (id) => !document.getElementById(id).hidden;
    const text = (id) => document.getElementById(id).textContent;
    return {
        start: shown('Record-Start'), state: shown('Record-State'), stop: shown('Record-Stop'), folder: shown('Record-Folder'),
        text: text('Record-Elapsed') + ' \u00B7 ' + text('Record-Count') + text('Record-Unit'),
        folderTip: document.getElementById('Record-Folder').title,
    };
});
const fileText = (page) => page.evaluate((p) => JSON.parse(sessionStorage.getItem('__fake_files') || '{}')[p], LOG);
const answer = (page, answers) => page.evaluate((a) => window.__fakeFileAnswers(a), answers);
const asked = (bridgeCalls, name) => bridgeCalls.filter((c) => c[0] === name).map((c) => c.slice(1));

// Clicks in the ribbon and waits for the reload the runtime makes. A paused
// clock runs again once the click has been handled, for the reloaded page.
async function clickAndReload(page, frame, id) {
    await Promise.all([page.waitForEvent('load'), frame.click('#' + id).then(() => page.clock.resume())]);
    const fresh = await ribbon(page);
    await fresh.waitForFunction(() => document.documentElement.dataset.hostReady === 'true');
    return fresh;
}

async function withStack(body) {
    const { page, context, errors, bridgeCalls } = await openPage(browser, {
        fixture: 'stackview-full.json', clockAt: new Date('2025-03-11T14:25:01'),
    });
    try {
        const frame = await ribbon(page);
        await frame.waitForFunction(() => document.documentElement.dataset.hostReady === 'true');
        await page.evaluate((p) => window.__tavik.emit('ports_updated', p), PORTS);
        await connectAndRefresh(page, 0);
        await page.evaluate((s) => window.__tavik.emit('replyrecvd', s), SERIAL);
        await body({ page, frame, bridgeCalls });
        assert.deepEqual(errors, [], 'page errors');
    } finally {
        await context.close();
    }
}

test('record control: start with the save dialog, the running state, stop, then the folder', async () => {
    await withStack(async ({ page, frame, bridgeCalls }) => {
        assert.deepEqual(await view(frame), { start: true, state: false, stop: false, folder: false, text: ' \u00B7 ', folderTip: '' });
        await answer(page, { save: LOG });
        frame = await clickAndReload(page, frame, 'Record-Start');
        const [dialog] = asked(bridgeCalls, 'save_file_dialog');
        assert.deepEqual(dialog.slice(0, 2), ['Record Continuous Log', 'Continuous Log (*.jsonl)']);
        assert.match(dialog[2], /^507-KTE-KTE25010042-\d{8}-\d{6}\.jsonl$/);
        assert.equal(dialog[3], 'logging');
        assert.deepEqual(asked(bridgeCalls, 'fopen'), [[LOG]]);

        // Recording: the control says for how long and how many records the
        // file holds; the refresh now reads the log pages, and every reply
        // of one is a record.
        await page.waitForFunction(() => window.__tavik.refreshList().includes('v 08 00 0100\r\n'));
        const started = await page.evaluate(() => clogStatus().startedAt);
        await page.clock.pauseAt(new Date(started + 65000));
        const records = async () => (await fileText(page)).split('\r\n').filter((l) => l.length > 0).map((l) => JSON.parse(l));
        let v = await view(frame);
        let lines = await records();
        assert.deepEqual([v.start, v.state, v.stop, v.folder], [false, true, true, false]);
        assert.equal(v.text, `00:01:05 \u00B7 ${lines.length} record${lines.length === 1 ? '' : 's'}`);
        assert.equal(lines[0].description, 'header');

        await page.evaluate(() => window.__tavik.cycle());
        await page.clock.runFor(1000);
        lines = await records();
        assert.ok(lines.length > 10 && lines.slice(1).every((l) => l.description === 'delta'), `${lines.length} records`);
        assert.equal((await view(frame)).text, `00:01:06 \u00B7 ${lines.length} records`);

        frame = await clickAndReload(page, frame, 'Record-Stop');
        assert.equal(asked(bridgeCalls, 'fclose').length, 1);
        assert.deepEqual(asked(bridgeCalls, 'show_directory'), [[LOG]]);
        v = await view(frame);
        assert.deepEqual([v.start, v.state, v.stop, v.folder], [true, false, false, true]);
        assert.equal(v.folderTip, `Last log ${LOG}: ${lines.length} records in 00:01:06. Open its folder.`);
        await frame.click('#Record-Folder');
        assert.deepEqual(asked(bridgeCalls, 'show_directory'), [[LOG], [LOG]]);

        // Nothing more reaches the file.
        await page.evaluate(() => window.__tavik.cycle());
        assert.equal((await fileText(page)).split('\r\n').filter((l) => l).length, lines.length);
    });
});

test('record control: a disk that fails stops the log with its alert; the records written so far are counted', async () => {
    await withStack(async ({ page, frame, bridgeCalls }) => {
        await answer(page, { save: LOG });
        frame = await clickAndReload(page, frame, 'Record-Start');
        await answer(page, { fwrite: false });
        await Promise.all([page.waitForEvent('load'), page.evaluate(() => window.__tavik.cycle())]);
        frame = await ribbon(page);
        await frame.waitForFunction(() => !document.getElementById('Record-Folder').hidden);
        const alerts = asked(bridgeCalls, 'alert_dialog');
        assert.equal(alerts.length, 1);
        assert.equal(alerts[0][0], 'ERROR');
        assert.match(alerts[0][1], /could not be written to \/home\/tech\/logs\/site-a\.jsonl .*Recording has stopped/);
        const written = (await fileText(page)).split('\r\n').filter((l) => l).length;
        assert.match((await view(frame)).folderTip, new RegExp(`: ${written} records? in `));
    });
});

test('record control: a file that cannot be created is said so, and nothing records', async () => {
    await withStack(async ({ page, frame, bridgeCalls }) => {
        await answer(page, { save: '/read-only/site-a.jsonl', fopen: -1 });
        frame = await clickAndReload(page, frame, 'Record-Start');
        const alerts = asked(bridgeCalls, 'alert_dialog');
        assert.equal(alerts.length, 1);
        assert.match(alerts[0][1], /could not be created as \/read-only\/site-a\.jsonl/);
        assert.deepEqual((await view(frame)).start, true);
        assert.equal(await page.evaluate(() => clogRecordingActive()), false);
    });
});

test('record control: a cancelled dialog starts nothing; offline there is no Record, a page that writes disables it', async () => {
    await withStack(async ({ page, frame, bridgeCalls }) => {
        await frame.click('#Record-Start');
        await page.waitForFunction(() => true);
        assert.equal(asked(bridgeCalls, 'save_file_dialog').length, 1);
        assert.deepEqual(asked(bridgeCalls, 'fopen'), []);

        await page.evaluate(() => setPageDisabled(true));
        assert.equal(await frame.evaluate(() => document.getElementById('Record-Start').onclick), null);
        await page.evaluate(() => setPageDisabled(false));

        await Promise.all([page.waitForEvent('load'), page.evaluate(() => setOfflineMode(true))]);
        frame = await ribbon(page);
        await frame.waitForFunction(() => document.documentElement.dataset.hostReady === 'true');
        await frame.waitForFunction(() => document.getElementById('Record-Start').hidden);
    });
});
