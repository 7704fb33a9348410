// The 507-KTV2 main view in headless Chromium, answered from replies
// captured from tavik-sim --type ktv2: refresh order, both cages, an empty
// cage A or B, and the warning when the board is not a 507-KTV2.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openConverterPage, connectAndCycle, texts, loadReplies, KTV2_URL } from './converter-harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const REPLIES = loadReplies('ktv2-converter.json');
const CAGE_IDS = (cage) => ['state', 'identity', 'rxPower', 'txPower', 'bias', 'temperature', 'voltage', 'los_events']
    .map((f) => `cage${cage}_${f}`);

async function withPage(options, body) {
    const { page, context, errors } = await openConverterPage(browser, { url: KTV2_URL, replies: REPLIES, ...options });
    try {
        await body(page);
        assert.deepEqual(errors, []);
    } finally {
        await context.close();
    }
}

test('KTV2 main view: reports its screen and refreshes in the fixed order, joined by q', async () => {
    await withPage({}, async (page) => {
        await connectAndCycle(page, 0);
        const calls = await page.evaluate(() => window.__mc.calls);
        assert.deepEqual(calls.filter((c) => c[0] === 'screenIsKTE'), [['screenIsKTE', false]]);
        const refresh = calls.filter((c) => c[0] === 'start_MediaConverter_data_refresh');
        assert.equal(refresh.length, 1);
        assert.equal(refresh[0][1], ['z', 'i', 't', 'u 77,02.', 'v 51 00 0100', 'u 77,02.', 'v 50 00 0100', 'u 77,01.',
            'v 57 00 0100', 'u 77,02.', 'v 58 00 0100', 'u 77,02.', 'v 59 00 0100'].map((c) => c + '\r\n').join('q'));
        assert.equal(calls.filter((c) => c[0] === 'start_data_refresh').length, 0);
    });
});

test('KTV2 main view: both cages fitted, values decoded from both calibrations', async () => {
    await withPage({}, async (page) => {
        await connectAndCycle(page, 1);
        const t = await texts(page, ['ktv2_forwarding', 'ktv2_identity', 'ktv2_eeprom', 'ktv2_config', 'ktv2_supply',
            'ktv2_temperature', 'warning_label', ...CAGE_IDS('A'), ...CAGE_IDS('B')]);
        assert.equal(t.ktv2_forwarding, 'Forwarding between cage A and cage B');
        assert.equal(t.ktv2_identity, '507-KTV2, serial 250117, firmware 2.3, hardware revision 4');
        assert.equal(t.ktv2_eeprom, '507-KTV2 KTV25030117, built 2025-03-11');
        assert.equal(t.ktv2_config, 'Link-fault pass-through on; laser A on, laser B on');
        assert.equal(t.ktv2_supply, '12.02 V');
        assert.equal(t.ktv2_temperature, '41 °C');
        // Cage A is internally calibrated, cage B externally: the same
        // decoding must give the simulator's physical values for both.
        assert.equal(t.cageA_state, 'Light, receiver locked');
        assert.equal(t.cageA_identity, 'SIMOPTIC SFP-LX-1310-S, serial SO25030201, 1310 nm');
        assert.equal(t.cageA_rxPower, '-5.00 dBm normal');
        assert.equal(t.cageA_txPower, '-3.00 dBm normal');
        assert.equal(t.cageA_temperature, '34.5 °C normal');
        assert.equal(t.cageB_identity, 'SIMOPTIC SFP-SX-850-M, serial SO25030202, 850 nm');
        assert.equal(t.cageB_rxPower, '-7.10 dBm normal');
        assert.equal(t.cageB_txPower, '-5.50 dBm normal');
        assert.equal(t.cageB_bias, '7.20 mA normal');
        assert.equal(t.cageB_temperature, '39.0 °C normal');
        assert.equal(t.cageB_voltage, '3.31 V normal');
        assert.equal(t.cageA_los_events, '0');
        const hidden = await page.evaluate(() => document.getElementById('warning_label').hidden);
        assert.equal(hidden, true, 'a failed z is what a 507-KTV2 answers');
        const lights = await page.evaluate(() => document.querySelector('#cageA_rxPower .status').className);
        assert.equal(lights, 'status good');
        const tip = await page.evaluate(() => document.getElementById('cageA_rxPower').title);
        assert.match(tip, /^Warning & Alarm Levels\.\.\.\nHigh Alarm: 0\.000/);
    });
});

for (const cage of ['A', 'B']) {
    const other = cage === 'A' ? 'B' : 'A';
    test(`KTV2 main view: an empty cage ${cage} shows as absent, cage ${other} still shows its module`, async () => {
        const pages = cage === 'A' ? ['v 50 00 0100', 'v 51 00 0100'] : ['v 58 00 0100', 'v 59 00 0100'];
        await withPage({}, async (page) => {
            // First with the module fitted, then pulled: stale registers in
            // the store must not pass for a module.
            await connectAndCycle(page, 1);
            await page.evaluate((list) => { list.forEach((c) => { window.__mc.replies[c] = null; }); }, pages);
            await page.evaluate(() => window.__mc.cycle());
            const t = await texts(page, [...CAGE_IDS(cage), `cage${other}_identity`, `cage${other}_state`]);
            assert.equal(t[`cage${cage}_state`], `Absent: no SFP module answers in cage ${cage}`);
            for (const f of ['identity', 'rxPower', 'txPower', 'bias', 'temperature', 'voltage']) {
                assert.equal(t[`cage${cage}_${f}`], '—', f);
            }
            assert.match(t[`cage${other}_identity`], /^SIMOPTIC SFP-/);
            assert.match(t[`cage${other}_state`], /^Light/);
            const flag = cage === 'A' ? 'A0existsKTV' : 'B0exists';
            assert.equal(await page.evaluate((k) => sessionStorage.getItem(k), flag), 'false');
            assert.match(await page.evaluate((id) => document.getElementById(id).className, `cage${cage}_panel`), /absent/);

            // The module comes back.
            await page.evaluate((r) => { Object.assign(window.__mc.replies, r); }, REPLIES);
            await page.evaluate(() => window.__mc.cycle());
            assert.match((await texts(page, [`cage${cage}_state`]))[`cage${cage}_state`], /^Light/);
        });
    });
}

test('KTV2 main view: transmit power rounded as on the 507-KTE pages', async () => {
    await withPage({}, async (page) => {
        // Cage A (internally calibrated) sending 0x1366 x 0.1 uW = -3.04 dBm before rounding.
        await page.evaluate(() => {
            const a2 = window.__mc.replies['v 51 00 0100'].split(' ');
            a2[102] = '13';
            a2[103] = '66';
            window.__mc.replies['v 51 00 0100'] = a2.join(' ');
        });
        await connectAndCycle(page, 1);
        assert.equal((await texts(page, ['cageA_txPower'])).cageA_txPower, '-3.00 dBm normal');
    });
});

test('KTV2 main view: no light on cage A, a corrupted status reply', async () => {
    await withPage({}, async (page) => {
        await connectAndCycle(page, 1);
        // Status: cage A loss of signal, only B locked, one LOS event; the
        // checksum (byte 11) matches.
        await page.evaluate(() => { window.__mc.replies.t = '00 00 0E 10 04 B2 29 07 02 01 00 07'; });
        await page.evaluate(() => window.__mc.cycle());
        let t = await texts(page, ['cageA_state', 'ktv2_forwarding', 'cageA_los_events', 'ktv2_uptime']);
        assert.deepEqual(t, { cageA_state: 'No light (loss of signal)', ktv2_forwarding: 'Not forwarding',
            cageA_los_events: '1', ktv2_uptime: '01:00:00' });
        await page.evaluate(() => { window.__mc.replies.t = '00 00 0E 10 04 B2 29 07 02 01 00 08'; });
        await page.evaluate(() => window.__mc.cycle());
        t = await texts(page, ['ktv2_forwarding', 'ktv2_uptime']);
        assert.deepEqual(t, { ktv2_forwarding: 'Status reply corrupted (checksum)', ktv2_uptime: '—' });
    });
});

test('KTV2 main view: a z reply means the hardware is not a 507-KTV2', async () => {
    await withPage({}, async (page) => {
        await page.evaluate(() => { window.__mc.replies.z = '58 06'; });
        await connectAndCycle(page, 1);
        const shown = await page.evaluate(() => !document.getElementById('warning_label').hidden);
        assert.equal(shown, true);
        assert.match((await texts(page, ['warning_label'])).warning_label, /connected hardware does not match the page set/);
    });
});

test('KTV2 main view: the ribbon offers the converter pages, the port and the board type', async () => {
    await withPage({}, async (page) => {
        const frame = await (await page.waitForSelector('#headerKTE')).contentFrame();
        await frame.waitForSelector('#module-status');
        const state = await frame.evaluate(() => ({
            brand: document.querySelector('#module-status .brand').textContent,
            shown: Array.from(document.querySelectorAll('nav a')).filter((a) => !a.hidden).map((a) => a.id),
            board: document.getElementById('boardtypes').value,
        }));
        assert.deepEqual(state, { brand: '507-KTV2', shown: ['Nav-Stack', 'Nav-Engineering', 'Reload-Page'], board: '507-KTV2' });
        await page.evaluate(() => window.__mc.emit('ports_updated', JSON.stringify({ ports: ['<None>', 'COM4'], selected: 'COM4' })));
        await frame.click('#settings-button');
        await frame.selectOption('#ports', '<None>');
        const sel = await page.evaluate(() => window.__mc.calls.filter((c) => c[0] === 'update_port_selection'));
        assert.deepEqual(sel, [['update_port_selection', '<None>']]);

        // Refusing a board change keeps this set's type selected.
        await page.evaluate(() => { window.__mc.confirmAnswer = 'false'; });
        await frame.selectOption('#boardtypes', '507-KTE');
        await frame.waitForFunction(() => document.getElementById('boardtypes').value === '507-KTV2');
        await frame.click('#settings-button');
        await Promise.all([page.waitForURL(/\/507-KTV2\/advanced\.html$/), frame.click('#Nav-Engineering')]);
    });
});
