// The 517-QLM pages in headless Chromium with a stand-in for the bridge and
// the module behind it: a 517-QLM board held in the page session (so that
// it outlives the pages' reloads and navigation), answering the start
// command, "mf00r" reads and "mf00w" writes as tavik-sim does, and the
// module's name settings.
//
// As the module does, an empty refresh list starts the module's default
// list (the 112 whole-page reads); a test runs its passes with cycle().
// Every bridge call is recorded in bridgeCalls, across reloads.

import path from 'node:path';
import { launch, repoRoot, serveTree, newPage, bodyShown } from './harness/serve.mjs';

export { launch };
const FAKE_FILES = path.join(repoRoot, 'tests', 'pages', 'harness', 'fake-files.js');

export const ORIGIN = 'http://qlm';
export const MAIN_URL = `${ORIGIN}/517-QLM/main-view.html`;
export const NAMES_URL = `${ORIGIN}/517-QLM/names.html`;
export const ADVANCED_URL = `${ORIGIN}/517-QLM/advanced.html`;
export const STACK_URL = `${ORIGIN}/507-KTE/stack-view.html`;
export const IDENTITY = '517-QLM FPGA 31';

// Register i of page p on a fresh board.
export const initialByte = (p, i) => (p * 7 + i) & 0xFF;

function installFakeQlm({ identity, moduleType }) {
    if (window !== window.top) return;
    const BOARD = '__qlm_board';
    const hex2 = (n) => (n & 0xFF).toString(16).toUpperCase().padStart(2, '0');
    const fresh = () => {
        const regs = {};
        for (let p = 0; p < 0x80; p++) {
            regs[p] = Array.from({ length: 256 }, (_, i) => (p * 7 + i) & 0xFF);
        }
        const names = {};
        for (const end of ['local', 'remote']) {
            for (let v = 1; v <= 4; v++) names[`${end}_motherboard_video${v}`] = `VIDEO #${v}`;
            for (const kind of ['serial', 'ethernet']) {
                for (let s = 1; s <= 2; s++) for (let c = 1; c <= 4; c++) for (let k = 1; k <= 4; k++) {
                    names[`${end}_${kind}_slot${s}card${c}_${kind}${k}`] = `${kind === 'serial' ? 'SERIAL' : 'ETHERNET'} #${k}`;
                }
            }
        }
        return { regs, names, failing: [], readOnly: [], silent: [] };
    };
    // Read once a page; kept in the page session for the next page.
    let current = JSON.parse(sessionStorage.getItem(BOARD) || 'null') || fresh();
    const board = () => current;
    const keep = (b) => {
        current = b;
        sessionStorage.setItem(BOARD, JSON.stringify(b));
    };
    keep(current);

    const handlers = {};
    const calls = [];
    let refreshList = [];
    const signal = (name) => ({
        connect(fn) { (handlers[name] = handlers[name] || []).push(fn); },
        disconnect(fn) { handlers[name] = (handlers[name] || []).filter((h) => h !== fn); },
    });
    const emit = (name, ...args) => (handlers[name] || []).slice().forEach((fn) => fn(...args));

    // { ok, data } as the board answers one command line.
    const execute = (cmd) => {
        const b = board();
        const line = cmd.replace(/\r\n$/, '');
        if (b.failing.includes(line)) return { ok: false, data: '' };
        if (line === 'n 63 01 1986') return { ok: true, data: identity };
        const f = line.split(' ');
        if (f[0] === 'mf00r' && f.length === 6 && f[1] === '00' && f[2] === '00') {
            const page = parseInt(f[3], 16);
            const start = parseInt(f[4], 16);
            const count = parseInt(f[5], 16);
            if (!(page < 0x80) || start + count > 256) return { ok: false, data: '' };
            return { ok: true, data: b.regs[page].slice(start, start + count).map((v) => hex2(v) + ' ').join('') };
        }
        if (f[0] === 'mf00w' && f.length === 7 && f[1] === '00' && f[2] === '00' && /\.$/.test(f[6])) {
            const page = parseInt(f[3], 16);
            const start = parseInt(f[4], 16);
            const bytes = f[6].slice(0, -1).split(',').map((x) => parseInt(x, 16));
            if (bytes.length !== parseInt(f[5], 16) || b.readOnly.includes(page)) return { ok: false, data: '' };
            bytes.forEach((v, i) => { b.regs[page][start + i] = v; });
            keep(b);
            return { ok: true, data: '' };
        }
        return { ok: false, data: '' };
    };
    const answer = (cmd) => {
        if (board().silent.includes(cmd.replace(/\r\n$/, ''))) return;
        const r = execute(cmd);
        emit('updatemoduledata', r.ok ? 'COMMAND SUCCESSFUL' : 'COMMAND FAILED');
        emit('replyrecvd', '517-QLM\r\n' + cmd + r.data);
    };

    const names = ['updatemoduledata', 'updateFileName', 'replyrecvd', 'setproperty', 'board_status', 'port_status',
        'ports_updated', 'sound_enabled', 'info_msg', 'cmd_executed', 'module_list_updated'];
    const qtobj = {};
    names.forEach((n) => { qtobj[n] = signal(n); });
    const record = (name, fn) => (...args) => {
        const entry = [name, ...args.filter((a) => typeof a !== 'function')];
        calls.push(entry);
        if (window.__qlmCall) window.__qlmCall(entry);
        return fn && fn(...args);
    };
    const defaultList = () => {
        const list = [];
        for (let p = 0x08; p <= 0x77; p++) list.push(`mf00r 00 00 ${hex2(p)} 00 100\r\n`);
        return list;
    };
    qtobj.exec = record('exec', (cmd) => setTimeout(() => answer(cmd), 0));
    qtobj.flush = record('flush');
    qtobj.qdebug = record('qdebug');
    qtobj.start_data_refresh = record('start_data_refresh', (list) => {
        const given = list.split(',').filter((c) => c.length > 0);
        refreshList = given.length > 0 ? given : defaultList();
    });
    qtobj.stop_data_refresh = record('stop_data_refresh', () => { refreshList = []; });
    qtobj.screenIsKTE = record('screenIsKTE');
    qtobj.update_port_selection = record('update_port_selection');
    qtobj.request_setting = record('request_setting', (name, cb) => {
        const v = board().names[name];
        setTimeout(() => cb && cb(v === undefined ? '' : v), 0);
    });
    qtobj.update_setting = record('update_setting', (name, value) => {
        const b = board();
        if (b.names[name] !== undefined) b.names[name] = value;
        keep(b);
    });
    qtobj.confirm_dialog = record('confirm_dialog', (title, text, cb) => cb && cb(window.__qlm.confirmAnswer));
    qtobj.alert_dialog = record('alert_dialog', (title, text, cb) => cb && cb('true'));
    qtobj.module_list = record('module_list', (cb) => setTimeout(() => cb && cb(JSON.stringify(
        [{ id: 0, type: moduleType, port: 'COM7', board: 2, selected: true }])), 0));
    window.__installFakeFiles(qtobj, record, emit);
    window.qt = { webChannelTransport: {} };
    window.QWebChannel = function (transport, cb) { setTimeout(() => cb({ objects: { qtobj } }), 0); };
    window.__qlm = {
        calls, emit, confirmAnswer: 'true',
        board, keep,
        // Changes the board behind the page's back: page p, register r.
        poke(p, r, v) { const b = board(); b.regs[p][r] = v; keep(b); },
        // One pass of the refresh list, answered in order as the module would.
        cycle() { refreshList.slice().forEach((cmd) => answer(cmd)); },
        refreshList: () => refreshList.slice(),
    };
}

// Opens a page with the fake board; storage is seeded before the page runs.
export async function openQlmPage(browser, { url = MAIN_URL, storage = {}, identity = IDENTITY,
    moduleType = '517-QLM', viewport = { width: 1280, height: 900 } } = {}) {
    const { context, page, errors } = await newPage(browser, { viewport });
    const bridgeCalls = [];
    await context.exposeBinding('__qlmCall', (source, entry) => { bridgeCalls.push(entry); });
    await serveTree(page, { origin: ORIGIN, mount: '/' });
    await page.addInitScript((seed) => {
        if (window === window.top && !sessionStorage.getItem('__qlm_seeded')) {
            for (const [k, v] of Object.entries(seed)) sessionStorage.setItem(k, v);
            sessionStorage.setItem('__qlm_seeded', '1');
        }
    }, storage);
    await page.addInitScript({ path: FAKE_FILES });
    await page.addInitScript(installFakeQlm, { identity, moduleType });
    await page.goto(url);
    await bodyShown(page, 20000, errors);
    return { page, context, errors, bridgeCalls };
}

// Loads another page of the set and waits until it shows.
export async function goTo(t, url) {
    await t.page.goto(url);
    await bodyShown(t.page, 20000, t.errors);
}

// The board connects; the page starts its refresh; `passes` passes run.
export async function connectAndCycle(page, passes = 1) {
    await page.evaluate(() => window.__qlm.emit('board_status', 2));
    await page.waitForFunction(() => window.__qlm.refreshList().length > 0);
    for (let i = 0; i < passes; i++) await page.evaluate(() => window.__qlm.cycle());
}

export const execs = (t) => t.bridgeCalls.filter((c) => c[0] === 'exec').map((c) => c[1]);
