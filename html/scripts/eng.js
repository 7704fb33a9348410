/* Engineering page: the raw side of each end, for a technician who needs
   the register values behind the status pages: FPGA identity and status
   bytes, counters, settings flags, the PHY registers and the SFP's raw A/D
   readings and flag bytes. Pages as board-decode.js names them; the far
   end adds 0x20. */

"use strict";

function engHex(pageKey, reg) {
    return function (side) { return { innerHTML: "0x" + hexByte(getRegisterValue(endPages(side)[pageKey], reg, 8)) }; };
}

function engValue(fn) {
    return function (side) { return { innerHTML: escapeHtml(String(fn(side))) }; };
}

// Raw A/D word and its value in units, e.g. "0x5DC0 = 3.30 V".
function engSfpRaw(quantity) {
    return function (side) {
        const p = endPages(side);
        const reg = SFP_QUANTITIES[quantity].live;
        const raw = getRegisterValue(p.sfpA2, reg, 16, "big");
        return { innerHTML: '<span class="mono">0x' + hexWord(raw) + "</span> = " +
            escapeHtml(formatSfpValue(quantity, sfpValue(p.sfpA0, p.sfpA2, quantity))) };
    };
}

const ENG_TABLE = [
    { title: "FPGA", rows: [
        { id: "fpga_id", label: "Identifier (0x42 reg 0x00)", pages: ["fpga"], show: engHex("fpga", 0x00) },
        { id: "fpga_runs_as", label: "Runs as (0x42 reg 0x01)", pages: ["fpga"], show: engValue(fpgaRunsAs) },
        { id: "fpga_revision", label: "Revision (0x42 reg 0x02)", pages: ["fpga"], show: engHex("fpga", 0x02) },
        { id: "link_raw", label: "Link status (0x42 reg 0x06)", pages: ["fpga"], show: function (side) {
            const l = linkStatus(side);
            return { innerHTML: '<span class="mono">0x' + hexByte(getRegisterValue(endPages(side).fpga, 0x06, 8)) +
                "</span> " + lightHtml(l.cls, l.text) };
        } },
        { id: "video_raw", label: "Video lock (0x42 reg 0x07)", pages: ["fpga"], show: engHex("fpga", 0x07) },
        { id: "crc_errors", label: "CRC errors (0x42 0x10-0x13)", pages: ["fpga"], show: engValue(crcErrors) },
        { id: "link_losses", label: "Link losses (0x42 0x14-0x17)", pages: ["fpga"], show: engValue(linkLosses) },
    ] },
    { title: "Control and configuration", rows: [
        { id: "settings_valid", label: "Settings valid (0x43 reg 0x01)", pages: ["control"], show: engHex("control", 0x01) },
        { id: "lock", label: "Settings lock (0x43 reg 0x06)", pages: ["control"], only: "local", show: function (side) {
            const open = settingsUnlocked(side, SETTINGS_UNLOCK_CODE_BOARD);
            return { innerHTML: lightHtml(open ? "status partial" : "status good", open ? "Unlocked" : "Locked") };
        } },
        { id: "layout", label: "Configuration layout (0x40 reg 0x00)", pages: ["eeprom6"], show: engHex("eeprom6", 0x00) },
        { id: "alarm_delay", label: "Link-fault alarm delay (0x40 0x08-0x09)", pages: ["eeprom6"], show: function (side) {
            return { innerHTML: linkAlarmDelay(side) + " ms" };
        } },
    ] },
    { title: "Ethernet PHY (0x44)", rows: [
        { id: "phy_id", label: "Identifier (regs 2, 3)", pages: ["phy"], show: engValue(phyIdentifier) },
        { id: "phy_bmcr", label: "Control (reg 0)", pages: ["phy"], show: function (s) { return { innerHTML: "0x" + hexWord(phyRegister(s, 0)) }; } },
        { id: "phy_bmsr", label: "Status (reg 1)", pages: ["phy"], show: function (s) { return { innerHTML: "0x" + hexWord(phyRegister(s, 1)) }; } },
        { id: "phy_anar", label: "Advertisement (reg 4)", pages: ["phy"], show: function (s) { return { innerHTML: "0x" + hexWord(phyRegister(s, 4)) }; } },
        { id: "phy_anlpar", label: "Partner ability (reg 5)", pages: ["phy"], show: function (s) { return { innerHTML: "0x" + hexWord(phyRegister(s, 5)) }; } },
        { id: "phy_link", label: "Resolved link", pages: ["phy"], show: function (s) {
            const e = ethernetLink(s);
            return { innerHTML: lightHtml(e.up ? "status good" : "status error", e.text) };
        } },
    ] },
    { title: "SFP raw diagnostics (A2)", rows: [
        { id: "sfp_cal", label: "Calibration (A0 92)", pages: ["sfpA0"], show: function (s) {
            return { innerHTML: "0x" + hexByte(getRegisterValue(endPages(s).sfpA0, 92, 8)) + " " +
                (sfpInternal(endPages(s).sfpA0) ? "internal" : "external") };
        } },
        { id: "sfp_temp_raw", label: "Temperature (96-97)", pages: ["sfpA0", "sfpA2"], show: engSfpRaw("temperature") },
        { id: "sfp_vcc_raw", label: "Supply (98-99)", pages: ["sfpA0", "sfpA2"], show: engSfpRaw("voltage") },
        { id: "sfp_bias_raw", label: "Bias (100-101)", pages: ["sfpA0", "sfpA2"], show: engSfpRaw("bias") },
        { id: "sfp_tx_raw", label: "Transmit power (102-103)", pages: ["sfpA0", "sfpA2"], show: engSfpRaw("txPower") },
        { id: "sfp_rx_raw", label: "Receive power (104-105)", pages: ["sfpA0", "sfpA2"], show: engSfpRaw("rxPower") },
        { id: "sfp_status", label: "Status / control (110)", pages: ["sfpA2"], show: engHex("sfpA2", 110) },
        { id: "sfp_alarms", label: "Alarm flags (112-113)", pages: ["sfpA2"], show: function (s) {
            return { innerHTML: "0x" + hexWord(getRegisterValue(endPages(s).sfpA2, 112, 16, "big")) };
        } },
        { id: "sfp_warnings", label: "Warning flags (116-117)", pages: ["sfpA2"], show: function (s) {
            return { innerHTML: "0x" + hexWord(getRegisterValue(endPages(s).sfpA2, 116, 16, "big")) };
        } },
    ] },
];

if (typeof window !== "undefined" && typeof document !== "undefined") {
    window.specs = {
        dataset: {
            oneshot: { local: [[]], remote: [[]] },
            refresh: { local: [[0x38, 0x39, 0x40, 0x42, 0x43, 0x44, 0x58, 0x59, 0x60, 0x62, 0x63, 0x64]], remote: [[]] },
        },
        elements: [],
    };
    const ready = function () {
        window.specs.elements = buildEnds(ENG_TABLE);
        onClick("settings_button", function () {
            window.location.href = "settings/eng-settings.html?module=" + pageSide();
        });
        onClick("backButton", function () { window.location.href = "stack-view.html"; });
    };
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", ready);
    else ready();
    startBoardPage();
}
