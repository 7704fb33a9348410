/* The ribbon's settings menu and module switcher. Runs in the "headerKTE"
   frame after header.js, whose helpers it uses ($, host, activate,
   setMenuOpen, fitFrame, closeMenus). The settings menu gives the project
   and program commands (they are the main window's, reached through the
   bridge); the switcher shows the project's modules when there are
   several, each with its type, port and board light, and choosing one
   shows its pages. Kept in a closure: header.js owns the frame's global
   names. */

"use strict";

(function () {
    // Menu entries and the bridge slot each calls.
    const COMMANDS = {
        "Menu-New": "new_project",
        "Menu-Open": "open_project",
        "Menu-Save": "save_project_file",
        "Menu-SaveAs": "save_project_as",
        "Menu-AddModules": "add_modules",
        "Menu-RemoveModule": "remove_module",
        "Menu-Help": "show_help_manual",
        "Menu-About": "show_about",
        "Menu-Exit": "exit_application",
    };
    // Board status numbers (the module's) to the light and the words.
    const BOARD_LIGHT = { 0: "status off", 1: "status partial", 2: "status good", 3: "status error", 4: "status error" };
    const BOARD_WORDS = {
        0: "not connected yet",
        1: "the board is connecting",
        2: "the board is connected",
        3: "the board has lost connection",
        4: "the board is unavailable",
    };

    /* ---------- pure helpers (also loaded by Node) ---------- */

    // The bridge's module list: an array, or empty when the text is not one.
    function parseModules(json) {
        try {
            const list = JSON.parse(json);
            return Array.isArray(list) ? list : [];
        } catch (e) {
            return [];
        }
    }

    function portText(port) {
        return !port || port === "<None>" ? "no port" : port;
    }

    function moduleLabel(module) {
        return module.type + " \u00b7 " + portText(module.port);
    }

    function moduleTitle(module) {
        return module.type + " on " + portText(module.port) + ": " +
            (BOARD_WORDS[Number(module.board)] || BOARD_WORDS[0]);
    }

    function boardLight(status) {
        return BOARD_LIGHT[Number(status)] || BOARD_LIGHT[0];
    }

    // A recent project's entry: its file name, and the folder it is in.
    function recentEntry(path) {
        const cut = path.lastIndexOf("/");
        return { name: path.slice(cut + 1), folder: cut > 0 ? path.slice(0, cut) : "/" };
    }

    if (typeof module !== "undefined" && module.exports) {
        module.exports = { parseModules, moduleLabel, moduleTitle, boardLight, recentEntry };
    }
    if (typeof document === "undefined" || typeof window === "undefined" || !window.parent ||
        typeof host === "undefined") {
        return;
    }

    /* ---------- the bridge ---------- */

    // Calls a slot of the bridge; its result, if wanted, comes to `done`.
    function call(name, args, done) {
        const qt = host.qtobj;
        if (!qt || typeof qt[name] !== "function") return;
        const result = qt[name].apply(qt, args.concat(done ? [function (value) { done(value); }] : []));
        if (done && result !== undefined && result !== null && typeof result.then === "function") {
            result.then(done);
        }
    }

    /* ---------- settings menu ---------- */

    let moduleCount = 0;

    // The menu closes, and is seen to close, before a command runs: a
    // dialog the command opens holds the page, which would otherwise stay
    // painted with the menu open behind it.
    function afterClosing(action) {
        setMenuOpen(false);
        showRecent(false);
        requestAnimationFrame(function () { setTimeout(action, 0); });
    }

    function command(id) {
        if (id === "Menu-RemoveModule" && moduleCount < 2) return;
        afterClosing(function () { call(COMMANDS[id], []); });
    }

    function showRecent(open) {
        const list = $("recent-list");
        $("Menu-Recent").setAttribute("aria-expanded", open ? "true" : "false");
        if (!open) {
            list.hidden = true;
            fitFrame();
            return;
        }
        call("recent_projects", [], function (paths) {
            fillRecent(Array.isArray(paths) ? paths : []);
            list.hidden = false;
            fitFrame();
        });
    }

    function fillRecent(paths) {
        const list = $("recent-list");
        while (list.firstChild) list.removeChild(list.firstChild);
        if (paths.length === 0) {
            const none = document.createElement("a");
            none.className = "menu-item";
            none.setAttribute("aria-disabled", "true");
            none.textContent = "No recent projects";
            list.appendChild(none);
            return;
        }
        paths.forEach(function (path) {
            const entry = recentEntry(String(path));
            const item = document.createElement("a");
            item.className = "menu-item";
            item.setAttribute("role", "menuitem");
            item.tabIndex = 0;
            item.title = path;
            const name = document.createElement("span");
            name.className = "recent-name";
            name.textContent = entry.name;
            const folder = document.createElement("span");
            folder.className = "recent-folder";
            folder.textContent = entry.folder;
            item.appendChild(name);
            item.appendChild(folder);
            activate(item, function () {
                afterClosing(function () { call("open_recent_project", [path]); });
            });
            list.appendChild(item);
        });
    }

    /* ---------- module switcher ---------- */

    let shownList = null;  // the list text last shown
    let modules = [];

    function showModules(json) {
        const text = String(json);
        if (text === shownList) return;
        shownList = text;
        modules = parseModules(text);
        moduleCount = modules.length;

        const remove = $("Menu-RemoveModule");
        remove.setAttribute("aria-disabled", moduleCount < 2 ? "true" : "false");
        remove.title = moduleCount < 2 ? "The project's only module cannot be removed"
            : "Take the module shown here out of the project";

        const button = $("module-current");
        button.hidden = moduleCount < 2;
        if (moduleCount < 2) {
            showModuleList(false);
            return;
        }
        const current = modules.find(function (m) { return m.selected; }) || modules[0];
        $("module-current-light").className = boardLight(current.board);
        $("module-current-text").textContent = moduleLabel(current);
        button.title = "Shown: " + moduleTitle(current) + ". Choose another module of the project.";
        if (!$("module-list").hidden) fillModuleList();
    }

    function fillModuleList() {
        const list = $("module-list");
        while (list.firstChild) list.removeChild(list.firstChild);
        modules.forEach(function (module) {
            const item = document.createElement("a");
            item.className = "module-choice";
            item.setAttribute("role", "option");
            item.setAttribute("aria-selected", module.selected ? "true" : "false");
            item.tabIndex = 0;
            item.title = moduleTitle(module);
            item.dataset.module = String(module.id);
            const light = document.createElement("span");
            light.className = boardLight(module.board);
            const type = document.createElement("span");
            type.className = "module-type";
            type.textContent = module.type;
            const port = document.createElement("span");
            port.className = "module-port";
            port.textContent = module.port === "<None>" ? "no port" : module.port;
            const tick = document.createElement("span");
            tick.className = "tick";
            tick.textContent = module.selected ? "\u2713" : "";
            [light, type, port, tick].forEach(function (el) { item.appendChild(el); });
            activate(item, function () {
                showModuleList(false);
                // Its pages replace these: the native side loads them.
                if (!module.selected) call("select_module", [module.id]);
            });
            list.appendChild(item);
        });
    }

    function showModuleList(open) {
        const list = $("module-list");
        if (open) {
            closeMenus();
            fillModuleList();
            const button = $("module-current").getBoundingClientRect();
            list.style.left = Math.round(button.left) + "px";
        }
        list.hidden = !open;
        $("module-current").setAttribute("aria-expanded", open ? "true" : "false");
        fitFrame();
        if (open && list.firstChild) list.firstChild.focus();
    }

    /* ---------- wiring ---------- */

    function connectBridge() {
        const qt = host.qtobj;
        if (qt.module_list_updated && typeof qt.module_list_updated.connect === "function") {
            qt.module_list_updated.connect(showModules);
        }
        call("module_list", [], showModules);
    }

    function initMenu() {
        Object.keys(COMMANDS).forEach(function (id) {
            activate($(id), function () { command(id); });
        });
        activate($("Menu-Recent"), function () {
            showRecent($("Menu-Recent").getAttribute("aria-expanded") !== "true");
        });
        activate($("module-current"), function (ev) {
            if (ev) ev.stopPropagation();
            showModuleList($("module-list").hidden);
        });
        // Closing the settings menu closes its recent list too.
        new MutationObserver(function () {
            if ($("settings").hidden && !$("recent-list").hidden) showRecent(false);
        }).observe($("settings"), { attributes: true, attributeFilter: ["hidden"] });
        // A click anywhere else, here or in the page, closes the module list.
        const outside = function (ev) {
            if ($("module-list").hidden) return;
            if (ev && ev.target && ($("module-list").contains(ev.target) ||
                $("module-current").contains(ev.target))) return;
            showModuleList(false);
        };
        document.addEventListener("click", outside, true);
        host.document.addEventListener("click", outside, true);
        document.addEventListener("keydown", function (ev) {
            if (ev.key !== "Escape") return;
            if (!$("module-list").hidden) {
                showModuleList(false);
                $("module-current").focus();
            } else if (!$("settings").hidden) {
                setMenuOpen(false);
                $("settings-button").focus();
            }
        });

        if (host.qtobj) {
            connectBridge();
        } else {
            const wait = setInterval(function () {
                if (host.qtobj) {
                    clearInterval(wait);
                    connectBridge();
                }
            }, 50);
        }
    }

    document.addEventListener("DOMContentLoaded", initMenu);
})();
