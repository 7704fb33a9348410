// The motherboard, optical and engineering pages and their settings pages
// in headless Chromium, fed from register fixtures that tavik-sim produced
// (both ends internally calibrated, or the far end externally).
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openBoardPage, connectAndRead } from './boardpages-harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

async function cells(page, ids) {
    return page.evaluate((ids) => Object.fromEntries(ids.map((id) => {
        const el = document.getElementById(id);
        return [id, el ? el.textContent.trim() : null];
    })), ids);
}

async function withPage(options, fn) {
    const ctx = await openBoardPage(browser, options);
    try {
        await connectAndRead(ctx.page);
        await fn(ctx);
        assert.deepEqual(ctx.errors, [], 'no script errors');
        const overflow = await ctx.page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
        assert.equal(overflow, false, 'fits the width of a 1024x768 screen');
    } finally {
        await ctx.context.close();
    }
}

describe('status pages from the simulator registers', () => {
    test('motherboard: identity, configuration, link, video, Ethernet, SFP of both ends', async () => {
        await withPage({ page: 'motherboard.html?module=remote', fixture: 'board-sim-internal.json' }, async ({ page }) => {
            const got = await cells(page, ['local_model', 'local_serial', 'remote_serial', 'local_build_date', 'local_fpga_revision',
                'local_unit_name', 'remote_unit_name', 'local_config_end', 'remote_config_end', 'local_serial_rate',
                'local_settings_valid', 'local_link', 'local_crc_errors', 'remote_crc_errors', 'remote_link_losses',
                'local_video1', 'local_ethernet', 'local_sfp_vendor', 'local_sfp_serial', 'local_sfp_tx', 'remote_sfp_rx',
                'remote_sfp_temperature']);
            assert.deepEqual(got, {
                local_model: '507-KTE', local_serial: 'KTE25010042', remote_serial: 'KTE25010043',
                local_build_date: '2025-01-10', local_fpga_revision: 'A5', local_unit_name: 'CONSOLE',
                remote_unit_name: 'REMOTE', local_config_end: 'Console', remote_config_end: 'Remote',
                local_serial_rate: '115200 baud', local_settings_valid: 'Valid', local_link: 'Up',
                local_crc_errors: '7', remote_crc_errors: '3', remote_link_losses: '1', local_video1: 'Locked',
                local_ethernet: 'Up, 100 Mb/s full duplex (auto)', local_sfp_vendor: 'SIMOPTIC SFP-LX-1310-S',
                local_sfp_serial: 'SO25010001 / 1310 nm', local_sfp_tx: '-3.00 dBmnormal', remote_sfp_rx: '-5.30 dBmnormal',
                remote_sfp_temperature: '36.2 \u00B0Cnormal',
            });
            assert.equal(await page.evaluate(() => document.querySelector('section.end.chosen h2').textContent), 'Remote (far)');
            assert.equal(await page.evaluate(() => document.querySelector('#local_link .status').className), 'status good');
        });
    });

    test('motherboard: a far board configured as console, link down, a video input without signal', async () => {
        const patch = { 0x60: { 0x01: '00' }, 0x42: { 0x06: '00', 0x07: '0D' } };
        await withPage({ page: 'motherboard.html', fixture: 'board-sim-internal.json', patch }, async ({ page }) => {
            assert.deepEqual(await cells(page, ['remote_config_end', 'local_link', 'local_video2']),
                { remote_config_end: 'Consolewrong for this end', local_link: 'Down', local_video2: 'No signal' });
            assert.equal(await page.evaluate(() => document.querySelector('#remote_config_end .status').className), 'status error');
        });
    });

    test('motherboard: buttons open the settings page and reset statistics', async () => {
        await withPage({ page: 'motherboard.html?module=remote', fixture: 'board-sim-internal.json' }, async ({ page, visited }) => {
            await page.click('#reset_remote_statistics');
            await page.waitForFunction(() => window.__tavik.calls.some((c) => c[0] === 'confirm_dialog' && c[1] === 'RESET STATISTICS'));
            await page.waitForFunction(() => window.__tavik.calls.some((c) => c[0] === 'exec' && c[1] === 'w 43 01 01 87\r\n'), null, { timeout: 20000 });
            await page.waitForFunction(() => !document.getElementById('settings_button').disabled, null, { timeout: 10000 });
            await Promise.all([page.waitForURL(/motherboard-settings/), page.click('#settings_button')]);
            assert.match(page.url(), /settings\/motherboard-settings\.html\?module=remote$/);
        });
    });

    test('optical: diagnostics of both calibrations, losses, thresholds in the tooltip', async () => {
        await withPage({ page: 'optical.html', fixture: 'board-sim-mixed.json' }, async ({ page }) => {
            const got = await cells(page, ['local_loss', 'remote_loss', 'local_tx_power', 'remote_tx_power', 'remote_rx_power',
                'local_temperature', 'remote_temperature', 'remote_voltage', 'remote_bias', 'local_sfp_calibration',
                'remote_sfp_calibration', 'local_rx_los', 'remote_tx_disabled', 'local_link']);
            assert.deepEqual(got, {
                // near sends -3.0, far receives -5.3; far sends -2.8, near receives -5.0
                local_loss: '+2.30 dB', remote_loss: '+2.20 dB',
                local_tx_power: '-3.00 dBmnormal', remote_tx_power: '-2.80 dBmnormal', remote_rx_power: '-5.30 dBmnormal',
                local_temperature: '34.5 \u00B0Cnormal', remote_temperature: '36.2 \u00B0Cnormal',
                remote_voltage: '3.28 Vnormal', remote_bias: '6.40 mAnormal',
                local_sfp_calibration: 'Internal', remote_sfp_calibration: 'External',
                local_rx_los: 'No', remote_tx_disabled: 'No', local_link: 'Up',
            });
            const tip = await page.evaluate(() => document.getElementById('remote_temperature').title);
            assert.match(tip, /^Warning & Alarm Levels\.\.\.\nHigh Alarm: 85\.000\nHigh Warning: 80\.000\nLow Warning: -35\.000\nLow Alarm: -40\.000$/);
        });
    });

    test('optical: no light at the near receiver', async () => {
        // receive power 0, RX_LOS, low alarm flag for rx power
        const patch = { 0x39: { 104: '00', 105: '00', 110: '02', 113: '40' } };
        await withPage({ page: 'optical.html', fixture: 'board-sim-internal.json', patch }, async ({ page }) => {
            assert.deepEqual(await cells(page, ['local_rx_power', 'remote_loss', 'local_rx_los']), {
                local_rx_power: 'No lightalarm, module reports low alarm',
                remote_loss: 'No light at the other end',
                local_rx_los: 'Yes',
            });
        });
    });

    test('engineering: raw registers', async () => {
        await withPage({ page: 'eng.html', fixture: 'board-sim-internal.json' }, async ({ page }) => {
            assert.deepEqual(await cells(page, ['local_fpga_id', 'remote_fpga_runs_as', 'local_link_raw', 'local_lock',
                'local_alarm_delay', 'local_phy_id', 'local_phy_bmcr', 'local_sfp_vcc_raw', 'local_sfp_status']), {
                local_fpga_id: '0x5A', remote_fpga_runs_as: 'Remote', local_link_raw: '0x10 Up', local_lock: 'Locked',
                local_alarm_delay: '250 ms', local_phy_id: '0022:1622', local_phy_bmcr: '0x1140',
                local_sfp_vcc_raw: '0x80E8 = 3.30 V', local_sfp_status: '0x00',
            });
            assert.equal(await page.evaluate(() => document.getElementById('remote_lock')), null, 'the lock is the console end\'s');
        });
    });

    // Near SFP sending 0x1366 x 0.1 uW = 0.4966 mW = -3.04 dBm before rounding.
    const TX_PATCH = { 0x39: { 102: '13', 103: '66' } };
    const TX_CELLS = [
        ['motherboard.html', 'local_sfp_tx', /^-3\.00 dBm/],
        ['optical.html', 'local_tx_power', /^-3\.00 dBm/],
        ['eng.html', 'local_sfp_tx_raw', /^0x1366 = -3\.00 dBm$/],
    ];
    for (const [rel, id, want] of TX_CELLS) {
        test(`one SFP, one transmit power: ${rel}`, async () => {
            await withPage({ page: rel, fixture: 'board-sim-internal.json', patch: TX_PATCH }, async ({ page }) => {
                assert.match((await cells(page, [id]))[id], want);
            });
        });
    }

    test('the ribbon navigates: Optical and Engineering', async () => {
        await withPage({ page: 'motherboard.html', fixture: 'board-sim-internal.json' }, async ({ page }) => {
            const frame = await (await page.waitForSelector('#headerKTE')).contentFrame();
            await frame.waitForSelector('#Nav-Optical');
            await Promise.all([page.waitForURL(/optical\.html$/), frame.click('#Nav-Optical')]);
        });
        await withPage({ page: 'settings/motherboard-settings.html', fixture: 'board-sim-internal.json' }, async ({ page }) => {
            const frame = await (await page.waitForSelector('#headerKTE')).contentFrame();
            await frame.waitForSelector('#Nav-Tavik');
            await Promise.all([page.waitForURL(/507-KTE\/eng\.html$/), frame.click('#Nav-Tavik')]);
        });
    });
});

describe('settings pages', () => {
    async function writes(page) {
        return page.evaluate(() => window.__tavik.calls.filter((c) => c[0] === 'exec' && !/^v /.test(c[1])).map((c) => c[1]));
    }

    test('motherboard settings: the board values in the inputs, only changed ones written', async () => {
        await withPage({ page: 'settings/motherboard-settings.html?module=remote', fixture: 'board-sim-internal.json', clockAt: 0 },
            async ({ page }) => {
                assert.deepEqual(await page.evaluate(() => ({
                    end: document.getElementById('remote_set_end').value,
                    name: document.getElementById('local_set_name').value,
                    rate: document.getElementById('remote_set_serial_rate').value,
                    video3: document.getElementById('local_set_video3').checked,
                    ls2: document.getElementById('local_set_remote_ls2').value,
                })), { end: '1', name: 'CONSOLE', rate: '7', video3: true, ls2: '1' });
                await page.selectOption('#remote_set_serial_rate', '6');
                await page.uncheck('#local_set_video2');
                await page.selectOption('#local_set_local_ls4', '0');
                await page.fill('#local_set_name', 'RACK 7');
                await page.click('#settings_button');
                await page.clock.runFor(2000);
                assert.deepEqual(await writes(page), [
                    'w 43 01 B5 06\r\n', 'w 43 01 01 01\r\n',
                    'x 40 10 10 52,41,43,4B,20,37,20,20,20,20,20,20,20,20,20,20.\r\n',  // "RACK 7" padded
                    'w 60 01 06 04\r\n',   // 57600 baud
                    'w 40 01 0D 02\r\n',   // inputs 1, 3, 4
                    'w 40 01 07 0E\r\n',   // near LS4 becomes an AX
                ]);
            });
    });

    test('motherboard settings: a name outside ASCII is refused with a message, nothing sent, the edit kept', async () => {
        await withPage({ page: 'settings/motherboard-settings.html', fixture: 'board-sim-internal.json', clockAt: 0 }, async ({ page }) => {
            await page.fill('#remote_set_name', 'Gr\u00fcn');
            await page.click('#settings_button');
            await page.clock.runFor(1000);
            assert.deepEqual(await writes(page), []);
            const alert = await page.evaluate(() => window.__tavik.calls.find((c) => c[0] === 'alert_dialog'));
            assert.match(alert[2], /unit name/);
            assert.equal(await page.evaluate(() => document.getElementById('remote_set_name').value), 'Gr\u00fcn');
        });
    });

    test('engineering settings: laser off on the far end keeps the rate-select bit; a bad delay is refused', async () => {
        await withPage({ page: 'settings/eng-settings.html', fixture: 'board-sim-internal.json', clockAt: 0,
            patch: { 0x59: { 110: '08' } } }, async ({ page }) => {
            await page.fill('#local_set_alarm_delay', '70000');
            await page.click('#settings_button');
            await page.clock.runFor(1000);
            assert.deepEqual(await writes(page), []);
            await page.fill('#local_set_alarm_delay', '250');
            await page.check('#remote_set_tx_disable');
            await page.click('#settings_button');
            await page.clock.runFor(2000);
            assert.deepEqual(await writes(page), ['w 43 01 B5 06\r\n', 'w 43 01 01 01\r\n', 'w 59 01 48 6E\r\n']);
        });
    });
});
