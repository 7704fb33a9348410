// Harness of the advanced page and board selection tests: serves html/ to
// headless Chromium under a fake origin and stands in for the bridge with a
// small simulated board (a register set that answers reads and applies
// writes, refusing locked card pages as the simulator does) and a file
// system of its own (dialogs, fopen/fwrite/fclose, get_text_file).
// The board and the files live in Node, so they survive the page's reloads
// and navigation.

import { loadFixture, ORIGIN } from './stackview-harness.mjs';
import { launch, serveTree, newPage, bodyShown } from './harness/serve.mjs';

export { launch, loadFixture, ORIGIN };

export const ADVANCED_URL = `${ORIGIN}/html/507-KTE/advanced.html`;
export const STACK_URL = `${ORIGIN}/html/507-KTE/stack-view.html`;
export const BOARD_SELECT_URL = `${ORIGIN}/html/board-select.html`;

const hex2 = (v) => v.toString(16).toUpperCase().padStart(2, '0');

// Card pages behind a lock (register 0x06 of the page must hold the code),
// as in the simulator: EX/VDX settings pages and the DX settings half.
const BOARD_UNLOCK = 0xB5;
const DX_UNLOCK = 0xD3;

export class FakeBoard {
    constructor(pages) {
        this.pages = {};
        for (const [p, regs] of Object.entries(pages)) this.pages[p] = regs.map((b) => parseInt(b, 16));
        this.commands = [];
    }
    page(p) {
        if (!this.pages[p]) this.pages[p] = new Array(256).fill(0);
        return this.pages[p];
    }
    get(p, r) { return this.page(p)[r]; }
    set(p, r, v) { this.page(p)[r] = v; }
    bytes(p, first, count) { return this.page(p).slice(first, first + count); }
    locked(p, first, count) {
        const touches = (lo, hi) => first <= hi && first + count - 1 >= lo;
        if ([0x4B, 0x4D, 0x4F, 0x51, 0x6B, 0x6D, 0x6F, 0x71].includes(p) && touches(0x00, 0x3B)) {
            return touches(0x00, 0x05) || touches(0x08, 0x3B) ? this.get(p, 0x06) !== BOARD_UNLOCK : false;
        }
        if ((p >= 0x46 && p <= 0x49) || (p >= 0x66 && p <= 0x69)) {
            return touches(0x80, 0xE3) && this.get(p, 0x06) !== DX_UNLOCK;
        }
        if ([0x40, 0x41, 0x60, 0x61].includes(p)) return this.get(0x42, 0x02) >= 0xA5 && this.get(0x43, 0x06) !== BOARD_UNLOCK;
        return false;
    }
    // Reply data for a command line, or null when the board fails it.
    execute(cmd) {
        this.commands.push(cmd);
        let m = /^v ([0-9A-F]{2}) ([0-9A-F]{2}) ([0-9A-F]{4})\r\n$/i.exec(cmd);
        if (m) {
            const [p, s, c] = [parseInt(m[1], 16), parseInt(m[2], 16), parseInt(m[3], 16)];
            return this.bytes(p, s, c).map((b) => hex2(b) + ' ').join('');
        }
        m = /^w ([0-9A-F]{2}) 01 ([0-9A-F]{2}) ([0-9A-F]{2})\r\n$/i.exec(cmd);
        if (m) {
            const [p, v, r] = [parseInt(m[1], 16), parseInt(m[2], 16), parseInt(m[3], 16)];
            if (this.locked(p, r, 1)) return null;
            this.set(p, r, v);
            return '';
        }
        m = /^x ([0-9A-F]{2}) ([0-9A-F]{2}) ([0-9A-F]{2}) ([0-9A-F,]+)\.\r\n$/i.exec(cmd);
        if (m) {
            const [p, n, s] = [parseInt(m[1], 16), parseInt(m[2], 16), parseInt(m[3], 16)];
            const bytes = m[4].split(',').filter((b) => b).map((b) => parseInt(b, 16));
            if (bytes.length !== n || this.locked(p, s, n)) return null;
            bytes.forEach((b, i) => this.set(p, s + i, b));
            return '';
        }
        return null;
    }
}

// Runs in every frame before the page's scripts; only the top page opens a
// channel. Slots that answer (dialogs, files, reads) ask Node.
function installBridge({ storage }) {
    if (window !== window.top) return;
    if (!sessionStorage.getItem('__tavik_seeded')) {
        for (const [k, v] of Object.entries(storage || {})) sessionStorage.setItem(k, v);
        sessionStorage.setItem('__tavik_seeded', '1');
    }
    const handlers = {};
    const signal = (name) => ({
        connect(fn) { (handlers[name] = handlers[name] || []).push(fn); },
        disconnect() {},
    });
    const emit = (name, ...args) => (handlers[name] || []).forEach((fn) => fn(...args));
    const qtobj = {};
    ['updatemoduledata', 'updateFileName', 'replyrecvd', 'setproperty', 'board_status', 'port_status',
        'ports_updated', 'sound_enabled', 'info_msg', 'cmd_executed'].forEach((n) => { qtobj[n] = signal(n); });
    const slots = ['qdebug', 'exec', 'flush', 'start_data_refresh', 'start_MediaConverter_data_refresh',
        'screenIsKTE', 'stop_data_refresh', 'request_setting', 'update_setting', 'update_port_selection',
        'update_port_baudrate', 'update_sound_enabled', 'open_file_dialog', 'save_file_dialog', 'get_text_file',
        'confirm_dialog', 'alert_dialog', 'fopen', 'fwrite', 'fclose', 'show_directory', 'onShowInfoMsg',
        'add_trend_sample', 'add_trend_event', 'trend_history', 'remembered_board', 'remember_board'];
    slots.forEach((name) => {
        qtobj[name] = (...all) => {
            const cb = typeof all[all.length - 1] === 'function' ? all.pop() : null;
            window.__advCall([name, ...all]).then((answer) => {
                if (name === 'exec' && answer) {
                    // The module sends its status line, then the data reply.
                    emit('updatemoduledata', answer.status);
                    emit('replyrecvd', '507-KTE\r\n' + all[0] + answer.data);
                }
                if (name === 'get_text_file') emit('updateFileName', answer && answer.path ? answer.path : '');
                if (cb) cb(name === 'get_text_file' ? (answer ? answer.text : '') : answer);
            });
        };
    });
    window.qt = { webChannelTransport: {} };
    window.QWebChannel = function (transport, cb) { setTimeout(() => cb({ objects: { qtobj } }), 0); };
    window.__adv = { emit };
}

// Opens a page with the simulated board. Returns the page, its context, the
// board, the calls seen by the bridge, the files written and page errors.
// opts.answers: { confirm: 'true' | 'false' | [..], save: path, open: path }.
export async function openBoardPage(browser, { url = ADVANCED_URL, fixture = null, board = null, storage = {},
    files = {}, answers = {}, viewport } = {}) {
    const { context, page, errors } = await newPage(browser, { viewport: viewport || { width: 1200, height: 900 } });
    const sim = board || new FakeBoard(fixture ? loadFixture(fixture) : {});
    const calls = [];
    const visited = [];
    const answerList = (v) => (Array.isArray(v) ? v : null);
    await context.exposeFunction('__advCall', async (entry) => {
        calls.push(entry);
        const [name, ...args] = entry;
        switch (name) {
        case 'exec': {
            const data = sim.execute(args[0]);
            return data === null ? { status: 'COMMAND FAILED', data: '' } : { status: 'COMMAND SUCCESSFUL', data };
        }
        case 'confirm_dialog': {
            const list = answerList(answers.confirm);
            return list ? (list.shift() ?? 'true') : (answers.confirm ?? 'true');
        }
        case 'alert_dialog': return 'true';
        case 'save_file_dialog': return answers.save ?? '';
        case 'get_text_file': {
            const p = answers.open;
            return p ? { path: p, text: files[p] ?? '' } : { path: '', text: '' };
        }
        case 'fopen': files.__handles = (files.__handles || 0) + 1; files[`#${files.__handles}`] = args[0]; files[args[0]] = ''; return files.__handles;
        case 'fwrite': files[files[`#${args[0]}`]] += args[1]; return true;
        case 'fclose': return null;
        case 'request_setting': return '';
        case 'remembered_board': return answers.remembered ?? '';
        case 'trend_history': return '{"points":[],"events":[]}';
        default: return null;
        }
    });
    await serveTree(page, { origin: ORIGIN, visited });
    await page.addInitScript(installBridge, { storage });
    await page.goto(url);
    return { page, context, board: sim, calls, files, errors, visited };
}

export const callsOf = (calls, name) => calls.filter((c) => c[0] === name).map((c) => c.slice(1));

export async function pageReady(page) {
    await bodyShown(page, 10000);
}

export async function connect(page) {
    await page.evaluate(() => window.__adv.emit('board_status', 2));
}
