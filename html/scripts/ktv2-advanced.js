/* 507-KTV2 advanced page: read and write the registers of the converter's
   I2C devices, and save and load register snapshots ("Data Snapshot:
   KTV2", the checks and format of stack-files.js). Every access is preceded
   by the multiplexer selection of the device's bus, as the main view's
   refresh does. The request parsers at the top are pure and are loaded by
   Node for tests. */

"use strict";

/* ================= pure: requests ================= */

// The devices behind the multiplexer and the channel mask that reaches them.
const KTV2_DEVICES = {
    cageA_A0: { page: 0x50, select: "u 77,02.", name: "cage A, A0 (identification)" },
    cageA_A2: { page: 0x51, select: "u 77,02.", name: "cage A, A2 (diagnostics)" },
    cageB_A0: { page: 0x58, select: "u 77,02.", name: "cage B, A0 (identification)" },
    cageB_A2: { page: 0x59, select: "u 77,02.", name: "cage B, A2 (diagnostics)" },
    eeprom: { page: 0x57, select: "u 77,01.", name: "converter EEPROM" },
};
const KTV2_MAX_WRITE = 16;

// The page loads the runtime (misc.js) before this file; Node, loading the
// parsers for tests, does not, so it takes the byte formatter from there.
if (typeof module !== "undefined" && module.exports) {
    var hex2 = require("./misc.js").hex2;
}

function ktv2HexByte(text, label) {
    const t = String(text === undefined || text === null ? "" : text).trim().replace(/^0x/i, "");
    if (!/^[0-9a-f]{1,2}$/i.test(t)) return { ok: false, message: label + " must be a hexadecimal number from 00 to FF." };
    return { ok: true, value: parseInt(t, 16) };
}

// { ok, device, select, cmd, page, start, count } or { ok: false, field, message }.
function ktv2ParseRead(deviceKey, registerText, countText) {
    const device = KTV2_DEVICES[deviceKey];
    if (!device) return { ok: false, field: "adv_device", message: "Choose a device." };
    const start = ktv2HexByte(registerText, "Register");
    if (!start.ok) return { ok: false, field: "adv_register", message: start.message };
    const left = 256 - start.value;
    const c = String(countText === undefined || countText === null ? "" : countText).trim();
    const count = /^[0-9]{1,3}$/.test(c) ? parseInt(c, 10) : NaN;
    if (!(count >= 1 && count <= left)) {
        return { ok: false, field: "adv_count", message: "Count must be a whole number from 1 to " + left +
            " (the registers left from 0x" + hex2(start.value) + ")." };
    }
    return { ok: true, device: device, select: device.select + "\r\n", page: device.page, start: start.value, count: count,
        cmd: "v " + hex2(device.page) + " " + hex2(start.value) + " " +
            ("000" + count.toString(16).toUpperCase()).slice(-4) + "\r\n" };
}

// { ok, device, select, cmd, page, start, bytes } or { ok: false, field, message }.
function ktv2ParseWrite(deviceKey, registerText, dataText) {
    const device = KTV2_DEVICES[deviceKey];
    if (!device) return { ok: false, field: "adv_device", message: "Choose a device." };
    const start = ktv2HexByte(registerText, "Register");
    if (!start.ok) return { ok: false, field: "adv_register", message: start.message };
    const parts = String(dataText === undefined || dataText === null ? "" : dataText).trim()
        .split(/[\s,]+/).filter(function (p) { return p.length > 0; });
    if (parts.length === 0) return { ok: false, field: "adv_data", message: "Give the bytes to write, in hexadecimal (for example 01 0F)." };
    const bytes = [];
    for (let i = 0; i < parts.length; i++) {
        const b = ktv2HexByte(parts[i], "Byte " + (i + 1) + " (\"" + parts[i] + "\")");
        if (!b.ok) return { ok: false, field: "adv_data", message: b.message };
        bytes.push(b.value);
    }
    const left = 256 - start.value;
    if (bytes.length > left) return { ok: false, field: "adv_data", message: "Only " + left + " register(s) are left from 0x" + hex2(start.value) + "." };
    if (bytes.length > KTV2_MAX_WRITE) return { ok: false, field: "adv_data", message: "Write at most " + KTV2_MAX_WRITE + " bytes at a time." };
    const p = hex2(device.page);
    const cmd = bytes.length === 1 ? "w " + p + " 01 " + hex2(bytes[0]) + " " + hex2(start.value) + "\r\n"
        : "x " + p + " " + hex2(bytes.length) + " " + hex2(start.value) + " " + bytes.map(hex2).join(",") + ".\r\n";
    return { ok: true, device: device, select: device.select + "\r\n", page: device.page, start: start.value, bytes: bytes, cmd: cmd };
}

// What a snapshot reads afresh before it is saved: the converter's i and t
// replies, then every device behind the multiplexer, each after its
// selection. { select (or null), cmd, page }.
function ktv2SnapshotReads() {
    const reads = [{ select: null, cmd: "i\r\n", page: 0x55 }, { select: null, cmd: "t\r\n", page: 0x56 }];
    Object.keys(KTV2_DEVICES).forEach(function (key) {
        const d = KTV2_DEVICES[key];
        reads.push({ select: d.select + "\r\n", cmd: "v " + hex2(d.page) + " 00 0100\r\n", page: d.page });
    });
    return reads;
}

/* ================= page ================= */

const KTV2_ADV_TIMEOUT_MS = 5000;
const KTV2_BOARD_TYPE = "KTV2";
const advState = { pending: null, status: null, busy: false };

function advEl(id) {
    return document.getElementById(id);
}

function advMessage(text, kind) {
    const el = advEl("adv_message");
    el.textContent = text;
    el.className = "message" + (kind ? " " + kind : "");
}

// Sends one command and waits for its own reply: { failed, bytes }.
function advAsk(cmd) {
    return new Promise(function (resolve, reject) {
        advState.status = null;
        advState.pending = {
            cmd: cmd, resolve: resolve,
            timer: setTimeout(function () {
                advState.pending = null;
                set_comms_message("COMMAND TIMED OUT");
                window.qtobj.flush();
                reject(new Error("No reply from the board within " + KTV2_ADV_TIMEOUT_MS / 1000 + " s."));
            }, KTV2_ADV_TIMEOUT_MS),
        };
        window.qtobj.execcmd(cmd);
    });
}

function advOnReply(text) {
    const p = advState.pending;
    if (!p) return;
    const t = String(text);
    const first = t.indexOf("\n");
    const second = first < 0 ? -1 : t.indexOf("\n", first + 1);
    if (second < 0 || t.slice(first + 1, second + 1) !== p.cmd) return;
    clearTimeout(p.timer);
    advState.pending = null;
    const data = t.slice(second + 1);
    const bytes = [];
    for (let i = 0; i + 2 <= data.length; i += 3) bytes.push(data.substr(i, 2).toUpperCase());
    p.resolve({ failed: advState.status === "COMMAND FAILED" || (bytes.length === 0 && p.cmd.charAt(0) === "v"), bytes: bytes });
}

function advOnStatus(text) {
    const t = String(text);
    if (t.indexOf("COMMAND FAILED") >= 0) advState.status = "COMMAND FAILED";
    else if (t.indexOf("COMMAND SUCCESSFUL") >= 0) advState.status = "COMMAND SUCCESSFUL";
}

function advMarkInvalid(field) {
    ["adv_device", "adv_register", "adv_count", "adv_data"].forEach(function (id) {
        advEl(id).setAttribute("aria-invalid", id === field ? "true" : "false");
    });
}

function advShowRegisters(start, bytes) {
    showRegisterTable(advEl("adv_result"), start, bytes, "adv_reg_");
}

const ADV_BUTTONS = ["adv_read", "adv_write", "save_snapshot", "load_snapshot"];
const ADV_LIVE_ONLY = ["adv_read", "adv_write"];

function advButtonsBusy(busy) {
    ADV_BUTTONS.forEach(function (id) {
        advEl(id).disabled = busy || (offlineModeEnabled() && ADV_LIVE_ONLY.indexOf(id) >= 0);
    });
}

function advSelect(select) {
    return advAsk(select).then(function (sel) {
        if (sel.failed) throw new Error("The multiplexer refused \"" + select.trim() + "\" (COMMAND FAILED).");
    });
}

async function advRun(req, body) {
    advMarkInvalid(req.ok ? null : req.field);
    if (!req.ok) {
        advMessage(req.message, "error");
        return;
    }
    if (advState.busy) return;
    if (offlineModeEnabled()) {
        advMessage("The pages show a register snapshot. Leave offline mode to reach the converter.", "error");
        return;
    }
    if (!window.board_enabled) {
        advMessage("The board is not connected. Select its port in the ribbon's settings menu.", "error");
        return;
    }
    advState.busy = true;
    advButtonsBusy(true);
    try {
        await advSelect(req.select);
        await body();
    } catch (e) {
        advMessage(e && e.message ? e.message : String(e), "error");
    } finally {
        advState.busy = false;
        advButtonsBusy(false);
    }
}

function advRead() {
    const req = ktv2ParseRead(advEl("adv_device").value, advEl("adv_register").value, advEl("adv_count").value);
    advRun(req, async function () {
        const r = await advAsk(req.cmd);
        if (r.failed) {
            advEl("adv_result").hidden = true;
            throw new Error("No answer from the " + req.device.name + " (page 0x" + hex2(req.page) +
                "): nothing is fitted there, or the device does not acknowledge.");
        }
        advShowRegisters(req.start, r.bytes.slice(0, req.count));
        advMessage("Read " + Math.min(req.count, r.bytes.length) + " register(s) of the " + req.device.name + " from 0x" +
            hex2(req.start) + ".", "good");
    });
}

function advWrite() {
    const req = ktv2ParseWrite(advEl("adv_device").value, advEl("adv_register").value, advEl("adv_data").value);
    if (!req.ok) {
        advRun(req);
        return;
    }
    window.qtobj.confirm_dialog("WRITE REGISTERS", "Write " + req.bytes.map(hex2).join(" ") + " to the " + req.device.name +
        " from register 0x" + hex2(req.start) + "? Are you sure?", function (answer) {
        if (String(answer) !== "true") {
            advMessage("Write cancelled.", "");
            return;
        }
        advRun(req, async function () {
            const r = await advAsk(req.cmd);
            if (r.failed) throw new Error("The " + req.device.name + " refused the write (COMMAND FAILED): the registers are read-only or nothing is fitted there.");
            advMessage("Wrote " + req.bytes.length + " byte(s) to the " + req.device.name + " from 0x" + hex2(req.start) + ".", "good");
        });
    });
}

/* ---------- register snapshots ---------- */

function snapMessage(text, kind) {
    const el = advEl("snapshot_message");
    el.textContent = text;
    el.className = "message" + (kind ? " " + kind : "");
}

// Runs a snapshot operation with the buttons disabled; a failure ends as a
// message and an alert. Once offline mode has taken over, the page is its.
async function snapRun(body) {
    if (advState.busy) return;
    advState.busy = true;
    advButtonsBusy(true);
    let handedOver = false;
    try {
        handedOver = (await body()) === true;
    } catch (e) {
        const text = e && e.message ? e.message : String(e);
        snapMessage(text, "error");
        await alertBox("ERROR", text);
    } finally {
        advState.busy = false;
        if (!handedOver) advButtonsBusy(false);
    }
}

// Reads the converter afresh into the register store. A device that does
// not answer (an empty cage) leaves no page behind: the snapshot must not
// show a module that was pulled out since it was last read.
async function readForSnapshot() {
    const reads = ktv2SnapshotReads();
    for (let i = 0; i < reads.length; i++) {
        const r = reads[i];
        snapMessage("Reading " + r.cmd.trim() + " (" + (i + 1) + " of " + reads.length + ")\u2026", "busy");
        if (r.select) await advSelect(r.select);
        const answer = await advAsk(r.cmd);
        if (answer.failed || answer.bytes.length === 0) invalidate_i2c("local", 0, r.page);
    }
}

function saveKtv2Snapshot() {
    snapRun(async function () {
        if (!offlineModeEnabled() && window.board_enabled) await readForSnapshot();
        if (!storeHasData(window.i2c)) throw new Error("No register data has been read from the converter yet.");
        const path = await saveSnapshotFile(KTV2_BOARD_TYPE, "register-snapshot-ktv2-");
        if (path === null) snapMessage("Not saved.", "");
        else snapMessage("Snapshot saved to " + path + ".", "good");
    });
}

function loadKtv2Snapshot() {
    snapRun(async function () {
        return loadSnapshotFile(KTV2_BOARD_TYPE);
    });
}

function showKtv2OfflineState() {
    const offline = offlineModeEnabled();
    advEl("offline_note").hidden = !offline;
    ADV_LIVE_ONLY.forEach(function (id) {
        // setPageDisabled(false) must not wake these while offline.
        if (offline) advEl(id).dataset.shouldbedisabled = "true";
        else delete advEl(id).dataset.shouldbedisabled;
    });
    advButtonsBusy(false);
}

function startKtv2Advanced() {
    window.specs = { dataset: { oneshot: { local: [[]], remote: [[]] }, refresh: { local: [[]], remote: [[]] } }, elements: [] };
    // The main view's refresh would queue ahead of every access.
    stopDataRefresh();
    const qt = window.qtobj;
    if (qt.replyrecvd && qt.replyrecvd.connect) qt.replyrecvd.connect(advOnReply);
    if (qt.updatemoduledata && qt.updatemoduledata.connect) qt.updatemoduledata.connect(advOnStatus);
    advEl("adv_read").addEventListener("click", advRead);
    advEl("adv_write").addEventListener("click", advWrite);
    advEl("save_snapshot").addEventListener("click", saveKtv2Snapshot);
    advEl("load_snapshot").addEventListener("click", loadKtv2Snapshot);
    showKtv2OfflineState();
    // The main view, the only way here, has told the module its screen.
    document.body.style.visibility = "visible";
}

if (typeof document !== "undefined" && typeof window !== "undefined" && typeof init_qtcomms === "function") {
    init_qtcomms(function () {
        if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", startKtv2Advanced);
        else startKtv2Advanced();
    });
}

if (typeof module !== "undefined" && module.exports) {
    module.exports = { KTV2_DEVICES, ktv2ParseRead, ktv2ParseWrite, ktv2SnapshotReads };
}
