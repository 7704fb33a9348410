// Pure decoding and request building of the media-converter pages, under
// Node: the KTV2 i and t replies, the XFP i reply, and the KTV2 advanced
// page's register requests.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';

const require = createRequire(import.meta.url);
const ktv2 = require('../../html/scripts/ktv2-main-view.js');
const xfp = require('../../html/scripts/xfp-main-view.js');
const adv = require('../../html/scripts/ktv2-advanced.js');

// A store with pseudo/register pages given as "HH HH ..." texts.
function setStore(pages) {
    const space = new Array(128).fill(null);
    for (const [page, text] of Object.entries(pages)) space[Number(page)] = text.split(' ');
    globalThis.i2c = { local: [space, [], []], remote: [[], [], []] };
}

const KTV2 = JSON.parse(readFileSync(new URL('../fixtures/pages/ktv2-converter.json', import.meta.url))).replies;

describe('KTV2 status reply (t)', () => {
    const cases = [
        { name: 'simulator at power-up', t: KTV2.t, want: { valid: true, uptime: 0, supplyV: 12.02, temperatureC: 41, forwarding: true } },
        { name: 'long up time, sub-zero board', t: '01 E1 33 80 04 B0 F6 03 07 00 00 49',
            want: { valid: true, uptime: 0x01E13380, supplyV: 12.00, temperatureC: -10, forwarding: true } },
        { name: 'cage A dark', t: '00 00 0E 10 04 B2 29 07 02 01 00 07',
            want: { valid: true, uptime: 3600, supplyV: 12.02, temperatureC: 41, forwarding: false } },
        { name: 'garbled byte', t: '00 00 0E 10 04 B2 29 07 02 01 00 08', want: { valid: false } },
    ];
    for (const c of cases) {
        test(c.name, () => {
            setStore({ 0x56: c.t });
            const s = ktv2.ktv2Status();
            for (const [k, v] of Object.entries(c.want)) assert.equal(s[k], v, `${k} of ${c.t}`);
            if (!c.want.valid) assert.deepEqual(Object.keys(s), ['valid']);
        });
    }
    test('nothing before the reply', () => {
        setStore({});
        assert.equal(ktv2.ktv2Status(), null);
        assert.equal(ktv2.ktv2Identity(), null);
    });
    test('up time text', () => {
        assert.deepEqual([0, 59, 3600, 86399, 90061, 10 * 86400 + 5].map(ktv2.ktv2FormatUptime),
            ['00:00:00', '00:00:59', '01:00:00', '23:59:59', '1 d 01:01:01', '10 d 00:00:05']);
    });
});

describe('KTV2 identification (i) and cages', () => {
    test('product, firmware and 24-bit serial', () => {
        setStore({ 0x55: KTV2.i });
        assert.deepEqual(ktv2.ktv2Identity(), { product: 0x72, isKtv2: true, firmware: '2.3', hardware: 4, serial: 250117 });
        setStore({ 0x55: 'FF 0A 00 01 FF FF FF' });
        assert.deepEqual(ktv2.ktv2Identity(), { product: 0xFF, isKtv2: false, firmware: '10.0', hardware: 1, serial: 0xFFFFFF });
    });
    test('presence: the A0 flag decides, both pages are needed', () => {
        setStore({ 0x50: KTV2['v 50 00 0100'], 0x51: KTV2['v 51 00 0100'], 0x58: KTV2['v 58 00 0100'] });
        assert.equal(ktv2.ktv2CagePresence('A', 'true'), 'fitted');
        assert.equal(ktv2.ktv2CagePresence('A', null), 'fitted');
        assert.equal(ktv2.ktv2CagePresence('A', 'false'), 'absent', 'stale pages do not count');
        assert.equal(ktv2.ktv2CagePresence('B', 'true'), 'waiting');
    });
    test('presence offline: the snapshot alone decides, whatever the live flags said', () => {
        setStore({ 0x50: KTV2['v 50 00 0100'], 0x51: KTV2['v 51 00 0100'], 0x58: KTV2['v 58 00 0100'] });
        const cases = [['A', 'false', 'fitted'], ['A', null, 'fitted'], ['B', 'true', 'absent'], ['B', null, 'absent']];
        for (const [cage, flag, want] of cases) {
            assert.equal(ktv2.ktv2CagePresence(cage, flag, true), want, `cage ${cage}, flag ${flag}`);
        }
    });
    test('cage values through both calibrations', () => {
        setStore({ 0x50: KTV2['v 50 00 0100'], 0x51: KTV2['v 51 00 0100'], 0x58: KTV2['v 58 00 0100'], 0x59: KTV2['v 59 00 0100'] });
        assert.equal(ktv2.ktv2CageValue('A', 'rxPower').text, '-5.00 dBm');
        assert.equal(ktv2.ktv2CageValue('B', 'rxPower').text, '-7.10 dBm');
        assert.equal(ktv2.ktv2CageValue('B', 'temperature').text, '39.0 °C');
        assert.equal(ktv2.ktv2CageValue('B', 'voltage').cls, 'status good');
    });
});

describe('XFP identification (i)', () => {
    const XFP = JSON.parse(readFileSync(new URL('../fixtures/pages/xfp-converter.json', import.meta.url))).replies;
    const withBytes = (changes) => {
        const b = XFP.i.split(' ');
        for (const [i, v] of Object.entries(changes)) b[Number(i)] = v;
        return b.join(' ');
    };
    const cases = [
        { name: 'as the simulator starts', changes: {}, q: 'rxPower', want: ['-8.40 dBm', 'status good', 'normal'] },
        { name: 'receive power low alarm wins over the warning', changes: { 11: '00', 12: '00', 15: '01', 16: '01' },
            q: 'rxPower', want: ['No light', 'status error', 'low alarm'] },
        { name: 'temperature high warning', changes: { 5: '48', 6: '00', 16: '80' }, q: 'temperature', want: ['72.0 °C', 'status partial', 'high warning'] },
        { name: 'negative temperature', changes: { 5: 'FB', 6: '00' }, q: 'temperature', want: ['-5.0 °C', 'status good', 'normal'] },
        { name: 'bias low alarm', changes: { 7: '00', 8: '64', 15: '10' }, q: 'bias', want: ['0.20 mA', 'status error', 'low alarm'] },
        { name: 'supply has no flags of its own', changes: { 15: 'FF' }, q: 'voltage', want: ['3.30 V', 'status good', 'normal'] },
    ];
    for (const c of cases) {
        test(c.name, () => {
            setStore({ 0x55: withBytes(c.changes) });
            const v = xfp.xfpValue(c.q);
            assert.deepEqual([v.text, v.cls, v.state], c.want);
        });
    }
    test('identity and module bits', () => {
        setStore({ 0x55: XFP.i });
        assert.deepEqual(xfp.xfpIdentity(), { isXfp: true, product: 0x58, firmware: '1.7', hardware: 2, vendor: 'SIMOPTIC', serial: 'XO25040311' });
        assert.deepEqual(xfp.xfpModuleState(), { fitted: true, los: false, txFault: false, ready: true, hostLink: true });
    });
});

describe('KTV2 advanced: register requests', () => {
    const reads = [
        [['eeprom', '30', '16'], { select: 'u 77,01.\r\n', cmd: 'v 57 30 0010\r\n' }],
        [['cageB_A2', '0x60', '10'], { select: 'u 77,02.\r\n', cmd: 'v 59 60 000A\r\n' }],
        [['cageA_A0', '00', '256'], { select: 'u 77,02.\r\n', cmd: 'v 50 00 0100\r\n' }],
        [['cageA_A0', 'F0', '17'], { field: 'adv_count', message: /from 1 to 16/ }],
        [['cageA_A0', '100', '1'], { field: 'adv_register' }],
        [['cageA_A0', 'zz', '1'], { field: 'adv_register' }],
        [['cageA_A0', '00', '0'], { field: 'adv_count' }],
        [['cageA_A0', '00', '1.5'], { field: 'adv_count' }],
        [['page42', '00', '1'], { field: 'adv_device' }],
    ];
    for (const [args, want] of reads) {
        test(`read ${args.join(' ')}`, () => {
            const r = adv.ktv2ParseRead(...args);
            if (want.cmd) {
                assert.equal(r.ok, true);
                assert.equal(r.select, want.select);
                assert.equal(r.cmd, want.cmd);
            } else {
                assert.equal(r.ok, false);
                assert.equal(r.field, want.field);
                if (want.message) assert.match(r.message, want.message);
            }
        });
    }
    const writes = [
        [['eeprom', '30', '5'], { cmd: 'w 57 01 05 30\r\n' }],
        [['eeprom', '80', '34, 12'], { cmd: 'x 57 02 80 34,12.\r\n' }],
        [['cageA_A2', '6E', '0x40'], { cmd: 'w 51 01 40 6E\r\n' }],
        [['eeprom', 'FF', '01 02'], { field: 'adv_data', message: /Only 1 register/ }],
        [['eeprom', '00', Array(17).fill('00').join(' ')], { field: 'adv_data', message: /at most 16/ }],
        [['eeprom', '00', ''], { field: 'adv_data' }],
        [['eeprom', '00', '1FF'], { field: 'adv_data', message: /Byte 1/ }],
    ];
    for (const [args, want] of writes) {
        test(`write ${args.join(' ').slice(0, 30)}`, () => {
            const r = adv.ktv2ParseWrite(...args);
            if (want.cmd) {
                assert.equal(r.ok, true);
                assert.equal(r.cmd, want.cmd);
            } else {
                assert.equal(r.ok, false);
                assert.equal(r.field, want.field);
                if (want.message) assert.match(r.message, want.message);
            }
        });
    }
});

describe('KTV2 snapshot reads', () => {
    test('the converter first, then every device after its multiplexer selection', () => {
        const reads = adv.ktv2SnapshotReads().map((r) => [r.select && r.select.trim(), r.cmd.trim(), r.page]);
        assert.deepEqual(reads, [
            [null, 'i', 0x55], [null, 't', 0x56],
            ['u 77,02.', 'v 50 00 0100', 0x50], ['u 77,02.', 'v 51 00 0100', 0x51],
            ['u 77,02.', 'v 58 00 0100', 0x58], ['u 77,02.', 'v 59 00 0100', 0x59],
            ['u 77,01.', 'v 57 00 0100', 0x57],
        ]);
        // Every page the main view shows, and its own refresh, are among them.
        for (const c of ktv2.KTV2_REFRESH.filter((c) => c !== 'z')) {
            assert.ok(adv.ktv2SnapshotReads().some((r) => r.cmd.trim() === c || (r.select || '').trim() === c), c);
        }
    });
});
