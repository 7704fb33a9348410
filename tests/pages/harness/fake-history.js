// Test-only link-health history and remembered boards for the stand-in
// bridges of the page harnesses: loaded into the page before the bridge,
// which calls window.__installFakeHistory with its qtobj and its call
// recorder. Kept in the tab's sessionStorage, so it outlives the pages'
// reloads and navigation as the module's history does:
//   "__fake_trend_samples"  the samples added, as sent
//   "__fake_trend_events"   the events added
//   "__fake_boards"         { port: identity text } remembered
// The history answers in the module's form: raw points [t, faults, 1, v...].
(function () {
    'use strict';
    var SAMPLES = '__fake_trend_samples';
    var EVENTS = '__fake_trend_events';
    var BOARDS = '__fake_boards';
    function read(key, empty) {
        return JSON.parse(sessionStorage.getItem(key) || empty);
    }
    function push(key, item) {
        var all = read(key, '[]');
        all.push(item);
        sessionStorage.setItem(key, JSON.stringify(all));
    }
    window.__installFakeHistory = function (qtobj, record) {
        qtobj.add_trend_sample = record('add_trend_sample', function (json) { push(SAMPLES, JSON.parse(json)); });
        qtobj.add_trend_event = record('add_trend_event', function (json) { push(EVENTS, JSON.parse(json)); });
        qtobj.trend_history = record('trend_history', function (since, cb) {
            var from = Number(since) || 0;
            var history = {
                points: read(SAMPLES, '[]').filter(function (s) { return s.t >= from; })
                    .map(function (s) { return [s.t, s.faults, 1].concat(s.v); }),
                events: read(EVENTS, '[]').filter(function (e) { return e.t >= from; })
                    .map(function (e) { return [e.t, e.kind, e.text]; }),
            };
            if (cb) setTimeout(function () { cb(JSON.stringify(history)); }, 0);
        });
        qtobj.remembered_board = record('remembered_board', function (port, cb) {
            var text = read(BOARDS, '{}')[port] || '';
            if (cb) setTimeout(function () { cb(text); }, 0);
        });
        qtobj.remember_board = record('remember_board', function (port, identity) {
            var boards = read(BOARDS, '{}');
            boards[port] = identity;
            sessionStorage.setItem(BOARDS, JSON.stringify(boards));
        });
    };
})();
