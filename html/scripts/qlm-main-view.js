/* 517-QLM main view, the module's home page: the board's identity as its
   start command gives it, and the module's default refresh (every page
   from 08 to 77, read with "mf00r") as a register browser of one grid per
   page (qlm-grid.js). Built on the page runtime (qtcomms.js, misc.js),
   whose 517-QLM reply path stores the pages and the identity.

   What each grid showed last is kept in the page session, so a register
   that changed while another page was open (a write on the advanced page,
   say) is marked when the browser shows it again. */

"use strict";

const QLM_SEEN_PREFIX = "qlm_seen_";

const browser = {
    grids: new Map(),    // page -> RegisterGrid
    saved: new Map(),    // page -> what was last written under QLM_SEEN_PREFIX
    filter: null,        // Set of pages, or null for all
    changedOnly: false,
    pass: 0,
    readThisPass: new Set(),
    shownCount: -1,
    passText: "",
};

function qlmEl(id) {
    return document.getElementById(id);
}

function offline() {
    return offlineModeEnabled();
}

/* ---------- identity ---------- */

// Offline, the board shown is a snapshot's, which does not hold the
// identity: the one the live board gave would belong to another board.
function showIdentity() {
    const identity = offline() ? null : qlmIdentity();
    let note = "";
    if (offline()) {
        note = "not part of a register snapshot";
    } else if (!identity) {
        note = window.board_enabled ? "asking the board\u2026" : "the board is not connected";
    } else {
        note = "the board's answer to its start command";
    }
    const text = identity || "\u2014";
    if (qlmEl("qlm_identity").textContent !== text) qlmEl("qlm_identity").textContent = text;
    if (qlmEl("qlm_identity_note").textContent !== note) qlmEl("qlm_identity_note").textContent = note;
}

/* ---------- register browser ---------- */

function storedPage(page) {
    return window.i2c && window.i2c.local && window.i2c.local[0] ? window.i2c.local[0][page] : null;
}

function wanted(grid) {
    if (browser.filter !== null && !browser.filter.has(grid.page)) return false;
    return !browser.changedOnly || grid.changedCount > 0;
}

function showWhetherAnyShown() {
    let shown = 0;
    browser.grids.forEach(function (g) { if (!g.root.hidden) shown++; });
    if (shown !== browser.shownCount) {
        browser.shownCount = shown;
        qlmEl("qlm_none_shown").hidden = shown > 0;
    }
}

function applyFilter() {
    browser.grids.forEach(function (g) { g.setHidden(!wanted(g)); });
    showWhetherAnyShown();
}

// Shows page's registers as the store holds them; r is the reply that
// brought them (null for what the store held already).
function showPage(page, r) {
    const grid = browser.grids.get(page);
    if (!grid) return;
    const regs = storedPage(page);
    grid.update(regs || null);
    if (r && !r.hasData) grid.setState("no answer");
    else grid.setState(regs ? "" : "not read yet");
    if (regs && !offline()) {
        const packed = packRegisters(regs);
        if (browser.saved.get(page) !== packed) {
            browser.saved.set(page, packed);
            sessionStorage.setItem(QLM_SEEN_PREFIX + qlmHex2(page), packed);
        }
    }
    const hidden = !wanted(grid);
    if (grid.root.hidden !== hidden) {
        grid.setHidden(hidden);
        showWhetherAnyShown();
    }
}

function showPass() {
    const text = browser.pass === 0 ? "" : "Pass " + browser.pass + ": " + browser.readThisPass.size + " of " +
        browser.grids.size + " pages read";
    if (text !== browser.passText) {
        browser.passText = text;
        qlmEl("qlm_pass").textContent = text;
    }
}

function onRegisterReply(page, start, count, r) {
    if (!r || r.type !== "mf00r" || !browser.grids.has(page)) return;
    // The module reads its list over and over: a page read again starts
    // the next pass.
    if (browser.pass === 0 || browser.readThisPass.has(page)) {
        browser.pass++;
        browser.readThisPass.clear();
    }
    browser.readThisPass.add(page);
    showPass();
    showPage(page, r);
}

function buildBrowser() {
    const parent = qlmEl("qlm_grids");
    const live = !offline();
    qlmDefaultPages().forEach(function (page) {
        const key = QLM_SEEN_PREFIX + qlmHex2(page);
        const seen = live ? sessionStorage.getItem(key) : null;
        if (seen !== null) browser.saved.set(page, seen);
        const grid = new RegisterGrid(parent, page, {
            previous: unpackRegisters(seen),
            tooltip: "Read with \"" + qlmReadCommand(page).trim() + "\"",
        });
        browser.grids.set(page, grid);
    });
    browser.grids.forEach(function (grid, page) { showPage(page, null); });
    showWhetherAnyShown();
}

function filterChanged() {
    const input = qlmEl("qlm_filter");
    const parsed = parsePageFilter(input.value);
    const message = qlmEl("qlm_filter_message");
    input.setAttribute("aria-invalid", parsed.ok ? "false" : "true");
    message.hidden = parsed.ok;
    message.textContent = parsed.ok ? "" : parsed.message;
    if (!parsed.ok) return;
    browser.filter = parsed.pages;
    applyFilter();
}

/* ---------- refresh ---------- */

// The start command first, for the identity, then the module's own
// default list: an empty list tells the module to refresh that.
function startQlmRefresh() {
    if (offline() || !window.board_enabled || !window.qtobj) return;
    stopDataRefresh();
    triggerOneShotCommands([{ cmd: QLM_START_COMMAND, page: QLM_START_KEY }], function () {
        window.data_received_cb = onRegisterReply;
        window.qtobj.start_data_refresh("");
    });
    showIdentity();
}

function startMainView() {
    qlmEl("offline_note").hidden = !offline();
    window.on_qlm_reply = function (r) {
        if (r.page === QLM_START_KEY) showIdentity();
    };
    window.on_board_enabled = function (enabled) {
        if (enabled) startQlmRefresh();
        showIdentity();
    };
    window.data_received_cb = onRegisterReply;
    qlmEl("qlm_filter").addEventListener("input", filterChanged);
    qlmEl("qlm_changed_only").addEventListener("change", function () {
        browser.changedOnly = qlmEl("qlm_changed_only").checked;
        applyFilter();
    });
    buildBrowser();
    showIdentity();
    document.body.style.visibility = "visible";
    // The module probes a silent board with its start command, which this
    // board is known to answer, rather than with "i".
    if (window.qtobj && typeof window.qtobj.screensKTE === "function") window.qtobj.screensKTE(true);
    startQlmRefresh();
}

if (typeof document !== "undefined" && typeof window !== "undefined" && typeof init_qtcomms === "function") {
    const start = function () { init_qtcomms(startMainView); };
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
    else start();
}
