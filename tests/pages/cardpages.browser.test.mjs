// Expansion card pages in headless Chromium, fed from a register fixture
// (tests/fixtures/pages/cards.json) through the stand-in bridge: the query
// chooses the card, absent cards and bad addresses say so, the settings
// page writes only what changed, unlocked first and locked after.

import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, ORIGIN } from './stackview-harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const KTE = `${ORIGIN}/html/507-KTE/`;
const read = (page) => `v ${page} 00 0100\r\n`;

async function open(url, opts = {}) {
    const r = await openPage(browser, { url: KTE + url, fixture: 'cards.json', ...opts });
    return r;
}

// Board connected, one pass of the refresh the page asked for.
async function connect(page) {
    await page.evaluate(() => window.__tavik.emit('board_status', 2));
    await page.waitForFunction(() => window.__tavik.refreshList().length > 0);
    await page.evaluate(() => window.__tavik.cycle());
}

const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent.trim(), id);
const execs = (page) => page.evaluate(() => window.__tavik.calls.filter((c) => c[0] === 'exec').map((c) => c[1]));

describe('status pages', () => {
    // url, refresh list, title, presence, { id: text }, class of one value
    const cases = [
        {
            url: 'EX-status.html?module=local&slot=1&card=2',
            refresh: ['4C', '4D', '42', '62', '38', '39', '58', '59'],
            title: 'EX status: MS2 \u2013 Near',
            presence: 'EX card in MS2, near (console) end',
            values: { ex_port: 'Up', ex_far_port: 'Down', ex_speed: '100 Mb/s, full duplex', ex_frames_in: '123,456',
                      ex_vlan: 'VLAN 100, priority 5', card_role: 'Console' },
            classes: { ex_far_port: 'card-value state-error', ex_port: 'card-value state-good' },
            reset: 'reset_local_statistics',
        },
        {
            url: 'EX-status.html?module=remote&slot=1&card=2',
            refresh: ['6C', '6D', '42', '62', '38', '39', '58', '59'],
            title: 'EX status: MS2 \u2013 Far',
            presence: 'EX card in MS2, far (remote) end',
            values: { ex_port: 'Disabled', card_role: 'Console (wrong end)', card_firmware: 'v1.3', card_temperature: '-10 \u00B0C' },
            classes: { card_role: 'card-value state-error', ex_port: 'card-value state-off' },
            reset: 'reset_remote_statistics',
        },
        {
            url: 'VDX-status.html?module=local&slot=1&card=1',
            refresh: ['4A', '4B', '42', '62', '38', '39', '58', '59'],
            title: 'VDX status: MS1 \u2013 Near',
            presence: 'VDX card in MS1, near (console) end',
            values: { vdx_ch1: 'Locked, PAL', vdx_ch2: 'Locked, NTSC', vdx_ch3: 'No signal', vdx_ch4: 'Disabled',
                      vdx_dir2: 'Far to near', vdx_gain3: '+1.5 dB', vdx_errors: '258' },
            classes: { vdx_ch3: 'card-value state-error' },
            reset: 'reset_local_statistics',
        },
        {
            url: 'DX-status.html?module=local&slot=2&card=3',
            refresh: ['48', '42', '62', '38', '39', '58', '59'],
            title: 'DX status: LS3 \u2013 Near',
            presence: 'DX card in LS3, near (console) end',
            values: { dx_ser1: 'Passing data', dx_ser2_cfg: 'RS-485 two-wire, 19200 8E2, 300 ms turnaround',
                      dx_in3: 'Closed', dx_out2: 'Energised', card_temperature: '70 \u00B0C' },
            classes: { card_temperature: 'card-value state-partial', dx_ser2: 'card-value state-error' },
            reset: null,
        },
    ];
    for (const c of cases) {
        test(c.url, async () => {
            const { page, context, errors } = await open(c.url);
            try {
                await connect(page);
                // The card's pages, the link lights' and the SFPs' (trends).
                assert.deepEqual(await page.evaluate(() => window.__tavik.refreshList()), c.refresh.map(read));
                assert.equal(await text(page, 'card_title'), c.title);
                assert.equal(await text(page, 'card_presence'), c.presence);
                for (const [id, v] of Object.entries(c.values)) assert.equal(await text(page, id), v, id);
                for (const [id, cls] of Object.entries(c.classes)) {
                    assert.equal(await page.evaluate((i) => document.getElementById(i).className, id), cls, id);
                    // Colour never stands alone: the light sits beside the text.
                    assert.equal(await page.evaluate((i) => !!document.querySelector('#' + i + ' .status'), id), true, id);
                }
                const resets = await page.evaluate(() => ['reset_local_statistics', 'reset_remote_statistics']
                    .filter((id) => { const el = document.getElementById(id); return el && !el.hidden; }));
                assert.deepEqual(resets, c.reset ? [c.reset] : []);

                // The settings button opens the same card's settings page.
                await Promise.all([page.waitForURL(/settings\//), page.click('#settings_button')]);
                const query = c.url.split('?')[1];
                assert.equal(page.url(), KTE + 'settings/' + c.url.split('-')[0] + '-settings.html?' + query);
                assert.deepEqual(errors, []);
            } finally {
                await context.close();
            }
        });
    }

    test('a position without that card says so and offers no settings', async () => {
        const { page, context, errors } = await open('EX-status.html?module=local&slot=1&card=3');
        try {
            await connect(page);
            assert.equal(await text(page, 'card_presence'), 'No EX card answers in MS3 on the near (console) end');
            assert.equal(await page.evaluate(() => document.getElementById('card_values').hidden), true);
            assert.equal(await page.evaluate(() => document.getElementById('settings_button').disabled), true);
            assert.deepEqual(errors, []);
        } finally {
            await context.close();
        }
    });

    test('a VDX in the position an EX page asks for is not shown as an EX', async () => {
        const { page, context } = await open('EX-status.html?module=local&slot=1&card=1');
        try {
            await connect(page);
            assert.match(await text(page, 'card_presence'), /^No EX card answers in MS1/);
        } finally {
            await context.close();
        }
    });

    test('an address that names no valid position reads nothing', async () => {
        const { page, context, errors } = await open('DX-status.html?module=local&slot=1&card=2');
        try {
            await page.evaluate(() => window.__tavik.emit('board_status', 2));
            assert.match(await text(page, 'card_presence'), /only fits the low-speed slot/);
            assert.deepEqual(await page.evaluate(() => window.__tavik.calls.filter((c) => c[0] === 'start_data_refresh')), []);
            assert.deepEqual(errors, []);
        } finally {
            await context.close();
        }
    });
});

describe('settings pages', () => {
    test('inputs show the registers; a save sends the unlock, the altered inputs and the lock, in order', async () => {
        const { page, context, errors } = await open('settings/DX-settings.html?module=local&slot=2&card=3');
        try {
            await connect(page);
            const values = await page.evaluate(() => ['dx_ser2_interface', 'dx_ser2_baud', 'dx_ser2_parity', 'dx_ser2_stop',
                'dx_ser2_turnaround', 'dx_debounce'].map((id) => document.getElementById(id).value)
                .concat(['dx_inv4', 'dx_inv2', 'dx_fail1'].map((id) => document.getElementById(id).checked)));
            assert.deepEqual(values, ['2', '4', '2', '2', '300', '25', true, false, true]);

            await page.check('#dx_inv2');
            await page.fill('#dx_debounce', '30');
            await page.selectOption('#dx_ser1_baud', '7');
            // Setting a value back to what the board holds is no change.
            await page.selectOption('#dx_ser2_interface', '1');
            await page.selectOption('#dx_ser2_interface', '2');
            // The refresh keeps running and must not undo an edit.
            await page.evaluate(() => window.__tavik.cycle());
            assert.equal(await page.inputValue('#dx_debounce'), '30');

            await page.evaluate(() => window.__tavik.calls.splice(0));
            await page.click('#settings_button');
            await page.waitForFunction(() => window.__tavik.calls.filter((c) => c[0] === 'exec').length >= 7, null, { timeout: 10000 });
            assert.deepEqual(await execs(page), [
                'w 43 01 B5 06\r\n', 'w 43 01 01 01\r\n', 'w 48 01 D3 06\r\n',
                'w 48 01 07 82\r\n', 'w 48 01 0A 90\r\n', 'w 48 01 1E 92\r\n',
                'w 48 01 00 06\r\n',
            ]);
            const confirms = await page.evaluate(() => window.__tavik.calls.filter((c) => c[0] === 'confirm_dialog'));
            assert.deepEqual(confirms, [['confirm_dialog', 'SAVE SETTINGS', 'Are you sure?']]);
            assert.deepEqual(errors, []);
        } finally {
            await context.close();
        }
    });

    test('a bad number is named and nothing is written or lost', async () => {
        const { page, context } = await open('settings/VDX-settings.html?module=remote&slot=1&card=1');
        try {
            await connect(page);
            assert.match(await text(page, 'card_presence'), /^No VDX card answers in MS1 on the far/);
        } finally {
            await context.close();
        }
        const r = await open('settings/VDX-settings.html?module=local&slot=1&card=1');
        try {
            await connect(r.page);
            assert.equal(await r.page.inputValue('#vdx_gain4'), '-0.5');
            await r.page.fill('#vdx_gain4', '7.5');
            await r.page.evaluate(() => window.__tavik.calls.splice(0));
            await r.page.click('#settings_button');
            const alerts = await r.page.evaluate(() => window.__tavik.calls.filter((c) => c[0] === 'alert_dialog'));
            assert.equal(alerts.length, 1);
            assert.equal(alerts[0][1], 'Invalid settings');
            assert.match(alerts[0][2], /Channel 4 gain: 7.5 is outside -6 to 6 dB/);
            assert.deepEqual(await execs(r.page), []);
            assert.equal(await r.page.inputValue('#vdx_gain4'), '7.5');
            assert.equal(await r.page.evaluate(() => document.getElementById('settings_button').disabled), false);
        } finally {
            await r.context.close();
        }
    });

    test('an unanswered write gives the error and re-enables the page', async () => {
        const { page, context } = await open('settings/EX-settings.html?module=local&slot=1&card=2',
            { clockAt: new Date('2024-01-01T00:00:00') });
        try {
            await connect(page);
            await page.clock.pauseAt(new Date('2024-01-01T01:00:00'));
            await page.uncheck('#ex_flow');
            // From here the board stays silent.
            await page.evaluate(() => { window.qtobj.exec = () => {}; window.__tavik.calls.splice(0); });
            await page.click('#settings_button');
            await page.clock.runFor(200);
            assert.equal(await page.evaluate(() => document.getElementById('ex_flow').disabled), true);
            await page.clock.runFor(5000);
            const alerts = await page.evaluate(() => window.__tavik.calls.filter((c) => c[0] === 'alert_dialog'));
            assert.deepEqual(alerts, [['alert_dialog', 'ERROR', 'Unable to save settings, please try again!']]);
            assert.equal(await page.evaluate(() => document.getElementById('ex_flow').disabled), false);
            assert.equal(await page.evaluate(() => document.getElementById('ex_flow').checked), false);
        } finally {
            await context.close();
        }
    });
});
