// Link-health trends of the 507-KTE: the sample the trends page plots,
// worked out from a register store with the pages' own SFP decoding
// (board-decode.js), the SFP's alarm and warning levels as bands, buckets
// for long series, the CSV export and the reading of a continuous log.
//
// Pure: no DOM, no bridge. Node loads it for tests (export at the end);
// a page loads it after misc.js and board-decode.js. Plain ES2017.

/* eslint-disable no-unused-vars */

var tdNode = typeof module !== 'undefined' && module.exports && typeof require === 'function';
var tdMisc = tdNode ? require('./misc.js') : null;
var tdDecode = tdNode ? require('./board-decode.js') : null;
// Where misc.js's getRegisterValue finds the register store.
var tdGlobal = typeof window !== 'undefined' ? window : globalThis;

// A runtime or decoding function by name: from the modules under Node, the
// page's globals in a page.
function tdFn(name) {
    if (tdDecode && typeof tdDecode[name] === 'function') return tdDecode[name];
    if (tdMisc && typeof tdMisc[name] === 'function') return tdMisc[name];
    return tdGlobal[name];
}

// ---------------------------------------------------------------------------
// Series
// ---------------------------------------------------------------------------

var TREND_ENDS = [{ key: 'near', side: 'local', title: 'Near' }, { key: 'far', side: 'remote', title: 'Far' }];
var TREND_QUANTITIES = [
    { key: 'txPower', title: 'TX power', unit: 'dBm', decimals: 1 },
    { key: 'rxPower', title: 'RX power', unit: 'dBm', decimals: 2 },
    { key: 'temperature', title: 'Temperature', unit: '\u00B0C', decimals: 1 },
    { key: 'voltage', title: 'Supply voltage', unit: 'V', decimals: 3 },
    { key: 'bias', title: 'Laser bias', unit: 'mA', decimals: 2 },
];

// The twelve values of a sample, in this order everywhere (the native
// history keeps them by position): each end's five SFP quantities, then
// the loss of each direction.
var TREND_SERIES = (function () {
    var out = [];
    TREND_ENDS.forEach(function (end) {
        TREND_QUANTITIES.forEach(function (q) {
            out.push({ id: end.key + '_' + q.key, end: end.key, quantity: q.key, unit: q.unit,
                decimals: q.decimals, label: end.title + ' ' + q.title });
        });
    });
    out.push({ id: 'uplink_loss', end: null, quantity: 'loss', unit: 'dB', decimals: 2,
        label: 'Loss near to far' });
    out.push({ id: 'downlink_loss', end: null, quantity: 'loss', unit: 'dB', decimals: 2,
        label: 'Loss far to near' });
    return out;
}());
var TREND_SERIES_COUNT = TREND_SERIES.length;

function trendSeriesIndex(id) {
    for (var i = 0; i < TREND_SERIES.length; i++) {
        if (TREND_SERIES[i].id === id) return i;
    }
    return -1;
}

// Link faults of a sample, as the ribbon's link lights tell them: the
// uplink from the near FPGA status page (0x42), the downlink from the far
// one (0x62), each faulty unless its link is valid and up.
var TREND_FAULT_UPLINK = 1;
var TREND_FAULT_DOWNLINK = 2;

// Pages whose replies change a sample: both ends' SFP pages and FPGA
// status pages.
var TREND_PAGES = [0x38, 0x39, 0x58, 0x59, 0x42, 0x62];

// ---------------------------------------------------------------------------
// Decoding a store
// ---------------------------------------------------------------------------

// Runs fn with misc.js's register decoding reading `store` instead of the
// page's own, and puts the page's back (the decoders read one global).
function withRegisterStore(store, fn) {
    var saved = tdGlobal.i2c;
    tdGlobal.i2c = store;
    try {
        return fn();
    } finally {
        tdGlobal.i2c = saved;
    }
}

function tdPage(store, page) {
    return store && store.local && store.local[0] ? store.local[0][page] : null;
}

function finiteOrNull(v) {
    return typeof v === 'number' && isFinite(v) ? v : null;
}

// Decoded value, or null when a register it needs was never read.
function tdTry(fn) {
    try {
        return fn();
    } catch (e) {
        return null;
    }
}

// An end's SFP can be decoded when both its pages were read and a module
// answers in the cage.
function trendSfpReadable(store, side) {
    var p = tdFn('endPages')(side);
    return !!(tdPage(store, p.sfpA0) && tdPage(store, p.sfpA2)) &&
        tdTry(function () { return tdFn('sfpPresent')(p.sfpA0); }) === true;
}

// Loss of one direction: what one end sends minus what the other receives.
function trendLoss(txDbm, rxDbm) {
    if (txDbm === null || rxDbm === null) return null;
    return tdFn('linkLoss')(txDbm, rxDbm);
}

// { t, v: [12 numbers or null], faults } of the store at time t (ms since
// the epoch). A receiver without light has no power in dBm: null, and the
// link fault tells why.
function trendSample(store, t) {
    return withRegisterStore(store, function () {
        var v = [];
        var byEnd = {};
        TREND_ENDS.forEach(function (end) {
            var p = tdFn('endPages')(end.side);
            var readable = trendSfpReadable(store, end.side);
            var values = TREND_QUANTITIES.map(function (q) {
                if (!readable) return null;
                return finiteOrNull(tdTry(function () { return tdFn('sfpValue')(p.sfpA0, p.sfpA2, q.key); }));
            });
            byEnd[end.key] = values;
            v = v.concat(values);
        });
        v.push(trendLoss(byEnd.near[0], byEnd.far[1]));
        v.push(trendLoss(byEnd.far[0], byEnd.near[1]));
        var faults = 0;
        [['local', TREND_FAULT_UPLINK], ['remote', TREND_FAULT_DOWNLINK]].forEach(function (f) {
            if (!tdPage(store, tdFn('endPages')(f[0]).fpga)) return;
            var link = tdTry(function () { return tdFn('linkStatus')(f[0]); });
            if (link && !(link.valid && link.up)) faults |= f[1];
        });
        return { t: t, v: v, faults: faults };
    });
}

// The SFP's own alarm and warning levels (A2 bytes 0-39) of each end, in
// the quantities' units: { near: { txPower: { highAlarm, lowAlarm,
// highWarning, lowWarning }, ... } or null, far: ... }.
function trendLimits(store) {
    return withRegisterStore(store, function () {
        var out = {};
        TREND_ENDS.forEach(function (end) {
            if (!trendSfpReadable(store, end.side)) {
                out[end.key] = null;
                return;
            }
            var p = tdFn('endPages')(end.side);
            var limits = {};
            TREND_QUANTITIES.forEach(function (q) {
                limits[q.key] = tdTry(function () { return tdFn('sfpThresholds')(p.sfpA0, p.sfpA2, q.key); });
            });
            out[end.key] = limits;
        });
        return out;
    });
}

// The levels of one series, or null (the losses have none).
function trendSeriesLimits(limits, series) {
    if (!limits || !series.end || !limits[series.end]) return null;
    return limits[series.end][series.quantity] || null;
}

// The value's state against its levels: "normal", "warning" or "alarm"
// (as the optical page colours it), or "" without levels or value.
function trendLevel(value, limits) {
    if (value === null || value === undefined || !limits) return '';
    return tdFn('sfpValueState')(value, limits).text;
}

// The bands drawn behind a series: the warning zones between the warning
// and alarm levels, the alarm zones beyond the alarm levels. Each band
// { lo, hi, level }, unbounded ends as +-Infinity; levels the SFP leaves
// inconsistent (a warning beyond its alarm) give no band.
function trendBands(limits) {
    if (!limits) return [];
    var out = [];
    var add = function (lo, hi, level) {
        if (typeof lo === 'number' && typeof hi === 'number' && !isNaN(lo) && !isNaN(hi) && lo < hi) {
            out.push({ lo: lo, hi: hi, level: level });
        }
    };
    add(limits.highAlarm, Infinity, 'alarm');
    add(limits.highWarning, limits.highAlarm, 'warning');
    add(limits.lowAlarm, limits.lowWarning, 'warning');
    add(-Infinity, limits.lowAlarm, 'alarm');
    return out;
}

// ---------------------------------------------------------------------------
// Buckets
// ---------------------------------------------------------------------------

// Points { t, v, faults } (ascending t) gathered into buckets of bucketMs
// aligned to the epoch: { t (bucket start), n, v (means), min, max,
// faults (any fault in the bucket) }. A value missing in every point of a
// bucket stays null.
function trendDownsample(points, bucketMs) {
    var out = [];
    var cur = null;
    var sums = null;
    var counts = null;
    var close = function () {
        if (!cur) return;
        cur.v = sums.map(function (s, i) { return counts[i] ? s / counts[i] : null; });
        out.push(cur);
    };
    points.forEach(function (p) {
        var start = Math.floor(p.t / bucketMs) * bucketMs;
        if (!cur || cur.t !== start) {
            close();
            cur = { t: start, n: 0, v: null, min: [], max: [], faults: 0 };
            sums = [];
            counts = [];
            for (var k = 0; k < p.v.length; k++) {
                cur.min.push(null);
                cur.max.push(null);
                sums.push(0);
                counts.push(0);
            }
        }
        cur.n += 1;
        cur.faults |= p.faults || 0;
        p.v.forEach(function (x, i) {
            var lo = p.min ? p.min[i] : x;
            var hi = p.max ? p.max[i] : x;
            if (x === null || x === undefined) return;
            var weight = p.n || 1;
            sums[i] += x * weight;
            counts[i] += weight;
            cur.min[i] = cur.min[i] === null ? lo : Math.min(cur.min[i], lo);
            cur.max[i] = cur.max[i] === null ? hi : Math.max(cur.max[i], hi);
        });
    });
    close();
    return out;
}

var TREND_STEPS_MS = [1000, 2000, 5000, 10000, 30000, 60000, 120000, 300000, 600000, 1800000, 3600000];

// At most maxPoints points for the chart: the series as it is when short
// enough, else in buckets of the smallest usual step that fits.
function trendDecimate(points, maxPoints) {
    if (points.length <= maxPoints) return points;
    var span = points[points.length - 1].t - points[0].t;
    var step = TREND_STEPS_MS[TREND_STEPS_MS.length - 1];
    for (var i = 0; i < TREND_STEPS_MS.length; i++) {
        if (span / TREND_STEPS_MS[i] <= maxPoints) {
            step = TREND_STEPS_MS[i];
            break;
        }
    }
    return trendDownsample(points, step);
}

// ---------------------------------------------------------------------------
// Native history and log files
// ---------------------------------------------------------------------------

// The native history's answer (JSON text) as { points, events, bucketMs }:
// a point is [t, faults, n, 12 means, and, when n > 1, 12 minima and 12
// maxima]; an event [t, kind, text].
function trendFromHistory(json) {
    var h = typeof json === 'string' ? JSON.parse(json || '{}') : (json || {});
    var points = (h.points || []).map(function (a) {
        var n = a[2];
        var v = a.slice(3, 3 + TREND_SERIES_COUNT);
        var p = { t: a[0], faults: a[1], n: n, v: v };
        if (a.length >= 3 + 3 * TREND_SERIES_COUNT) {
            p.min = a.slice(3 + TREND_SERIES_COUNT, 3 + 2 * TREND_SERIES_COUNT);
            p.max = a.slice(3 + 2 * TREND_SERIES_COUNT, 3 + 3 * TREND_SERIES_COUNT);
        }
        return p;
    });
    var events = (h.events || []).map(function (e) { return { t: e[0], kind: e[1], text: e[2] }; });
    return { points: points, events: events };
}

// "YYYY-MM-DD hh:mm:ss.mmm", local time as the continuous log writes it,
// to ms since the epoch; null when it is not such a time.
function trendParseLogTime(text) {
    var m = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\.(\d{3})$/.exec(String(text || ''));
    if (!m) return null;
    var d = new Date(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6], +m[7]);
    return isNaN(d.getTime()) ? null : d.getTime();
}

function tdEmptyStore() {
    var store = {};
    ['local', 'remote'].forEach(function (m) {
        store[m] = [];
        for (var s = 0; s < 3; s++) {
            var slots = [];
            for (var p = 0; p < 128; p++) slots.push(null);
            store[m].push(slots);
        }
    });
    return store;
}

// A continuous log (JSON lines: a header with the state of the logged
// pages, then one delta record per page read) replayed into a store: a
// sample after the header and after every record of a trend page, an
// event whenever an SFP's levels change. Lines that are not records are
// counted and skipped, so a log cut short by a full disk still plots.
function trendFromLog(text) {
    var store = tdEmptyStore();
    var points = [];
    var events = [];
    var skipped = 0;
    var records = 0;
    var lastLimits = null;
    String(text || '').split('\n').forEach(function (line) {
        var l = line.trim();
        if (!l) return;
        var rec;
        try {
            rec = JSON.parse(l);
        } catch (e) {
            skipped++;
            return;
        }
        var t = rec ? trendParseLogTime(rec.datetime) : null;
        if (!rec || !Array.isArray(rec.state) || t === null) {
            skipped++;
            return;
        }
        records++;
        var touched = rec.description === 'header';
        rec.state.forEach(function (entry) {
            if (!entry || entry.module !== 'local' || Number(entry.memoryspace) !== 0) return;
            var page = parseInt(String(entry.page), 16);
            if (!(page >= 0 && page < 128) || !Array.isArray(entry.reg)) return;
            store.local[0][page] = entry.reg.slice(0, 256);
            if (TREND_PAGES.indexOf(page) >= 0) touched = true;
        });
        if (!touched) return;
        var limits = JSON.stringify(trendLimits(store));
        if (limits !== lastLimits) {
            events.push({ t: t, kind: 'limits', text: limits });
            lastLimits = limits;
        }
        points.push(trendSample(store, t));
    });
    return { points: points, events: events, records: records, skipped: skipped };
}

// The levels in force at time t: the last "limits" event at or before t
// (the first one for an earlier t), or null.
function trendLimitsAt(events, t) {
    var found = null;
    for (var i = 0; i < events.length; i++) {
        if (events[i].kind !== 'limits') continue;
        if (found === null || events[i].t <= t) found = events[i];
        if (events[i].t > t) break;
    }
    if (!found) return null;
    try {
        return typeof found.text === 'string' ? JSON.parse(found.text) : found.text;
    } catch (e) {
        return null;
    }
}

// ---------------------------------------------------------------------------
// Export
// ---------------------------------------------------------------------------

function tdCsvNumber(v, decimals) {
    return v === null || v === undefined ? '' : Number(v).toFixed(decimals);
}

// The points as CSV: local time, the twelve series (bucket means), and
// each direction's link state. Buckets of several samples also carry
// their count.
function trendCsv(points) {
    var head = ['Time'].concat(TREND_SERIES.map(function (s) { return s.label + ' (' + s.unit + ')'; }))
        .concat(['Uplink', 'Downlink', 'Samples']);
    var rows = [head.join(',')];
    points.forEach(function (p) {
        var row = [tdFn('format_datetime')(new Date(p.t))];
        TREND_SERIES.forEach(function (s, i) { row.push(tdCsvNumber(p.v[i], s.decimals + 1)); });
        row.push(p.faults & TREND_FAULT_UPLINK ? 'down' : 'up');
        row.push(p.faults & TREND_FAULT_DOWNLINK ? 'down' : 'up');
        row.push(String(p.n || 1));
        rows.push(row.join(','));
    });
    return rows.join('\r\n') + '\r\n';
}

if (tdNode) {
    module.exports = {
        TREND_SERIES, TREND_SERIES_COUNT, TREND_QUANTITIES, TREND_ENDS, TREND_PAGES,
        TREND_FAULT_UPLINK, TREND_FAULT_DOWNLINK,
        trendSeriesIndex, withRegisterStore, trendSample, trendLimits, trendSeriesLimits, trendLevel,
        trendBands, trendDownsample, trendDecimate, trendFromHistory, trendParseLogTime, trendFromLog,
        trendLimitsAt, trendCsv,
    };
}
