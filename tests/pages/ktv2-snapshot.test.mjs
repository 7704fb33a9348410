// 507-KTV2 register snapshots in headless Chromium, answered from replies
// captured from tavik-sim --type ktv2: saved from the advanced page with
// every device read afresh, loaded back into offline mode and shown by the
// main view without the converter, refused when they are not a 507-KTV2's,
// and left again through the ribbon.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openConverterPage, connectAndCycle, texts, loadReplies, KTV2_URL, KTV2_ADVANCED_URL } from './converter-harness.mjs';
import { bodyShown } from './harness/serve.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const REPLIES = loadReplies('ktv2-converter.json');
const SNAPSHOT = '/home/tech/ktv2-snapshot.json';
const LONG = { timeout: 20000 };

const callsOf = (calls, name) => calls.filter((c) => c[0] === name).map((c) => c.slice(1));
const file = (page, path) => page.evaluate((p) => JSON.parse(sessionStorage.getItem('__fake_files') || '{}')[p], path);
const answer = (page, answers) => page.evaluate((a) => window.__fakeFileAnswers(a), answers);

// Loads a page; the program sends the port list after every load.
async function goto(page, url) {
    await page.goto(url);
    await bodyShown(page, 20000);
    await page.evaluate(() => window.__mc.emit('ports_updated',
        JSON.stringify({ selected: 'COM4', baudrate: '115200', ports: ['<None>', 'COM4'] })));
}

async function snapshotMessage(page, pattern) {
    await page.waitForFunction((src) => new RegExp(src).test(document.getElementById('snapshot_message').textContent),
        pattern.source, LONG);
}

test('KTV2 snapshot: saved live with every device read afresh, loaded into offline mode, shown without the converter',
    async () => {
        const { page, context, errors, bridgeCalls } = await openConverterPage(browser, { url: KTV2_URL, replies: REPLIES });
        try {
            await page.evaluate(() => window.__mc.emit('ports_updated',
                JSON.stringify({ selected: 'COM4', baudrate: '115200', ports: ['<None>', 'COM4'] })));
            await connectAndCycle(page, 1);
            const live = await texts(page, ['cageA_txPower', 'cageA_identity', 'cageB_identity', 'ktv2_identity']);
            assert.match(live.cageB_identity, /^SIMOPTIC SFP-SX/);

            // Cage B's module is pulled out before the snapshot is taken: its
            // pages, still in the store, must not go into the file.
            await goto(page, KTV2_ADVANCED_URL);
            assert.ok(await page.evaluate(() => !!window.i2c.local[0][0x58]), 'cage B in the store');
            await page.evaluate(() => {
                window.__mc.replies['v 58 00 0100'] = null;
                window.__mc.replies['v 59 00 0100'] = null;
            });
            await answer(page, { save: SNAPSHOT, open: SNAPSHOT });
            const before = bridgeCalls.length;
            await page.click('#save_snapshot');
            await snapshotMessage(page, /^Snapshot saved to \/home\/tech\/ktv2-snapshot\.json\.$/);
            assert.deepEqual(callsOf(bridgeCalls.slice(before), 'exec').map((c) => c[0].trim()), [
                'i', 't', 'u 77,02.', 'v 50 00 0100', 'u 77,02.', 'v 51 00 0100', 'u 77,02.', 'v 58 00 0100',
                'u 77,02.', 'v 59 00 0100', 'u 77,01.', 'v 57 00 0100']);
            assert.match(callsOf(bridgeCalls, 'save_file_dialog')[0][2], /^register-snapshot-ktv2-\d{8}-\d{6}\.json$/);
            const snap = JSON.parse(await file(page, SNAPSHOT));
            assert.deepEqual(Object.keys(snap), ['software', 'timeOfSnapshot', 'fileType', 'I2CData']);
            assert.equal(snap.fileType, 'Data Snapshot: KTV2');
            const stored = snap.I2CData.local[0].map((p, i) => (p ? i : null)).filter((i) => i !== null);
            assert.deepEqual(stored, [0x50, 0x51, 0x55, 0x56, 0x57]);

            // Live data forgotten, then the file loaded.
            await page.evaluate(() => { window.i2c = empty_i2c(); store_i2c(); });
            await page.click('#load_snapshot');
            await page.waitForFunction(() => sessionStorage.getItem('offline_mode') === 'true', null, LONG);
            await bodyShown(page, 20000);
            assert.deepEqual(callsOf(bridgeCalls, 'alert_dialog').pop(),
                ['Entered OFFLINE data mode', "Press 'Exit Offline Mode' to return to LIVE data"]);
            assert.deepEqual(callsOf(bridgeCalls, 'update_port_selection').pop(), ['<None>']);
            assert.equal(await page.evaluate(() => sessionStorage.getItem('preOfflineCOM')), 'COM4');
            assert.deepEqual(await page.evaluate(() => ['adv_read', 'adv_write', 'save_snapshot', 'load_snapshot']
                .map((id) => document.getElementById(id).disabled)), [true, true, false, false]);
            assert.equal(await page.evaluate(() => document.getElementById('offline_note').hidden), false);

            // The main view shows the snapshot: cage A as it was, cage B absent,
            // nothing sent, a board signal ignored.
            const sentBefore = callsOf(bridgeCalls, 'exec').length;
            await goto(page, KTV2_URL);
            await page.evaluate(() => window.__mc.emit('board_status', 2));
            const shown = await texts(page, ['cageA_txPower', 'cageA_identity', 'ktv2_identity', 'cageB_state', 'cageB_identity']);
            assert.deepEqual(shown, {
                cageA_txPower: live.cageA_txPower, cageA_identity: live.cageA_identity, ktv2_identity: live.ktv2_identity,
                cageB_state: 'Absent: no SFP module answers in cage B', cageB_identity: '\u2014',
            });
            assert.equal(callsOf(bridgeCalls, 'exec').length, sentBefore);
            assert.deepEqual(callsOf(bridgeCalls, 'start_MediaConverter_data_refresh').length, 1, 'only the live one');

            // Exit Offline Mode in the ribbon: the port in use before comes back.
            const frame = await (await page.waitForSelector('#headerKTE')).contentFrame();
            await frame.waitForSelector('#Nav-Offline:not([hidden])');
            await Promise.all([page.waitForEvent('load'), frame.click('#Nav-Offline')]);
            await bodyShown(page, 20000);
            assert.deepEqual(callsOf(bridgeCalls, 'update_port_selection').pop(), ['COM4']);
            assert.equal(await page.evaluate(() => sessionStorage.getItem('offline_mode')), 'false');
            assert.equal(await page.evaluate(() => window.i2c.local[0].filter((p) => p !== null).length), 0);
            assert.deepEqual(errors, []);
        } finally {
            await context.close();
        }
    });

test('KTV2 snapshot: a 507-KTE snapshot, or a file without data, is refused with its reason', async () => {
    const cases = [
        { text: JSON.stringify({ software: 'A5', timeOfSnapshot: '2024-05-06 07:08:09.010', fileType: 'Data Snapshot: KTE',
            I2CData: { local: [[null, ['00']]], remote: [] } }), reason: /507-KTE.*"Data Snapshot: KTE".*507-KTV2/ },
        { text: JSON.stringify({ fileType: 'Data Snapshot: KTV2', I2CData: { local: [[]] } }), reason: /^No valid data found$/ },
    ];
    for (const c of cases) {
        const { page, context, errors, bridgeCalls } = await openConverterPage(browser, {
            url: KTV2_ADVANCED_URL, replies: REPLIES, storage: { __fake_files: JSON.stringify({ [SNAPSHOT]: c.text }) },
        });
        try {
            await answer(page, { open: SNAPSHOT });
            await page.click('#load_snapshot');
            await snapshotMessage(page, c.reason);
            const alerts = callsOf(bridgeCalls, 'alert_dialog');
            assert.equal(alerts.length, 1);
            assert.equal(alerts[0][0], 'ERROR');
            assert.match(alerts[0][1], c.reason);
            assert.equal(await page.evaluate(() => sessionStorage.getItem('offline_mode')), null);
            assert.deepEqual(callsOf(bridgeCalls, 'update_port_selection'), []);
            assert.equal(await page.isDisabled('#load_snapshot'), false);
            assert.deepEqual(errors, []);
        } finally {
            await context.close();
        }
    }
});

test('KTV2 snapshot: offline, saving writes the loaded snapshot back without asking the converter', async () => {
    const store = { local: [new Array(128).fill(null), [], []], remote: [[], [], []] };
    store.local[0][0x55] = REPLIES.i.trim().split(' ');
    const { page, context, errors, bridgeCalls } = await openConverterPage(browser, {
        url: KTV2_ADVANCED_URL, replies: REPLIES, storage: { i2c: JSON.stringify(store), offline_mode: 'true' },
    });
    try {
        await answer(page, { save: SNAPSHOT });
        await page.click('#save_snapshot');
        await snapshotMessage(page, /^Snapshot saved to /);
        assert.deepEqual(callsOf(bridgeCalls, 'exec'), []);
        assert.deepEqual(JSON.parse(await file(page, SNAPSHOT)).I2CData.local[0][0x55], store.local[0][0x55]);
        assert.deepEqual(errors, []);
    } finally {
        await context.close();
    }
});
