#!/usr/bin/env python3
"""Gives the viewable top-level X window with the given title the keyboard
focus and types one key into it through XTEST, as a technician answering a
message box with the keyboard would (Return takes its default button).
Exits 1 when there is no such window. Uses $DISPLAY."""

import sys

from Xlib import X, XK, display
from Xlib.error import XError
from Xlib.ext import xtest


def find(parent, title):
    try:
        children = parent.query_tree().children
    except XError:
        return None
    for child in children:
        try:
            name = child.get_wm_name()
            if isinstance(name, bytes):
                name = name.decode(errors="replace")
            if name == title and child.get_attributes().map_state == X.IsViewable:
                return child
        except XError:
            continue
        found = find(child, title)
        if found is not None:
            return found
    return None


def main():
    title = sys.argv[1]
    key = sys.argv[2] if len(sys.argv) > 2 else "Return"
    d = display.Display()
    window = find(d.screen().root, title)
    if window is None:
        return 1
    window.set_input_focus(X.RevertToParent, X.CurrentTime)
    d.sync()
    code = d.keysym_to_keycode(XK.string_to_keysym(key))
    xtest.fake_input(d, X.KeyPress, code)
    xtest.fake_input(d, X.KeyRelease, code)
    d.sync()
    return 0


if __name__ == "__main__":
    sys.exit(main())
