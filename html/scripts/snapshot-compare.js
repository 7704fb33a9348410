// Comparison of two 507-KTE register stores (a baseline snapshot and the
// live board, or two snapshots): every register page that differs with its
// changed registers, old and new bytes, and where the pages decode those
// registers (motherboard settings and identification, SFP identity and
// levels, card settings) what the change means, in words. And the
// comparison as a text or HTML report.
//
// Pure: no DOM, no bridge. Node loads it for tests; the advanced page loads
// it after misc.js, board-decode.js, stack-files.js, card-common.js and the
// card tables (ex-card.js, vdx-card.js, dx-card.js). Plain ES2017.

/* eslint-disable no-unused-vars */

var scNode = typeof module !== 'undefined' && module.exports && typeof require === 'function';
var scMods = scNode ? [require('./misc.js'), require('./board-decode.js'), require('./stack-files.js'),
    require('./card-common.js')] : [];
if (scNode) {
    require('./ex-card.js');
    require('./vdx-card.js');
    require('./dx-card.js');
}
var scGlobal = typeof window !== 'undefined' ? window : globalThis;

function scFn(name) {
    for (var i = 0; i < scMods.length; i++) {
        if (scMods[i][name] !== undefined) return scMods[i][name];
    }
    return scGlobal[name];
}

// The card tables, registered by the card scripts (a top-level const of
// card-common.js in a page, its export under Node).
function scCardDefs() {
    return scNode ? scFn('CARD_DEFS') : (typeof CARD_DEFS !== 'undefined' ? CARD_DEFS : {});
}

var SC_MODULES = ['local', 'remote'];
var SC_SPACES = 3;
var SC_PAGES = 128;

function scHex2(v) {
    var s = (Number(v) & 0xFF).toString(16).toUpperCase();
    return s.length < 2 ? '0' + s : s;
}

function scSpace(store, module, space) {
    return store && store[module] && store[module][space] ? store[module][space] : [];
}

function scReg(page, reg) {
    var v = page ? page[reg] : null;
    return v === undefined || v === null ? null : String(v).toUpperCase();
}

// ---------------------------------------------------------------------------
// Registers
// ---------------------------------------------------------------------------

// Every page that differs: { module, space, page, only ("before", "after"
// or null), changes: [{ reg, before, after }] } (a register one store never
// read has null there). Pages alike in both are left out.
function compareRegisters(before, after) {
    var out = [];
    SC_MODULES.forEach(function (m) {
        for (var s = 0; s < SC_SPACES; s++) {
            var a = scSpace(before, m, s);
            var b = scSpace(after, m, s);
            for (var p = 0; p < SC_PAGES; p++) {
                var pa = a[p] || null;
                var pb = b[p] || null;
                if (!pa && !pb) continue;
                if (!pa || !pb) {
                    out.push({ module: m, space: s, page: p, only: pa ? 'before' : 'after', changes: [] });
                    continue;
                }
                var changes = [];
                var n = Math.max(pa.length, pb.length);
                for (var r = 0; r < n; r++) {
                    var x = scReg(pa, r);
                    var y = scReg(pb, r);
                    if (x !== y) changes.push({ reg: r, before: x, after: y });
                }
                if (changes.length) out.push({ module: m, space: s, page: p, only: null, changes: changes });
            }
        }
    });
    return out;
}

// ---------------------------------------------------------------------------
// Meanings
// ---------------------------------------------------------------------------

// A decoded value of `store`, or null when a register it needs is missing.
function scDecode(store, fn) {
    var saved = scGlobal.i2c;
    scGlobal.i2c = store;
    try {
        var v = fn();
        return v === undefined || (typeof v === 'number' && isNaN(v)) ? null : v;
    } catch (e) {
        return null;
    } finally {
        scGlobal.i2c = saved;
    }
}

var SC_ENDS = [{ side: 'local', name: 'near' }, { side: 'remote', name: 'far' }];
var SC_ON_OFF = function (v) { return v ? 'on' : 'off'; };

// Motherboard and SFP items of one end: { area, label, pages, value(side) }.
function scBoardItems(end) {
    var p = scFn('endPages')(end.side);
    var items = [];
    var add = function (area, label, pages, value) {
        items.push({ area: area, label: label, pages: pages, value: value });
    };
    var mb = 'Motherboard, ' + end.name + ' end';
    add(mb, 'configured end', [p.eeprom6], function () { return scFn('configuredEnd')(end.side); });
    add(mb, 'unit name', [p.eeprom6], function () { return '"' + scFn('unitName')(end.side) + '"'; });
    [1, 2, 3, 4].forEach(function (n) {
        add(mb, 'video input ' + n, [p.eeprom6], function () {
            return ((scFn('videoEnabledMask')(end.side) >> (n - 1)) & 1) ? 'enabled' : 'disabled';
        });
    });
    add(mb, 'serial rate', [p.eeprom6], function () {
        var r = scFn('serialRate')(end.side);
        return r === null ? 'unknown' : r + ' baud';
    });
    add(mb, 'Ethernet auto-negotiation', [p.eeprom6], function () { return SC_ON_OFF(scFn('ethernetAutoNeg')(end.side)); });
    add(mb, 'link alarm delay', [p.eeprom6], function () { return scFn('linkAlarmDelay')(end.side) + ' ms'; });
    if (end.side === 'local') {
        // The console end's EEPROM holds the low-speed card modes of both ends.
        SC_ENDS.forEach(function (e) {
            [1, 2, 3, 4].forEach(function (n) {
                add(mb, e.name + ' LS' + n + ' mode', [p.eeprom6], function () {
                    return scFn('lsCardIsDx')(e.side, n) ? 'DX' : 'AX';
                });
            });
        });
    }
    add(mb, 'model', [p.eeprom7], function () { return scFn('boardModel')(end.side); });
    add(mb, 'serial number', [p.eeprom7], function () { return scFn('boardSerial')(end.side); });
    add(mb, 'hardware revision', [p.eeprom7], function () { return scFn('hardwareRevision')(end.side); });
    add(mb, 'FPGA revision', [p.fpga], function () { return scFn('fpgaRevisionText')(end.side); });

    var sfp = 'SFP, ' + end.name + ' end';
    var ident = function (field) {
        return function () {
            if (!scFn('sfpPresent')(p.sfpA0)) return '(none fitted)';
            return String(scFn('sfpIdentity')(p.sfpA0)[field]);
        };
    };
    add(sfp, 'vendor', [p.sfpA0], ident('vendor'));
    add(sfp, 'part number', [p.sfpA0], ident('partNumber'));
    add(sfp, 'revision', [p.sfpA0], ident('revision'));
    add(sfp, 'serial number', [p.sfpA0], ident('serial'));
    add(sfp, 'date code', [p.sfpA0], ident('dateCode'));
    add(sfp, 'wavelength', [p.sfpA0], function () {
        return scFn('sfpPresent')(p.sfpA0) ? scFn('sfpIdentity')(p.sfpA0).wavelength + ' nm' : '(none fitted)';
    });
    add(sfp, 'calibration', [p.sfpA0], function () { return scFn('sfpInternal')(p.sfpA0) ? 'internal' : 'external'; });
    var levels = [['highAlarm', 'high alarm'], ['highWarning', 'high warning'], ['lowWarning', 'low warning'],
        ['lowAlarm', 'low alarm']];
    Object.keys(scFn('SFP_QUANTITIES')).forEach(function (q) {
        var names = { temperature: 'temperature', voltage: 'supply voltage', bias: 'laser bias',
            txPower: 'TX power', rxPower: 'RX power' };
        levels.forEach(function (l) {
            add(sfp, names[q] + ' ' + l[1], [p.sfpA0, p.sfpA2], function () {
                var v = scFn('sfpThresholds')(p.sfpA0, p.sfpA2, q)[l[0]];
                return isFinite(v) ? scFn('formatSfpValue')(q, v) : 'none';
            });
        });
    });
    return items;
}

// A card settings field as the settings page shows it.
function scFieldText(field, value) {
    if (field.kind === 'select') {
        var o = field.options.filter(function (x) { return String(x[0]) === String(value); })[0];
        return o ? o[1] : String(value);
    }
    if (field.kind === 'check') return value === '1' ? 'on' : 'off';
    return String(value) + (field.unit ? ' ' + field.unit : '');
}

var SC_CARD_KIND = { '1': 'EX', '2': 'VDX', '3': 'DX' };

// The settings of the card at one stack position, field by field, as the
// store holds them; null when the card's settings were not read.
function scCardSettings(store, kind, side, card) {
    var def = scCardDefs()[kind];
    if (!def) return null;
    var pages = scFn('cardPagesFor')(kind, side, card);
    var page = store && store.local && store.local[0] ? store.local[0][pages.settings] : null;
    if (!page) return null;
    var get = function (pg, reg) {
        var v = store.local[0][pg] ? parseInt(store.local[0][pg][reg], 16) : NaN;
        if (isNaN(v)) throw new Error('register 0x' + scHex2(reg) + ' of page 0x' + scHex2(pg) + ' not read');
        return v;
    };
    var rd = scFn('cardReader')(get, pages);
    var out = {};
    def.settingsGroups.forEach(function (g) {
        g.fields.forEach(function (f) {
            try {
                out[f.id] = { label: f.label, text: scFieldText(f, f.read(rd)) };
            } catch (e) {
                out[f.id] = null;
            }
        });
    });
    return { settings: out, page: pages.settings };
}

// The stack positions of both stores, near and far: { side, name, index,
// card, before (kind or null), after }.
function scPositions(before, after) {
    var s0 = scFn('stackTextFromStore')(before);
    var s1 = scFn('stackTextFromStore')(after);
    if (s0 === null || s1 === null) return { known: false, positions: [] };
    var out = [];
    for (var i = 0; i < 16; i++) {
        var k0 = SC_CARD_KIND[s0.charAt(i)] || null;
        var k1 = SC_CARD_KIND[s1.charAt(i)] || null;
        if (!k0 && !k1) continue;
        var local = i % 8;
        out.push({ side: i < 8 ? 'local' : 'remote', end: i < 8 ? 'near' : 'far',
            name: (local < 4 ? 'MS' : 'LS') + (local % 4 + 1), card: local % 4 + 1, before: k0, after: k1,
            statusPage: scFn('stackStatusPages')()[i] });
    }
    return { known: true, positions: out };
}

// What the differing registers mean: [{ area, label, before, after,
// pages }], each read with the pages' own decoding from both stores. Items
// whose registers either store lacks are left out.
function compareMeanings(before, after) {
    var out = [];
    SC_ENDS.forEach(function (end) {
        scBoardItems(end).forEach(function (item) {
            var a = scDecode(before, item.value);
            var b = scDecode(after, item.value);
            if (a === null || b === null || String(a) === String(b)) return;
            out.push({ area: item.area, label: item.label, before: String(a), after: String(b), pages: item.pages });
        });
    });
    var stack = scPositions(before, after);
    stack.positions.forEach(function (pos) {
        if (pos.before !== pos.after) {
            out.push({ area: 'Stack, ' + pos.end + ' end', label: pos.name, before: pos.before || 'no card',
                after: pos.after || 'no card', pages: [pos.statusPage] });
            return;
        }
        var a = scCardSettings(before, pos.before, pos.side, pos.card);
        var b = scCardSettings(after, pos.after, pos.side, pos.card);
        if (!a || !b) return;
        Object.keys(a.settings).forEach(function (id) {
            var x = a.settings[id];
            var y = b.settings[id];
            if (!x || !y || x.text === y.text) return;
            out.push({ area: pos.before + ' card ' + pos.name + ', ' + pos.end + ' end', label: x.label,
                before: x.text, after: y.text, pages: [a.page] });
        });
    });
    return out;
}

// The whole comparison: { pages: compareRegisters, meanings:
// compareMeanings }; each page entry also lists the meanings that read it.
function compareStores(before, after) {
    var pages = compareRegisters(before, after);
    var meanings = compareMeanings(before, after);
    pages.forEach(function (p) {
        p.meanings = p.module === 'local' && p.space === 0 ?
            meanings.filter(function (m) { return m.pages.indexOf(p.page) >= 0; }) : [];
    });
    return { pages: pages, meanings: meanings };
}

// ---------------------------------------------------------------------------
// Reports
// ---------------------------------------------------------------------------

function scPageName(p) {
    var where = p.module === 'local' && p.space === 0 ? '' : ' (' + p.module + ', memory space ' + p.space + ')';
    return 'Page 0x' + scHex2(p.page) + where;
}

function scMeaningText(m) {
    return m.area + ': ' + m.label + ': ' + m.before + ' -> ' + m.after;
}

function scByte(v) {
    return v === null ? '--' : v;
}

function scSummary(result) {
    if (result.pages.length === 0) return 'No differences.';
    var regs = result.pages.reduce(function (n, p) { return n + p.changes.length; }, 0);
    return result.pages.length + ' page(s) differ, ' + regs + ' register(s) changed.';
}

// meta: { title, before (what the baseline is), after, when }.
function comparisonText(result, meta) {
    var lines = [meta.title, '', 'Baseline: ' + meta.before, 'Compared with: ' + meta.after,
        'Compared on: ' + meta.when, '', scSummary(result)];
    if (result.meanings.length) {
        lines.push('', 'What changed:');
        result.meanings.forEach(function (m) { lines.push('  ' + scMeaningText(m)); });
    }
    result.pages.forEach(function (p) {
        lines.push('', scPageName(p) + (p.only ? ': only in the ' + (p.only === 'before' ? 'baseline' : 'comparison') : ''));
        p.meanings.forEach(function (m) { lines.push('  ' + scMeaningText(m)); });
        p.changes.forEach(function (c) {
            lines.push('  register 0x' + scHex2(c.reg) + ': ' + scByte(c.before) + ' -> ' + scByte(c.after));
        });
    });
    return lines.join('\r\n') + '\r\n';
}

function scEscape(text) {
    return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

// The body of the comparison as HTML (the page shows it; the report wraps
// it in a document).
function comparisonHtmlBody(result) {
    var h = ['<p class="compare-summary">' + scEscape(scSummary(result)) + '</p>'];
    result.pages.forEach(function (p) {
        h.push('<section class="compare-page"><h3>' + scEscape(scPageName(p)) +
            (p.only ? ' <span class="compare-only">only in the ' +
                (p.only === 'before' ? 'baseline' : 'comparison') + '</span>' : '') + '</h3>');
        if (p.meanings.length) {
            h.push('<ul class="compare-meanings">' + p.meanings.map(function (m) {
                return '<li>' + scEscape(scMeaningText(m)) + '</li>';
            }).join('') + '</ul>');
        }
        if (p.changes.length) {
            h.push('<table class="compare-registers"><tr><th>Register</th><th>Baseline</th><th>Now</th></tr>' +
                p.changes.map(function (c) {
                    return '<tr><td>0x' + scHex2(c.reg) + '</td><td>' + scByte(c.before) + '</td><td>' +
                        scByte(c.after) + '</td></tr>';
                }).join('') + '</table>');
        }
        h.push('</section>');
    });
    return h.join('\n');
}

function comparisonHtml(result, meta) {
    return '<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8"><title>' + scEscape(meta.title) +
        '</title><style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse}' +
        'td,th{border:1px solid #999;padding:2px 8px;font-family:monospace}.compare-only{color:#a60}</style>' +
        '</head><body><h1>' + scEscape(meta.title) + '</h1><p>Baseline: ' + scEscape(meta.before) +
        '<br>Compared with: ' + scEscape(meta.after) + '<br>Compared on: ' + scEscape(meta.when) + '</p>' +
        (result.meanings.length ? '<h2>What changed</h2><ul>' + result.meanings.map(function (m) {
            return '<li>' + scEscape(scMeaningText(m)) + '</li>';
        }).join('') + '</ul>' : '') + '<h2>Registers</h2>' + comparisonHtmlBody(result) + '</body></html>\n';
}

if (scNode) {
    module.exports = {
        compareRegisters, compareMeanings, compareStores, comparisonText, comparisonHtml, comparisonHtmlBody,
        scMeaningText,
    };
}
