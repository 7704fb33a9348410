// Stack configuration files and register snapshots (html/scripts/stack-files.js),
// the advanced page's raw register requests and the board selection's start
// decision: pure functions under Node.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { loadFixture } from './stackview-harness.mjs';

const require = createRequire(import.meta.url);
const files = require('../../html/scripts/stack-files.js');
const { parseRawRead, parseRawWrite } = require('../../html/scripts/advanced.js');
const boardSelect = require('../../html/scripts/board-select.js');

// Register store of a fixture: { page: [256 hex] } -> window.i2c layout.
function storeOf(fixture) {
    const pages = loadFixture(fixture);
    const space = new Array(128).fill(null);
    // The card status pages of empty positions read as zeros, as from a board.
    for (const p of files.stackStatusPages()) space[p] = new Array(256).fill('00');
    for (const [p, regs] of Object.entries(pages)) space[Number(p)] = regs.slice();
    const empty = () => new Array(128).fill(null);
    return { local: [space, empty(), empty()], remote: [empty(), empty(), empty()] };
}

/* ---------- checksum ---------- */

test('stack files: checksum against values worked out by hand', () => {
    // "A" = 0x41: 0xFFFF ^ 0x41 = 0xFFBE; the eight steps give AF2E, 0E0E,
    // 1C1C, 3838, 7070, E0E0, 9192, 7376.
    // "AB": 0x7376 ^ 0x42 = 0x7334 -> E668, 9C82, 6956, D2AC, F50A, BA46,
    // 24DE, 49BC.
    // "": the initial value.
    const cases = [['', 'ffff'], ['A', '7376'], ['AB', '49bc']];
    for (const [text, want] of cases) assert.equal(files.configChecksum(text), want, JSON.stringify(text));
});

/* ---------- configuration data ---------- */

test('stack files: configuration data holds the stack, the motherboard block and each card block', () => {
    const store = storeOf('advanced-stack.json');
    const built = files.buildConfigData(store);
    assert.equal(built.stack, '1200303012003030');
    assert.deepEqual(built.mismatches, []);
    const d = built.data;
    // 16 + (70 + 1) bytes + EX 60 + VDX 60 + two DX of 100 bytes + checksum.
    assert.equal(d.length, 16 + 2 * 71 + 2 * (60 + 60 + 100 + 100) + 4);
    assert.equal(d.slice(0, 16), '1200303012003030');
    assert.equal(d.slice(16, 22), '01000F', 'EEPROM 6 from register 0x00');
    assert.equal(d.slice(16 + 2 * 0x45, 16 + 2 * 0x46), '5A', 'last configuration register 0x45');
    assert.equal(d.slice(156, 158), '01', 'the remote end configuration byte');
    assert.equal(d.slice(158, 168), '01040100EE', 'EX MS1 settings from 0x4B/0x00');
    const dx1 = 158 + 2 * 120;
    assert.equal(d.slice(dx1, dx1 + 6), '010207', 'DX LS1 settings from 0x46/0x80');
    assert.equal(d.slice(-4), files.configChecksum(d.slice(0, -4)));

    const parsed = files.parseConfigFile(JSON.stringify({ fileType: 'Stack Configuration', data: d }));
    assert.equal(parsed.ok, true, parsed.reason);
    assert.equal(parsed.description, '1200303012003030');
    assert.equal(parsed.remoteConfig, 1);
    assert.deepEqual(parsed.cards.map((c) => [c.position, c.page, c.first, c.bytes.length]),
        [['MS1', 0x4B, 0x00, 60], ['MS2', 0x4D, 0x00, 60], ['LS1', 0x46, 0x80, 100], ['LS3', 0x48, 0x80, 100]]);
    assert.equal(parsed.cards[2].bytes[0x63], 0x99, 'DX LS1 register 0xE3');
});

test('stack files: ends that differ are written as no card and reported', () => {
    const built = files.buildConfigData(storeOf('stackview-ex-near-ms2.json'));
    assert.equal(built.stack, '0100000000000000');
    assert.equal(built.data.slice(0, 16), '0000000000000000');
    assert.deepEqual(built.mismatches, ['MS2']);
    assert.equal(built.data.length, 16 + 142 + 4);
});

test('stack files: a configuration without the registers it needs is not built', () => {
    const store = storeOf('advanced-stack.json');
    store.local[0][0x4D] = null;
    assert.throws(() => files.buildConfigData(store), /page 0x4D has not been read/);
    store.local[0][0x6A] = null;
    assert.throws(() => files.buildConfigData(store), /stack has not been read/);
});

test('stack files: damaged or foreign configuration files are refused with their reason', () => {
    const good = files.buildConfigData(storeOf('advanced-stack.json')).data;
    const file = (data, type = 'Stack Configuration') => JSON.stringify({ software: 'A5', fileType: type, data });
    const resum = (body) => body + files.configChecksum(body);
    const body = good.slice(0, -4);
    // One settings byte changed by hand: 0x7E -> 0x7F.
    const edited = good.replace('7E0F01', '7F0F01');
    assert.notEqual(edited, good);
    const cases = [
        [file(edited), /Checksum failed/, true],
        [file(good.slice(0, -4) + good.slice(-4).toUpperCase()), null],
        ['{"fileType": "Stack Configuration", "data": ', /not JSON/],
        [file(good, 'Data Snapshot: KTE'), /not a stack configuration/],
        [JSON.stringify({ fileType: 'Stack Configuration' }), /no configuration data/],
        [file(resum('1200303012003031' + body.slice(16))), /stack description/],
        [file(resum('3000000030000000' + body.slice(16))), /DX card in MS1/],
        [file(resum(body.slice(0, -2))), /characters where its stack needs/],
        [file(resum(body.slice(0, 20) + 'G0' + body.slice(22))), /not hexadecimal/],
    ];
    for (const [text, want, checksum] of cases) {
        const r = files.parseConfigFile(text);
        if (want === null) {
            assert.equal(r.ok, true, r.reason);
        } else {
            assert.equal(r.ok, false, text.slice(0, 60));
            assert.match(r.reason, want);
            assert.equal(r.checksum, !!checksum);
        }
    }
});

test('stack files: stack comparison merges the ends of the connected stack like a saved one', () => {
    const cases = [
        ['1200303012003030', '1200303012003030', []],
        // Saved from a stack whose MS2 differed between the ends: loads back onto it.
        ['1000303010003030', '1200303010003030', []],
        ['1200303012003030', '1100303011003030', [['MS2', 'VDX', 'EX']]],
        ['1200303012003030', '1200300012003000', [['LS3', 'DX', 'none']]],
    ];
    for (const [file, connected, want] of cases) {
        assert.deepEqual(files.stackDiscrepancies(file, connected).map((d) => [d.position, d.file, d.stack]), want,
            `${file} on ${connected}`);
    }
});

test('stack files: writes leave out the card lock and statistics reset and come in short blocks', () => {
    const parsed = files.parseConfigFile(JSON.stringify({ fileType: 'Stack Configuration',
        data: files.buildConfigData(storeOf('advanced-stack.json')).data }));
    const groups = files.configWriteGroups(parsed);
    assert.deepEqual(groups.map((g) => [g.target, g.kind ?? null, g.page]),
        [['board', null, 0x40], ['card', 'EX', 0x4B], ['card', 'VDX', 0x4D], ['card', 'DX', 0x46], ['card', 'DX', 0x48]]);
    const board = groups[0].items.map((i) => i.cmd);
    assert.equal(board[0], 'x 40 10 00 01,00,0F,00,07,01,00,00,00,00,00,00,00,00,0F,0F.\r\n');
    assert.equal(board[board.length - 1], 'x 60 01 01 01.\r\n');
    const ex = groups[1].items;
    assert.equal(ex[0].cmd, 'x 4B 06 00 01,04,01,00,EE,05.\r\n');
    const exRegisters = ex.flatMap((i) => i.data.val.map((_, k) => i.data.reg + k));
    assert.equal(exRegisters.length, 58);
    assert.ok(!exRegisters.includes(0x06) && !exRegisters.includes(0x07));
    for (const g of groups) for (const i of g.items) assert.ok(i.data.val.length <= 16, i.cmd);
    const dx = groups[3].items.flatMap((i) => i.data.val.map((_, k) => i.data.reg + k));
    assert.deepEqual([dx[0], dx[dx.length - 1], dx.length], [0x80, 0xE3, 100]);
});

/* ---------- snapshots ---------- */

test('stack files: snapshot validation refuses what does not fit the store, with the reason', () => {
    const store = storeOf('advanced-stack.json');
    const snap = (patch) => JSON.stringify(Object.assign(files.buildSnapshot(store, 'KTE', new Date(2024, 0, 2)), patch));
    const pages = (n) => new Array(n).fill(null);
    const cases = [
        [snap({ fileType: 'Data Snapshot: KTV2' }), /507-KTV2.*507-KTE/],
        [snap({ fileType: 'Stack Configuration' }), /not a register snapshot/],
        ['not json', /not JSON/],
        [snap({ I2CData: undefined }), /^No valid data found$/],
        [snap({ I2CData: { local: [pages(128)], remote: [] } }), /^No valid data found$/],
        [snap({ I2CData: { local: [pages(129)] } }), /129 pages; at most 128/],
        [snap({ I2CData: { local: [[new Array(257).fill('00')]] } }), /257 registers; at most 256/],
        [snap({ I2CData: { local: [[['00', 'zz']]] } }), /register 0x01 holds "zz"/],
        [snap({ I2CData: { local: [[{}]] } }), /not a list of registers/],
        [snap({ I2CData: { local: [[], [], [], []] } }), /4 memory spaces/],
    ];
    for (const [text, want] of cases) {
        const r = files.validateSnapshot(text, 'KTE');
        assert.equal(r.ok, false, text.slice(0, 80));
        assert.match(r.reason, want);
    }
    const ok = files.validateSnapshot(snap({}), 'KTE');
    assert.equal(ok.ok, true, ok.reason);
    assert.deepEqual(ok.i2c, store);
    // A sparse store is completed: both modules, three spaces of 128 slots.
    const sparse = files.validateSnapshot(snap({ I2CData: { local: [[null, ['1', 'aB']]] } }), 'KTE');
    assert.equal(sparse.ok, true, sparse.reason);
    assert.deepEqual(sparse.i2c.local[0][1], ['01', 'aB']);
    assert.equal(sparse.i2c.remote.length, 3);
    assert.equal(sparse.i2c.local[2].length, 128);
    assert.equal(JSON.parse(snap({})).timeOfSnapshot, '2024-01-02 00:00:00.000');
});

// A 507-KTV2 snapshot goes through the same checks with its own file type;
// each board type refuses the other's.
test('stack files: 507-KTV2 snapshots are checked like the 507-KTE ones', () => {
    const store = storeOf('advanced-stack.json');
    const snap = (type, patch) => JSON.stringify(Object.assign(files.buildSnapshot(store, type, new Date(2024, 0, 2)), patch));
    assert.equal(JSON.parse(snap('KTV2', {})).fileType, 'Data Snapshot: KTV2');
    const cases = [
        [snap('KTE', {}), 'KTV2', /taken of a 507-KTE \("Data Snapshot: KTE"\); this page shows a 507-KTV2/],
        [snap('KTV2', {}), 'KTE', /taken of a 507-KTV2 .*this page shows a 507-KTE/],
        [snap('KTV2', { I2CData: undefined }), 'KTV2', /^No valid data found$/],
        [snap('KTV2', { I2CData: { local: [new Array(129).fill(null)] } }), 'KTV2', /129 pages; at most 128/],
        [snap('KTV2', { I2CData: { local: [[new Array(257).fill('00')]] } }), 'KTV2', /257 registers; at most 256/],
        [snap('KTV2', { I2CData: { local: [[['00', 'zz']]] } }), 'KTV2', /register 0x01 holds "zz"/],
    ];
    for (const [text, board, want] of cases) {
        const r = files.validateSnapshot(text, board);
        assert.equal(r.ok, false, `${board}: ${text.slice(0, 80)}`);
        assert.match(r.reason, want);
    }
    const ok = files.validateSnapshot(snap('KTV2', {}), 'KTV2');
    assert.equal(ok.ok, true, ok.reason);
    assert.deepEqual(ok.i2c, store);
});

/* ---------- raw register requests ---------- */

test('advanced: raw register requests are checked and built as the board wants them', () => {
    const reads = [
        [['42', '00', '16'], 'v 42 00 0010\r\n'],
        [['0x7f', 'f0', '16'], 'v 7F F0 0010\r\n'],
        [['0', '0', '256'], 'v 00 00 0100\r\n'],
        [['80', '00', '1'], /Page must be .* 00 to 7F/],
        [['4g', '00', '1'], /Page must be/],
        [['42', '100', '1'], /Register must be .* 00 to FF/],
        [['42', 'F0', '17'], /from 1 to 16 .* from 0xF0/],
        [['42', '00', '0'], /from 1 to 256/],
        [['42', '00', '1.5'], /whole number/],
    ];
    for (const [args, want] of reads) {
        const r = parseRawRead(...args);
        if (typeof want === 'string') assert.equal(r.cmd, want, args.join(' '));
        else assert.match(r.message, want, args.join(' '));
    }
    const writes = [
        [['43', '06', 'b5'], 'w 43 01 B5 06\r\n'],
        [['4b', '00', '01, 0f 3'], 'x 4B 03 00 01,0F,03.\r\n'],
        [['4b', 'FF', '01 02'], /Only 1 register/],
        [['4b', '00', ''], /Give the bytes/],
        [['4b', '00', '01 1FF'], /Byte 2 \("1FF"\)/],
        [['4b', '00', new Array(17).fill('00').join(' ')], /at most 16 bytes/],
    ];
    for (const [args, want] of writes) {
        const r = parseRawWrite(...args);
        if (typeof want === 'string') assert.equal(r.cmd, want, args.join(' '));
        else assert.match(r.message, want, args.join(' '));
    }
});

/* ---------- board selection ---------- */

test('board selection: a changed revision forgets the stored board; only known home pages are followed', () => {
    const base = 'qrc:/html/board-select.html';
    const ktv2 = 'qrc:/html/507-KTV2/main-view.html';
    const cases = [
        [null, ktv2, { clear: true, go: null }],
        ['A3', ktv2, { clear: true, go: null }],
        ['A4', ktv2, { clear: false, go: ktv2 }],
        ['A4', 'qrc:/html/507-KTE/stack-view.html', { clear: false, go: 'qrc:/html/507-KTE/stack-view.html' }],
        ['A4', null, { clear: false, go: null }],
        ['A4', 'https://example.com/', { clear: false, go: null }],
    ];
    for (const [rev, board, want] of cases) {
        assert.deepEqual(boardSelect.startDecision(rev, board, base), want, `${rev} ${board}`);
    }
});
