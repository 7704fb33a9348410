// Files through the bridge, for the pages that save and load them (the
// advanced pages of every board, the trends page): the dialog and file
// slots as promises, and register snapshots saved, and loaded into offline
// mode.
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

// Asks where to save the register store as a snapshot of boardType (the
// file name proposed from namePrefix and the time) and writes it there.
// The path written, or null when the user chose none.
async function saveSnapshotFile(boardType, namePrefix) {
    var path = await bridgeCall('save_file_dialog', 'Save Register Snapshot', SNAPSHOT_FILE_FILTER,
        namePrefix + filesStamp(new Date()) + '.json', FILE_DIALOG_KEY);
    if (!path) {
        return null;
    }
    await writeTextFile(String(path), JSON.stringify(buildSnapshot(window.i2c, boardType, new Date())));
    return String(path);
}

// Lets the user pick a snapshot of boardType and shows it in offline mode;
// beforeOffline runs once the file has passed its checks. False when the
// user picked none; a refused file throws its reason.
async function loadSnapshotFile(boardType, beforeOffline) {
    var text = await pickTextFile('Load Register Snapshot', SNAPSHOT_FILE_FILTER);
    if (text === null) {
        return false;
    }
    var checked = validateSnapshot(text, boardType);
    if (!checked.ok) {
        throw new Error(checked.reason);
    }
    if (beforeOffline) {
        beforeOffline();
    }
    await enterSnapshotMode(checked.i2c);
    return true;
}
