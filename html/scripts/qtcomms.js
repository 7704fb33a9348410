// Page runtime, part one: the bridge to the native side (`qtobj`), the
// register store, the refresh cycle and one-shot reads, the reply path, the
// continuous log, offline mode and the debug-comms line.
//
// Loaded by every page after the toolkit's qwebchannel.js and before misc.js.
// Plain ES2017, no bundler. Pages opened outside the program (no `qt`
// transport) get a do-nothing bridge, so they render without data.

/* eslint-disable no-unused-vars */

// ---------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------

var MEMORY_SPACES = 3;
var PAGE_SLOTS = 128;
var MODULES = ['local', 'remote'];

var eBoardStatus_None = 0;
var eBoardStatus_Connecting = 1;
var eBoardStatus_Connected = 2;
var eBoardStatus_Lost = 3;
var eBoardStatus_Unavailable = 4;

var ePortUnknown = 0;
var ePortOpen = 1;
var ePortClosed = 2;
var ePortInvalid = 3;
var ePortUpdating = 4;

var PORT_STATUS_NAMES = ['unknown', 'open', 'closed', 'invalid', 'updating'];
var NO_PORT_NAME = '<None>';

var ONESHOT_TIMEOUT_MS = 5000;
var COMMS_FADE_MS = 2000;

// Pseudo-pages for replies that are not register pages.
var PSEUDO_PAGE_I = 0x55;
var PSEUDO_PAGE_T = 0x56;

// Pages recorded by the continuous log, per module and memory space.
var CLOG_PAGES = {
    local: [
        [0x08, 0x09, 0x0A, 0x0D, 0x0F, 0x10, 0x11, 0x18, 0x19, 0x21, 0x30, 0x31, 0x32, 0x33, 0x36,
            0x43, 0x40, 0x41, 0x42, 0x45, 0x47, 0x48, 0x49, 0x50, 0x51, 0x59, 0x68, 0x69, 0x6A,
            0x6B, 0x6E,
            // Both ends' SFP pages, for the link-health trends of a log.
            0x38, 0x39, 0x58],
        [],
        [0x01, 0x02],
    ],
    remote: [[], [], []],
};

var MEDIA_CONVERTER_CACHED_PAGES = [0x50, 0x51, 0x55, 0x56, 0x57, 0x58, 0x59];

// Every signal and slot of the native bridge; the stand-in used outside the
// program offers the same names.
var BRIDGE_SIGNALS = ['updatemoduledata', 'updateFileName', 'replyrecvd', 'setproperty',
    'board_status', 'port_status', 'ports_updated', 'sound_enabled', 'setting_updated',
    'info_msg', 'cmd_executed', 'setting_requested', 'saveCurrentProject', 'execcmd',
    'screenUpdated', 'flushcmd', 'portSelected', 'portBaudRate', 'startDataRefresh',
    'stopDataRefresh', 'module_list_updated'];
var BRIDGE_SLOTS = ['qdebug', 'exec', 'flush', 'start_data_refresh',
    'start_MediaConverter_data_refresh', 'screenIsKTE', 'stop_data_refresh', 'request_setting',
    'update_setting', 'update_port_selection', 'update_port_baudrate', 'update_sound_enabled',
    'new_project', 'open_project', 'save_project', 'save_project_as', 'exit_application',
    'open_file_dialog', 'save_file_dialog', 'get_text_file', 'confirm_dialog', 'alert_dialog',
    'fopen', 'fwrite', 'fclose', 'show_directory', 'onShowInfoMsg',
    'recent_projects', 'open_recent_project', 'save_project_file', 'add_modules', 'remove_module',
    'show_help_manual', 'show_about', 'module_list', 'select_module',
    'add_trend_sample', 'add_trend_event', 'trend_history', 'remembered_board', 'remember_board',
    'fwrite_base64'];

// ---------------------------------------------------------------------------
// Page state
// ---------------------------------------------------------------------------

window.qtobj = window.qtobj || null;
window.board_status = eBoardStatus_None;
window.board_enabled = false;
window.port_status = ePortUnknown;
window.portinfo = null;
window.enable_sound = false;
window.recording_active = false;
window.offline_mode = false;
window.show_debug_comms = false;
window.data_received_cb = null;

var commsFadeTimer = null;
// The module's last message, kept until the next port status: when a port
// does not open, the module first says why ("COM7: permission denied on
// ..."), then reports the port closed.
var lastInfoMessage = null;

function call_hook(name) {
    var fn = window[name];
    if (typeof fn === 'function') {
        return fn.apply(window, Array.prototype.slice.call(arguments, 1));
    }
    return undefined;
}

function qdebug(line) {
    if (window.qtobj && typeof window.qtobj.qdebug === 'function') {
        window.qtobj.qdebug(String(line));
    } else if (typeof console !== 'undefined') {
        console.log(line);
    }
}

function show_alert(title, text) {
    if (window.qtobj && typeof window.qtobj.alert_dialog === 'function') {
        window.qtobj.alert_dialog(title, text);
    }
}

function readJSON(storage, key, fallback) {
    var text = storage.getItem(key);
    if (text === null || text === undefined) {
        return fallback;
    }
    try {
        return JSON.parse(text);
    } catch (e) {
        return fallback;
    }
}

function pageHex(page) {
    return hex2(page);
}

function reload_page() {
    window.location.reload();
}

// ---------------------------------------------------------------------------
// Register store
// ---------------------------------------------------------------------------

function empty_i2c() {
    var store = {};
    MODULES.forEach(function (m) {
        store[m] = [];
        for (var s = 0; s < MEMORY_SPACES; s++) {
            var slots = [];
            for (var p = 0; p < PAGE_SLOTS; p++) {
                slots.push(null);
            }
            store[m].push(slots);
        }
    });
    return store;
}

function store_i2c() {
    sessionStorage.setItem('i2c', JSON.stringify(window.i2c));
}

function update_i2c(module, memoryspace, i2caddr, register, val) {
    var space = window.i2c[module][memoryspace];
    if (!space[i2caddr]) {
        space[i2caddr] = [];
    }
    space[i2caddr][register] = val;
    store_i2c();
}

function invalidate_i2c(module, memoryspace, i2caddr) {
    window.i2c[module][memoryspace][i2caddr] = null;
    store_i2c();
}

function i2c_page(page) {
    return window.i2c.local[0][page];
}

window.i2c = empty_i2c();

function restore_state() {
    var stored = readJSON(sessionStorage, 'i2c', null);
    if (stored && stored.local && stored.remote) {
        window.i2c = stored;
    } else {
        window.i2c = empty_i2c();
        store_i2c();
    }
    var board = readJSON(sessionStorage, 'board_status', eBoardStatus_None);
    window.board_status = Number(board);
    window.offline_mode = readJSON(sessionStorage, 'offline_mode', false) === true;
    window.board_enabled = (window.board_status === eBoardStatus_Connected);
    window.port_status = Number(readJSON(sessionStorage, 'port_status', ePortUnknown));
    var handle = readJSON(sessionStorage, 'clog_file_handle', -1);
    window.recording_active = (handle !== null && handle !== -1);
    window.show_debug_comms = readJSON(localStorage, 'show_debug_comms', false) === true;
    qdebug('restored: board_enabled=(' + window.board_enabled + '), (' + window.board_status + ')');
    qdebug('restored: port_status=(' + window.port_status + ')');
}

// ---------------------------------------------------------------------------
// Bridge wiring
// ---------------------------------------------------------------------------

function makeOfflineBridge() {
    var obj = {};
    BRIDGE_SIGNALS.forEach(function (name) {
        obj[name] = { connect: function () {}, disconnect: function () {} };
    });
    BRIDGE_SLOTS.forEach(function (name) {
        obj[name] = function () {};
    });
    return obj;
}

function connectSignal(obj, name, handler) {
    if (obj[name] && typeof obj[name].connect === 'function') {
        obj[name].connect(handler);
    }
}

function on_board_status_signal(status) {
    var s = Number(status);
    window.board_status = s;
    sessionStorage.setItem('board_status', JSON.stringify(s));
    if (!window.offline_mode) {
        var enabled = (s === eBoardStatus_Connected);
        if (!enabled) {
            // Nothing answers a board that is gone; the page starts its reads
            // afresh when the board is back.
            cancelOneShot();
        }
        if (enabled !== window.board_enabled) {
            window.board_enabled = enabled;
            call_hook('on_board_enabled', enabled);
        }
    }
    call_hook('on_board_status', s);
}

// The module's word on why portName did not open, if its last message was
// about that port (it then begins with the port's name).
function portProblem(portName) {
    var msg = lastInfoMessage;
    if (msg === null || msg.indexOf(portName) !== 0) {
        return null;
    }
    var next = msg.charAt(portName.length);
    return (next === ':' || next === ' ') ? msg : null;
}

function on_port_status_signal(status, portName) {
    var s = Number(status);
    var old = window.port_status;
    qdebug(portName + ' is now ' + PORT_STATUS_NAMES[s] + ', previous status ' + PORT_STATUS_NAMES[old]);
    var why = portProblem(portName);
    lastInfoMessage = null;
    if (window.offline_mode) {
        return;
    }
    var selected = (window.portinfo && window.portinfo.selected !== undefined) ?
        window.portinfo.selected : NO_PORT_NAME;
    if (portName === selected && portName !== NO_PORT_NAME && s !== old &&
        (s === ePortClosed || s === ePortInvalid)) {
        var text = null;
        if (old === ePortOpen) {
            text = "COM port '" + portName + "' has been lost";
        } else if (old === ePortInvalid || old === ePortUnknown || old === ePortUpdating) {
            text = "COM port '" + portName + "' is not available";
        }
        // The module's reason: why it did not open, or that the device
        // went away under it.
        if (text !== null && why !== null) {
            text += "\n\n" + why;
        }
        if (text !== null) {
            show_alert('ERROR', text);
        }
    }
    window.port_status = s;
    sessionStorage.setItem('port_status', JSON.stringify(s));
    call_hook('on_port_status', s, portName);
}

function on_ports_updated_signal(json) {
    if (window.offline_mode) {
        return;
    }
    try {
        window.portinfo = JSON.parse(json);
    } catch (e) {
        qdebug('ports_updated: unreadable port list: ' + json);
        return;
    }
    call_hook('on_ports_updated', window.portinfo);
}

function wire_bridge(obj, oncomplete) {
    obj.execcmd = function (cmd) {
        obj.exec(cmd);
        call_hook('on_cmd_sent', cmd);
    };
    obj.screensKTE = function (val) {
        obj.screenIsKTE(val);
    };
    connectSignal(obj, 'updatemoduledata', function (text) { set_comms_message(text); });
    connectSignal(obj, 'replyrecvd', function (text) { handle_reply(text); });
    connectSignal(obj, 'updateFileName', function (path) { sessionStorage.setItem('fileName', path); });
    connectSignal(obj, 'setproperty', function (prop, value) {
        var el = document.getElementById(prop);
        if (el) {
            el.innerHTML = value;
        }
    });
    connectSignal(obj, 'board_status', on_board_status_signal);
    connectSignal(obj, 'port_status', on_port_status_signal);
    connectSignal(obj, 'ports_updated', on_ports_updated_signal);
    connectSignal(obj, 'sound_enabled', function (enabled) { window.enable_sound = (enabled === 'True'); });
    connectSignal(obj, 'info_msg', function (msg) {
        lastInfoMessage = String(msg);
        set_comms_message(msg);
    });
    connectSignal(obj, 'cmd_executed', function (command) { call_hook('on_command_executed', command); });

    window.qtobj = obj;
    restore_state();
    if (typeof oncomplete === 'function') {
        oncomplete();
    }
}

function init_qtcomms(oncomplete) {
    var transport = (typeof qt !== 'undefined' && qt && qt.webChannelTransport) ? qt.webChannelTransport : null;
    if (!transport || typeof QWebChannel === 'undefined') {
        var start = function () { wire_bridge(makeOfflineBridge(), oncomplete); };
        if (document.readyState === 'complete') {
            start();
        } else {
            window.addEventListener('load', start);
        }
        return;
    }
    new QWebChannel(transport, function (channel) {
        wire_bridge(channel.objects.qtobj, oncomplete);
    });
}

// ---------------------------------------------------------------------------
// Refresh data set and refresh start
// ---------------------------------------------------------------------------

function appendMissing(target, pages) {
    pages.forEach(function (p) {
        if (target.indexOf(p) < 0) {
            target.push(p);
        }
    });
}

// specs.dataset with the header's pages merged in (deep copy).
function getRefreshDataset() {
    if (!window.specs || !window.specs.dataset) {
        return null;
    }
    var ds = JSON.parse(JSON.stringify(window.specs.dataset));
    var common = window.commonspecs && window.commonspecs.dataset;
    if (common) {
        ['oneshot', 'refresh'].forEach(function (kind) {
            if (!common[kind]) {
                return;
            }
            ds[kind] = ds[kind] || {};
            MODULES.forEach(function (m) {
                var spaces = common[kind][m];
                if (!spaces) {
                    return;
                }
                ds[kind][m] = ds[kind][m] || [];
                spaces.forEach(function (pages, s) {
                    if (!pages) {
                        return;
                    }
                    ds[kind][m][s] = ds[kind][m][s] || [];
                    appendMissing(ds[kind][m][s], pages);
                });
            });
        });
    }
    return ds;
}

function readCommand(page) {
    if (page === 'z') {
        return 'z\r\n';
    }
    return 'v ' + pageHex(page) + ' 00 0100\r\n';
}

function forEachPage(lists, fn) {
    if (!lists) {
        return;
    }
    MODULES.forEach(function (m) {
        var spaces = lists[m];
        if (!spaces) {
            return;
        }
        spaces.forEach(function (pages, s) {
            (pages || []).forEach(function (p) { fn(m, s, p); });
        });
    });
}

function begin_refresh(list) {
    window.data_received_cb = common_data_handler;
    window.qtobj.start_data_refresh(list);
}

function startDataRefresh() {
    if (!window.qtobj || !window.specs || !window.specs.dataset) {
        return;
    }
    var ds = getRefreshDataset();
    ds.refresh = ds.refresh || {};
    if (clogRecordingActive()) {
        MODULES.forEach(function (m) {
            CLOG_PAGES[m].forEach(function (pages, s) {
                if (pages.length === 0) {
                    return;
                }
                ds.refresh[m] = ds.refresh[m] || [];
                if (!ds.refresh[m][s]) {
                    ds.refresh[m][s] = pages.slice();
                } else {
                    appendMissing(ds.refresh[m][s], pages);
                }
            });
        });
    }
    var oneshots = [];
    forEachPage(ds.oneshot, function (m, s, p) {
        oneshots.push({ cmd: readCommand(p), module: m, memoryspace: s, page: p });
    });
    var refresh = [];
    forEachPage(ds.refresh, function (m, s, p) { refresh.push(readCommand(p)); });
    var list = refresh.join(',');
    var thenRefresh = function () { begin_refresh(list); };
    if (oneShot !== null && sameCommands(oneShot.cmds, oneshots)) {
        // The same reads are already under way (the page restarted its
        // refresh before they were answered): sending them again, or
        // stopping the refresh again, would make the module drop the reply
        // in flight. Only the refresh that follows them changes.
        oneShot.continuation = thenRefresh;
    } else if (oneshots.length > 0) {
        window.qtobj.stop_data_refresh();
        triggerOneShotCommands(oneshots, thenRefresh);
    } else {
        cancelOneShot();
        begin_refresh(list);
    }
    call_hook('on_start_data_refresh');
}

// Media-converter pages list whole commands, which contain commas, so the
// list is joined by "q" instead.
function startMediaConverterDataRefresh() {
    if (!window.qtobj || !window.specs || !window.specs.dataset) {
        return;
    }
    var ds = getRefreshDataset();
    var cmds = [];
    forEachPage(ds.refresh, function (m, s, c) { cmds.push(c + '\r\n'); });
    window.data_received_cb = common_data_handler;
    window.qtobj.start_MediaConverter_data_refresh(cmds.join('q'));
    call_hook('on_start_data_refresh');
}

function stopDataRefresh() {
    if (window.qtobj) {
        window.qtobj.stop_data_refresh();
    }
}

// ---------------------------------------------------------------------------
// One-shot sequence
// ---------------------------------------------------------------------------

// The one-shot sequence under way, or null: { cmds, queue, outstanding,
// timer, handler, continuation }. There is never more than one: a second
// sequence would answer replies meant for the first, and a timer of the
// first left running would flush and resend for as long as the page is
// open.
var oneShot = null;

function sameCommands(a, b) {
    return a.length === b.length && a.every(function (item, i) { return item.cmd === b[i].cmd; });
}

// Ends the sequence under way without its continuation: its timer stops,
// its reply handler no longer answers, and replies go to the common data
// handler again.
function cancelOneShot() {
    if (oneShot === null) {
        return;
    }
    if (oneShot.timer !== null) {
        clearTimeout(oneShot.timer);
    }
    if (window.data_received_cb === oneShot.handler) {
        window.data_received_cb = common_data_handler;
    }
    oneShot = null;
}

// Sends cmds one at a time, each after the reply for its own page. Replies for
// other pages (the refresh may still be draining) are ignored. An unanswered
// command is flushed and sent again every 5 s until it is answered. Starting
// a sequence cancels the one under way.
function triggerOneShotCommands(cmds, continuation) {
    cancelOneShot();
    var seq = { cmds: cmds.slice(), queue: cmds.slice(), outstanding: null, timer: null,
        handler: null, continuation: continuation };
    oneShot = seq;

    var send = function () {
        window.qtobj.execcmd(seq.outstanding.cmd);
        seq.timer = setTimeout(onTimeout, ONESHOT_TIMEOUT_MS);
    };
    var onTimeout = function () {
        seq.timer = null;
        if (oneShot !== seq) {
            return;
        }
        set_comms_message('COMMAND TIMED OUT');
        window.qtobj.flush();
        send();
    };
    seq.handler = function (page) {
        if (oneShot !== seq) {
            return;
        }
        if (seq.outstanding !== null && seq.outstanding.page !== page) {
            qdebug('Oneshot cb discarding unwanted result: i2c=0x' +
                (typeof page === 'number' ? page.toString(16) : String(page)));
            return;
        }
        if (seq.timer !== null) {
            clearTimeout(seq.timer);
            seq.timer = null;
        }
        if (seq.queue.length > 0) {
            seq.outstanding = seq.queue.shift();
            send();
        } else {
            seq.outstanding = null;
            oneShot = null;
            if (typeof seq.continuation === 'function') {
                seq.continuation();
            }
        }
    };
    window.data_received_cb = seq.handler;
    seq.handler();
}

// ---------------------------------------------------------------------------
// Reply path
// ---------------------------------------------------------------------------

function splitLine(text) {
    var nl = text.indexOf('\n');
    if (nl < 0) {
        return [text, ''];
    }
    return [text.slice(0, nl + 1), text.slice(nl + 1)];
}

// Asked for every reply; a page keeps its address until it is left.
var onStackViewPage = null;

function onStackView() {
    if (onStackViewPage === null) {
        onStackViewPage = window.location.pathname.indexOf('stack-view.html') >= 0;
    }
    return onStackViewPage;
}

function onXFPScreen() {
    return window.location.href.indexOf('507-XFP') >= 0;
}

function setWarningLabel(visible) {
    var el = document.getElementById('warning_label');
    if (el) {
        el.style.display = visible ? '' : 'none';
        el.hidden = !visible;
    }
}

function replyByte(data, i) {
    return data.substr(3 * i, 2);
}

function replyByteCount(data) {
    return Math.floor((data.length + 1) / 3);
}

// A whole field of hexadecimal digits, or NaN: parseInt alone would take
// "4Z" for 4 and put the reply on the wrong page.
function hexField(text) {
    return /^[0-9A-Fa-f]+$/.test(text || '') ? parseInt(text, 16) : NaN;
}

// Parses the command line as sent. Every field is hexadecimal.
function parseCommand(cmdline) {
    var blank = cmdline.indexOf(' ');
    var type = blank < 0 ? cmdline : cmdline.slice(0, blank);
    var args = blank < 0 ? [] : cmdline.slice(blank + 1).replace(/\r?\n$/, '').replace(/\r$/, '').split(' ');
    var r = { type: type, page: null, start: 0, count: 0, value: null, bytes: [] };
    if (type === 'v') {
        r.page = hexField(args[0]);
        r.start = hexField(args[1]);
        r.count = hexField(args[2]);
    } else if (type === 'w') {
        r.page = hexField(args[0]);
        r.count = hexField(args[1]);
        r.value = args[2];
        r.start = hexField(args[3]);
    } else if (type === 'x') {
        r.page = hexField(args[0]);
        r.count = hexField(args[1]);
        r.start = hexField(args[2]);
        var tail = args.slice(3).join('').replace(/\.$/, '');
        r.bytes = tail.split(',').filter(function (b) { return b.length > 0; });
        r.value = r.bytes.join('');
    } else if (type === 'i\r\n') {
        r.page = PSEUDO_PAGE_I;
    } else if (type === 't\r\n') {
        r.page = PSEUDO_PAGE_T;
    }
    return r;
}

function commsLineFor(r) {
    if (r.type === 'v') {
        return r.type + ' ' + pageHex(r.page) + ' ' + pageHex(r.start) + ' ' + zeropad(r.count.toString(16), 4);
    }
    if (r.type === 'w') {
        return r.type + ' ' + pageHex(r.page) + ' ' + pageHex(r.count) + ' ' + r.value + ' ' + pageHex(r.start);
    }
    if (r.type === 'x') {
        return r.type + ' ' + pageHex(r.page) + ' ' + pageHex(r.count) + ' ' + pageHex(r.start) + ' ' + r.bytes.join(',');
    }
    return r.type.replace(/\r?\n$/, '');
}

// True when the data holds only whole bytes, two hexadecimal digits each,
// every one but the last followed by one separator. A separator that is
// itself a digit could as well be a byte cut short, so it is not one.
function wellFormedData(data) {
    return /^[0-9A-Fa-f]{2}([^0-9A-Fa-f][0-9A-Fa-f]{2})*[^0-9A-Fa-f]?$/.test(data);
}

// True when the reply's page and registers exist in the store.
function storablePage(page, first) {
    return Number.isInteger(page) && page >= 0 && page < PAGE_SLOTS &&
        Number.isInteger(first) && first >= 0 && first < 256;
}

// Registers past 255 do not exist; a reply that claims them stores only
// the ones that do. A reply that repeats what the store holds is not
// written out again: the whole store is serialised for storage, which is
// the costliest step of a reply.
function storeBytes(page, first, count, data) {
    var put = putBytes(page, first, count, data);
    if (put.changed) {
        store_i2c();
    }
    return put.count;
}

// storeBytes without writing the store to the page session: how many
// registers the reply held, and whether any of them changed.
function putBytes(page, first, count, data) {
    var space = window.i2c.local[0];
    var n = Math.min(count, replyByteCount(data), 256 - first);
    // A read of no registers leaves a page never read as it was: an empty
    // page would pass for one that has been read.
    if (!(n > 0)) {
        return { count: 0, changed: false };
    }
    if (!space[page]) {
        space[page] = [];
    }
    var changed = false;
    for (var i = 0; i < n; i++) {
        var value = replyByte(data, i);
        if (space[page][first + i] !== value) {
            space[page][first + i] = value;
            changed = true;
        }
    }
    return { count: n, changed: changed };
}

// Garbled on the line or not a reply to what was sent: nothing of it is
// stored, so the page keeps what it showed, and no reply handler runs (a
// one-shot read is then sent again when its time runs out).
function malformedReply(cmdline) {
    var what = cmdline.replace(/\r?\n$/, '');
    qdebug('Malformed reply ignored: ' + what);
    set_comms_message('MALFORMED REPLY: ' + what);
}

// A "true"/"false" flag in sessionStorage, written only when it changes:
// the refresh brings the same answer every few seconds.
function storeFlag(key, on) {
    var text = on ? 'true' : 'false';
    if (sessionStorage.getItem(key) !== text) {
        sessionStorage.setItem(key, text);
    }
}

function handle_reply(text) {
    var parts = splitLine(String(text));
    var model = parts[0];
    parts = splitLine(parts[1]);
    var cmdline = parts[0];
    var data = parts[1];

    if (model !== '507-KTE\r\n' && model !== '517-QLM\r\n') {
        show_alert('ERROR', 'Unhandled model: ' + model.replace(/\r?\n$/, ''));
        return;
    }
    if (model === QLM_MODEL_LINE) {
        handle_qlm_reply(text, cmdline, data);
        return;
    }
    var r = parseCommand(cmdline);
    var hasData = data.length > 0;

    if (r.type === 'v' && !(storablePage(r.page, r.start) && Number.isInteger(r.count))) {
        malformedReply(cmdline);
        return;
    }
    var storesData = r.type === 'v' || r.type === 'i\r\n' || r.type === 't\r\n';
    if (storesData && hasData && !wellFormedData(data)) {
        malformedReply(cmdline);
        return;
    }

    if (r.type === 'v') {
        if (onStackView()) {
            if (!hasData) {
                setWarningLabel(true);
                sessionStorage.setItem('failedRead', String(r.page));
            } else if (sessionStorage.getItem('failedRead') === String(r.page)) {
                setWarningLabel(false);
                sessionStorage.removeItem('failedRead');
            }
        }
        if (onKTVScreen()) {
            if (r.page === 0x50) {
                storeFlag('A0existsKTV', hasData);
            } else if (r.page === 0x58) {
                storeFlag('B0exists', hasData);
            }
        }
        if (hasData) {
            var n = storeBytes(r.page, r.start, r.count, data);
            if (r.page === 0x38 || r.page === 0x39) {
                var allZero = true;
                for (var i = 0; i < n; i++) {
                    if (parseInt(replyByte(data, i), 16) !== 0) {
                        allZero = false;
                        break;
                    }
                }
                storeFlag(r.page === 0x38 ? 'A0Exists' : 'A2Exists', !allZero);
            }
        }
    } else if (r.type === 'i\r\n') {
        if (hasData) {
            r.count = onXFPScreen() ? 63 : 7;
            storeBytes(PSEUDO_PAGE_I, 0, r.count, data);
        }
    } else if (r.type === 't\r\n') {
        if (hasData) {
            r.count = 12;
            storeBytes(PSEUDO_PAGE_T, 0, r.count, data);
        }
    } else if (r.type === 'z\r\n') {
        if (onXFPScreen()) {
            setWarningLabel(!hasData);
        } else if (hasData) {
            // Only an XFP converter answers z: wrong page set for this board.
            setWarningLabel(true);
        }
    }

    set_comms_message(commsLineFor(r));

    if (typeof r.page === 'number' && CLOG_PAGES.local[0].indexOf(r.page) >= 0) {
        write_clog_delta(r.page);
    }
    call_hook('on_data_recvd', text);
    if (typeof window.data_received_cb === 'function') {
        window.data_received_cb(r.page, r.start, r.count);
    }
}

// ---------------------------------------------------------------------------
// Common data handler and cached replay
// ---------------------------------------------------------------------------

function elementWanted(el, page, mediaConverter) {
    if (el.pages && !(mediaConverter && window.offline_mode)) {
        var present = el.pages.every(function (p) { return !!i2c_page(p); });
        return present && el.pages.indexOf(page) >= 0;
    }
    if (mediaConverter) {
        return true;
    }
    return el.page === page;
}

// What applyElement last put into each element: the markup it was given,
// with the children it made of it, and the colour with the form the
// browser keeps it in. An unchanged result is so recognised without
// parsing or serialising anything, and content that other code has put
// into the element since (new children) is not mistaken for our own.
var appliedContent = new WeakMap();

function applyElement(el) {
    var node = document.getElementById(el.id);
    if (!node) {
        if (typeof el.operation === 'function') {
            el.operation();
        }
        return;
    }
    var result = el.translate();
    if (!result) {
        throw new Error('element.translate() did not return a result for: ' + el.id);
    }
    // Only what differs from what is shown is written: a reply that
    // repeats the last one leaves the page as it is, with no style, layout
    // or paint work.
    var applied = appliedContent.get(node) || {};
    if (result.innerHTML !== undefined) {
        if (applied.html !== result.innerHTML || applied.last !== node.lastChild ||
            applied.count !== node.childNodes.length) {
            node.innerHTML = result.innerHTML;
            applied.html = result.innerHTML;
            applied.last = node.lastChild;
            applied.count = node.childNodes.length;
        }
    }
    if (result.colour !== undefined) {
        if (applied.colour !== result.colour || applied.colourShown !== node.style.color) {
            node.style.color = result.colour;
            applied.colour = result.colour;
            applied.colourShown = node.style.color;
        }
    }
    if (result.class !== undefined && node.className !== result.class) {
        node.className = result.class;
    }
    if (result.tooltip !== undefined && node.title !== String(result.tooltip)) {
        node.title = result.tooltip;
    }
    appliedContent.set(node, applied);
}

function common_data_handler(page) {
    var mediaConverter = onKTVScreen();
    [window.specs, window.commonspecs].forEach(function (specs) {
        if (!specs || !specs.elements) {
            return;
        }
        specs.elements.forEach(function (el) {
            if (!elementWanted(el, page, mediaConverter)) {
                return;
            }
            // A page not yet read makes its decoder throw; the element keeps
            // its old content and the others still update.
            try {
                applyElement(el);
            } catch (e) {
                qdebug(e && e.message ? e.message : String(e));
            }
        });
    });
}

function loadCachedi2c() {
    var ds = getRefreshDataset();
    var missing = false;
    if (ds) {
        forEachPage(ds.oneshot, function (m, s, p) {
            if (!window.i2c[m][s][p]) {
                qdebug('WARNING: cached i2c failed due to page 0x' + pageHex(p) + ' not yet existing');
                missing = true;
            }
        });
    }
    if (missing) {
        return;
    }
    for (var p = 0; p < PAGE_SLOTS; p++) {
        if (i2c_page(p)) {
            common_data_handler(p);
        }
    }
}

function loadCachedMediaConverteri2c() {
    MEDIA_CONVERTER_CACHED_PAGES.forEach(function (p) {
        if (i2c_page(p)) {
            common_data_handler(p);
        }
    });
}

// ---------------------------------------------------------------------------
// Continuous log
// ---------------------------------------------------------------------------

function clogHandle() {
    var h = readJSON(sessionStorage, 'clog_file_handle', -1);
    return (h === null || h === undefined) ? -1 : h;
}

function clogRecordingActive() {
    return window.recording_active === true || clogHandle() !== -1;
}

function clogEntry(module, memoryspace, page) {
    var regs = window.i2c[module][memoryspace][page];
    return { module: module, memoryspace: memoryspace, page: '0x' + page.toString(16), reg: regs ? regs : null };
}

function clogRecord(description, state) {
    return JSON.stringify({ description: description, datetime: format_datetime(new Date()), state: state }) + '\r\n';
}

function write_clog_header(handle) {
    var state = [];
    MODULES.forEach(function (m) {
        CLOG_PAGES[m].forEach(function (pages, s) {
            if (!window.i2c[m] || !window.i2c[m][s]) {
                return;
            }
            pages.forEach(function (p) { state.push(clogEntry(m, s, p)); });
        });
    });
    clogWrite(handle, clogRecord('header', state));
}

function clogRecords() {
    var n = Number(sessionStorage.getItem('clog_records'));
    return isFinite(n) && n > 0 ? n : 0;
}

// The log as the ribbon's record control shows it: its file, when it
// started and stopped (ms since the epoch, null when not known) and how
// many records went to the file.
function clogStatus() {
    var time = function (key) {
        var v = readJSON(sessionStorage, key, null);
        return typeof v === 'number' ? v : null;
    };
    return {
        active: clogRecordingActive(),
        path: sessionStorage.getItem('clog_file_path'),
        startedAt: time('clog_start_time'),
        stoppedAt: time('clog_stop_time'),
        records: clogRecords(),
    };
}

// The bridge answers false when a record did not reach the file (a full
// disk, a removed drive). Recording then stops at once and says so: a log
// that silently misses records would be taken for a complete one. A record
// counts as written when it is handed to the file; every one that failed
// (several may be on their way when the first failure comes back) is taken
// off again, as long as it belongs to the log the count is about.
function clogWrite(handle, record) {
    var log = sessionStorage.getItem('clog_start_time');
    sessionStorage.setItem('clog_records', String(clogRecords() + 1));
    window.qtobj.fwrite(handle, record, function (written) {
        if (written !== false) {
            return;
        }
        if (sessionStorage.getItem('clog_start_time') === log) {
            sessionStorage.setItem('clog_records', String(Math.max(0, clogRecords() - 1)));
        }
        if (clogHandle() === handle) {
            show_alert('ERROR', 'The continuous log could not be written to ' +
                sessionStorage.getItem('clog_file_path') +
                ' (is the disk full?). Recording has stopped; the records written so far are kept.');
            stopRecordingCLog();
        }
    });
}

function write_clog_delta(page) {
    var handle = clogHandle();
    if (handle === -1 || !window.qtobj) {
        return;
    }
    clogWrite(handle, clogRecord('delta', [clogEntry('local', 0, page)]));
}

function startRecordingCLog(filePath) {
    if (clogRecordingActive()) {
        show_alert('ERROR', 'Recording is already active');
        return;
    }
    window.qtobj.fopen(filePath, function (handle) {
        var h = Number(handle);
        if (h >= 0) {
            sessionStorage.setItem('clog_file_handle', JSON.stringify(h));
            sessionStorage.setItem('clog_file_path', filePath);
            sessionStorage.setItem('clog_start_time', JSON.stringify(Date.now()));
            sessionStorage.removeItem('clog_stop_time');
            sessionStorage.setItem('clog_records', '0');
            window.recording_active = true;
            write_clog_header(h);
            call_hook('on_recording_active', true);
        } else {
            // Nothing would be recorded, and nothing else would say so.
            show_alert('ERROR', 'The continuous log could not be created as ' + filePath +
                '. Choose a folder you can write to. Nothing is being recorded.');
        }
        // Reload so the refresh restarts with the log pages included.
        reload_page();
    });
}

function stopRecordingCLog() {
    var handle = clogHandle();
    if (handle === -1) {
        return;
    }
    window.qtobj.fclose(handle);
    window.qtobj.show_directory(sessionStorage.getItem('clog_file_path') || '');
    sessionStorage.setItem('clog_file_handle', JSON.stringify(-1));
    sessionStorage.setItem('clog_stop_time', JSON.stringify(Date.now()));
    window.recording_active = false;
    call_hook('on_recording_active', false);
    reload_page();
}

// ---------------------------------------------------------------------------
// Offline mode
// ---------------------------------------------------------------------------

function setOfflineMode(enabled) {
    var on = !!enabled;
    window.offline_mode = on;
    sessionStorage.setItem('offline_mode', JSON.stringify(on));
    if (!on) {
        // Snapshot data must not pass for live data.
        window.i2c = empty_i2c();
        store_i2c();
    }
    call_hook('on_offline_mode_enabled', on);
    reload_page();
}

function offlineModeEnabled() {
    return window.offline_mode === true;
}

// ---------------------------------------------------------------------------
// Debug-comms line
// ---------------------------------------------------------------------------

function set_comms_message(msg) {
    call_hook('on_set_commsMsg', msg);
    if (!window.show_debug_comms) {
        return;
    }
    var el = document.getElementById('serial_data');
    if (!el) {
        return;
    }
    el.textContent = msg;
    el.className = '';
    if (commsFadeTimer !== null) {
        clearTimeout(commsFadeTimer);
    }
    commsFadeTimer = setTimeout(function () {
        commsFadeTimer = null;
        el.className = 'fade-out';
    }, COMMS_FADE_MS);
}

function set_show_debug_comms(enabled) {
    var on = !!enabled;
    window.show_debug_comms = on;
    localStorage.setItem('show_debug_comms', JSON.stringify(on));
    if (!on) {
        if (commsFadeTimer !== null) {
            clearTimeout(commsFadeTimer);
            commsFadeTimer = null;
        }
        var el = document.getElementById('serial_data');
        if (el) {
            el.textContent = '';
        }
    }
}

function get_show_debug_comms() {
    return window.show_debug_comms === true;
}

// ---------------------------------------------------------------------------
// 517-QLM replies
// ---------------------------------------------------------------------------

// The 517-QLM answers its own commands: the start command "n 63 01 1986"
// with the board's identity as text, and "mf00r 00 00 PP SS CCC" with
// register bytes as every read gives them. The module's default refresh
// reads each page whole ("mf00r 00 00 PP 00 100", as "v PP 00 0100" does),
// so the last two fields are the first register and the count. The pages
// write with "mf00w", the read's fields followed by the bytes as a block
// write gives them. Pages are stored where every page read is kept, module
// "local", memory space 0: nothing tells which end a 517-QLM page belongs
// to, so none is moved to "remote".
var QLM_MODEL_LINE = '517-QLM\r\n';
var QLM_START_COMMAND = 'n 63 01 1986\r\n';
// What the start command's reply is handed to the reply handler as, in
// place of a page number (the one-shot sequencer waits for it by this).
var QLM_START_KEY = 'start';
var QLM_IDENTITY_KEY = 'qlm_identity';

// The two leading fields of mf00r and mf00w; only "00 00" is known, so
// only its replies have a place in the store.
function qlmOwnRegisters(a, b) {
    return a === '00' && b === '00';
}

// Parses a 517-QLM command line as sent; every numeric field hexadecimal.
// { type, page, start, count, value, bytes }; page is NaN when the command
// does not address a page of the store, null for commands without one.
function parseQlmCommand(cmdline) {
    var blank = cmdline.indexOf(' ');
    var type = blank < 0 ? cmdline : cmdline.slice(0, blank);
    var args = blank < 0 ? [] : cmdline.slice(blank + 1).replace(/\r?\n$/, '').replace(/\r$/, '').split(' ');
    var r = { type: type, page: null, start: 0, count: 0, value: null, bytes: [] };
    if (type === 'mf00r' || type === 'mf00w') {
        var own = qlmOwnRegisters(args[0], args[1]);
        var fields = type === 'mf00r' ? 5 : 6;
        r.page = own && args.length === fields ? hexField(args[2]) : NaN;
        r.start = hexField(args[3]);
        r.count = hexField(args[4]);
        if (type === 'mf00w') {
            r.bytes = (args[5] || '').replace(/\.$/, '').split(',').filter(function (b) { return b.length > 0; });
            r.value = r.bytes.join('');
        }
    } else if (cmdline === QLM_START_COMMAND) {
        r.page = QLM_START_KEY;
    }
    return r;
}

function handle_qlm_reply(text, cmdline, data) {
    var r = parseQlmCommand(cmdline);
    r.cmdline = cmdline;
    r.hasData = data.length > 0;
    r.stored = 0;

    if (r.type === 'mf00r' || r.type === 'mf00w') {
        if (!(storablePage(r.page, r.start) && Number.isInteger(r.count))) {
            malformedReply(cmdline);
            return;
        }
    }
    if (r.type === 'mf00r') {
        if (r.hasData && !wellFormedData(data)) {
            malformedReply(cmdline);
            return;
        }
        if (r.hasData) {
            var put = putBytes(r.page, r.start, r.count, data);
            r.stored = put.count;
            if (put.changed) {
                qlm_store_soon();
            }
        }
    } else if (r.page === QLM_START_KEY) {
        r.identity = data;
        // A start command the board refused leaves the identity it gave
        // before.
        if (r.hasData) {
            sessionStorage.setItem(QLM_IDENTITY_KEY, data);
        }
    }

    var line = cmdline.replace(/\r?\n$/, '');
    set_comms_message(r.page === QLM_START_KEY && r.hasData ? line + ': ' + data : line);

    if (r.type === 'mf00r' && CLOG_PAGES.local[0].indexOf(r.page) >= 0) {
        write_clog_delta(r.page);
    }
    // The pages made for another module learn that a 517-QLM answers.
    call_hook('on_qlm_reply', r);
    call_hook('on_data_recvd', text);
    if (typeof window.data_received_cb === 'function') {
        window.data_received_cb(r.page, r.start, r.count, r);
    }
}

// The module's refresh reads 112 whole pages over and over; writing the
// whole store to the page session after every one of them would cost the
// page more than everything else it does with a reply. The store is written
// once the replies of a quarter of a second are in, and when the page goes.
var QLM_STORE_DELAY_MS = 250;
var qlmStoreTimer = null;

function qlm_store_now() {
    if (qlmStoreTimer !== null) {
        clearTimeout(qlmStoreTimer);
        qlmStoreTimer = null;
        store_i2c();
    }
}

function qlm_store_soon() {
    if (qlmStoreTimer === null) {
        qlmStoreTimer = setTimeout(qlm_store_now, QLM_STORE_DELAY_MS);
    }
}

if (typeof window !== 'undefined' && typeof window.addEventListener === 'function') {
    window.addEventListener('pagehide', qlm_store_now);
}

// The board's identity as its start command last gave it, or null.
function qlmIdentity() {
    return sessionStorage.getItem(QLM_IDENTITY_KEY);
}
