// Shared frame of the motherboard, optical and engineering pages and their
// settings pages: the console / remote columns built from a page's table,
// the specs elements made from the same table, and the page start.
// Loaded after qtcomms.js, misc.js and board-decode.js.

/* eslint-disable no-unused-vars */

var SIDE_TITLES = { local: 'Console (near)', remote: 'Remote (far)' };

function escapeHtml(text) {
    return String(text).replace(/[&<>"']/g, function (c) {
        return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c];
    });
}

// A light and the word for the same state.
function lightHtml(cls, text) {
    return '<span class="' + cls + '" aria-hidden="true"></span>' + escapeHtml(text);
}

// The side named by the page address ("?module=remote"), "local" otherwise.
function pageSide() {
    var m = /[?&]module=(local|remote)\b/.exec(window.location.search);
    return m ? m[1] : 'local';
}

// Builds both columns into the element "ends" from groups of rows:
//   groups: [{ title, rows: [{ id, label, pages: ['fpga', ...], show(side),
//             only: 'local' | 'remote' (optional), input: html (settings) }] }]
// and returns the specs elements, one per row and side. A row's cell id is
// the side, "_" and the row id.
function buildEnds(groups) {
    var host = document.getElementById('ends');
    var elements = [];
    var chosen = pageSide();
    ['local', 'remote'].forEach(function (side) {
        var pages = endPages(side);
        var section = document.createElement('section');
        section.className = 'end' + (side === chosen ? ' chosen' : '');
        section.setAttribute('aria-label', SIDE_TITLES[side]);
        var html = '<h2>' + SIDE_TITLES[side] + '</h2>';
        groups.forEach(function (g) {
            var rows = g.rows.filter(function (r) { return !r.only || r.only === side; });
            if (rows.length === 0) {
                return;
            }
            html += '<h3>' + escapeHtml(g.title) + '</h3><table class="values"><tbody>';
            rows.forEach(function (r) {
                var id = side + '_' + r.id;
                if (r.input) {
                    html += '<tr><th><label for="' + id + '">' + escapeHtml(r.label) + '</label></th><td>' +
                        r.input(id) + '</td></tr>';
                } else {
                    html += '<tr><th>' + escapeHtml(r.label) + '</th><td id="' + id + '"></td></tr>';
                }
                elements.push({
                    id: r.input ? id + '__value' : id,
                    pages: r.pages.map(function (k) { return pages[k]; }),
                    translate: function () { return r.show(side); },
                    // Settings rows have no display cell: the value goes into
                    // the input (see setSettingInput).
                    operation: function () { r.show(side); },
                });
            });
            html += '</tbody></table>';
        });
        section.innerHTML = html;
        host.appendChild(section);
    });
    return elements;
}

function refreshPagesOf(keys) {
    var list = [];
    ['local', 'remote'].forEach(function (side) {
        var p = endPages(side);
        keys.forEach(function (k) { list.push(p[k]); });
    });
    return list;
}

// Starts a page once the runtime is connected: refresh while the board is
// connected, replay what the store holds, then show the page.
function startBoardPage(after) {
    window.on_board_enabled = function (enabled) {
        if (enabled) {
            startDataRefresh();
        }
    };
    var start = function () {
        init_qtcomms(function () {
            if (!offlineModeEnabled()) {
                window.on_board_enabled(window.board_enabled);
            }
            loadCachedi2c();
            document.body.style.visibility = 'visible';
            if (typeof after === 'function') {
                after();
            }
        });
    };
    if (document.readyState === 'loading') {
        document.addEventListener('DOMContentLoaded', start);
    } else {
        start();
    }
}

function onClick(id, fn) {
    var el = document.getElementById(id);
    if (el) {
        el.addEventListener('click', function (ev) {
            ev.preventDefault();
            if (!el.disabled) {
                fn();
            }
        });
    }
}
