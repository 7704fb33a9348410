#!/usr/bin/env python3
"""Keyboard input for the program under Xvfb, through the XTEST extension,
as a technician's keyboard would give it, and the window manager's close
button. Uses $DISPLAY.

  keys.py focus TITLE        give the input focus to the window whose title
                             contains TITLE (exit 1 when there is none)
  keys.py press COMBO...     e.g. ctrl+o, ctrl+shift+s, Return, Escape
  keys.py type TEXT          type TEXT character by character
  keys.py close TITLE        ask every window titled exactly TITLE to close
                             (WM_DELETE_WINDOW), as a window manager's close
                             button does (exit 1 when there is none)

Without a window manager nobody moves the focus for us, so the caller
focuses the window it means before pressing anything.
"""

import sys
import time

from Xlib import X, XK, display, protocol
from Xlib.error import XError
from Xlib.ext import xtest

MODIFIERS = {"ctrl": "Control_L", "shift": "Shift_L", "alt": "Alt_L"}


def windows(parent, matches):
    """The viewable windows whose title matches, at any depth; not the ones
    inside a window that matched."""
    try:
        children = parent.query_tree().children
    except XError:  # gone meanwhile
        return
    for child in children:
        try:
            name = child.get_wm_name()
            if isinstance(name, bytes):
                name = name.decode(errors="replace")
            if name and matches(name) and child.get_attributes().map_state == X.IsViewable:
                yield child
                continue
        except XError:
            continue
        yield from windows(child, matches)


def close(d, window):
    protocols = d.intern_atom("WM_PROTOCOLS")
    delete = d.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(
        window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(event, event_mask=X.NoEventMask)


def keycode(d, keysym):
    code = d.keysym_to_keycode(keysym)
    if not code:
        raise SystemExit(f"no key for keysym {keysym:#x}")
    # The keysym sits on the shifted level when the plain level differs.
    shifted = d.keycode_to_keysym(code, 0) != keysym
    return code, shifted


def tap(d, code, shifted=False, modifiers=()):
    held = [d.keysym_to_keycode(XK.string_to_keysym(MODIFIERS[m])) for m in modifiers]
    if shifted and "shift" not in modifiers:
        held.append(d.keysym_to_keycode(XK.string_to_keysym("Shift_L")))
    for m in held:
        xtest.fake_input(d, X.KeyPress, m)
    xtest.fake_input(d, X.KeyPress, code)
    xtest.fake_input(d, X.KeyRelease, code)
    for m in reversed(held):
        xtest.fake_input(d, X.KeyRelease, m)
    d.sync()
    time.sleep(0.01)  # pacing only; correctness never depends on it


def char_keysym(ch):
    names = {"/": "slash", "-": "minus", ".": "period", "_": "underscore", " ": "space",
             ":": "colon", "~": "asciitilde"}
    keysym = XK.string_to_keysym(names.get(ch, ch))
    if not keysym:
        raise SystemExit(f"cannot type {ch!r}")
    return keysym


def main():
    d = display.Display()
    verb, args = sys.argv[1], sys.argv[2:]
    if verb == "focus":
        window = next(windows(d.screen().root, lambda name: args[0] in name), None)
        if window is None:
            return 1
        window.set_input_focus(X.RevertToParent, X.CurrentTime)
        d.sync()
        return 0
    if verb == "press":
        for combo in args:
            *mods, key = combo.split("+")
            code, shifted = keycode(d, XK.string_to_keysym(key))
            tap(d, code, shifted and not mods, mods)
        return 0
    if verb == "type":
        for ch in args[0]:
            code, shifted = keycode(d, char_keysym(ch))
            tap(d, code, shifted)
        return 0
    if verb == "close":
        found = list(windows(d.screen().root, lambda name: name == args[0]))
        for window in found:
            close(d, window)
        d.flush()
        return 0 if found else 1
    raise SystemExit(f"unknown verb {verb}")


if __name__ == "__main__":
    sys.exit(main())
