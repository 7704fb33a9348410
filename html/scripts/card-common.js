/* Expansion card pages of the 507-KTE (EX, VDX and DX status and settings):
   which card the page address names, where its registers live, number
   formatting, and the page machinery that turns a card's table (ex-card.js,
   vdx-card.js, dx-card.js) into specs elements and settings inputs.

   Loaded after qtcomms.js, misc.js, common.js (and settings-write.js on the
   settings pages), before the card's own table. Everything above "Page"
   is pure, so Node can load it for tests. */

"use strict";

/* ================= card positions ================= */

const CARD_SIDES = { local: "near (console)", remote: "far (remote)" };
const CARD_FAR_OFFSET = 0x20;
// Where each kind sits: slot 1 (medium speed) or 2 (low speed), its part
// code in register 0x01 of its status page, and where its settings are.
const CARD_KINDS = {
    EX: { slot: 1, partCode: 0x16 },
    VDX: { slot: 1, partCode: 0x17 },
    DX: { slot: 2, partCode: 0x18 },
};
const CARD_REG_PART_CODE = 0x01;

// "?module=local&slot=1&card=2" -> { module, slot, card } or { error }.
// A page reached with a wrong or missing query says so instead of showing
// another card's registers.
function parseCardQuery(search, kind) {
    const q = new URLSearchParams(search || "");
    const module = q.get("module");
    const slot = Number(q.get("slot"));
    const card = Number(q.get("card"));
    const expected = CARD_KINDS[kind];
    if (!expected) return { error: "Unknown card type " + kind + "." };
    if (module !== "local" && module !== "remote")
        return { error: "The page address does not say which end the card is on (module=local or module=remote)." };
    if (!Number.isInteger(card) || card < 1 || card > 4)
        return { error: "The page address does not name a card position 1 to 4." };
    if (q.has("slot") && slot !== expected.slot)
        return { error: "The " + kind + " card only fits the " + (expected.slot === 1 ? "medium" : "low") +
            "-speed slot (slot " + expected.slot + "), not slot " + q.get("slot") + "." };
    return { module: module, slot: expected.slot, card: card };
}

// Register pages of a card position: status, settings (a DX card keeps its
// settings on its only page, from register 0x80), and the page whose
// register 0x06 locks the settings.
function cardPagesFor(kind, module, card) {
    const offset = module === "remote" ? CARD_FAR_OFFSET : 0;
    if (kind === "DX") {
        const page = 0x46 + (card - 1) + offset;
        return { status: page, settings: page, lock: page };
    }
    const status = 0x4A + 2 * (card - 1) + offset;
    return { status: status, settings: status + 1, lock: status + 1 };
}

// "MS2", "LS1": how the stack view names the position.
function cardPositionName(kind, card) {
    return (CARD_KINDS[kind].slot === 1 ? "MS" : "LS") + card;
}

/* ================= formatting ================= */

function formatCount(n) {
    return String(n).replace(/\B(?=(\d{3})+(?!\d))/g, ",");
}

function bitSet(value, bit) {
    return ((value >> bit) & 1) === 1;
}

function signed8(value) {
    return value >= 0x80 ? value - 0x100 : value;
}

// Firmware revision: major in the high nibble, minor in the low one.
function formatFirmware(value) {
    return "v" + (value >> 4) + "." + (value & 0x0F);
}

// Bits 0-3 of a mask as "1, 3" (or "none").
function channelList(mask) {
    const on = [];
    for (let b = 0; b < 4; b++) if (bitSet(mask, b)) on.push(String(b + 1));
    return on.length ? on.join(", ") : "none";
}

/* ================= rows every status page shows ================= */

// rd: { st(reg), st16(reg), st32(reg), set(reg), set16(reg) } read the card's
// status and settings pages (16 and 32 bits low byte first); module the end.
// Each decoder returns { text, state, tooltip }; state is "good", "partial",
// "error" or "off" and is always paired with text.
const CARD_HEADER_ROWS = [
    // Register 0x02: firmware revision, major.minor in nibbles.
    { id: "card_firmware", label: "Firmware", page: "status",
      decode: (rd) => ({ text: formatFirmware(rd.st(0x02)) }) },
    // Register 0x03: hardware (board) revision.
    { id: "card_hardware", label: "Hardware revision", page: "status",
      decode: (rd) => ({ text: "Rev " + rd.st(0x03) }) },
    // Register 0x04: card temperature, signed whole degrees C; the card's
    // limits are 70 (warning) and 85 (alarm).
    { id: "card_temperature", label: "Temperature", page: "status",
      decode: (rd) => {
          const t = signed8(rd.st(0x04));
          const state = t >= 85 ? "error" : (t >= 70 ? "partial" : "good");
          return { text: t + " \u00B0C", state: state, tooltip: "Warning at 70 \u00B0C, alarm at 85 \u00B0C" };
      } },
    // Register 0x09 bit 0: the end the card is configured for. It means
    // remote for EX and VDX cards and console for DX cards; a card set up
    // for the other end than the one it sits in cannot pass traffic.
    { id: "card_role", label: "Configured as", page: "status",
      decode: (rd, kind, module) => {
          const bit = bitSet(rd.st(0x09), 0);
          const remote = kind === "DX" ? !bit : bit;
          const right = remote === (module === "remote");
          return { text: (remote ? "Remote" : "Console") + (right ? "" : " (wrong end)"),
                   state: right ? "good" : "error",
                   tooltip: right ? "Configured for the end it sits in" :
                       "Configured for the other end: move the card or change its configuration" };
      } },
];

// Decodes one table row against a reader; exceptions (page not read yet)
// are the caller's.
function decodeRow(row, rd, kind, module) {
    const r = row.decode(rd, kind, module);
    return { text: r.text, state: r.state || null, tooltip: r.tooltip || "" };
}

// A reader over two register pages through get(page, reg) -> number.
function cardReader(get, pages) {
    const le = (page, reg, n) => {
        let v = 0;
        for (let i = n - 1; i >= 0; i--) v = v * 256 + get(page, reg + i);
        return v;
    };
    return {
        st: (reg) => get(pages.status, reg),
        st16: (reg) => le(pages.status, reg, 2),
        st32: (reg) => le(pages.status, reg, 4),
        set: (reg) => get(pages.settings, reg),
        set16: (reg) => le(pages.settings, reg, 2),
    };
}

/* ================= settings inputs ================= */

// A settings field: { id, label, kind: "check"|"select"|"number", reg,
// read(rd) -> input value, write(value, inputs) -> [{ reg, bytes }],
// options (select), min, max, step (number), unit }.
// write() receives every input's current value by id, so fields sharing a
// register (bit masks, packed formats) write the whole register.

// Checks the value of a number input against its field; null when fine,
// else the message the user sees.
function validateField(field, text) {
    if (field.kind !== "number") return null;
    const v = Number(String(text).trim());
    const range = field.min + " to " + field.max + (field.unit ? " " + field.unit : "");
    if (String(text).trim() === "" || !isFinite(v))
        return field.label + ": \"" + text + "\" is not a number (" + range + ").";
    if (v < field.min || v > field.max)
        return field.label + ": " + text + " is outside " + range + ".";
    const step = field.step || 1;
    if (Math.abs(Math.round(v / step) * step - v) > 1e-9)
        return field.label + ": " + text + " must be a multiple of " + step + ".";
    return null;
}

// Writes of the altered fields, merged by register: one command per run of
// consecutive registers would do, but each field's write is one command so
// that only what changed goes out. Duplicates (two bits of one register
// both altered) are sent once.
function settingsWrites(fields, alteredIds, values) {
    const seen = new Set();
    const writes = [];
    fields.forEach((f) => {
        if (alteredIds.indexOf(f.id) < 0) return;
        f.write(values[f.id], values).forEach((w) => {
            const key = w.reg + ":" + w.bytes.join(",");
            if (seen.has(key)) return;
            seen.add(key);
            writes.push(w);
        });
    });
    return writes;
}

// Command list for writes on one page, with the runtime's builders.
function settingsCommands(page, writes) {
    const cmds = [];
    writes.forEach((w) => {
        if (w.bytes.length === 1) load_singlecmd(cmds, page, w.reg, w.bytes[0]);
        else if (w.bytes.length === 2) load_doublecmd(cmds, page, w.reg, w.bytes[0] | (w.bytes[1] << 8));
        else if (w.bytes.length === 3) load_triplecmd_Serial(cmds, page, w.reg, w.bytes[0], w.bytes[1] | (w.bytes[2] << 8));
        else throw new Error("settings write of " + w.bytes.length + " bytes");
    });
    return cmds;
}

// Bit helpers for fields that share a mask register.
function maskFrom(values, ids) {
    let m = 0;
    ids.forEach((id, b) => { if (values[id] === "1" || values[id] === true) m |= 1 << b; });
    return m;
}

const CARD_DEFS = {};

/* ================= Page (browser only) ================= */

function cardEl(id) {
    return document.getElementById(id);
}

function stateMarkup(text, state) {
    const esc = String(text).replace(/&/g, "&amp;").replace(/</g, "&lt;");
    if (!state) return esc;
    return '<span class="status ' + state + '" aria-hidden="true"></span> ' + esc;
}

function storeReader(pages) {
    return cardReader((page, reg) => getRegisterValue(page, reg, 8, "big"), pages);
}

function cardPresent(def, pages) {
    try {
        return getRegisterValue(pages.status, CARD_REG_PART_CODE, 8, "big") === CARD_KINDS[def.kind].partCode;
    } catch (e) {
        return null;  // not read yet
    }
}

function rowPages(row, pages) {
    return row.page === "both" ? [pages.status, pages.settings] : [row.page === "settings" ? pages.settings : pages.status];
}

function addRow(container, row) {
    const div = document.createElement("div");
    div.className = "card-row";
    const label = document.createElement("span");
    label.className = "card-label";
    label.textContent = row.label;
    const value = document.createElement("span");
    value.id = row.id;
    value.className = "card-value";
    value.textContent = "\u2014";
    div.appendChild(label);
    div.appendChild(value);
    container.appendChild(div);
}

function buildStatusRows(def) {
    const groups = [{ title: "Card", rows: CARD_HEADER_ROWS }].concat(def.statusGroups);
    const host = cardEl("card_values");
    groups.forEach((g) => {
        const box = document.createElement("section");
        box.className = "card-group";
        const h = document.createElement("h3");
        h.textContent = g.title;
        box.appendChild(h);
        g.rows.forEach((row) => addRow(box, row));
        host.appendChild(box);
    });
    return groups.reduce((all, g) => all.concat(g.rows), []);
}

// Presence element: shows which card the page is about, hides the values
// while no such card answers at that position.
function presenceElement(def, where, pages) {
    const name = def.kind + " card in " + cardPositionName(def.kind, where.card) + ", " + CARD_SIDES[where.module] + " end";
    return {
        id: "card_presence", page: pages.status,
        translate: function () {
            const present = cardPresent(def, pages);
            const values = cardEl("card_values");
            if (values) values.hidden = !present;
            const open = cardEl("settings_button");
            if (open && def.view === "status") {
                open.disabled = !present;
                if (!present) open.dataset.shouldbedisabled = ""; else delete open.dataset.shouldbedisabled;
            }
            document.body.classList.toggle("card-absent", !present);
            if (present) return { innerHTML: stateMarkup(name, "good"), class: "card-presence", tooltip: "Part code found in register 0x01" };
            return { innerHTML: stateMarkup("No " + def.kind + " card answers in " + cardPositionName(def.kind, where.card) +
                " on the " + CARD_SIDES[where.module] + " end", "error"),
                     class: "card-presence absent",
                     tooltip: "Register 0x01 of page 0x" + hex2(pages.status) + " does not hold the " + def.kind + " part code" };
        },
    };
}

function statusElements(def, where, pages, rows) {
    return rows.map((row) => ({
        id: row.id,
        pages: rowPages(row, pages),
        translate: function () {
            if (!cardPresent(def, pages)) return {};
            const r = decodeRow(row, storeReader(pages), def.kind, where.module);
            return { innerHTML: stateMarkup(r.text, r.state),
                     class: "card-value" + (r.state ? " state-" + r.state : ""), tooltip: r.tooltip };
        },
    }));
}

/* ---------- settings page ---------- */

function fieldInput(f) {
    let input;
    if (f.kind === "select") {
        input = document.createElement("select");
        f.options.forEach((o) => {
            const opt = document.createElement("option");
            opt.value = String(o[0]);
            opt.textContent = o[1];
            input.appendChild(opt);
        });
    } else {
        input = document.createElement("input");
        if (f.kind === "check") {
            input.type = "checkbox";
        } else {
            input.type = "number";
            input.min = f.min;
            input.max = f.max;
            input.step = f.step || 1;
        }
    }
    input.id = f.id;
    return input;
}

function buildSettingsInputs(def) {
    const host = cardEl("card_values");
    def.settingsGroups.forEach((g) => {
        const box = document.createElement("section");
        box.className = "card-group";
        const h = document.createElement("h3");
        h.textContent = g.title;
        box.appendChild(h);
        g.fields.forEach((f) => {
            const row = document.createElement("div");
            row.className = "card-row";
            const label = document.createElement("label");
            label.className = "card-label";
            label.htmlFor = f.id;
            label.textContent = f.label;
            row.appendChild(label);
            const cell = document.createElement("span");
            cell.className = "card-input";
            cell.appendChild(fieldInput(f));
            if (f.unit) {
                const u = document.createElement("span");
                u.className = "unit";
                u.textContent = f.unit;
                cell.appendChild(u);
            }
            const note = document.createElement("span");
            note.className = "altered-note";
            cell.appendChild(note);
            row.appendChild(cell);
            box.appendChild(row);
        });
        host.appendChild(box);
    });
    return def.settingsGroups.reduce((all, g) => all.concat(g.fields), []);
}

function settingsElements(def, where, pages, fields) {
    return [{
        id: "card_settings_inputs",
        pages: [pages.settings],
        translate: function () { return {}; },
        operation: function () {
            if (!cardPresent(def, pages)) return;
            const rd = storeReader(pages);
            fields.forEach((f) => {
                try {
                    setSettingInput(f.id, f.read(rd));
                } catch (e) {
                    qdebug("card settings: " + f.id + ": " + e.message);
                }
            });
            const save = cardEl("settings_button");
            if (save && save.dataset.loaded === undefined) {
                save.dataset.loaded = "";
                delete save.dataset.shouldbedisabled;
                save.disabled = false;
            }
        },
    }];
}

function inputValue(input) {
    if (input.type === "checkbox") return input.checked ? "1" : "0";
    return String(input.value);
}

function saveCardSettings(def, pages, fields) {
    const values = {};
    const altered = [];
    const problems = [];
    fields.forEach((f) => {
        const input = cardEl(f.id);
        values[f.id] = inputValue(input);
        if (input.classList.contains("option-altered")) altered.push(f.id);
    });
    // Every field that takes part in a write must hold a valid value: the
    // altered ones and those written with them (packed registers).
    const involved = new Set(altered);
    fields.forEach((f) => {
        if (altered.indexOf(f.id) >= 0) (f.companions || []).forEach((id) => involved.add(id));
    });
    fields.forEach((f) => {
        if (!involved.has(f.id)) return;
        const problem = validateField(f, values[f.id]);
        if (problem) problems.push(problem);
    });
    if (problems.length) {
        window.qtobj.alert_dialog("Invalid settings", problems.join("\n") + "\nNothing has been written.");
        return;
    }
    const cmds = settingsCommands(pages.settings, settingsWrites(fields, altered, values));
    saveSettings(cmds, { card: { page: pages.lock, code: settingsUnlockCode(def.kind) } });
}

/* ---------- start ---------- */

function cardPageLink(def, view, where) {
    const name = def.kind + (view === "status" ? "-status.html" : "-settings.html");
    const rel = view === "status" ? (def.view === "status" ? name : "../" + name) :
        (def.view === "status" ? "settings/" + name : name);
    return new URL(rel + "?module=" + where.module + "&slot=" + where.slot + "&card=" + where.card, window.location.href).href;
}

function stackViewLink() {
    return new URL(def_stackRel(), window.location.href).href;
}

function def_stackRel() {
    return document.body.dataset.view === "settings" ? "../stack-view.html" : "stack-view.html";
}

function startCardPage() {
    const kind = document.body.dataset.card;
    const view = document.body.dataset.view;
    const def = Object.assign({ kind: kind, view: view }, CARD_DEFS[kind]);
    const where = parseCardQuery(window.location.search, kind);
    const title = cardEl("card_title");
    const back = cardEl("backButton");
    if (back) back.onclick = function () { window.location.href = stackViewLink(); };

    if (where.error) {
        if (title) title.textContent = kind + (view === "status" ? " card status" : " card settings");
        const p = cardEl("card_presence");
        p.innerHTML = stateMarkup(where.error, "error");
        p.className = "card-presence absent";
        cardEl("card_values").hidden = true;
        document.body.style.visibility = "visible";
        return;
    }
    const pages = cardPagesFor(kind, where.module, where.card);
    const posText = cardPositionName(kind, where.card) + " \u2013 " + (where.module === "local" ? "Near" : "Far");
    if (title) title.textContent = kind + (view === "status" ? " status: " : " settings: ") + posText;
    document.title = kind + " " + cardPositionName(kind, where.card) + " " + (where.module === "local" ? "near" : "far") +
        (view === "status" ? " status" : " settings");

    let elements;
    if (view === "status") {
        elements = statusElements(def, where, pages, buildStatusRows(def));
        const open = cardEl("settings_button");
        open.onclick = function () { window.location.href = cardPageLink(def, "settings", where); };
        const reset = cardEl(where.module === "local" ? "reset_local_statistics" : "reset_remote_statistics");
        const other = cardEl(where.module === "local" ? "reset_remote_statistics" : "reset_local_statistics");
        if (other) other.remove();
        if (reset && def.kind !== "DX") {
            reset.hidden = false;
            reset.onclick = function () {
                resetStatistics(where.module === "local" ? "localexpansion" : "remoteexpansion", where.card);
            };
        } else if (reset) {
            reset.remove();
        }
    } else {
        const fields = buildSettingsInputs(def);
        elements = settingsElements(def, where, pages, fields);
        trackAlteredInputs(document);
        const save = cardEl("settings_button");
        save.disabled = true;
        save.dataset.shouldbedisabled = "";
        save.onclick = function () { saveCardSettings(def, pages, fields); };
        const ret = cardEl("return_option");
        if (ret) ret.onclick = function () { window.location.href = cardPageLink(def, "status", where); };
    }

    const dataset = {
        oneshot: { local: [[]], remote: [[]] },
        refresh: { local: [pages.status === pages.settings ? [pages.status] : [pages.status, pages.settings]], remote: [[]] },
    };
    window.specs = { dataset: dataset, elements: [presenceElement(def, where, pages)].concat(elements) };
    window.cardPage = { def: def, where: where, pages: pages };

    window.on_board_enabled = function (enabled) {
        if (enabled && !offlineModeEnabled()) startDataRefresh();
    };
    init_qtcomms(function () {
        if (!offlineModeEnabled()) window.on_board_enabled(window.board_enabled);
        loadCachedi2c();
        // No screensKTE here: the card pages belong to the 507-KTE stack, whose
        // board the module must go on probing with its start command.
        document.body.style.visibility = "visible";
    });
}

if (typeof window !== "undefined" && typeof document !== "undefined" && typeof module === "undefined") {
    // The card's table script registers itself after this file; start once
    // the document (and so every script) is in. Only a card page starts:
    // other pages load the tables to decode card settings.
    const startIfCardPage = function () { if (document.body.dataset.card) startCardPage(); };
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", startIfCardPage);
    else setTimeout(startIfCardPage, 0);
}

if (typeof module !== "undefined" && module.exports) {
    module.exports = {
        CARD_KINDS, CARD_DEFS, CARD_HEADER_ROWS, parseCardQuery, cardPagesFor, cardPositionName,
        formatCount, formatFirmware, signed8, bitSet, channelList, decodeRow, cardReader,
        validateField, settingsWrites, settingsCommands, maskFrom,
    };
}
