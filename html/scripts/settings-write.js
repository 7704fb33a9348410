// Writing settings to a 507-KTE: which commands go out, in what order, and
// sending them one at a time with the page disabled.
//
// Loaded after qtcomms.js and misc.js by every page that writes settings.
// The part above "Sending" is pure (no DOM, no timers) so Node can test it.
//
// API
// ---
//   SETTINGS_UNLOCK_CODE_BOARD (0xB5)  board, EX and VDX cards
//   SETTINGS_UNLOCK_CODE_DX    (0xD3)  DX cards
//   settingsUnlockCode(kind)           'board' | 'EX' | 'VDX' | 'DX' -> code
//
//   collectAlteredCommands(fields, doc) -> command list
//       fields: [{ id, build(cmdlist, input) }] or [{ ids, build(cmdlist,
//       inputs) }]; build() appends with the
//       runtime's builders (load_singlecmd, load_doublecmd, ...). Only
//       inputs carrying the class "option-altered" are asked.
//   markAltered(input) / trackAlteredInputs(doc) / setSettingInput(id, value)
//       keep "option-altered" in step with what the user changed.
//
//   buildSettingsWriteList(cmds, { revision, card }) -> full list (pure)
//       revision >= 0xA5: board unlock and settings-valid first.
//       card: { page, code }: the card page unlocked before the writes and
//       locked (0x00) after them.
//
//   saveSettings(cmds, options)
//       options.card      as above, for the card settings pages
//       options.prompt    false to skip "SAVE SETTINGS" (caller asked already)
//       options.revision  FPGA revision, when the caller knows it; else it
//                         comes from the register store (page 0x42, reg 0x02)
//       options.onFinished(ok)  instead of the reload after the last write
//   The advanced page's configuration loading passes its ready-made list to
//   saveSettings() like any settings page.
//
// The unlock codes are not in any documentation we have; they are defined
// here once for the pages; the simulator (board507kte.h, ktecards.h) carries the same
// values (tests/pages/settingswrite.test.mjs checks that the two agree).

/* eslint-disable no-unused-vars */

var swGlobal = (typeof window !== 'undefined') ? window : globalThis;

var SETTINGS_UNLOCK_CODE_BOARD = 0xB5;
var SETTINGS_UNLOCK_CODE_DX = 0xD3;
var SETTINGS_UNLOCK_MIN_REVISION = 0xA5;

var SW_FPGA_STATUS_PAGE = 0x42;
var SW_REG_FPGA_REVISION = 0x02;
var SW_BOARD_CONTROL_PAGE = 0x43;
var SW_REG_SETTINGS_VALID = 0x01;
var SW_REG_UNLOCK = 0x06;
var SW_SETTINGS_VALID_CMD = 'w 43 01 01 01\r\n';

var SW_PACING_MS = 100;
var SW_TIMEOUT_MS = 5000;
var SW_RELOAD_DELAY_MS = 2000;

var SW_ALTERED_CLASS = 'option-altered';
var SW_ERROR_TITLE = 'ERROR';
var SW_ERROR_TEXT = 'Unable to save settings, please try again!';

function swHex2(value) {
    var s = (Number(value) & 0xFF).toString(16).toUpperCase();
    return s.length < 2 ? '0' + s : s;
}

function swSingleWrite(page, reg, value) {
    return {
        cmd: 'w ' + swHex2(page) + ' 01 ' + swHex2(value) + ' ' + swHex2(reg) + '\r\n',
        data: { i2caddr: page, reg: reg, val: value },
    };
}

function settingsUnlockCode(kind) {
    return kind === 'DX' ? SETTINGS_UNLOCK_CODE_DX : SETTINGS_UNLOCK_CODE_BOARD;
}

function boardNeedsUnlock(revision) {
    return typeof revision === 'number' && revision >= SETTINGS_UNLOCK_MIN_REVISION;
}

// The board's FPGA revision from the register store, or null when page 0x42
// has not been read yet.
function storedFpgaRevision() {
    var store = swGlobal.i2c;
    var page = store && store.local && store.local[0] ? store.local[0][SW_FPGA_STATUS_PAGE] : null;
    if (!page || page[SW_REG_FPGA_REVISION] === undefined) {
        return null;
    }
    var v = parseInt(page[SW_REG_FPGA_REVISION], 16);
    return isNaN(v) ? null : v;
}

function buildSettingsWriteList(cmds, options) {
    var opts = options || {};
    var list = [];
    if (boardNeedsUnlock(opts.revision)) {
        list.push(swSingleWrite(SW_BOARD_CONTROL_PAGE, SW_REG_UNLOCK, SETTINGS_UNLOCK_CODE_BOARD));
        list.push({ cmd: SW_SETTINGS_VALID_CMD,
            data: { i2caddr: SW_BOARD_CONTROL_PAGE, reg: SW_REG_SETTINGS_VALID, val: 0x01 } });
    }
    if (opts.card) {
        var unlock = swSingleWrite(opts.card.page, SW_REG_UNLOCK, opts.card.code);
        unlock.unlock = true;
        list.push(unlock);
    }
    (cmds || []).forEach(function (c) { list.push(c); });
    if (opts.card) {
        var lock = swSingleWrite(opts.card.page, SW_REG_UNLOCK, 0x00);
        lock.relock = true;
        list.push(lock);
    }
    return list;
}

// Page, first register and bytes of a single ("w") or block ("x") write;
// null for anything else. Fields are hexadecimal; the feature-byte builder
// leaves the page unpadded, which parseInt takes as well.
function parseWriteCommand(cmd) {
    var text = String(cmd).replace(/\r?\n$/, '').replace(/\r$/, '');
    var f = text.split(' ');
    if (f[0] === 'w' && f.length === 5) {
        return { page: parseInt(f[1], 16), start: parseInt(f[4], 16), bytes: [parseInt(f[3], 16)] };
    }
    if (f[0] === 'x' && f.length >= 5) {
        var bytes = f.slice(4).join('').replace(/\.$/, '').split(',')
            .filter(function (b) { return b.length > 0; })
            .map(function (b) { return parseInt(b, 16); });
        return { page: parseInt(f[1], 16), start: parseInt(f[3], 16), bytes: bytes };
    }
    return null;
}

// ---------------------------------------------------------------------------
// Altered inputs (browser)
// ---------------------------------------------------------------------------

function swInputValue(input) {
    if (input.type === 'checkbox') {
        return input.checked ? '1' : '0';
    }
    return String(input.value);
}

// An input is altered while its value differs from what the board holds
// (kept in data-original by setSettingInput).
function markAltered(input) {
    var original = input.dataset ? input.dataset.original : undefined;
    var altered = original === undefined || swInputValue(input) !== original;
    input.classList.toggle(SW_ALTERED_CLASS, altered);
    return altered;
}

function trackAlteredInputs(doc) {
    var d = doc || document;
    var inputs = d.querySelectorAll('input, select, textarea');
    for (var i = 0; i < inputs.length; i++) {
        (function (input) {
            var on = function () { markAltered(input); };
            input.addEventListener('change', on);
            input.addEventListener('input', on);
        })(inputs[i]);
    }
}

// Shows the board's value in an input unless the user is editing it: the
// refresh keeps running on a settings page, and must not undo an edit.
function setSettingInput(id, value, doc) {
    var input = (doc || document).getElementById(id);
    if (!input || input.classList.contains(SW_ALTERED_CLASS)) {
        return input;
    }
    if (input.type === 'checkbox') {
        input.checked = !!value && value !== '0';
        input.dataset.original = input.checked ? '1' : '0';
    } else {
        input.value = String(value);
        input.dataset.original = swInputValue(input);
    }
    return input;
}

function collectAlteredCommands(fields, doc) {
    var d = doc || document;
    var cmds = [];
    fields.forEach(function (f) {
        // A field may gather several inputs into one register (bits of a
        // mask): it is written when any of them changed.
        var ids = f.ids || [f.id];
        var inputs = ids.map(function (id) { return d.getElementById(id); });
        var altered = inputs.some(function (i) { return i && i.classList.contains(SW_ALTERED_CLASS); });
        if (altered) {
            f.build(cmds, f.ids ? inputs : inputs[0]);
        }
    });
    return cmds;
}

// ---------------------------------------------------------------------------
// Sending (browser)
// ---------------------------------------------------------------------------

// The status line ("COMMAND SUCCESSFUL" / "COMMAND FAILED") reaches the page
// on the debug-comms path just before the reply it belongs to; remember the
// last one so a refused write is not taken for an acknowledged one.
var swLastStatus = null;

function swWatchStatus() {
    if (swGlobal.__swStatusWatch) {
        return;
    }
    var previous = swGlobal.on_set_commsMsg;
    swGlobal.on_set_commsMsg = function (msg) {
        var text = String(msg);
        if (text.indexOf('COMMAND FAILED') >= 0) {
            swLastStatus = 'failed';
        } else if (text.indexOf('COMMAND SUCCESSFUL') >= 0) {
            swLastStatus = 'ok';
        }
        if (typeof previous === 'function') {
            return previous.apply(this, arguments);
        }
        return undefined;
    };
    swGlobal.__swStatusWatch = true;
}

function swStoreWrite(w) {
    w.bytes.forEach(function (b, i) {
        update_i2c('local', 0, w.page, w.start + i, swHex2(b));
    });
}

function swRestartRefresh() {
    swGlobal.data_received_cb = common_data_handler;
    if (swGlobal.board_enabled && !offlineModeEnabled()) {
        startDataRefresh();
    }
}

function runSettingsWrite(list, options) {
    var opts = options || {};
    var queue = list.slice();
    var outstanding = null;
    var timer = null;
    var unlockedCard = false;
    swWatchStatus();

    var fail = function (message) {
        set_comms_message(message);
        // A card left unlocked would take any stray write; lock it again,
        // without waiting for the answer.
        if (unlockedCard) {
            queue.filter(function (c) { return c.relock; }).forEach(function (c) {
                swGlobal.qtobj.execcmd(c.cmd);
            });
        }
        queue = [];
        outstanding = null;
        swGlobal.qtobj.alert_dialog(SW_ERROR_TITLE, SW_ERROR_TEXT);
        setPageDisabled(false);
        swRestartRefresh();
        if (typeof opts.onFinished === 'function') {
            opts.onFinished(false);
        }
    };
    var sendNext = function () {
        timer = null;
        if (queue.length === 0) {
            outstanding = null;
            swGlobal.data_received_cb = function () {};
            timer = setTimeout(function () {
                if (typeof opts.onFinished === 'function') {
                    opts.onFinished(true);
                } else {
                    reload_page();
                }
            }, SW_RELOAD_DELAY_MS);
            return;
        }
        outstanding = queue.shift();
        outstanding.write = parseWriteCommand(outstanding.cmd);
        swLastStatus = null;
        swGlobal.qtobj.execcmd(outstanding.cmd);
        timer = setTimeout(function () {
            timer = null;
            fail('COMMAND TIMED OUT');
        }, SW_TIMEOUT_MS);
    };
    swGlobal.data_received_cb = function (page, start, count) {
        if (outstanding === null) {
            return;
        }
        var w = outstanding.write;
        // Replies of the refresh that was running may still drain; a write
        // reply carries its page, first register and byte count.
        if (w && (page !== w.page || start !== w.start || count !== w.bytes.length)) {
            return;
        }
        clearTimeout(timer);
        timer = null;
        if (swLastStatus === 'failed') {
            fail('COMMAND FAILED');
            return;
        }
        if (w) {
            swStoreWrite(w);
        }
        if (outstanding.unlock) {
            unlockedCard = true;
        } else if (outstanding.relock) {
            unlockedCard = false;
        }
        outstanding = null;
        // The last reply starts the settling wait at once; pacing is only
        // between commands.
        if (queue.length === 0) {
            sendNext();
        } else {
            timer = setTimeout(sendNext, SW_PACING_MS);
        }
    };

    setPageDisabled(true);
    stopDataRefresh();
    timer = setTimeout(sendNext, SW_PACING_MS);
}

function saveSettings(cmds, options) {
    var opts = options || {};
    if (!cmds || cmds.length === 0) {
        swGlobal.qtobj.alert_dialog('SAVE SETTINGS', 'No settings have been changed.');
        return false;
    }
    var revision = typeof opts.revision === 'number' ? opts.revision : storedFpgaRevision();
    if (revision === null) {
        swGlobal.qtobj.alert_dialog(SW_ERROR_TITLE,
            'The board has not reported its FPGA revision yet, so its settings cannot be ' +
            'unlocked. Wait until the page shows data from the board and save again.');
        return false;
    }
    var list = buildSettingsWriteList(cmds, { revision: revision, card: opts.card });
    if (opts.prompt === false) {
        runSettingsWrite(list, opts);
    } else {
        saveSettingsPrompt(function () { runSettingsWrite(list, opts); });
    }
    return true;
}

if (typeof module !== 'undefined' && module.exports) {
    module.exports = {
        SETTINGS_UNLOCK_CODE_BOARD, SETTINGS_UNLOCK_CODE_DX, SETTINGS_UNLOCK_MIN_REVISION,
        SW_PACING_MS, SW_TIMEOUT_MS, SW_RELOAD_DELAY_MS,
        settingsUnlockCode, boardNeedsUnlock, storedFpgaRevision, buildSettingsWriteList,
        parseWriteCommand,
    };
}
