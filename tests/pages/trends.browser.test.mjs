// The trends page and the link watch of every page in headless Chromium,
// with the stand-in bridge (stackview-harness.mjs) and its stand-in history
// (harness/fake-history.js): charts from the module's history, the cursor,
// the exports and a log file; samples and levels fed by another page; the
// board's identity checked after a connection.

import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { launch, openPage, connectAndRefresh, ORIGIN, loadFixture } from './stackview-harness.mjs';
import { bodyShown } from './harness/serve.mjs';

const require = createRequire(import.meta.url);
const bi = require('../../html/scripts/board-identity.js');

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const TRENDS_URL = `${ORIGIN}/html/507-KTE/trends.html`;
const LIMITS = {
    txPower: { highAlarm: 2, lowAlarm: -11, highWarning: 1, lowWarning: -10 },
    rxPower: { highAlarm: 0, lowAlarm: -22, highWarning: -1, lowWarning: -20 },
    temperature: { highAlarm: 85, lowAlarm: -40, highWarning: 80, lowWarning: -35 },
    voltage: { highAlarm: 3.6, lowAlarm: 3, highWarning: 3.5, lowWarning: 3.1 },
    bias: { highAlarm: 80, lowAlarm: 2, highWarning: 70, lowWarning: 3 },
};

// Two hours every 10 s: the near receiver sinks below its warning level in
// the second hour, the link is down for five minutes, the board was lost
// once.
function history(now) {
    const t0 = now - 2 * 3600000;
    const samples = [];
    for (let t = t0; t <= now; t += 10000) {
        const h = (t - t0) / 3600000;
        const down = h > 0.5 && h < 0.5 + 5 / 60;
        const rx = h < 1 ? -5 : -21;
        samples.push({ t, faults: down ? 3 : 0,
            v: [-3, down ? null : rx, 34.5, 3.3, 6, -2.8, down ? null : -5.3, 36.2, 3.28, 6.4, down ? null : 2.5, down ? null : -2.8 - rx] });
    }
    const events = [{ t: t0, kind: 'limits', text: JSON.stringify({ near: LIMITS, far: LIMITS }) },
        { t: t0 + 1.5 * 3600000, kind: 'board', text: '3' }, { t: t0 + 1.52 * 3600000, kind: 'board', text: '2' }];
    return { __fake_trend_samples: JSON.stringify(samples), __fake_trend_events: JSON.stringify(events) };
}

async function openTrends(storage) {
    const t = await openPage(browser, { url: TRENDS_URL, storage, viewport: { width: 1280, height: 1000 } });
    await t.page.waitForFunction(() => document.querySelectorAll('.trend-chart canvas').length === 6);
    return t;
}

async function hover(page, chart, fraction) {
    const box = await page.locator(`#chart_${chart} .u-over`).boundingBox();
    await page.mouse.move(box.x + box.width * fraction, box.y + box.height / 2);
}

describe('trends page', () => {
    test('six charts of the history; the cursor reads every value with its state', { timeout: 60000 }, async () => {
        const { page, context, errors } = await openTrends(history(Date.now()));
        try {
            await page.click('button[data-range="0"]');
            assert.equal(await page.getAttribute('button[data-range="0"]', 'aria-pressed'), 'true');
            assert.match(await page.textContent('#trend_source'), /^Live, since \d{4}-\d{2}-\d{2} /);
            await hover(page, 'rx', 0.95);
            const readout = await page.textContent('#trend_readout');
            assert.match(readout, /Near RX power-21\.00 dBm warning/);
            assert.match(readout, /Far RX power-5\.30 dBm/);
            assert.ok(await page.$('#readout_values td.warning'), 'the warning is marked, not only coloured');
            await hover(page, 'rx', 0.29);
            assert.match(await page.textContent('#trend_readout'), /Uplinkdown/);
            assert.deepEqual(errors, []);
        } finally {
            await context.close();
        }
    });

    test('zoom and pan keep the charts on one time axis', { timeout: 60000 }, async () => {
        const { page, context, errors } = await openTrends(history(Date.now()));
        try {
            const scales = () => page.evaluate(() => trends.plots.map((u) => [u.scales.x.min, u.scales.x.max]));
            await page.click('button[data-range="3600000"]');
            let s = await scales();
            assert.ok(Math.abs(s[0][1] - s[0][0] - 3600) < 1, JSON.stringify(s[0]));
            assert.ok(s.every((x) => x[0] === s[0][0] && x[1] === s[0][1]), 'all charts alike');
            await page.keyboard.press('+');
            s = await scales();
            assert.ok(Math.abs(s[0][1] - s[0][0] - 1800) < 1);
            const right = s[0][1];
            await page.click('#trend_left');
            s = await scales();
            assert.ok(Math.abs(s[0][1] - (right - 900)) < 1, 'half a view earlier');
            assert.equal(await page.getAttribute('button[data-range="3600000"]', 'aria-pressed'), 'false');
            // Dragging over a chart zooms to the part dragged over.
            const box = await page.locator('#chart_loss .u-over').boundingBox();
            await page.mouse.move(box.x + box.width * 0.25, box.y + 20);
            await page.mouse.down();
            await page.mouse.move(box.x + box.width * 0.5, box.y + 20, { steps: 5 });
            await page.mouse.up();
            const zoomed = await scales();
            assert.ok(zoomed[0][1] - zoomed[0][0] < (s[0][1] - s[0][0]) / 3, JSON.stringify(zoomed[0]));
            await page.dblclick('#chart_rx .u-over');
            assert.equal(await page.getAttribute('button[data-range="0"]', 'aria-pressed'), 'true');
            assert.deepEqual(errors, []);
        } finally {
            await context.close();
        }
    });

    test('CSV of the time shown and a PNG of the charts, through the file slots', { timeout: 60000 }, async () => {
        const { page, context, errors } = await openTrends(history(Date.now()));
        try {
            await page.evaluate(() => window.__fakeFileAnswers({ save: '/home/tech/trends.csv' }));
            await page.click('button[data-range="3600000"]');
            await page.click('#trend_csv');
            await page.waitForFunction(() => /exported to/.test(document.getElementById('trend_message').textContent));
            const csv = await page.evaluate(() => JSON.parse(sessionStorage.getItem('__fake_files'))['/home/tech/trends.csv']);
            const rows = csv.trim().split('\r\n');
            assert.match(rows[0], /^Time,Near TX power \(dBm\)/);
            assert.ok(rows.length >= 360 && rows.length <= 362, `an hour at 10 s: ${rows.length}`);
            assert.match(rows[rows.length - 1], /,-21\.000,/);

            await page.evaluate(() => window.__fakeFileAnswers({ save: '/home/tech/trends.png' }));
            await page.click('#trend_png');
            await page.waitForFunction(() => /Charts exported/.test(document.getElementById('trend_message').textContent));
            const png = await page.evaluate(() => JSON.parse(sessionStorage.getItem('__fake_files'))['/home/tech/trends.png']);
            assert.match(png, /^base64:iVBORw0KGgo/, 'a PNG, written as bytes');
            const size = await page.evaluate(async (data) => {
                const img = new Image();
                img.src = 'data:image/png;base64,' + data;
                await img.decode();
                return [img.width, img.height];
            }, png.slice('base64:'.length));
            assert.ok(size[0] > 600 && size[1] > 6 * 150, JSON.stringify(size));
            assert.deepEqual(errors, []);
        } finally {
            await context.close();
        }
    });

    test('a continuous log plots the same way; a file that is no log says so', { timeout: 60000 }, async () => {
        const pages = loadFixture('board-sim-internal.json');
        const rec = (d, time, list) => JSON.stringify({ description: d, datetime: time,
            state: list.map(([p, regs]) => ({ module: 'local', memoryspace: 0, page: '0x' + p.toString(16), reg: regs })) });
        const dim = pages[0x39].slice();
        dim[104] = '00'; dim[105] = '59';
        const log = [rec('header', '2025-03-11 14:25:00.000', [0x38, 0x39, 0x58, 0x59, 0x42, 0x62].map((p) => [p, pages[p]])),
            rec('delta', '2025-03-11 14:35:00.000', [[0x39, dim]]), 'garbage'].join('\r\n') + '\r\n';
        const { page, context, errors } = await openTrends({
            __fake_files: JSON.stringify({ '/logs/site.jsonl': log, '/logs/notes.txt': 'hello\n' }) });
        try {
            await page.evaluate(() => window.__fakeFileAnswers({ open: '/logs/site.jsonl' }));
            await page.click('#trend_open');
            await page.waitForFunction(() => /^Log file:/.test(document.getElementById('trend_source').textContent));
            assert.equal(await page.textContent('#trend_source'), 'Log file: /logs/site.jsonl');
            assert.match(await page.textContent('#trend_message'), /^2 records from 2025-03-11 14:25:00 to 2025-03-11 14:35:00; 1 line/);
            assert.equal(await page.isVisible('#trend_live'), true);
            await hover(page, 'rx', 0.999);
            assert.match(await page.textContent('#trend_readout'), /Near RX power-20\.51 dBm warning/);

            await page.evaluate(() => window.__fakeFileAnswers({ open: '/logs/notes.txt' }));
            await page.click('#trend_open');
            await page.waitForFunction(() => /Nothing to plot/.test(document.getElementById('trend_message').textContent));
            assert.equal(await page.textContent('#trend_source'), 'Log file: /logs/site.jsonl', 'the log shown stays');
            await page.click('#trend_live');
            await page.waitForFunction(() => /^Live/.test(document.getElementById('trend_source').textContent));
            assert.deepEqual(errors, []);
        } finally {
            await context.close();
        }
    });
});

describe('link watch of every page', () => {
    const PORTS = JSON.stringify({ selected: 'COM7', baudrate: '115200', ports: ['<None>', 'COM7'] });
    const samples = (page) => page.evaluate(() => JSON.parse(sessionStorage.getItem('__fake_trend_samples') || '[]'));
    const events = (page) => page.evaluate(() => JSON.parse(sessionStorage.getItem('__fake_trend_events') || '[]'));

    test('the stack view reads both SFPs and sends samples, at most one a second, and the levels once', { timeout: 60000 }, async () => {
        const { page, context, errors } = await openPage(browser, { fixture: 'trends-sfp-fitted.json' });
        try {
            await page.evaluate((p) => window.__tavik.emit('ports_updated', p), PORTS);
            await connectAndRefresh(page, 3);
            for (const p of ['38', '39', '58', '59']) {
                assert.ok((await page.evaluate(() => window.__tavik.refreshList())).includes(`v ${p} 00 0100\r\n`), p);
            }
            const sent = await samples(page);
            assert.ok(sent.length >= 1 && sent.length <= 2, `${sent.length} samples for passes within a second`);
            assert.equal(sent[0].v[1], 3.010299957, 'near RX of the fixture, +3.01 dBm');
            assert.equal((await events(page)).filter((e) => e.kind === 'limits').length, 1);
            assert.deepEqual(errors, []);
        } finally {
            await context.close();
        }
    });

    // The board the fixture plays, as another visit remembered it for COM7
    // (pages the fixture leaves out read as zeros, as the harness answers).
    const FIXTURE_ID = (() => {
        const space = new Array(128).fill(null);
        for (const [p, regs] of Object.entries(loadFixture('stackview-full.json'))) space[Number(p)] = regs;
        for (const p of bi.identityPages()) space[p] = space[p] || new Array(256).fill('00');
        return bi.boardIdentity({ local: [space, [], []], remote: [[], [], []] });
    })();

    const cases = [
        ['the board remembered: no alert, the identity kept', FIXTURE_ID, null],
        ['another stack and far SFP: the alert names them and the old registers go',
            { ...FIXTURE_ID, stack: '1100303011003030',
                sfp: { ...FIXTURE_ID.sfp, far: { fitted: true, vendor: 'SIMOPTIC', part: 'SFP-LX', serial: 'OLD' } } },
            'A different board is now on COM7: far SFP removed; MS2 EX -> VDX'],
        ['nothing remembered yet: remembered now, no alert', null, null],
    ];
    for (const [name, remembered, alert] of cases) {
        test(`identity: ${name}`, { timeout: 60000 }, async () => {
            const storage = remembered ? { __fake_boards: JSON.stringify({ COM7: JSON.stringify(remembered) }) } : {};
            // A page of the old board that the stack view never reads again.
            const space = new Array(128).fill(null);
            space[0x33] = ['AA'];
            storage.i2c = JSON.stringify({ local: [space, [], []], remote: [[], [], []] });
            const { page, context, errors, bridgeCalls } = await openPage(browser, { fixture: 'stackview-full.json', storage });
            try {
                await page.evaluate((p) => { window.__before = true; window.__tavik.emit('ports_updated', p); }, PORTS);
                if (alert) {
                    // The alert comes within the first reads; the page then reloads.
                    await page.evaluate(() => window.__tavik.emit('board_status', 2));
                    await page.waitForFunction(() => window.__tavik.refreshList().length > 0);
                    await page.evaluate(() => window.__tavik.cycle());
                } else {
                    await connectAndRefresh(page, 1);
                }
                if (alert) {
                    // The page starts again from the new board.
                    await page.waitForFunction(() => window.__before === undefined);
                    await bodyShown(page, 10000, errors);
                    const alerts = bridgeCalls.filter((c) => c[0] === 'alert_dialog');
                    assert.deepEqual(alerts.map((a) => a.slice(1)), [['Board Changed', alert]]);
                    assert.equal(await page.evaluate(() => JSON.parse(sessionStorage.getItem('i2c')).local[0][0x33]), null);
                    assert.equal((await events(page)).filter((e) => e.kind === 'change')[0].text, alert);
                    assert.ok(bridgeCalls.some((c) => c[0] === 'qdebug' && c[1] === 'Board changed: ' + alert), 'logged');
                } else {
                    await page.waitForFunction(() => sessionStorage.getItem('board_identity_state') === 'verified');
                    assert.deepEqual(bridgeCalls.filter((c) => c[0] === 'alert_dialog'), []);
                    assert.deepEqual(await page.evaluate(() => JSON.parse(sessionStorage.getItem('i2c')).local[0][0x33]), ['AA']);
                }
                const stored = await page.evaluate(() => JSON.parse(sessionStorage.getItem('__fake_boards') || '{}').COM7);
                assert.deepEqual(JSON.parse(stored), FIXTURE_ID, 'the board on the port now is remembered');
                assert.equal(await page.evaluate(() => sessionStorage.getItem('board_identity_state')), 'verified');
                assert.deepEqual(errors, []);
            } finally {
                await context.close();
            }
        });
    }
});
