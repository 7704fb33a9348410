/* Stack view: both ends of a 507-KTE link, their cards, the fibre link and
   the mismatch / configuration warnings. Built on the page runtime
   (qtcomms.js, misc.js); the pure helpers at the top are also loaded by Node. */

"use strict";

/* ================= pure helpers ================= */

const SLOTS_PER_BOARD = 2;
const CARDS_PER_SLOT = 4;
const POSITIONS_PER_SIDE = SLOTS_PER_BOARD * CARDS_PER_SLOT;
const SIDES = ["local", "remote"];
const FAR_PAGE_OFFSET = 0x20;

const CARD_TYPES = {
    "1": { name: "EX", page: "EX-status.html" },
    "2": { name: "VDX", page: "VDX-status.html" },
    "3": { name: "DX", page: "DX-status.html" },
};

// Slot 1 holds the medium-speed cards (EX, VDX), slot 2 the low-speed DX.
function slotPrefix(slot) {
    return slot === 1 ? "MS" : "LS";
}

// Status page of a card position on the near side.
function cardStatusPage(slot, card) {
    return slot === 1 ? 0x4A + 2 * (card - 1) : 0x46 + (card - 1);
}

// A part code only counts in the slot the card can physically sit in.
function cardCode(slot, partCode) {
    if (slot === 1) {
        if (partCode === 0x16) return "1";
        if (partCode === 0x17) return "2";
        return "0";
    }
    return partCode === 0x18 ? "3" : "0";
}

// Eight characters for one side: MS1..MS4 then LS1..LS4. readReg(page, reg)
// returns a number; a page not yet read counts as no card.
function sideStackText(readReg, pageOffset) {
    let text = "";
    for (let slot = 1; slot <= SLOTS_PER_BOARD; slot++) {
        for (let card = 1; card <= CARDS_PER_SLOT; card++) {
            let code = "0";
            try {
                code = cardCode(slot, readReg(cardStatusPage(slot, card) + pageOffset, 0x01));
            } catch (e) {
                code = "0";
            }
            text += code;
        }
    }
    return text;
}

// Register 0x06 of FPGA page 0: bit 3 set means the link is not valid,
// bit 4 clear means it is faulty.
function linkState(reg06) {
    const valid = (reg06 & 0x08) === 0;
    const faulty = (reg06 & 0x10) === 0;
    return { valid: valid, faulty: faulty, ok: valid && !faulty };
}

function formatLoss(value) {
    if (typeof value !== "number" || !isFinite(value)) return "";
    return (value >= 0 ? "+" : "") + value.toFixed(2);
}

// kind: "card" (EX/VDX/motherboard), "dx". Bit 0 means "remote" for the
// first and "console" for DX; a near board must not be remote, a far one
// must not be console.
function configuredWrong(kind, side, reg) {
    const bit = (reg & 0x01) !== 0;
    const isRemote = kind === "dx" ? !bit : bit;
    return side === "local" ? isRemote : !isRemote;
}

// Bit n-1 of 0x0E (near) / 0x0F (far) clear: the DX is set up as an AX.
function configuredAsAX(axReg, card) {
    return (axReg & (1 << (card - 1))) === 0;
}

/* ================= page ================= */

const STACK_SPECS_DATASET = {
    oneshot: { local: [[0x43]], remote: [[]] },
    refresh: {
        local: [["z", 0x38, 0x39, 0x40, 0x41, 0x42, 0x58, 0x59, 0x60, 0x62,
            0x46, 0x47, 0x48, 0x49, 0x4A, 0x4C, 0x4E, 0x50,
            0x66, 0x67, 0x68, 0x69, 0x6A, 0x6C, 0x6E, 0x70]],
        remote: [[]],
    },
};

const FIRST_DATA_PAGES = [0x38, 0x39, 0x40, 0x41, 0x42, 0x43, 0x58, 0x59, 0x62,
    0x46, 0x47, 0x48, 0x49, 0x4A, 0x4C, 0x4E, 0x50, 0x60,
    0x66, 0x67, 0x68, 0x69, 0x6A, 0x6C, 0x6E, 0x70];

// Pages of this set sit beside the stack view (qrc:/html/507-KTE/ in the
// program); resolving against our own address keeps that true anywhere.
function pageAddress(name) {
    return new URL(name, window.location.href).href;
}

function pageReg(page, reg) {
    return getRegisterValue(page, reg, 8, "big");
}

// Written only when it changes: the warnings are worked out afresh for
// every reply of page 0x40.
function setHidden(id, hidden) {
    const el = document.getElementById(id);
    if (el && el.hidden !== hidden) el.hidden = hidden;
}

function isShown(id) {
    const el = document.getElementById(id);
    return !!el && !el.hidden;
}

function makeLink(el, href) {
    el.dataset.href = href;
    el.tabIndex = 0;
    el.setAttribute("role", "link");
    el.onclick = function () { window.location.href = href; };
    el.onkeydown = function (ev) {
        if (ev.key === "Enter" || ev.key === " ") {
            ev.preventDefault();
            window.location.href = href;
        }
    };
}

function buildTiles() {
    const stacks = {
        local: sideStackText(pageReg, 0),
        remote: sideStackText(pageReg, FAR_PAGE_OFFSET),
    };
    SIDES.forEach(function (side) {
        const other = side === "local" ? stacks.remote : stacks.local;
        for (let slot = 1; slot <= SLOTS_PER_BOARD; slot++) {
            for (let card = 1; card <= CARDS_PER_SLOT; card++) {
                const index = (slot - 1) * CARDS_PER_SLOT + card - 1;
                const value = stacks[side][index];
                const id = side + "_slot" + slot + "_card" + card;
                const tile = document.getElementById(id);
                const label = document.getElementById(id + "_type");
                if (!tile || !label) continue;
                const query = "?module=" + side + "&slot=" + slot + "&card=" + card;
                if (value === "0") {
                    if (other[index] === "0") {
                        tile.hidden = true;
                        continue;
                    }
                    label.textContent = slotPrefix(slot) + card + " - Not Connected";
                    tile.title = "No card fitted at this position";
                    tile.className = "grid-item expansion-card absent";
                    tile.hidden = false;
                    continue;
                }
                const type = CARD_TYPES[value];
                if (!type) {
                    console.log("Unknown Board " + value + " Detected at index " + index);
                    tile.hidden = true;
                    continue;
                }
                label.textContent = (value === "3" ? "LS" : "MS") + card + " - " + type.name;
                tile.title = "Open the " + type.name + " card status";
                tile.className = "grid-item expansion-card";
                tile.hidden = false;
                makeLink(tile, pageAddress(type.page + query));
            }
        }
    });
}

function linkElements() {
    function stateOf(page) {
        return linkState(pageReg(page, 0x06));
    }
    function lightFor(page, dir) {
        const s = stateOf(page);
        const text = !s.valid ? "No link" : (s.faulty ? "Link fault" : "Link up");
        return { cls: s.ok ? "status good" : "status error", text: text, tooltip: dir + ": " + text };
    }
    return [
        {
            id: "optical_link1_status", pages: [0x42, 0x62],
            translate: function () {
                const ok = stateOf(0x42).ok && stateOf(0x62).ok;
                return { class: ok ? "tile" : "tile error",
                         tooltip: ok ? "Fibre link up in both directions" : "Fibre link fault" };
            },
        },
        {
            id: "outbound_link1_status", page: 0x42,
            translate: function () {
                const l = lightFor(0x42, "Near to far");
                const t = document.getElementById("outbound_link1_text");
                if (t && t.textContent !== l.text) t.textContent = l.text;
                return { class: l.cls, tooltip: l.tooltip };
            },
        },
        {
            id: "inbound_link1_status", page: 0x62,
            translate: function () {
                const l = lightFor(0x62, "Far to near");
                const t = document.getElementById("inbound_link1_text");
                if (t && t.textContent !== l.text) t.textContent = l.text;
                return { class: l.cls, tooltip: l.tooltip };
            },
        },
        {
            id: "outbound_link1_loss", pages: [0x38, 0x39, 0x58, 0x59],
            translate: function () {
                return { innerHTML: formatLoss(getTxPower(0x38, 0x39) - getRxPower(0x58, 0x59)),
                         tooltip: "Near transmit power minus far receive power (dB)" };
            },
        },
        {
            id: "inbound_link1_loss", pages: [0x38, 0x39, 0x58, 0x59],
            translate: function () {
                return { innerHTML: formatLoss(getTxPower(0x58, 0x59) - getRxPower(0x38, 0x39)),
                         tooltip: "Far transmit power minus near receive power (dB)" };
            },
        },
    ];
}

const WARNING_FRAMES = [
    { frame: "expansionsTable", match: /^(MS|LS)\dmsg$/ },
    { frame: "isAXConfigured", match: /AXmsg$/ },
    { frame: "isBoardConfiguredWrong", match: /CFGmsg$/ },
];

function updateWarningFrames() {
    WARNING_FRAMES.forEach(function (f) {
        const frame = document.getElementById(f.frame);
        if (!frame) return;
        const msgs = Array.prototype.filter.call(frame.querySelectorAll("[id]"),
            function (el) { return f.match.test(el.id); });
        const hidden = !msgs.some(function (el) { return !el.hidden; });
        if (frame.hidden !== hidden) frame.hidden = hidden;
    });
}

function updateWarnings() {
    // The frames follow the messages as they stood before this pass.
    updateWarningFrames();
    SIDES.forEach(function (side) {
        const offset = side === "local" ? 0 : FAR_PAGE_OFFSET;
        const own = sideStackText(pageReg, offset);
        const near = sideStackText(pageReg, 0);
        const far = sideStackText(pageReg, FAR_PAGE_OFFSET);
        const axReg = pageReg(0x40, side === "local" ? 0x0E : 0x0F);

        function cfgCheck(pos, page, reg, kind) {
            let wrong = false;
            try {
                wrong = configuredWrong(kind, side, pageReg(page + offset, reg));
            } catch (e) {
                wrong = false;
            }
            setHidden(side + pos + "CFGmsg", !wrong);
        }

        for (let card = 1; card <= CARDS_PER_SLOT; card++) {
            const i = CARDS_PER_SLOT + card - 1;
            if (own[i] === "3") {
                cfgCheck("LS" + card, cardStatusPage(2, card), 0x09, "dx");
                setHidden(side + "LS" + card + "AXmsg", !configuredAsAX(axReg, card));
            } else {
                setHidden(side + "LS" + card + "CFGmsg", true);
                setHidden(side + "LS" + card + "AXmsg", true);
            }
            setHidden("LS" + card + "msg", near[i] === far[i]);
        }
        for (let card = 1; card <= CARDS_PER_SLOT; card++) {
            const i = card - 1;
            if (own[i] === "1" || own[i] === "2") {
                cfgCheck("MS" + card, cardStatusPage(1, card), 0x09, "card");
            } else {
                setHidden(side + "MS" + card + "CFGmsg", true);
            }
            setHidden("MS" + card + "msg", near[i] === far[i]);
        }
        cfgCheck("KTE", 0x40, 0x01, "card");
    });
}

function warningElement() {
    return {
        id: "stack_warnings", page: 0x40,
        translate: function () { updateWarnings(); return {}; },
        operation: function () { updateWarnings(); },
    };
}

// Same rules as the runtime uses when it applies a translate() result.
function applyStackElement(item) {
    const el = document.getElementById(item.id);
    if (!el) {
        if (typeof item.operation === "function") item.operation();
        return;
    }
    const r = item.translate();
    if (!r) throw new Error("element.translate() did not return a result for: " + item.id);
    if ("innerHTML" in r) el.innerHTML = r.innerHTML;
    if ("colour" in r) el.style.color = r.colour;
    if ("class" in r) el.className = r["class"];
    if ("tooltip" in r) el.title = r.tooltip;
}

function onFirstData() {
    const indicator = document.getElementById("preload_data");
    if (indicator) {
        indicator.className = "fa fa-fw";
        indicator.removeAttribute("id");
    }
    setHidden("loading_text", true);

    // "z" is only read once, to tell an XFP converter from a KTE. Without a
    // board the refresh waits for it (on_board_enabled): a one-shot read
    // sent now would go unanswered.
    const refresh = window.specs.dataset.refresh.local[0];
    if (refresh.length && refresh[0] === "z") {
        refresh.shift();
        const offline = typeof offlineModeEnabled === "function" && offlineModeEnabled();
        if (!offline && window.board_enabled) startDataRefresh();
    }

    buildTiles();

    SIDES.forEach(function (side) {
        const mb = document.getElementById(side + "_motherboard");
        if (mb) {
            mb.className = "grid-item motherboard";
            makeLink(mb, pageAddress("motherboard.html?module=" + side));
        }
        const header = document.getElementById(side + "_motherboard_header");
        if (header) header.textContent = "KTE";
    });
    const optical = document.getElementById("optical_table");
    if (optical) {
        optical.className = "optical";
        makeLink(optical, pageAddress("optical.html"));
    }

    const full = linkElements().concat([warningElement()]);
    full.forEach(function (item) {
        try {
            applyStackElement(item);
        } catch (e) {
            console.log("stack view: " + item.id + ": " + e.message);
        }
    });
    window.specs.elements = full;
}

function preloadElement() {
    return {
        id: "preload_data",
        pages: FIRST_DATA_PAGES.slice(),
        translate: function () { onFirstData(); return { class: "fa fa-fw" }; },
        operation: function () {},
    };
}

if (typeof window !== "undefined" && typeof document !== "undefined") {
    window.specs = {
        dataset: JSON.parse(JSON.stringify(STACK_SPECS_DATASET)),
        elements: [preloadElement()],
    };

    window.on_board_enabled = function (enabled) {
        if (!enabled) return;
        const indicator = document.getElementById("preload_data");
        if (indicator) indicator.className = "fa fa-refresh fa-spin";
        startDataRefresh();
    };

    const startPage = function () {
        init_qtcomms(function () {
            if (!offlineModeEnabled()) window.on_board_enabled(window.board_enabled);
            loadCachedi2c();
            document.body.style.visibility = "visible";
            if (window.qtobj && typeof window.qtobj.screensKTE === "function") window.qtobj.screensKTE(true);
        });
    };
    // The channel may answer before the body has been parsed.
    if (document.readyState === "loading") {
        document.addEventListener("DOMContentLoaded", startPage);
    } else {
        startPage();
    }
}

if (typeof module !== "undefined" && module.exports) {
    module.exports = {
        cardCode, cardStatusPage, sideStackText, linkState, formatLoss,
        configuredWrong, configuredAsAX, FIRST_DATA_PAGES, STACK_SPECS_DATASET,
    };
}
