/* Optical page: the SFP of each end (SFF-8472 A0 identity, A2 diagnostics
   with thresholds and the module's own alarm flags) and the fibre link in
   both directions. Pages as board-decode.js names them; the far end adds
   0x20. */

"use strict";

// A diagnostic value against its thresholds; the tooltip lists the limits
// and the text names the state and the module's flag, if any.
function opticalValueCell(quantity) {
    return function (side) {
        const p = endPages(side);
        const value = sfpValue(p.sfpA0, p.sfpA2, quantity);
        const limits = sfpThresholds(p.sfpA0, p.sfpA2, quantity);
        const state = sfpValueState(value, limits);
        const flag = sfpFlag(p.sfpA2, quantity);
        return {
            innerHTML: lightHtml(state.cls, formatSfpValue(quantity, value)) +
                '<span class="state-text">' + state.text + (flag ? ", module reports " + flag : "") + "</span>",
            tooltip: getStatusToolTip(limits.highAlarm, limits.lowAlarm, limits.highWarning, limits.lowWarning),
        };
    };
}

function opticalLossCell(side) {
    const here = endPages(side);
    const there = endPages(side === "local" ? "remote" : "local");
    const loss = linkLoss(getTxPower(here.sfpA0, here.sfpA2), getRxPower(there.sfpA0, there.sfpA2));
    if (loss === null) return { innerHTML: lightHtml("status error", "No light at the other end") };
    return { innerHTML: escapeHtml((loss >= 0 ? "+" : "") + loss.toFixed(2) + " dB") };
}

function yesNoCell(fn, badWhen) {
    return function (side) {
        const v = fn(endPages(side).sfpA2);
        return { innerHTML: lightHtml(v === badWhen ? "status error" : "status good", v ? "Yes" : "No") };
    };
}

const OPTICAL_TABLE = [
    { title: "Fibre link", rows: [
        // 0x42 0x06 bits 3 and 4
        { id: "link", label: "Link", pages: ["fpga"], show: function (side) {
            const l = linkStatus(side);
            return { innerHTML: lightHtml(l.cls, l.text) };
        } },
        // this end's transmit power (0x39 102-103) minus the other end's
        // receive power (0x59 104-105), and the other way round
        { id: "loss", label: "Loss towards the other end", pages: ["sfpA0", "sfpA2"], show: opticalLossCell },
    ] },
    { title: "Module", rows: [
        // A0 0 (identifier), 20-35 vendor, 40-55 part, 56-59 revision
        { id: "sfp_vendor", label: "Vendor / part / rev", pages: ["sfpA0"], show: function (side) {
            const a0 = endPages(side).sfpA0;
            if (!sfpPresent(a0)) return { innerHTML: lightHtml("status error", "No SFP fitted") };
            const id = sfpIdentity(a0);
            return { innerHTML: escapeHtml(id.vendor + " " + id.partNumber + " rev " + id.revision) };
        } },
        // A0 68-83 serial, 84-91 date code
        { id: "sfp_serial", label: "Serial / date code", pages: ["sfpA0"], show: function (side) {
            const id = sfpIdentity(endPages(side).sfpA0);
            return { innerHTML: escapeHtml(id.serial + " / " + id.dateCode) };
        } },
        // A0 60-61
        { id: "sfp_wavelength", label: "Wavelength", pages: ["sfpA0"], show: function (side) {
            return { innerHTML: sfpIdentity(endPages(side).sfpA0).wavelength + " nm" };
        } },
        // A0 92 bit 5
        { id: "sfp_calibration", label: "Calibration", pages: ["sfpA0"], show: function (side) {
            return { innerHTML: sfpInternal(endPages(side).sfpA0) ? "Internal" : "External" };
        } },
    ] },
    { title: "Diagnostics", rows: [
        // A2 live values 96-105, thresholds 0-39, flags 112-113 / 116-117
        { id: "tx_power", label: "Transmit power", pages: ["sfpA0", "sfpA2"], show: opticalValueCell("txPower") },
        { id: "rx_power", label: "Receive power", pages: ["sfpA0", "sfpA2"], show: opticalValueCell("rxPower") },
        { id: "temperature", label: "Temperature", pages: ["sfpA0", "sfpA2"], show: opticalValueCell("temperature") },
        { id: "voltage", label: "Supply voltage", pages: ["sfpA0", "sfpA2"], show: opticalValueCell("voltage") },
        { id: "bias", label: "Laser bias", pages: ["sfpA0", "sfpA2"], show: opticalValueCell("bias") },
    ] },
    { title: "Alarms", rows: [
        // A2 110 bit 1
        { id: "rx_los", label: "Loss of signal", pages: ["sfpA2"], show: yesNoCell(function (a2) { return sfpStatus(a2).rxLos; }, true) },
        // A2 110 bit 2
        { id: "tx_fault", label: "Transmitter fault", pages: ["sfpA2"], show: yesNoCell(function (a2) { return sfpStatus(a2).txFault; }, true) },
        // A2 110 bit 7
        { id: "tx_disabled", label: "Transmitter disabled", pages: ["sfpA2"], show: yesNoCell(function (a2) { return sfpStatus(a2).txDisabled; }, true) },
    ] },
];

if (typeof window !== "undefined" && typeof document !== "undefined") {
    window.specs = {
        dataset: {
            oneshot: { local: [[]], remote: [[]] },
            refresh: { local: [[0x42, 0x62, 0x38, 0x39, 0x58, 0x59]], remote: [[]] },
        },
        elements: [],
    };
    const ready = function () {
        // The loss of one end needs the other end's pages as well.
        const elements = buildEnds(OPTICAL_TABLE);
        elements.forEach(function (el) {
            if (/_loss$/.test(el.id)) el.pages = [0x38, 0x39, 0x58, 0x59];
        });
        window.specs.elements = elements;
        onClick("backButton", function () { window.location.href = "stack-view.html"; });
    };
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", ready);
    else ready();
    startBoardPage();
}
