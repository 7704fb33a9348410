/* Register grids of the 517-QLM pages: one page of 256 registers as a
   16 x 16 hex grid whose cells are written only when their value or their
   highlight changes, so a grid refreshed many times a second stays still
   and readable. A byte that differs from the page's previous read is
   highlighted, and stays so for at least QLM_HOLD_MS, so that a change is
   seen even when the reads come quickly.

   The values are shown as the board gave them: the meaning of the 517-QLM's
   registers is not known here, and nothing is decoded.

   The helpers at the top are pure and are loaded by Node for tests. */

"use strict";

/* ================= pure ================= */

const QLM_PAGE_SIZE = 256;
const QLM_HOLD_MS = 3000;
// The pages of the module's default refresh: "mf00r 00 00 PP 00 100" for PP
// from 08 to 77.
const QLM_FIRST_PAGE = 0x08;
const QLM_LAST_PAGE = 0x77;
const QLM_MAX_PAGE = 0x7F;

function qlmHex2(v) {
    const s = (Number(v) & 0xFF).toString(16).toUpperCase();
    return s.length < 2 ? "0" + s : s;
}

function qlmDefaultPages() {
    const pages = [];
    for (let p = QLM_FIRST_PAGE; p <= QLM_LAST_PAGE; p++) pages.push(p);
    return pages;
}

// The read of one whole page, in the form of the module's default list.
function qlmReadCommand(page) {
    return "mf00r 00 00 " + qlmHex2(page) + " 00 100\r\n";
}

// A page filter as the user types it: page numbers and ranges in
// hexadecimal, separated by blanks or commas ("40 60-6F, 08"). An empty
// filter shows every page. { ok, pages: Set | null } or { ok: false, message }.
function parsePageFilter(text) {
    const t = String(text === undefined || text === null ? "" : text).trim();
    if (t === "") return { ok: true, pages: null };
    const pages = new Set();
    const parts = t.split(/[\s,]+/).filter(function (p) { return p.length > 0; });
    for (let i = 0; i < parts.length; i++) {
        const m = /^(?:0x)?([0-9a-f]{1,2})(?:-(?:0x)?([0-9a-f]{1,2}))?$/i.exec(parts[i]);
        if (!m) {
            return { ok: false, message: "\"" + parts[i] + "\" is no page: give pages in hexadecimal, such as 40 or 60-6F." };
        }
        const from = parseInt(m[1], 16);
        const to = m[2] === undefined ? from : parseInt(m[2], 16);
        if (from > QLM_MAX_PAGE || to > QLM_MAX_PAGE || to < from) {
            return { ok: false, message: "\"" + parts[i] + "\": pages run from 00 to 7F, the lower first." };
        }
        for (let p = from; p <= to; p++) pages.add(p);
    }
    return { ok: true, pages: pages };
}

// What a cell shows after a read: its new text, whether it is highlighted
// and since when. prev: the value of the previous read (undefined when
// none); cell: { text, changedAt } as shown so far.
function nextCell(prev, value, cell, now, holdMs) {
    const text = value === undefined || value === null ? "" : String(value).toUpperCase();
    let changedAt = cell.changedAt;
    if (prev !== undefined && prev !== null && text !== "" && String(prev).toUpperCase() !== text) {
        changedAt = now;
    } else if (changedAt !== null && now - changedAt >= holdMs) {
        changedAt = null;
    }
    return { text: text, changedAt: changedAt };
}

// A page's registers as one compact text (two digits a register, "--" for
// one never read), and back: how a grid remembers what it showed last.
function packRegisters(regs) {
    let out = "";
    for (let i = 0; i < QLM_PAGE_SIZE; i++) {
        const v = regs ? regs[i] : undefined;
        out += v === undefined || v === null || v === "" ? "--" : String(v).toUpperCase();
    }
    return out;
}

function unpackRegisters(text) {
    if (typeof text !== "string" || text.length !== 2 * QLM_PAGE_SIZE) return null;
    const regs = [];
    for (let i = 0; i < QLM_PAGE_SIZE; i++) {
        const v = text.substr(2 * i, 2);
        regs.push(v === "--" ? undefined : v);
    }
    return regs;
}

/* ================= the grid ================= */

// One page's grid in `parent`. Cells carry the ids idPrefix + register
// ("qlm_08_3F"). `update` takes the page's registers (an array of hex
// texts, null for a page never read) and writes only the cells whose text
// or highlight changed; it returns how many cells it wrote.
function RegisterGrid(parent, page, options) {
    const opts = options || {};
    this.page = page;
    this.holdMs = opts.holdMs === undefined ? QLM_HOLD_MS : opts.holdMs;
    this.prev = opts.previous || null;
    this.changedCount = 0;
    this.root = document.createElement("section");
    this.root.className = "qlm-grid";
    this.root.dataset.page = qlmHex2(page);
    const prefix = (opts.idPrefix || "qlm_") + qlmHex2(page) + "_";
    let html = "<header><span class=\"grid-title\">" + (opts.title || "Page " + qlmHex2(page)) + "</span>" +
        "<span class=\"grid-changed\"></span><span class=\"grid-state\"></span></header>" +
        "<table class=\"hexgrid\"><thead><tr><th></th>";
    for (let c = 0; c < 16; c++) html += "<th>" + qlmHex2(c).charAt(1) + "</th>";
    html += "</tr></thead><tbody>";
    for (let row = 0; row < 16; row++) {
        html += "<tr><th>" + qlmHex2(row * 16) + "</th>";
        for (let col = 0; col < 16; col++) html += "<td id=\"" + prefix + qlmHex2(row * 16 + col) + "\"></td>";
        html += "</tr>";
    }
    html += "</tbody></table>";
    this.root.innerHTML = html;
    if (opts.tooltip) this.root.title = opts.tooltip;
    this.cells = Array.prototype.slice.call(this.root.querySelectorAll("td"));
    this.shown = this.cells.map(function () { return { text: "", changedAt: null }; });
    this.changedNode = this.root.querySelector(".grid-changed");
    this.stateNode = this.root.querySelector(".grid-state");
    this.stateText = "";
    parent.appendChild(this.root);
}

RegisterGrid.prototype.update = function (regs, now) {
    let writes = 0;
    let changed = 0;
    const t = now === undefined ? Date.now() : now;
    for (let i = 0; i < QLM_PAGE_SIZE; i++) {
        const value = regs ? regs[i] : undefined;
        const before = this.shown[i];
        const after = nextCell(this.prev ? this.prev[i] : undefined, value, before, t, this.holdMs);
        if (after.changedAt !== null) changed++;
        const wasLit = before.changedAt !== null;
        const lit = after.changedAt !== null;
        if (after.text !== before.text || wasLit !== lit) {
            const cell = this.cells[i];
            if (after.text !== before.text) cell.textContent = after.text;
            if (wasLit !== lit || (lit && after.changedAt !== before.changedAt)) {
                cell.className = lit ? "chg" : "";
                cell.title = lit ? "Register " + qlmHex2(i) + ": was " + String(this.prev[i]).toUpperCase() : "";
            }
            writes++;
        }
        this.shown[i] = after;
    }
    if (regs) this.prev = regs.slice();
    if (changed !== this.changedCount) {
        this.changedCount = changed;
        this.changedNode.textContent = changed === 0 ? "" : changed + " changed";
    }
    return writes;
};

// A word beside the page number ("not read yet", "no answer"); "" for none.
RegisterGrid.prototype.setState = function (text) {
    if (text === this.stateText) return;
    this.stateText = text;
    this.stateNode.textContent = text;
    this.root.classList.toggle("no-data", text !== "");
};

RegisterGrid.prototype.setHidden = function (hidden) {
    if (this.root.hidden !== hidden) this.root.hidden = hidden;
};

if (typeof module !== "undefined" && module.exports) {
    module.exports = {
        QLM_PAGE_SIZE, QLM_HOLD_MS, QLM_FIRST_PAGE, QLM_LAST_PAGE, qlmHex2, qlmDefaultPages, qlmReadCommand,
        parsePageFilter, nextCell, packRegisters, unpackRegisters,
    };
}
