// What makes a 507-KTE link the one it is, for telling whether the board
// on a port is still the board that was there: both FPGA revisions, the
// stack, each SFP's vendor, part and serial number (A0 bytes 20-35, 40-55,
// 68-83) and the end each motherboard is configured for. And, between two
// such identities, what changed, in words.
//
// Pure: no DOM, no bridge. Node loads it for tests; a page loads it after
// misc.js, board-decode.js and stack-files.js. Plain ES2017.

/* eslint-disable no-unused-vars */

var biNode = typeof module !== 'undefined' && module.exports && typeof require === 'function';
var biDecode = biNode ? require('./board-decode.js') : null;
var biFiles = biNode ? require('./stack-files.js') : null;
var biGlobal = typeof window !== 'undefined' ? window : globalThis;

function biFn(name) {
    if (biDecode && typeof biDecode[name] === 'function') return biDecode[name];
    if (biFiles && typeof biFiles[name] === 'function') return biFiles[name];
    return biGlobal[name];
}

var IDENTITY_ENDS = [{ key: 'near', side: 'local' }, { key: 'far', side: 'remote' }];
var IDENTITY_CARD_NAMES = { '0': null, '1': 'EX', '2': 'VDX', '3': 'DX' };

// Every page an identity is read from.
function identityPages() {
    var pages = [0x42, 0x62, 0x38, 0x58, 0x40, 0x60];
    return pages.concat(biFn('stackStatusPages')());
}

function biPage(store, page) {
    return store && store.local && store.local[0] ? store.local[0][page] : null;
}

// Runs fn with the decoders reading `store` (they read one global store).
function biWithStore(store, fn) {
    var saved = biGlobal.i2c;
    biGlobal.i2c = store;
    try {
        return fn();
    } catch (e) {
        return null;
    } finally {
        biGlobal.i2c = saved;
    }
}

// The identity in the store, reading only the pages `fresh` lets through
// (a function of the page number; all when absent): a field whose page
// was not read is null, which never counts as a change.
//
// The far end is reached over the fibre: while the near FPGA does not
// report the link up (or its page was not read), the far end's pages hold
// nothing of it, and its fields, "?" in the stack text, stay unknown.
function boardIdentity(store, fresh) {
    var has = function (page) { return !!biPage(store, page) && (!fresh || fresh(page)); };
    var id = { fpga: {}, config: {}, sfp: {}, stack: null };
    var nearFpga = biFn('endPages')('local').fpga;
    var link = has(nearFpga) ? biWithStore(store, function () { return biFn('linkStatus')('local'); }) : null;
    var farReached = !!(link && link.valid && link.up);
    IDENTITY_ENDS.forEach(function (end) {
        var p = biFn('endPages')(end.side);
        if (end.key === 'far' && !farReached) {
            id.fpga.far = null;
            id.config.far = null;
            id.sfp.far = null;
            return;
        }
        id.fpga[end.key] = has(p.fpga) ? biWithStore(store, function () { return biFn('fpgaRevisionText')(end.side); }) : null;
        id.config[end.key] = has(p.eeprom6) ? biWithStore(store, function () { return biFn('configuredEnd')(end.side); }) : null;
        if (!has(p.sfpA0)) {
            id.sfp[end.key] = null;
        } else {
            id.sfp[end.key] = biWithStore(store, function () {
                if (!biFn('sfpPresent')(p.sfpA0)) return { fitted: false };
                var s = biFn('sfpIdentity')(p.sfpA0);
                return { fitted: true, vendor: s.vendor, part: s.partNumber, serial: s.serial };
            });
        }
    });
    var stackPages = biFn('stackStatusPages')();
    if (stackPages.slice(0, 8).every(has) && (!farReached || stackPages.every(has))) {
        var stack = biFn('stackTextFromStore')(store);
        if (stack !== null) id.stack = farReached ? stack : stack.slice(0, 8) + '????????';
    }
    return id;
}

// True when nothing at all of the board was read.
function identityEmpty(id) {
    if (!id) return true;
    var ends = IDENTITY_ENDS.every(function (e) {
        return id.fpga[e.key] === null && id.config[e.key] === null && id.sfp[e.key] === null;
    });
    return ends && id.stack === null;
}

function biKnown(a, b) {
    return a !== null && a !== undefined && b !== null && b !== undefined;
}

// The differences between the identity remembered (`before`) and the one
// read now, each a short phrase: "far SFP serial 123 -> 456",
// "MS2 EX removed", "near FPGA revision A5 -> A6". Fields either side does
// not know are left out.
function identityDifferences(before, after) {
    var out = [];
    if (!before || !after) return out;
    IDENTITY_ENDS.forEach(function (e) {
        var k = e.key;
        if (biKnown(before.fpga[k], after.fpga[k]) && before.fpga[k] !== after.fpga[k]) {
            out.push(k + ' FPGA revision ' + before.fpga[k] + ' -> ' + after.fpga[k]);
        }
        if (biKnown(before.config[k], after.config[k]) && before.config[k] !== after.config[k]) {
            out.push(k + ' board configured as ' + before.config[k] + ' -> ' + after.config[k]);
        }
        var s0 = before.sfp[k];
        var s1 = after.sfp[k];
        if (biKnown(s0, s1)) {
            if (s0.fitted && !s1.fitted) {
                out.push(k + ' SFP removed');
            } else if (!s0.fitted && s1.fitted) {
                out.push(k + ' SFP fitted');
            } else if (s0.fitted && s1.fitted) {
                [['vendor', 'vendor'], ['part', 'part'], ['serial', 'serial']].forEach(function (f) {
                    if (s0[f[0]] !== s1[f[0]]) {
                        out.push(k + ' SFP ' + f[1] + ' ' + (s0[f[0]] || '(blank)') + ' -> ' + (s1[f[0]] || '(blank)'));
                    }
                });
            }
        }
    });
    if (biKnown(before.stack, after.stack)) out = out.concat(stackDifferences(before.stack, after.stack));
    return out;
}

function cardChange(was, now) {
    var a = IDENTITY_CARD_NAMES[was];
    var b = IDENTITY_CARD_NAMES[now];
    if (a && !b) return a + ' removed';
    if (!a && b) return b + ' fitted';
    return a + ' -> ' + b;
}

// Per card position: "MS2 EX removed" when both ends changed alike, else
// "near MS2 EX removed", "far LS1 DX fitted", "near MS1 EX -> VDX".
function stackDifferences(before, after) {
    var out = [];
    for (var i = 0; i < 8; i++) {
        var name = (i < 4 ? 'MS' : 'LS') + (i % 4 + 1);
        var near = [before.charAt(i), after.charAt(i)];
        var far = [before.charAt(i + 8), after.charAt(i + 8)];
        var nearChanged = near[0] !== near[1] && near.indexOf('?') < 0;
        var farChanged = far[0] !== far[1] && far.indexOf('?') < 0;
        if (nearChanged && farChanged && near[0] === far[0] && near[1] === far[1]) {
            out.push(name + ' ' + cardChange(near[0], near[1]));
            continue;
        }
        if (nearChanged) out.push('near ' + name + ' ' + cardChange(near[0], near[1]));
        if (farChanged) out.push('far ' + name + ' ' + cardChange(far[0], far[1]));
    }
    return out;
}

// The identity remembered for a port with what has been read since: the
// board stayed connected, so fields read now replace the remembered ones
// and fields not read keep theirs.
function identityMerge(before, after) {
    if (!before) return after;
    var out = JSON.parse(JSON.stringify(before));
    ['fpga', 'config', 'sfp'].forEach(function (f) {
        IDENTITY_ENDS.forEach(function (e) {
            if (after[f][e.key] !== null && after[f][e.key] !== undefined) out[f][e.key] = after[f][e.key];
        });
    });
    if (after.stack !== null) {
        var was = out.stack || '????????????????';
        out.stack = after.stack.split('').map(function (c, i) { return c === '?' ? was.charAt(i) : c; }).join('');
    }
    return out;
}

// The alert's text for a port whose board is not the one remembered.
function boardChangedText(port, differences) {
    return 'A different board is now on ' + port + ': ' + differences.join('; ');
}

if (biNode) {
    module.exports = {
        identityPages, boardIdentity, identityEmpty, identityDifferences, stackDifferences, identityMerge,
        boardChangedText,
    };
}
