// The 517-QLM pages' pure logic under Node: the register grids' page
// filter and highlight rule, the register access requests (the module's
// whole-page read and its mf00w write), the names the page edits, and the
// snapshot check for a 517-QLM.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const {
    QLM_PAGE_SIZE, qlmDefaultPages, qlmReadCommand, parsePageFilter, nextCell, packRegisters, unpackRegisters,
} = require('../../html/scripts/qlm-grid.js');
const { qlmParseRead, qlmParseWrite, qlmRangeText } = require('../../html/scripts/qlm-advanced.js');
const { qlmNameSettings, checkName, QLM_NAME_MAX } = require('../../html/scripts/qlm-names.js');
const { buildSnapshot, validateSnapshot } = require('../../html/scripts/stack-files.js');
const { isStaticPage } = require('../../html/scripts/header.js');

test('qlm: the browser shows the pages of the module\'s default list, each read whole', () => {
    const pages = qlmDefaultPages();
    assert.equal(pages.length, 112);
    assert.equal(pages[0], 0x08);
    assert.equal(pages[111], 0x77);
    assert.ok(pages.every((p, i) => i === 0 || p === pages[i - 1] + 1), 'no page skipped');
    assert.equal(qlmReadCommand(0x0F), 'mf00r 00 00 0F 00 100\r\n');
    assert.equal(qlmReadCommand(0x40), 'mf00r 00 00 40 00 100\r\n');
});

test('qlm: page filter', () => {
    const all = null;
    const cases = [
        ['', all],
        ['   ', all],
        ['40', [0x40]],
        ['0x40', [0x40]],
        ['8', [0x08]],
        ['40 60-62', [0x40, 0x60, 0x61, 0x62]],
        ['60-62, 40,,41', [0x60, 0x61, 0x62, 0x40, 0x41]],
        ['7e-7F', [0x7E, 0x7F]],
        ['40-40', [0x40]],
    ];
    for (const [text, want] of cases) {
        const r = parsePageFilter(text);
        assert.equal(r.ok, true, text);
        assert.deepEqual(r.pages === null ? null : [...r.pages], want, text);
    }
    const bad = [['80', /00 to 7F/], ['62-60', /lower first/], ['4G', /"4G" is no page/], ['40-', /no page/],
        ['-40', /no page/], ['100', /no page/], ['40;41', /no page/]];
    for (const [text, why] of bad) {
        const r = parsePageFilter(text);
        assert.equal(r.ok, false, text);
        assert.match(r.message, why, text);
    }
});

test('qlm: a byte is marked when it differs from the previous read, and stays so for the hold time', () => {
    const HOLD = 3000;
    const plain = { text: '00', changedAt: null };
    const lit = (at) => ({ text: '5A', changedAt: at });
    const cases = [
        // label, prev, value, shown before, now, expected
        ['first read', undefined, '00', { text: '', changedAt: null }, 100, { text: '00', changedAt: null }],
        ['unchanged', '00', '00', plain, 100, plain],
        ['changed', '00', '5A', plain, 100, lit(100)],
        ['case alone is no change', '5a', '5A', { text: '5A', changedAt: null }, 100, { text: '5A', changedAt: null }],
        ['still within the hold', '5A', '5A', lit(100), 100 + HOLD - 1, lit(100)],
        ['hold over', '5A', '5A', lit(100), 100 + HOLD, { text: '5A', changedAt: null }],
        ['changed again restarts the hold', '5A', '5B', lit(100), 2000, { text: '5B', changedAt: 2000 }],
        ['a register gone unread is no change', '00', undefined, plain, 100, { text: '', changedAt: null }],
        ['lower case shown upper', undefined, 'ab', { text: '', changedAt: null }, 0, { text: 'AB', changedAt: null }],
    ];
    for (const [label, prev, value, before, now, want] of cases) {
        assert.deepEqual(nextCell(prev, value, before, now, HOLD), want, label);
    }
});

test('qlm: what a grid showed survives as text and back', () => {
    const regs = [];
    regs[0] = '01';
    regs[1] = 'ab';
    regs[255] = 'FF';
    const packed = packRegisters(regs);
    assert.equal(packed.length, 2 * QLM_PAGE_SIZE);
    assert.ok(packed.startsWith('01AB----'));
    const back = unpackRegisters(packed);
    assert.equal(back[0], '01');
    assert.equal(back[1], 'AB');
    assert.equal(back[2], undefined);
    assert.equal(back[255], 'FF');
    for (const broken of [null, '', 'zz', packed.slice(1)]) assert.equal(unpackRegisters(broken), null, String(broken));
});

test('qlm: register reads are whole pages; the fields are checked', () => {
    assert.deepEqual(qlmParseRead('40', '30', '3'),
        { ok: true, cmd: 'mf00r 00 00 40 00 100\r\n', page: 0x40, start: 0x30, count: 3 });
    assert.deepEqual(qlmParseRead(' 0x7f ', 'ff', '1'),
        { ok: true, cmd: 'mf00r 00 00 7F 00 100\r\n', page: 0x7F, start: 0xFF, count: 1 });
    const bad = [
        [['80', '00', '1'], 'raw_page', /Page must be .* 00 to 7F/],
        [['', '00', '1'], 'raw_page', /Page/],
        [['40', '100', '1'], 'raw_register', /Register must be .* 00 to FF/],
        [['40', 'F0', '17'], 'raw_count', /from 1 to 16/],
        [['40', '00', '0'], 'raw_count', /from 1 to 256/],
        [['40', '00', '1.5'], 'raw_count', /whole number/],
    ];
    for (const [args, field, why] of bad) {
        const r = qlmParseRead(...args);
        assert.equal(r.ok, false, args.join(' '));
        assert.equal(r.field, field, args.join(' '));
        assert.match(r.message, why, args.join(' '));
    }
});

test('qlm: writes use mf00w with the read\'s fields, then the bytes', () => {
    const cases = [
        [['40', '30', '5a'], 'mf00w 00 00 40 30 001 5A.\r\n', [0x5A]],
        [['43', '0x10', '1, 2 ,3'], 'mf00w 00 00 43 10 003 01,02,03.\r\n', [1, 2, 3]],
        [['40', 'FE', 'AA BB'], 'mf00w 00 00 40 FE 002 AA,BB.\r\n', [0xAA, 0xBB]],
        [['40', '00', '00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F'],
            'mf00w 00 00 40 00 010 00,01,02,03,04,05,06,07,08,09,0A,0B,0C,0D,0E,0F.\r\n', null],
    ];
    for (const [args, cmd, bytes] of cases) {
        const r = qlmParseWrite(...args);
        assert.equal(r.ok, true, args.join(' '));
        assert.equal(r.cmd, cmd, args.join(' '));
        if (bytes) assert.deepEqual(r.bytes, bytes);
    }
    const bad = [
        [['40', '30', ''], 'raw_data', /Give the bytes/],
        [['40', '30', '5G'], 'raw_data', /Byte 1 \("5G"\)/],
        [['40', '30', '01 100'], 'raw_data', /Byte 2/],
        [['40', 'FF', '01 02'], 'raw_data', /Only 1 register/],
        [['40', '00', Array(17).fill('00').join(' ')], 'raw_data', /at most 16/],
        [['7G', '00', '00'], 'raw_page', /Page/],
    ];
    for (const [args, field, why] of bad) {
        const r = qlmParseWrite(...args);
        assert.equal(r.ok, false, args.join(' '));
        assert.equal(r.field, field, args.join(' '));
        assert.match(r.message, why, args.join(' '));
    }
    assert.equal(qlmRangeText(0x30, ['5A']), '0x30: 5A');
    assert.equal(qlmRangeText(0x30, ['01', '02', '03']), '0x30-0x32: 01 02 03');
});

test('qlm: the names page edits exactly the names the module keeps', () => {
    for (const end of ['local', 'remote']) {
        const list = qlmNameSettings(end);
        assert.equal(list.length, 4 + 32 + 32, end);
        assert.equal(new Set(list.map((i) => i.setting)).size, list.length, 'no name twice');
        assert.ok(list.every((i) => i.setting.startsWith(end + '_')), end);
    }
    const byName = Object.fromEntries(qlmNameSettings('local').concat(qlmNameSettings('remote')).map((i) => [i.setting, i]));
    const expected = [
        ['local_motherboard_video1', 'VIDEO #1'],
        ['remote_motherboard_video4', 'VIDEO #4'],
        ['local_serial_slot1card1_serial1', 'SERIAL #1'],
        ['remote_serial_slot2card3_serial4', 'SERIAL #4'],
        ['local_ethernet_slot1card4_ethernet2', 'ETHERNET #2'],
        ['remote_ethernet_slot2card4_ethernet4', 'ETHERNET #4'],
    ];
    for (const [setting, fallback] of expected) {
        assert.ok(byName[setting], setting);
        assert.equal(byName[setting].fallback, fallback, setting);
    }
    assert.equal(byName.local_serial_slot3card1_serial1, undefined, 'slot 3 does not exist');
});

test('qlm: a name must be there, short and printable', () => {
    const cases = [
        ['Door panel', true, 'Door panel'],
        ['  Pump 2  ', true, 'Pump 2'],
        ['Gerätefach Ω', true, 'Gerätefach Ω'],
        ['x'.repeat(QLM_NAME_MAX), true, 'x'.repeat(QLM_NAME_MAX)],
        ['x'.repeat(QLM_NAME_MAX + 1), false, /at most 40/],
        ['', false, /empty/],
        ['   ', false, /empty/],
        ['line\nbreak', false, /control/],
        ['tab\there', false, /control/],
    ];
    for (const [text, ok, want] of cases) {
        const r = checkName(text);
        assert.equal(r.ok, ok, JSON.stringify(text));
        if (ok) assert.equal(r.value, want);
        else assert.match(r.message, want);
    }
});

test('qlm: snapshots of a 517-QLM and of the 507 boards are told apart by name', () => {
    const store = { local: [[null, ['01', '02']], [], []], remote: [[], [], []] };
    const snap = (type) => JSON.stringify(buildSnapshot(store, type, new Date(2025, 2, 11, 14, 25, 1)));
    assert.equal(JSON.parse(snap('QLM')).fileType, 'Data Snapshot: QLM');
    assert.equal(validateSnapshot(snap('QLM'), 'QLM').ok, true);
    assert.deepEqual(validateSnapshot(snap('QLM'), 'QLM').i2c.local[0][1], ['01', '02']);
    const cases = [
        [snap('KTE'), 'QLM', /taken of a 507-KTE \("Data Snapshot: KTE"\); this page shows a 517-QLM and needs "Data Snapshot: QLM"/],
        [snap('QLM'), 'KTE', /taken of a 517-QLM .*this page shows a 507-KTE/],
        [snap('QLM'), 'KTV2', /taken of a 517-QLM .*this page shows a 507-KTV2/],
    ];
    for (const [text, type, why] of cases) {
        const r = validateSnapshot(text, type);
        assert.equal(r.ok, false, type);
        assert.match(r.reason, why, type);
    }
});

test('qlm: the advanced page does not flag a silent board; the others do', () => {
    assert.equal(isStaticPage('qrc:/html/517-QLM/advanced.html'), true);
    assert.equal(isStaticPage('qrc:/html/517-QLM/main-view.html'), false);
    assert.equal(isStaticPage('qrc:/html/517-QLM/names.html'), false);
});
