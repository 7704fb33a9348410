// Test-only stand-in for the program's web channel: defines qt.webChannelTransport
// and QWebChannel so the runtime takes its in-program path, hands it a qtobj
// whose slots record their calls and whose signals the test emits.
// The call log lives in sessionStorage so it survives the reloads the runtime
// makes (log start, offline mode). "?outside" leaves everything undefined, as
// in a browser outside the program.
(function () {
    'use strict';
    if (window.location.search.indexOf('outside') >= 0) {
        return;
    }
    var LOG_KEY = '__fake_calls';
    var SIGNALS = ['updatemoduledata', 'updateFileName', 'replyrecvd', 'setproperty',
        'board_status', 'port_status', 'ports_updated', 'sound_enabled', 'setting_updated',
        'info_msg', 'cmd_executed', 'setting_requested', 'saveCurrentProject', 'execcmd',
        'screenUpdated', 'flushcmd', 'portSelected', 'portBaudRate', 'startDataRefresh',
        'stopDataRefresh', 'module_list_updated'];
    var SLOTS = ['qdebug', 'exec', 'flush', 'start_data_refresh',
        'start_MediaConverter_data_refresh', 'screenIsKTE', 'stop_data_refresh',
        'request_setting', 'update_setting', 'update_port_selection', 'update_port_baudrate',
        'update_sound_enabled', 'new_project', 'open_project', 'save_project',
        'save_project_as', 'exit_application', 'open_file_dialog', 'save_file_dialog',
        'get_text_file', 'confirm_dialog', 'alert_dialog', 'fopen', 'fwrite', 'fclose',
        'show_directory', 'onShowInfoMsg', 'recent_projects', 'open_recent_project',
        'save_project_file', 'add_modules', 'remove_module', 'show_help_manual', 'show_about',
        'module_list', 'select_module', 'add_trend_sample', 'add_trend_event', 'trend_history',
        'remembered_board', 'remember_board', 'fwrite_base64'];

    // Results the slots hand back through the channel callback. A test may
    // override them through sessionStorage "__fake_returns" (survives reloads).
    var overrides = JSON.parse(sessionStorage.getItem('__fake_returns') || '{}');
    var RESULTS = Object.assign({
        fopen: 3, fwrite: true, fclose: null, confirm_dialog: 'true', alert_dialog: 'true',
        request_setting: '', open_file_dialog: '', save_file_dialog: '', get_text_file: '',
        recent_projects: [], remove_module: 'false', module_list: '[]',
    }, overrides);

    function calls() {
        return JSON.parse(sessionStorage.getItem(LOG_KEY) || '[]');
    }
    function record(entry) {
        var all = calls();
        all.push(entry);
        sessionStorage.setItem(LOG_KEY, JSON.stringify(all));
    }

    var qtobj = {};
    SIGNALS.forEach(function (name) {
        var handlers = [];
        qtobj[name] = {
            connect: function (fn) { handlers.push(fn); },
            disconnect: function (fn) { handlers = handlers.filter(function (h) { return h !== fn; }); },
            emit: function () {
                var args = arguments;
                handlers.forEach(function (h) { h.apply(null, args); });
            },
        };
    });
    SLOTS.forEach(function (name) {
        qtobj[name] = function () {
            var args = Array.prototype.slice.call(arguments);
            var cb = (args.length && typeof args[args.length - 1] === 'function') ? args.pop() : null;
            record([name].concat(args));
            if (cb) {
                // The real channel answers asynchronously.
                var result = RESULTS[name] === undefined ? null : RESULTS[name];
                Promise.resolve().then(function () { cb(result); });
            }
        };
    });

    window.qt = { webChannelTransport: { send: function () {}, onmessage: null } };
    window.QWebChannel = function (transport, ready) {
        Promise.resolve().then(function () { ready({ objects: { qtobj: qtobj } }); });
    };
    window.fakeBridge = {
        emit: function (name) {
            qtobj[name].emit.apply(null, Array.prototype.slice.call(arguments, 1));
        },
        calls: calls,
        callsOf: function (name) {
            return calls().filter(function (c) { return c[0] === name; }).map(function (c) { return c.slice(1); });
        },
        clear: function () { sessionStorage.setItem(LOG_KEY, '[]'); },
    };
})();
