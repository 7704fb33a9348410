// The settings write sequence (html/scripts/settings-write.js): the pure
// command list under Node, and the sending in headless Chromium with a
// fake clock and a stand-in bridge that answers, refuses or stays silent.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { launch, openBoardPage, connectAndRead, repoRoot } from './boardpages-harness.mjs';

const require = createRequire(import.meta.url);
const sw = require('../../html/scripts/settings-write.js');

const cmds = (list) => list.map((c) => c.cmd);
const WRITE = { cmd: 'x 40 02 08 F4,01.\r\n', data: { i2caddr: 0x40, reg: 8, val: 500 } };

describe('command list', () => {
    const cases = [
        { name: 'revision A5: board unlock and settings-valid first', opts: { revision: 0xA5 },
            want: ['w 43 01 B5 06\r\n', 'w 43 01 01 01\r\n', WRITE.cmd] },
        { name: 'revision above A5 as well', opts: { revision: 0xB0 },
            want: ['w 43 01 B5 06\r\n', 'w 43 01 01 01\r\n', WRITE.cmd] },
        { name: 'revision A4: the writes alone', opts: { revision: 0xA4 }, want: [WRITE.cmd] },
        { name: 'DX card page: its own unlock before, lock after', opts: { revision: 0xA5, card: { page: 0x46, code: 0xD3 } },
            want: ['w 43 01 B5 06\r\n', 'w 43 01 01 01\r\n', 'w 46 01 D3 06\r\n', WRITE.cmd, 'w 46 01 00 06\r\n'] },
        { name: 'card page on an older board still unlocks the card', opts: { revision: 0xA0, card: { page: 0x4B, code: 0xB5 } },
            want: ['w 4B 01 B5 06\r\n', WRITE.cmd, 'w 4B 01 00 06\r\n'] },
    ];
    for (const c of cases) {
        test(c.name, () => assert.deepEqual(cmds(sw.buildSettingsWriteList([WRITE], c.opts)), c.want));
    }
    test('unlock codes by kind', () => {
        assert.deepEqual(['board', 'EX', 'VDX', 'DX'].map(sw.settingsUnlockCode), [0xB5, 0xB5, 0xB5, 0xD3]);
    });
    test('the simulator follows the same unlock codes', () => {
        const kte = readFileSync(`${repoRoot}/tools/tavik-sim/board507kte.h`, 'utf8');
        const code = (text, name) => parseInt(new RegExp(`${name}\\s*=\\s*0x([0-9A-Fa-f]+)`).exec(text)[1], 16);
        assert.equal(code(kte, 'UnlockCodeBoard'), sw.SETTINGS_UNLOCK_CODE_BOARD);
        assert.equal(code(kte, 'UnlockCodeDx'), sw.SETTINGS_UNLOCK_CODE_DX);
        assert.equal(code(kte, 'FirstLockingRevision'), sw.SETTINGS_UNLOCK_MIN_REVISION);
    });
    test('parsing the writes it stores', () => {
        const cases = [
            ['w 43 01 B5 06\r\n', { page: 0x43, start: 6, bytes: [0xB5] }],
            ['x 40 02 08 F4,01.\r\n', { page: 0x40, start: 8, bytes: [0xF4, 0x01] }],
            ['x 4B 08 10 01,02,03,04,05,06,07,08.\r\n', { page: 0x4B, start: 0x10, bytes: [1, 2, 3, 4, 5, 6, 7, 8] }],
            ['v 40 00 0100\r\n', null],
        ];
        for (const [c, want] of cases) assert.deepEqual(sw.parseWriteCommand(c), want, c);
    });
});

// ---- in the browser, on the engineering settings page ----

const ENG_SETTINGS = 'settings/eng-settings.html';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

// Opens the page on the fake clock, reads everything once and changes the
// near alarm delay (and whatever `edit` does besides).
async function preparedPage(options = {}) {
    const ctx = await openBoardPage(browser, { page: ENG_SETTINGS, fixture: 'board-sim-internal.json', clockAt: 0, ...options });
    const { page } = ctx;
    await connectAndRead(page);
    await page.waitForFunction(() => document.getElementById('local_set_alarm_delay').value === '250');
    await page.fill('#local_set_alarm_delay', '500');
    return ctx;
}

async function writesSent(page) {
    return page.evaluate(() => window.__tavik.calls.filter((c) => c[0] === 'exec' && !/^v /.test(c[1])).map((c) => c[1]));
}

describe('sending', () => {
    test('only the altered input, after the unlock; one at a time, 100 ms apart; stored; reload after 2 s', async () => {
        const { page, context } = await preparedPage();
        await page.evaluate(() => { window.__tavik.hold = true; });  // answer only when told
        await page.click('#settings_button');
        await page.waitForFunction(() => window.__tavik.calls.some((c) => c[0] === 'confirm_dialog'));
        const confirm = await page.evaluate(() => window.__tavik.calls.find((c) => c[0] === 'confirm_dialog'));
        assert.deepEqual(confirm.slice(1, 3), ['SAVE SETTINGS', 'Are you sure?']);
        assert.equal(await page.evaluate(() => document.getElementById('local_set_alarm_delay').disabled), true, 'page disabled');
        assert.ok(await page.evaluate(() => window.__tavik.calls.some((c) => c[0] === 'stop_data_refresh')));

        const expected = ['w 43 01 B5 06\r\n', 'w 43 01 01 01\r\n', 'x 40 02 08 F4,01.\r\n'];
        for (let i = 0; i < expected.length; i++) {
            await page.clock.runFor(99);
            assert.equal((await writesSent(page)).length, i, `nothing before the 100 ms pacing (command ${i})`);
            await page.clock.runFor(1);
            assert.deepEqual(await writesSent(page), expected.slice(0, i + 1));
            await page.clock.runFor(3000);
            assert.equal((await writesSent(page)).length, i + 1, 'the next waits for the reply');
            await page.evaluate(() => window.__tavik.release());
        }
        const stored = await page.evaluate(() => [window.i2c.local[0][0x40][8], window.i2c.local[0][0x40][9],
            window.i2c.local[0][0x43][6]].map((v) => v.toUpperCase()));
        assert.deepEqual(stored, ['F4', '01', 'B5']);

        await page.clock.runFor(1999);
        assert.equal(await page.evaluate(() => window.__tavik.loads), 1, 'not reloaded yet');
        const reloaded = page.waitForEvent('load');
        await page.clock.runFor(2);
        await reloaded;
        await context.close();
    });

    test('revision below A5: no unlock, no settings-valid', async () => {
        const { page, context } = await preparedPage({ patch: { 0x42: { 0x02: 'A4' } } });
        await page.click('#settings_button');
        await page.clock.runFor(1000);
        assert.deepEqual(await writesSent(page), ['x 40 02 08 F4,01.\r\n']);
        await context.close();
    });

    test('time-out: COMMAND TIMED OUT, the error alert, the page enabled again, no reload', async () => {
        const { page, context } = await preparedPage();
        await page.evaluate(() => { window.__tavik.silent = /^x 40/; });
        await page.click('#settings_button');
        await page.clock.runFor(1000);
        assert.equal((await writesSent(page)).length, 3);
        await page.clock.runFor(4999 - 700);
        assert.equal(await page.evaluate(() => document.getElementById('local_set_alarm_delay').disabled), true);
        await page.clock.runFor(1000);
        const calls = await page.evaluate(() => window.__tavik.calls);
        assert.ok(calls.some((c) => c[0] === 'alert_dialog' && c[1] === 'ERROR' && c[2] === 'Unable to save settings, please try again!'));
        assert.ok(await page.evaluate(() => window.__tavik.comms.includes('COMMAND TIMED OUT')));
        assert.equal(await page.evaluate(() => document.getElementById('local_set_alarm_delay').disabled), false);
        assert.equal(await page.evaluate(() => document.getElementById('local_set_alarm_delay').value), '500', 'the edit is kept');
        assert.equal(await page.evaluate(() => window.i2c.local[0][0x40][8].toUpperCase()), 'FA', 'nothing stored');
        await page.clock.runFor(5000);
        assert.equal(await page.evaluate(() => window.__tavik.loads), 1, 'no reload');
        await context.close();
    });

    test('a refused write (COMMAND FAILED) stops the sequence with the error and stores nothing', async () => {
        const { page, context } = await preparedPage();
        await page.fill('#remote_set_alarm_delay', '300');
        await page.evaluate(() => { window.__tavik.refuse = /^x 40/; });
        await page.click('#settings_button');
        await page.clock.runFor(2000);
        assert.deepEqual(await writesSent(page), ['w 43 01 B5 06\r\n', 'w 43 01 01 01\r\n', 'x 40 02 08 F4,01.\r\n'],
            'the far write is not sent after the refusal');
        const calls = await page.evaluate(() => window.__tavik.calls);
        assert.ok(calls.some((c) => c[0] === 'alert_dialog' && c[1] === 'ERROR'));
        assert.equal(await page.evaluate(() => window.i2c.local[0][0x40][8].toUpperCase()), 'FA');
        assert.equal(await page.evaluate(() => document.getElementById('settings_button').disabled), false);
        await context.close();
    });

    test('refusing the prompt sends nothing; nothing altered asks nothing', async () => {
        const { page, context } = await preparedPage();
        await page.evaluate(() => { window.__tavik.confirmAnswer = 'false'; });
        await page.click('#settings_button');
        await page.clock.runFor(1000);
        assert.deepEqual(await writesSent(page), []);
        await page.fill('#local_set_alarm_delay', '250');  // back to the board's value
        await page.evaluate(() => { window.__tavik.confirmAnswer = 'true'; });
        await page.click('#settings_button');
        await page.clock.runFor(1000);
        assert.deepEqual(await writesSent(page), []);
        const alerts = await page.evaluate(() => window.__tavik.calls.filter((c) => c[0] === 'alert_dialog'));
        assert.deepEqual(alerts.map((a) => a[2]), ['No settings have been changed.']);
        await context.close();
    });
});
