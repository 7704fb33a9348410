// The 507-XFP main view in headless Chromium, answered from replies
// captured from tavik-sim --type xfp.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openConverterPage, connectAndCycle, texts, loadReplies, XFP_URL } from './converter-harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const REPLIES = loadReplies('xfp-converter.json');
const IDS = ['xfp_identity', 'xfp_host_link', 'xfp_state', 'xfp_module', 'xfp_rxPower', 'xfp_txPower', 'xfp_bias',
    'xfp_temperature', 'xfp_voltage'];

async function withPage(body) {
    const { page, context, errors } = await openConverterPage(browser, { url: XFP_URL, replies: REPLIES });
    try {
        await body(page);
        assert.deepEqual(errors, []);
    } finally {
        await context.close();
    }
}

const warningShown = (page) => page.evaluate(() => !document.getElementById('warning_label').hidden);

test('XFP main view: refreshes i and z, shows the module from the 63-byte i reply', async () => {
    await withPage(async (page) => {
        await connectAndCycle(page, 1);
        const calls = await page.evaluate(() => window.__mc.calls);
        assert.deepEqual(calls.filter((c) => c[0] === 'start_MediaConverter_data_refresh'),
            [['start_MediaConverter_data_refresh', 'i\r\nqz\r\n']]);
        assert.deepEqual(calls.filter((c) => c[0] === 'screenIsKTE'), [['screenIsKTE', false]]);
        assert.deepEqual(await texts(page, IDS), {
            xfp_identity: '507-XFP, firmware 1.7, hardware revision 2',
            xfp_host_link: 'Up',
            xfp_state: 'Light, module ready',
            xfp_module: 'SIMOPTIC, serial XO25040311',
            xfp_rxPower: '-8.40 dBm normal',
            xfp_txPower: '-1.20 dBm normal',
            xfp_bias: '35.00 mA normal',
            xfp_temperature: '38.2 °C normal',
            xfp_voltage: '3.30 V normal',
        });
        assert.equal(await warningShown(page), false);
    });
});

test('XFP main view: no light raises the receive power alarm', async () => {
    await withPage(async (page) => {
        await connectAndCycle(page, 1);
        // The simulator's reply after "link down": loss of signal, no
        // receive power, receive power low alarm and warning.
        await page.evaluate(() => {
            const b = window.__mc.replies.i.split(' ');
            b[4] = '1B'; b[11] = '00'; b[12] = '00'; b[15] = '01'; b[16] = '01';
            window.__mc.replies.i = b.join(' ');
        });
        await page.evaluate(() => window.__mc.cycle());
        const t = await texts(page, ['xfp_state', 'xfp_rxPower']);
        assert.deepEqual(t, { xfp_state: 'No light (loss of signal)', xfp_rxPower: 'No light low alarm' });
        assert.equal(await page.evaluate(() => document.querySelector('#xfp_rxPower .status').className), 'status error');
    });
});

test('XFP main view: a missing z reply means the hardware is not a 507-XFP, and the warning goes with an answer', async () => {
    await withPage(async (page) => {
        await page.evaluate(() => { window.__mc.replies.z = null; });
        await connectAndCycle(page, 1);
        assert.equal(await warningShown(page), true);
        assert.match((await texts(page, ['warning_label'])).warning_label, /connected hardware does not match the page set/);
        await page.evaluate(() => { window.__mc.replies.z = '58 06'; });
        await page.evaluate(() => window.__mc.cycle());
        assert.equal(await warningShown(page), false);
    });
});

test('XFP main view: the ribbon keeps the port and board type and links only this page', async () => {
    await withPage(async (page) => {
        const frame = await (await page.waitForSelector('#headerKTE')).contentFrame();
        await frame.waitForSelector('#module-status');
        const state = await frame.evaluate(() => ({
            shown: Array.from(document.querySelectorAll('nav a')).filter((a) => !a.hidden).map((a) => a.id),
            board: document.getElementById('boardtypes').value,
            ports: !!document.getElementById('ports'),
        }));
        assert.deepEqual(state, { shown: ['Nav-Stack', 'Reload-Page'], board: '507-XFP', ports: true });
    });
});
