/* What every 507-KTE page does besides showing itself, from the replies it
   receives:

   - the link-health trends: both ends' SFP pages are read with every
     refresh (as the link lights' FPGA pages are), and after their replies
     a sample (trend-decode.js) goes to the module's history, at most one a
     second, with the SFP's alarm levels whenever they change;
   - the board's identity (board-identity.js): after the board (re)connects,
     each identity page read afresh is compared with what was remembered
     for this port of the project. A difference names the new board in an
     alert and the log, and the old board's registers are dropped from the
     store. Once every identity page has been read (the stack view reads
     them all) the board is the one remembered; while it stays connected,
     what is read of it is remembered.

   Loaded after common.js, board-decode.js, stack-files.js, trend-decode.js
   and board-identity.js. */

"use strict";

const LINK_WATCH_SAMPLE_MS = 1000;
// One end's SFP unread for this long: the sample goes without it.
const LINK_WATCH_STALE_MS = 5000;
const LINK_WATCH_REMEMBER_MS = 5000;
// How long after the first difference the identity pages this page reads
// may take before the alert goes without them (a refresh cycle of the
// stack view at 115200 baud takes about 3 s).
const IDENTITY_DECISION_MS = 10000;
const IDENTITY_STATE_KEY = "board_identity_state";  // "verified" for this connection
const IDENTITY_KEY = "board_identity";              // the identity remembered, JSON
const TREND_LIMITS_KEY = "trend_limits_sent";

const linkWatch = {
    lastSample: 0,
    // Trend pages answered since the last sample: a sample waits for both
    // ends' live values (A2), so that it never mixes a fresh end with one
    // read a cycle before, unless they stop coming.
    sampled: new Set(),
    firstUnsampled: null,
    lastRemember: 0,
    // Identity pages answered since the board came back: with data, or
    // empty (a page the board cannot read: its fields stay unknown).
    answered: new Set(),
    withData: new Set(),
    // The identity remembered for the port: undefined until asked for,
    // then its text ("" for none) once the bridge has answered.
    remembered: undefined,
    // Set once a difference shows: the rest of the refresh cycle is read
    // before the alert, so that it names everything that changed.
    decision: null,
};

function identityPending() {
    return !offlineModeEnabled() && sessionStorage.getItem(IDENTITY_STATE_KEY) !== "verified";
}

function identityDue() {
    sessionStorage.removeItem(IDENTITY_STATE_KEY);
    linkWatch.answered.clear();
    linkWatch.withData.clear();
    linkWatch.remembered = undefined;
    if (linkWatch.decision !== null) clearTimeout(linkWatch.decision);
    linkWatch.decision = null;
}

// Both ends' SFP pages join every page's refresh.
(function extendCommonSpecs() {
    const refresh = window.commonspecs.dataset.refresh.local[0];
    TREND_PAGES.forEach(function (p) { if (refresh.indexOf(p) < 0) refresh.push(p); });
}());

function selectedPort() {
    return window.portinfo && window.portinfo.selected ? window.portinfo.selected : NO_PORT_NAME;
}

function watchedReply(text) {
    const t = String(text);
    const first = t.indexOf("\n");
    const second = first < 0 ? -1 : t.indexOf("\n", first + 1);
    if (second < 0 || t.slice(0, first + 1) !== "507-KTE\r\n") return null;
    const m = /^v ([0-9A-Fa-f]{2}) /.exec(t.slice(first + 1, second + 1));
    return m ? { page: parseInt(m[1], 16), hasData: second + 1 < t.length } : null;
}

/* ---------- trends ---------- */

function sendTrendSample(now) {
    const limits = JSON.stringify(trendLimits(window.i2c));
    if (limits !== sessionStorage.getItem(TREND_LIMITS_KEY) && limits !== JSON.stringify({ near: null, far: null })) {
        sessionStorage.setItem(TREND_LIMITS_KEY, limits);
        window.qtobj.add_trend_event(JSON.stringify({ t: now, kind: "limits", text: limits }));
    }
    window.qtobj.add_trend_sample(JSON.stringify(trendSample(window.i2c, now)));
}

/* ---------- board identity ---------- */

function rememberIdentity(port, identity) {
    const text = JSON.stringify(identity);
    sessionStorage.setItem(IDENTITY_KEY, text);
    window.qtobj.remember_board(port, text);
}

// The old board's registers go; those read since it came back stay.
function dropOldRegisters() {
    const space = window.i2c.local[0];
    for (let p = 0; p < space.length; p++) {
        if (space[p] && !linkWatch.withData.has(p)) space[p] = null;
    }
    store_i2c();
}

function boardChanged(port, differences, identity) {
    if (linkWatch.decision !== null) clearTimeout(linkWatch.decision);
    linkWatch.decision = null;
    const text = boardChangedText(port, differences);
    qdebug("Board changed: " + text);
    window.qtobj.add_trend_event(JSON.stringify({ t: Date.now(), kind: "change", text: text }));
    dropOldRegisters();
    rememberIdentity(port, identity);
    sessionStorage.setItem(IDENTITY_STATE_KEY, "verified");
    sessionStorage.removeItem(TREND_LIMITS_KEY);
    // The page was built from the old board (the stack view's tiles, a
    // card page's position): it starts again from the new one once the
    // alert has been read.
    window.qtobj.alert_dialog("Board Changed", text, function () { reload_page(); });
}

// The identity pages this page reads (the stack view all of them, others
// the ones every page reads): once they are in, there is no more to learn.
function identityPagesReadHere() {
    const ds = getRefreshDataset();
    const read = new Set();
    ["refresh", "oneshot"].forEach(function (kind) {
        const lists = ds && ds[kind] && ds[kind].local;
        ((lists && lists[0]) || []).forEach(function (p) { read.add(p); });
    });
    return identityPages().filter(function (p) { return read.has(p); });
}

// Compares what has been read afresh with the identity remembered (asked
// for once per connection); every identity page read and nothing
// different: this is the board remembered.
function checkIdentity(decide) {
    const port = selectedPort();
    if (port === NO_PORT_NAME) return;
    if (linkWatch.remembered === undefined) {
        linkWatch.remembered = null;
        window.qtobj.remembered_board(port, function (text) {
            if (linkWatch.remembered !== null || selectedPort() !== port) return;
            linkWatch.remembered = String(text || "");
            checkIdentity();
        });
        return;
    }
    if (linkWatch.remembered === null || !identityPending()) return;
    let before = null;
    try {
        before = linkWatch.remembered ? JSON.parse(linkWatch.remembered) : null;
    } catch (e) {
        before = null;
    }
    const identity = boardIdentity(window.i2c, function (p) { return linkWatch.withData.has(p); });
    const differences = identityDifferences(before, identity);
    const allRead = identityPages().every(function (p) { return linkWatch.answered.has(p); });
    if (differences.length > 0) {
        if (decide || identityPagesReadHere().every(function (p) { return linkWatch.answered.has(p); })) {
            boardChanged(port, differences, identity);
        } else if (linkWatch.decision === null) {
            linkWatch.decision = setTimeout(function () {
                linkWatch.decision = null;
                checkIdentity(true);
            }, IDENTITY_DECISION_MS);
        }
        return;
    }
    if (allRead) {
        rememberIdentity(port, identityMerge(before, identity));
        sessionStorage.setItem(IDENTITY_STATE_KEY, "verified");
    }
}

// While the board stays connected it is the same board: what is read of
// it is remembered, so a setting written meanwhile is no change later.
function keepIdentity(now) {
    if (now - linkWatch.lastRemember < LINK_WATCH_REMEMBER_MS) return;
    linkWatch.lastRemember = now;
    let stored = null;
    try {
        stored = JSON.parse(sessionStorage.getItem(IDENTITY_KEY) || "null");
    } catch (e) {
        stored = null;
    }
    const merged = identityMerge(stored, boardIdentity(window.i2c));
    if (JSON.stringify(merged) !== JSON.stringify(stored) && !identityEmpty(merged)) {
        rememberIdentity(selectedPort(), merged);
    }
}

function onWatchedReply(text) {
    if (offlineModeEnabled() || !window.board_enabled) return;
    const r = watchedReply(text);
    if (!r) return;
    const now = Date.now();
    if (TREND_PAGES.indexOf(r.page) >= 0 && r.hasData) {
        linkWatch.sampled.add(r.page);
        if (linkWatch.firstUnsampled === null) linkWatch.firstUnsampled = now;
        const bothEnds = linkWatch.sampled.has(0x39) && linkWatch.sampled.has(0x59);
        if ((bothEnds && now - linkWatch.lastSample >= LINK_WATCH_SAMPLE_MS) ||
            now - linkWatch.firstUnsampled >= LINK_WATCH_STALE_MS) {
            linkWatch.lastSample = now;
            linkWatch.firstUnsampled = null;
            linkWatch.sampled.clear();
            sendTrendSample(now);
        }
    }
    const pages = identityPages();
    if (pages.indexOf(r.page) < 0) return;
    if (identityPending()) {
        linkWatch.answered.add(r.page);
        if (r.hasData) linkWatch.withData.add(r.page);
        checkIdentity();
    } else if (r.hasData) {
        keepIdentity(now);
    }
}

function onWatchedBoardStatus(status) {
    if (Number(status) !== eBoardStatus_Connected) identityDue();
}

// Wired as the page's runtime comes up, before the page's own start sends
// anything, so that no reply of the identity reads goes unseen.
(function startLinkWatch() {
    const wire = function () {
        const qt = window.qtobj;
        if (qt.replyrecvd && qt.replyrecvd.connect) qt.replyrecvd.connect(onWatchedReply);
        if (qt.board_status && qt.board_status.connect) qt.board_status.connect(onWatchedBoardStatus);
        if (!window.board_enabled) identityDue();
    };
    const init = window.init_qtcomms;
    window.init_qtcomms = function (oncomplete) {
        return init(function () {
            wire();
            if (typeof oncomplete === "function") oncomplete.apply(this, arguments);
        });
    };
}());
