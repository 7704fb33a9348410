/* 507-KTV2 advanced page: read and write the registers of the converter's
   I2C devices. Every access is preceded by the multiplexer selection of
   the device's bus, as the main view's refresh does. The request parsers
   at the top are pure and are loaded by Node for tests. */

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

/* ================= page ================= */

const KTV2_ADV_TIMEOUT_MS = 5000;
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

async function advRun(req, body) {
    advMarkInvalid(req.ok ? null : req.field);
    if (!req.ok) {
        advMessage(req.message, "error");
        return;
    }
    if (advState.busy) return;
    if (offlineModeEnabled() || !window.board_enabled) {
        advMessage("The board is not connected. Select its port in the ribbon's settings menu.", "error");
        return;
    }
    advState.busy = true;
    ["adv_read", "adv_write"].forEach(function (id) { advEl(id).disabled = true; });
    try {
        const sel = await advAsk(req.select);
        if (sel.failed) throw new Error("The multiplexer refused \"" + req.select.trim() + "\" (COMMAND FAILED).");
        await body();
    } catch (e) {
        advMessage(e && e.message ? e.message : String(e), "error");
    } finally {
        advState.busy = false;
        ["adv_read", "adv_write"].forEach(function (id) { advEl(id).disabled = false; });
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

function startKtv2Advanced() {
    window.specs = { dataset: { oneshot: { local: [[]], remote: [[]] }, refresh: { local: [[]], remote: [[]] } }, elements: [] };
    // The main view's refresh would queue ahead of every access.
    stopDataRefresh();
    const qt = window.qtobj;
    if (qt.replyrecvd && qt.replyrecvd.connect) qt.replyrecvd.connect(advOnReply);
    if (qt.updatemoduledata && qt.updatemoduledata.connect) qt.updatemoduledata.connect(advOnStatus);
    advEl("adv_read").addEventListener("click", advRead);
    advEl("adv_write").addEventListener("click", advWrite);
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
    module.exports = { KTV2_DEVICES, ktv2ParseRead, ktv2ParseWrite };
}
