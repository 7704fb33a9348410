// Shared by the stack view and ribbon tests: serves html/ to headless
// Chromium under a fake origin, stands in for the native bridge `qtobj`
// (answering reads from a register fixture) and loads register fixtures.

import { readFileSync } from 'node:fs';
import path from 'node:path';
import { repoRoot, launch, serveTree, newPage, bodyShown } from './harness/serve.mjs';

export { repoRoot, launch };
const fixtureRoot = path.join(repoRoot, 'tests', 'fixtures', 'pages');
const FAKE_FILES = path.join(repoRoot, 'tests', 'pages', 'harness', 'fake-files.js');
const FAKE_HISTORY = path.join(repoRoot, 'tests', 'pages', 'harness', 'fake-history.js');

export const ORIGIN = 'http://tavik.test';
export const STACK_URL = `${ORIGIN}/html/507-KTE/stack-view.html`;

// Fixture: { include?, pages: { "0x42": { "0x06": "10" } } } -> { page: [256 hex strings] }.
// Registers not named read 00; pages not named read all 00.
export function loadFixture(name) {
    const raw = JSON.parse(readFileSync(path.join(fixtureRoot, name), 'utf8'));
    const pages = raw.include ? loadFixture(raw.include) : {};
    for (const [page, regs] of Object.entries(raw.pages || {})) {
        const p = Number(page);
        if (!pages[p]) pages[p] = new Array(256).fill('00');
        for (const [reg, val] of Object.entries(regs)) pages[p][Number(reg)] = val;
    }
    return pages;
}

// Runs in every frame before the page's scripts. Only the top page opens a
// channel; the ribbon frame reaches it through window.parent. Files and file
// dialogs: harness/fake-files.js; the link-health history and remembered
// boards: harness/fake-history.js.
function installFakeBridge({ fixturePages, storage }) {
    if (window !== window.top) return;
    // Seed the storage once per test, not again on the page's own reloads.
    if (!sessionStorage.getItem('__tavik_seeded')) {
        for (const [k, v] of Object.entries(storage || {})) sessionStorage.setItem(k, v);
        sessionStorage.setItem('__tavik_seeded', '1');
    }
    const handlers = {};
    const calls = [];
    let refreshList = [];
    const signal = (name) => ({
        connect(fn) { (handlers[name] = handlers[name] || []).push(fn); },
        disconnect() {},
    });
    const emit = (name, ...args) => (handlers[name] || []).forEach((fn) => fn(...args));
    const reply = (cmd) => {
        let data = '';
        const m = /^v ([0-9A-F]{2}) 00 0100\r\n$/i.exec(cmd);
        if (m) {
            const regs = fixturePages[parseInt(m[1], 16)] || new Array(256).fill('00');
            data = regs.map((b) => b + ' ').join('');
        }
        emit('replyrecvd', '507-KTE\r\n' + cmd + data);
    };
    const names = ['updatemoduledata', 'updateFileName', 'replyrecvd', 'setproperty', 'board_status',
        'port_status', 'ports_updated', 'sound_enabled', 'info_msg', 'cmd_executed',
        'module_list_updated'];
    const qtobj = {};
    names.forEach((n) => { qtobj[n] = signal(n); });
    const record = (name, fn) => (...args) => {
        const entry = [name, ...args.filter((a) => typeof a !== 'function')];
        calls.push(entry);
        if (window.__tavikCall) window.__tavikCall(entry);
        return fn && fn(...args);
    };
    qtobj.exec = record('exec', (cmd) => setTimeout(() => reply(cmd), 0));
    qtobj.flush = record('flush');
    qtobj.qdebug = record('qdebug');
    qtobj.start_data_refresh = record('start_data_refresh', (list) => { refreshList = list.split(','); });
    qtobj.stop_data_refresh = record('stop_data_refresh');
    qtobj.screenIsKTE = record('screenIsKTE');
    qtobj.update_port_selection = record('update_port_selection');
    qtobj.confirm_dialog = record('confirm_dialog', (title, text, cb) => cb(window.__tavik.confirmAnswer));
    qtobj.alert_dialog = record('alert_dialog', (title, text, cb) => cb && cb('true'));
    // The settings menu's commands and the module list. The answers come
    // from window.__tavik (recent, modules), asynchronously as the
    // channel's do.
    for (const name of ['new_project', 'open_project', 'save_project_file', 'save_project_as',
        'add_modules', 'show_help_manual', 'show_about', 'exit_application',
        'open_recent_project', 'select_module']) {
        qtobj[name] = record(name);
    }
    qtobj.remove_module = record('remove_module', (cb) => setTimeout(() => cb && cb('true'), 0));
    qtobj.recent_projects = record('recent_projects', (cb) => setTimeout(() => cb(window.__tavik.recent), 0));
    qtobj.module_list = record('module_list', (cb) => setTimeout(() => cb(JSON.stringify(window.__tavik.modules)), 0));
    window.__installFakeFiles(qtobj, record, emit);
    window.__installFakeHistory(qtobj, record);
    window.qt = { webChannelTransport: {} };
    window.QWebChannel = function (transport, cb) { setTimeout(() => cb({ objects: { qtobj } }), 0); };
    window.__tavik = {
        calls, emit, confirmAnswer: 'true', recent: [], modules: [],
        // One pass of the refresh list the page asked for, answered in order.
        cycle() { refreshList.forEach((cmd) => reply(cmd)); },
        refreshList: () => refreshList.slice(),
    };
    Object.defineProperty(window, 'QWebChannel', { value: window.QWebChannel, writable: false });
}

// Opens a page with the fake bridge. Returns { page, visited }.
// clockAt: install Playwright's controllable clock at that time before load.
export async function openPage(browser, { url = STACK_URL, fixture = null, storage = {}, viewport, clockAt } = {}) {
    const { context, page, errors } = await newPage(browser, { viewport: viewport || { width: 1024, height: 768 }, clockAt });
    const visited = [];
    // Bridge calls as seen from Node: kept across the page's reloads.
    const bridgeCalls = [];
    await context.exposeBinding('__tavikCall', (source, entry) => { bridgeCalls.push(entry); });
    // Once the page is open, any other page it navigates to (card status
    // pages etc.) gets a stub and is recorded.
    const served = await serveTree(page, { origin: ORIGIN, visited });
    const fixturePages = fixture ? loadFixture(fixture) : {};
    await page.addInitScript({ path: FAKE_FILES });
    await page.addInitScript({ path: FAKE_HISTORY });
    await page.addInitScript(installFakeBridge, { fixturePages, storage });
    await page.goto(url);
    served.keepTopOn(new URL(page.url()).pathname);
    await bodyShown(page, 5000, errors);
    return { page, context, visited, errors, bridgeCalls };
}

// Board connects; the one-shot read and then the refresh run until every
// page the stack view waits for has been answered, then `passes` more
// refresh passes run (the warning frames follow the previous pass).
export async function connectAndRefresh(page, passes = 1) {
    await page.evaluate(() => window.__tavik.emit('board_status', 2));
    await page.waitForFunction(() => window.__tavik.refreshList().length > 0);
    await page.evaluate(() => window.__tavik.cycle());
    await page.waitForFunction(() => !document.getElementById('preload_data'));
    for (let i = 0; i < passes; i++) {
        await page.waitForFunction(() => window.__tavik.refreshList().length > 0);
        await page.evaluate(() => window.__tavik.cycle());
    }
}

// The ribbon frame.
export async function ribbon(page) {
    const handle = await page.waitForSelector('#headerKTE');
    const frame = await handle.contentFrame();
    await frame.waitForSelector('#module-status');
    return frame;
}
