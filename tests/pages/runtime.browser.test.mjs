// The page runtime (html/scripts/qtcomms.js + misc.js) in headless Chromium,
// against a fake bridge (harness/fake-bridge.js) that records slot calls and
// lets the test emit the bridge's signals. Timers run on Playwright's fake
// clock where the runtime waits.
import { test, describe, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const repoRoot = path.resolve(here, '..', '..');
const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json' };

// Serves the repository read-only, so the harness loads html/scripts as pages do.
function startServer() {
    const server = http.createServer((req, res) => {
        let urlPath = decodeURIComponent(new URL(req.url, 'http://x').pathname);
        // The runtime behaves differently on a page named stack-view.html; the same
        // harness is served under that name too.
        if (urlPath.endsWith('/harness/stack-view.html')) {
            urlPath = urlPath.replace(/stack-view\.html$/, 'runtime.html');
        }
        const file = path.resolve(repoRoot, '.' + urlPath);
        if (!file.startsWith(repoRoot + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
            res.writeHead(404);
            res.end();
            return;
        }
        res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
        fs.createReadStream(file).pipe(res);
    });
    return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// A reply as the bridge forwards it: model line, command line as sent, then
// each byte as two hex digits and one separator.
function reply(cmd, bytes, model = '507-KTE') {
    return `${model}\r\n${cmd}` + bytes.map((b) => b.toString(16).toUpperCase().padStart(2, '0') + ' ').join('');
}
const ramp = (n) => Array.from({ length: n }, (_, i) => i & 0xFF);
const readCmd = (page) => `v ${page.toString(16).toUpperCase().padStart(2, '0')} 00 0100\r\n`;

let server;
let browser;
let baseUrl;
let context;
let page;
let pageErrors;

before(async () => {
    server = await startServer();
    baseUrl = `http://127.0.0.1:${server.address().port}/tests/pages/harness/runtime.html`;
    browser = await chromium.launch({
        executablePath: CHROMIUM,
        args: ['--no-sandbox', '--disable-gpu', '--headless'],
    });
});

after(async () => {
    await browser?.close();
    await new Promise((resolve) => server.close(resolve));
});

beforeEach(async () => {
    context = await browser.newContext();
    page = await context.newPage();
    pageErrors = [];
    page.on('pageerror', (e) => pageErrors.push(e.message));
});

afterEach(async () => {
    await context.close();
});

async function open(query = '') {
    await page.goto(baseUrl + query);
    await page.waitForFunction(() => window.__ready === true);
}

// Runs fn in the page and waits for the reload it causes.
async function andReload(fn, arg) {
    await Promise.all([page.waitForEvent('load'), page.evaluate(fn, arg)]);
    await page.waitForFunction(() => window.__ready === true);
}

const emit = (name, ...args) => page.evaluate(([n, a]) => window.fakeBridge.emit(n, ...a), [name, args]);
const callsOf = (name) => page.evaluate((n) => window.fakeBridge.callsOf(n), name);
const clearCalls = () => page.evaluate(() => window.fakeBridge.clear());

describe('register store', () => {
    test('a read of page 0x42 with count 0100 fills registers 0 to 255 and survives a reload', async () => {
        await open();
        await emit('replyrecvd', reply(readCmd(0x42), ramp(256)));
        const check = () => page.evaluate(() => {
            const p = window.i2c.local[0][0x42];
            return {
                length: p && p.length, first: p && p[0], mid: p && p[0x80], last: p && p[255],
                others: window.i2c.local[0].filter((x, i) => x !== null && i !== 0x42).length,
            };
        });
        const want = { length: 256, first: '00', mid: '80', last: 'FF', others: 0 };
        assert.deepEqual(await check(), want);
        await andReload(() => window.location.reload());
        assert.deepEqual(await check(), want);
        assert.deepEqual(pageErrors, []);
    });

    test('a partial read stores only its own registers', async () => {
        await open();
        await emit('replyrecvd', reply('v 40 10 0004\r\n', [0xA1, 0xA2, 0xA3, 0xA4]));
        const regs = await page.evaluate(() => window.i2c.local[0][0x40]);
        assert.equal(regs[0x0F] ?? null, null);
        assert.deepEqual(regs.slice(0x10, 0x14), ['A1', 'A2', 'A3', 'A4']);
        assert.equal(regs[0x14] ?? null, null);
    });

    const models = [
        { model: '507-KTE', stored: true, alerts: [] },
        { model: '517-QLM', stored: false, alerts: [] },
        { model: '999-ZZZ', stored: false, alerts: [['ERROR', 'Unhandled model: 999-ZZZ']] },
    ];
    for (const m of models) {
        test(`a reply from model ${m.model}`, async () => {
            await open();
            await emit('replyrecvd', reply(readCmd(0x42), ramp(256), m.model));
            const stored = await page.evaluate(() => window.i2c.local[0][0x42] !== null);
            assert.equal(stored, m.stored);
            assert.deepEqual(await callsOf('alert_dialog'), m.alerts);
        });
    }
});

describe('one-shot sequence', () => {
    test('ignores replies for other pages, retries after 5000 ms with a flush, then starts the refresh', async () => {
        await page.clock.install({ time: new Date('2024-01-01T00:00:00') });
        await open();
        // Stop the natural flow of time: from here on only runFor advances it.
        await page.clock.pauseAt(new Date('2024-01-01T01:00:00'));
        await page.evaluate(() => {
            window.specs = {
                dataset: {
                    oneshot: { local: [[0x43, 0x40]], remote: [[]] },
                    refresh: { local: [['z', 0x38]], remote: [[0x62]] },
                },
                elements: [],
            };
        });
        await clearCalls();
        await page.evaluate(() => startDataRefresh());
        assert.deepEqual(await callsOf('stop_data_refresh'), [[]]);
        assert.deepEqual(await callsOf('exec'), [[readCmd(0x43)]]);

        // A late refresh reply for another page changes nothing.
        await emit('replyrecvd', reply(readCmd(0x42), ramp(256)));
        await page.clock.runFor(4999);
        assert.deepEqual(await callsOf('exec'), [[readCmd(0x43)]]);
        assert.deepEqual(await callsOf('flush'), []);
        const debug = (await callsOf('qdebug')).map((c) => c[0]);
        assert.ok(debug.includes('Oneshot cb discarding unwanted result: i2c=0x42'), debug.join('\n'));

        // Unanswered for 5000 ms: flush, send again.
        await page.clock.runFor(1);
        assert.deepEqual(await callsOf('flush'), [[]]);
        assert.deepEqual(await callsOf('exec'), [[readCmd(0x43)], [readCmd(0x43)]]);

        await emit('replyrecvd', reply(readCmd(0x43), ramp(256)));
        assert.deepEqual((await callsOf('exec')).slice(2), [[readCmd(0x40)]]);
        assert.deepEqual(await callsOf('start_data_refresh'), []);

        await emit('replyrecvd', reply(readCmd(0x40), ramp(256)));
        assert.deepEqual(await callsOf('start_data_refresh'),
            [['z\r\n,' + readCmd(0x38) + ',' + readCmd(0x62)]]);

        // Finished: no timer left to resend anything.
        await page.clock.runFor(20000);
        assert.equal((await callsOf('exec')).length, 3);
        assert.deepEqual(await callsOf('flush'), [[]]);
        assert.deepEqual(pageErrors, []);
    });
});

describe('port alert', () => {
    // Each step: the port_status signal, then the alerts expected from it.
    const LOST = [['ERROR', "COM port 'COM3' has been lost"]];
    const NOT_AVAILABLE = [['ERROR', "COM port 'COM3' is not available"]];
    const REMOVED = 'COM3 was removed: its adapter was unplugged or reset. The port opens again as soon as it is back.';
    const DENIED = "COM3: permission denied on /dev/ttyUSB0. Add your user to the group 'dialout' " +
        '(sudo usermod -aG dialout $USER); membership takes effect at the next login.';
    const steps = [
        { status: 1, port: 'COM3', alerts: [] },             // unknown -> open
        { status: 2, port: 'COM3', alerts: LOST },           // open -> closed
        { status: 2, port: 'COM3', alerts: [] },             // no transition
        { status: 1, port: 'COM3', alerts: [] },             // closed -> open
        { status: 3, port: 'COM3', alerts: LOST },           // open -> invalid
        { status: 3, port: 'COM3', alerts: [] },             // invalid again: no transition
        { status: 2, port: 'COM3', alerts: NOT_AVAILABLE },  // invalid -> closed
        { status: 4, port: 'COM3', alerts: [] },             // -> updating
        { status: 3, port: 'COM3', alerts: NOT_AVAILABLE },  // updating -> invalid
        { status: 1, port: 'COM1', alerts: [] },             // not the selected port
        { status: 2, port: 'COM1', alerts: [] },             // open -> closed elsewhere
        // The module says why the port did not open just before it reports it.
        { status: 4, port: 'COM3', alerts: [] },
        { info: DENIED, status: 2, port: 'COM3',
          alerts: [['ERROR', "COM port 'COM3' is not available\n\n" + DENIED]] },
        { status: 4, port: 'COM3', alerts: [] },             // the reason is not kept
        { status: 2, port: 'COM3', alerts: NOT_AVAILABLE },
        { status: 4, port: 'COM3', alerts: [] },             // another port's or no reason
        { info: 'COM30: permission denied on /dev/ttyUSB4.', status: 3, port: 'COM3', alerts: NOT_AVAILABLE },
        { status: 4, port: 'COM3', alerts: [] },
        { info: 'Attempting Connection...', status: 2, port: 'COM3', alerts: NOT_AVAILABLE },
        // The device went away under an open port: the alert says so.
        { status: 1, port: 'COM3', alerts: [] },
        { info: REMOVED, status: 2, port: 'COM3', alerts: [['ERROR', "COM port 'COM3' has been lost\n\n" + REMOVED]] },
    ];
    test('one alert per transition, only for the selected port', async () => {
        await open();
        await emit('ports_updated', '{"selected":"COM3", "baudrate":"115200", "ports":["<None>", "COM1", "COM3"]}');
        for (const [i, s] of steps.entries()) {
            await clearCalls();
            if (s.info) await emit('info_msg', s.info);
            await emit('port_status', s.status, s.port);
            assert.deepEqual(await callsOf('alert_dialog'), s.alerts, `step ${i}: ${s.status} on ${s.port}`);
        }
    });

    test('no alert without a selected port', async () => {
        await open();
        await emit('port_status', 1, '<None>');
        await emit('port_status', 2, '<None>');
        assert.deepEqual(await callsOf('alert_dialog'), []);
    });
});

describe('offline mode', () => {
    test('ignores board and port signals, and leaving it empties the store', async () => {
        await open();
        await emit('replyrecvd', reply(readCmd(0x42), ramp(256)));
        await andReload(() => setOfflineMode(true));
        assert.equal(await page.evaluate(() => offlineModeEnabled()), true);
        assert.notEqual(await page.evaluate(() => window.i2c.local[0][0x42]), null, 'snapshot data kept while offline');

        await emit('board_status', 2);
        await emit('ports_updated', '{"selected":"COM3", "baudrate":"115200", "ports":["<None>", "COM3"]}');
        await emit('port_status', 1, 'COM3');
        const state = await page.evaluate(() => ({
            enabled: window.board_enabled, portinfo: window.portinfo, port: window.port_status,
            hooks: window.hookLog.map((h) => h[0]),
        }));
        assert.equal(state.enabled, false);
        assert.equal(state.portinfo, null);
        assert.equal(state.port, 0);
        assert.ok(!state.hooks.includes('on_board_enabled'), state.hooks.join());
        assert.ok(!state.hooks.includes('on_ports_updated'), state.hooks.join());
        assert.ok(!state.hooks.includes('on_port_status'), state.hooks.join());

        await andReload(() => setOfflineMode(false));
        const after = await page.evaluate(() => ({
            offline: offlineModeEnabled(),
            live: ['local', 'remote'].flatMap((m) => window.i2c[m]).flat().filter((p) => p !== null).length,
            stored: JSON.parse(sessionStorage.getItem('i2c')).local[0][0x42],
        }));
        assert.deepEqual(after, { offline: false, live: 0, stored: null });

        // Live again: the board signal counts.
        await emit('board_status', 2);
        assert.equal(await page.evaluate(() => window.board_enabled), true);
        assert.deepEqual(pageErrors, []);
    });
});

describe('continuous log', () => {
    test('writes a header, then one delta record per reply of a log page', async () => {
        await open();
        await emit('replyrecvd', reply(readCmd(0x42), ramp(256)));
        await clearCalls();
        await andReload((p) => startRecordingCLog(p), '/tmp/clog.jsonl');

        assert.deepEqual(await callsOf('fopen'), [['/tmp/clog.jsonl']]);
        const writes = await callsOf('fwrite');
        assert.equal(writes.length, 1);
        const [handle, text] = writes[0];
        assert.equal(handle, 3);
        assert.ok(text.endsWith('\r\n'));
        const header = JSON.parse(text);
        assert.deepEqual(Object.keys(header), ['description', 'datetime', 'state']);
        assert.equal(header.description, 'header');
        assert.match(header.datetime, /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}$/);
        const byPage = Object.fromEntries(header.state.map((e) => [`${e.module}/${e.memoryspace}/${e.page}`, e.reg]));
        assert.equal(byPage['local/0/0x42'].length, 256);
        assert.equal(byPage['local/0/0x8'], null);
        assert.equal(byPage['local/2/0x1'], null);
        assert.ok(!('local/0/0x44' in byPage), 'page 0x44 is not logged');
        assert.equal(byPage['local/0/0x38'], null, 'the SFP pages are logged, for the trends');

        assert.equal(await page.evaluate(() => clogRecordingActive()), true);
        await clearCalls();
        await emit('replyrecvd', reply(readCmd(0x42), ramp(256).map((b) => 255 - b)));
        await emit('replyrecvd', reply(readCmd(0x44), ramp(256)));   // not a log page
        await emit('replyrecvd', reply(readCmd(0x40), ramp(256)));
        const deltas = (await callsOf('fwrite')).map(([h, t]) => [h, JSON.parse(t)]);
        assert.deepEqual(deltas.map(([h, d]) => [h, d.description, d.state.map((e) => e.page)]),
            [[3, 'delta', ['0x42']], [3, 'delta', ['0x40']]]);
        assert.equal(deltas[0][1].state[0].reg[0], 'FF');

        // While recording, the refresh also reads the log pages.
        await page.evaluate(() => {
            window.specs = { dataset: { oneshot: { local: [[]] }, refresh: { local: [[0x38]] } }, elements: [] };
            startDataRefresh();
        });
        const list = (await callsOf('start_data_refresh'))[0][0].split(',');
        assert.equal(list[0], readCmd(0x38));
        assert.ok(list.includes(readCmd(0x08)) && list.includes(readCmd(0x6E)), list.join('|'));
        assert.ok(list.includes(readCmd(0x01)) && list.includes(readCmd(0x02)), 'memory space 2 pages');

        await clearCalls();
        await andReload(() => stopRecordingCLog());
        assert.deepEqual(await callsOf('fclose'), [[3]]);
        assert.deepEqual(await callsOf('show_directory'), [['/tmp/clog.jsonl']]);
        await emit('replyrecvd', reply(readCmd(0x42), ramp(256)));
        assert.deepEqual(await callsOf('fwrite'), []);
        assert.deepEqual(pageErrors, []);
    });

    test('a file that cannot be opened records nothing', async () => {
        await page.addInitScript(() => sessionStorage.setItem('__fake_returns', '{"fopen": -1}'));
        await open();
        await andReload((p) => startRecordingCLog(p), '/nowhere/clog.jsonl');
        assert.equal(await page.evaluate(() => clogRecordingActive()), false);
        await emit('replyrecvd', reply(readCmd(0x42), ramp(256)));
        assert.deepEqual(await callsOf('fwrite'), []);
    });
});

describe('common data handler', () => {
    const installSpecs = () => page.evaluate(() => {
        window.opRuns = [];
        window.specs = {
            dataset: { oneshot: { local: [[0x43]] }, refresh: { local: [[0x42, 0x38, 0x39]] } },
            elements: [
                {
                    id: 'link_status', page: 0x42,
                    translate: () => ({
                        innerHTML: 'reg6=' + getRegisterValue(0x42, 6, 8), colour: 'red',
                        class: 'status good', tooltip: 'link tip',
                    }),
                },
                { id: 'pair', pages: [0x38, 0x39], translate: () => ({ innerHTML: 'both' }) },
                { id: 'no_such_element', page: 0x42, operation: () => window.opRuns.push('page') },
                { id: 'silent', page: 0x42, translate: () => undefined },
            ],
        };
        window.commonspecs = {
            dataset: { refresh: { local: [[0x42, 0x62]] } },
            elements: [{ id: 'no_such_common', page: 0x62, operation: () => window.opRuns.push('common') }],
        };
        const add = (id) => { const d = document.createElement('div'); d.id = id; document.body.appendChild(d); };
        add('pair');
        add('silent');
    });
    const view = () => page.evaluate(() => {
        const l = document.getElementById('link_status');
        return {
            link: [l.innerHTML, l.style.color, l.className, l.title],
            pair: document.getElementById('pair').innerHTML,
            ops: window.opRuns.slice(),
        };
    });

    test('elements update for their own page, lists only when all their pages are present', async () => {
        await open();
        await installSpecs();
        await page.evaluate(() => { window.data_received_cb = common_data_handler; });
        await emit('replyrecvd', reply(readCmd(0x42), ramp(256)));
        assert.deepEqual(await view(), { link: ['reg6=6', 'red', 'status good', 'link tip'], pair: '', ops: ['page'] });
        await emit('replyrecvd', reply(readCmd(0x38), ramp(256)));
        assert.equal((await view()).pair, '', 'page 0x39 still missing');
        await emit('replyrecvd', reply(readCmd(0x39), ramp(256)));
        assert.equal((await view()).pair, 'both');
        await emit('replyrecvd', reply(readCmd(0x62), ramp(256)));
        assert.deepEqual((await view()).ops, ['page', 'common']);
        const debug = (await callsOf('qdebug')).map((c) => c[0]);
        assert.ok(debug.includes('element.translate() did not return a result for: silent'), debug.join('\n'));
        assert.deepEqual(pageErrors, []);
    });

    // Every change to the document and every storage write from here on,
    // for the page to report.
    const watchChanges = () => page.evaluate(() => {
        window.changes = { dom: [], storage: [] };
        new MutationObserver((records) => {
            records.forEach((r) => window.changes.dom.push(`${r.type} ${r.target.id || r.target.nodeName} ${r.attributeName || ''}`));
        }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
        const setItem = Storage.prototype.setItem;
        Storage.prototype.setItem = function (key, value) {
            if (key !== '__fake_calls') window.changes.storage.push(key);  // the fake bridge's own record
            return setItem.call(this, key, value);
        };
    });
    const changes = () => page.evaluate(() => new Promise((resolve) => setTimeout(() => resolve(window.changes), 0)));

    test('a reply that repeats the last one touches neither the document nor the storage', async () => {
        await open();
        await installSpecs();
        await page.evaluate(() => { window.data_received_cb = common_data_handler; });
        for (const p of [0x42, 0x38, 0x39]) await emit('replyrecvd', reply(readCmd(p), ramp(256)));
        const shown = await view();
        await watchChanges();
        for (const p of [0x42, 0x38, 0x39]) await emit('replyrecvd', reply(readCmd(p), ramp(256)));
        assert.deepEqual(await changes(), { dom: [], storage: [] });
        const again = await view();
        assert.deepEqual([again.link, again.pair], [shown.link, shown.pair]);

        // One register changes: the store is written once, and only the
        // element that shows it changes.
        const bytes = ramp(256);
        bytes[6] = 0x07;
        await emit('replyrecvd', reply(readCmd(0x42), bytes));
        const after = await changes();
        assert.deepEqual(after.storage, ['i2c']);
        assert.ok(after.dom.length > 0 && after.dom.every((c) => /link_status/.test(c)), after.dom.join('\n'));
        assert.equal((await view()).link[0], 'reg6=7');
        assert.equal(await page.evaluate(() => JSON.parse(sessionStorage.getItem('i2c')).local[0][0x42][6]), '07');
        assert.deepEqual(pageErrors, []);
    });

    test('an element changed by other code is put right by the next reply, even an unchanged one', async () => {
        await open();
        await installSpecs();
        await page.evaluate(() => { window.data_received_cb = common_data_handler; });
        await emit('replyrecvd', reply(readCmd(0x42), ramp(256)));
        await page.evaluate(() => {
            const l = document.getElementById('link_status');
            l.innerHTML = 'stale';
            l.style.color = 'blue';
            l.className = 'other';
            l.title = 'other tip';
        });
        await emit('replyrecvd', reply(readCmd(0x42), ramp(256)));
        assert.deepEqual((await view()).link, ['reg6=6', 'red', 'status good', 'link tip']);
    });

    test('the header pages join the refresh data set once', async () => {
        await open();
        await installSpecs();
        const ds = await page.evaluate(() => getRefreshDataset());
        assert.deepEqual(ds.refresh.local[0], [0x42, 0x38, 0x39, 0x62]);
        assert.deepEqual(ds.oneshot.local[0], [0x43]);
        assert.deepEqual(await page.evaluate(() => window.specs.dataset.refresh.local[0]), [0x42, 0x38, 0x39],
            'the page\'s own specs are left alone');
    });

    test('cached replay waits for the one-shot pages', async () => {
        await open();
        await emit('replyrecvd', reply(readCmd(0x42), ramp(256)));
        await andReload(() => window.location.reload());
        await installSpecs();
        await page.evaluate(() => loadCachedi2c());
        assert.deepEqual((await view()).link, ['', '', '', '']);
        const debug = (await callsOf('qdebug')).map((c) => c[0]);
        assert.ok(debug.includes('WARNING: cached i2c failed due to page 0x43 not yet existing'), debug.join('\n'));

        await page.evaluate(() => { window.i2c.local[0][0x43] = new Array(256).fill('00'); loadCachedi2c(); });
        assert.deepEqual((await view()).link, ['reg6=6', 'red', 'status good', 'link tip']);
    });
});

describe('refresh lists', () => {
    test('media-converter commands are joined by q with their line ends', async () => {
        await open();
        await page.evaluate(() => {
            window.specs = { dataset: { refresh: { local: [['z', 'i', 'u 77,02.', 'v 51 00 0100']] } }, elements: [] };
            startMediaConverterDataRefresh();
        });
        assert.deepEqual(await callsOf('start_MediaConverter_data_refresh'),
            [['z\r\nqi\r\nqu 77,02.\r\nqv 51 00 0100\r\n']]);
        assert.deepEqual(await callsOf('exec'), []);
    });
});

describe('debug-comms line', () => {
    test('shows messages while enabled, fades 2000 ms after the last one, clears when disabled', async () => {
        await page.clock.install({ time: new Date('2024-01-01T00:00:00') });
        await open();
        await page.clock.pauseAt(new Date('2024-01-01T01:00:00'));
        const line = () => page.evaluate(() => {
            const e = document.getElementById('serial_data');
            return [e.textContent, e.className];
        });
        await emit('updatemoduledata', 'COMMAND SUCCESSFUL');
        assert.deepEqual(await line(), ['', ''], 'hidden by default');

        await page.evaluate(() => set_show_debug_comms(true));
        await emit('updatemoduledata', 'COMMAND SUCCESSFUL');
        await page.clock.runFor(1500);
        await emit('info_msg', 'Board connected');
        await page.clock.runFor(1999);
        assert.deepEqual(await line(), ['Board connected', '']);
        await page.clock.runFor(1);
        assert.deepEqual(await line(), ['Board connected', 'fade-out']);

        await emit('replyrecvd', reply(readCmd(0x42), ramp(256)));
        assert.deepEqual(await line(), ['v 42 00 0100', '']);
        await page.evaluate(() => set_show_debug_comms(false));
        await page.clock.runFor(5000);
        assert.deepEqual(await line(), ['', '']);
        assert.equal(await page.evaluate(() => localStorage.getItem('show_debug_comms')), 'false');
    });
});

describe('stack view', () => {
    test('an empty read shows the warning until the same page answers', async () => {
        await page.goto(baseUrl.replace('runtime.html', 'stack-view.html'));
        await page.waitForFunction(() => window.__ready === true);
        const label = () => page.evaluate(() => ({
            shown: !document.getElementById('warning_label').hidden,
            failed: sessionStorage.getItem('failedRead'),
        }));
        const steps = [
            { cmd: readCmd(0x40), bytes: [], want: { shown: true, failed: String(0x40) } },
            { cmd: readCmd(0x41), bytes: ramp(256), want: { shown: true, failed: String(0x40) } },
            { cmd: readCmd(0x40), bytes: ramp(256), want: { shown: false, failed: null } },
        ];
        for (const [i, s] of steps.entries()) {
            await emit('replyrecvd', reply(s.cmd, s.bytes));
            assert.deepEqual(await label(), s.want, `step ${i}`);
        }
        assert.equal(await page.evaluate(() => window.i2c.local[0][0x40].length), 256);
    });
});

describe('outside the program', () => {
    test('the page renders without errors and without data', async () => {
        await open('?outside');
        const state = await page.evaluate(() => {
            window.specs = { dataset: { oneshot: { local: [[0x43]] }, refresh: { local: [[0x42]] } }, elements: [] };
            startDataRefresh();
            loadCachedi2c();
            return {
                bridge: typeof window.qtobj.execcmd,
                pages: window.i2c.local.flat().filter((p) => p !== null).length,
            };
        });
        assert.deepEqual(state, { bridge: 'function', pages: 0 });
        assert.deepEqual(pageErrors, []);
    });
});

describe('page controls', () => {
    // The controls a settings or status page carries, as the runtime finds them.
    const addControls = () => page.evaluate(() => {
        document.body.insertAdjacentHTML('beforeend', `
            <i id="preload_data" class="initial"></i>
            <a id="backButton" class="btn primary vertical-center">Back</a>
            <button id="settings_button" class="btn primary">Settings</button>
            <button id="reset_local_statistics" class="btn primary">Reset</button>
            <button id="return_option" class="btn primary">Return</button>
            <input id="free"><select id="choice"><option>a</option></select>
            <input id="fixed" data-shouldbedisabled disabled>`);
    });
    const controls = () => page.evaluate(() => {
        const el = (id) => document.getElementById(id);
        return {
            spinner: el('preload_data').className,
            back: el('backButton').className,
            backAction: typeof el('backButton').onclick === 'function',
            settings: el('settings_button').className,
            disabled: ['free', 'choice', 'fixed', 'settings_button'].filter((id) => el(id).disabled),
        };
    });

    test('disabling a page greys every control and the way back; enabling keeps the fixed ones off', async () => {
        await open();
        await addControls();
        await page.evaluate(() => setPageDisabled(true));
        assert.deepEqual(await controls(), {
            spinner: 'fa fa-refresh fa-spin', back: 'btn_unavailable vertical-center', backAction: false,
            settings: 'btn_unavailable', disabled: ['free', 'choice', 'fixed', 'settings_button'],
        });
        await page.evaluate(() => setPageDisabled(false));
        assert.deepEqual(await controls(), {
            spinner: 'initial', back: 'btn primary vertical-center', backAction: true,
            settings: 'btn primary', disabled: ['fixed'],
        });
        const hooks = await page.evaluate(() => window.hookLog.filter((h) => h[0] === 'on_page_disabled'));
        assert.deepEqual(hooks, [['on_page_disabled', true], ['on_page_disabled', false]]);

        // Offline, only the controls change: the spinner and the way back stay as they are.
        await andReload(() => setOfflineMode(true));
        await addControls();
        await page.evaluate(() => setPageDisabled(true));
        const offline = await controls();
        assert.equal(offline.spinner, 'initial');
        assert.equal(offline.back, 'btn primary vertical-center');
        assert.deepEqual(offline.disabled, ['free', 'choice', 'fixed', 'settings_button']);
        assert.deepEqual(pageErrors, []);
    });

    const prompts = [
        // prompt, title, button restored on refusal
        ['saveSettingsPrompt', 'SAVE SETTINGS', 'settings_button'],
        ['saveFeatureSetPrompt', 'APPLY FEATURE SET', 'ApplyFeatureSet'],
    ];
    for (const [prompt, title, button] of prompts) {
        for (const answer of ['true', 'false']) {
            test(`${prompt} answered ${answer}`, async () => {
                await page.addInitScript((a) => sessionStorage.setItem('__fake_returns', JSON.stringify({ confirm_dialog: a })), answer);
                await open();
                await addControls();
                await page.evaluate((b) => {
                    document.body.insertAdjacentHTML('beforeend', `<button id="ApplyFeatureSet" class="btn_unavailable"></button>`);
                    document.getElementById(b).className = 'btn_unavailable';
                }, button);
                await page.evaluate((p) => { window.saved = 0; window[p](() => { window.saved++; }); }, prompt);
                await page.waitForFunction(() => window.fakeBridge.callsOf('confirm_dialog').length === 1);
                await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
                const state = await page.evaluate((b) => ({
                    saved: window.saved,
                    button: document.getElementById(b).className,
                    returnOption: document.getElementById('return_option').className,
                }), button);
                assert.deepEqual(await callsOf('confirm_dialog'), [[title, 'Are you sure?']]);
                assert.deepEqual(state, answer === 'true'
                    ? { saved: 1, button: 'btn_unavailable', returnOption: 'btn_unavailable' }
                    : { saved: 0, button: 'btn primary', returnOption: 'btn primary' });
            });
        }
    }

    // The board wants a second between these writes, so this runs on the real clock.
    test('reset statistics pulses the statistics register one write per reply, then refreshes again', async () => {
        await open();
        await addControls();
        await page.evaluate(() => {
            window.specs = { dataset: { oneshot: { local: [[]], remote: [[]] }, refresh: { local: [[0x42]], remote: [[]] } }, elements: [] };
        });
        await clearCalls();
        await page.evaluate(() => resetStatistics('remoteexpansion', 2));
        const expected = ['w 43 01 01 01\r\n', 'w 4D 01 00 87\r\n', 'w 4D 01 01 87\r\n', 'w 4D 01 00 87\r\n'];
        for (let i = 0; i < expected.length; i++) {
            await page.waitForFunction((n) => window.fakeBridge.callsOf('exec').length === n, i + 1, { timeout: 5000 });
            assert.deepEqual((await callsOf('exec')).map((c) => c[0]), expected.slice(0, i + 1));
            assert.deepEqual((await controls()).disabled, ['free', 'choice', 'fixed', 'settings_button'], `during write ${i + 1}`);
            await emit('replyrecvd', reply(expected[i], []));
        }
        await page.waitForFunction(() => window.fakeBridge.callsOf('start_data_refresh').length === 1);
        assert.deepEqual((await controls()).disabled, ['fixed']);
        assert.deepEqual(await callsOf('alert_dialog'), []);
        assert.deepEqual(pageErrors, []);
    });

    test('reset statistics gives up with an alert when the board does not answer', async () => {
        await open();
        await addControls();
        await page.evaluate(() => set_show_debug_comms(true));
        await clearCalls();
        await page.evaluate(() => resetStatistics('local'));
        await page.waitForFunction(() => window.fakeBridge.callsOf('alert_dialog').length === 1, null, { timeout: 15000 });
        assert.deepEqual(await callsOf('alert_dialog'), [['ERROR', 'Reset statistics operation failed: TIMED OUT']]);
        assert.deepEqual((await callsOf('exec')).map((c) => c[0]), ['w 43 01 01 01\r\n']);
        assert.equal(await page.evaluate(() => document.getElementById('serial_data').textContent), 'COMMAND TIMED OUT');
        assert.deepEqual((await controls()).disabled, ['fixed']);
    });
});

describe('517-QLM replies', () => {
    const mf00r = (p) => `mf00r 00 00 ${p.toString(16).toUpperCase().padStart(2, '0')} 00 100\r\n`;
    const qlm = (cmd, bytes) => reply(cmd, bytes, '517-QLM');
    const storedPage = (p) => page.evaluate((n) => window.i2c.local[0][n], p);
    const sessionPage = (p) => page.evaluate((n) => {
        const s = JSON.parse(sessionStorage.getItem('i2c'));
        return s.local[0][n];
    }, p);
    // What reached the page's reply handler and the 517-QLM hook.
    const watch = () => page.evaluate(() => {
        window.__got = [];
        window.__qlm = [];
        window.data_received_cb = (p, s, c, r) => window.__got.push([p, s, c, r ? r.type : null, r ? r.hasData : null]);
        window.on_qlm_reply = (r) => window.__qlm.push(r.type);
    });

    test('a whole-page read is stored where every page read is kept, and survives a reload', async () => {
        await open();
        await watch();
        await emit('replyrecvd', qlm(mf00r(0x40), ramp(256).map((b) => 255 - b)));
        const regs = await storedPage(0x40);
        assert.equal(regs.length, 256);
        assert.deepEqual([regs[0], regs[0x30], regs[255]], ['FF', 'CF', '00']);
        assert.equal(await page.evaluate(() => window.i2c.remote[0].filter((x) => x !== null).length), 0,
            'nothing tells which end a 517-QLM page belongs to');
        assert.deepEqual(await page.evaluate(() => window.__got), [[0x40, 0, 0x100, 'mf00r', true]]);
        assert.deepEqual(await page.evaluate(() => window.__qlm), ['mf00r']);
        // Written to the page session shortly after, and at once when the page goes.
        await page.waitForFunction(() => JSON.parse(sessionStorage.getItem('i2c')).local[0][0x40] !== null);
        await emit('replyrecvd', qlm(mf00r(0x41), ramp(256)));
        await andReload(() => window.location.reload());
        assert.equal((await storedPage(0x40))[0x30], 'CF');
        assert.equal((await storedPage(0x41))[0x30], '30');
        assert.deepEqual(await callsOf('alert_dialog'), []);
        assert.deepEqual(pageErrors, []);
    });

    test('a many-page pass writes the page session a few times, not once a reply', async () => {
        await open();
        await page.evaluate(() => {
            window.__writes = 0;
            const set = Storage.prototype.setItem;
            Storage.prototype.setItem = function (k, v) {
                if (k === 'i2c') window.__writes++;
                return set.call(this, k, v);
            };
        });
        await page.evaluate((text) => {
            for (let p = 8; p <= 0x77; p++) {
                window.fakeBridge.emit('replyrecvd', text.replace('PAGE', p.toString(16).toUpperCase().padStart(2, '0')));
            }
        }, qlm('mf00r 00 00 PAGE 00 100\r\n', ramp(256)));
        await page.waitForFunction(() => JSON.parse(sessionStorage.getItem('i2c')).local[0][0x77] !== null);
        const writes = await page.evaluate(() => window.__writes);
        assert.ok(writes >= 1 && writes <= 3, `${writes} writes for 112 replies`);
        assert.equal((await sessionPage(0x08)).length, 256);
    });

    test('replies that store nothing', async () => {
        await open();
        await page.evaluate(() => set_show_debug_comms(true));
        await emit('replyrecvd', qlm(mf00r(0x40), ramp(256)));
        await watch();
        const cases = [
            // label, command, data, reaches the handler
            ['refused read', mf00r(0x40), [], true],
            ['other leading fields', 'mf00r 01 00 40 00 100\r\n', ramp(256).map(() => 0x11), false],
            ['page beyond the store', 'mf00r 00 00 80 00 100\r\n', ramp(256).map(() => 0x22), false],
            ['missing count', 'mf00r 00 00 40 00\r\n', ramp(256).map(() => 0x33), false],
        ];
        for (const [label, cmd, bytes, handled] of cases) {
            await page.evaluate(() => { window.__got = []; });
            await emit('replyrecvd', qlm(cmd, bytes));
            assert.equal((await storedPage(0x40))[0x10], '10', label);
            assert.equal((await page.evaluate(() => window.__got)).length, handled ? 1 : 0, label);
        }
        await page.evaluate(() => { window.__got = []; });
        await emit('replyrecvd', '517-QLM\r\n' + mf00r(0x40) + '4Z 00 ');
        assert.equal((await storedPage(0x40))[0], '00');
        assert.deepEqual(await page.evaluate(() => window.__got), []);
        assert.match(await page.evaluate(() => document.getElementById('serial_data').textContent), /^MALFORMED REPLY: mf00r/);
        assert.deepEqual(await callsOf('alert_dialog'), []);
    });

    test('the start command gives the board\'s identity; a refused one keeps the last', async () => {
        await open();
        await watch();
        assert.equal(await page.evaluate(() => qlmIdentity()), null);
        await emit('replyrecvd', '517-QLM\r\nn 63 01 1986\r\n517-QLM FPGA 31');
        assert.equal(await page.evaluate(() => qlmIdentity()), '517-QLM FPGA 31');
        await emit('replyrecvd', '517-QLM\r\nn 63 01 1986\r\n');
        assert.equal(await page.evaluate(() => qlmIdentity()), '517-QLM FPGA 31');
        assert.deepEqual((await page.evaluate(() => window.__got)).map((g) => [g[0], g[4]]), [['start', true], ['start', false]]);
        await andReload(() => window.location.reload());
        assert.equal(await page.evaluate(() => qlmIdentity()), '517-QLM FPGA 31');
    });

    test('the one-shot start command waits for its own reply, then the module\'s default refresh starts', async () => {
        await open();
        await page.evaluate(() => triggerOneShotCommands([{ cmd: QLM_START_COMMAND, page: QLM_START_KEY }],
            () => window.qtobj.start_data_refresh('')));
        assert.deepEqual(await callsOf('exec'), [['n 63 01 1986\r\n']]);
        await emit('replyrecvd', qlm(mf00r(0x40), ramp(256)));   // the refresh still draining
        assert.deepEqual(await callsOf('start_data_refresh'), []);
        await emit('replyrecvd', '517-QLM\r\nn 63 01 1986\r\n517-QLM FPGA 31');
        assert.deepEqual(await callsOf('start_data_refresh'), [['']]);
    });

    test('a 507-KTE reply is no 517-QLM reply', async () => {
        await open();
        await watch();
        await emit('replyrecvd', reply(readCmd(0x40), ramp(256)));
        assert.deepEqual(await page.evaluate(() => window.__qlm), []);
        assert.equal((await storedPage(0x40))[1], '01');
    });

    test('a continuous log records the 517-QLM\'s log pages', async () => {
        await open();
        await andReload((p) => startRecordingCLog(p), '/tmp/qlm.jsonl');
        await clearCalls();
        await emit('replyrecvd', qlm(mf00r(0x40), ramp(256)));
        await emit('replyrecvd', qlm(mf00r(0x12), ramp(256)));   // not a log page
        await emit('replyrecvd', '517-QLM\r\nn 63 01 1986\r\n517-QLM FPGA 31');
        const deltas = (await callsOf('fwrite')).map(([, t]) => JSON.parse(t));
        assert.deepEqual(deltas.map((d) => [d.description, d.state.map((e) => e.page)]), [['delta', ['0x40']]]);
        assert.equal(deltas[0].state[0].reg[0x30], '30');
    });
});
