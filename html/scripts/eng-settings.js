/* Engineering settings of each end: the link-fault alarm delay in the
   configuration EEPROM (0x40 0x08-0x09, 16 bits low byte first; far end
   0x60) and the SFP's soft TX disable (A2 byte 110 bit 6: 0x39, far 0x59),
   which turns the end's laser off. Only changed inputs are written. */

"use strict";

const ALARM_DELAY_MAX = 65535;

const ENG_SETTINGS_TABLE = [
    { title: "Fibre link", rows: [
        { id: "set_alarm_delay", label: "Link-fault alarm delay (ms)", pages: ["eeprom6"],
            input: function (id) {
                return '<input type="number" id="' + id + '" min="0" max="' + ALARM_DELAY_MAX + '" step="1">' +
                    ' <span class="hint">0 to ' + ALARM_DELAY_MAX + "</span>";
            },
            show: function (side) { setSettingInput(side + "_set_alarm_delay", linkAlarmDelay(side)); },
            write: function (cmds, side, input) { load_doublecmd(cmds, endPages(side).eeprom6, 0x08, Number(input.value)); } },
    ] },
    { title: "SFP", rows: [
        { id: "set_tx_disable", label: "Soft TX disable (laser off)", pages: ["sfpA2"],
            input: function (id) { return '<input type="checkbox" id="' + id + '"> <span class="hint">the far end loses light</span>'; },
            show: function (side) { setSettingInput(side + "_set_tx_disable", sfpStatus(endPages(side).sfpA2).softTxDisable ? 1 : 0); },
            write: function (cmds, side, input) {
                // Only the host bits of byte 110 are written: rate select kept.
                const a2 = endPages(side).sfpA2;
                const keep = getRegisterValue(a2, 110, 8) & 0x08;
                load_singlecmd(cmds, a2, 110, keep | (input.checked ? 0x40 : 0));
            } },
    ] },
];

function alarmDelayValid(text) {
    if (!/^\d+$/.test(String(text).trim())) return false;
    const v = Number(text);
    return v >= 0 && v <= ALARM_DELAY_MAX;
}

function engSettingsFields() {
    const fields = [];
    ["local", "remote"].forEach(function (side) {
        ENG_SETTINGS_TABLE.forEach(function (g) {
            g.rows.forEach(function (r) {
                fields.push({ id: side + "_" + r.id, build: function (cmds, input) { r.write(cmds, side, input); } });
            });
        });
    });
    return fields;
}

function saveEngSettings() {
    const bad = ["local", "remote"].filter(function (side) {
        return !alarmDelayValid(document.getElementById(side + "_set_alarm_delay").value);
    });
    if (bad.length > 0) {
        window.qtobj.alert_dialog("SAVE SETTINGS", "The link-fault alarm delay must be a whole number of " +
            "milliseconds from 0 to " + ALARM_DELAY_MAX + ". Nothing was saved.");
        return;
    }
    saveSettings(collectAlteredCommands(engSettingsFields()));
}

if (typeof window !== "undefined" && typeof document !== "undefined") {
    window.specs = {
        dataset: { oneshot: { local: [[]], remote: [[]] }, refresh: { local: [[0x40, 0x39, 0x60, 0x59]], remote: [[]] } },
        elements: [],
    };
    const ready = function () {
        window.specs.elements = buildEnds(ENG_SETTINGS_TABLE);
        trackAlteredInputs();
        onClick("settings_button", saveEngSettings);
        onClick("return_option", function () { window.location.href = "../eng.html?module=" + pageSide(); });
    };
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", ready);
    else ready();
    startBoardPage();
}
