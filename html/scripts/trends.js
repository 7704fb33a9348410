/* 507-KTE trends page: the link-health history of both ends plotted
   against the time of day, live from the module's history (fed by every
   page, link-watch.js) or from a continuous log file, with the SFP's own
   warning and alarm levels as bands, link-down, board-lost and
   other-board marks, zoom and pan on the time axis, a cursor that reads
   every value, and CSV and PNG exports. Charts by uPlot; the values and
   levels are trend-decode.js's. */

"use strict";

const TREND_POLL_MS = 2000;
// A fresh copy now and then: the module merges old points into coarser
// ones, which the increments since the newest point do not carry.
const TREND_RELOAD_MS = 5 * 60 * 1000;
const TREND_CHART_HEIGHT = 150;
const TREND_FILE_POINTS = 6000;
const TREND_COLOURS = ["#4fc3f7", "#ffb86c"];
const TREND_BAND_FILL = { warning: "rgba(242, 182, 50, 0.22)", alarm: "rgba(255, 95, 95, 0.22)" };
const TREND_LINK_DOWN_FILL = "rgba(169, 188, 203, 0.22)";
const TREND_LOST_FILL = "rgba(255, 95, 95, 0.10)";
const TREND_LOST_LINE = "#ff5f5f";
const TREND_CHANGE_LINE = "#c792ea";
const TREND_AXIS = { stroke: "#a9bccb", grid: { stroke: "rgba(47, 90, 120, 0.6)", width: 1 },
    ticks: { stroke: "rgba(47, 90, 120, 0.9)", width: 1 } };

// Each chart: the series (trend-decode.js ids) it plots, near end first;
// `levels`: its range always takes in the warning levels, so the bands show
// before a value reaches them.
const TREND_CHARTS = [
    { id: "rx", title: "Receive power (dBm)", series: ["near_rxPower", "far_rxPower"], levels: true },
    { id: "tx", title: "Transmit power (dBm)", series: ["near_txPower", "far_txPower"], levels: true },
    { id: "loss", title: "Link loss (dB): near to far, far to near", series: ["uplink_loss", "downlink_loss"] },
    { id: "temperature", title: "SFP temperature (\u00B0C)", series: ["near_temperature", "far_temperature"] },
    { id: "voltage", title: "Supply voltage (V)", series: ["near_voltage", "far_voltage"] },
    { id: "bias", title: "Laser bias (mA)", series: ["near_bias", "far_bias"] },
];

const trends = {
    mode: "live",          // or "file"
    points: [],            // { t, v, faults, n, min?, max? }, ascending
    events: [],            // { t, kind, text }
    rows: [],              // the point of each chart row, null for a gap
    plots: [],
    span: 0,               // ms shown; 0: everything
    end: null,             // right edge in ms; null: follow the newest point
    source: "",
    pollTimer: null,
    lastFull: 0,
    applying: false,
};

function $(id) {
    return document.getElementById(id);
}

function showTrendMessage(text, isError) {
    const el = $("trend_message");
    if (el.textContent !== text) el.textContent = text;
    el.className = isError ? "error" : "";
}

/* ---------- chart data ---------- */

// A gap in the samples (the board was away, no page read the SFPs) breaks
// the line rather than bridging it.
function trendRows(points) {
    const rows = [];
    for (let i = 0; i < points.length; i++) {
        if (i > 1) {
            const step = points[i - 1].t - points[i - 2].t;
            const gap = points[i].t - points[i - 1].t;
            if (gap > 5000 && gap > 3 * step) rows.push(null);
        }
        rows.push(points[i]);
    }
    return rows;
}

function chartData(chart) {
    const xs = [];
    const ys = chart.series.map(function () { return []; });
    trends.rows.forEach(function (p, i) {
        if (p === null) {
            xs.push((trends.rows[i - 1].t + trends.rows[i + 1].t) / 2000);
            ys.forEach(function (y) { y.push(null); });
            return;
        }
        xs.push(p.t / 1000);
        chart.series.forEach(function (id, k) { ys[k].push(p.v[trendSeriesIndex(id)]); });
    });
    return [xs].concat(ys);
}

function latestLimits() {
    return trends.events.length ? trendLimitsAt(trends.events, Infinity) : null;
}

function yRange(chart, min, max) {
    let lo = min;
    let hi = max;
    if (chart.levels) {
        const limits = latestLimits();
        chart.series.forEach(function (id) {
            const l = trendSeriesLimits(limits, TREND_SERIES[trendSeriesIndex(id)]);
            if (!l) return;
            [l.lowWarning, l.highWarning].forEach(function (v) {
                if (typeof v !== "number" || !isFinite(v)) return;
                lo = lo === null ? v : Math.min(lo, v);
                hi = hi === null ? v : Math.max(hi, v);
            });
        });
    }
    if (lo === null || hi === null || !isFinite(lo) || !isFinite(hi)) return [0, 1];
    const pad = Math.max((hi - lo) * 0.08, Math.abs(hi) * 0.01, 0.05);
    return [lo - pad, hi + pad];
}

/* ---------- bands and marks ---------- */

function xPos(u, ms) {
    return u.valToPos(ms / 1000, "x", true);
}

function fillSpan(u, fromMs, toMs, colour) {
    const b = u.bbox;
    const x0 = Math.max(b.left, xPos(u, fromMs));
    const x1 = Math.min(b.left + b.width, xPos(u, toMs));
    if (x1 <= x0) return;
    u.ctx.fillStyle = colour;
    u.ctx.fillRect(x0, b.top, x1 - x0, b.height);
}

function vLine(u, ms, colour) {
    const x = xPos(u, ms);
    const b = u.bbox;
    if (x < b.left || x > b.left + b.width) return;
    u.ctx.strokeStyle = colour;
    u.ctx.lineWidth = 2 * (window.devicePixelRatio || 1);
    u.ctx.beginPath();
    u.ctx.moveTo(x, b.top);
    u.ctx.lineTo(x, b.top + b.height);
    u.ctx.stroke();
}

function trendViewEdge(u, which) {
    return u.scales.x[which] * 1000;
}

// The warning and alarm bands of each end behind the lines, for the time
// each set of levels was in force (an SFP changed in between has its own).
function drawBands(u, chart) {
    if (!trends.points.length) return;
    const periods = trends.events.filter(function (e) { return e.kind === "limits"; });
    const first = trends.points[0].t;
    const last = trends.points[trends.points.length - 1].t;
    const b = u.bbox;
    const drawn = {};
    u.ctx.save();
    u.ctx.beginPath();
    u.ctx.rect(b.left, b.top, b.width, b.height);
    u.ctx.clip();
    // The first levels known stand for the time before them too, the last
    // ones for the time after: an SFP keeps its levels.
    periods.forEach(function (e, i) {
        const from = i === 0 ? Math.min(first, e.t, trendViewEdge(u, "min")) : e.t;
        const to = i + 1 < periods.length ? periods[i + 1].t : Math.max(last, trendViewEdge(u, "max"));
        const limits = trendLimitsAt([e], e.t);
        chart.series.forEach(function (id) {
            trendBands(trendSeriesLimits(limits, TREND_SERIES[trendSeriesIndex(id)])).forEach(function (band) {
                const key = [from, to, band.lo, band.hi, band.level].join(":");
                if (drawn[key]) return;
                drawn[key] = true;
                const yTop = band.hi === Infinity ? b.top : u.valToPos(band.hi, "y", true);
                const yBottom = band.lo === -Infinity ? b.top + b.height : u.valToPos(band.lo, "y", true);
                const x0 = Math.max(b.left, xPos(u, from));
                const x1 = Math.min(b.left + b.width, xPos(u, to));
                if (x1 <= x0 || yBottom <= yTop) return;
                u.ctx.fillStyle = TREND_BAND_FILL[band.level];
                u.ctx.fillRect(x0, yTop, x1 - x0, yBottom - yTop);
            });
        });
    });
    u.ctx.restore();
}

// Where the link was down, where the board was away, and where another
// board took its place.
function trendMarks() {
    const marks = [];
    let down = null;
    trends.points.forEach(function (p) {
        if (p.faults && down === null) down = p.t;
        if (!p.faults && down !== null) {
            marks.push({ kind: "down", from: down, to: p.t });
            down = null;
        }
    });
    if (down !== null) marks.push({ kind: "down", from: down, to: trends.points[trends.points.length - 1].t + 1000 });
    let lost = null;
    trends.events.forEach(function (e) {
        if (e.kind === "board") {
            const s = Number(e.text);
            if ((s === eBoardStatus_Lost || s === eBoardStatus_Unavailable) && lost === null) lost = e.t;
            if (s === eBoardStatus_Connected && lost !== null) {
                marks.push({ kind: "lost", from: lost, to: e.t });
                lost = null;
            }
        } else if (e.kind === "change") {
            marks.push({ kind: "change", from: e.t, to: e.t, text: e.text });
        }
    });
    if (lost !== null) marks.push({ kind: "lost", from: lost, to: Date.now() });
    return marks;
}

function drawMarks(u) {
    trendMarks().forEach(function (m) {
        if (m.kind === "down") fillSpan(u, m.from, m.to, TREND_LINK_DOWN_FILL);
        if (m.kind === "lost") {
            fillSpan(u, m.from, m.to, TREND_LOST_FILL);
            vLine(u, m.from, TREND_LOST_LINE);
        }
        if (m.kind === "change") vLine(u, m.from, TREND_CHANGE_LINE);
    });
}

/* ---------- cursor ---------- */

function formatValue(series, v) {
    if (v === null || v === undefined) return "\u2014";
    return Number(v).toFixed(series.decimals) + " " + series.unit;
}

function readoutRow(table, label, text, cls) {
    const tr = document.createElement("tr");
    const a = document.createElement("td");
    a.textContent = label;
    const b = document.createElement("td");
    b.className = "v" + (cls ? " " + cls : "");
    b.textContent = text;
    tr.appendChild(a);
    tr.appendChild(b);
    table.appendChild(tr);
}

function showReadout(idx) {
    const p = idx === null || idx === undefined ? null : trends.rows[idx];
    const table = $("readout_values");
    while (table.firstChild) table.removeChild(table.firstChild);
    if (!p) {
        $("readout_time").textContent = "\u2014";
        $("readout_marks").textContent = "";
        return;
    }
    $("readout_time").textContent = format_datetime(new Date(p.t)) + (p.n > 1 ? " (" + p.n + " samples)" : "");
    const limits = trendLimitsAt(trends.events, p.t);
    TREND_SERIES.forEach(function (s, i) {
        const level = trendLevel(p.v[i], trendSeriesLimits(limits, s));
        let text = formatValue(s, p.v[i]);
        if (p.min && p.max && p.min[i] !== null && p.max[i] !== null && p.min[i] !== p.max[i]) {
            text += " (" + Number(p.min[i]).toFixed(s.decimals) + " to " + Number(p.max[i]).toFixed(s.decimals) + ")";
        }
        readoutRow(table, s.label, text + (level && level !== "normal" ? " " + level : ""), level);
    });
    readoutRow(table, "Uplink", p.faults & TREND_FAULT_UPLINK ? "down" : "up", p.faults & TREND_FAULT_UPLINK ? "alarm" : "");
    readoutRow(table, "Downlink", p.faults & TREND_FAULT_DOWNLINK ? "down" : "up", p.faults & TREND_FAULT_DOWNLINK ? "alarm" : "");
    const near = trendMarks().filter(function (m) { return m.kind !== "down" && m.from <= p.t + 60000 && m.to >= p.t - 60000; });
    $("readout_marks").textContent = near.map(function (m) {
        return m.kind === "lost" ? "Board lost at " + format_datetime(new Date(m.from)) : m.text;
    }).join("\n");
}

/* ---------- view ---------- */

function dataSpan() {
    if (!trends.points.length) return null;
    return { first: trends.points[0].t, last: trends.points[trends.points.length - 1].t };
}

function viewRange() {
    const d = dataSpan();
    if (!d) return null;
    if (!trends.span) return { min: d.first, max: Math.max(d.last, d.first + 60000) };
    const end = trends.end === null ? d.last : trends.end;
    return { min: end - trends.span, max: end };
}

function applyView() {
    const r = viewRange();
    document.querySelectorAll(".range").forEach(function (b) {
        b.setAttribute("aria-pressed", String(trends.end === null && Number(b.dataset.range) === trends.span));
    });
    if (!r) return;
    trends.applying = true;
    trends.plots.forEach(function (u) { u.setScale("x", { min: r.min / 1000, max: r.max / 1000 }); });
    trends.applying = false;
}

function setView(span, end) {
    const d = dataSpan();
    trends.span = Math.max(0, span);
    trends.end = d && end !== null && end >= d.last ? null : end;
    applyView();
}

function zoom(factor) {
    const r = viewRange();
    if (!r) return;
    const mid = (r.min + r.max) / 2;
    const span = Math.max(60000, (r.max - r.min) * factor);
    setView(span, mid + span / 2);
}

function pan(direction) {
    const r = viewRange();
    if (!r) return;
    const span = r.max - r.min;
    setView(span, r.max + direction * span / 2);
}

/* ---------- charts ---------- */

function chartWidth() {
    return Math.max(320, $("trend_charts").clientWidth - 14);
}

// Time of day on a 24-hour clock; the date too once the view spans days.
function timeLabels(u, splits) {
    const span = (u.scales.x.max - u.scales.x.min) * 1000;
    return splits.map(function (s) {
        const text = format_datetime(new Date(s * 1000));
        if (span > 36 * 3600 * 1000) return text.slice(5, 16);
        return span < 10 * 60 * 1000 ? text.slice(11, 19) : text.slice(11, 16);
    });
}

function makeChart(chart, host) {
    const box = document.createElement("section");
    box.className = "trend-chart";
    box.id = "chart_" + chart.id;
    const h = document.createElement("h3");
    h.textContent = chart.title;
    box.appendChild(h);
    host.appendChild(box);
    const opts = {
        width: chartWidth(),
        height: TREND_CHART_HEIGHT,
        legend: { show: false },
        cursor: { sync: { key: "trends" }, drag: { x: true, y: false, setScale: false }, points: { size: 6 } },
        scales: { x: { time: true }, y: { range: function (u, min, max) { return yRange(chart, min, max); } } },
        axes: [Object.assign({ values: timeLabels }, TREND_AXIS), Object.assign({ size: 56 }, TREND_AXIS)],
        series: [{}].concat(chart.series.map(function (id, k) {
            return { label: TREND_SERIES[trendSeriesIndex(id)].label, stroke: TREND_COLOURS[k], width: 1.5,
                spanGaps: false };
        })),
        hooks: {
            drawClear: [function (u) { drawBands(u, chart); }],
            draw: [drawMarks],
            setCursor: [function (u) { showReadout(u.cursor.idx); }],
            setSelect: [function (u) {
                if (u.select.width < 4) return;
                const min = u.posToVal(u.select.left, "x") * 1000;
                const max = u.posToVal(u.select.left + u.select.width, "x") * 1000;
                u.setSelect({ left: 0, width: 0, top: 0, height: 0 }, false);
                setView(max - min, max);
            }],
        },
    };
    const u = new uPlot(opts, chartData(chart), box);
    u.over.addEventListener("dblclick", function () { setView(0, null); });
    return u;
}

function redraw() {
    trends.rows = trendRows(trends.points);
    if (trends.plots.length === 0) {
        const host = $("trend_charts");
        trends.plots = TREND_CHARTS.map(function (c) { return makeChart(c, host); });
    } else {
        trends.plots.forEach(function (u, i) { u.setData(chartData(TREND_CHARTS[i]), false); });
    }
    applyView();
    trends.plots.forEach(function (u) { u.redraw(false, true); });
}

/* ---------- live history ---------- */

function mergeHistory(h) {
    if (h.points.length) {
        const from = h.points[0].t;
        while (trends.points.length && trends.points[trends.points.length - 1].t >= from) trends.points.pop();
        trends.points = trends.points.concat(h.points);
    }
    const seen = {};
    trends.events.forEach(function (e) { seen[e.t + e.kind + e.text] = true; });
    h.events.forEach(function (e) {
        if (!seen[e.t + e.kind + e.text]) trends.events.push(e);
    });
}

function liveSourceText() {
    const n = trends.points.length;
    if (!n) return "Live: no samples yet. The history fills while the board is connected.";
    return "Live, since " + format_datetime(new Date(trends.points[0].t)).slice(0, 19);
}

function pollHistory() {
    if (trends.mode !== "live") return;
    const full = Date.now() - trends.lastFull >= TREND_RELOAD_MS || !trends.points.length;
    const since = full ? 0 : trends.points[trends.points.length - 1].t;
    window.qtobj.trend_history(String(since), function (json) {
        if (trends.mode !== "live") return;
        let h;
        try {
            h = trendFromHistory(String(json || ""));
        } catch (e) {
            showTrendMessage("The module's history could not be read: " + e.message, true);
            return;
        }
        if (full) {
            trends.lastFull = Date.now();
            trends.points = [];
            trends.events = [];
        }
        mergeHistory(h);
        $("trend_source").textContent = liveSourceText();
        redraw();
    });
}

function goLive() {
    trends.mode = "live";
    trends.points = [];
    trends.events = [];
    trends.lastFull = 0;
    $("trend_live").hidden = true;
    showTrendMessage("");
    setView(trends.span, null);
    pollHistory();
    if (trends.pollTimer === null) trends.pollTimer = setInterval(pollHistory, TREND_POLL_MS);
}

/* ---------- log files ---------- */

async function openLog() {
    let text;
    try {
        text = await pickTextFile("Open Continuous Log", "Continuous log (*.jsonl *.json *.log *.txt);;All files (*)");
    } catch (e) {
        showTrendMessage(e.message, true);
        return;
    }
    if (text === null) return;
    const log = trendFromLog(text);
    const name = sessionStorage.getItem("fileName") || "";
    if (!log.points.length) {
        showTrendMessage("\"" + name + "\" holds no records of the SFP or link pages" +
            (log.skipped ? " (" + log.skipped + " line(s) are not log records)" : "") + ". Nothing to plot.", true);
        return;
    }
    trends.mode = "file";
    if (trends.pollTimer !== null) {
        clearInterval(trends.pollTimer);
        trends.pollTimer = null;
    }
    trends.points = trendDecimate(log.points, TREND_FILE_POINTS);
    trends.events = log.events;
    $("trend_live").hidden = false;
    $("trend_source").textContent = "Log file: " + name;
    showTrendMessage(log.records + " records from " + format_datetime(new Date(log.points[0].t)).slice(0, 19) +
        " to " + format_datetime(new Date(log.points[log.points.length - 1].t)).slice(0, 19) +
        (log.skipped ? "; " + log.skipped + " line(s) that are not log records were skipped" : "") + ".");
    trends.span = 0;
    trends.end = null;
    redraw();
}

/* ---------- exports ---------- */

function pointsInView() {
    const r = viewRange();
    if (!r) return [];
    return trends.points.filter(function (p) { return p.t >= r.min && p.t <= r.max; });
}

async function exportCsv() {
    const points = pointsInView();
    if (!points.length) {
        showTrendMessage("Nothing to export: no samples in the time shown.", true);
        return;
    }
    const path = await bridgeCall("save_file_dialog", "Export Trends as CSV", "CSV files (*.csv)",
        "trends-" + filesStamp(new Date()) + ".csv", FILE_DIALOG_KEY);
    if (!path) return;
    try {
        await writeTextFile(String(path), trendCsv(points));
        showTrendMessage(points.length + " rows exported to " + path + ".");
    } catch (e) {
        showTrendMessage(e.message, true);
    }
}

// The charts as one picture, with a heading naming the source and the time
// shown.
function chartsPicture() {
    const scale = window.devicePixelRatio || 1;
    const r = viewRange();
    const head = 34 * scale;
    const title = 20 * scale;
    const width = Math.max.apply(null, trends.plots.map(function (u) { return u.ctx.canvas.width; }));
    const height = head + trends.plots.reduce(function (h, u) { return h + title + u.ctx.canvas.height; }, 0);
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    const ctx = canvas.getContext("2d");
    ctx.fillStyle = "#0b2233";
    ctx.fillRect(0, 0, width, height);
    ctx.fillStyle = "#ebebeb";
    ctx.font = (15 * scale) + "px sans-serif";
    ctx.fillText("507-KTE link-health trends, " + $("trend_source").textContent +
        (r ? " \u2014 " + format_datetime(new Date(r.min)).slice(0, 19) + " to " +
            format_datetime(new Date(r.max)).slice(0, 19) : ""), 8 * scale, 22 * scale);
    let y = head;
    trends.plots.forEach(function (u, i) {
        ctx.fillStyle = "#a9bccb";
        ctx.font = (13 * scale) + "px sans-serif";
        ctx.fillText(TREND_CHARTS[i].title + "   (near: blue, far: orange)", 8 * scale, y + 15 * scale);
        y += title;
        ctx.drawImage(u.ctx.canvas, 0, y);
        y += u.ctx.canvas.height;
    });
    return canvas;
}

async function exportPng() {
    if (!trends.points.length) {
        showTrendMessage("Nothing to export: no samples yet.", true);
        return;
    }
    const data = chartsPicture().toDataURL("image/png").split(",")[1];
    const path = await bridgeCall("save_file_dialog", "Export Trends as PNG", "PNG images (*.png)",
        "trends-" + filesStamp(new Date()) + ".png", FILE_DIALOG_KEY);
    if (!path) return;
    const handle = Number(await bridgeCall("fopen", String(path)));
    if (!(handle >= 0)) {
        showTrendMessage("Unable to open \"" + path + "\" for writing.", true);
        return;
    }
    const ok = await bridgeCall("fwrite_base64", handle, data);
    await bridgeCall("fclose", handle);
    if (ok !== true && String(ok) !== "true") showTrendMessage("Unable to write \"" + path + "\".", true);
    else showTrendMessage("Charts exported to " + path + ".");
}

/* ---------- start ---------- */

function startTrendsPage() {
    window.specs = {
        dataset: { oneshot: { local: [[]], remote: [[]] }, refresh: { local: [[]], remote: [[]] } },
        elements: [],
    };
    window.on_board_enabled = function (enabled) {
        if (enabled && !offlineModeEnabled()) startDataRefresh();
    };
    init_qtcomms(function () {
        if (!offlineModeEnabled()) window.on_board_enabled(window.board_enabled);
        $("trend_open").addEventListener("click", openLog);
        $("trend_live").addEventListener("click", goLive);
        $("trend_csv").addEventListener("click", exportCsv);
        $("trend_png").addEventListener("click", exportPng);
        $("trend_in").addEventListener("click", function () { zoom(0.5); });
        $("trend_out").addEventListener("click", function () { zoom(2); });
        $("trend_left").addEventListener("click", function () { pan(-1); });
        $("trend_right").addEventListener("click", function () { pan(1); });
        document.querySelectorAll(".range").forEach(function (b) {
            b.addEventListener("click", function () { setView(Number(b.dataset.range), null); });
        });
        document.addEventListener("keydown", function (ev) {
            if (ev.target && /INPUT|SELECT|TEXTAREA/.test(ev.target.tagName)) return;
            if (ev.key === "ArrowLeft") pan(-1);
            else if (ev.key === "ArrowRight") pan(1);
            else if (ev.key === "+" || ev.key === "=") zoom(0.5);
            else if (ev.key === "-") zoom(2);
        });
        window.addEventListener("resize", function () {
            trends.plots.forEach(function (u) { u.setSize({ width: chartWidth(), height: TREND_CHART_HEIGHT }); });
        });
        trends.span = 3600000;
        redraw();
        document.body.style.visibility = "visible";
        goLive();
    });
}

if (typeof document !== "undefined" && typeof window !== "undefined" && typeof init_qtcomms === "function") {
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", startTrendsPage);
    else startTrendsPage();
}
