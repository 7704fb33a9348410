// Page runtime, part two: register decoding, value scaling, command
// builders, page enabling and the prompts shared by every page.
//
// Everything above the "Page helpers" section is pure: it touches no DOM and
// reads the register store only through `rtGlobal.i2c`, so Node can load this file
// for tests (see the export at the end). Plain ES2017, no bundler.

/* eslint-disable no-unused-vars */

var rtGlobal = (typeof window !== 'undefined') ? window : globalThis;

// ---------------------------------------------------------------------------
// Formatting
// ---------------------------------------------------------------------------

function zeropad(str, len, chr) {
    var s = String(str);
    var pad = (chr === undefined || chr === null || chr === '') ? '0' : String(chr);
    while (s.length < len) {
        s = pad + s;
    }
    return s;
}

// Two upper-case hexadecimal digits, as the device grammar wants a byte.
function hex2(value) {
    return zeropad((Number(value) & 0xFF).toString(16).toUpperCase(), 2, '0');
}

// Rounds to the nearest at the given number of decimals. Infinite values
// (log of zero power) pass through unchanged.
function limitDecimalPlaces(val, numDecimals) {
    var v = Number(val);
    if (!isFinite(v)) {
        return v;
    }
    var f = Math.pow(10, numDecimals);
    return Math.round(v * f) / f;
}

// Local time as "YYYY-MM-DD hh:mm:ss.mmm", used by the continuous log and the
// snapshot files.
function format_datetime(date) {
    var d = date || new Date();
    return d.getFullYear() + '-' + zeropad(d.getMonth() + 1, 2) + '-' + zeropad(d.getDate(), 2) +
        ' ' + zeropad(d.getHours(), 2) + ':' + zeropad(d.getMinutes(), 2) + ':' +
        zeropad(d.getSeconds(), 2) + '.' + zeropad(d.getMilliseconds(), 3);
}

// ---------------------------------------------------------------------------
// Register decoding (always module "local", memory space 0)
// ---------------------------------------------------------------------------

function getRegisterValue(pageaddr, regoffs, bits, endian) {
    var store = rtGlobal.i2c;
    var page = (store && store.local && store.local[0]) ? store.local[0][pageaddr] : undefined;
    if (!page) {
        throw new Error('window.i2c["local"][0][0x' + hex2(pageaddr) + '] not defined' +
            ' (pageaddr=' + pageaddr + ', regoffs=' + regoffs + ', bits=' + bits +
            ', endian=' + endian + ')\n' + new Error().stack);
    }
    var width;
    if (bits === 8) {
        return parseInt(page[regoffs], 16);
    } else if (bits === 16) {
        width = 2;
    } else if (bits === 32) {
        width = 4;
    } else {
        throw new Error('Invalid bit count: ' + bits + ', for page=0x' + hex2(pageaddr) +
            ', register=' + regoffs + ', endian=' + endian);
    }
    if (endian !== 'big' && endian !== 'little') {
        throw new Error('Invalid endianness selection');
    }
    // Multiplication rather than shifts: a 32-bit value must stay unsigned.
    var value = 0;
    for (var i = 0; i < width; i++) {
        var idx = (endian === 'big') ? regoffs + i : regoffs + width - 1 - i;
        value = value * 256 + parseInt(page[idx], 16);
    }
    return value;
}

var SIGN_BITS = { 8: 0x80, 16: 0x8000, 21: 0x100000, 32: 0x80000000 };

function twosComplement(val, bits) {
    var sign = SIGN_BITS[bits];
    if (sign === undefined) {
        throw new Error('Invalid bit count: ' + bits);
    }
    var v = Number(val);
    if (v >= sign) {
        return v - sign * 2;
    }
    return v;
}

// IEEE 754 single precision from four registers.
function getSingle(pageaddr, reg, endian) {
    var raw = getRegisterValue(pageaddr, reg, 32, endian === undefined ? 'big' : endian);
    var view = new DataView(new ArrayBuffer(4));
    view.setUint32(0, raw);
    return view.getFloat32(0);
}

// ---------------------------------------------------------------------------
// SFP optical power (SFF-8472 digital diagnostics)
// ---------------------------------------------------------------------------

function sfpInternallyCalibrated(a0addr) {
    return (getRegisterValue(a0addr, 92, 8) & 0x20) !== 0;
}

function mWtodBm(mW) {
    return 10 * Math.log10(mW);
}

// Receive power in milliwatts from the A2 word at reg: 104 holds the live
// value, 32-38 its alarm and warning levels, stored alike.
function sfpRxPowerMilliwatts(a0addr, a2addr, reg) {
    var raw = getRegisterValue(a2addr, reg, 16, 'big');
    if (sfpInternallyCalibrated(a0addr)) {
        return raw * 0.0001;
    }
    var p4 = getSingle(a2addr, 56, 'big');
    var p3 = getSingle(a2addr, 60, 'big');
    var p2 = getSingle(a2addr, 64, 'big');
    var p1 = getSingle(a2addr, 68, 'big');
    var p0 = getSingle(a2addr, 72, 'big');
    return 0.0001 * (p4 * Math.pow(raw, 4) + p3 * Math.pow(raw, 3) + p2 * raw * raw + p1 * raw + p0);
}

// Transmit power in milliwatts from the A2 word at reg: 102 holds the live
// value, 24-30 its alarm and warning levels.
function sfpTxPowerMilliwatts(a0addr, a2addr, reg) {
    var raw = getRegisterValue(a2addr, reg, 16, 'big');
    var slope = 1;
    var offset = 0;
    if (!sfpInternallyCalibrated(a0addr)) {
        slope = getRegisterValue(a2addr, 80, 8) + getRegisterValue(a2addr, 81, 8) / 256;
        offset = twosComplement(getRegisterValue(a2addr, 82, 16, 'big'), 16);
    }
    return (slope * raw + offset) * 0.0001;
}

// Receive power in dBm.
function getRxPower(a0addr, a2addr) {
    return limitDecimalPlaces(mWtodBm(sfpRxPowerMilliwatts(a0addr, a2addr, 104)), 9);
}

// A transmit power as every page shows it: dBm to one decimal. The optics
// report it finer than they can hold it; pages that rounded differently
// showed -3.04 and -3.00 dBm for one SFP.
function txPowerDbm(mW) {
    return limitDecimalPlaces(mWtodBm(limitDecimalPlaces(mW, 9)), 1);
}

// Transmit power in dBm.
function getTxPower(a0addr, a2addr) {
    return txPowerDbm(sfpTxPowerMilliwatts(a0addr, a2addr, 102));
}

// ---------------------------------------------------------------------------
// Status colouring
// ---------------------------------------------------------------------------

function getStatusClass(val, highAlarm, lowAlarm, highWarning, lowWarning, isSFP) {
    if (val >= highAlarm || val <= lowAlarm) {
        return 'status error';
    }
    // Only SFP diagnostics carry meaningful warning limits.
    if (isSFP && (val >= highWarning || val <= lowWarning)) {
        return 'status partial';
    }
    return 'status good';
}

function getStatusToolTip(highAlarm, lowAlarm, highWarning, lowWarning) {
    return 'Warning & Alarm Levels...' +
        '\nHigh Alarm: ' + Number(highAlarm).toFixed(3) +
        '\nHigh Warning: ' + Number(highWarning).toFixed(3) +
        '\nLow Warning: ' + Number(lowWarning).toFixed(3) +
        '\nLow Alarm: ' + Number(lowAlarm).toFixed(3);
}

// ---------------------------------------------------------------------------
// Command builders
// ---------------------------------------------------------------------------

// The value as 2*writeSize upper-case hex digits, in pairs joined by commas:
// decimalToCommandForm(0x1234, 2) gives "12,34".
function decimalToCommandForm(value, writeSize) {
    var digits = zeropad(Number(value).toString(16).toUpperCase(), writeSize * 2, '0');
    var pairs = [];
    for (var i = 0; i < digits.length; i += 2) {
        pairs.push(digits.substr(i, 2));
    }
    return pairs.join(',');
}

// A 16-bit value as the device wants it in a block write: low byte first.
function lowByteFirst(value) {
    var v = Number(value);
    return decimalToCommandForm(v & 0xFF, 1) + ',' + decimalToCommandForm((v >> 8) & 0xFF, 1);
}

function blockWrite(i2caddress, count, startregister, bytesText) {
    return 'x ' + hex2(i2caddress) + ' ' + hex2(count) + ' ' + hex2(startregister) + ' ' +
        bytesText + '.\r\n';
}

function pushCommand(cmdlist, cmd, i2caddr, reg, val) {
    cmdlist.push({ cmd: cmd, data: { i2caddr: i2caddr, reg: reg, val: val } });
    return cmdlist;
}

// Single write. The device takes count, value, then register.
function load_singlecmd(cmdlist, i2caddress, register, writeByte, command) {
    var cmd = command ? command :
        'w ' + hex2(i2caddress) + ' 01 ' + hex2(writeByte) + ' ' + hex2(register) + '\r\n';
    return pushCommand(cmdlist, cmd, i2caddress, register, writeByte);
}

function load_doublecmd(cmdlist, i2caddress, startregister, DoubleByte) {
    return pushCommand(cmdlist, blockWrite(i2caddress, 2, startregister, lowByteFirst(DoubleByte)),
        i2caddress, startregister, DoubleByte);
}

function load_triplecmd_Serial(cmdlist, i2caddress, startingregister, Byte1, TimeoutBytes) {
    var bytes = decimalToCommandForm(Byte1, 1) + ',' + lowByteFirst(TimeoutBytes);
    return pushCommand(cmdlist, blockWrite(i2caddress, 3, startingregister, bytes),
        i2caddress, startingregister, [Byte1, TimeoutBytes]);
}

function load_triplecmd_standard(cmdlist, i2caddress, startingregister, Byte1, Byte2, Byte3) {
    var bytes = [Byte1, Byte2, Byte3].map(function (b) { return decimalToCommandForm(b, 1); }).join(',');
    return pushCommand(cmdlist, blockWrite(i2caddress, 3, startingregister, bytes),
        i2caddress, startingregister, [Byte1, Byte2, Byte3]);
}

function load_quadracmd(cmdlist, i2caddress, startingregister, Byte1, TimeoutBytes, Byte4) {
    var bytes = decimalToCommandForm(Byte1, 1) + ',' + lowByteFirst(TimeoutBytes) + ',' +
        decimalToCommandForm(Byte4, 1);
    return pushCommand(cmdlist, blockWrite(i2caddress, 4, startingregister, bytes),
        i2caddress, startingregister, [Byte1, TimeoutBytes, Byte4]);
}

// Eight feature bytes from a 16-digit hex text, last pair first. The feature
// pages are addressed without zero padding, unlike every other command.
function load_featurebyte(cmdlist, addr, Values, Offset) {
    var text = zeropad(String(Values), 16, '0').toUpperCase();
    var pairs = [];
    for (var i = 7; i >= 0; i--) {
        pairs.push(text.substr(i * 2, 2));
    }
    var cmd = 'x ' + Number(addr).toString(16).toUpperCase() + ' 08 ' + hex2(Offset) + ' ' +
        pairs.join(',') + '.\r\n';
    return pushCommand(cmdlist, cmd, addr, Offset, Values);
}

// ---------------------------------------------------------------------------
// Page helpers (browser only)
// ---------------------------------------------------------------------------

// True on the media-converter pages: "qrc:/html/507-KTV2/..." has its V at 16.
function onKTVScreen() {
    return typeof window !== 'undefined' && window.location.href.charAt(16) === 'V';
}

var CLASS_UNAVAILABLE = 'btn_unavailable';
var CLASS_AVAILABLE = 'btn primary';
var STACK_VIEW_URL = 'qrc:/html/507-KTE/stack-view.html';

function setElementClass(id, cls) {
    var el = document.getElementById(id);
    if (el) {
        el.className = cls;
    }
    return el;
}

function setPageDisabled(disabled) {
    if (!rtGlobal.offline_mode) {
        setElementClass('preload_data', disabled ? 'fa fa-refresh fa-spin' : 'initial');
        var back = document.getElementById('backButton');
        if (back) {
            if (disabled) {
                back.className = CLASS_UNAVAILABLE + ' vertical-center';
                back.onclick = null;
            } else {
                back.className = CLASS_AVAILABLE + ' vertical-center';
                back.onclick = function () { window.location.href = STACK_VIEW_URL; };
            }
        }
        var frame = document.getElementById('headerKTE');
        var headerDoc = null;
        try {
            headerDoc = frame ? frame.contentDocument : null;
        } catch (e) {
            headerDoc = null;
        }
        if (headerDoc) {
            var links = headerDoc.getElementsByTagName('a');
            // The last two stay usable: hardware connection and exit offline.
            for (var i = 0; i < links.length - 2; i++) {
                links[i].style.pointerEvents = disabled ? 'none' : '';
                links[i].style.opacity = disabled ? '0.4' : '';
            }
        }
        ['settings_button', 'reset_local_statistics', 'reset_remote_statistics'].forEach(function (id) {
            setElementClass(id, disabled ? CLASS_UNAVAILABLE : CLASS_AVAILABLE);
        });
    }
    var controls = document.querySelectorAll('input, select, textarea, button');
    for (var j = 0; j < controls.length; j++) {
        var c = controls[j];
        if (disabled) {
            c.disabled = true;
        } else if (c.dataset.shouldbedisabled === undefined) {
            c.disabled = false;
        }
    }
    if (typeof rtGlobal.on_page_disabled === 'function') {
        rtGlobal.on_page_disabled(disabled);
    }
}

function confirmThen(title, onYes, onNo) {
    rtGlobal.qtobj.confirm_dialog(title, 'Are you sure?', function (answer) {
        if (answer === 'true') {
            onYes();
        } else if (onNo) {
            onNo();
        }
    });
}

function sharedPrompt(title, buttonId, continuation) {
    confirmThen(title, function () {
        continuation();
        setElementClass('return_option', CLASS_UNAVAILABLE);
    }, function () {
        setElementClass(buttonId, CLASS_AVAILABLE);
    });
}

function saveSettingsPrompt(continuation) {
    sharedPrompt('SAVE SETTINGS', 'settings_button', continuation);
}

function saveFeatureSetPrompt(continuation) {
    sharedPrompt('APPLY FEATURE SET', 'ApplyFeatureSet', continuation);
}

// Statistics reset: mark the settings valid, then pulse the statistics
// register 0 -> 1 -> 0. The board needs a second between writes.
function resetStatisticsCommands(type, cardNum) {
    var page = 0x43;
    if (type === 'localexpansion' || type === 'remoteexpansion') {
        page = 0x4B + 2 * (cardNum - 1);
    }
    var reg = (type === 'remote' || type === 'remoteexpansion') ? 0x87 : 0x07;
    var cmds = [];
    load_singlecmd(cmds, 0x43, 0x01, 0x01);
    load_singlecmd(cmds, page, reg, 0x00);
    load_singlecmd(cmds, page, reg, 0x01);
    load_singlecmd(cmds, page, reg, 0x00);
    return cmds;
}

function resetStatistics(type, cardNum) {
    confirmThen('RESET STATISTICS', function () {
        setPageDisabled(true);
        stopDataRefresh();
        var cmds = resetStatisticsCommands(type, cardNum);
        var timer = null;
        var finish = function () {
            setPageDisabled(false);
            rtGlobal.data_received_cb = common_data_handler;
            startDataRefresh();
        };
        var sendNext = function () {
            if (timer !== null) {
                clearTimeout(timer);
                timer = null;
            }
            if (cmds.length === 0) {
                finish();
                return;
            }
            var item = cmds.shift();
            timer = setTimeout(function () {
                timer = null;
                rtGlobal.data_received_cb = function () {};
                set_comms_message('COMMAND TIMED OUT');
                rtGlobal.qtobj.alert_dialog('ERROR', 'Reset statistics operation failed: TIMED OUT');
                finish();
            }, 5000);
            var t0 = Date.now();
            while (Date.now() - t0 < 1000) { /* the board wants the pause */ }
            rtGlobal.qtobj.execcmd(item.cmd);
        };
        rtGlobal.data_received_cb = sendNext;
        sendNext();
    });
}

// Registers as a 16-column table (row and column headings in hex), the
// cells of the registers shown carrying the id idPrefix + two hex digits.
// Used by the raw register access of the advanced pages.
function showRegisterTable(table, start, bytes, idPrefix) {
    while (table.firstChild) {
        table.removeChild(table.firstChild);
    }
    var head = document.createElement('tr');
    head.appendChild(document.createElement('th'));
    for (var c = 0; c < 16; c++) {
        var th = document.createElement('th');
        th.textContent = hex2(c).charAt(1);
        head.appendChild(th);
    }
    table.appendChild(head);
    var end = start + bytes.length;
    for (var row = start - (start % 16); row < end; row += 16) {
        var tr = document.createElement('tr');
        var rowHead = document.createElement('th');
        rowHead.textContent = hex2(row);
        tr.appendChild(rowHead);
        for (var col = 0; col < 16; col++) {
            var td = document.createElement('td');
            var reg = row + col;
            if (reg >= start && reg < end) {
                td.textContent = bytes[reg - start];
                td.id = idPrefix + hex2(reg);
            }
            tr.appendChild(td);
        }
        table.appendChild(tr);
    }
    table.hidden = false;
}

if (typeof module !== 'undefined' && module.exports) {
    module.exports = {
        zeropad, hex2, limitDecimalPlaces, format_datetime,
        getRegisterValue, twosComplement, getSingle, getRxPower, getTxPower,
        sfpRxPowerMilliwatts, sfpTxPowerMilliwatts, txPowerDbm, mWtodBm,
        getStatusClass, getStatusToolTip,
        decimalToCommandForm, load_singlecmd, load_doublecmd, load_triplecmd_Serial,
        load_triplecmd_standard, load_quadracmd, load_featurebyte, resetStatisticsCommands,
    };
}
