/* 517-QLM advanced page: read and write registers, and save and load
   register snapshots ("Data Snapshot: QLM", the format and checks of
   stack-files.js, offline mode through bridge-files.js).

   Reads use the module's own whole-page read ("mf00r 00 00 PP 00 100"),
   the form of its default refresh; the page then shows the registers asked
   for. Writes use "mf00w 00 00 PP SS CCC b1,...,bn.", the read's fields
   followed by the bytes as a block write gives them, and every write is
   read back. The request parsers at the top are pure and are loaded by
   Node for tests. */

"use strict";

/* ================= pure: requests ================= */

const QLM_ADV_MAX_PAGE = 0x7F;
const QLM_ADV_MAX_WRITE = 16;

if (typeof module !== "undefined" && module.exports) {
    // eslint-disable-next-line no-var
    var qlmGrid = require("./qlm-grid.js");
    // eslint-disable-next-line no-var, no-redeclare
    var qlmHex2 = qlmGrid.qlmHex2, qlmReadCommand = qlmGrid.qlmReadCommand;
}

// A hexadecimal field: optional "0x", one or two digits, at most max.
function qlmHexField(text, label, max) {
    const t = String(text === undefined || text === null ? "" : text).trim().replace(/^0x/i, "");
    if (!/^[0-9a-f]{1,2}$/i.test(t) || parseInt(t, 16) > max) {
        return { ok: false, message: label + " must be a hexadecimal number from 00 to " + qlmHex2(max) + "." };
    }
    return { ok: true, value: parseInt(t, 16) };
}

function qlmPageAndRegister(pageText, registerText) {
    const page = qlmHexField(pageText, "Page", QLM_ADV_MAX_PAGE);
    if (!page.ok) return { ok: false, field: "raw_page", message: page.message };
    const start = qlmHexField(registerText, "Register", 0xFF);
    if (!start.ok) return { ok: false, field: "raw_register", message: start.message };
    return { ok: true, page: page.value, start: start.value };
}

// { ok, cmd, page, start, count } or { ok: false, field, message }.
function qlmParseRead(pageText, registerText, countText) {
    const at = qlmPageAndRegister(pageText, registerText);
    if (!at.ok) return at;
    const left = 256 - at.start;
    const c = String(countText === undefined || countText === null ? "" : countText).trim();
    const count = /^[0-9]{1,3}$/.test(c) ? parseInt(c, 10) : NaN;
    if (!(count >= 1 && count <= left)) {
        return { ok: false, field: "raw_count", message: "Count must be a whole number from 1 to " + left +
            " (the registers left on the page from 0x" + qlmHex2(at.start) + ")." };
    }
    return { ok: true, cmd: qlmReadCommand(at.page), page: at.page, start: at.start, count: count };
}

function qlmWriteCommand(page, start, bytes) {
    return "mf00w 00 00 " + qlmHex2(page) + " " + qlmHex2(start) + " " +
        ("00" + bytes.length.toString(16).toUpperCase()).slice(-3) + " " + bytes.map(qlmHex2).join(",") + ".\r\n";
}

// { ok, cmd, page, start, bytes } or { ok: false, field, message }.
function qlmParseWrite(pageText, registerText, dataText) {
    const at = qlmPageAndRegister(pageText, registerText);
    if (!at.ok) return at;
    const parts = String(dataText === undefined || dataText === null ? "" : dataText).trim()
        .split(/[\s,]+/).filter(function (p) { return p.length > 0; });
    if (parts.length === 0) {
        return { ok: false, field: "raw_data", message: "Give the bytes to write, in hexadecimal (for example 01 0F)." };
    }
    const bytes = [];
    for (let i = 0; i < parts.length; i++) {
        const b = qlmHexField(parts[i], "Byte " + (i + 1) + " (\"" + parts[i] + "\")", 0xFF);
        if (!b.ok) return { ok: false, field: "raw_data", message: b.message };
        bytes.push(b.value);
    }
    const left = 256 - at.start;
    if (bytes.length > left) {
        return { ok: false, field: "raw_data", message: "Only " + left + " register(s) are left on the page from 0x" +
            qlmHex2(at.start) + "." };
    }
    if (bytes.length > QLM_ADV_MAX_WRITE) {
        return { ok: false, field: "raw_data", message: "Write at most " + QLM_ADV_MAX_WRITE + " bytes at a time." };
    }
    return { ok: true, cmd: qlmWriteCommand(at.page, at.start, bytes), page: at.page, start: at.start, bytes: bytes };
}

// Registers as "0x30: 5A" or "0x30-0x32: 5A 00 01".
function qlmRangeText(start, values) {
    const last = start + values.length - 1;
    return "0x" + qlmHex2(start) + (values.length > 1 ? "-0x" + qlmHex2(last) : "") + ": " + values.join(" ");
}

/* ================= page ================= */

const QLM_ADV_TIMEOUT_MS = 5000;
const QLM_BOARD_TYPE = "QLM";
const qadv = { pending: null, status: null, busy: false, grid: null, handedOver: false };

function qEl(id) {
    return document.getElementById(id);
}

function qMessage(id, text, kind) {
    const el = qEl(id);
    el.textContent = text;
    el.className = "message" + (kind ? " " + kind : "");
}

function onQlmStatus(text) {
    const t = String(text);
    if (t.indexOf("COMMAND FAILED") >= 0) qadv.status = "COMMAND FAILED";
    else if (t.indexOf("COMMAND SUCCESSFUL") >= 0) qadv.status = "COMMAND SUCCESSFUL";
}

// Called by the runtime once the reply is stored: only the command this
// page waits for is taken.
function onQlmAnswer(page, start, count, r) {
    const p = qadv.pending;
    if (!p || !r || r.cmdline !== p.cmd) return;
    clearTimeout(p.timer);
    qadv.pending = null;
    p.resolve({ failed: qadv.status === "COMMAND FAILED", hasData: r.hasData });
}

// Sends one command and waits for its reply; after the time-out the module
// is flushed, so that its queue does not stay blocked.
function qlmAsk(cmd) {
    if (qadv.pending) return Promise.reject(new Error("Another command is still waiting for its reply."));
    return new Promise(function (resolve, reject) {
        qadv.status = null;
        qadv.pending = {
            cmd: cmd, resolve: resolve,
            timer: setTimeout(function () {
                qadv.pending = null;
                set_comms_message("COMMAND TIMED OUT");
                window.qtobj.flush();
                reject(new Error("No reply from the board within " + QLM_ADV_TIMEOUT_MS / 1000 + " s."));
            }, QLM_ADV_TIMEOUT_MS),
        };
        window.qtobj.execcmd(cmd);
    });
}

const QLM_ADV_BUTTONS = ["raw_read", "raw_write", "save_snapshot", "load_snapshot"];
const QLM_ADV_LIVE_ONLY = ["raw_read", "raw_write"];

function qlmButtonsBusy(busy) {
    QLM_ADV_BUTTONS.forEach(function (id) {
        qEl(id).disabled = busy || (offlineModeEnabled() && QLM_ADV_LIVE_ONLY.indexOf(id) >= 0);
    });
}

function qlmRequireBoard() {
    if (offlineModeEnabled()) throw new Error("The page shows a register snapshot. Leave offline mode to reach the board.");
    if (!window.board_enabled) throw new Error("The board is not connected. Select its port in the ribbon's settings menu.");
}

// Runs an operation with the buttons disabled; a failure ends as a message
// and an alert. Once offline mode has taken over, the page is its.
async function qlmOperation(messageId, body) {
    if (qadv.busy) return;
    qadv.busy = true;
    qlmButtonsBusy(true);
    try {
        await body();
    } catch (e) {
        const text = e && e.message ? e.message : String(e);
        qMessage(messageId, text, "error");
        await alertBox("ERROR", text);
    } finally {
        qadv.busy = false;
        if (!qadv.handedOver) qlmButtonsBusy(false);
    }
}

/* ---------- register access ---------- */

function qlmMarkInvalid(field) {
    ["raw_page", "raw_register", "raw_count", "raw_data"].forEach(function (id) {
        qEl(id).setAttribute("aria-invalid", id === field ? "true" : "false");
    });
}

// Reads a whole page into the store and shows it; a page read before is
// compared with its last read, so what changed is marked.
async function readAndShow(page, askedFrom, askedCount) {
    const r = await qlmAsk(qlmReadCommand(page));
    if (r.failed || !r.hasData) {
        throw new Error("The board returned no data for page 0x" + qlmHex2(page) +
            (qadv.status ? " (" + qadv.status + ")" : "") + ".");
    }
    const regs = window.i2c.local[0][page];
    if (!qadv.grid || qadv.grid.page !== page) {
        const parent = qEl("raw_result");
        while (parent.firstChild) parent.removeChild(parent.firstChild);
        qadv.grid = new RegisterGrid(parent, page, { idPrefix: "raw_", holdMs: 0 });
    }
    qadv.grid.update(regs);
    qadv.grid.cells.forEach(function (cell, i) {
        cell.classList.toggle("asked", i >= askedFrom && i < askedFrom + askedCount);
    });
    qEl("raw_result").hidden = false;
    return regs.slice(askedFrom, askedFrom + askedCount).map(function (v) { return String(v).toUpperCase(); });
}

// Marks the field a request found wrong and says why; true when it is good.
function qlmRequestGood(req) {
    qlmMarkInvalid(req.ok ? null : req.field);
    if (!req.ok) qMessage("raw_message", req.message, "error");
    return req.ok;
}

function qlmRead() {
    const req = qlmParseRead(qEl("raw_page").value, qEl("raw_register").value, qEl("raw_count").value);
    if (!qlmRequestGood(req)) return;
    qlmOperation("raw_message", async function () {
        qlmRequireBoard();
        qMessage("raw_message", "Reading page 0x" + qlmHex2(req.page) + "\u2026", "busy");
        const values = await readAndShow(req.page, req.start, req.count);
        qMessage("raw_message", "Page 0x" + qlmHex2(req.page) + ", " + qlmRangeText(req.start, values), "good");
    });
}

function qlmWrite() {
    const req = qlmParseWrite(qEl("raw_page").value, qEl("raw_register").value, qEl("raw_data").value);
    if (!qlmRequestGood(req)) return;
    qlmOperation("raw_message", async function () {
        qlmRequireBoard();
        const sure = await confirmBox("WRITE REGISTERS", "Write " + req.bytes.map(qlmHex2).join(" ") + " to page 0x" +
            qlmHex2(req.page) + " from register 0x" + qlmHex2(req.start) + "?\n\nAre you sure?");
        if (!sure) {
            qMessage("raw_message", "Write cancelled.", "");
            return;
        }
        // The grid shows the page as it was before the write, so the read
        // back marks what changed.
        if (!qadv.grid || qadv.grid.page !== req.page) {
            await readAndShow(req.page, req.start, req.bytes.length);
        }
        qMessage("raw_message", "Writing\u2026", "busy");
        const w = await qlmAsk(req.cmd);
        if (w.failed) {
            throw new Error("The board refused the write (COMMAND FAILED): the registers may be read-only, or the " +
                "board does not take this write command.");
        }
        const values = await readAndShow(req.page, req.start, req.bytes.length);
        const wrote = req.bytes.map(qlmHex2);
        if (values.join(" ") !== wrote.join(" ")) {
            qMessage("raw_message", "The board took the write, but page 0x" + qlmHex2(req.page) + " reads back " +
                qlmRangeText(req.start, values) + " (written: " + wrote.join(" ") + ").", "error");
            return;
        }
        qMessage("raw_message", "Wrote page 0x" + qlmHex2(req.page) + ", " + qlmRangeText(req.start, wrote) +
            "; read back the same.", "good");
    });
}

/* ---------- register snapshots ---------- */

// Reads the module's pages afresh; a page the board does not answer is
// left out rather than shown with what it held before.
async function qlmReadForSnapshot() {
    const pages = qlmDefaultPages();
    for (let i = 0; i < pages.length; i++) {
        qMessage("snapshot_message", "Reading page 0x" + qlmHex2(pages[i]) + " (" + (i + 1) + " of " + pages.length +
            ")\u2026", "busy");
        const r = await qlmAsk(qlmReadCommand(pages[i]));
        if (r.failed || !r.hasData) invalidate_i2c("local", 0, pages[i]);
    }
}

function saveQlmSnapshot() {
    qlmOperation("snapshot_message", async function () {
        if (!offlineModeEnabled() && window.board_enabled) await qlmReadForSnapshot();
        if (!storeHasData(window.i2c)) throw new Error("No register data has been read from the board yet.");
        const path = await saveSnapshotFile(QLM_BOARD_TYPE, "register-snapshot-qlm-");
        if (path === null) qMessage("snapshot_message", "Not saved.", "");
        else qMessage("snapshot_message", "Snapshot saved to " + path + ".", "good");
    });
}

function loadQlmSnapshot() {
    qlmOperation("snapshot_message", async function () {
        await loadSnapshotFile(QLM_BOARD_TYPE, function () { qadv.handedOver = true; });
    });
}

/* ---------- start ---------- */

function showQlmOfflineState() {
    const offline = offlineModeEnabled();
    qEl("offline_note").hidden = !offline;
    QLM_ADV_LIVE_ONLY.forEach(function (id) {
        // setPageDisabled(false) must not wake these while offline.
        if (offline) qEl(id).dataset.shouldbedisabled = "true";
        else delete qEl(id).dataset.shouldbedisabled;
    });
    qlmButtonsBusy(false);
}

function startQlmAdvanced() {
    // Page commands wait behind a running refresh; this page reads what it
    // needs itself.
    stopDataRefresh();
    window.data_received_cb = onQlmAnswer;
    const qt = window.qtobj;
    if (qt.updatemoduledata && qt.updatemoduledata.connect) qt.updatemoduledata.connect(onQlmStatus);
    qEl("raw_read").addEventListener("click", qlmRead);
    qEl("raw_write").addEventListener("click", qlmWrite);
    qEl("save_snapshot").addEventListener("click", saveQlmSnapshot);
    qEl("load_snapshot").addEventListener("click", loadQlmSnapshot);
    ["raw_page", "raw_register", "raw_count"].forEach(function (id) {
        qEl(id).addEventListener("keydown", function (ev) { if (ev.key === "Enter") qlmRead(); });
    });
    qEl("raw_data").addEventListener("keydown", function (ev) { if (ev.key === "Enter") qlmWrite(); });
    showQlmOfflineState();
    document.body.style.visibility = "visible";
    if (qt && typeof qt.screensKTE === "function") qt.screensKTE(true);
}

if (typeof document !== "undefined" && typeof window !== "undefined" && typeof init_qtcomms === "function") {
    const start = function () { init_qtcomms(startQlmAdvanced); };
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
    else start();
}

if (typeof module !== "undefined" && module.exports) {
    module.exports = { qlmParseRead, qlmParseWrite, qlmWriteCommand, qlmRangeText };
}
