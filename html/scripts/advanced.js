/* 507-KTE advanced page: raw register reads and writes, stack configuration
   files and register snapshots. Built on the page runtime (qtcomms.js,
   misc.js), the settings write sequence (settings-write.js), the file
   formats of stack-files.js and the bridge's files (bridge-files.js). The
   input parsers at the top are pure and are loaded by Node for tests. */

"use strict";

/* ================= pure: raw register requests ================= */

const RAW_MAX_PAGE = 0x7F;
const RAW_MAX_REGISTER = 0xFF;
const RAW_PAGE_SIZE = 256;
// One command line, one reply: longer writes belong in a settings page.
const RAW_MAX_WRITE = 16;

// The page loads the runtime (misc.js) before this file; Node, loading the
// parsers for tests, does not, so it takes the byte formatter from there.
if (typeof module !== "undefined" && module.exports) {
    var hex2 = require("./misc.js").hex2;
}

// A hexadecimal field: optional "0x", one or two digits, at most max.
function parseHexField(text, label, max) {
    const t = String(text === undefined || text === null ? "" : text).trim().replace(/^0x/i, "");
    if (!/^[0-9a-f]{1,2}$/i.test(t) || parseInt(t, 16) > max) {
        return { ok: false, message: label + " must be a hexadecimal number from 00 to " + hex2(max) + "." };
    }
    return { ok: true, value: parseInt(t, 16) };
}

// Read request: { ok, cmd, page, start, count } or { ok: false, field, message }.
function parseRawRead(pageText, registerText, countText) {
    const page = parseHexField(pageText, "Page", RAW_MAX_PAGE);
    if (!page.ok) return { ok: false, field: "raw_page", message: page.message };
    const start = parseHexField(registerText, "Register", RAW_MAX_REGISTER);
    if (!start.ok) return { ok: false, field: "raw_register", message: start.message };
    const left = RAW_PAGE_SIZE - start.value;
    const c = String(countText === undefined || countText === null ? "" : countText).trim();
    const count = /^[0-9]{1,3}$/.test(c) ? parseInt(c, 10) : NaN;
    if (!(count >= 1 && count <= left)) {
        return { ok: false, field: "raw_count",
            message: "Count must be a whole number from 1 to " + left + " (the registers left on the page from 0x" +
                hex2(start.value) + ")." };
    }
    const cmd = "v " + hex2(page.value) + " " + hex2(start.value) + " " +
        ("000" + count.toString(16).toUpperCase()).slice(-4) + "\r\n";
    return { ok: true, cmd: cmd, page: page.value, start: start.value, count: count };
}

// Write request: a single write for one byte, a block write for more.
function parseRawWrite(pageText, registerText, dataText) {
    const page = parseHexField(pageText, "Page", RAW_MAX_PAGE);
    if (!page.ok) return { ok: false, field: "raw_page", message: page.message };
    const start = parseHexField(registerText, "Register", RAW_MAX_REGISTER);
    if (!start.ok) return { ok: false, field: "raw_register", message: start.message };
    const parts = String(dataText === undefined || dataText === null ? "" : dataText).trim()
        .split(/[\s,]+/).filter(function (p) { return p.length > 0; });
    if (parts.length === 0) {
        return { ok: false, field: "raw_data", message: "Give the bytes to write, in hexadecimal (for example 01 0F)." };
    }
    const bytes = [];
    for (let i = 0; i < parts.length; i++) {
        const b = parseHexField(parts[i], "Byte " + (i + 1) + " (\"" + parts[i] + "\")", 0xFF);
        if (!b.ok) return { ok: false, field: "raw_data", message: b.message };
        bytes.push(b.value);
    }
    const left = RAW_PAGE_SIZE - start.value;
    if (bytes.length > Math.min(left, RAW_MAX_WRITE)) {
        return { ok: false, field: "raw_data",
            message: bytes.length > left ?
                "Only " + left + " register(s) are left on the page from 0x" + hex2(start.value) + "." :
                "Write at most " + RAW_MAX_WRITE + " bytes at a time." };
    }
    const cmd = bytes.length === 1 ?
        "w " + hex2(page.value) + " 01 " + hex2(bytes[0]) + " " + hex2(start.value) + "\r\n" :
        "x " + hex2(page.value) + " " + hex2(bytes.length) + " " + hex2(start.value) + " " +
            bytes.map(hex2).join(",") + ".\r\n";
    return { ok: true, cmd: cmd, page: page.value, start: start.value, bytes: bytes };
}

// Data part of a reply text: "HH" and one separator per byte.
function replyBytes(data) {
    const out = [];
    for (let i = 0; i + 2 <= data.length; i += 3) out.push(data.substr(i, 2).toUpperCase());
    return out;
}

// Splits the module's reply text into command line and data.
function splitReply(text) {
    const t = String(text);
    const first = t.indexOf("\n");
    const second = first < 0 ? -1 : t.indexOf("\n", first + 1);
    if (second < 0) return null;
    return { model: t.slice(0, first + 1), cmd: t.slice(first + 1, second + 1), data: t.slice(second + 1) };
}

/* ================= page ================= */

const DEVICE_TIMEOUT_MS = 5000;
const READ_ATTEMPTS = 3;
const BOARD_TYPE = "KTE";
const PAGE_MESSAGE_KEY = "advanced_message";

// Pages a snapshot holds besides the card settings: what the stack view,
// motherboard, optical and card status pages show.
const SNAPSHOT_BASE_PAGES = [0x38, 0x39, 0x3B, 0x3C, 0x40, 0x41, 0x42, 0x43, 0x44, 0x58, 0x59, 0x60, 0x61,
    0x62, 0x63, 0x64, 0x73, 0x74];

const adv = {
    pending: null,     // { cmd, resolve, reject, timer }
    lastStatus: null,  // status line just before the reply it belongs to
    busy: false,
};

function $(id) {
    return document.getElementById(id);
}

function showMessage(id, text, kind) {
    const el = $(id);
    if (!el) return;
    el.textContent = text;
    el.className = "message" + (kind ? " " + kind : "");
}

function isOffline() {
    return offlineModeEnabled();
}

/* ---------- talking to the board ---------- */

function onStatusLine(text) {
    const t = String(text);
    if (t.indexOf("COMMAND FAILED") >= 0) adv.lastStatus = "COMMAND FAILED";
    else if (t.indexOf("COMMAND SUCCESSFUL") >= 0) adv.lastStatus = "COMMAND SUCCESSFUL";
}

// Runs after the runtime's own reply handler, which has already stored the
// registers; only the command this page is waiting for is taken.
function onReplyText(text) {
    const p = adv.pending;
    if (!p) return;
    const r = splitReply(text);
    if (!r || r.cmd !== p.cmd) return;
    clearTimeout(p.timer);
    adv.pending = null;
    const bytes = replyBytes(r.data);
    p.resolve({ status: adv.lastStatus, bytes: bytes, empty: r.data.length === 0 });
}

// Sends one command and waits for its reply. Rejects after the time-out
// (the module is flushed, so its queue does not stay blocked).
function ask(cmd) {
    if (adv.pending) return Promise.reject(new Error("Another command is still waiting for its reply."));
    return new Promise(function (resolve, reject) {
        adv.lastStatus = null;
        adv.pending = {
            cmd: cmd, resolve: resolve,
            timer: setTimeout(function () {
                adv.pending = null;
                set_comms_message("COMMAND TIMED OUT");
                window.qtobj.flush();
                reject(new Error("No reply from the board within " + DEVICE_TIMEOUT_MS / 1000 + " s."));
            }, DEVICE_TIMEOUT_MS),
        };
        window.qtobj.execcmd(cmd);
    });
}

function pageReadCommand(page) {
    return "v " + hex2(page) + " 00 0100\r\n";
}

// Reads whole pages afresh into the register store, with the refresh
// stopped; a page the board refuses or leaves unanswered is an error.
async function readPages(pages, progress) {
    for (let i = 0; i < pages.length; i++) {
        if (progress) progress(pages[i], i, pages.length);
        let lastError = null;
        for (let attempt = 0; attempt < READ_ATTEMPTS; attempt++) {
            try {
                const r = await ask(pageReadCommand(pages[i]));
                if (r.empty) throw new Error("The board returned no data for page 0x" + hex2(pages[i]) +
                    (r.status ? " (" + r.status + ")" : "") + ".");
                lastError = null;
                break;
            } catch (e) {
                lastError = e;
            }
        }
        if (lastError) throw lastError;
    }
}

function resumeRefresh() {
    window.data_received_cb = common_data_handler;
    if (window.board_enabled && !isOffline()) startDataRefresh();
}

// Runs a page operation with the buttons disabled; errors end as a message
// and an alert. Anything sent to the board must pause the refresh first:
// the module sends the refresh list back to back and serves page commands
// only between cycles it is not running.
async function operation(messageId, body) {
    if (adv.busy) return;
    adv.busy = true;
    setButtonsBusy(true);
    let paused = false;
    const pause = function () {
        if (!paused) {
            stopDataRefresh();
            paused = true;
        }
    };
    try {
        await body(pause);
    } catch (e) {
        const text = e && e.message ? e.message : String(e);
        showMessage(messageId, text, "error");
        await alertBox("ERROR", text);
    } finally {
        adv.busy = false;
        // Once the write sequence or offline mode has taken over, the page
        // and the refresh are theirs.
        if (!adv.handedOver) {
            setButtonsBusy(false);
            if (paused) resumeRefresh();
        }
    }
}

const BUTTONS = ["raw_read", "raw_write", "save_config", "load_config", "save_snapshot", "load_snapshot"];
const LIVE_ONLY = ["raw_read", "raw_write", "load_config"];

function setButtonsBusy(busy) {
    BUTTONS.forEach(function (id) {
        const b = $(id);
        if (!b) return;
        b.disabled = busy || (isOffline() && LIVE_ONLY.indexOf(id) >= 0);
    });
}

function requireBoard() {
    if (isOffline()) throw new Error("The page shows a register snapshot. Leave offline mode to reach the board.");
    if (!window.board_enabled) throw new Error("The board is not connected. Select its port in the ribbon's settings menu.");
}

/* ---------- raw register access ---------- */

function markInvalid(field) {
    ["raw_page", "raw_register", "raw_count", "raw_data"].forEach(function (id) {
        const el = $(id);
        if (el) el.setAttribute("aria-invalid", id === field ? "true" : "false");
    });
}

function showRegisters(start, bytes) {
    showRegisterTable($("raw_result"), start, bytes, "raw_reg_");
}

function rawRead() {
    const req = parseRawRead($("raw_page").value, $("raw_register").value, $("raw_count").value);
    markInvalid(req.ok ? null : req.field);
    if (!req.ok) {
        showMessage("raw_message", req.message, "error");
        return;
    }
    operation("raw_message", async function (pause) {
        requireBoard();
        pause();
        showMessage("raw_message", "Reading " + req.count + " register(s) of page 0x" + hex2(req.page) + "\u2026", "busy");
        const r = await ask(req.cmd);
        if (r.empty) {
            $("raw_result").hidden = true;
            throw new Error("The board returned no data for page 0x" + hex2(req.page) +
                (r.status ? " (" + r.status + ")" : "") + ".");
        }
        showRegisters(req.start, r.bytes.slice(0, req.count));
        showMessage("raw_message", "Page 0x" + hex2(req.page) + ", " + r.bytes.length + " register(s) from 0x" +
            hex2(req.start) + (r.status ? ": " + r.status : "") + ".", "good");
    });
}

function rawWrite() {
    const req = parseRawWrite($("raw_page").value, $("raw_register").value, $("raw_data").value);
    markInvalid(req.ok ? null : req.field);
    if (!req.ok) {
        showMessage("raw_message", req.message, "error");
        return;
    }
    operation("raw_message", async function (pause) {
        requireBoard();
        const sure = await confirmBox("WRITE REGISTERS", "Write " + req.bytes.map(hex2).join(" ") + " to page 0x" +
            hex2(req.page) + " from register 0x" + hex2(req.start) + "?\n\nAre you sure?");
        if (!sure) {
            showMessage("raw_message", "Write cancelled.", "");
            return;
        }
        pause();
        const r = await ask(req.cmd);
        if (r.status === "COMMAND FAILED") {
            throw new Error("The board refused the write (COMMAND FAILED). A settings page may need unlocking first.");
        }
        req.bytes.forEach(function (b, i) { update_i2c("local", 0, req.page, req.start + i, hex2(b)); });
        showMessage("raw_message", "Wrote " + req.bytes.length + " byte(s) to page 0x" + hex2(req.page) +
            " from 0x" + hex2(req.start) + (r.status ? ": " + r.status : "") + ".", "good");
    });
}

/* ---------- stack configuration ---------- */

function saveConfiguration() {
    operation("config_message", async function (pause) {
        if (!isOffline()) {
            requireBoard();
            pause();
            showMessage("config_message", "Reading the stack\u2026", "busy");
            await readPages(stackStatusPages());
            const stack = stackTextFromStore(window.i2c);
            await readPages(configPages(stack), function (page, i, n) {
                showMessage("config_message", "Reading settings: page 0x" + hex2(page) + " (" + (i + 1) + " of " + n + ")\u2026", "busy");
            });
        }
        let built;
        try {
            built = buildConfigFile(window.i2c, new Date());
        } catch (e) {
            throw new Error("The configuration cannot be saved: " + e.message + ".");
        }
        if (built.mismatches.length > 0) {
            const go = await confirmBox("Cards on stack do not match",
                "Cards on stack do not match: " + built.mismatches.join(", ") +
                "\n\nThe settings of these cards are left out. Save the configuration without them?");
            if (!go) {
                showMessage("config_message", "Not saved.", "");
                return;
            }
        }
        const path = await bridgeCall("save_file_dialog", "Save Stack Configuration", CONFIG_FILE_FILTER,
            "stack-configuration-" + filesStamp(new Date()) + ".json", FILE_DIALOG_KEY);
        if (!path) {
            showMessage("config_message", "Not saved.", "");
            return;
        }
        await writeTextFile(String(path), JSON.stringify(built.file, null, 2));
        showMessage("config_message", "Configuration of stack " + built.stack + " saved to " + path + ".", "good");
    });
}

function discrepancyText(list) {
    return "Discrepancies detected!\n\n" + list.map(function (d) {
        return d.position + ": the file has " + d.file + ", the stack has " + d.stack;
    }).join("\n") + "\n\nThe configuration was not loaded.";
}

// The settings writes of a parsed configuration: the board's blocks, then
// each card between its unlock and its lock.
function configCommands(parsed) {
    const cmds = [];
    configWriteGroups(parsed).forEach(function (g) {
        if (g.target !== "card") {
            g.items.forEach(function (it) { cmds.push(it); });
            return;
        }
        const code = settingsUnlockCode(g.kind);
        const unlock = load_singlecmd([], g.page, CARD_LOCK_REGISTER, code)[0];
        unlock.unlock = true;
        cmds.push(unlock);
        g.items.forEach(function (it) { cmds.push(it); });
        const lock = load_singlecmd([], g.page, CARD_LOCK_REGISTER, 0x00)[0];
        lock.relock = true;
        cmds.push(lock);
    });
    return cmds;
}

function loadConfiguration() {
    operation("config_message", async function (pause) {
        requireBoard();
        const text = await pickTextFile("Load Stack Configuration", CONFIG_FILE_FILTER);
        if (text === null) return;
        const parsed = parseConfigFile(text);
        if (!parsed.ok) throw new Error(parsed.reason);
        pause();
        showMessage("config_message", "Reading the connected stack\u2026", "busy");
        await readPages(stackStatusPages().concat([0x42]));
        const connected = stackTextFromStore(window.i2c);
        const discrepancies = stackDiscrepancies(parsed.description, connected);
        if (discrepancies.length > 0) {
            showMessage("config_message", discrepancyText(discrepancies), "error");
            await alertBox("Discrepancies detected!", discrepancyText(discrepancies));
            return;
        }
        if (!(await confirmBox("SAVE SETTINGS", "Are you sure?"))) {
            showMessage("config_message", "Not loaded.", "");
            return;
        }
        showMessage("config_message", "Writing the configuration\u2026", "busy");
        adv.handedOver = true;
        const started = saveSettings(configCommands(parsed), {
            prompt: false,
            onFinished: function (ok) {
                adv.handedOver = false;
                if (ok) {
                    sessionStorage.setItem(PAGE_MESSAGE_KEY, JSON.stringify(
                        ["config_message", "Configuration of stack " + connected + " written.", "good"]));
                    reload_page();
                } else {
                    showMessage("config_message", "The configuration could not be written completely.", "error");
                }
            },
        });
        if (!started) {
            adv.handedOver = false;
            showMessage("config_message", "Not loaded.", "");
        }
    });
}

/* ---------- register snapshots ---------- */

function snapshotPages() {
    const pages = SNAPSHOT_BASE_PAGES.concat(stackStatusPages());
    const stack = stackTextFromStore(window.i2c);
    if (stack) {
        for (let i = 0; i < 16; i++) {
            if (i % 8 < 4 && (stack.charAt(i) === "1" || stack.charAt(i) === "2")) {
                pages.push(0x4B + 2 * (i % 8) + (i >= 8 ? 0x20 : 0));
            }
        }
    }
    return pages;
}

function saveSnapshot() {
    operation("snapshot_message", async function (pause) {
        if (!isOffline() && window.board_enabled) {
            pause();
            await readPages(stackStatusPages());
            const pages = snapshotPages();
            await readPages(pages, function (page, i, n) {
                showMessage("snapshot_message", "Reading page 0x" + hex2(page) + " (" + (i + 1) + " of " + n + ")\u2026", "busy");
            });
        }
        if (!storeHasData(window.i2c)) throw new Error("No register data has been read from the board yet.");
        const path = await saveSnapshotFile(BOARD_TYPE, "register-snapshot-");
        if (path === null) showMessage("snapshot_message", "Not saved.", "");
        else showMessage("snapshot_message", "Snapshot saved to " + path + ".", "good");
    });
}

function loadSnapshot() {
    operation("snapshot_message", async function () {
        await loadSnapshotFile(BOARD_TYPE, function () { adv.handedOver = true; });
    });
}

/* ---------- start ---------- */

function showOfflineState() {
    const offline = isOffline();
    $("offline_note").hidden = !offline;
    LIVE_ONLY.forEach(function (id) {
        const b = $(id);
        if (!b) return;
        // setPageDisabled(false) must not wake these while offline.
        if (offline) b.dataset.shouldbedisabled = "true";
        else delete b.dataset.shouldbedisabled;
    });
    setButtonsBusy(false);
}

function restoreMessage() {
    const stored = sessionStorage.getItem(PAGE_MESSAGE_KEY);
    if (!stored) return;
    sessionStorage.removeItem(PAGE_MESSAGE_KEY);
    try {
        const m = JSON.parse(stored);
        showMessage(m[0], m[1], m[2]);
    } catch (e) {
        /* an unreadable note is dropped */
    }
}

function startAdvancedPage() {
    window.specs = {
        dataset: {
            oneshot: { local: [[]], remote: [[]] },
            refresh: { local: [[]], remote: [[]] },
        },
        elements: [],
    };
    window.on_board_enabled = function (enabled) {
        if (enabled && !isOffline() && !adv.busy) startDataRefresh();
        setButtonsBusy(adv.busy);
    };
    const qt = window.qtobj;
    if (qt.updatemoduledata && qt.updatemoduledata.connect) qt.updatemoduledata.connect(onStatusLine);
    if (qt.replyrecvd && qt.replyrecvd.connect) qt.replyrecvd.connect(onReplyText);

    $("raw_read").addEventListener("click", rawRead);
    $("raw_write").addEventListener("click", rawWrite);
    $("save_config").addEventListener("click", saveConfiguration);
    $("load_config").addEventListener("click", loadConfiguration);
    $("save_snapshot").addEventListener("click", saveSnapshot);
    $("load_snapshot").addEventListener("click", loadSnapshot);
    ["raw_page", "raw_register", "raw_count"].forEach(function (id) {
        $(id).addEventListener("keydown", function (ev) { if (ev.key === "Enter") rawRead(); });
    });
    $("raw_data").addEventListener("keydown", function (ev) { if (ev.key === "Enter") rawWrite(); });

    showOfflineState();
    restoreMessage();
    loadCachedi2c();
    if (window.board_enabled && !isOffline()) startDataRefresh();
    document.body.style.visibility = "visible";
}

if (typeof document !== "undefined" && typeof window !== "undefined" && typeof init_qtcomms === "function") {
    document.addEventListener("DOMContentLoaded", function () { init_qtcomms(startAdvancedPage); });
}

if (typeof module !== "undefined" && module.exports) {
    module.exports = { parseRawRead, parseRawWrite, replyBytes, splitReply };
}
