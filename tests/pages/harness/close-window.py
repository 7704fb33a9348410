#!/usr/bin/env python3
"""Closes the top-level X windows with the given title, as a window
manager's close button would (WM_DELETE_WINDOW). Prints how many it closed;
exits 1 when there was none. Uses $DISPLAY."""

import sys

from Xlib import X, display, protocol
from Xlib.error import XError


def windows(parent, title):
    """The viewable windows with this title, at any depth."""
    try:
        children = parent.query_tree().children
    except XError:  # gone meanwhile
        return
    for child in children:
        try:
            name = child.get_wm_name()
            if isinstance(name, bytes):
                name = name.decode(errors="replace")
            if name == title and child.get_attributes().map_state == X.IsViewable:
                yield child
                continue
        except XError:
            continue
        yield from windows(child, title)


def main():
    title = sys.argv[1]
    d = display.Display()
    root = d.screen().root
    delete = d.intern_atom("WM_DELETE_WINDOW")
    protocols = d.intern_atom("WM_PROTOCOLS")
    closed = 0
    for window in windows(root, title):
        event = protocol.event.ClientMessage(
            window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
        closed += 1
    d.flush()
    print(closed)
    return 0 if closed else 1


if __name__ == "__main__":
    sys.exit(main())
