/* The stack view shown for a 517-QLM module (a descriptor file of the
   user's own may still name it as the 517-QLM's home page, and the ribbon's
   Stack link leads here from any page). The stack view reads 507-KTE pages
   a 517-QLM does not have, and would wait for them for ever; instead it says
   which module this is and offers the 517-QLM's pages. A module is known
   for a 517-QLM by the module list's type, or by its first reply.

   Loaded after stack-view.js, whose board hook it wraps. */

"use strict";

(function () {
    const QLM_TYPE = "517-QLM";
    const QLM_HOME = "../517-QLM/main-view.html";
    let told = false;

    function tell() {
        if (told) return;
        told = true;
        // Nothing more is asked of the board: its answers would not come.
        if (typeof cancelOneShot === "function") cancelOneShot();
        if (typeof stopDataRefresh === "function") stopDataRefresh();
        ["preload_data", "loading_text"].forEach(function (id) {
            const el = document.getElementById(id);
            if (el) el.hidden = true;
        });
        // An empty stack would only say that nothing was found.
        document.querySelectorAll(".stack, .warnings").forEach(function (el) { el.hidden = true; });
        document.getElementById("qlm_notice").hidden = false;
        document.body.style.visibility = "visible";
    }

    // The selected module's type, from the bridge's module list.
    function isShownQlm(json) {
        try {
            const list = JSON.parse(String(json));
            const shown = Array.isArray(list) ? list.find(function (m) { return m && m.selected; }) : null;
            return !!shown && shown.type === QLM_TYPE;
        } catch (e) {
            return false;
        }
    }

    window.on_qlm_reply = tell;
    const pageHook = window.on_board_enabled;
    window.on_board_enabled = function (enabled) {
        if (!told && typeof pageHook === "function") pageHook(enabled);
    };

    function askModuleList() {
        const qt = window.qtobj;
        if (!qt || typeof qt.module_list !== "function") return;
        const answer = function (json) { if (isShownQlm(json)) tell(); };
        const r = qt.module_list(answer);
        if (r !== undefined && r !== null && typeof r.then === "function") r.then(answer);
    }

    document.addEventListener("DOMContentLoaded", function () {
        document.getElementById("qlm_open").addEventListener("click", function () {
            window.location.href = new URL(QLM_HOME, document.baseURI).href;
        });
        if (window.qtobj) {
            askModuleList();
            return;
        }
        const wait = setInterval(function () {
            if (window.qtobj) {
                clearInterval(wait);
                askModuleList();
            }
        }, 50);
    });
})();
