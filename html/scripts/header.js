/* Ribbon of the 507-KTE pages. Runs inside the "headerKTE" frame and works
   on the page around it: reads the runtime's state there and installs the
   page hooks the runtime calls. */

"use strict";

const BoardStatus = { None: 0, Connecting: 1, Connected: 2, Lost: 3, Unavailable: 4 };
const PortStatus = { Unknown: 0, Open: 1, Closed: 2, Invalid: 3, Updating: 4 };
const NO_PORT = "<None>";

const BOARD_TEXT = {
    1: "Board is connecting",
    2: "Board is connected",
    3: "Board has lost connection",
    4: "Board is unavailable",
};
const PORT_TEXT = {
    1: "' is open.",
    2: "' has been closed.",
    3: "' is not valid!",
    4: "' is connecting...",
};

// Relative to this ribbon, which sits in qrc:/html/507-KTE/ beside the pages.
const NAV_TARGETS = {
    "Nav-Stack": "stack-view.html",
    "Nav-Optical": "optical.html",
    "Nav-Trends": "trends.html",
    "Nav-Engineering": "advanced.html",
    "Nav-Tavik": "eng.html",
};
const BOARD_HOME = {
    "507-KTE": "stack-view.html",
    "507-KTV2": "../507-KTV2/main-view.html",
    "507-XFP": "../507-XFP/XFP-main-view.html",
};

// The media-converter sets load this ribbon with "?set=507-KTV2" or
// "?set=507-XFP": their own home and advanced pages, no 507-KTE pages.
// The 517-QLM's pages load it with "?set=517-QLM".
const PAGE_SET = (typeof location !== "undefined" &&
    new URLSearchParams(location.search).get("set")) || "507-KTE";
const SET_NAV_TARGETS = {
    "507-KTV2": { "Nav-Stack": "../507-KTV2/main-view.html", "Nav-Engineering": "../507-KTV2/advanced.html" },
    "507-XFP": { "Nav-Stack": "../507-XFP/XFP-main-view.html" },
    "517-QLM": { "Nav-Stack": "../517-QLM/main-view.html", "Nav-Tavik": "../517-QLM/names.html",
        "Nav-Engineering": "../517-QLM/advanced.html" },
};
// Words and tooltips of the links a set gives other pages than the 507-KTE's.
const SET_NAV_LABELS = {
    "517-QLM": {
        "Nav-Stack": ["Main View", "Board identity and registers"],
        "Nav-Tavik": ["Names", "Names of the video inputs, serial and Ethernet channels"],
        "Nav-Engineering": ["Advanced", "Register access and snapshots"],
    },
};
const MEDIA_CONVERTER_LABELS = { "Nav-Stack": ["Main View", "Converter status"] };
// A 517-QLM module is one kind of board: there is no board type to choose.
const SET_HAS_BOARD_TYPES = { "517-QLM": false };

function address(rel) {
    return new URL(rel, document.baseURI).href;
}

const SEND_FLASH_MS = 200;
const RECV_FLASH_MS = 250;
const SLOW_REPLY_MS = 2500;
const NO_REPLY_MS = 5000;
const SHORTCUT_PREFIX = "header-shortcut_";
const MENU_MARGIN = 8;

const host = typeof window !== "undefined" ? window.parent : null;

function $(id) {
    return document.getElementById(id);
}

/* ---------- pure text helpers (also loaded by Node) ---------- */

// Tooltip of "module-status". portStatus / portinfo undefined or null when
// not known yet.
function statusTooltip(boardStatus, portStatus, portinfo) {
    const board = BOARD_TEXT[Number(boardStatus)] || "";
    if (portStatus === undefined || portStatus === null || !portinfo) return board;
    const selected = portinfo.selected === undefined ? NO_PORT : portinfo.selected;
    let port;
    if (selected === NO_PORT) {
        port = "No port selected.";
    } else {
        const tail = PORT_TEXT[Number(portStatus)];
        if (!tail) return board;
        port = "Port '" + selected + tail;
    }
    return board ? board + "; " + port : port;
}

// Settings and advanced pages show stored values and must not be flagged
// as silent; their name follows the page-set folder in the address.
function isStaticPage(address) {
    const rest = String(address).replace(/^.*?\/(507-(KTE|KTV2|XFP)|517-QLM)\//, "");
    if (rest === String(address)) return false;
    const head = rest.substring(0, 8);
    return head === "settings" || head === "advanced";
}

function msSinceMidnight(date) {
    const d = date || new Date();
    return ((d.getHours() * 60 + d.getMinutes()) * 60 + d.getSeconds()) * 1000 + d.getMilliseconds();
}

// Time since the last reply, across midnight.
function sinceLastReply(now, last) {
    let diff = now - last;
    if (diff < 0) diff += 24 * 3600 * 1000;
    return diff;
}

/* ---------- page state through the host ---------- */

function inOffline() {
    if (typeof host.offlineModeEnabled === "function") return !!host.offlineModeEnabled();
    return !!host.offline_mode;
}

function bridge() {
    return host.qtobj;
}

function loadHost(url) {
    host.location.href = url;
}

function confirmDialog(title, text, onAnswer) {
    const qt = bridge();
    if (!qt || typeof qt.confirm_dialog !== "function") return;
    const r = qt.confirm_dialog(title, text, function (answer) { onAnswer(String(answer)); });
    if (r !== undefined && r !== null && typeof r.then === "function") {
        r.then(function (answer) { onAnswer(String(answer)); });
    }
}

function updateTooltip() {
    const el = $("module-status");
    if (el) el.title = statusTooltip(host.board_status, host.port_status, host.portinfo);
}

/* ---------- board light ---------- */

// While the board is connecting the light pulses. The pulse is the
// stylesheet's animation of "status partial", set once: setting the class
// again and again would only make the engine recompute the light's style.
let connecting = false;

function stopConnecting() {
    connecting = false;
}

// Sets a class only when it differs from the one shown.
function showClass(el, name) {
    if (el && el.className !== name) el.className = name;
}

function showBoardStatus(status) {
    if (inOffline()) return;
    const s = Number(status);
    if (s === BoardStatus.Connecting && connecting) return;
    stopConnecting();
    const light = $("module-border");
    if (s === BoardStatus.Connecting) {
        connecting = true;
        showClass(light, "status partial");
    } else if (s === BoardStatus.Connected) {
        showClass(light, "status good");
    } else {
        showClass(light, "status error");
    }
    updateTooltip();
}

/* ---------- ports ---------- */

function fillPorts(portinfo) {
    const sel = $("ports");
    if (!sel || !portinfo) return;
    while (sel.firstChild) sel.removeChild(sel.firstChild);
    (portinfo.ports || []).forEach(function (name) {
        const opt = document.createElement("option");
        opt.value = name;
        opt.textContent = name;
        sel.appendChild(opt);
    });
    if (sel.value !== portinfo.selected) {
        const names = Array.prototype.map.call(sel.options, function (o) { return o.value; });
        sel.value = names.indexOf(portinfo.selected) >= 0 ? portinfo.selected : NO_PORT;
    }
    updateTooltip();
}

function lightsOff() {
    $("module-border").className = "status off";
    $("uplinkStatus").className = "hidden status off";
    $("downlinkStatus").className = "hidden status off";
    $("uplinkArrow").hidden = true;
    $("downlinkArrow").hidden = true;
}

function port_changed() {
    const name = $("ports").value;
    if (!host.portinfo) host.portinfo = { ports: [], selected: name };
    host.portinfo.selected = name;
    const qt = bridge();
    if (qt && typeof qt.update_port_selection === "function") qt.update_port_selection(name);
    if (name === NO_PORT) lightsOff();
    updateTooltip();
}

function board_changed() {
    const sel = $("boardtypes");
    const choice = sel.value;
    confirmDialog("Change Board Type", "Are you sure?", function (answer) {
        if (answer === "true" && BOARD_HOME[choice]) {
            const target = address(BOARD_HOME[choice]);
            host.localStorage.setItem("currentBoard", target);
            loadHost(target);
        } else {
            sel.value = PAGE_SET;
        }
    });
}

/* ---------- traffic lights ---------- */

// One light at a time: a flash asked for while the other is lit runs when
// that one goes out.
const flashes = { busy: false, queue: [] };

function flash(id, ms) {
    if (flashes.busy) {
        if (flashes.queue.indexOf(id) < 0) flashes.queue.push(id);
        return;
    }
    const led = $(id);
    if (!led) return;
    flashes.busy = true;
    led.className = "comms good";
    setTimeout(function () {
        led.className = "comms off";
        flashes.busy = false;
        const next = flashes.queue.shift();
        if (next) flash(next, next === "send-led" ? SEND_FLASH_MS : RECV_FLASH_MS);
    }, ms);
}

function commandExecuted() {
    const last = lastReply !== null ? String(lastReply) : host.sessionStorage.getItem("lastRecv");
    if (last !== null && !isStaticPage(host.location.href)) {
        const gap = sinceLastReply(msSinceMidnight(), Number(last));
        const light = $("module-border");
        if (gap > NO_REPLY_MS) {
            stopConnecting();
            showClass(light, "status error");
        } else if (gap > SLOW_REPLY_MS) {
            stopConnecting();
            showClass(light, "status partial");
            if (!$("uplinkStatus").classList.contains("hidden")) {
                showClass($("uplinkStatus"), "status off");
                showClass($("downlinkStatus"), "status off");
            }
        } else if (!connecting) {
            showClass(light, "status good");
        }
        const title = gap > NO_REPLY_MS ? "No reply from the board for over 5 s"
            : gap > SLOW_REPLY_MS ? "Board is answering slowly" : "Board is answering";
        if (light.title !== title) light.title = title;
    }
    flash("send-led", SEND_FLASH_MS);
}

// The time of the last reply. The ribbon keeps it; the session keeps it
// too, for the ribbon of the next page, written at most every
// LAST_RECV_STORE_MS and when the page goes: a sessionStorage write for
// every reply is a message to the browser process each time.
const LAST_RECV_STORE_MS = 500;
let lastReply = null;
let lastStored = null;

function storeLastReply() {
    if (lastReply !== null && lastReply !== lastStored) {
        host.sessionStorage.setItem("lastRecv", String(lastReply));
        lastStored = lastReply;
    }
}

function dataReceived() {
    lastReply = msSinceMidnight();
    if (lastStored === null || sinceLastReply(lastReply, lastStored) >= LAST_RECV_STORE_MS) storeLastReply();
    flash("recv-led", RECV_FLASH_MS);
}

/* ---------- menus ---------- */

// The drop-downs (class "dropdown") live in this frame: while one is open
// the frame grows over the page, without moving it, to the drop-down's
// bottom; when none is, it goes back to the bar.
function fitFrame() {
    const open = Array.prototype.filter.call(document.querySelectorAll(".dropdown"),
        function (el) { return !el.hidden; });
    document.body.classList.toggle("menu-open", open.length > 0);
    const frame = window.frameElement;
    if (!frame) return;
    if (frame.dataset.height === undefined) frame.dataset.height = frame.style.height || "";
    if (open.length === 0) {
        frame.style.height = frame.dataset.height;
        frame.style.marginBottom = "";
        return;
    }
    const bar = $("main").getBoundingClientRect().bottom;
    const bottom = Math.max.apply(null, open.map(function (el) { return el.getBoundingClientRect().bottom; }));
    const extra = Math.max(0, Math.ceil(bottom + MENU_MARGIN - bar));
    frame.style.height = (bar + extra) + "px";
    frame.style.marginBottom = (-extra) + "px";
    frame.style.position = "relative";
    frame.style.zIndex = "20";
}

function setMenuOpen(open) {
    $("settings").hidden = !open;
    fitFrame();
}

function toggleSettings(ev) {
    if (ev) ev.stopPropagation();
    const open = $("settings").hidden;
    if (open) {
        closeMenus();
        if (typeof host.get_show_debug_comms === "function") $("debugComms").checked = !!host.get_show_debug_comms();
    }
    setMenuOpen(open);
}

function closeMenus() {
    if (!$("settings").hidden) setMenuOpen(false);
}

/* ---------- page disabling ---------- */

const savedClicks = new Map();

function setDisabledLook(el, disabled) {
    const tag = el.tagName;
    if (tag === "A") {
        if (disabled) {
            if (!savedClicks.has(el)) savedClicks.set(el, el.onclick);
            el.onclick = null;
            el.classList.remove("enabled");
            el.classList.add("disabled");
        } else {
            if (savedClicks.has(el)) {
                el.onclick = savedClicks.get(el);
                savedClicks.delete(el);
            }
            el.classList.remove("disabled");
            el.classList.add("enabled");
        }
        el.setAttribute("aria-disabled", disabled ? "true" : "false");
    } else if (tag === "LABEL" || tag === "BUTTON") {
        el.style.color = disabled ? "rgba(255, 255, 255, 0.5)" : "white";
    } else if (tag === "DIV" || tag === "NAV" || tag === "SPAN") {
        el.style.pointerEvents = disabled ? "none" : "";
    }
}

function pageDisabled(disabled) {
    const main = $("main");
    if (!main) return;
    const targets = inOffline() ? [main].concat(Array.prototype.slice.call(main.querySelectorAll("*")))
        : [main].concat(Array.prototype.slice.call(main.querySelectorAll("a, label, button")));
    targets.forEach(function (el) { setDisabledLook(el, !!disabled); });
}

/* ---------- shortcut colours ---------- */

function setShortcutColour(id, colour) {
    const el = $(id);
    if (el) el.style.backgroundColor = colour;
    host.sessionStorage.setItem(SHORTCUT_PREFIX + id, colour);
}

function storedShortcutKeys() {
    const keys = [];
    for (let i = 0; i < host.sessionStorage.length; i++) {
        const k = host.sessionStorage.key(i);
        if (k && k.indexOf(SHORTCUT_PREFIX) === 0) keys.push(k);
    }
    return keys;
}

function restoreShortcutColours() {
    storedShortcutKeys().forEach(function (k) {
        const el = $(k.substring(SHORTCUT_PREFIX.length));
        if (el) el.style.backgroundColor = host.sessionStorage.getItem(k);
    });
}

/* ---------- offline mode ---------- */

function exitOffline() {
    confirmDialog("Return to LIVE data mode", "Are you sure?", function (answer) {
        if (answer !== "true") return;
        const port = host.sessionStorage.getItem("preOfflineCOM");
        if (port !== null) {
            if (host.portinfo) host.portinfo.selected = port;
            const qt = bridge();
            if (qt && typeof qt.update_port_selection === "function") qt.update_port_selection(port);
        }
        if (typeof host.setOfflineMode === "function") host.setOfflineMode(false);
    });
}

function offlineModeChanged(enabled) {
    if (!enabled) return;
    storedShortcutKeys().forEach(function (k) { host.sessionStorage.removeItem(k); });
}

/* ---------- wiring ---------- */

function activate(el, action) {
    el.onclick = action;
    el.onkeydown = function (ev) {
        if ((ev.key === "Enter" || ev.key === " ") && typeof el.onclick === "function") {
            ev.preventDefault();
            el.onclick(ev);
        }
    };
}

function installHooks() {
    host.on_board_status = showBoardStatus;
    // The port can close before the board's state changes (an adapter
    // pulled out): the tooltip must not keep saying it is open. A page's
    // own port hook still runs.
    const pagePortHook = host.on_port_status;
    host.on_port_status = function () {
        if (typeof pagePortHook === "function") pagePortHook.apply(host, arguments);
        updateTooltip();
    };
    host.on_ports_updated = fillPorts;
    host.on_set_shortcut_colour = setShortcutColour;
    host.on_page_disabled = pageDisabled;
    host.on_command_executed = commandExecuted;
    host.on_data_recvd = dataReceived;
    host.on_offline_mode_enabled = offlineModeChanged;
}

function showCurrentState() {
    const offline = inOffline();
    $("Nav-Offline").hidden = !offline;
    $("comms").hidden = offline;
    $("settings-button").hidden = offline;
    if (host.portinfo) fillPorts(host.portinfo);
    if (host.board_status !== undefined && host.board_status !== null) showBoardStatus(host.board_status);
    updateTooltip();
    // Marks that the host's runtime state has been taken over.
    if (host.qtobj) document.documentElement.dataset.hostReady = "true";
}

// A media-converter set keeps the ribbon's controls and shows only the
// links to its own pages.
function applyPageSet() {
    const targets = SET_NAV_TARGETS[PAGE_SET];
    if (!targets) return;
    Object.keys(NAV_TARGETS).forEach(function (id) {
        if (targets[id]) NAV_TARGETS[id] = targets[id];
        else {
            delete NAV_TARGETS[id];
            $(id).hidden = true;
        }
    });
    const labels = SET_NAV_LABELS[PAGE_SET] || MEDIA_CONVERTER_LABELS;
    Object.keys(labels).forEach(function (id) {
        $(id).querySelector(".nav-text").textContent = labels[id][0];
        $(id).title = labels[id][1];
    });
    document.querySelector("#module-status .brand").textContent = PAGE_SET;
    if (SET_HAS_BOARD_TYPES[PAGE_SET] === false) {
        $("boardtypes").hidden = true;
        document.querySelector("label[for=boardtypes]").hidden = true;
    } else {
        $("boardtypes").value = PAGE_SET;
    }
}

// The links' words go only when they would not fit: first the links draw
// closer together, then they show their icons only. The space left to them
// changes with the window, the module switcher and the record control, and
// what they hold with the link lights. The width each way needed is kept,
// so that a check that changes nothing touches nothing.
const navNeeds = [0, 0];  // with the links' own spacing, then drawn closer

function showNavFit(main, fit) {
    main.classList.toggle("tight", fit === 1);
    main.classList.toggle("compact", fit === 2);
}

function fitNavigation() {
    const main = $("main");
    const nav = main.querySelector("nav");
    const shown = main.classList.contains("compact") ? 2 : main.classList.contains("tight") ? 1 : 0;
    let fit = 0;
    while (fit < 2 && navNeeds[fit] > nav.clientWidth) fit++;
    if (fit !== shown) showNavFit(main, fit);
    while (fit < 2 && nav.scrollWidth > nav.clientWidth) {
        navNeeds[fit] = nav.scrollWidth;
        fit++;
        showNavFit(main, fit);
    }
}

function initHeader() {
    applyPageSet();
    if (!host.sessionStorage.getItem("header-start_time")) {
        host.sessionStorage.setItem("header-start_time", String(Date.now()));
    }
    Object.keys(NAV_TARGETS).forEach(function (id) {
        activate($(id), function () { loadHost(address(NAV_TARGETS[id])); });
    });
    activate($("Reload-Page"), function () { host.location.reload(); });
    activate($("Nav-Offline"), exitOffline);
    activate($("settings-button"), toggleSettings);
    $("ports").addEventListener("change", port_changed);
    $("boardtypes").addEventListener("change", board_changed);
    $("debugComms").addEventListener("change", function () {
        if (typeof host.set_show_debug_comms === "function") host.set_show_debug_comms($("debugComms").checked);
    });
    $("settings").addEventListener("click", function (ev) { ev.stopPropagation(); });
    document.addEventListener("click", function (ev) {
        if (!$("settings-button").contains(ev.target) && !$("settings").contains(ev.target)) closeMenus();
    });
    host.document.addEventListener("click", closeMenus);

    installHooks();
    if (typeof ResizeObserver === "function") {
        // Neither box changes with what fitNavigation does, so it cannot
        // call itself back.
        const fit = new ResizeObserver(fitNavigation);
        fit.observe(document.querySelector("nav"));
        fit.observe(document.querySelector("#Nav-Optical .link-lights"));
    }
    restoreShortcutColours();
    showCurrentState();
    window.addEventListener("pagehide", storeLastReply);

    // The host's runtime may still be connecting; take its state once it is.
    if (!host.qtobj) {
        const wait = setInterval(function () {
            if (host.qtobj) {
                clearInterval(wait);
                showCurrentState();
            }
        }, 50);
    }
}

if (typeof document !== "undefined" && typeof window !== "undefined" && window.parent) {
    document.addEventListener("DOMContentLoaded", initHeader);
}

if (typeof module !== "undefined" && module.exports) {
    module.exports = { statusTooltip, isStaticPage, sinceLastReply, msSinceMidnight };
}
