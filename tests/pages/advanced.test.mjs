// The 507-KTE advanced page in headless Chromium against a simulated board
// held by the test (advanced-harness.mjs): configuration files saved and
// loaded back, refused files, register snapshots into offline mode, raw
// register access; and the board selection with the ribbon's board switch.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
    launch, openBoardPage, pageReady, connect, callsOf, FakeBoard, loadFixture,
    ADVANCED_URL, STACK_URL, BOARD_SELECT_URL, ORIGIN,
} from './advanced-harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const CONFIG = '/home/tech/site-a.json';
const SNAPSHOT = '/home/tech/snapshot.json';
const LONG = { timeout: 60000 };
const TEST = { timeout: 180000 };

async function withPage(opts, body) {
    const t = await openBoardPage(browser, opts);
    try {
        await body(t);
        assert.deepEqual(t.errors, [], 'page errors');
    } finally {
        await t.context.close();
    }
}

async function until(check, ms = 20000) {
    const end = Date.now() + ms;
    while (!check()) {
        if (Date.now() > end) throw new Error('condition not met in time');
        await new Promise((r) => setTimeout(r, 20));
    }
}

const message = (page, id) => page.textContent('#' + id);
const settled = (page, id) => page.waitForFunction(
    (i) => /\b(good|error)\b/.test(document.getElementById(i)?.className) ||
        document.getElementById(i)?.textContent === 'Not saved.', id, LONG);

async function openAdvanced(t) {
    await pageReady(t.page);
    await connect(t.page);
}

async function saveConfiguration(t) {
    await t.page.click('#save_config');
    await settled(t.page, 'config_message');
    return t.files[CONFIG];
}

// Registers of a board that matter for a configuration, to compare.
function configRegisters(board) {
    const blocks = [[0x40, 0x00, 0x46], [0x60, 0x01, 1], [0x4B, 0x00, 60], [0x4D, 0x00, 60],
        [0x46, 0x80, 100], [0x48, 0x80, 100]];
    return blocks.map(([p, f, n]) => board.bytes(p, f, n));
}

test('advanced: a saved configuration loads back and writes the same settings', TEST, async () => {
    const files = {};
    const board = new FakeBoard(loadFixture('advanced-stack.json'));
    const original = configRegisters(board);
    await withPage({ board, files, answers: { save: CONFIG, open: CONFIG } }, async (t) => {
        await openAdvanced(t);
        const text = await saveConfiguration(t);
        assert.match(await message(t.page, 'config_message'), /1200303012003030 saved to \/home\/tech\/site-a.json/);
        const file = JSON.parse(text);
        assert.deepEqual(Object.keys(file), ['software', 'timeOfSnapshot', 'fileType', 'data']);
        assert.equal(file.software, 'A5');
        assert.equal(file.fileType, 'Stack Configuration');
        assert.match(file.timeOfSnapshot, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}$/);
        assert.deepEqual(callsOf(t.calls, 'save_file_dialog')[0].slice(1),
            ['507-KTE Configuration File (*.json)', callsOf(t.calls, 'save_file_dialog')[0][2], 'logging']);

        // Someone changes the settings; the file puts them back.
        for (const [p, f, n] of [[0x40, 0x00, 0x46], [0x4B, 0x00, 60], [0x46, 0x80, 100], [0x48, 0x80, 100]]) {
            for (let r = f; r < f + n; r++) if (r !== 0x06 && r !== 0x07) board.set(p, r, 0x55);
        }
        board.set(0x60, 0x01, 0x00);
        board.commands.length = 0;
        await t.page.click('#load_config');
        await t.page.waitForFunction(() => /written/.test(document.getElementById('config_message')?.textContent), null, LONG);
        assert.deepEqual(configRegisters(board), original);
        const writes = board.commands.filter((c) => !c.startsWith('v '));
        assert.equal(writes[0], 'w 43 01 B5 06\r\n', 'board unlocked first');
        assert.equal(writes[1], 'w 43 01 01 01\r\n', 'then settings valid');
        assert.ok(writes.includes('w 4B 01 B5 06\r\n') && writes.includes('w 4B 01 00 06\r\n'), 'EX page unlocked and locked');
        assert.ok(writes.includes('w 46 01 D3 06\r\n') && writes.includes('w 46 01 00 06\r\n'), 'DX page unlocked and locked');
        assert.equal(board.get(0x4B, 0x06), 0, 'card pages locked again');
        const confirms = callsOf(t.calls, 'confirm_dialog').map((c) => c.join(' / '));
        assert.deepEqual(confirms, ['SAVE SETTINGS / Are you sure?']);
    });
});

test('advanced: a configuration edited by hand fails the checksum and writes nothing', TEST, async () => {
    const files = {};
    const board = new FakeBoard(loadFixture('advanced-stack.json'));
    await withPage({ board, files, answers: { save: CONFIG, open: CONFIG } }, async (t) => {
        await openAdvanced(t);
        const file = JSON.parse(await saveConfiguration(t));
        // A video gain byte of the VDX card turned up by hand.
        file.data = file.data.replace('0F01', '0F02');
        files[CONFIG] = JSON.stringify(file);
        board.commands.length = 0;
        await t.page.click('#load_config');
        await settled(t.page, 'config_message');
        assert.match(await message(t.page, 'config_message'), /Checksum failed/);
        const alerts = callsOf(t.calls, 'alert_dialog');
        assert.match(alerts[alerts.length - 1][1], /Checksum failed/);
        assert.deepEqual(board.commands.filter((c) => !c.startsWith('v ')), []);
    });
});

test('advanced: a configuration for another stack is reported as discrepancies and not written', TEST, async () => {
    const files = {};
    const saved = new FakeBoard(loadFixture('advanced-stack.json'));
    await withPage({ board: saved, files, answers: { save: CONFIG } }, async (t) => {
        await openAdvanced(t);
        await saveConfiguration(t);
    });
    const other = new FakeBoard(loadFixture('advanced-stack-other.json'));
    await withPage({ board: other, files, answers: { open: CONFIG } }, async (t) => {
        await openAdvanced(t);
        await t.page.click('#load_config');
        await settled(t.page, 'config_message');
        const alerts = callsOf(t.calls, 'alert_dialog');
        assert.equal(alerts.length, 1);
        assert.equal(alerts[0][0], 'Discrepancies detected!');
        assert.match(alerts[0][1], /^Discrepancies detected!\n\nMS2: the file has VDX, the stack has EX/);
        assert.deepEqual(other.commands.filter((c) => !c.startsWith('v ')), []);
    });
});

test('advanced: cards that differ between the ends are named before saving, and may be left out', TEST, async () => {
    const files = {};
    await withPage({ fixture: 'stackview-ex-near-ms2.json', files, answers: { save: CONFIG, confirm: ['false', 'true'] } }, async (t) => {
        await openAdvanced(t);
        await saveConfiguration(t);
        assert.equal(files[CONFIG], undefined, 'refused: nothing saved');
        assert.deepEqual(callsOf(t.calls, 'confirm_dialog')[0][1].split('\n')[0], 'Cards on stack do not match: MS2');
        await saveConfiguration(t);
        assert.equal(JSON.parse(files[CONFIG]).data.slice(0, 16), '0000000000000000');
    });
});

test('advanced: a snapshot saved here loads into offline mode and the stack view shows its tiles', TEST, async () => {
    const files = {};
    await withPage({ fixture: 'stackview-full.json', files, answers: { save: SNAPSHOT, open: SNAPSHOT },
        storage: { port_status: '1' } }, async (t) => {
        await openAdvanced(t);
        await t.page.evaluate(() => window.__adv.emit('ports_updated', JSON.stringify({ selected: 'COM7', baudrate: '115200', ports: ['<None>', 'COM7'] })));
        await t.page.click('#save_snapshot');
        await settled(t.page, 'snapshot_message');
        const snap = JSON.parse(files[SNAPSHOT]);
        assert.equal(snap.fileType, 'Data Snapshot: KTE');
        assert.equal(snap.I2CData.local[0][0x4C][1], '17', 'VDX part code read into the snapshot');
        assert.equal(snap.I2CData.local[0][0x6A][1], '16');

        // Forget everything live, then load the file.
        await t.page.evaluate(() => { window.i2c = empty_i2c(); store_i2c(); });
        await t.page.click('#load_snapshot');
        await t.page.waitForFunction(() => sessionStorage.getItem('offline_mode') === 'true', null, LONG);
        await pageReady(t.page);
        const alerts = callsOf(t.calls, 'alert_dialog');
        assert.deepEqual(alerts[alerts.length - 1], ['Entered OFFLINE data mode', "Press 'Exit Offline Mode' to return to LIVE data"]);
        assert.deepEqual(callsOf(t.calls, 'update_port_selection').pop(), ['<None>']);
        assert.equal(await t.page.evaluate(() => sessionStorage.getItem('preOfflineCOM')), 'COM7');
        assert.equal(await t.page.isDisabled('#raw_read'), true, 'no register access offline');

        // A second load while offline says so and keeps the live port.
        const alertsBefore = callsOf(t.calls, 'alert_dialog').length;
        await t.page.click('#load_snapshot');
        await until(() => callsOf(t.calls, 'alert_dialog').length > alertsBefore);
        await pageReady(t.page);

        await t.page.goto(STACK_URL);
        await pageReady(t.page);
        await t.page.waitForFunction(() => !document.getElementById('preload_data'), null, LONG);
        const tile = (id) => t.page.evaluate((i) => [document.getElementById(i).hidden, document.getElementById(i + '_type').textContent], id);
        assert.deepEqual(await tile('local_slot1_card1'), [false, 'MS1 - EX']);
        assert.deepEqual(await tile('remote_slot1_card2'), [false, 'MS2 - VDX']);
        assert.deepEqual(await tile('local_slot2_card3'), [false, 'LS3 - DX']);
        assert.deepEqual(await tile('local_slot2_card2'), [true, '']);
        assert.equal(callsOf(t.calls, 'alert_dialog').slice(-1)[0][0], 'Loaded new snapshot');
        assert.equal(await t.page.evaluate(() => sessionStorage.getItem('preOfflineCOM')), 'COM7');
    });
});

test('advanced: a 507-KTV2 snapshot is refused on the 507-KTE page with its reason', TEST, async () => {
    const files = {
        [SNAPSHOT]: JSON.stringify({ software: 'A5', timeOfSnapshot: '2024-05-06 07:08:09.010', fileType: 'Data Snapshot: KTV2',
            I2CData: { local: [[null, ['00']]], remote: [] } }),
    };
    await withPage({ fixture: 'stackview-full.json', files, answers: { open: SNAPSHOT } }, async (t) => {
        await openAdvanced(t);
        await t.page.click('#load_snapshot');
        await settled(t.page, 'snapshot_message');
        const alerts = callsOf(t.calls, 'alert_dialog');
        assert.equal(alerts.length, 1);
        assert.equal(alerts[0][0], 'ERROR');
        assert.match(alerts[0][1], /507-KTV2.*"Data Snapshot: KTV2".*507-KTE/);
        assert.equal(await t.page.evaluate(() => sessionStorage.getItem('offline_mode')), null);
        assert.deepEqual(callsOf(t.calls, 'update_port_selection'), []);
    });
});

test('advanced: raw registers are read and written, bad input is named and sends nothing', TEST, async () => {
    await withPage({ fixture: 'advanced-stack.json' }, async (t) => {
        await openAdvanced(t);
        await t.page.fill('#raw_page', '4b');
        await t.page.fill('#raw_register', '02');
        await t.page.fill('#raw_count', '3');
        await t.page.click('#raw_read');
        await settled(t.page, 'raw_message');
        assert.deepEqual(await t.page.evaluate(() => ['02', '03', '04', '05'].map((r) => {
            const el = document.getElementById('raw_reg_' + r);
            return el ? el.textContent : null;
        })), ['01', '00', 'EE', null]);

        const before = t.board.commands.length;
        await t.page.fill('#raw_count', '300');
        await t.page.click('#raw_read');
        assert.match(await message(t.page, 'raw_message'), /Count must be a whole number from 1 to 254/);
        assert.equal(await t.page.getAttribute('#raw_count', 'aria-invalid'), 'true');
        assert.equal(t.board.commands.length, before);

        // Locked card page: the board refuses, and the page says so.
        await t.page.fill('#raw_data', '07');
        await t.page.click('#raw_write');
        await settled(t.page, 'raw_message');
        assert.match(await message(t.page, 'raw_message'), /refused the write \(COMMAND FAILED\)/);
        await t.page.fill('#raw_page', '43');
        await t.page.fill('#raw_register', '06');
        await t.page.fill('#raw_data', 'B5');
        await t.page.click('#raw_write');
        await t.page.waitForFunction(() => /^Wrote/.test(document.getElementById('raw_message')?.textContent), null, LONG);
        assert.equal(t.board.get(0x43, 0x06), 0xB5);
        assert.equal(await t.page.evaluate(() => window.i2c.local[0][0x43][6]), 'B5');
    });
});

/* ---------- board selection ---------- */

test('board selection: a changed revision forgets the board; 507-KTV2 chosen in the ribbon is where the next start goes', TEST, async () => {
    const KTV2 = `${ORIGIN}/html/507-KTV2/main-view.html`;
    await withPage({ url: BOARD_SELECT_URL }, async (t) => {
        // A stored board from an older page set is forgotten.
        await t.page.evaluate((k) => { localStorage.setItem('guiRevision', 'A3'); localStorage.setItem('currentBoard', k); }, KTV2);
        await t.page.goto(BOARD_SELECT_URL);
        await t.page.waitForSelector('#choose-507-KTE', { state: 'visible' });
        assert.deepEqual(await t.page.evaluate(() => [localStorage.getItem('guiRevision'), localStorage.getItem('currentBoard')]),
            ['A4', null]);

        // 507-KTE chosen here opens the stack view; the ribbon then switches to 507-KTV2.
        await t.page.click('#choose-507-KTE');
        await t.page.waitForURL(STACK_URL);
        const frame = await (await t.page.waitForSelector('#headerKTE')).contentFrame();
        await frame.waitForFunction(() => document.documentElement.dataset.hostReady === 'true', null, LONG);
        await frame.click('#settings-button');
        await frame.selectOption('#boardtypes', '507-KTV2');
        await t.page.waitForURL(KTV2);
        assert.deepEqual(callsOf(t.calls, 'confirm_dialog').pop(), ['Change Board Type', 'Are you sure?']);
        assert.equal(await t.page.evaluate(() => localStorage.getItem('currentBoard')), KTV2);

        // The next start of the pages returns to it at once.
        await t.page.goto(BOARD_SELECT_URL);
        await t.page.waitForURL(KTV2);
    });
});

test('board selection: refusing the board switch keeps the page and the selector on 507-KTE', TEST, async () => {
    await withPage({ url: STACK_URL, answers: { confirm: 'false' } }, async (t) => {
        const frame = await (await t.page.waitForSelector('#headerKTE')).contentFrame();
        await frame.waitForFunction(() => document.documentElement.dataset.hostReady === 'true', null, LONG);
        await frame.click('#settings-button');
        await frame.selectOption('#boardtypes', '507-KTV2');
        await frame.waitForFunction(() => document.getElementById('boardtypes').value === '507-KTE', null, LONG);
        assert.equal(t.page.url(), STACK_URL);
        assert.equal(await t.page.evaluate(() => localStorage.getItem('currentBoard')), null);
    });
});
