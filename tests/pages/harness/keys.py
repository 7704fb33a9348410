#!/usr/bin/env python3
"""Keyboard input for the program under Xvfb, through the XTEST extension,
as a technician's keyboard would give it. Uses $DISPLAY.

  keys.py focus TITLE        give the input focus to the window whose title
                             contains TITLE (exit 1 when there is none)
  keys.py press COMBO...     e.g. ctrl+o, ctrl+shift+s, Return, Escape
  keys.py type TEXT          type TEXT character by character

Without a window manager nobody moves the focus for us, so the caller
focuses the window it means before pressing anything.
"""

import sys
import time

from Xlib import X, XK, display
from Xlib.error import XError
from Xlib.ext import xtest

MODIFIERS = {"ctrl": "Control_L", "shift": "Shift_L", "alt": "Alt_L"}


def find(parent, part):
    try:
        children = parent.query_tree().children
    except XError:
        return None
    for child in children:
        try:
            name = child.get_wm_name()
            if isinstance(name, bytes):
                name = name.decode(errors="replace")
            if name and part in name and child.get_attributes().map_state == X.IsViewable:
                return child
        except XError:
            continue
        found = find(child, part)
        if found is not None:
            return found
    return None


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
        window = find(d.screen().root, args[0])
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
    raise SystemExit(f"unknown verb {verb}")


if __name__ == "__main__":
    sys.exit(main())
