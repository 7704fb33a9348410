// Files of the 507-KTE advanced page: stack configuration files (what the
// stack is and how its boards are set up, with a checksum) and register
// snapshots (the whole register store, for offline viewing).
//
// Pure: no DOM, no bridge. Every function takes the register store it works
// on, so Node loads this file for tests (see the export at the end) and the
// 507-KTV2 pages can validate their snapshots with the same code.

/* eslint-disable no-unused-vars */

// ---------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------

var FILES_SOFTWARE_VERSION = 'A5';
var CONFIG_FILE_TYPE = 'Stack Configuration';
var CONFIG_FILE_FILTER = '507-KTE Configuration File (*.json)';
var SNAPSHOT_FILE_FILTER = '507-X Register Data (*.json)';
var SNAPSHOT_TYPE_PREFIX = 'Data Snapshot: ';
var FILE_DIALOG_KEY = 'logging';

var SNAPSHOT_SPACES = 3;
var SNAPSHOT_MAX_PAGES = 128;
var SNAPSHOT_MAX_REGISTERS = 256;

var CONFIG_CRC_INITIAL = 0xFFFF;
var CONFIG_CRC_POLYNOMIAL = 0x5052;

var STACK_POSITIONS_PER_SIDE = 8;
var FAR_SIDE_OFFSET = 0x20;

// Motherboard configuration: EEPROM 6 registers 0x00-0x45 of the console
// end, then the remote end's own configuration byte (which end it is).
var MB_CONFIG_PAGE = 0x40;
var MB_CONFIG_FIRST = 0x00;
var MB_CONFIG_COUNT = 0x46;
var MB_REMOTE_CONFIG_PAGE = 0x60;
var MB_REMOTE_CONFIG_REG = 0x01;

// Card settings blocks, by stack code. `page(card)` is the console end's
// settings page of card position 1-4 of the card's slot.
// EX and VDX cards have a settings page of their own, 60 bytes from 0x00;
// a DX card has one page, status below and its 100 settings bytes from 0x80.
// Register 0x06 of that page is the lock in both cases.
//
// `skip`: registers inside the block that are commands, not settings: 0x06
// unlocks the page (writing the saved 00 there mid-block would lock it again
// half-way) and 0x07 resets the statistics. They are saved with the block
// but never written back.
var CARD_SETTINGS = {
    '1': { name: 'EX', slot: 1, count: 60, first: 0x00, skip: [0x06, 0x07], unlock: 'EX',
        page: function (c) { return 0x4B + 2 * (c - 1); } },
    '2': { name: 'VDX', slot: 1, count: 60, first: 0x00, skip: [0x06, 0x07], unlock: 'VDX',
        page: function (c) { return 0x4B + 2 * (c - 1); } },
    '3': { name: 'DX', slot: 2, count: 100, first: 0x80, skip: [], unlock: 'DX',
        page: function (c) { return 0x46 + (c - 1); } },
};
var CARD_LOCK_REGISTER = 0x06;

// Block writes are cut into pieces this long, to stay well inside the
// board's command line and an EEPROM's write page.
var CONFIG_WRITE_CHUNK = 16;

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

function filesHex2(v) {
    var s = (Number(v) & 0xFF).toString(16).toUpperCase();
    return s.length < 2 ? '0' + s : s;
}

function filesPad(n, width) {
    var s = String(n);
    while (s.length < width) {
        s = '0' + s;
    }
    return s;
}

// Local time "YYYY-MM-DD hh:mm:ss.mmm", as the continuous log writes it.
function filesDateTime(date) {
    var d = date || new Date();
    return d.getFullYear() + '-' + filesPad(d.getMonth() + 1, 2) + '-' + filesPad(d.getDate(), 2) +
        ' ' + filesPad(d.getHours(), 2) + ':' + filesPad(d.getMinutes(), 2) + ':' +
        filesPad(d.getSeconds(), 2) + '.' + filesPad(d.getMilliseconds(), 3);
}

// "YYYYMMDD-hhmmss" for proposed file names.
function filesStamp(date) {
    var d = date || new Date();
    return d.getFullYear() + filesPad(d.getMonth() + 1, 2) + filesPad(d.getDate(), 2) + '-' +
        filesPad(d.getHours(), 2) + filesPad(d.getMinutes(), 2) + filesPad(d.getSeconds(), 2);
}

// Byte of page/register of the near module's space 0, or undefined when that
// register was never read.
function storeByte(i2c, page, reg) {
    var p = i2c && i2c.local && i2c.local[0] ? i2c.local[0][page] : null;
    if (!p || p[reg] === undefined || p[reg] === null) {
        return undefined;
    }
    var v = parseInt(p[reg], 16);
    return isNaN(v) ? undefined : v;
}

function positionName(index) {
    var i = index % STACK_POSITIONS_PER_SIDE;
    return (i < 4 ? 'MS' : 'LS') + (i % 4 + 1);
}

// ---------------------------------------------------------------------------
// Checksum
// ---------------------------------------------------------------------------

// CRC over the character codes: each code XORed into the register, then
// eight shifts left, XOR with the polynomial when bit 15 was set. Four
// lower-case hexadecimal digits.
function configChecksum(text) {
    var crc = CONFIG_CRC_INITIAL;
    var s = String(text);
    for (var i = 0; i < s.length; i++) {
        crc ^= s.charCodeAt(i);
        for (var b = 0; b < 8; b++) {
            var top = (crc & 0x8000) !== 0;
            crc = (crc << 1) & 0xFFFF;
            if (top) {
                crc ^= CONFIG_CRC_POLYNOMIAL;
            }
        }
    }
    return filesPad((crc & 0xFFFF).toString(16), 4);
}

// ---------------------------------------------------------------------------
// Stack text
// ---------------------------------------------------------------------------

// Status page of stack position 0-7 on the console end (MS1-4, LS1-4).
function positionStatusPage(index) {
    var i = index % STACK_POSITIONS_PER_SIDE;
    return i < 4 ? 0x4A + 2 * i : 0x46 + (i - 4);
}

// Pages whose register 0x01 tells the stack, both ends.
function stackStatusPages() {
    var pages = [];
    for (var i = 0; i < 2 * STACK_POSITIONS_PER_SIDE; i++) {
        pages.push(positionStatusPage(i) + (i >= STACK_POSITIONS_PER_SIDE ? FAR_SIDE_OFFSET : 0));
    }
    return pages;
}

// The 16-character stack text from the store; null when a status page is
// missing (the stack has not been read).
function stackTextFromStore(i2c) {
    var text = '';
    for (var i = 0; i < 2 * STACK_POSITIONS_PER_SIDE; i++) {
        var page = positionStatusPage(i) + (i >= STACK_POSITIONS_PER_SIDE ? FAR_SIDE_OFFSET : 0);
        var code = storeByte(i2c, page, 0x01);
        if (code === undefined) {
            return null;
        }
        var medium = (i % STACK_POSITIONS_PER_SIDE) < 4;
        if (medium) {
            text += code === 0x16 ? '1' : code === 0x17 ? '2' : '0';
        } else {
            text += code === 0x18 ? '3' : '0';
        }
    }
    return text;
}

// The console half written twice, "0" wherever the two ends differ; and the
// names of the positions that differ.
function mergeStack(stack16) {
    var merged = '';
    var mismatches = [];
    for (var i = 0; i < STACK_POSITIONS_PER_SIDE; i++) {
        var near = stack16.charAt(i);
        var far = stack16.charAt(i + STACK_POSITIONS_PER_SIDE);
        if (near === far) {
            merged += near;
        } else {
            merged += '0';
            mismatches.push(positionName(i));
        }
    }
    return { description: merged + merged, mismatches: mismatches };
}

function cardTypeName(code) {
    return CARD_SETTINGS[code] ? CARD_SETTINGS[code].name : 'none';
}

// Console-end settings block of the card at position 0-7.
function cardSettingsBlock(index, code) {
    var layout = CARD_SETTINGS[code];
    var card = index % 4 + 1;
    return { position: positionName(index), code: code, page: layout.page(card), first: layout.first, count: layout.count };
}

// Pages to read before a configuration can be built for a stack.
function configPages(stack16) {
    var pages = [MB_CONFIG_PAGE, MB_REMOTE_CONFIG_PAGE];
    var merged = mergeStack(stack16).description;
    for (var i = 0; i < STACK_POSITIONS_PER_SIDE; i++) {
        var code = merged.charAt(i);
        if (CARD_SETTINGS[code]) {
            var page = cardSettingsBlock(i, code).page;
            if (pages.indexOf(page) < 0) {
                pages.push(page);
            }
        }
    }
    return pages;
}

// ---------------------------------------------------------------------------
// Configuration file: building
// ---------------------------------------------------------------------------

function bytesText(i2c, page, first, count) {
    var out = '';
    for (var r = first; r < first + count; r++) {
        var v = storeByte(i2c, page, r);
        if (v === undefined) {
            throw new Error('Register 0x' + filesHex2(r) + ' of page 0x' + filesHex2(page) + ' has not been read');
        }
        out += filesHex2(v);
    }
    return out;
}

// Data text (checksum included) of the stack in the store. Throws with a
// readable reason when something it needs has not been read.
function buildConfigData(i2c) {
    var stack = stackTextFromStore(i2c);
    if (stack === null) {
        throw new Error('The stack has not been read');
    }
    var merged = mergeStack(stack);
    var text = merged.description;
    text += bytesText(i2c, MB_CONFIG_PAGE, MB_CONFIG_FIRST, MB_CONFIG_COUNT);
    text += bytesText(i2c, MB_REMOTE_CONFIG_PAGE, MB_REMOTE_CONFIG_REG, 1);
    for (var i = 0; i < STACK_POSITIONS_PER_SIDE; i++) {
        var code = merged.description.charAt(i);
        if (CARD_SETTINGS[code]) {
            var block = cardSettingsBlock(i, code);
            text += bytesText(i2c, block.page, block.first, block.count);
        }
    }
    return { data: text + configChecksum(text), stack: stack, mismatches: merged.mismatches };
}

function buildConfigFile(i2c, date) {
    var built = buildConfigData(i2c);
    return {
        file: {
            software: FILES_SOFTWARE_VERSION,
            timeOfSnapshot: filesDateTime(date),
            fileType: CONFIG_FILE_TYPE,
            data: built.data,
        },
        stack: built.stack,
        mismatches: built.mismatches,
    };
}

// ---------------------------------------------------------------------------
// Configuration file: reading
// ---------------------------------------------------------------------------

function hexBytes(text) {
    var out = [];
    for (var i = 0; i < text.length; i += 2) {
        out.push(parseInt(text.substr(i, 2), 16));
    }
    return out;
}

// Parses and checks a configuration file's text. Returns { ok: true, ... }
// with the description, motherboard bytes, remote byte and card blocks, or
// { ok: false, reason, checksum } where checksum is true when the failure is
// the checksum itself.
function parseConfigFile(text) {
    var fail = function (reason, checksum) { return { ok: false, reason: reason, checksum: !!checksum }; };
    var obj;
    try {
        obj = JSON.parse(String(text));
    } catch (e) {
        return fail('The file is not a configuration file (not JSON).');
    }
    if (!obj || typeof obj !== 'object' || Array.isArray(obj)) {
        return fail('The file is not a configuration file.');
    }
    if (obj.fileType !== CONFIG_FILE_TYPE) {
        return fail('The file is not a stack configuration (file type "' + String(obj.fileType) + '").');
    }
    if (typeof obj.data !== 'string' || obj.data.length < 20) {
        return fail('The configuration file holds no configuration data.');
    }
    var data = obj.data;
    var body = data.slice(0, -4);
    var sum = data.slice(-4).toLowerCase();
    if (configChecksum(body) !== sum) {
        return fail('Checksum failed: the configuration data is damaged or was edited.', true);
    }
    var description = body.slice(0, 2 * STACK_POSITIONS_PER_SIDE);
    if (!/^[0-3]{16}$/.test(description) ||
        description.slice(0, 8) !== description.slice(8)) {
        return fail('The stack description "' + description + '" is not valid.');
    }
    var blocks = [];
    var expected = 2 * STACK_POSITIONS_PER_SIDE + 2 * (MB_CONFIG_COUNT + 1);
    for (var i = 0; i < STACK_POSITIONS_PER_SIDE; i++) {
        var code = description.charAt(i);
        if (code === '0') {
            continue;
        }
        var layout = CARD_SETTINGS[code];
        if ((i < 4) !== (layout.slot === 1)) {
            return fail('The stack description places a ' + layout.name + ' card in ' + positionName(i) + '.');
        }
        blocks.push(cardSettingsBlock(i, code));
        expected += 2 * layout.count;
    }
    if (body.length !== expected) {
        return fail('The configuration data has ' + body.length + ' characters where its stack needs ' + expected + '.');
    }
    if (!/^[0-9A-Fa-f]*$/.test(body.slice(16))) {
        return fail('The configuration data holds characters that are not hexadecimal.');
    }
    var at = 16;
    var motherboard = hexBytes(body.substr(at, 2 * MB_CONFIG_COUNT));
    at += 2 * MB_CONFIG_COUNT;
    var remoteConfig = parseInt(body.substr(at, 2), 16);
    at += 2;
    blocks.forEach(function (b) {
        b.bytes = hexBytes(body.substr(at, 2 * b.count));
        at += 2 * b.count;
    });
    return {
        ok: true, software: obj.software, timeOfSnapshot: obj.timeOfSnapshot, description: description,
        motherboard: motherboard, remoteConfig: remoteConfig, cards: blocks,
    };
}

// Positions where the stack of the file and the connected stack differ,
// each as { position, file, stack } with card type names. The connected
// stack is merged like a saved one, so a stack loads back onto itself even
// when its ends differ.
function stackDiscrepancies(description, connected16) {
    var connected = mergeStack(connected16).description;
    var out = [];
    for (var i = 0; i < STACK_POSITIONS_PER_SIDE; i++) {
        if (description.charAt(i) !== connected.charAt(i)) {
            out.push({
                position: positionName(i),
                file: cardTypeName(description.charAt(i)),
                stack: cardTypeName(connected.charAt(i)),
            });
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Configuration file: writing back
// ---------------------------------------------------------------------------

// Block writes of the given bytes from `first`, leaving out the registers in
// `skip`, in chunks. Each item as the runtime's builders make them.
function blockWriteItems(page, first, bytes, skip) {
    var items = [];
    var run = [];
    var runStart = first;
    var flush = function () {
        if (run.length === 0) {
            return;
        }
        var cmd = 'x ' + filesHex2(page) + ' ' + filesHex2(run.length) + ' ' + filesHex2(runStart) + ' ' +
            run.map(filesHex2).join(',') + '.\r\n';
        items.push({ cmd: cmd, data: { i2caddr: page, reg: runStart, val: run.slice() } });
        run = [];
    };
    for (var i = 0; i < bytes.length; i++) {
        var reg = first + i;
        if (skip && skip.indexOf(reg) >= 0) {
            flush();
            continue;
        }
        if (run.length === 0) {
            runStart = reg;
        }
        run.push(bytes[i]);
        if (run.length === CONFIG_WRITE_CHUNK) {
            flush();
        }
    }
    flush();
    return items;
}

// The writes that put a parsed configuration on the stack: the console
// end's configuration block, the remote end's configuration byte, then each
// card's settings block. Returned per target so the caller can wrap each
// in its unlock sequence: [{ target: 'board' | 'card', code, page, items }].
function configWriteGroups(parsed) {
    var groups = [];
    var board = blockWriteItems(MB_CONFIG_PAGE, MB_CONFIG_FIRST, parsed.motherboard, null);
    board = board.concat(blockWriteItems(MB_REMOTE_CONFIG_PAGE, MB_REMOTE_CONFIG_REG, [parsed.remoteConfig], null));
    groups.push({ target: 'board', code: null, page: MB_CONFIG_PAGE, items: board });
    parsed.cards.forEach(function (b) {
        groups.push({
            target: 'card', code: b.code, position: b.position, page: b.page,
            kind: CARD_SETTINGS[b.code].unlock,
            items: blockWriteItems(b.page, b.first, b.bytes, CARD_SETTINGS[b.code].skip),
        });
    });
    return groups;
}

// ---------------------------------------------------------------------------
// Register snapshots
// ---------------------------------------------------------------------------

// The product a snapshot's board type names ("KTE" is the 507-KTE).
function snapshotProduct(boardType) {
    return (boardType === 'QLM' ? '517-' : '507-') + boardType;
}

function buildSnapshot(i2c, boardType, date) {
    return {
        software: FILES_SOFTWARE_VERSION,
        timeOfSnapshot: filesDateTime(date),
        fileType: SNAPSHOT_TYPE_PREFIX + boardType,
        I2CData: i2c,
    };
}

// Checks a snapshot file's text for the board type of the page ("KTE",
// "KTV2", "QLM"). Returns { ok: true, i2c } with a complete store (both modules,
// three spaces of 128 slots, registers as hex text), or { ok: false, reason }.
function validateSnapshot(text, boardType) {
    var fail = function (reason) { return { ok: false, reason: reason }; };
    var obj;
    try {
        obj = JSON.parse(String(text));
    } catch (e) {
        return fail('The file is not a register snapshot (not JSON).');
    }
    if (!obj || typeof obj !== 'object' || Array.isArray(obj)) {
        return fail('The file is not a register snapshot.');
    }
    var wanted = SNAPSHOT_TYPE_PREFIX + boardType;
    if (obj.fileType !== wanted) {
        var typeText = typeof obj.fileType === 'string' ? obj.fileType : String(obj.fileType);
        if (typeof obj.fileType === 'string' && obj.fileType.indexOf(SNAPSHOT_TYPE_PREFIX) === 0) {
            return fail('This snapshot was taken of a ' + snapshotProduct(obj.fileType.slice(SNAPSHOT_TYPE_PREFIX.length)) +
                ' ("' + typeText + '"); this page shows a ' + snapshotProduct(boardType) + ' and needs "' + wanted + '".');
        }
        return fail('The file is not a register snapshot (file type "' + typeText + '"; expected "' + wanted + '").');
    }
    var data = obj.I2CData;
    if (!data || typeof data !== 'object' || Array.isArray(data)) {
        return fail('No valid data found');
    }
    var store = {};
    var pagesFound = 0;
    var modules = ['local', 'remote'];
    for (var m = 0; m < modules.length; m++) {
        var name = modules[m];
        var spaces = data[name];
        store[name] = [];
        if (spaces !== undefined && spaces !== null && !Array.isArray(spaces)) {
            return fail('The "' + name + '" data is not a list of memory spaces.');
        }
        if (spaces && spaces.length > SNAPSHOT_SPACES) {
            return fail('The "' + name + '" data has ' + spaces.length + ' memory spaces; at most ' + SNAPSHOT_SPACES + ' exist.');
        }
        for (var s = 0; s < SNAPSHOT_SPACES; s++) {
            var space = spaces ? spaces[s] : null;
            var slots = [];
            if (space !== undefined && space !== null && !Array.isArray(space)) {
                return fail('Memory space ' + s + ' of "' + name + '" is not a list of pages.');
            }
            if (space && space.length > SNAPSHOT_MAX_PAGES) {
                return fail('Memory space ' + s + ' of "' + name + '" has ' + space.length + ' pages; at most ' +
                    SNAPSHOT_MAX_PAGES + ' are allowed.');
            }
            for (var p = 0; p < SNAPSHOT_MAX_PAGES; p++) {
                var page = space ? space[p] : null;
                if (page === undefined || page === null) {
                    slots.push(null);
                    continue;
                }
                var where = 'Page 0x' + filesHex2(p) + ' of memory space ' + s + ' of "' + name + '"';
                if (!Array.isArray(page)) {
                    return fail(where + ' is not a list of registers.');
                }
                if (page.length > SNAPSHOT_MAX_REGISTERS) {
                    return fail(where + ' has ' + page.length + ' registers; at most ' + SNAPSHOT_MAX_REGISTERS + ' are allowed.');
                }
                var regs = [];
                for (var r = 0; r < page.length; r++) {
                    var v = page[r];
                    if (v === undefined || v === null) {
                        regs.push(null);
                    } else if (typeof v === 'string' && /^[0-9A-Fa-f]{1,2}$/.test(v)) {
                        regs.push(v.length === 1 ? '0' + v : v);
                    } else {
                        return fail(where + ', register 0x' + filesHex2(r) + ' holds "' + String(v) +
                            '", which is not a byte in hexadecimal.');
                    }
                }
                slots.push(regs);
                pagesFound++;
            }
            store[name].push(slots);
        }
    }
    if (pagesFound === 0) {
        return fail('No valid data found');
    }
    return { ok: true, i2c: store, software: obj.software, timeOfSnapshot: obj.timeOfSnapshot };
}

if (typeof module !== 'undefined' && module.exports) {
    module.exports = {
        FILES_SOFTWARE_VERSION, CONFIG_FILE_TYPE, CONFIG_FILE_FILTER, SNAPSHOT_FILE_FILTER, FILE_DIALOG_KEY,
        CARD_SETTINGS, CARD_LOCK_REGISTER,
        configChecksum, stackTextFromStore, stackStatusPages, mergeStack, configPages,
        buildConfigData, buildConfigFile, parseConfigFile, stackDiscrepancies, configWriteGroups,
        blockWriteItems, buildSnapshot, validateSnapshot, filesDateTime, filesStamp,
    };
}
