// Decoding of the motherboard, optical and engineering pages
// (html/scripts/board-decode.js) under Node. Expected values are worked out
// by hand from the register bytes, not taken from the code.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const bd = require('../../html/scripts/board-decode.js');

// pages: { page: { reg: byte } } -> the register store, "local", space 0.
function setStore(pages) {
    const space = new Array(128).fill(null);
    for (const [page, regs] of Object.entries(pages)) {
        const arr = new Array(256).fill('00');
        for (const [reg, val] of Object.entries(regs)) arr[Number(reg)] = val.toString(16).padStart(2, '0');
        space[Number(page)] = arr;
    }
    globalThis.i2c = { local: [space, [], []], remote: [[], [], []] };
}

// { reg: 'hex digits' } -> { reg: byte, reg+1: byte, ... }
function bytes(runs) {
    const out = {};
    for (const [start, hex] of Object.entries(runs)) {
        for (let i = 0; i < hex.length / 2; i++) out[Number(start) + i] = parseInt(hex.substr(2 * i, 2), 16);
    }
    return out;
}

const close = (actual, expected, digits, what) =>
    assert.ok(Math.abs(actual - expected) < Math.pow(10, -digits), `${what}: ${actual} != ${expected}`);

describe('SFP diagnostics, both calibrations', () => {
    // Internal: temperature 0x2280/256 = 34.5 C; 0x80E8 = 33000 x 100 uV = 3.30 V;
    // 0x0BB8 = 3000 x 2 uA = 6.0 mA; 0x1394 = 5012 x 0.1 uW = -3.00 dBm;
    // 0x0C5A = 3162 x 0.1 uW = -5.00 dBm.
    const internal = {
        0x38: { 0: 0x03, 92: 0x68 },
        0x39: bytes({ 96: '228080E80BB813940C5A' }),
    };
    // External, same physical values from other raw words:
    //   T  = (1.0 x 0x2080 + 512) / 256 = (8320 + 512) / 256 = 34.5
    //   V  = (1.0 x 32900 + 100) / 10000 = 3.30
    //   I  = 2.0 x 1500 x 0.002 = 6.0
    //   Tx = (1.25 x 4000 + 12) x 0.0001 mW = 0.5012 mW = -3.00 dBm
    //   Rx = (0.75 x 4212 + 3.0) x 0.0001 mW = 0.3162 mW = -5.00 dBm
    const external = {
        0x58: { 0: 0x03, 92: 0x58 },
        0x59: bytes({
            96: '2080' + '8084' + '05DC' + '0FA0' + '1074',
            68: '3F400000', 72: '40400000',
            76: '02000000', 80: '0140000C', 84: '01000200', 88: '01000064',
        }),
    };
    const cases = [
        ['temperature', 34.5], ['voltage', 3.30], ['bias', 6.0], ['txPower', -3.0], ['rxPower', -5.0],
    ];
    for (const [q, want] of cases) {
        test(`${q}: internal and external agree with the hand value`, () => {
            setStore({ ...internal, ...external });
            close(bd.sfpValue(0x38, 0x39, q), want, 2, `internal ${q}`);
            close(bd.sfpValue(0x58, 0x59, q), want, 2, `external ${q}`);
        });
    }
    test('negative temperature is signed', () => {
        setStore({ 0x38: { 92: 0x68 }, 0x39: bytes({ 96: 'F600' }) });
        assert.equal(bd.sfpValue(0x38, 0x39, 'temperature'), -10);
    });
    test('thresholds decode like live values (rx power high alarm 0x2710 = 1 mW = 0 dBm)', () => {
        setStore({ 0x38: { 92: 0x68 }, 0x39: bytes({ 32: '271000640000000A' }) });
        const t = bd.sfpThresholds(0x38, 0x39, 'rxPower');
        close(t.highAlarm, 0, 9, 'high alarm');
        close(t.lowAlarm, -20, 9, 'low alarm');       // 100 x 0.1 uW = 0.01 mW
        assert.equal(t.highWarning, -Infinity);        // 0: no light at all
        close(t.lowWarning, -30, 9, 'low warning');   // 10 x 0.1 uW
    });
    test('no light reads "No light" and counts as an alarm', () => {
        assert.equal(bd.formatSfpValue('rxPower', -Infinity), 'No light');
        assert.equal(bd.sfpValueState(-Infinity, { highAlarm: 0, lowAlarm: -20, highWarning: -1, lowWarning: -18 }).text, 'alarm');
    });
});

describe('SFP value state against its limits', () => {
    const limits = { highAlarm: 80, lowAlarm: -40, highWarning: 70, lowWarning: -30 };
    const cases = [[25, 'normal', 'status good'], [70, 'warning', 'status partial'], [-30, 'warning', 'status partial'],
        [80, 'alarm', 'status error'], [-45, 'alarm', 'status error']];
    for (const [v, text, cls] of cases) {
        test(`${v} -> ${text}`, () => assert.deepEqual(bd.sfpValueState(v, limits), { cls, text }));
    }
});

describe('SFP flags and status byte', () => {
    test('alarm before warning, high before low, by quantity', () => {
        // 112 = 0x40: temperature low alarm; 117 = 0x40: rx power low warning;
        // 116 = 0x02: tx power high warning.
        setStore({ 0x39: { 112: 0x40, 116: 0x02, 117: 0x40, 110: 0xC6 } });
        assert.equal(bd.sfpFlag(0x39, 'temperature'), 'low alarm');
        assert.equal(bd.sfpFlag(0x39, 'rxPower'), 'low warning');
        assert.equal(bd.sfpFlag(0x39, 'txPower'), 'high warning');
        assert.equal(bd.sfpFlag(0x39, 'bias'), '');
        assert.deepEqual(bd.sfpStatus(0x39), { txDisabled: true, softTxDisable: true, txFault: true, rxLos: true, raw: 0xC6 });
    });
    test('identity texts are trimmed, wavelength big-endian', () => {
        const text = (s) => Buffer.from(s.padEnd(16)).toString('hex');
        setStore({ 0x38: bytes({ 20: text('SIMOPTIC'), 40: text('SFP-LX'), 60: '051E', 68: text('SN1') }) });
        const id = bd.sfpIdentity(0x38);
        assert.equal(id.vendor, 'SIMOPTIC');
        assert.equal(id.partNumber, 'SFP-LX');
        assert.equal(id.serial, 'SN1');
        assert.equal(id.wavelength, 1310);
    });
});

describe('FPGA, EEPROM and control registers', () => {
    test('link status from register 0x06', () => {
        const cases = [[0x10, 'Up', 'status good'], [0x00, 'Down', 'status error'], [0x18, 'Not valid', 'status error']];
        for (const [reg, text, cls] of cases) {
            setStore({ 0x62: { 6: reg } });
            const l = bd.linkStatus('remote');
            assert.equal(l.text, text, `reg 0x${reg.toString(16)}`);
            assert.equal(l.cls, cls, `reg 0x${reg.toString(16)}`);
        }
    });
    test('video input: disabled by the EEPROM, locked or without signal', () => {
        setStore({ 0x40: { 2: 0x05 }, 0x42: { 7: 0x01 } });
        assert.equal(bd.videoInputState('local', 1).text, 'Locked');
        assert.equal(bd.videoInputState('local', 2).text, 'Disabled');
        assert.equal(bd.videoInputState('local', 3).text, 'No signal');
    });
    test('counters are 32 bits, low byte first; revision as two hex digits', () => {
        setStore({ 0x42: bytes({ 2: 'A5', 16: '07010000', 20: 'FFFFFFFF' }) });
        assert.equal(bd.crcErrors('local'), 263);
        assert.equal(bd.linkLosses('local'), 4294967295);
        assert.equal(bd.fpgaRevisionText('local'), 'A5');
    });
    test('configuration: end, wrong end, serial rate, alarm delay, AX flags, unit name', () => {
        setStore({
            0x40: bytes({ 1: '00', 4: '07', 8: 'F401', 14: '0D02', 16: Buffer.from('CONSOLE A'.padEnd(16)).toString('hex') }),
            0x60: bytes({ 1: '00', 4: '09' }),
        });
        assert.equal(bd.configuredEnd('local'), 'Console');
        assert.equal(bd.configuredEndWrong('local'), false);
        assert.equal(bd.configuredEndWrong('remote'), true, 'a far board configured as console');
        assert.equal(bd.serialRate('local'), 115200);
        assert.equal(bd.serialRate('remote'), null, 'code 9 is not a rate');
        assert.equal(bd.linkAlarmDelay('local'), 500);
        // 0x0E = 0b1101: near LS1, LS3, LS4 are DX, LS2 an AX; 0x0F = 0b0010 for far.
        assert.deepEqual([1, 2, 3, 4].map((n) => bd.lsCardIsDx('local', n)), [true, false, true, true]);
        assert.deepEqual([1, 2, 3, 4].map((n) => bd.lsCardIsDx('remote', n)), [false, true, false, false]);
        assert.equal(bd.unitName('local'), 'CONSOLE A');
    });
    test('build date is BCD, a date that cannot be reads unknown', () => {
        setStore({ 0x41: bytes({ 0x21: '250110' }), 0x61: bytes({ 0x21: '251332' }) });
        assert.equal(bd.buildDate('local'), '2025-01-10');
        assert.equal(bd.buildDate('remote'), 'unknown');
    });
    test('unit name bytes: blank padded, non-ASCII replaced', () => {
        assert.deepEqual(bd.textBytes('AB\u00e9', 4), [0x41, 0x42, 0x3F, 0x20]);
    });
});

describe('Ethernet PHY', () => {
    // registers 0, 1, 4, 5 at bytes 0, 2, 8, 10, high byte first
    const phy = (bmcr, bmsr, anar, anlpar) => bytes({ 0: bmcr + bmsr, 8: anar + anlpar });
    const cases = [
        ['negotiated 100 full', phy('1140', '796D', '01E1', 'C5E1'), 'Up, 100 Mb/s full duplex (auto)'],
        ['partner only 10 half', phy('1140', '796D', '01E1', '0021'), 'Up, 10 Mb/s half duplex (auto)'],
        // status 0x794D: link up (bit 2), negotiation not complete (bit 5 clear)
        ['negotiation not complete', phy('1140', '794D', '01E1', '0000'), 'Up, negotiating'],
        // control 0x2100: no auto-negotiation, speed bit 13, full duplex bit 8
        ['forced 100 full', phy('2100', '780D', '0000', '0000'), 'Up, 100 Mb/s full duplex (forced)'],
        ['link down', phy('1140', '7949', '01E1', 'C5E1'), 'Down'],
    ];
    for (const [name, regs, want] of cases) {
        test(name, () => {
            setStore({ 0x64: regs });
            assert.equal(bd.ethernetLink('remote').text, want);
        });
    }
    test('identifier from registers 2 and 3', () => {
        setStore({ 0x44: bytes({ 4: '00221622' }) });
        assert.equal(bd.phyIdentifier('local'), '0022:1622');
    });
});

// One SFP, the same transmit power on every page: the optical, motherboard
// and stack pages take getTxPower, the engineering and 507-KTV2 pages
// sfpValue, the 507-XFP page its own register. A power that is -3.04 dBm
// before rounding once read -3.04 on some of them and -3.00 on others.
describe('transmit power: one number on every page', () => {
    const misc = require('../../html/scripts/misc.js');
    const ktv2 = require('../../html/scripts/ktv2-main-view.js');
    const xfp = require('../../html/scripts/xfp-main-view.js');
    // 0.4966 mW = -3.0400 dBm.
    const cases = [
        { name: 'internal calibration, raw 0x1366 = 4966', a0: { 92: 0x68 }, a2: bytes({ 102: '1366' }) },
        { name: 'external calibration, slope 1, offset +6, raw 0x1360 = 4960',
            a0: { 92: 0x58 }, a2: bytes({ 80: '01000006', 102: '1360' }) },
    ];
    for (const c of cases) {
        test(c.name, () => {
            // 0x50/0x51 is cage A of a 507-KTV2.
            setStore({ 0x38: c.a0, 0x39: c.a2, 0x50: c.a0, 0x51: c.a2 });
            assert.equal(misc.getTxPower(0x38, 0x39), -3.0);
            assert.equal(bd.sfpValue(0x38, 0x39, 'txPower'), -3.0);
            assert.equal(bd.formatSfpValue('txPower', bd.sfpValue(0x38, 0x39, 'txPower')), '-3.00 dBm');
            assert.equal(ktv2.ktv2CageValue('A', 'txPower').text, '-3.00 dBm');
        });
    }
    test('the 507-XFP page rounds its module\'s transmit power alike', () => {
        const i = new Array(63).fill(0);
        i[9] = 0x13;
        i[10] = 0x66;
        setStore({ 0x55: Object.fromEntries(i.map((b, r) => [r, b])) });
        assert.equal(xfp.xfpValue('txPower').text, '-3.00 dBm');
    });
    test('the alarm and warning levels are not rounded', () => {
        // High alarm 0x1366: the level stays -3.04 dBm while the value reads -3.0.
        setStore({ 0x38: { 92: 0x68 }, 0x39: bytes({ 24: '1366' }) });
        close(bd.sfpThresholds(0x38, 0x39, 'txPower').highAlarm, -3.04, 3, 'high alarm');
    });
});
