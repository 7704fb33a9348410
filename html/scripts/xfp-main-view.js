/* 507-XFP main view: the converter and its XFP module. Built on the page
   runtime (qtcomms.js, misc.js). The decoders at the top are pure and are
   loaded by Node for tests (export at the end).

   The refresh sends "i" and "z". The i reply is kept in pseudo-page 0x55:

   bytes    meaning
   -------  ------------------------------------------------------------------
   0        product code, 0x58 for a 507-XFP
   1, 2     firmware major, minor;  3 hardware revision
   4        bits: 0 XFP fitted, 1 receiver loss of signal, 2 transmit fault,
            3 module ready, 4 host-side link up
   5-6      module temperature, signed, 1/256 degrees C        (big endian,
   7-8      laser bias, 2 uA units                              as INF-8077i
   9-10     transmit power, 0.1 uW units                        stores them)
   11-12    receive power, 0.1 uW units
   13-14    module supply, 100 uV units
   15, 16   alarm flags, warning flags; each: 7 temperature high, 6 temperature
            low, 5 bias high, 4 bias low, 3 transmit power high, 2 transmit
            power low, 1 receive power high, 0 receive power low
   31-46    module vendor name, 47-62 module serial number (ASCII, blank padded)

   The z reply is not stored: only a 507-XFP answers it, and the runtime
   shows "warning_label" while it comes back empty. */

"use strict";

/* ================= pure: decoding ================= */

var xfpMisc = (typeof module !== "undefined" && module.exports && typeof require === "function")
    ? require("./misc.js") : null;

function xfpFn(name) {
    return xfpMisc ? xfpMisc[name] : globalThis[name];
}

const XFP_PAGE_I = 0x55;
const XFP_PRODUCT_CODE = 0x58;

// Bit of each quantity's high limit in the flag bytes; the low limit is
// the bit below it.
const XFP_QUANTITIES = {
    temperature: { reg: 5, flag: 0x80, unit: "\u00B0C", decimals: 1, scale: function (raw) { return xfpFn("twosComplement")(raw, 16) / 256; } },
    bias: { reg: 7, flag: 0x20, unit: "mA", decimals: 2, scale: function (raw) { return raw * 0.002; } },
    txPower: { reg: 9, flag: 0x08, unit: "dBm", decimals: 2, scale: function (raw) { return xfpFn("txPowerDbm")(raw * 0.0001); } },
    rxPower: { reg: 11, flag: 0x02, unit: "dBm", decimals: 2, scale: function (raw) { return 10 * Math.log10(raw * 0.0001); } },
    voltage: { reg: 13, flag: 0, unit: "V", decimals: 2, scale: function (raw) { return raw * 0.0001; } },
};

function xfpPresent() {
    const store = globalThis.i2c;
    return !!(store && store.local && store.local[0] && store.local[0][XFP_PAGE_I]);
}

function xfpByte(reg) {
    return xfpFn("getRegisterValue")(XFP_PAGE_I, reg, 8, "big");
}

function xfpText(from, length) {
    let s = "";
    for (let i = 0; i < length; i++) {
        const c = xfpByte(from + i);
        s += c >= 0x20 && c < 0x7F ? String.fromCharCode(c) : " ";
    }
    return s.replace(/\s+$/, "");
}

// The converter and module identification, or null before the i reply.
function xfpIdentity() {
    if (!xfpPresent()) return null;
    return {
        isXfp: xfpByte(0) === XFP_PRODUCT_CODE,
        product: xfpByte(0),
        firmware: xfpByte(1) + "." + xfpByte(2),
        hardware: xfpByte(3),
        vendor: xfpText(31, 16),
        serial: xfpText(47, 16),
    };
}

function xfpModuleState() {
    if (!xfpPresent()) return null;
    const b = xfpByte(4);
    return {
        fitted: (b & 0x01) !== 0,
        los: (b & 0x02) !== 0,
        txFault: (b & 0x04) !== 0,
        ready: (b & 0x08) !== 0,
        hostLink: (b & 0x10) !== 0,
    };
}

// One live value: { value, text, cls, state } with the module's own flags
// deciding the state; a power of zero reads "No light".
function xfpValue(quantity) {
    const q = XFP_QUANTITIES[quantity];
    const value = q.scale(xfpFn("getRegisterValue")(XFP_PAGE_I, q.reg, 16, "big"));
    const alarms = xfpByte(15);
    const warnings = xfpByte(16);
    let cls = "status good";
    let state = "normal";
    if (q.flag) {
        if (alarms & q.flag) { cls = "status error"; state = "high alarm"; }
        else if (alarms & (q.flag >> 1)) { cls = "status error"; state = "low alarm"; }
        else if (warnings & q.flag) { cls = "status partial"; state = "high warning"; }
        else if (warnings & (q.flag >> 1)) { cls = "status partial"; state = "low warning"; }
    }
    const text = isFinite(value) ? value.toFixed(q.decimals) + " " + q.unit : "No light";
    return { value: value, text: text, cls: cls, state: state };
}

/* ================= page ================= */

const XFP_DASH = "\u2014";

function xfpLight(cls, text) {
    const esc = String(text).replace(/[&<>"]/g, function (ch) {
        return { "&": "&amp;", "<": "&lt;", ">": "&gt;", "\"": "&quot;" }[ch];
    });
    return "<span class=\"" + cls + "\"></span> <span class=\"state-text\">" + esc + "</span>";
}

function xfpSpecs() {
    const elements = [
        {
            id: "xfp_identity",
            page: XFP_PAGE_I,
            translate: function () {
                const id = xfpIdentity();
                if (!id) return { innerHTML: XFP_DASH };
                return {
                    innerHTML: (id.isXfp ? "507-XFP" : "Unknown product 0x" + xfpFn("hex2")(id.product)) +
                        ", firmware " + id.firmware + ", hardware revision " + id.hardware,
                };
            },
        },
        {
            id: "xfp_module",
            page: XFP_PAGE_I,
            translate: function () {
                const s = xfpModuleState();
                const id = xfpIdentity();
                if (!s || !s.fitted) return { innerHTML: s ? "No XFP module fitted" : XFP_DASH };
                return { innerHTML: (id.vendor + ", serial " + id.serial).replace(/[&<>"]/g, "") };
            },
        },
        {
            id: "xfp_state",
            page: XFP_PAGE_I,
            translate: function () {
                const s = xfpModuleState();
                if (!s) return { innerHTML: xfpLight("status off", "Waiting for data") };
                if (!s.fitted) return { innerHTML: xfpLight("status error", "No XFP module") };
                if (s.txFault) return { innerHTML: xfpLight("status error", "Transmit fault") };
                if (s.los) return { innerHTML: xfpLight("status error", "No light (loss of signal)") };
                if (!s.ready) return { innerHTML: xfpLight("status partial", "Module not ready") };
                return { innerHTML: xfpLight("status good", "Light, module ready") };
            },
        },
        {
            id: "xfp_host_link",
            page: XFP_PAGE_I,
            translate: function () {
                const s = xfpModuleState();
                if (!s) return { innerHTML: XFP_DASH };
                return { innerHTML: s.hostLink ? xfpLight("status good", "Up") : xfpLight("status error", "Down") };
            },
        },
    ];
    Object.keys(XFP_QUANTITIES).forEach(function (q) {
        elements.push({
            id: "xfp_" + q,
            page: XFP_PAGE_I,
            translate: function () {
                const s = xfpModuleState();
                if (!s || !s.fitted) return { innerHTML: XFP_DASH };
                const v = xfpValue(q);
                return { innerHTML: v.text + " " + xfpLight(v.cls, v.state) };
            },
        });
    });
    return {
        dataset: {
            oneshot: { local: [[]], remote: [[]] },
            refresh: { local: [["i", "z"]], remote: [[]] },
        },
        elements: elements,
    };
}

function xfpStartRefresh() {
    if (window.board_enabled && !offlineModeEnabled()) startMediaConverterDataRefresh();
}

function startXfpMainView() {
    window.specs = xfpSpecs();
    window.on_board_enabled = function (enabled) {
        if (enabled) xfpStartRefresh();
    };
    loadCachedMediaConverteri2c();
    xfpStartRefresh();
    window.qtobj.screensKTE(false);
    document.body.style.visibility = "visible";
}

if (typeof document !== "undefined" && typeof window !== "undefined" && typeof init_qtcomms === "function") {
    // The channel may be ready before the body has been parsed.
    init_qtcomms(function () {
        if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", startXfpMainView);
        else startXfpMainView();
    });
}

if (typeof module !== "undefined" && module.exports) {
    module.exports = { xfpIdentity, xfpModuleState, xfpValue, xfpSpecs };
}
