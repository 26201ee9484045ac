#!/usr/bin/python3
"""Reads the running launcher the way a screen reader does, through AT-SPI.

  read_launcher.py tree [NAME ...]   prints every object of the launcher's window with its role, name
                                     and description; fails when a control (button, progress bar)
                                     has no name, or when a NAME given is not among the names
  read_launcher.py focused           prints the name of the control that has the keyboard focus
                                     (an empty line when none has)
  read_launcher.py events SECONDS    records, for SECONDS, the name changes and value changes the
                                     launcher announces; fails unless the status line's text and the
                                     progress bar's value were announced
The launcher must run with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 on the same session bus.
"""
import sys
import time

import pyatspi

CONTROL_ROLES = {pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_PROGRESS_BAR, pyatspi.ROLE_CHECK_BOX,
                 pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_TEXT}


def find_launcher(timeout=20):
    deadline = time.time() + timeout
    while time.time() < deadline:
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == "vorlan-launcher":
                return app
        time.sleep(0.5)
    sys.exit("read_launcher: no application named vorlan-launcher on the accessibility bus")


def walk(node, depth, rows):
    state = node.getState()
    rows.append((depth, node.getRole(), node.getRoleName(), node.name or "", node.description or "",
                 state.contains(pyatspi.STATE_SHOWING), state.contains(pyatspi.STATE_FOCUSED)))
    for child in node:
        if child is not None:
            walk(child, depth + 1, rows)


def tree(expected_names):
    rows = []
    walk(find_launcher(), 0, rows)
    unnamed = []
    for depth, role, role_name, name, description, showing, _ in rows:
        mark = "" if showing else "  (hidden)"
        print(f"{'  ' * depth}{role_name}: {name!r}{' - ' + repr(description) if description else ''}{mark}")
        if role in CONTROL_ROLES and showing and not name:
            unnamed.append(role_name)
    names = {row[3] for row in rows if row[5]}
    missing = [name for name in expected_names if name not in names]
    if unnamed:
        sys.exit(f"read_launcher: controls without a name: {unnamed}")
    if missing:
        sys.exit(f"read_launcher: not found among the shown names: {missing}")
    controls = sum(1 for row in rows if row[1] in CONTROL_ROLES and row[5])
    print(f"read_launcher: {controls} controls shown, each with a name and a role")


def focused():
    rows = []
    walk(find_launcher(), 0, rows)
    print(next((row[3] for row in rows if row[6]), ""))


def events(seconds):
    seen = {"name": [], "value": []}

    def on_event(event):
        try:
            role = event.source.getRole()
        except Exception:
            return
        if event.type.endswith("accessible-name") and role == pyatspi.ROLE_LABEL:
            seen["name"].append(event.source.name)
        elif "value" in event.type and role == pyatspi.ROLE_PROGRESS_BAR:
            seen["value"].append(event.source.queryValue().currentValue)

    find_launcher()
    pyatspi.Registry.registerEventListener(on_event, "object:property-change:accessible-name",
                                           "object:property-change:accessible-value", "object:value-changed")
    from gi.repository import GLib
    GLib.timeout_add(int(seconds * 1000), pyatspi.Registry.stop)
    pyatspi.Registry.start()
    for text in dict.fromkeys(seen["name"]):
        print(f"announced text: {text!r}")
    values = sorted(set(seen["value"]))
    print(f"announced progress values: {values[:3]}...{values[-3:]}" if values else "announced progress values: none")
    if not seen["name"] or not values:
        sys.exit("read_launcher: the status line or the progress bar changed without an announcement")


if __name__ == "__main__":
    if len(sys.argv) >= 2 and sys.argv[1] == "tree":
        tree(sys.argv[2:])
    elif len(sys.argv) == 2 and sys.argv[1] == "focused":
        focused()
    elif len(sys.argv) == 3 and sys.argv[1] == "events":
        events(float(sys.argv[2]))
    else:
        sys.exit(__doc__)
