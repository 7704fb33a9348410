// The media-converter pages (507-KTV2, 507-XFP) in headless Chromium with a
// stand-in bridge that answers every command from a reply fixture captured
// from tavik-sim (tests/fixtures/pages/*-converter.json).
//
// The pages are served at the root of http://mc, so that an address such as
// http://mc/507-KTV2/main-view.html has its "V" at character 16, as
// qrc:/html/507-KTV2/main-view.html has in the program; the runtime tells
// the media-converter pages apart by that character.

import { readFileSync } from 'node:fs';
import path from 'node:path';
import { launch, repoRoot, serveTree, newPage, bodyShown } from './harness/serve.mjs';

export { launch };
const FAKE_FILES = path.join(repoRoot, 'tests', 'pages', 'harness', 'fake-files.js');

export const ORIGIN = 'http://mc';
export const KTV2_URL = `${ORIGIN}/507-KTV2/main-view.html`;
export const KTV2_ADVANCED_URL = `${ORIGIN}/507-KTV2/advanced.html`;
export const XFP_URL = `${ORIGIN}/507-XFP/XFP-main-view.html`;

// { command: "HH HH ..." | "" | null } — null answers COMMAND FAILED with no data.
export function loadReplies(name) {
    const raw = JSON.parse(readFileSync(path.join(repoRoot, 'tests', 'fixtures', 'pages', name), 'utf8'));
    return raw.replies;
}

// Runs before the page's scripts in every frame; only the top page opens a
// channel. Commands are answered from window.__mc.replies, which a test may
// change between refresh passes. Files and file dialogs: harness/fake-files.js.
function installFakeBridge({ replies }) {
    if (window !== window.top) return;
    const handlers = {};
    const calls = [];
    let refreshList = [];
    const signal = (name) => ({ connect(fn) { (handlers[name] = handlers[name] || []).push(fn); }, disconnect() {} });
    const emit = (name, ...args) => (handlers[name] || []).forEach((fn) => fn(...args));
    const answer = (cmd) => {
        const key = cmd.replace(/\r\n$/, '');
        const r = window.__mc.replies[key];
        const ok = r !== undefined && r !== null;
        const data = ok ? r.split(' ').filter((b) => b.length > 0).map((b) => b + ' ').join('') : '';
        emit('updatemoduledata', ok ? 'COMMAND SUCCESSFUL' : 'COMMAND FAILED');
        emit('replyrecvd', '507-KTE\r\n' + cmd + data);
    };
    const names = ['updatemoduledata', 'updateFileName', 'replyrecvd', 'setproperty', 'board_status', 'port_status',
        'ports_updated', 'sound_enabled', 'info_msg', 'cmd_executed'];
    const qtobj = {};
    names.forEach((n) => { qtobj[n] = signal(n); });
    const record = (name, fn) => (...args) => {
        const entry = [name, ...args.filter((a) => typeof a !== 'function')];
        calls.push(entry);
        if (window.__mcCall) window.__mcCall(entry);
        return fn && fn(...args);
    };
    qtobj.exec = record('exec', (cmd) => setTimeout(() => answer(cmd), 0));
    qtobj.flush = record('flush');
    qtobj.qdebug = record('qdebug');
    qtobj.start_data_refresh = record('start_data_refresh');
    qtobj.start_MediaConverter_data_refresh = record('start_MediaConverter_data_refresh',
        (list) => { refreshList = list.split('q').filter((c) => c.length > 0); });
    qtobj.stop_data_refresh = record('stop_data_refresh', () => { refreshList = []; });
    qtobj.screenIsKTE = record('screenIsKTE');
    qtobj.update_port_selection = record('update_port_selection');
    qtobj.confirm_dialog = record('confirm_dialog', (title, text, cb) => cb && cb(window.__mc.confirmAnswer));
    qtobj.alert_dialog = record('alert_dialog', (title, text, cb) => cb && cb('true'));
    window.__installFakeFiles(qtobj, record, emit);
    window.qt = { webChannelTransport: {} };
    window.QWebChannel = function (transport, cb) { setTimeout(() => cb({ objects: { qtobj } }), 0); };
    window.__mc = {
        calls, emit, replies: Object.assign({}, replies), confirmAnswer: 'true',
        // One pass of the refresh list, answered in order as the module would.
        cycle() { refreshList.forEach((cmd) => answer(cmd)); },
        refreshList: () => refreshList.slice(),
    };
}

// Opens a page with the fake bridge; storage is seeded before the page runs.
// bridgeCalls: every bridge call, kept across the page's reloads.
export async function openConverterPage(browser, { url, replies, storage = {} }) {
    const { context, page, errors } = await newPage(browser, { viewport: { width: 1200, height: 900 } });
    const bridgeCalls = [];
    await context.exposeBinding('__mcCall', (source, entry) => { bridgeCalls.push(entry); });
    await serveTree(page, { origin: ORIGIN, mount: '/' });
    await page.addInitScript((seed) => {
        if (window === window.top && !sessionStorage.getItem('__mc_seeded')) {
            for (const [k, v] of Object.entries(seed)) sessionStorage.setItem(k, v);
            sessionStorage.setItem('__mc_seeded', '1');
        }
    }, storage);
    await page.addInitScript({ path: FAKE_FILES });
    await page.addInitScript(installFakeBridge, { replies });
    await page.goto(url);
    await bodyShown(page, 20000, errors);
    return { page, context, errors, bridgeCalls };
}

// The board connects; the page starts its refresh; `passes` passes run.
export async function connectAndCycle(page, passes = 1) {
    await page.evaluate(() => window.__mc.emit('board_status', 2));
    await page.waitForFunction(() => window.__mc.refreshList().length > 0);
    for (let i = 0; i < passes; i++) await page.evaluate(() => window.__mc.cycle());
}

// Text content of the elements with these ids.
export async function texts(page, ids) {
    return page.evaluate((list) => Object.fromEntries(list.map((id) => {
        const el = document.getElementById(id);
        return [id, el ? el.textContent.replace(/\s+/g, ' ').trim() : null];
    })), ids);
}
