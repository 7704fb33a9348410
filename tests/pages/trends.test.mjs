// Link-health trends under Node (html/scripts/trend-decode.js): the sample
// and levels of a register store, the bands, buckets, a continuous log and
// the CSV. Stores come from the simulator's register fixture, whose values
// are known: near TX -3.0 dBm, RX -5.0 dBm, 34.5 C, 3.30 V, 6.0 mA; far
// TX -2.8, RX -5.3 dBm, 36.2 C, 3.28 V, 6.4 mA; RX levels 0 / -1 / -20 / -22.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { loadFixture } from './stackview-harness.mjs';

const require = createRequire(import.meta.url);
const td = require('../../html/scripts/trend-decode.js');

function storeOf(pages) {
    const spaces = () => [new Array(128).fill(null), new Array(128).fill(null), new Array(128).fill(null)];
    const store = { local: spaces(), remote: spaces() };
    for (const [p, regs] of Object.entries(pages)) store.local[0][Number(p)] = regs.slice();
    return store;
}
const sim = () => storeOf(loadFixture('board-sim-internal.json'));
const hex2 = (v) => v.toString(16).toUpperCase().padStart(2, '0');
const setWord = (store, page, reg, v) => { store.local[0][page][reg] = hex2(v >> 8); store.local[0][page][reg + 1] = hex2(v & 0xFF); };
const near = (v, want, digits = 2) => (v === null ? null : Number(v.toFixed(digits))) === want;

describe('a sample of the store', () => {
    const i = (id) => td.trendSeriesIndex(id);
    const cases = [
        ['both ends as the simulator reads them', (s) => s, {
            near_txPower: -3.0, near_rxPower: -5.0, near_temperature: 34.5, near_voltage: 3.3, near_bias: 6.0,
            far_txPower: -2.8, far_rxPower: -5.3, far_temperature: 36.2, far_voltage: 3.28, far_bias: 6.4,
            uplink_loss: 2.3, downlink_loss: 2.2 }, 0],
        // Raw 0x0059 = 89 x 0.1 uW = -20.5 dBm: below the warning level.
        ['the near receiver dimmed', (s) => { setWord(s, 0x39, 104, 0x59); return s; },
            { near_rxPower: -20.51, downlink_loss: 17.71 }, 0],
        // No light: no power in dBm, no loss; the link bits say why.
        ['no light at the far end, link down', (s) => {
            setWord(s, 0x59, 104, 0); s.local[0][0x42][6] = '08'; s.local[0][0x62][6] = '08'; return s;
        }, { far_rxPower: null, uplink_loss: null, near_rxPower: -5.0 }, td.TREND_FAULT_UPLINK | td.TREND_FAULT_DOWNLINK],
        ['no SFP in the far cage', (s) => { s.local[0][0x58][0] = '00'; return s; },
            { far_txPower: null, far_temperature: null, uplink_loss: null, downlink_loss: null, near_txPower: -3.0 }, 0],
        ['far pages never read', (s) => { s.local[0][0x58] = null; s.local[0][0x59] = null; s.local[0][0x62] = null; return s; },
            { far_rxPower: null, far_bias: null, near_bias: 6.0 }, 0],
    ];
    for (const [name, change, want, faults] of cases) {
        test(name, () => {
            const sample = td.trendSample(change(sim()), 1234);
            assert.equal(sample.t, 1234);
            assert.equal(sample.v.length, td.TREND_SERIES_COUNT);
            for (const [id, v] of Object.entries(want)) {
                assert.ok(near(sample.v[i(id)], v), `${id}: ${sample.v[i(id)]} != ${v}`);
            }
            assert.equal(sample.faults, faults);
        });
    }
    test('the page store is left as it was', () => {
        globalThis.i2c = 'page store';
        td.trendSample(sim(), 0);
        assert.equal(globalThis.i2c, 'page store');
    });
});

describe('levels and bands', () => {
    const limits = td.trendLimits(sim());
    test('each end\'s levels in the quantities\' units', () => {
        const rx = limits.near.rxPower;
        assert.deepEqual([rx.highAlarm, rx.highWarning, rx.lowWarning].map((v) => Number(v.toFixed(1))), [0, -1, -20]);
        assert.equal(Number(limits.far.temperature.highWarning.toFixed(1)), 80);
        assert.equal(td.trendLimits(storeOf({})).near, null, 'no SFP pages, no levels');
    });
    const rx = limits.near.rxPower;
    const level = [[-5, 'normal'], [-20.5, 'warning'], [-0.5, 'warning'], [-23, 'alarm'], [0.5, 'alarm'], [null, '']];
    for (const [v, want] of level) {
        test(`receive power ${v} dBm is ${want || 'nothing'}`, () => assert.equal(td.trendLevel(v, rx), want));
    }
    test('bands: warning zones inside the alarm levels, alarm zones beyond', () => {
        const bands = td.trendBands({ highAlarm: 0, highWarning: -1, lowWarning: -20, lowAlarm: -22 });
        assert.deepEqual(bands, [
            { lo: 0, hi: Infinity, level: 'alarm' }, { lo: -1, hi: 0, level: 'warning' },
            { lo: -22, hi: -20, level: 'warning' }, { lo: -Infinity, hi: -22, level: 'alarm' }]);
        assert.deepEqual(td.trendBands({ highAlarm: 0, highWarning: 3, lowWarning: -20, lowAlarm: -22 }).map((b) => b.level),
            ['alarm', 'warning', 'alarm'], 'a warning level beyond its alarm gives no band');
        assert.deepEqual(td.trendBands(null), []);
    });
});

describe('buckets', () => {
    const p = (t, a, faults = 0) => ({ t, v: [a, null], faults });
    const cases = [
        ['three samples in one 10 s bucket', [p(1000, 1), p(4000, 2), p(9000, 6)], 10000,
            [{ t: 0, n: 3, v: [3, null], min: [1, null], max: [6, null], faults: 0 }]],
        ['a fault anywhere marks the bucket', [p(0, 1), p(5000, 1, 2), p(12000, 4)], 10000,
            [{ t: 0, n: 2, v: [1, null], min: [1, null], max: [1, null], faults: 2 },
             { t: 10000, n: 1, v: [4, null], min: [4, null], max: [4, null], faults: 0 }]],
        ['unknown values count for nothing', [p(0, null), p(1000, 5)], 10000,
            [{ t: 0, n: 2, v: [5, null], min: [5, null], max: [5, null], faults: 0 }]],
        ['buckets of buckets keep their weights and extremes',
            [{ t: 0, n: 3, v: [2, null], min: [0, null], max: [9, null], faults: 0 }, p(60000, 6)], 120000,
            [{ t: 0, n: 2, v: [3, null], min: [0, null], max: [9, null], faults: 0 }]],
    ];
    for (const [name, points, ms, want] of cases) {
        test(name, () => assert.deepEqual(td.trendDownsample(points, ms), want));
    }
    test('a day of samples every second decimates to the usual step that fits', () => {
        const points = [];
        for (let t = 0; t < 86400000; t += 1000) points.push(p(t, t % 7));
        const out = td.trendDecimate(points, 6000);
        assert.ok(out.length <= 6000, String(out.length));
        assert.equal(out[1].t - out[0].t, 30000);
        assert.equal(td.trendDecimate(points.slice(0, 10), 6000).length, 10, 'short series stay as they are');
    });
});

describe('history and log files', () => {
    test('the module\'s history: raw points, merged points with extremes, events', () => {
        const v = (x) => new Array(12).fill(x);
        const h = td.trendFromHistory(JSON.stringify({
            points: [[1000, 0, 1, ...v(1)], [60000, 1, 4, ...v(2), ...v(0), ...v(5)]],
            events: [[500, 'board', '3']],
        }));
        assert.deepEqual(h.points[0], { t: 1000, faults: 0, n: 1, v: v(1) });
        assert.deepEqual(h.points[1], { t: 60000, faults: 1, n: 4, v: v(2), min: v(0), max: v(5) });
        assert.deepEqual(h.events, [{ t: 500, kind: 'board', text: '3' }]);
    });
    test('log times are local times to the millisecond', () => {
        assert.equal(td.trendParseLogTime('2025-03-11 14:25:01.123'), new Date(2025, 2, 11, 14, 25, 1, 123).getTime());
        for (const bad of ['2025-03-11T14:25:01.123', '14:25:01', '', null]) assert.equal(td.trendParseLogTime(bad), null, String(bad));
    });
    const base = sim();
    const record = (description, time, pages) => JSON.stringify({ description, datetime: time,
        state: pages.map((p) => ({ module: 'local', memoryspace: 0, page: '0x' + p.toString(16), reg: base.local[0][p] })) });
    test('a log replays into samples and level changes; stray lines are counted', () => {
        const dimmed = JSON.parse(JSON.stringify(base.local[0][0x39]));
        dimmed[104] = '00'; dimmed[105] = '59';
        const text = [
            record('header', '2025-03-11 14:25:00.000', [0x38, 0x39, 0x58, 0x59, 0x42, 0x62, 0x40]),
            record('delta', '2025-03-11 14:25:01.000', [0x40]),   // not a trend page: no sample
            JSON.stringify({ description: 'delta', datetime: '2025-03-11 14:25:02.000',
                state: [{ module: 'local', memoryspace: 0, page: '0x39', reg: dimmed }] }),
            'this line is not JSON',
            '{"description":"delta"}',
            '',
        ].join('\r\n');
        const log = td.trendFromLog(text);
        assert.equal(log.records, 3);
        assert.equal(log.skipped, 2);
        assert.equal(log.points.length, 2);
        assert.equal(log.points[0].t, new Date(2025, 2, 11, 14, 25, 0).getTime());
        assert.ok(near(log.points[0].v[td.trendSeriesIndex('near_rxPower')], -5));
        assert.ok(near(log.points[1].v[td.trendSeriesIndex('near_rxPower')], -20.51));
        assert.equal(log.events.filter((e) => e.kind === 'limits').length, 1, 'the levels did not change');
        const limits = td.trendLimitsAt(log.events, log.points[1].t);
        assert.equal(td.trendLevel(log.points[1].v[td.trendSeriesIndex('near_rxPower')], limits.near.rxPower), 'warning');
    });
    test('an old log without the near SFP pages still plots the far end and the link', () => {
        const log = td.trendFromLog(record('header', '2025-03-11 14:25:00.000', [0x58, 0x59, 0x42]));
        const s = log.points[0];
        assert.equal(s.v[td.trendSeriesIndex('near_rxPower')], null);
        assert.ok(near(s.v[td.trendSeriesIndex('far_rxPower')], -5.3));
    });
    test('the levels in force at a time', () => {
        const ev = [{ t: 10, kind: 'limits', text: '{"a":1}' }, { t: 20, kind: 'board', text: '3' }, { t: 30, kind: 'limits', text: '{"a":2}' }];
        const cases = [[5, 1], [10, 1], [29, 1], [30, 2], [99, 2]];
        for (const [t, a] of cases) assert.equal(td.trendLimitsAt(ev, t).a, a, `at ${t}`);
        assert.equal(td.trendLimitsAt([], 5), null);
    });
});

test('CSV: a heading, local times, values with one more decimal than shown, link states', () => {
    const v = new Array(12).fill(null);
    v[0] = -3; v[1] = -20.5123;
    const csv = td.trendCsv([{ t: new Date(2025, 0, 2, 3, 4, 5, 6).getTime(), v, faults: td.TREND_FAULT_DOWNLINK, n: 3 }]);
    const [head, row, end] = csv.split('\r\n');
    assert.equal(head.split(',').length, 16);
    assert.match(head, /^Time,Near TX power \(dBm\),Near RX power \(dBm\),/);
    assert.equal(row, '2025-01-02 03:04:05.006,-3.00,-20.512,,,,,,,,,,,up,down,3');
    assert.equal(end, '');
});
