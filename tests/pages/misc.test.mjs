// Pure functions of the page runtime (html/scripts/misc.js) under Node.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const misc = require('../../html/scripts/misc.js');

// A register store with the given pages of "local", memory space 0; each page
// is given as { register: byte }.
function setStore(pages) {
    const space = new Array(128).fill(null);
    for (const [page, regs] of Object.entries(pages)) {
        const arr = new Array(256).fill('00');
        for (const [reg, val] of Object.entries(regs)) {
            arr[Number(reg)] = val.toString(16).padStart(2, '0');
        }
        space[Number(page)] = arr;
    }
    globalThis.i2c = { local: [space, [], []], remote: [[], [], []] };
}

// Bytes of a big-endian value laid out from a register on.
function bytesAt(start, hex) {
    const out = {};
    for (let i = 0; i < hex.length / 2; i++) {
        out[start + i] = parseInt(hex.substr(i * 2, 2), 16);
    }
    return out;
}

describe('getRegisterValue', () => {
    const regs = bytesAt(0, '123456789ABCDEF0');
    const cases = [
        { reg: 0, bits: 8, endian: undefined, want: 0x12 },
        { reg: 3, bits: 8, endian: 'big', want: 0x78 },
        { reg: 0, bits: 16, endian: 'big', want: 0x1234 },
        { reg: 0, bits: 16, endian: 'little', want: 0x3412 },
        { reg: 0, bits: 32, endian: 'big', want: 0x12345678 },
        { reg: 0, bits: 32, endian: 'little', want: 0x78563412 },
        // top bit set: must stay unsigned
        { reg: 4, bits: 32, endian: 'big', want: 0x9ABCDEF0 },
        { reg: 4, bits: 32, endian: 'little', want: 0xF0DEBC9A },
    ];
    for (const c of cases) {
        test(`reg ${c.reg}, ${c.bits} bits, ${c.endian}`, () => {
            setStore({ 0x40: regs });
            assert.equal(misc.getRegisterValue(0x40, c.reg, c.bits, c.endian), c.want);
        });
    }

    test('a page never read raises the store path with the arguments', () => {
        setStore({ 0x40: regs });
        assert.throws(() => misc.getRegisterValue(0x41, 2, 16, 'big'), (e) => {
            assert.ok(e.message.startsWith('window.i2c["local"][0][0x41] not defined'), e.message);
            assert.match(e.message, /regoffs=2/);
            return true;
        });
    });

    test('a bit count other than 8, 16, 32 is refused', () => {
        setStore({ 0x40: regs });
        assert.throws(() => misc.getRegisterValue(0x40, 5, 24, 'big'),
            { message: 'Invalid bit count: 24, for page=0x40, register=5, endian=big' });
    });

    test('an unknown endianness is refused', () => {
        setStore({ 0x40: regs });
        assert.throws(() => misc.getRegisterValue(0x40, 0, 16, 'middle'),
            { message: 'Invalid endianness selection' });
    });
});

describe('twosComplement', () => {
    const cases = [
        [0x7F, 8, 127], [0x80, 8, -128], [0xFF, 8, -1],
        [0x7FFF, 16, 32767], [0x8000, 16, -32768], [0xFC18, 16, -1000],
        [0x0FFFFF, 21, 1048575], [0x100000, 21, -1048576], [0x1FFFFF, 21, -1],
        [0x7FFFFFFF, 32, 2147483647], [0x80000000, 32, -2147483648], [0xFFFFFFFF, 32, -1],
    ];
    for (const [val, bits, want] of cases) {
        test(`0x${val.toString(16)} as ${bits} bits is ${want}`, () => {
            assert.equal(misc.twosComplement(val, bits), want);
        });
    }
    test('other widths are refused', () => {
        assert.throws(() => misc.twosComplement(1, 12), { message: 'Invalid bit count: 12' });
    });
});

describe('getSingle', () => {
    const cases = [
        { hex: '3FC00000', endian: 'big', want: 1.5 },
        { hex: 'C1200000', endian: 'big', want: -10 },
        // the same 1.5, stored least significant byte first
        { hex: '0000C03F', endian: 'little', want: 1.5 },
        { hex: '00000000', endian: 'big', want: 0 },
    ];
    for (const c of cases) {
        test(`${c.hex} ${c.endian} is ${c.want}`, () => {
            setStore({ 0x39: bytesAt(56, c.hex) });
            assert.equal(misc.getSingle(0x39, 56, c.endian), c.want);
        });
    }
});

// SFF-8472: A0 register 92 bit 5 set = internally calibrated. 0x68 is a
// typical internal module (DDM implemented, internal, received power average),
// 0x58 an external one (DDM implemented, external, average).
const INTERNAL = 0x68;
const EXTERNAL = 0x58;

describe('optical power', () => {
    const cases = [
        {
            name: 'rx internal: raw 0x1388 = 5000 -> 0.5 mW -> 10*log10(0.5) = -3.010299957 dBm',
            fn: 'getRxPower', cal: INTERNAL, a2: bytesAt(104, '1388'), want: -3.010299957,
        },
        {
            // coefficients Rx_PWR(4..0) at 56, 60, 64, 68, 72 = 1, 2, 4, 8, 16
            // raw 16: 1*65536 + 2*4096 + 4*256 + 8*16 + 16 = 74896 -> 7.4896 mW
            // 10*log10(7.4896) = 8.744586238 dBm
            name: 'rx external: polynomial with distinct coefficients',
            fn: 'getRxPower', cal: EXTERNAL,
            a2: { ...bytesAt(56, '3F800000' + '40000000' + '40800000' + '41000000' + '41800000'), ...bytesAt(104, '0010') },
            want: 8.744586238,
        },
        {
            // Rx_PWR(1) = 2, Rx_PWR(0) = 1000, others 0; raw 4000:
            // 2*4000 + 1000 = 9000 -> 0.9 mW -> -0.457574906 dBm
            name: 'rx external: linear part only',
            fn: 'getRxPower', cal: EXTERNAL,
            a2: { ...bytesAt(68, '40000000' + '447A0000'), ...bytesAt(104, '0FA0') },
            want: -0.457574906,
        },
        {
            name: 'rx internal: no light is -Infinity',
            fn: 'getRxPower', cal: INTERNAL, a2: bytesAt(104, '0000'), want: -Infinity,
        },
        {
            // slope/offset ignored when internal: raw 8000 -> 0.8 mW -> -0.969 -> -1.0 dBm
            name: 'tx internal: raw 0x1F40 = 8000 -> 0.8 mW -> -1.0 dBm',
            fn: 'getTxPower', cal: INTERNAL,
            a2: { ...bytesAt(80, '0180FC18'), ...bytesAt(102, '1F40') }, want: -1.0,
        },
        {
            // slope = 0x01 + 0x80/256 = 1.5; offset = 0xFC18 signed = -1000
            // raw 5000: 1.5*5000 - 1000 = 6500 -> 0.65 mW -> -1.870866 -> -1.9 dBm
            name: 'tx external: slope 1.5, offset -1000',
            fn: 'getTxPower', cal: EXTERNAL,
            a2: { ...bytesAt(80, '0180FC18'), ...bytesAt(102, '1388') }, want: -1.9,
        },
        {
            // slope = 2 + 0/256, offset +2000; raw 0x1F40 = 8000:
            // 16000 + 2000 = 18000 -> 1.8 mW -> 2.553 -> 2.6 dBm
            name: 'tx external: positive offset',
            fn: 'getTxPower', cal: EXTERNAL,
            a2: { ...bytesAt(80, '020007D0'), ...bytesAt(102, '1F40') }, want: 2.6,
        },
    ];
    for (const c of cases) {
        test(c.name, () => {
            setStore({ 0x38: { 92: c.cal }, 0x39: c.a2 });
            assert.equal(misc[c.fn](0x38, 0x39), c.want);
        });
    }
});

describe('command builders', () => {
    const cases = [
        {
            name: 'single write: count, value, then register',
            build: (l) => misc.load_singlecmd(l, 0x4B, 0x0C, 0xA5),
            cmd: 'w 4B 01 A5 0C\r\n', data: { i2caddr: 0x4B, reg: 0x0C, val: 0xA5 },
        },
        {
            name: 'single write: settings-valid mark',
            build: (l) => misc.load_singlecmd(l, 0x43, 0x01, 0x01),
            cmd: 'w 43 01 01 01\r\n', data: { i2caddr: 0x43, reg: 0x01, val: 0x01 },
        },
        {
            name: 'single write: a given command is used as is',
            build: (l) => misc.load_singlecmd(l, 0x43, 0x06, 0x00, 'w 43 01 5A 06\r\n'),
            cmd: 'w 43 01 5A 06\r\n', data: { i2caddr: 0x43, reg: 0x06, val: 0x00 },
        },
        {
            name: 'double write: low byte first',
            build: (l) => misc.load_doublecmd(l, 0x40, 0x10, 0x1234),
            cmd: 'x 40 02 10 34,12.\r\n', data: { i2caddr: 0x40, reg: 0x10, val: 0x1234 },
        },
        {
            name: 'triple serial: byte, then timeout low byte first',
            build: (l) => misc.load_triplecmd_Serial(l, 0x4B, 0x20, 0x05, 0x03E8),
            cmd: 'x 4B 03 20 05,E8,03.\r\n',
        },
        {
            name: 'triple standard: three bytes in order',
            build: (l) => misc.load_triplecmd_standard(l, 0x4B, 0x20, 1, 2, 0xFF),
            cmd: 'x 4B 03 20 01,02,FF.\r\n',
        },
        {
            name: 'quadra: byte, timeout low byte first, byte',
            build: (l) => misc.load_quadracmd(l, 0x4D, 0x30, 0x07, 0xABCD, 0x0F),
            cmd: 'x 4D 04 30 07,CD,AB,0F.\r\n',
        },
        {
            name: 'feature bytes: pairs from the end, page without padding',
            build: (l) => misc.load_featurebyte(l, 0x0A, '0123456789abcdef', 0x10),
            cmd: 'x A 08 10 EF,CD,AB,89,67,45,23,01.\r\n',
        },
    ];
    for (const c of cases) {
        test(c.name, () => {
            const list = [{ cmd: 'earlier\r\n' }];
            c.build(list);
            assert.equal(list.length, 2, 'appends one item');
            assert.equal(list[0].cmd, 'earlier\r\n');
            assert.equal(list[1].cmd, c.cmd);
            if (c.data) {
                assert.deepEqual(list[1].data, c.data);
            }
        });
    }
});

describe('decimalToCommandForm', () => {
    const cases = [
        [0x05, 1, '05'], [0xFF, 1, 'FF'], [0x1234, 2, '12,34'], [0xABC, 2, '0A,BC'],
        [0x0102, 3, '00,01,02'], [0, 2, '00,00'], [0xDEADBEEF, 4, 'DE,AD,BE,EF'],
    ];
    for (const [value, size, want] of cases) {
        test(`0x${value.toString(16)} in ${size} bytes is ${want}`, () => {
            assert.equal(misc.decimalToCommandForm(value, size), want);
        });
    }
});

describe('statistics reset commands', () => {
    const cases = [
        ['local', 1, 'w 43 01 00 07\r\n', 'w 43 01 01 07\r\n'],
        ['remote', 1, 'w 43 01 00 87\r\n', 'w 43 01 01 87\r\n'],
        ['localexpansion', 1, 'w 4B 01 00 07\r\n', 'w 4B 01 01 07\r\n'],
        ['localexpansion', 3, 'w 4F 01 00 07\r\n', 'w 4F 01 01 07\r\n'],
        ['remoteexpansion', 4, 'w 51 01 00 87\r\n', 'w 51 01 01 87\r\n'],
    ];
    for (const [type, card, zero, one] of cases) {
        test(`${type} card ${card}`, () => {
            const cmds = misc.resetStatisticsCommands(type, card).map((c) => c.cmd);
            assert.deepEqual(cmds, ['w 43 01 01 01\r\n', zero, one, zero]);
        });
    }
});

describe('status colouring', () => {
    // limits: high alarm 80, low alarm -10, high warning 70, low warning 0
    const cases = [
        [80, true, 'status error'], [-10, true, 'status error'], [75, true, 'status partial'],
        [0, true, 'status partial'], [70, true, 'status partial'], [25, true, 'status good'],
        [75, false, 'status good'], [85, false, 'status error'],
    ];
    for (const [val, sfp, want] of cases) {
        test(`${val} (${sfp ? 'SFP' : 'board'}) is ${want}`, () => {
            assert.equal(misc.getStatusClass(val, 80, -10, 70, 0, sfp), want);
        });
    }
    test('tooltip lists the four limits with three decimals', () => {
        const tip = misc.getStatusToolTip(80, -10, 70.5, 0);
        assert.ok(tip.startsWith('Warning & Alarm Levels...'));
        const order = ['High Alarm: 80.000', 'High Warning: 70.500', 'Low Warning: 0.000', 'Low Alarm: -10.000'];
        let at = 0;
        for (const part of order) {
            const i = tip.indexOf(part, at);
            assert.ok(i >= at, `${part} in order in ${JSON.stringify(tip)}`);
            at = i;
        }
    });
});

describe('formatting', () => {
    test('datetime is zero-padded local time with milliseconds', () => {
        assert.equal(misc.format_datetime(new Date(2024, 0, 5, 3, 4, 5, 6)), '2024-01-05 03:04:05.006');
    });
    const rounding = [[1.23456, 2, 1.23], [1.235001, 2, 1.24], [-0.96910013, 1, -1.0], [-Infinity, 9, -Infinity]];
    for (const [val, n, want] of rounding) {
        test(`limitDecimalPlaces(${val}, ${n}) is ${want}`, () => {
            assert.equal(misc.limitDecimalPlaces(val, n), want);
        });
    }
    test('zeropad pads on the left with the given character', () => {
        assert.equal(misc.zeropad('7', 3, '0'), '007');
        assert.equal(misc.zeropad('abc', 2, '0'), 'abc');
        assert.equal(misc.zeropad('1', 3, ' '), '  1');
    });
});
