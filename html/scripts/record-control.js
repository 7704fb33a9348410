/* Record control of the ribbon: starts and stops the page runtime's
   continuous log (startRecordingCLog / stopRecordingCLog, qtcomms.js), shows
   while it records for how long and how many records went to the file, and
   after it stopped offers the log's folder.

   Runs in the ribbon frame after header.js, whose host, bridge(), activate(),
   inOffline() and PAGE_SET it uses. The log's state lives in the host page's
   sessionStorage (the runtime reloads the page when recording starts or
   stops), so the control reads it afresh every second. The text helpers at
   the top are pure and loaded by Node for tests. */

"use strict";

const LOG_FILTER = "Continuous Log (*.jsonl)";
const LOG_DIALOG_KEY = "logging";
const RECORD_TICK_MS = 1000;

/* ---------- pure text helpers (also loaded by Node) ---------- */

function pad2(n) {
    return (n < 10 ? "0" : "") + n;
}

// "hh:mm:ss" of a duration in ms (hours past 99 if need be).
function formatElapsed(ms) {
    const s = Math.max(0, Math.floor((Number(ms) || 0) / 1000));
    return pad2(Math.floor(s / 3600)) + ":" + pad2(Math.floor((s % 3600) / 60)) + ":" + pad2(s % 60);
}

// "YYYYMMDD-hhmmss", local time.
function logStamp(date) {
    return date.getFullYear() + pad2(date.getMonth() + 1) + pad2(date.getDate()) + "-" +
        pad2(date.getHours()) + pad2(date.getMinutes()) + pad2(date.getSeconds());
}

function storeByteAt(store, page, reg) {
    const p = store && store.local && store.local[0] ? store.local[0][page] : null;
    const v = p ? parseInt(p[reg], 16) : NaN;
    return isNaN(v) ? null : v;
}

// The board's serial number as far as the register store knows it, "" when
// it has not been read: the 507-KTE near motherboard's text at page 0x41
// registers 0x10-0x1F, the 507-KTV2's number in bytes 4-6 of its i reply.
function boardSerialFromStore(boardType, store) {
    if (boardType === "507-KTE") {
        let text = "";
        for (let r = 0x10; r < 0x20; r++) {
            const c = storeByteAt(store, 0x41, r);
            if (c === null) return "";
            text += c >= 0x21 && c < 0x7F ? String.fromCharCode(c) : " ";
        }
        return text.trim();
    }
    if (boardType === "507-KTV2") {
        const b = [4, 5, 6].map(function (i) { return storeByteAt(store, 0x55, i); });
        if (b.some(function (v) { return v === null; })) return "";
        return String((b[0] << 16) | (b[1] << 8) | b[2]);
    }
    return "";
}

// A name for a new log: the board type, the board's serial number (or else
// the port), the time; only characters every file system takes.
// "507-KTE-KTE25010042-20250311-142501.jsonl"
function proposedLogName(boardType, serial, port, date) {
    const parts = [boardType || "board"];
    if (serial) parts.push(serial);
    else if (port && port !== "<None>") parts.push(port);
    parts.push(logStamp(date));
    return parts.join("-").replace(/[^A-Za-z0-9._-]+/g, "_") + ".jsonl";
}

// What the control shows for the runtime's clogStatus() at time now:
// { state: "idle" | "recording" | "stopped", elapsed, count, unit, text,
// tooltip }; text is elapsed, count and unit as they read together.
function recordView(status, now) {
    const idle = { state: "idle", elapsed: "", count: "", unit: "", text: "", tooltip: "" };
    if (!status) return idle;
    const n = status.records || 0;
    const count = String(n);
    const unit = n === 1 ? " record" : " records";
    if (status.active) {
        const elapsed = status.startedAt === null ? "--:--:--" : formatElapsed(now - status.startedAt);
        return { state: "recording", elapsed: elapsed, count: count, unit: unit, text: elapsed + " \u00B7 " + count + unit,
            tooltip: "Recording the continuous log to " + status.path + ": " + count + unit + " in " + elapsed };
    }
    if (status.path && status.stoppedAt !== null) {
        const took = status.startedAt === null ? "" : " in " + formatElapsed(status.stoppedAt - status.startedAt);
        return { state: "stopped", elapsed: "", count: count, unit: unit, text: count + unit,
            tooltip: "Last log " + status.path + ": " + count + unit + took + ". Open its folder." };
    }
    return idle;
}

/* ---------- the control in the ribbon ---------- */

// A bridge slot's answer, whether the channel gives it to a callback or as
// a promise.
function askBridge(slot, args, onAnswer) {
    const qt = bridge();
    if (!qt || typeof qt[slot] !== "function") return;
    let answered = false;
    const once = function (v) {
        if (!answered) {
            answered = true;
            onAnswer(v);
        }
    };
    const r = qt[slot].apply(qt, args.concat([once]));
    if (r !== undefined && r !== null && typeof r.then === "function") r.then(once);
}

function logStatus() {
    return typeof host.clogStatus === "function" ? host.clogStatus() : null;
}

function startRecording() {
    if (typeof host.startRecordingCLog !== "function") return;
    const port = host.portinfo ? host.portinfo.selected : null;
    const name = proposedLogName(PAGE_SET, boardSerialFromStore(PAGE_SET, host.i2c), port, new Date());
    askBridge("save_file_dialog", ["Record Continuous Log", LOG_FILTER, name, LOG_DIALOG_KEY], function (path) {
        if (path) host.startRecordingCLog(String(path));
    });
}

function stopRecording() {
    if (typeof host.stopRecordingCLog === "function") host.stopRecordingCLog();
}

function showLogFolder() {
    const status = logStatus();
    if (status && status.path) askBridge("show_directory", [status.path], function () {});
}

function setShown(el, shown) {
    if (el.hidden === shown) el.hidden = !shown;
}

function setText(el, text) {
    if (el.textContent !== text) el.textContent = text;
}

function setTitle(el, text) {
    if (el.title !== text) el.title = text;
}

// Brings the control in line with the log; touches only what changed.
function showRecordState() {
    const view = recordView(logStatus(), Date.now());
    const recording = view.state === "recording";
    // Offline there is nothing to record; a log still running can be stopped.
    setShown($("Record-Start"), !recording && !inOffline());
    setShown($("Record-State"), recording);
    setShown($("Record-Stop"), recording);
    setShown($("Record-Folder"), view.state === "stopped");
    setText($("Record-Elapsed"), recording ? view.elapsed : "");
    setText($("Record-Count"), recording ? view.count : "");
    setText($("Record-Unit"), recording ? view.unit : "");
    setTitle($("Record-State"), recording ? view.tooltip : "");
    setTitle($("Record-Folder"), view.state === "stopped" ? view.tooltip : "");
    $("record").dataset.state = view.state;
}

function initRecordControl() {
    if (!$("record")) return;
    activate($("Record-Start"), startRecording);
    activate($("Record-Stop"), stopRecording);
    activate($("Record-Folder"), showLogFolder);
    const pageHook = host.on_recording_active;
    host.on_recording_active = function () {
        if (typeof pageHook === "function") pageHook.apply(host, arguments);
        showRecordState();
    };
    showRecordState();
    setInterval(showRecordState, RECORD_TICK_MS);
    // Offline mode is known once the host's runtime has its bridge.
    if (!host.qtobj) {
        const wait = setInterval(function () {
            if (host.qtobj) {
                clearInterval(wait);
                showRecordState();
            }
        }, 50);
    }
}

if (typeof document !== "undefined" && typeof window !== "undefined" && window.parent) {
    document.addEventListener("DOMContentLoaded", initRecordControl);
}

if (typeof module !== "undefined" && module.exports) {
    module.exports = { formatElapsed, boardSerialFromStore, proposedLogName, recordView };
}
