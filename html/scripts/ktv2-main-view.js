/* 507-KTV2 main view: the converter's own status and both SFP cages.
   Built on the page runtime (qtcomms.js, misc.js) and the SFP decoding of
   board-decode.js. The decoders at the top are pure and are loaded by Node
   for tests (export at the end).

   What the page reads, in the order of the refresh list, and what it shows:

   source           bytes     meaning
   ---------------  --------  -----------------------------------------------
   i  (pseudo 0x55) 0         product code, 0x72 for a 507-KTV2
                    1, 2      firmware major, minor
                    3         hardware revision
                    4-6       serial number, 24 bits, big endian
   t  (pseudo 0x56) 0-3       up time in seconds, 32 bits, big endian
                    4-5       supply voltage in 10 mV, big endian
                    6         board temperature in degrees C, signed
                    7         cage bits: 0 A fitted, 1 B fitted, 2 A loss of
                              signal, 3 B loss of signal, 4 A transmit fault,
                              5 B transmit fault
                    8         path bits: 0 A receiver locked, 1 B receiver
                              locked, 2 traffic forwarded
                    9, 10     loss-of-signal events on A, on B
                    11        low byte of the sum of bytes 0-10
   converter EEPROM 0x00-0x0F model text; 0x10-0x1F serial text;
   (page 0x57)      0x20 hardware revision; 0x21-0x23 build date, BCD yy mm dd;
                    0x30 bit 0 link-fault pass-through, bit 1 laser A on,
                    bit 2 laser B on
   cage A 0x50/0x51 SFF-8472 A0 (identification) / A2 (diagnostics): vendor,
   cage B 0x58/0x59 part number, serial, wavelength (A0 20-35, 40-55, 68-83,
                    60-61); temperature, supply, bias, transmit and receive
                    power (A2 96-105) against the module's own thresholds
                    (A2 0-39), calibrated as A0 92 says
   A cage whose A0 page did not answer ("A0existsKTV" / "B0exists" false) is
   shown as absent. */

"use strict";

/* ================= pure: decoding ================= */

var ktv2Misc = (typeof module !== "undefined" && module.exports && typeof require === "function")
    ? require("./misc.js") : null;
var ktv2Bd = (typeof module !== "undefined" && module.exports && typeof require === "function")
    ? require("./board-decode.js") : null;

function ktv2Fn(name) {
    if (ktv2Misc && name in ktv2Misc) return ktv2Misc[name];
    if (ktv2Bd && name in ktv2Bd) return ktv2Bd[name];
    return globalThis[name];
}

const KTV2_PAGE_I = 0x55;
const KTV2_PAGE_T = 0x56;
const KTV2_PAGE_EEPROM = 0x57;
const KTV2_PRODUCT_CODE = 0x72;

const KTV2_CAGES = {
    A: { a0: 0x50, a2: 0x51, flag: "A0existsKTV", fitted: 0x01, los: 0x04, txFault: 0x10, locked: 0x01, events: 9 },
    B: { a0: 0x58, a2: 0x59, flag: "B0exists", fitted: 0x02, los: 0x08, txFault: 0x20, locked: 0x02, events: 10 },
};

function ktv2PagePresent(page) {
    const store = globalThis.i2c;
    return !!(store && store.local && store.local[0] && store.local[0][page]);
}

function ktv2Byte(page, reg) {
    return ktv2Fn("getRegisterValue")(page, reg, 8, "big");
}

function ktv2Word(page, reg) {
    return ktv2Fn("getRegisterValue")(page, reg, 16, "big");
}

// The i reply, or null before it came.
function ktv2Identity() {
    if (!ktv2PagePresent(KTV2_PAGE_I)) return null;
    return {
        product: ktv2Byte(KTV2_PAGE_I, 0),
        isKtv2: ktv2Byte(KTV2_PAGE_I, 0) === KTV2_PRODUCT_CODE,
        firmware: ktv2Byte(KTV2_PAGE_I, 1) + "." + ktv2Byte(KTV2_PAGE_I, 2),
        hardware: ktv2Byte(KTV2_PAGE_I, 3),
        serial: (ktv2Byte(KTV2_PAGE_I, 4) << 16) | (ktv2Byte(KTV2_PAGE_I, 5) << 8) | ktv2Byte(KTV2_PAGE_I, 6),
    };
}

// The t reply, or null before it came; valid is false when its checksum
// does not match (a garbled line), and then nothing else is given.
function ktv2Status() {
    if (!ktv2PagePresent(KTV2_PAGE_T)) return null;
    const b = [];
    for (let i = 0; i < 12; i++) b.push(ktv2Byte(KTV2_PAGE_T, i));
    let sum = 0;
    for (let i = 0; i < 11; i++) sum += b[i];
    if ((sum & 0xFF) !== b[11]) return { valid: false };
    return {
        valid: true,
        uptime: ((b[0] << 24) >>> 0) + (b[1] << 16) + (b[2] << 8) + b[3],
        supplyV: ((b[4] << 8) | b[5]) / 100,
        temperatureC: ktv2Fn("twosComplement")(b[6], 8),
        cageBits: b[7],
        pathBits: b[8],
        forwarding: (b[8] & 0x04) !== 0,
        losEvents: { A: b[9], B: b[10] },
    };
}

// "3 d 04:05:06", or "04:05:06" under a day.
function ktv2FormatUptime(seconds) {
    const s = Math.max(0, Math.floor(seconds));
    const days = Math.floor(s / 86400);
    const rest = s % 86400;
    const two = function (n) { return (n < 10 ? "0" : "") + n; };
    const clock = two(Math.floor(rest / 3600)) + ":" + two(Math.floor((rest % 3600) / 60)) + ":" + two(rest % 60);
    return days > 0 ? days + " d " + clock : clock;
}

// The converter EEPROM, or null before it was read.
function ktv2Eeprom() {
    if (!ktv2PagePresent(KTV2_PAGE_EEPROM)) return null;
    const regText = ktv2Fn("regText");
    const bcd = ktv2Fn("bcd");
    const cfg = ktv2Byte(KTV2_PAGE_EEPROM, 0x30);
    return {
        model: regText(KTV2_PAGE_EEPROM, 0x00, 16),
        serial: regText(KTV2_PAGE_EEPROM, 0x10, 16),
        hardware: ktv2Byte(KTV2_PAGE_EEPROM, 0x20),
        built: "20" + String(bcd(ktv2Byte(KTV2_PAGE_EEPROM, 0x21))).padStart(2, "0") + "-" +
            String(bcd(ktv2Byte(KTV2_PAGE_EEPROM, 0x22))).padStart(2, "0") + "-" +
            String(bcd(ktv2Byte(KTV2_PAGE_EEPROM, 0x23))).padStart(2, "0"),
        passThrough: (cfg & 0x01) !== 0,
        laserA: (cfg & 0x02) !== 0,
        laserB: (cfg & 0x04) !== 0,
    };
}

// "absent" when the cage's A0 page did not answer, "waiting" before both of
// its pages are known, else "fitted". flagValue: the stored flag text.
// Offline, the store is a snapshot and all there is: a cage whose pages it
// lacks was empty when it was taken, whatever the live reads said since.
function ktv2CagePresence(cage, flagValue, offline) {
    const c = KTV2_CAGES[cage];
    const pages = ktv2PagePresent(c.a0) && ktv2PagePresent(c.a2);
    if (offline) return pages ? "fitted" : "absent";
    if (flagValue === "false") return "absent";
    if (!pages) return "waiting";
    return "fitted";
}

const KTV2_QUANTITIES = ["temperature", "voltage", "bias", "txPower", "rxPower"];

// One measured value of a fitted cage: { text, cls, state, tooltip }.
function ktv2CageValue(cage, quantity) {
    const c = KTV2_CAGES[cage];
    const value = ktv2Fn("sfpValue")(c.a0, c.a2, quantity);
    const limits = ktv2Fn("sfpThresholds")(c.a0, c.a2, quantity);
    const state = ktv2Fn("sfpValueState")(value, limits);
    const flag = ktv2Fn("sfpFlag")(c.a2, quantity);
    return {
        text: ktv2Fn("formatSfpValue")(quantity, value),
        cls: state.cls,
        // The module's own flag names the side of the limit it crossed.
        state: flag || state.text,
        tooltip: ktv2Fn("getStatusToolTip")(limits.highAlarm, limits.lowAlarm, limits.highWarning, limits.lowWarning),
    };
}

// Light and receive state of a cage from the t reply and its A2 page.
function ktv2CageSignal(cage, status) {
    const c = KTV2_CAGES[cage];
    const a2 = ktv2Fn("sfpStatus")(c.a2);
    const los = a2.rxLos || (status && status.valid && (status.cageBits & c.los) !== 0);
    const fault = a2.txFault || (status && status.valid && (status.cageBits & c.txFault) !== 0);
    const locked = status && status.valid ? (status.pathBits & c.locked) !== 0 : null;
    if (fault) return { cls: "status error", text: "Transmit fault" };
    if (los) return { cls: "status error", text: "No light (loss of signal)" };
    if (locked === false) return { cls: "status partial", text: "Light, receiver not locked" };
    return { cls: "status good", text: locked ? "Light, receiver locked" : "Light" };
}

/* ================= page ================= */

const KTV2_REFRESH = ["z", "i", "t", "u 77,02.", "v 51 00 0100", "u 77,02.", "v 50 00 0100", "u 77,01.", "v 57 00 0100",
    "u 77,02.", "v 58 00 0100", "u 77,02.", "v 59 00 0100"];

const DASH = "\u2014";

function ktv2Escape(text) {
    return String(text).replace(/[&<>"]/g, function (ch) {
        return { "&": "&amp;", "<": "&lt;", ">": "&gt;", "\"": "&quot;" }[ch];
    });
}

// A light and a word: the state is never carried by colour alone.
function ktv2Light(cls, text) {
    return "<span class=\"" + cls + "\"></span> <span class=\"state-text\">" + ktv2Escape(text) + "</span>";
}

function ktv2Flag(cage) {
    return typeof sessionStorage !== "undefined" ? sessionStorage.getItem(KTV2_CAGES[cage].flag) : null;
}

function ktv2CageElements(cage) {
    const c = KTV2_CAGES[cage];
    const prefix = "cage" + cage + "_";
    const presence = function () { return ktv2CagePresence(cage, ktv2Flag(cage), offlineModeEnabled()); };
    const elements = [
        {
            id: prefix + "panel",
            translate: function () {
                return { class: "panel cage" + (presence() === "absent" ? " absent" : "") };
            },
        },
        {
            id: prefix + "state",
            translate: function () {
                const p = presence();
                if (p === "absent") return { innerHTML: ktv2Light("status off", "Absent: no SFP module answers in cage " + cage) };
                if (p === "waiting") return { innerHTML: ktv2Light("status off", "Waiting for data") };
                const signal = ktv2CageSignal(cage, ktv2Status());
                return { innerHTML: ktv2Light(signal.cls, signal.text) };
            },
        },
        {
            id: prefix + "identity",
            translate: function () {
                if (presence() !== "fitted") return { innerHTML: DASH };
                const id = ktv2Fn("sfpIdentity")(c.a0);
                return {
                    innerHTML: ktv2Escape(id.vendor + " " + id.partNumber + ", serial " + id.serial) +
                        ", " + id.wavelength + " nm",
                };
            },
        },
        {
            id: prefix + "los_events",
            translate: function () {
                const s = ktv2Status();
                return { innerHTML: s && s.valid ? String(s.losEvents[cage]) : DASH };
            },
        },
    ];
    KTV2_QUANTITIES.forEach(function (q) {
        elements.push({
            id: prefix + q,
            translate: function () {
                if (presence() !== "fitted") return { innerHTML: DASH, tooltip: "" };
                const v = ktv2CageValue(cage, q);
                return { innerHTML: ktv2Escape(v.text) + " " + ktv2Light(v.cls, v.state), tooltip: v.tooltip };
            },
        });
    });
    return elements;
}

const KTV2_CONVERTER_ELEMENTS = [
    {
        id: "ktv2_identity",
        translate: function () {
            const id = ktv2Identity();
            if (!id) return { innerHTML: DASH };
            return {
                innerHTML: (id.isKtv2 ? "507-KTV2" : "Unknown product 0x" + ktv2Fn("hex2")(id.product)) +
                    ", serial " + id.serial + ", firmware " + id.firmware + ", hardware revision " + id.hardware,
            };
        },
    },
    {
        id: "ktv2_eeprom",
        translate: function () {
            const e = ktv2Eeprom();
            if (!e) return { innerHTML: DASH };
            return { innerHTML: ktv2Escape(e.model + " " + e.serial) + ", built " + e.built };
        },
    },
    {
        id: "ktv2_forwarding",
        translate: function () {
            const s = ktv2Status();
            if (!s) return { innerHTML: ktv2Light("status off", "Waiting for data") };
            if (!s.valid) return { innerHTML: ktv2Light("status error", "Status reply corrupted (checksum)") };
            return {
                innerHTML: s.forwarding ? ktv2Light("status good", "Forwarding between cage A and cage B")
                    : ktv2Light("status error", "Not forwarding"),
            };
        },
    },
    {
        id: "ktv2_uptime",
        translate: function () {
            const s = ktv2Status();
            return { innerHTML: s && s.valid ? ktv2FormatUptime(s.uptime) : DASH };
        },
    },
    {
        id: "ktv2_supply",
        translate: function () {
            const s = ktv2Status();
            return { innerHTML: s && s.valid ? s.supplyV.toFixed(2) + " V" : DASH };
        },
    },
    {
        id: "ktv2_temperature",
        translate: function () {
            const s = ktv2Status();
            return { innerHTML: s && s.valid ? s.temperatureC + " \u00B0C" : DASH };
        },
    },
    {
        id: "ktv2_config",
        translate: function () {
            const e = ktv2Eeprom();
            if (!e) return { innerHTML: DASH };
            const onOff = function (on) { return on ? "on" : "off"; };
            return {
                innerHTML: "Link-fault pass-through " + onOff(e.passThrough) + "; laser A " + onOff(e.laserA) +
                    ", laser B " + onOff(e.laserB),
            };
        },
    },
];

function ktv2Specs() {
    return {
        dataset: {
            oneshot: { local: [[]], remote: [[]] },
            refresh: { local: [KTV2_REFRESH.slice()], remote: [[]] },
        },
        elements: KTV2_CONVERTER_ELEMENTS.concat(ktv2CageElements("A"), ktv2CageElements("B")),
    };
}

function ktv2StartRefresh() {
    if (window.board_enabled && !offlineModeEnabled()) startMediaConverterDataRefresh();
}

function startKtv2MainView() {
    window.specs = ktv2Specs();
    window.on_board_enabled = function (enabled) {
        if (enabled) ktv2StartRefresh();
    };
    loadCachedMediaConverteri2c();
    ktv2StartRefresh();
    window.qtobj.screensKTE(false);
    document.body.style.visibility = "visible";
}

if (typeof document !== "undefined" && typeof window !== "undefined" && typeof init_qtcomms === "function") {
    // The channel may be ready before the body has been parsed.
    init_qtcomms(function () {
        if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", startKtv2MainView);
        else startKtv2MainView();
    });
}

if (typeof module !== "undefined" && module.exports) {
    module.exports = {
        KTV2_REFRESH, ktv2Identity, ktv2Status, ktv2FormatUptime, ktv2Eeprom, ktv2CagePresence, ktv2CageValue,
        ktv2CageSignal, ktv2Specs,
    };
}
