// Motherboard, optical and engineering pages and their settings pages in
// headless Chromium. Serves html/ under a fake origin like the stack view
// harness, with a stand-in bridge that answers reads from a register
// fixture, applies writes to it (so the next read shows them) and can be
// told to hold replies, stay silent or refuse a write with "COMMAND FAILED".

import { loadFixture, ORIGIN } from './stackview-harness.mjs';
import { launch, repoRoot, serveTree, newPage, bodyShown } from './harness/serve.mjs';
import path from 'node:path';

const FAKE_HISTORY = path.join(repoRoot, 'tests', 'pages', 'harness', 'fake-history.js');

export { launch, repoRoot, ORIGIN };

function installBridge({ fixturePages }) {
    if (window !== window.top) return;
    const loads = Number(sessionStorage.getItem('__board_loads') || '0') + 1;
    sessionStorage.setItem('__board_loads', String(loads));
    // Writes survive the page's own reload, as the board keeps them.
    const saved = sessionStorage.getItem('__board_regs');
    const regs = saved ? JSON.parse(saved) : fixturePages;
    const handlers = {};
    const calls = [];
    const pending = [];
    let refreshList = [];
    const signal = (name) => ({ connect(fn) { (handlers[name] = handlers[name] || []).push(fn); }, disconnect() {} });
    const emit = (name, ...args) => (handlers[name] || []).forEach((fn) => fn(...args));
    const hex = (n) => n.toString(16).toUpperCase().padStart(2, '0');
    const tavik = {
        calls, emit, confirmAnswer: 'true', hold: false, silent: null, refuse: null, comms: [], loads,
        refreshList: () => refreshList.slice(),
        cycle() { refreshList.forEach((cmd) => answer(cmd)); },
        release() { const cmd = pending.shift(); if (cmd) answer(cmd); },
    };
    function answer(cmd) {
        let m = /^v ([0-9A-F]{2}) 00 0100\r\n$/i.exec(cmd);
        if (m) {
            const page = regs[parseInt(m[1], 16)] || new Array(256).fill('00');
            emit('updatemoduledata', 'COMMAND SUCCESSFUL');
            emit('replyrecvd', '507-KTE\r\n' + cmd + page.map((b) => b + ' ').join(''));
            return;
        }
        if (tavik.refuse && tavik.refuse.test(cmd)) {
            emit('updatemoduledata', 'COMMAND FAILED');
            emit('replyrecvd', '507-KTE\r\n' + cmd);
            return;
        }
        const write = (page, start, bytes) => {
            regs[page] = regs[page] || new Array(256).fill('00');
            bytes.forEach((b, i) => { regs[page][start + i] = hex(b); });
            sessionStorage.setItem('__board_regs', JSON.stringify(regs));
        };
        if ((m = /^w ([0-9A-F]+) 01 ([0-9A-F]{2}) ([0-9A-F]{2})\r\n$/i.exec(cmd))) {
            write(parseInt(m[1], 16), parseInt(m[3], 16), [parseInt(m[2], 16)]);
        } else if ((m = /^x ([0-9A-F]+) ([0-9A-F]{2}) ([0-9A-F]{2}) ([0-9A-F,]+)\.\r\n$/i.exec(cmd))) {
            write(parseInt(m[1], 16), parseInt(m[3], 16), m[4].split(',').filter((b) => b).map((b) => parseInt(b, 16)));
        }
        emit('updatemoduledata', 'COMMAND SUCCESSFUL');
        emit('replyrecvd', '507-KTE\r\n' + cmd);
    }
    const record = (name, fn) => (...args) => {
        calls.push([name, ...args.filter((a) => typeof a !== 'function')]);
        return fn && fn(...args);
    };
    const qtobj = {};
    ['updatemoduledata', 'updateFileName', 'replyrecvd', 'setproperty', 'board_status', 'port_status',
        'ports_updated', 'sound_enabled', 'info_msg', 'cmd_executed'].forEach((n) => { qtobj[n] = signal(n); });
    qtobj.exec = record('exec', (cmd) => {
        if (tavik.silent && tavik.silent.test(cmd)) return;
        if (tavik.hold && !/^v /.test(cmd)) { pending.push(cmd); return; }
        setTimeout(() => answer(cmd), 0);
    });
    ['flush', 'stop_data_refresh', 'screenIsKTE', 'qdebug', 'update_port_selection'].forEach((n) => { qtobj[n] = record(n); });
    qtobj.start_data_refresh = record('start_data_refresh', (list) => { refreshList = list.split(','); });
    qtobj.confirm_dialog = record('confirm_dialog', (title, text, cb) => cb(tavik.confirmAnswer));
    qtobj.alert_dialog = record('alert_dialog', (title, text, cb) => cb && cb('true'));
    window.__installFakeHistory(qtobj, record);
    window.qt = { webChannelTransport: {} };
    window.QWebChannel = function (transport, cb) { setTimeout(() => cb({ objects: { qtobj } }), 0); };
    Object.defineProperty(window, 'QWebChannel', { value: window.QWebChannel, writable: false });
    window.on_set_commsMsg = (msg) => tavik.comms.push(msg);
    window.__tavik = tavik;
}

// page: path under html/507-KTE/ with its query. patch: { page: { reg: 'hex' } }
// laid over the fixture. clockAt: a fake clock, paused once the page shows.
export async function openBoardPage(browser, { page: rel, fixture, patch = {}, clockAt, viewport } = {}) {
    const { context, page, errors } = await newPage(browser, { viewport: viewport || { width: 1024, height: 768 },
        clockAt: clockAt === undefined ? undefined : new Date('2024-01-01T00:00:00') });
    const visited = [];
    await serveTree(page, { origin: ORIGIN, visited });
    const fixturePages = fixture ? loadFixture(fixture) : {};
    for (const [p, regs] of Object.entries(patch)) {
        fixturePages[p] = fixturePages[p] || new Array(256).fill('00');
        for (const [r, v] of Object.entries(regs)) fixturePages[p][Number(r)] = v;
    }
    await page.addInitScript({ path: FAKE_HISTORY });
    await page.addInitScript(installBridge, { fixturePages });
    await page.goto(`${ORIGIN}/html/507-KTE/${rel}`);
    await bodyShown(page, 5000, errors);
    if (clockAt !== undefined) await page.clock.pauseAt(new Date('2024-01-01T01:00:00'));
    return { page, context, visited, errors };
}

// Connects the board and answers one pass of the page's refresh list.
export async function connectAndRead(page) {
    await page.evaluate(() => window.__tavik.emit('board_status', 2));
    await page.waitForFunction(() => window.__tavik.refreshList().length > 0);
    await page.evaluate(() => window.__tavik.cycle());
}
