// Files through the bridge, for the pages that save and load them (the
// advanced pages of the 507-KTE and the 507-KTV2): the dialog and file slots
// as promises, and a loaded register snapshot shown in offline mode.
//
// Loaded after qtcomms.js and misc.js; the file formats are stack-files.js's.

/* eslint-disable no-unused-vars */

// A bridge slot as a promise of its result.
function bridgeCall(name) {
    var args = Array.prototype.slice.call(arguments, 1);
    return new Promise(function (resolve) {
        var r = window.qtobj[name].apply(window.qtobj, args.concat([function (v) { resolve(v); }]));
        if (r !== undefined && r !== null && typeof r.then === 'function') {
            r.then(resolve);
        }
    });
}

function alertBox(title, text) {
    return bridgeCall('alert_dialog', title, text);
}

function confirmBox(title, text) {
    return bridgeCall('confirm_dialog', title, text).then(function (a) { return String(a) === 'true'; });
}

// Writes a whole text file; rejects with the path when it cannot.
async function writeTextFile(path, text) {
    var handle = Number(await bridgeCall('fopen', path));
    if (!(handle >= 0)) {
        throw new Error('Unable to open "' + path + '" for writing.');
    }
    var ok = await bridgeCall('fwrite', handle, text);
    await bridgeCall('fclose', handle);
    if (ok !== true && String(ok) !== 'true') {
        throw new Error('Unable to write "' + path + '".');
    }
}

// Text of a file the user picks; null when cancelled.
async function pickTextFile(caption, filter) {
    sessionStorage.removeItem('fileName');
    var text = await bridgeCall('get_text_file', caption, filter, '', FILE_DIALOG_KEY);
    if (text) {
        return String(text);
    }
    // The chosen path comes with its own signal; give it a moment.
    await new Promise(function (r) { setTimeout(r, 50); });
    var path = sessionStorage.getItem('fileName');
    if (path) {
        throw new Error('"' + path + '" could not be read, or it is empty.');
    }
    return null;
}

// True when the store holds any page of any module or memory space.
function storeHasData(store) {
    return ['local', 'remote'].some(function (m) {
        return (store[m] || []).some(function (space) {
            return (space || []).some(function (p) { return !!p; });
        });
    });
}

// Shows a checked snapshot's register store in place of the board: the
// refresh stops, the port in use is remembered (only when coming from live
// data: a second snapshot keeps the live port) and let go, and once the user
// has read the notice the pages reload in offline mode.
function enterSnapshotMode(store) {
    var already = offlineModeEnabled();
    stopDataRefresh();
    if (!already) {
        var selected = window.portinfo && window.portinfo.selected !== undefined ? window.portinfo.selected : NO_PORT_NAME;
        sessionStorage.setItem('preOfflineCOM', selected);
    }
    if (window.portinfo) {
        window.portinfo.selected = NO_PORT_NAME;
    }
    window.qtobj.update_port_selection(NO_PORT_NAME);
    window.i2c = store;
    store_i2c();
    return alertBox(already ? 'Loaded new snapshot' : 'Entered OFFLINE data mode',
        "Press 'Exit Offline Mode' to return to LIVE data").then(function () { setOfflineMode(true); });
}
