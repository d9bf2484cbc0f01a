#!/usr/bin/python3
"""The share sheet as a screen reader sees it, through AT-SPI.

    sheet_accessibility.py tree PID [TEXT]   prints the accessibility tree of process PID,
                                             once it shows TEXT (default: the sheet's window)
    sheet_accessibility.py press PID NAME    a screen reader's "activate" on the button NAME

Exits 1 when the sheet does not show up within 20 seconds, or the button is not there or does
not take the action.
"""
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# Atspi.Action's calls warn that they are deprecated in some releases, not in others.
warnings.simplefilter("ignore", DeprecationWarning)

WAIT_SECONDS = 20
# The states a screen reader tells about; the rest (enabled, sensitive, ...) only adds noise.
TOLD_STATES = ("focusable", "focused", "showing")


def application(pid):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except gi.repository.GLib.Error:
            continue
    return None


def action_names(node):
    try:
        count = node.get_n_actions()
        names = [node.get_action_name(index) for index in range(count)]
    except gi.repository.GLib.Error:
        return []
    return list(dict.fromkeys(names))


def lines(node, depth=0):
    states = node.get_state_set()
    told = [name for name in TOLD_STATES if states.contains(getattr(Atspi.StateType, name.upper()))]
    line = "  " * depth + f'{node.get_role_name()} "{node.get_name()}"'
    if told:
        line += f" [{', '.join(told)}]"
    actions = [name for name in action_names(node) if name != "SetFocus"]
    if actions:
        line += f" actions: {', '.join(actions)}"
    found = [line]
    for index in range(node.get_child_count()):
        child = node.get_child_at_index(index)
        if child is not None:
            found.extend(lines(child, depth + 1))
    return found


def tree(pid, until):
    deadline = time.monotonic() + WAIT_SECONDS
    text = ""
    while time.monotonic() < deadline:
        app = application(pid)
        if app is not None:
            try:
                text = "\n".join(lines(app))
            except gi.repository.GLib.Error:
                text = ""
            if until in text:
                print(text)
                return 0
        time.sleep(0.2)
    print(f"the sheet did not show {until!r} within {WAIT_SECONDS} s; last seen:\n{text}", file=sys.stderr)
    return 1


def find_button(node, name):
    if node.get_role() == Atspi.Role.PUSH_BUTTON and node.get_name() == name:
        return node
    for index in range(node.get_child_count()):
        child = node.get_child_at_index(index)
        found = find_button(child, name) if child is not None else None
        if found is not None:
            return found
    return None


def press(pid, name):
    deadline = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < deadline:
        app = application(pid)
        button = find_button(app, name) if app is not None else None
        if button is not None:
            names = [button.get_action_name(index) for index in range(button.get_n_actions())]
            if "Press" not in names:
                print(f'the button "{name}" offers no Press action: {names}', file=sys.stderr)
                return 1
            return 0 if button.do_action(names.index("Press")) else 1
        time.sleep(0.2)
    print(f'no button "{name}" within {WAIT_SECONDS} s', file=sys.stderr)
    return 1


def main(arguments):
    if len(arguments) >= 2 and arguments[0] == "tree":
        return tree(int(arguments[1]), arguments[2] if len(arguments) > 2 else 'frame "Share with Velk"')
    if len(arguments) == 3 and arguments[0] == "press":
        return press(int(arguments[1]), arguments[2])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
