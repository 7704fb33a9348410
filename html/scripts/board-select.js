/* Board selection: which page set the module's pages open with. The choice
   is kept in localStorage "currentBoard" (the header's board-type switch
   writes it too) and opened at once on the next start. */

"use strict";

// Revision of the page set. Stored choices from another revision may name
// pages that no longer exist, so a change forgets everything stored.
const GUI_REVISION = "A4";

// Home page of each page set, relative to this page (qrc:/html/).
const BOARD_HOMES = {
    "507-KTE": "507-KTE/stack-view.html",
    "507-KTV2": "507-KTV2/main-view.html",
    "507-XFP": "507-XFP/XFP-main-view.html",
};

function boardHomeAddress(board, base) {
    return BOARD_HOMES[board] ? new URL(BOARD_HOMES[board], base).href : null;
}

// A stored address is only followed when it is one of the home pages: a
// damaged or foreign entry must not leave the user on a blank page.
function knownHome(addressText, base) {
    if (typeof addressText !== "string" || addressText === "") return null;
    const homes = Object.keys(BOARD_HOMES).map(function (b) { return boardHomeAddress(b, base); });
    return homes.indexOf(addressText) >= 0 ? addressText : null;
}

// What the page does at start: { clear, go } where clear says the stored
// revision differs, go is the address to open at once (or null).
function startDecision(storedRevision, storedBoard, base) {
    const clear = storedRevision !== GUI_REVISION;
    return { clear: clear, go: clear ? null : knownHome(storedBoard, base) };
}

function chooseBoard(board) {
    const target = boardHomeAddress(board, document.baseURI);
    if (!target) return;
    localStorage.setItem("currentBoard", target);
    window.location.href = target;
}

function startBoardSelect() {
    const decision = startDecision(localStorage.getItem("guiRevision"), localStorage.getItem("currentBoard"),
        document.baseURI);
    if (decision.clear) localStorage.clear();
    localStorage.setItem("guiRevision", GUI_REVISION);
    if (decision.go) {
        window.location.replace(decision.go);
        return;
    }
    if (localStorage.getItem("currentBoard") !== null) localStorage.removeItem("currentBoard");
    document.querySelectorAll("[data-board]").forEach(function (el) {
        el.addEventListener("click", function () { chooseBoard(el.dataset.board); });
    });
    document.body.hidden = false;
}

if (typeof document !== "undefined" && typeof window !== "undefined") {
    document.addEventListener("DOMContentLoaded", startBoardSelect);
}

if (typeof module !== "undefined" && module.exports) {
    module.exports = { GUI_REVISION, BOARD_HOMES, boardHomeAddress, knownHome, startDecision };
}
