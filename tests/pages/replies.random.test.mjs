// The reply path of the page runtime (html/scripts/qtcomms.js) fed random and
// garbled reply texts through the bridge's replyrecvd signal, under Node in a
// small window of its own. Whatever arrives, the handler must not throw, the
// register store must hold only what well-formed replies said (two hex digits
// per register, pages 0x00-0x7F, registers 0-255), and decoding must agree
// with those replies.
//
// The generator is seeded; the seed is printed, and TAVIK_REPLY_SEED=<n>
// replays a failing run.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const scripts = fileURLToPath(new URL('../../html/scripts/', import.meta.url));
const SOURCES = ['qtcomms.js', 'misc.js'].map((f) => [f, readFileSync(scripts + f, 'utf8')]);

function makeStorage() {
    const items = new Map();
    return {
        getItem: (k) => (items.has(k) ? items.get(k) : null),
        setItem: (k, v) => items.set(k, String(v)),
        removeItem: (k) => items.delete(k),
    };
}

// A page of the program with the runtime loaded, connected to a bridge that
// records what the runtime sends back.
function makePage(href) {
    const bridge = { alerts: [], debug: [], signals: {} };
    const url = new URL(href);
    const win = {
        location: { href, pathname: url.pathname, reload() {} },
        sessionStorage: makeStorage(),
        localStorage: makeStorage(),
        document: { readyState: 'complete', getElementById: () => null },
        setTimeout, clearTimeout, console: { log() {} },
        addEventListener() {},
    };
    win.window = win;
    vm.createContext(win);
    for (const [name, code] of SOURCES) vm.runInContext(code, win, { filename: name });

    const qtobj = { exec() {}, fwrite: () => true, qdebug: (line) => bridge.debug.push(line),
        alert_dialog: (title, text) => bridge.alerts.push(title + ': ' + text) };
    for (const name of vm.runInContext('BRIDGE_SIGNALS', win)) {
        qtobj[name] = { connect: (fn) => { bridge.signals[name] = fn; } };
    }
    vm.runInContext('wire_bridge', win)(qtobj);
    const received = [];
    win.data_received_cb = (page, start, count) => received.push({ page, start, count });
    return { win, bridge, received, reply: (text) => bridge.signals.replyrecvd(text) };
}

// mulberry32: small, fast and the same on every machine.
function prng(seed) {
    let a = seed >>> 0;
    return () => {
        a = (a + 0x6D2B79F5) >>> 0;
        let t = a;
        t = Math.imul(t ^ (t >>> 15), t | 1);
        t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
}

const hex2 = (n) => n.toString(16).toUpperCase().padStart(2, '0');
const HEX = '0123456789ABCDEFabcdef';
const NOISE = 'GgZz .,;:\t\r\n\u0000\u00ff-x+#é';

function generator(random) {
    const int = (n) => Math.floor(random() * n);
    const pick = (list) => list[int(list.length)];
    const junk = (n) => Array.from({ length: n }, () => pick(random() < 0.5 ? HEX : NOISE)).join('');

    // A reply exactly as the module sends it, and what it must store.
    function good() {
        const page = int(0x80);
        const start = random() < 0.6 ? 0 : int(256);
        const count = random() < 0.6 ? 0x100 : 1 + int(0x100);
        const available = Math.min(count, 256 - start);
        const n = random() < 0.8 ? available : int(available + 1);
        const sep = pick([' ', ' ', ',', '\t', ';']);
        const bytes = Array.from({ length: n }, () => hex2(int(256)));
        const lower = random() < 0.1;
        const data = bytes.map((b) => (lower ? b.toLowerCase() : b) + sep).join('');
        const cmd = `v ${hex2(page)} ${hex2(start)} ${count.toString(16).toUpperCase().padStart(4, '0')}\r\n`;
        return { text: `507-KTE\r\n${cmd}${random() < 0.3 ? data.slice(0, -1) : data}`,
            page, start, bytes: bytes.map((b) => (lower ? b.toLowerCase() : b)) };
    }

    // A good reply damaged the ways a line or a careless caller damages one.
    const damages = [
        (t) => t.slice(0, int(t.length)),                                    // cut anywhere
        (t) => { const i = int(t.length); return t.slice(0, i) + junk(1 + int(3)) + t.slice(i); },
        (t) => { const i = int(t.length); return t.slice(0, i) + t.slice(i + 1 + int(4)); },
        (t) => t.replace(/ /g, () => (random() < 0.2 ? pick(['  ', '', '\r\n', ' ']) : ' ')),
        (t) => t.replace(/[0-9A-F]/g, (c) => (random() < 0.05 ? pick(NOISE + 'G') : c)),
        (t) => t.replace(/^507-KTE\r\n/, pick(['', '507-KTE\n', '507-KTV2\r\n', 'garbage\r\n'])),
        (t) => t.replace(/^(507-KTE\r\nv) [0-9A-F]{2}/, (m, p) => `${p} ${pick(['80', 'FF', '4Z', '-1', '', '1 2', '7F7F'])}`),
        (t) => t.replace(/ ([0-9A-F]{4})\r\n/, () => ` ${pick(['', 'ZZZZ', '-001', '0x10', '10000'])}\r\n`),
        (t) => t.replace(/\r\n/g, () => pick(['\r\n', '\n', '\r', ''])),
        (t) => `507-KTE\r\n${pick(['w 43 01 01 01', 'x 43 02 10 01,02.', 'i', 't', 'z', 'v', 'q 1 2'])}\r\n${junk(int(40))}`,
        () => junk(int(120)),
        () => pick([undefined, null, 42, '', '\r\n\r\n', {}]),
    ];
    const damaged = () => {
        let t = good().text;
        for (let k = 1 + int(2); k > 0; k--) t = pick(damages)(typeof t === 'string' ? t : String(t));
        return t;
    };
    return { good, damaged, int };
}

// The store must be exactly what the well-formed replies wrote: compared
// as JSON (which holds every page and register), plus a look at the keys
// JSON leaves out (a page stored under "NaN" or at 0x80 and beyond).
function checkStore(win, expected, label) {
    const space = win.i2c.local[0];
    assert.equal(space.length, 128, `${label}: page slots`);
    const stray = (arr) => Object.keys(arr).filter((k) => !/^\d+$/.test(k) || Number(k) > 255);
    assert.deepEqual(stray(space), [], `${label}: stray page keys`);
    for (const p of expected.touched) assert.deepEqual(stray(space[p] || []), [], `${label}: stray register keys`);
    const json = JSON.stringify(win.i2c);
    if (json !== JSON.stringify(expected.store)) {
        // Name the first page that differs rather than print two stores.
        for (let p = 0; p < 128; p++) {
            assert.equal(JSON.stringify(space[p]), JSON.stringify(expected.store.local[0][p]),
                `${label}: page 0x${hex2(p)}`);
        }
        assert.fail(`${label}: other modules or memory spaces changed`);
    }
    assert.equal(win.sessionStorage.getItem('i2c') ?? json, json, `${label}: stored copy`);
}

const seed = process.env.TAVIK_REPLY_SEED !== undefined
    ? Number(process.env.TAVIK_REPLY_SEED) : (Date.now() ^ (process.pid << 8)) >>> 0;

test(`replies: random and garbled replies never throw nor store garbage (seed ${seed})`, () => {
    console.log(`reply fuzz seed: ${seed} (TAVIK_REPLY_SEED=${seed} to replay)`);
    for (const href of ['qrc:/html/507-KTE/stack-view.html', 'qrc:/html/507-KTV2/main-view.html']) {
        const random = prng(seed);
        const gen = generator(random);
        const page = makePage(href);
        const expected = { store: JSON.parse(JSON.stringify(page.win.i2c)), touched: new Set() };
        const model = expected.store.local[0];
        for (let round = 0; round < 2000; round++) {
            const isGood = random() < 0.35;
            const r = isGood ? gen.good() : null;
            const text = isGood ? r.text : gen.damaged();
            const shown = JSON.stringify(text) ?? String(text);
            const label = `${href} round ${round}, reply ${shown.length > 120 ? shown.slice(0, 120) + '...' : shown}`;
            const before = page.received.length;
            assert.doesNotThrow(() => page.reply(text), label);
            if (isGood) {
                assert.equal(page.received.length, before + 1, `${label}: handler called`);
                assert.equal(page.received[before].page, r.page, label);
                if (r.bytes.length > 0) {
                    model[r.page] = model[r.page] ?? [];
                    r.bytes.forEach((b, i) => { model[r.page][r.start + i] = b; });
                    expected.touched.add(r.page);
                }
            } else {
                // A damaged reply may still be a good one by chance (a cut
                // at a byte's end); take over from the store only values
                // that a good reply could have written.
                const space = page.win.i2c.local[0];
                for (let p = 0; p < 128; p++) {
                    if (!space[p]) continue;
                    space[p].forEach((v, i) => {
                        if (model[p] && model[p][i] === v) return;
                        assert.match(String(v), /^[0-9A-Fa-f]{2}$/, `${label}: page 0x${hex2(p)} reg ${i}`);
                        model[p] = model[p] ?? [];
                        model[p][i] = v;
                        expected.touched.add(p);
                    });
                }
            }
            checkStore(page.win, expected, label);
        }

        // Decoding over what the store ended with agrees with the model.
        const misc = page.win;
        for (let k = 0; k < 500; k++) {
            const p = gen.int(128);
            const reg = gen.int(253);
            const bits = [8, 16, 32][gen.int(3)];
            const endian = gen.int(2) ? 'big' : 'little';
            const want = model[p];
            const label = `decode page 0x${hex2(p)} reg ${reg} ${bits} ${endian}`;
            if (!want) {
                assert.throws(() => misc.getRegisterValue(p, reg, bits, endian), /not defined/, label);
                continue;
            }
            const regs = Array.from({ length: bits / 8 }, (_, i) => want[reg + i]);
            if (regs.some((v) => v === undefined)) continue;
            const ordered = endian === 'big' ? regs : regs.slice().reverse();
            assert.equal(misc.getRegisterValue(p, reg, bits, endian), parseInt(ordered.join(''), 16), label);
        }
    }
});

test('replies: each kind of damage is refused with a message and changes nothing', () => {
    const page = makePage('qrc:/html/507-KTE/stack-view.html');
    const good = '507-KTE\r\nv 42 00 0004\r\n12 34 56 78 ';
    page.reply(good);
    const cases = [
        ['page not hex', '507-KTE\r\nv 4Z 00 0004\r\n99 99 99 99 '],
        ['page past the store', '507-KTE\r\nv 80 00 0004\r\n99 99 99 99 '],
        ['start past the page', '507-KTE\r\nv 42 100 0004\r\n99 99 99 99 '],
        ['count missing', '507-KTE\r\nv 42 00\r\n99 99 99 99 '],
        ['byte not hex', '507-KTE\r\nv 42 00 0004\r\n99 9G 99 99 '],
        ['double separator', '507-KTE\r\nv 42 00 0004\r\n99  99 99 99 '],
        ['no separators', '507-KTE\r\nv 42 00 0004\r\n99999999'],
        ['cut inside a byte', '507-KTE\r\nv 42 00 0004\r\n99 99 9'],
        ['i reply not hex', '507-KTE\r\ni\r\nzz yy '],
    ];
    for (const [name, text] of cases) {
        const before = page.received.length;
        const debug = page.bridge.debug.length;
        assert.doesNotThrow(() => page.reply(text), name);
        assert.equal(page.win.i2c.local[0][0x42].join(), '12,34,56,78', name);
        assert.equal(page.win.i2c.local[0][0x55], null, name);
        assert.equal(page.win.i2c.local[0].length, 128, name);
        assert.equal(page.received.length, before, `${name}: no reply handler for a refused reply`);
        assert.match(page.bridge.debug.slice(debug).join('\n'), /Malformed reply ignored/, name);
    }
    // A read that claims registers past 255 stores only the ones that exist.
    page.reply('507-KTE\r\nv 43 FE 0004\r\nAA BB CC DD ');
    assert.equal(Object.keys(page.win.i2c.local[0][0x43]).join(), '254,255');
    // An unknown model is still only an alert.
    page.reply('507-XYZ\r\nv 42 00 0004\r\n99 99 99 99 ');
    assert.equal(page.bridge.alerts.join('|'), 'ERROR: Unhandled model: 507-XYZ');
});

test('replies: a log record that cannot be written stops the recording and says so', () => {
    const page = makePage('qrc:/html/507-KTE/stack-view.html');
    const calls = [];
    const qtobj = page.win.qtobj;
    let diskFull = false;
    qtobj.fwrite = (handle, text, done) => { calls.push(['fwrite', handle]); done(!diskFull); };
    qtobj.fclose = (handle) => calls.push(['fclose', handle]);
    qtobj.show_directory = (path) => calls.push(['show_directory', path]);
    page.win.sessionStorage.setItem('clog_file_handle', '4');
    page.win.sessionStorage.setItem('clog_file_path', '/media/usb/clog.jsonl');

    page.reply('507-KTE\r\nv 42 00 0002\r\n01 02 ');
    assert.equal(page.bridge.alerts.length, 0, 'a record that was written');
    diskFull = true;
    page.reply('507-KTE\r\nv 42 00 0002\r\n03 04 ');
    assert.equal(page.bridge.alerts.length, 1);
    assert.match(page.bridge.alerts[0], /^ERROR: The continuous log could not be written to \/media\/usb\/clog.jsonl/);
    assert.match(page.bridge.alerts[0], /Recording has stopped/);
    assert.equal(page.win.sessionStorage.getItem('clog_file_handle'), '-1');
    assert.equal(JSON.stringify(calls.slice(-2)), '[["fclose",4],["show_directory","/media/usb/clog.jsonl"]]');
    // The reply itself is stored all the same.
    assert.equal(page.win.i2c.local[0][0x42].join(), '03,04');
    page.reply('507-KTE\r\nv 42 00 0002\r\n05 06 ');
    assert.equal(calls.filter((c) => c[0] === 'fwrite').length, 2, 'no writes after the stop');
});
