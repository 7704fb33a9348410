/* Snapshot comparison on the 507-KTE advanced page: a baseline register
   snapshot compared with the live board (read afresh) or with a second
   snapshot, shown page by page with what the changes mean
   (snapshot-compare.js), and saved as a text or HTML report.

   Loaded after advanced.js, whose operation(), readPages() and buttons it
   shares, and after snapshot-compare.js with the decoders it needs. */

"use strict";

const COMPARE_REPORT_FILTER = "Text report (*.txt);;HTML report (*.html)";

const compare = {
    baseline: null,   // { store, name, time }
    result: null,     // compareStores() with its meta
};

// The compare buttons share the page's busy state; comparing with the
// board needs the live board.
BUTTONS.push("compare_baseline", "compare_board", "compare_file", "compare_export");
LIVE_ONLY.push("compare_board");

function fileNameOf(path) {
    return String(path || "").split("/").pop();
}

// A snapshot file picked by the user, checked as the page's own loader
// checks it; null when the dialog was cancelled.
async function pickSnapshot(caption) {
    const text = await pickTextFile(caption, SNAPSHOT_FILE_FILTER);
    if (text === null) return null;
    const checked = validateSnapshot(text, BOARD_TYPE);
    if (!checked.ok) throw new Error(checked.reason);
    return { store: checked.i2c, name: fileNameOf(sessionStorage.getItem("fileName")),
        time: checked.timeOfSnapshot || "unknown time" };
}

function showComparison() {
    const out = $("compare_result");
    const r = compare.result;
    out.innerHTML = r ? comparisonHtmlBody(r.result) : "";
    out.hidden = !r;
}

function chooseBaseline() {
    operation("compare_message", async function () {
        const snap = await pickSnapshot("Choose Baseline Snapshot");
        if (!snap) return;
        compare.baseline = snap;
        compare.result = null;
        showComparison();
        $("compare_baseline_name").textContent = snap.name + " (" + snap.time + ")";
        showMessage("compare_message", "Baseline: " + snap.name + ". Compare it with the board or with another snapshot.", "good");
    });
}

function requireBaseline() {
    if (!compare.baseline) throw new Error("Choose a baseline snapshot first.");
}

function setComparison(result, after) {
    compare.result = {
        result: result,
        meta: {
            title: "507-KTE register comparison",
            before: compare.baseline.name + " (taken " + compare.baseline.time + ")",
            after: after,
            when: format_datetime(new Date()).slice(0, 19),
        },
    };
    showComparison();
    const n = result.meanings.length;
    showMessage("compare_message", (result.pages.length ? result.pages.length + " page(s) differ" : "No differences") +
        (n ? "; " + n + " decoded change(s)." : "."), result.pages.length ? "" : "good");
}

// The live board as a store of only the pages read now: a page the board no
// longer answers must not pass for unchanged.
function compareWithBoard() {
    operation("compare_message", async function (pause) {
        requireBaseline();
        requireBoard();
        pause();
        showMessage("compare_message", "Reading the stack\u2026", "busy");
        await readPages(stackStatusPages());
        const pages = snapshotPages();
        await readPages(pages, function (page, i, n) {
            showMessage("compare_message", "Reading page 0x" + hex2(page) + " (" + (i + 1) + " of " + n + ")\u2026", "busy");
        });
        const live = JSON.parse(JSON.stringify(empty_i2c()));
        pages.concat(stackStatusPages()).forEach(function (p) { live.local[0][p] = window.i2c.local[0][p]; });
        const port = window.portinfo && window.portinfo.selected ? window.portinfo.selected : "the port";
        setComparison(compareStores(compare.baseline.store, live),
            "the board on " + port + ", read " + format_datetime(new Date()).slice(0, 19));
    });
}

function compareWithFile() {
    operation("compare_message", async function () {
        requireBaseline();
        const snap = await pickSnapshot("Choose Snapshot to Compare");
        if (!snap) return;
        setComparison(compareStores(compare.baseline.store, snap.store), snap.name + " (taken " + snap.time + ")");
    });
}

function exportComparison() {
    operation("compare_message", async function () {
        if (!compare.result) throw new Error("Compare first: there is no comparison to save.");
        const path = await bridgeCall("save_file_dialog", "Save Comparison Report", COMPARE_REPORT_FILTER,
            "register-comparison-" + filesStamp(new Date()) + ".txt", FILE_DIALOG_KEY);
        if (!path) return;
        const html = /\.html?$/i.test(String(path));
        const r = compare.result;
        await writeTextFile(String(path), html ? comparisonHtml(r.result, r.meta) : comparisonText(r.result, r.meta));
        showMessage("compare_message", "Comparison saved to " + path + ".", "good");
    });
}

if (typeof document !== "undefined") {
    document.addEventListener("DOMContentLoaded", function () {
        $("compare_baseline").addEventListener("click", chooseBaseline);
        $("compare_board").addEventListener("click", compareWithBoard);
        $("compare_file").addEventListener("click", compareWithFile);
        $("compare_export").addEventListener("click", exportComparison);
    });
}
