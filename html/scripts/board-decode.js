// Decoding of the 507-KTE motherboard registers and its SFP optics, shared by
// the motherboard, optical and engineering pages and their settings pages.
// Pure: reads the register store only through misc.js's getRegisterValue,
// so Node loads it for tests (export at the end). Plain ES2017.
//
// Register map of one end (the far end adds 0x20 to every page):
//
//   page  reg        width        meaning
//   0x40  0x00       8            configuration layout version
//   0x40  0x01       bit 0        configured end: 0 console, 1 remote
//   0x40  0x02       bits 0-3     video input n enabled
//   0x40  0x04       8            serial rate code (SERIAL_RATES)
//   0x40  0x05       bit 0        Ethernet auto-negotiation enabled
//   0x40  0x08-0x09  16, LE       link-fault alarm delay, ms
//   0x40  0x0E/0x0F  bits 0-3     near / far LS card n is a DX (clear: AX);
//                                 held by the console end only
//   0x40  0x10-0x1F  text 16      unit name, blank padded
//   0x41  0x00-0x0F  text 16      model
//   0x41  0x10-0x1F  text 16      board serial number
//   0x41  0x20       8            hardware revision
//   0x41  0x21-0x23  BCD yy mm dd build date
//   0x42  0x00       8            FPGA identifier
//   0x42  0x01       bit 0        end the FPGA runs as: 0 console, 1 remote
//   0x42  0x02       8            FPGA revision, shown as two hex digits
//   0x42  0x06       bits 3, 4    link not valid (bit 3 set), link up (bit 4)
//   0x42  0x07       bits 0-3     video input n locked
//   0x42  0x10-0x13  32, LE       fibre CRC errors since the last reset
//   0x42  0x14-0x17  32, LE       link losses since the last reset
//   0x43  0x01       bit 0        settings valid
//   0x43  0x06       8            settings lock: open while it holds the code
//   0x44  0x00-0x0B  16, BE each  Ethernet PHY registers 0-5 (IEEE 802.3
//                                 clause 22): control, status, identifier
//                                 1 and 2, advertisement, partner ability
//   0x38/0x39        SFF-8472 A0 / A2 of the end's SFP (see the SFP section)

/* eslint-disable no-unused-vars */

var bdMisc = (typeof module !== 'undefined' && module.exports && typeof require === 'function')
    ? require('./misc.js') : null;

function bdReg(page, reg, bits, endian) {
    var f = bdMisc ? bdMisc.getRegisterValue : getRegisterValue;
    return f(page, reg, bits || 8, endian || 'big');
}

function bdSigned(val, bits) {
    return bdMisc ? bdMisc.twosComplement(val, bits) : twosComplement(val, bits);
}

function bdSingle(page, reg) {
    return bdMisc ? bdMisc.getSingle(page, reg, 'big') : getSingle(page, reg, 'big');
}

// The runtime's own function of that name (misc.js).
function bdRuntime(name) {
    return bdMisc ? bdMisc[name] : rtGlobal[name];
}

var FAR_OFFSET = 0x20;
var KTE_PAGES = { sfpA0: 0x38, sfpA2: 0x39, eeprom6: 0x40, eeprom7: 0x41, fpga: 0x42, control: 0x43, phy: 0x44 };

// Pages of one end: side "local" (console) or "remote".
function endPages(side) {
    var off = side === 'remote' ? FAR_OFFSET : 0;
    var out = {};
    Object.keys(KTE_PAGES).forEach(function (k) { out[k] = KTE_PAGES[k] + off; });
    return out;
}

// ---------------------------------------------------------------------------
// Text and number helpers
// ---------------------------------------------------------------------------

function regText(page, start, length) {
    var s = '';
    for (var i = 0; i < length; i++) {
        var c = bdReg(page, start + i);
        s += (c >= 0x20 && c < 0x7F) ? String.fromCharCode(c) : ' ';
    }
    return s.replace(/\s+$/, '');
}

function hexByte(v) {
    var s = (Number(v) & 0xFF).toString(16).toUpperCase();
    return s.length < 2 ? '0' + s : s;
}

function hexWord(v) {
    var s = (Number(v) & 0xFFFF).toString(16).toUpperCase();
    while (s.length < 4) s = '0' + s;
    return s;
}

function bcd(v) {
    return ((v >> 4) & 0x0F) * 10 + (v & 0x0F);
}

// Text to the bytes of a blank-padded field; characters outside printable
// ASCII become "?" so a name never carries control bytes into the EEPROM.
function textBytes(text, length) {
    var out = [];
    for (var i = 0; i < length; i++) {
        var c = i < text.length ? text.charCodeAt(i) : 0x20;
        out.push(c >= 0x20 && c < 0x7F ? c : 0x3F);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Configuration and identification EEPROMs
// ---------------------------------------------------------------------------

var SERIAL_RATES = [1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200];

function endName(bit) {
    return bit ? 'Remote' : 'Console';
}

function configuredEnd(side) {
    return endName(bdReg(endPages(side).eeprom6, 0x01) & 0x01);
}

// A console board must be configured as console, a remote one as remote.
function configuredEndWrong(side) {
    var remote = (bdReg(endPages(side).eeprom6, 0x01) & 0x01) !== 0;
    return side === 'remote' ? !remote : remote;
}

function videoEnabledMask(side) {
    return bdReg(endPages(side).eeprom6, 0x02) & 0x0F;
}

function serialRate(side) {
    var code = bdReg(endPages(side).eeprom6, 0x04);
    return code < SERIAL_RATES.length ? SERIAL_RATES[code] : null;
}

function ethernetAutoNeg(side) {
    return (bdReg(endPages(side).eeprom6, 0x05) & 0x01) !== 0;
}

function linkAlarmDelay(side) {
    return bdReg(endPages(side).eeprom6, 0x08, 16, 'little');
}

function unitName(side) {
    return regText(endPages(side).eeprom6, 0x10, 16);
}

// LS card n (1-4) of the near ("local") or far end is set up as a DX (true)
// or an AX (false); both flags live in the console end's EEPROM.
function lsCardIsDx(side, n) {
    return ((bdReg(0x40, side === 'remote' ? 0x0F : 0x0E) >> (n - 1)) & 0x01) !== 0;
}

function boardModel(side) {
    return regText(endPages(side).eeprom7, 0x00, 16);
}

function boardSerial(side) {
    return regText(endPages(side).eeprom7, 0x10, 16);
}

function hardwareRevision(side) {
    return bdReg(endPages(side).eeprom7, 0x20);
}

function buildDate(side) {
    var p = endPages(side).eeprom7;
    var y = bcd(bdReg(p, 0x21));
    var m = bcd(bdReg(p, 0x22));
    var d = bcd(bdReg(p, 0x23));
    if (m < 1 || m > 12 || d < 1 || d > 31) {
        return 'unknown';
    }
    return '20' + (y < 10 ? '0' : '') + y + '-' + (m < 10 ? '0' : '') + m + '-' + (d < 10 ? '0' : '') + d;
}

// ---------------------------------------------------------------------------
// FPGA status and control
// ---------------------------------------------------------------------------

function fpgaRevisionText(side) {
    return hexByte(bdReg(endPages(side).fpga, 0x02));
}

function fpgaRunsAs(side) {
    return endName(bdReg(endPages(side).fpga, 0x01) & 0x01);
}

// { valid, up, text, cls }: the link is usable only when valid and up.
function linkStatus(side) {
    var r = bdReg(endPages(side).fpga, 0x06);
    var valid = (r & 0x08) === 0;
    var up = (r & 0x10) !== 0;
    var text = !valid ? 'Not valid' : (up ? 'Up' : 'Down');
    return { valid: valid, up: up, text: text, cls: valid && up ? 'status good' : 'status error' };
}

function videoLocked(side, n) {
    return ((bdReg(endPages(side).fpga, 0x07) >> (n - 1)) & 0x01) !== 0;
}

// Input n: "Locked", "No signal", or "Disabled" when the EEPROM turns it off.
function videoInputState(side, n) {
    if (((videoEnabledMask(side) >> (n - 1)) & 1) === 0) {
        return { text: 'Disabled', cls: 'status off' };
    }
    return videoLocked(side, n) ? { text: 'Locked', cls: 'status good' } : { text: 'No signal', cls: 'status error' };
}

function crcErrors(side) {
    return bdReg(endPages(side).fpga, 0x10, 32, 'little');
}

function linkLosses(side) {
    return bdReg(endPages(side).fpga, 0x14, 32, 'little');
}

function settingsValid(side) {
    return (bdReg(endPages(side).control, 0x01) & 0x01) !== 0;
}

function settingsUnlocked(side, code) {
    return bdReg(endPages(side).control, 0x06) === code;
}

// ---------------------------------------------------------------------------
// Ethernet PHY (clause 22, two bytes per register, high byte first)
// ---------------------------------------------------------------------------

function phyRegister(side, n) {
    return bdReg(endPages(side).phy, 2 * n, 16, 'big');
}

// { up, text }: speed and duplex as negotiated (highest common ability of
// advertisement and partner) or as forced by the control register.
function ethernetLink(side) {
    var bmcr = phyRegister(side, 0);
    var bmsr = phyRegister(side, 1);
    var up = (bmsr & 0x0004) !== 0;
    if (!up) {
        return { up: false, text: 'Down' };
    }
    var mode;
    if (bmcr & 0x1000) {
        if ((bmsr & 0x0020) === 0) {
            return { up: true, text: 'Up, negotiating' };
        }
        var common = phyRegister(side, 4) & phyRegister(side, 5);
        if (common & 0x0100) mode = '100 Mb/s full duplex';
        else if (common & 0x0080) mode = '100 Mb/s half duplex';
        else if (common & 0x0040) mode = '10 Mb/s full duplex';
        else if (common & 0x0020) mode = '10 Mb/s half duplex';
        else mode = 'no common mode';
        return { up: true, text: 'Up, ' + mode + ' (auto)' };
    }
    var speed = (bmcr & 0x0040) ? '1000' : ((bmcr & 0x2000) ? '100' : '10');
    mode = speed + ' Mb/s ' + ((bmcr & 0x0100) ? 'full' : 'half') + ' duplex';
    return { up: true, text: 'Up, ' + mode + ' (forced)' };
}

function phyIdentifier(side) {
    return hexWord(phyRegister(side, 2)) + ':' + hexWord(phyRegister(side, 3));
}

// ---------------------------------------------------------------------------
// SFP optics (SFF-8472). Thresholds at A2 0-39 and live values at 96-105
// are stored alike: calibrated already when internal, raw A/D values that
// need the A2 calibration constants when external.
// ---------------------------------------------------------------------------

var SFP_QUANTITIES = {
    temperature: { threshold: 0, live: 96, unit: '\u00B0C', decimals: 1 },
    voltage: { threshold: 8, live: 98, unit: 'V', decimals: 2 },
    bias: { threshold: 16, live: 100, unit: 'mA', decimals: 2 },
    txPower: { threshold: 24, live: 102, unit: 'dBm', decimals: 2 },
    rxPower: { threshold: 32, live: 104, unit: 'dBm', decimals: 2 },
};

function sfpInternal(a0) {
    return (bdReg(a0, 92) & 0x20) !== 0;
}

function sfpPresent(a0) {
    return bdReg(a0, 0) !== 0;
}

function sfpSlope(a2, reg) {
    return bdReg(a2, reg) + bdReg(a2, reg + 1) / 256;
}

function sfpOffset(a2, reg) {
    return bdSigned(bdReg(a2, reg, 16, 'big'), 16);
}

// One 16-bit value of the given quantity at A2 register reg, in its unit.
function sfpValueAt(a0, a2, quantity, reg) {
    var raw = bdReg(a2, reg, 16, 'big');
    var internal = sfpInternal(a0);
    switch (quantity) {
    case 'temperature': {
        var t = bdSigned(raw, 16);
        return internal ? t / 256 : (sfpSlope(a2, 84) * t + sfpOffset(a2, 86)) / 256;
    }
    case 'voltage':
        return (internal ? raw : sfpSlope(a2, 88) * raw + sfpOffset(a2, 90)) / 10000;
    case 'bias':
        return (internal ? raw : sfpSlope(a2, 76) * raw + sfpOffset(a2, 78)) * 0.002;
    // The powers' calibration is the runtime's, so that every page shows the
    // same number for one SFP.
    case 'txPower':
        return bdRuntime('mWtodBm')(bdRuntime('sfpTxPowerMilliwatts')(a0, a2, reg));
    case 'rxPower':
        return bdRuntime('mWtodBm')(bdRuntime('sfpRxPowerMilliwatts')(a0, a2, reg));
    default:
        throw new Error('Unknown SFP quantity: ' + quantity);
    }
}

// The live value of a quantity; the two powers as getTxPower and getRxPower
// give them (their levels in sfpThresholds stay unrounded).
function sfpValue(a0, a2, quantity) {
    if (quantity === 'txPower') {
        return bdRuntime('getTxPower')(a0, a2);
    }
    if (quantity === 'rxPower') {
        return bdRuntime('getRxPower')(a0, a2);
    }
    return sfpValueAt(a0, a2, quantity, SFP_QUANTITIES[quantity].live);
}

// { highAlarm, lowAlarm, highWarning, lowWarning } in the quantity's unit.
function sfpThresholds(a0, a2, quantity) {
    var base = SFP_QUANTITIES[quantity].threshold;
    return {
        highAlarm: sfpValueAt(a0, a2, quantity, base),
        lowAlarm: sfpValueAt(a0, a2, quantity, base + 2),
        highWarning: sfpValueAt(a0, a2, quantity, base + 4),
        lowWarning: sfpValueAt(a0, a2, quantity, base + 6),
    };
}

// Alarm and warning flag bits (A2 112-113 and 116-117), by quantity.
var SFP_FLAG_BITS = {
    temperature: [0, 0x80, 0x40], voltage: [0, 0x20, 0x10], bias: [0, 0x08, 0x04],
    txPower: [0, 0x02, 0x01], rxPower: [1, 0x80, 0x40],
};

// "alarm", "warning" or "" from the module's own flags.
function sfpFlag(a2, quantity) {
    var b = SFP_FLAG_BITS[quantity];
    var alarms = bdReg(a2, 112 + b[0]);
    var warnings = bdReg(a2, 116 + b[0]);
    var high = b[1];
    var low = b[2];
    if (alarms & high) return 'high alarm';
    if (alarms & low) return 'low alarm';
    if (warnings & high) return 'high warning';
    if (warnings & low) return 'low warning';
    return '';
}

// Status/control byte 110.
function sfpStatus(a2) {
    var s = bdReg(a2, 110);
    return {
        txDisabled: (s & 0x80) !== 0,
        softTxDisable: (s & 0x40) !== 0,
        txFault: (s & 0x04) !== 0,
        rxLos: (s & 0x02) !== 0,
        raw: s,
    };
}

function sfpIdentity(a0) {
    return {
        vendor: regText(a0, 20, 16),
        partNumber: regText(a0, 40, 16),
        revision: regText(a0, 56, 4),
        serial: regText(a0, 68, 16),
        dateCode: regText(a0, 84, 8),
        wavelength: bdReg(a0, 60, 16, 'big'),
    };
}

// A value with its unit, or "No light" for a power of zero.
function formatSfpValue(quantity, value) {
    var q = SFP_QUANTITIES[quantity];
    if (!isFinite(value)) {
        return 'No light';
    }
    return value.toFixed(q.decimals) + ' ' + q.unit;
}

// Class and text of a value against its thresholds; the text names the state
// so that colour is never the only carrier.
function sfpValueState(value, limits) {
    if (!isFinite(value)) {
        return { cls: 'status error', text: 'alarm' };
    }
    if (value >= limits.highAlarm || value <= limits.lowAlarm) {
        return { cls: 'status error', text: 'alarm' };
    }
    if (value >= limits.highWarning || value <= limits.lowWarning) {
        return { cls: 'status partial', text: 'warning' };
    }
    return { cls: 'status good', text: 'normal' };
}

// Loss of one direction in dB: what one end sends minus what the other
// receives; null when nothing arrives.
function linkLoss(txDbm, rxDbm) {
    var v = txDbm - rxDbm;
    return isFinite(v) ? v : null;
}

if (typeof module !== 'undefined' && module.exports) {
    module.exports = {
        FAR_OFFSET, SERIAL_RATES, SFP_QUANTITIES, endPages, regText, hexByte, hexWord, bcd, textBytes,
        configuredEnd, configuredEndWrong, videoEnabledMask, serialRate, ethernetAutoNeg, linkAlarmDelay,
        unitName, lsCardIsDx, boardModel, boardSerial, hardwareRevision, buildDate,
        fpgaRevisionText, fpgaRunsAs, linkStatus, videoLocked, videoInputState, crcErrors, linkLosses,
        settingsValid, settingsUnlocked, phyRegister, ethernetLink, phyIdentifier,
        sfpInternal, sfpPresent, sfpValueAt, sfpValue, sfpThresholds, sfpFlag, sfpStatus, sfpIdentity,
        formatSfpValue, sfpValueState, linkLoss,
    };
}
