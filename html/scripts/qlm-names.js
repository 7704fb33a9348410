/* 517-QLM names page: the names the module keeps for each end's video
   inputs and serial and Ethernet channels, read and changed through the
   module's page settings (the bridge's request_setting and update_setting).
   The module keeps them in the project, which saves them with it.

   The helpers at the top are pure and are loaded by Node for tests. */

"use strict";

/* ================= pure ================= */

const QLM_ENDS = [
    { key: "local", title: "Local end" },
    { key: "remote", title: "Remote end" },
];
const QLM_SLOTS = 2;
const QLM_CARDS = 4;
const QLM_CHANNELS = 4;
const QLM_VIDEOS = 4;
const QLM_NAME_MAX = 40;

// Every page setting that names something at one end, in the order the
// page shows them: { setting, group ("video" | "serial" | "ethernet"),
// slot, card, channel, fallback (the module's own default name) }.
function qlmNameSettings(end) {
    const list = [];
    for (let v = 1; v <= QLM_VIDEOS; v++) {
        list.push({ setting: end + "_motherboard_video" + v, group: "video", slot: 0, card: 0, channel: v,
            fallback: "VIDEO #" + v });
    }
    ["serial", "ethernet"].forEach(function (kind) {
        for (let s = 1; s <= QLM_SLOTS; s++) {
            for (let c = 1; c <= QLM_CARDS; c++) {
                for (let k = 1; k <= QLM_CHANNELS; k++) {
                    list.push({ setting: end + "_" + kind + "_slot" + s + "card" + c + "_" + kind + k, group: kind,
                        slot: s, card: c, channel: k, fallback: (kind === "serial" ? "SERIAL #" : "ETHERNET #") + k });
                }
            }
        }
    });
    return list;
}

// A name as typed: blanks at either end are dropped; it must keep at least
// one character, at most QLM_NAME_MAX, and no control characters (a line
// break would not survive the project file as typed).
function checkName(text) {
    const value = String(text === undefined || text === null ? "" : text).trim();
    if (value.length === 0) return { ok: false, message: "A name cannot be empty." };
    if (value.length > QLM_NAME_MAX) return { ok: false, message: "A name has at most " + QLM_NAME_MAX + " characters." };
    // eslint-disable-next-line no-control-regex
    if (/[\u0000-\u001F\u007F]/.test(value)) return { ok: false, message: "A name cannot hold control characters." };
    return { ok: true, value: value };
}

/* ================= page ================= */

const names = { busy: false, end: "local" };

function nEl(id) {
    return document.getElementById(id);
}

function namesMessage(text, kind) {
    const el = nEl("names_message");
    el.textContent = text;
    el.className = "message" + (kind ? " " + kind : "");
}

function allInputs() {
    return Array.prototype.slice.call(document.querySelectorAll("input[data-setting]"));
}

function inputFor(item) {
    const input = document.createElement("input");
    input.type = "text";
    input.id = item.setting;
    input.dataset.setting = item.setting;
    input.autocomplete = "off";
    input.spellcheck = false;
    input.maxLength = QLM_NAME_MAX + 20;
    input.addEventListener("input", function () { markAltered(input); });
    return input;
}

function markAltered(input) {
    const altered = input.value !== input.dataset.saved;
    input.classList.toggle("option-altered", altered);
    input.setAttribute("aria-invalid", altered && !checkName(input.value).ok ? "true" : "false");
    const count = allInputs().filter(function (i) { return i.classList.contains("option-altered"); }).length;
    nEl("names_save").disabled = names.busy || count === 0;
    nEl("names_discard").disabled = names.busy || count === 0;
    if (!names.busy) {
        namesMessage(count === 0 ? "" : count + (count === 1 ? " name" : " names") + " changed, not yet kept.", "");
    }
}

// One table: rows of a caption and the inputs of its channels.
function namesTable(caption, rows) {
    const table = document.createElement("table");
    table.className = "names";
    const cap = document.createElement("caption");
    cap.textContent = caption;
    table.appendChild(cap);
    const head = document.createElement("tr");
    head.appendChild(document.createElement("th"));
    rows[0].items.forEach(function (item) {
        const th = document.createElement("th");
        th.scope = "col";
        th.textContent = String(item.channel);
        head.appendChild(th);
    });
    table.appendChild(head);
    rows.forEach(function (row) {
        const tr = document.createElement("tr");
        const th = document.createElement("th");
        th.scope = "row";
        th.textContent = row.label;
        tr.appendChild(th);
        row.items.forEach(function (item) {
            const td = document.createElement("td");
            const input = inputFor(item);
            input.setAttribute("aria-label", row.label + ", " + item.group + " " + item.channel);
            td.appendChild(input);
            tr.appendChild(td);
        });
        table.appendChild(tr);
    });
    return table;
}

function buildEnd(end) {
    const panel = nEl("names_" + end);
    const items = qlmNameSettings(end);
    const groups = document.createElement("div");
    groups.className = "name-groups";
    groups.appendChild(namesTable("Motherboard video inputs",
        [{ label: "Video", items: items.filter(function (i) { return i.group === "video"; }) }]));
    ["serial", "ethernet"].forEach(function (kind) {
        const rows = [];
        for (let s = 1; s <= QLM_SLOTS; s++) {
            for (let c = 1; c <= QLM_CARDS; c++) {
                rows.push({ label: "Slot " + s + " card " + c, items: items.filter(function (i) {
                    return i.group === kind && i.slot === s && i.card === c;
                }) });
            }
        }
        groups.appendChild(namesTable(kind === "serial" ? "Serial channels" : "Ethernet channels", rows));
    });
    panel.appendChild(groups);
}

function showEnd(end) {
    names.end = end;
    QLM_ENDS.forEach(function (e) {
        nEl("tab_" + e.key).setAttribute("aria-selected", e.key === end ? "true" : "false");
        nEl("names_" + e.key).hidden = e.key !== end;
    });
}

// The module's answer for one setting.
function requestSetting(setting) {
    return bridgeCall("request_setting", setting).then(function (v) {
        return v === undefined || v === null ? "" : String(v);
    });
}

// Reads every name from the module and shows it as kept.
async function loadNames() {
    const inputs = allInputs();
    const values = await Promise.all(inputs.map(function (input) { return requestSetting(input.dataset.setting); }));
    inputs.forEach(function (input, i) {
        input.value = values[i];
        input.dataset.saved = values[i];
        markAltered(input);
    });
}

function setBusy(busy) {
    names.busy = busy;
    allInputs().forEach(function (i) { i.disabled = busy; });
    if (busy) {
        nEl("names_save").disabled = true;
        nEl("names_discard").disabled = true;
    }
}

async function saveNames() {
    const altered = allInputs().filter(function (i) { return i.classList.contains("option-altered"); });
    if (altered.length === 0) return;
    const bad = altered.find(function (i) { return !checkName(i.value).ok; });
    if (bad) {
        const end = bad.dataset.setting.split("_")[0];
        showEnd(end);
        bad.focus();
        namesMessage(bad.getAttribute("aria-label") + ": " + checkName(bad.value).message, "error");
        return;
    }
    setBusy(true);
    try {
        altered.forEach(function (input) {
            window.qtobj.update_setting(input.dataset.setting, checkName(input.value).value);
        });
        // What the module keeps is what the page shows from now on.
        const kept = await Promise.all(altered.map(function (input) { return requestSetting(input.dataset.setting); }));
        const refused = [];
        altered.forEach(function (input, i) {
            if (kept[i] !== checkName(input.value).value) refused.push(input.getAttribute("aria-label"));
            input.value = kept[i];
            input.dataset.saved = kept[i];
        });
        setBusy(false);
        allInputs().forEach(markAltered);
        if (refused.length > 0) {
            namesMessage("The module did not keep: " + refused.join(", ") + ".", "error");
        } else {
            namesMessage((altered.length === 1 ? "1 name" : altered.length + " names") + " changed. Names are part of the " +
                "project: save the project (Ctrl+S) to keep them in its file.", "good");
        }
    } catch (e) {
        setBusy(false);
        namesMessage(e && e.message ? e.message : String(e), "error");
    }
}

function discardNames() {
    allInputs().forEach(function (input) {
        input.value = input.dataset.saved;
        markAltered(input);
    });
    namesMessage("Changes discarded.", "");
}

function startNamesPage() {
    QLM_ENDS.forEach(function (e) {
        buildEnd(e.key);
        const tab = nEl("tab_" + e.key);
        tab.addEventListener("click", function () { showEnd(e.key); });
    });
    showEnd("local");
    nEl("names_save").addEventListener("click", saveNames);
    nEl("names_discard").addEventListener("click", discardNames);
    document.addEventListener("keydown", function (ev) {
        if (ev.key === "Enter" && ev.target && ev.target.dataset && ev.target.dataset.setting) saveNames();
    });
    // The names are the module's, not the board's: no register is read here,
    // and the main view's refresh would only hold up the module.
    stopDataRefresh();
    if (window.qtobj && typeof window.qtobj.screensKTE === "function") window.qtobj.screensKTE(true);
    setBusy(true);
    loadNames().then(function () {
        setBusy(false);
        allInputs().forEach(markAltered);
        document.body.style.visibility = "visible";
    }, function (e) {
        setBusy(false);
        namesMessage("The names could not be read from the module: " + (e && e.message ? e.message : e), "error");
        document.body.style.visibility = "visible";
    });
}

if (typeof document !== "undefined" && typeof window !== "undefined" && typeof init_qtcomms === "function") {
    const start = function () { init_qtcomms(startNamesPage); };
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
    else start();
}

if (typeof module !== "undefined" && module.exports) {
    module.exports = { QLM_ENDS, QLM_NAME_MAX, qlmNameSettings, checkName };
}
