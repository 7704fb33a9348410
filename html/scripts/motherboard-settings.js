/* Motherboard settings: the configuration EEPROM of each end (page 0x40,
   the far end 0x60). Each input shows one register (or bits of one) and
   writes it back; see board-decode.js for the layout. Only changed inputs
   are written, through the settings write sequence. */

"use strict";

function mbsSelect(options) {
    return function (id) {
        return '<select id="' + id + '">' + options.map(function (o) {
            return '<option value="' + o[0] + '">' + escapeHtml(o[1]) + "</option>";
        }).join("") + "</select>";
    };
}

function mbsCheckbox(text) {
    return function (id) { return '<input type="checkbox" id="' + id + '"> <span class="hint">' + escapeHtml(text) + "</span>"; };
}

const UNIT_NAME_PATTERN = /^[\x20-\x7E]{0,16}$/;

// id, label, pages, input, show (register -> input), write (input -> commands)
const MOTHERBOARD_SETTINGS_TABLE = [
    { title: "End", rows: [
        // 0x40 0x01 bit 0, other bits kept
        { id: "set_end", label: "Configured as", pages: ["eeprom6"],
            input: mbsSelect([[0, "Console"], [1, "Remote"]]),
            show: function (side) { setSettingInput(side + "_set_end", getRegisterValue(endPages(side).eeprom6, 0x01, 8) & 1); },
            write: function (cmds, side, input) {
                const p = endPages(side).eeprom6;
                load_singlecmd(cmds, p, 0x01, (getRegisterValue(p, 0x01, 8) & 0xFE) | Number(input.value));
            } },
        // 0x40 0x10-0x1F, 16 characters blank padded
        { id: "set_name", label: "Unit name", pages: ["eeprom6"],
            input: function (id) { return '<input type="text" id="' + id + '" maxlength="16" spellcheck="false"> <span class="hint">up to 16 characters</span>'; },
            show: function (side) { setSettingInput(side + "_set_name", unitName(side)); },
            write: function (cmds, side, input) {
                const p = endPages(side).eeprom6;
                const bytes = textBytes(input.value, 16).map(function (b) { return hexByte(b); }).join(",");
                load_singlecmd(cmds, p, 0x10, input.value, "x " + hexByte(p) + " 10 10 " + bytes + ".\r\n");
            } },
    ] },
    { title: "Video inputs enabled", rows: [1, 2, 3, 4].map(function (n) {
        // 0x40 0x02 bit n-1; the four inputs are written as one byte
        return { id: "set_video" + n, label: "Input " + n, pages: ["eeprom6"], input: mbsCheckbox("enabled"),
            show: function (side) { setSettingInput(side + "_set_video" + n, (videoEnabledMask(side) >> (n - 1)) & 1); },
            group: "video" };
    }) },
    { title: "Serial and Ethernet", rows: [
        // 0x40 0x04 rate code
        { id: "set_serial_rate", label: "Serial rate", pages: ["eeprom6"],
            input: mbsSelect(SERIAL_RATES.map(function (r, i) { return [i, r + " baud"]; })),
            show: function (side) { setSettingInput(side + "_set_serial_rate", getRegisterValue(endPages(side).eeprom6, 0x04, 8)); },
            write: function (cmds, side, input) { load_singlecmd(cmds, endPages(side).eeprom6, 0x04, Number(input.value)); } },
        // 0x40 0x05 bit 0, other bits kept
        { id: "set_autoneg", label: "Ethernet auto-negotiation", pages: ["eeprom6"], input: mbsCheckbox("enabled"),
            show: function (side) { setSettingInput(side + "_set_autoneg", ethernetAutoNeg(side) ? 1 : 0); },
            write: function (cmds, side, input) {
                const p = endPages(side).eeprom6;
                load_singlecmd(cmds, p, 0x05, (getRegisterValue(p, 0x05, 8) & 0xFE) | (input.checked ? 1 : 0));
            } },
    ] },
    { title: "Low-speed card modes (held by the console end)", rows: [].concat(
        // 0x40 0x0E (near cards) and 0x0F (far cards): bit n-1 set = DX, clear = AX
        ["local", "remote"].flatMap(function (end) {
            return [1, 2, 3, 4].map(function (n) {
                return { id: "set_" + end + "_ls" + n, label: (end === "local" ? "Near" : "Far") + " LS" + n, pages: ["eeprom6"],
                    only: "local", input: mbsSelect([[1, "DX"], [0, "AX"]]), group: end + "_ls",
                    show: function () { setSettingInput("local_set_" + end + "_ls" + n, lsCardIsDx(end, n) ? 1 : 0); } };
            });
        })) },
];

// Grouped bits: inputs whose bits share one register.
function mbsGroupFields() {
    const fields = [];
    ["local", "remote"].forEach(function (side) {
        const p = endPages(side).eeprom6;
        fields.push({ ids: [1, 2, 3, 4].map(function (n) { return side + "_set_video" + n; }), build: function (cmds, inputs) {
            let mask = getRegisterValue(p, 0x02, 8) & 0xF0;
            inputs.forEach(function (i, k) { if (i.checked) mask |= 1 << k; });
            load_singlecmd(cmds, p, 0x02, mask);
        } });
    });
    [["local", 0x0E], ["remote", 0x0F]].forEach(function (e) {
        fields.push({ ids: [1, 2, 3, 4].map(function (n) { return "local_set_" + e[0] + "_ls" + n; }), build: function (cmds, inputs) {
            let bits = getRegisterValue(0x40, e[1], 8) & 0xF0;
            inputs.forEach(function (i, k) { if (Number(i.value) === 1) bits |= 1 << k; });
            load_singlecmd(cmds, 0x40, e[1], bits);
        } });
    });
    return fields;
}

function motherboardSettingsFields() {
    const fields = [];
    ["local", "remote"].forEach(function (side) {
        MOTHERBOARD_SETTINGS_TABLE.forEach(function (g) {
            g.rows.forEach(function (r) {
                if (r.write && (!r.only || r.only === side)) {
                    fields.push({ id: side + "_" + r.id, build: function (cmds, input) { r.write(cmds, side, input); } });
                }
            });
        });
    });
    return fields.concat(mbsGroupFields());
}

function saveMotherboardSettings() {
    const bad = ["local", "remote"].filter(function (side) {
        return !UNIT_NAME_PATTERN.test(document.getElementById(side + "_set_name").value);
    });
    if (bad.length > 0) {
        window.qtobj.alert_dialog("SAVE SETTINGS", "The unit name may hold up to 16 letters, digits, blanks " +
            "and punctuation (no accents or symbols outside ASCII). Nothing was saved.");
        return;
    }
    saveSettings(collectAlteredCommands(motherboardSettingsFields()));
}

if (typeof window !== "undefined" && typeof document !== "undefined") {
    window.specs = {
        dataset: { oneshot: { local: [[]], remote: [[]] }, refresh: { local: [[0x40, 0x60]], remote: [[]] } },
        elements: [],
    };
    const ready = function () {
        window.specs.elements = buildEnds(MOTHERBOARD_SETTINGS_TABLE);
        trackAlteredInputs();
        onClick("settings_button", saveMotherboardSettings);
        onClick("return_option", function () { window.location.href = "../motherboard.html?module=" + pageSide(); });
    };
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", ready);
    else ready();
    startBoardPage();
}
