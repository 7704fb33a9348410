// The one-shot sequence of the page runtime (html/scripts/qtcomms.js) under
// Node on a fake clock: a page that starts its refresh twice, a board lost
// while a read is out, a second sequence started over a first. Whatever the
// order, each read goes out once unless its own 5 s run out, and once the
// reads are answered nothing is sent or flushed any more.

import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const scripts = fileURLToPath(new URL('../../html/scripts/', import.meta.url));
const SOURCES = ['qtcomms.js', 'misc.js'].map((f) => [f, readFileSync(scripts + f, 'utf8')]);

const readCmd = (page) => `v ${page.toString(16).toUpperCase().padStart(2, '0')} 00 0100\r\n`;
const Z = 'z\r\n';

function makeStorage() {
    const items = new Map();
    return {
        getItem: (k) => (items.has(k) ? items.get(k) : null),
        setItem: (k, v) => items.set(k, String(v)),
        removeItem: (k) => items.delete(k),
    };
}

// A stack-view-like page: one-shot page 0x43, refresh "z" and 0x42. The
// timers are the test's (mocked) ones, looked up at each call.
function makePage() {
    const calls = [];
    const signals = {};
    const win = {
        location: { href: 'qrc:/html/507-KTE/stack-view.html', pathname: '/html/507-KTE/stack-view.html', reload() {} },
        sessionStorage: makeStorage(),
        localStorage: makeStorage(),
        document: { readyState: 'complete', getElementById: () => null },
        setTimeout: (...a) => setTimeout(...a),
        clearTimeout: (...a) => clearTimeout(...a),
        console: { log() {} },
        addEventListener() {},
    };
    win.window = win;
    vm.createContext(win);
    for (const [name, code] of SOURCES) vm.runInContext(code, win, { filename: name });
    const qtobj = { qdebug() {} };
    for (const name of ['exec', 'flush', 'stop_data_refresh', 'start_data_refresh']) {
        qtobj[name] = (...args) => calls.push([name, ...args]);
    }
    for (const name of vm.runInContext('BRIDGE_SIGNALS', win)) {
        qtobj[name] = { connect: (fn) => { signals[name] = fn; } };
    }
    vm.runInContext('wire_bridge', win)(qtobj);
    win.specs = {
        dataset: { oneshot: { local: [[0x43]], remote: [[]] }, refresh: { local: [['z', 0x42]], remote: [[]] } },
        elements: [],
    };
    const of = (name) => calls.filter((c) => c[0] === name).map((c) => c[1]);
    return {
        win,
        board: (status) => signals.board_status(status),
        start: () => win.startDataRefresh(),
        dropZ: () => win.specs.dataset.refresh.local[0].shift(),
        reply: (page) => signals.replyrecvd(`507-KTE\r\n${readCmd(page)}` + '00 '.repeat(256)),
        sequence: (pages, label) => win.triggerOneShotCommands(
            pages.map((p) => ({ cmd: readCmd(p), module: 'local', memoryspace: 0, page: p })),
            () => calls.push(['continuation', label])),
        seen: () => ({
            exec: of('exec'), flush: of('flush').length, stop: of('stop_data_refresh').length,
            refresh: of('start_data_refresh'), done: of('continuation'),
        }),
    };
}

// Each case: steps on the page and the clock, then what the bridge saw.
const CASES = [
    {
        name: 'answered: nothing is sent or flushed afterwards',
        steps: (p) => { p.board(2); p.start(); p.reply(0x43); mock.timers.tick(60000); },
        want: { exec: [readCmd(0x43)], flush: 0, stop: 1, refresh: [Z + ',' + readCmd(0x42)], done: [] },
    },
    {
        // The stack view coming back with a full store: its board hook starts
        // the refresh, then the replay drops "z" and starts it again.
        name: 'a second start while the read is out sends nothing more; the later refresh list follows the answer',
        steps: (p) => {
            p.board(2); p.start(); p.dropZ(); p.start();
            mock.timers.tick(4000);
            p.reply(0x43);
            mock.timers.tick(60000);
        },
        want: { exec: [readCmd(0x43)], flush: 0, stop: 1, refresh: [readCmd(0x42)], done: [] },
    },
    {
        name: 'a new sequence cancels the one under way: its timer never fires, its continuation never runs',
        steps: (p) => {
            p.board(2);
            p.sequence([0x43], 'first');
            mock.timers.tick(3000);
            p.sequence([0x40], 'second');
            mock.timers.tick(4999);            // the first would have timed out at 5000
            p.reply(0x43);                     // the first's reply: not the second's page
            p.reply(0x40);
            mock.timers.tick(60000);
        },
        want: { exec: [readCmd(0x43), readCmd(0x40)], flush: 0, stop: 0, refresh: [], done: ['second'] },
    },
    {
        name: 'a board lost during the read cancels it; back again, the read goes out once',
        steps: (p) => {
            p.board(2); p.start();
            mock.timers.tick(1000);
            p.board(3);
            mock.timers.tick(60000);
            p.board(1);
            p.board(2); p.start();
            p.reply(0x43);
            mock.timers.tick(60000);
        },
        want: { exec: [readCmd(0x43), readCmd(0x43)], flush: 0, stop: 2, refresh: [Z + ',' + readCmd(0x42)], done: [] },
    },
    {
        name: 'unanswered while the board is there: flushed and sent again every 5000 ms until answered',
        steps: (p) => {
            p.board(2); p.start();
            mock.timers.tick(4999);
            assert.equal(p.seen().exec.length, 1);
            mock.timers.tick(1);
            mock.timers.tick(5000);
            p.reply(0x43);
            mock.timers.tick(60000);
        },
        want: { exec: [readCmd(0x43), readCmd(0x43), readCmd(0x43)], flush: 2, stop: 1,
            refresh: [Z + ',' + readCmd(0x42)], done: [] },
    },
];

for (const c of CASES) {
    test(`one-shot sequence: ${c.name}`, () => {
        mock.timers.enable({ apis: ['setTimeout'] });
        try {
            const p = makePage();
            c.steps(p);
            assert.deepEqual(p.seen(), c.want);
        } finally {
            mock.timers.reset();
        }
    });
}

test('one-shot sequence: replies after a cancelled sequence reach the page\'s data handler', () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    try {
        const p = makePage();
        p.board(2);
        p.start();
        p.board(3);
        const handled = [];
        p.win.specs.elements = [{ id: 'x', page: 0x43, operation: () => handled.push(0x43) }];
        p.reply(0x43);
        assert.deepEqual(handled, [0x43]);
    } finally {
        mock.timers.reset();
    }
});
