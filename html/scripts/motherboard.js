/* Motherboard page: identity, configuration, link, video, Ethernet and the
   SFP summary of both ends. Every cell comes from one register or a few;
   the table below says which (pages as board-decode.js names them, the far
   end adds 0x20). */

"use strict";

function mbText(fn) {
    return function (side) { return { innerHTML: escapeHtml(fn(side)) }; };
}

function sfpPowerCell(quantity) {
    return function (side) {
        const p = endPages(side);
        const value = sfpValue(p.sfpA0, p.sfpA2, quantity);
        const state = sfpValueState(value, sfpThresholds(p.sfpA0, p.sfpA2, quantity));
        return { innerHTML: lightHtml(state.cls, formatSfpValue(quantity, value)) +
            '<span class="state-text">' + state.text + "</span>" };
    };
}

// Each row: cell id, label, pages it needs, and how it is shown.
const MOTHERBOARD_TABLE = [
    { title: "Identification", rows: [
        // 0x41 0x00-0x0F text
        { id: "model", label: "Model", pages: ["eeprom7"], show: mbText(boardModel) },
        // 0x41 0x10-0x1F text
        { id: "serial", label: "Serial number", pages: ["eeprom7"], show: mbText(boardSerial) },
        // 0x41 0x20
        { id: "hw_revision", label: "Hardware revision", pages: ["eeprom7"], show: mbText(hardwareRevision) },
        // 0x41 0x21-0x23 BCD
        { id: "build_date", label: "Build date", pages: ["eeprom7"], show: mbText(buildDate) },
        // 0x42 0x02
        { id: "fpga_revision", label: "FPGA revision", pages: ["fpga"], show: mbText(fpgaRevisionText) },
        // 0x40 0x10-0x1F text
        { id: "unit_name", label: "Unit name", pages: ["eeprom6"], show: mbText(unitName) },
    ] },
    { title: "Configuration", rows: [
        // 0x40 0x01 bit 0; wrong for the end it sits at: error light
        { id: "config_end", label: "Configured as", pages: ["eeprom6"], show: function (side) {
            const wrong = configuredEndWrong(side);
            return { innerHTML: lightHtml(wrong ? "status error" : "status good", configuredEnd(side)) +
                (wrong ? '<span class="state-text">wrong for this end</span>' : "") };
        } },
        // 0x40 0x04 code -> SERIAL_RATES
        { id: "serial_rate", label: "Serial rate", pages: ["eeprom6"], show: function (side) {
            const rate = serialRate(side);
            return { innerHTML: rate === null ? "Unknown code" : rate + " baud" };
        } },
        // 0x43 0x01 bit 0
        { id: "settings_valid", label: "Settings", pages: ["control"], show: function (side) {
            const valid = settingsValid(side);
            return { innerHTML: lightHtml(valid ? "status good" : "status error", valid ? "Valid" : "Not valid") };
        } },
    ] },
    { title: "Fibre link", rows: [
        // 0x42 0x06 bits 3 and 4
        { id: "link", label: "Link", pages: ["fpga"], show: function (side) {
            const l = linkStatus(side);
            return { innerHTML: lightHtml(l.cls, l.text) };
        } },
        // 0x42 0x10-0x13 LE
        { id: "crc_errors", label: "CRC errors", pages: ["fpga"], show: mbText(crcErrors) },
        // 0x42 0x14-0x17 LE
        { id: "link_losses", label: "Link losses", pages: ["fpga"], show: mbText(linkLosses) },
    ] },
    { title: "Video inputs", rows: [1, 2, 3, 4].map(function (n) {
        // 0x40 0x02 bit n-1 (enabled), 0x42 0x07 bit n-1 (locked)
        return { id: "video" + n, label: "Input " + n, pages: ["eeprom6", "fpga"], show: function (side) {
            const s = videoInputState(side, n);
            return { innerHTML: lightHtml(s.cls, s.text) };
        } };
    }) },
    { title: "Ethernet", rows: [
        // 0x44 PHY registers 0, 1, 4, 5
        { id: "ethernet", label: "Port", pages: ["phy"], show: function (side) {
            const e = ethernetLink(side);
            return { innerHTML: lightHtml(e.up ? "status good" : "status error", e.text) };
        } },
        // 0x40 0x05 bit 0
        { id: "autoneg", label: "Auto-negotiation", pages: ["eeprom6"], show: function (side) {
            return { innerHTML: ethernetAutoNeg(side) ? "Enabled" : "Disabled" };
        } },
    ] },
    { title: "SFP optics", rows: [
        // 0x38 20-35, 40-55, 68-83, 60-61 (SFF-8472 A0)
        { id: "sfp_vendor", label: "Vendor / part", pages: ["sfpA0"], show: function (side) {
            const a0 = endPages(side).sfpA0;
            if (!sfpPresent(a0)) return { innerHTML: lightHtml("status error", "No SFP fitted") };
            const id = sfpIdentity(a0);
            return { innerHTML: escapeHtml(id.vendor + " " + id.partNumber) };
        } },
        { id: "sfp_serial", label: "SFP serial / wavelength", pages: ["sfpA0"], show: function (side) {
            const id = sfpIdentity(endPages(side).sfpA0);
            return { innerHTML: escapeHtml(id.serial + " / " + id.wavelength + " nm") };
        } },
        // 0x39 102-103 and 104-105 with their thresholds
        { id: "sfp_tx", label: "Transmit power", pages: ["sfpA0", "sfpA2"], show: sfpPowerCell("txPower") },
        { id: "sfp_rx", label: "Receive power", pages: ["sfpA0", "sfpA2"], show: sfpPowerCell("rxPower") },
        // 0x39 96-97
        { id: "sfp_temperature", label: "Temperature", pages: ["sfpA0", "sfpA2"], show: function (side) {
            const p = endPages(side);
            const v = sfpValue(p.sfpA0, p.sfpA2, "temperature");
            const state = sfpValueState(v, sfpThresholds(p.sfpA0, p.sfpA2, "temperature"));
            return { innerHTML: lightHtml(state.cls, formatSfpValue("temperature", v)) +
                '<span class="state-text">' + state.text + "</span>" };
        } },
    ] },
];

if (typeof window !== "undefined" && typeof document !== "undefined") {
    window.specs = {
        dataset: {
            oneshot: { local: [[]], remote: [[]] },
            refresh: { local: [[0x38, 0x39, 0x58, 0x59, 0x40, 0x41, 0x42, 0x43, 0x44, 0x60, 0x61, 0x62, 0x63, 0x64]],
                remote: [[]] },
        },
        elements: [],
    };
    const ready = function () {
        window.specs.elements = buildEnds(MOTHERBOARD_TABLE);
        onClick("settings_button", function () {
            window.location.href = "settings/motherboard-settings.html?module=" + pageSide();
        });
        onClick("reset_local_statistics", function () { resetStatistics("local"); });
        onClick("reset_remote_statistics", function () { resetStatistics("remote"); });
        onClick("backButton", function () { window.location.href = "stack-view.html"; });
    };
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", ready);
    else ready();
    startBoardPage();
}
