// Two register stores compared under Node (html/scripts/snapshot-compare.js):
// the registers that differ and what the pages' decoding makes of them.
// The store is the matching stack of advanced-stack (EX MS1, VDX MS2, DX LS1
// and LS3 on both ends, with their settings) and the simulator's SFPs.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { loadFixture } from './stackview-harness.mjs';

const require = createRequire(import.meta.url);
const sc = require('../../html/scripts/snapshot-compare.js');

function storeOf(...fixtures) {
    const spaces = () => [new Array(128).fill(null), new Array(128).fill(null), new Array(128).fill(null)];
    const store = { local: spaces(), remote: spaces() };
    for (const f of fixtures) for (const [p, regs] of Object.entries(loadFixture(f))) store.local[0][Number(p)] = regs.slice();
    return store;
}
// Positions the fixture leaves out read as no card, as its harness answers them.
const STACK_PAGES = [0x4A, 0x4C, 0x4E, 0x50, 0x46, 0x47, 0x48, 0x49, 0x6A, 0x6C, 0x6E, 0x70, 0x66, 0x67, 0x68, 0x69];
function board() {
    const store = storeOf('advanced-stack.json', 'board-sim-internal.json');
    for (const p of STACK_PAGES) store.local[0][p] = store.local[0][p] || new Array(256).fill('00');
    return store;
}
const meanings = (before, after) => sc.compareMeanings(before, after).map(sc.scMeaningText);

describe('registers', () => {
    test('changed registers with old and new bytes, pages in one store only, case ignored', () => {
        const a = board();
        const b = board();
        b.local[0][0x4B][0x01] = '03';
        b.local[0][0x40][0x10] = a.local[0][0x40][0x10].toLowerCase();
        b.local[0][0x44] = null;
        b.local[0][0x7E] = ['01'];
        b.remote[1][5] = ['AA'];
        const r = sc.compareRegisters(a, b);
        assert.deepEqual(r.map((p) => [p.module, p.space, p.page, p.only, p.changes]), [
            ['local', 0, 0x44, 'before', []],
            ['local', 0, 0x4B, null, [{ reg: 1, before: a.local[0][0x4B][1].toUpperCase(), after: '03' }]],
            ['local', 0, 0x7E, 'after', []],
            ['remote', 1, 5, 'after', []],
        ]);
        assert.deepEqual(sc.compareRegisters(a, board()), [], 'a store is like itself');
    });
    test('a register one store never read counts as a change', () => {
        const a = board();
        const b = board();
        b.local[0][0x41] = b.local[0][0x41].slice(0, 16);
        const page = sc.compareRegisters(a, b).find((p) => p.page === 0x41);
        assert.deepEqual(page.changes[0], { reg: 16, before: a.local[0][0x41][16], after: null });
    });
});

describe('meanings', () => {
    const hex2 = (v) => v.toString(16).toUpperCase().padStart(2, '0');
    const cases = [
        ['EX speed setting', (s) => { s.local[0][0x4B][0x01] = '03'; },
            (a) => [`EX card MS1, near end: Speed and duplex: ${['Auto-negotiate', '10 Mb/s half duplex', '10 Mb/s full duplex', '100 Mb/s half duplex', '100 Mb/s full duplex', '1000 Mb/s full duplex'][parseInt(a.local[0][0x4B][1], 16)]} -> 100 Mb/s half duplex`]],
        ['near VDX channel 2 switched off', (s) => { s.local[0][0x4D][0] = hex2(parseInt(s.local[0][0x4D][0], 16) & ~2); },
            () => ['VDX card MS2, near end: Channel 2 enabled: on -> off']],
        ['near DX serial 1 rate', (s) => { s.local[0][0x46][0x82] = '03'; },
            (a) => [`DX card LS1, near end: Serial 1 rate: ${[1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200][parseInt(a.local[0][0x46][0x82], 16)]} baud -> 9600 baud`]],
        ['motherboard serial rate and unit name', (s) => {
            s.local[0][0x40][0x04] = '03';
            [...'TEST'].forEach((c, i) => { s.local[0][0x40][0x10 + i] = hex2(c.charCodeAt(0)); });
        }, (a) => [
            `Motherboard, near end: unit name: "${String.fromCharCode(...a.local[0][0x40].slice(0x10, 0x20).map((b) => parseInt(b, 16))).replace(/\s+$/, '')}" -> "TEST${String.fromCharCode(...a.local[0][0x40].slice(0x14, 0x20).map((b) => parseInt(b, 16))).replace(/\s+$/, '')}"`,
            `Motherboard, near end: serial rate: ${[1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200][parseInt(a.local[0][0x40][4], 16)]} baud -> 9600 baud`]],
        // RX low warning 0x00C8 = 200 x 0.1 uW = -16.99 dBm (was 100: -20.00).
        ['far SFP swapped for one with other levels', (s) => {
            [...'SO99'].forEach((c, i) => { s.local[0][0x58][68 + i] = hex2(c.charCodeAt(0)); });
            for (let i = 4; i < 16; i++) s.local[0][0x58][68 + i] = '20';
            s.local[0][0x59][38] = '00'; s.local[0][0x59][39] = 'C8';
        }, () => ['SFP, far end: serial number: SO25010002 -> SO99', 'SFP, far end: RX power low warning: -20.00 dBm -> -16.99 dBm']],
        ['a card taken out', (s) => { s.local[0][0x4C][1] = '00'; }, () => ['Stack, near end: MS2: VDX -> no card']],
    ];
    for (const [name, change, want] of cases) {
        test(name, () => {
            const a = board();
            const b = board();
            change(b);
            const got = meanings(a, b);
            assert.deepEqual(got, want(a));
        });
    }
    test('nothing decoded where a store lacks the page', () => {
        const b = board();
        b.local[0][0x4B] = null;
        assert.deepEqual(meanings(board(), b), []);
    });
});

test('reports: text and HTML carry the same findings', () => {
    const a = board();
    const b = board();
    b.local[0][0x4B][0x01] = '03';
    const result = sc.compareStores(a, b);
    const meta = { title: '507-KTE register comparison', before: 'base.json', after: 'the board on COM7', when: '2025-01-01 10:00:00' };
    const textReport = sc.comparisonText(result, meta);
    assert.match(textReport, /^507-KTE register comparison\r\n/);
    assert.match(textReport, /Page 0x4B\r\n  EX card MS1, near end: Speed and duplex: .* -> 100 Mb\/s half duplex\r\n  register 0x01: \w\w -> 03\r\n/);
    const html = sc.comparisonHtml(result, meta);
    assert.match(html, /^<!DOCTYPE html>/);
    assert.match(html, /<td>0x01<\/td><td>\w\w<\/td><td>03<\/td>/);
    assert.ok(!/<script/i.test(sc.comparisonHtml(result, { ...meta, before: '<script>x</script>' })), 'names are escaped');
    assert.match(sc.comparisonText(sc.compareStores(a, board()), meta), /No differences\./);
});
