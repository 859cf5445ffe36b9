#!/usr/bin/python3
# Reads the running program's accessibility tree over AT-SPI and checks it against the window's
# controls: each one is there with its role and its name in the language, and a press through
# AT-SPI's action works. Usage: atspi_tree.py <lang> <expected.json> <status-log>
import json
import sys
import time

import pyatspi

APP_NAME = "org.velloria.Velloria"
lang, expected_path = sys.argv[1], sys.argv[2]
expected = json.load(open(expected_path, encoding="utf-8"))


def find_app(timeout=60.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == APP_NAME:
                frames = [app.getChildAtIndex(j) for j in range(app.childCount)]
                if any(f is not None and f.childCount for f in frames):
                    return app
        time.sleep(0.2)
    raise SystemExit(f"no application {APP_NAME} on the accessibility bus")


def walk(node, out, depth=0):
    if node is None or depth > 40:
        return
    out.append(node)
    for i in range(node.childCount):
        walk(node.getChildAtIndex(i), out, depth + 1)


def nodes_of(app):
    out = []
    walk(app, out)
    return out


app = find_app()
failures = []
nodes = nodes_of(app)
by_name = {}
for n in nodes:
    by_name.setdefault((n.getRoleName(), n.name), []).append(n)

print(f"{'role':<14} {'name':<34} description")
for control in expected["controls"]:
    role, name, description = control["role"], control["name"], control["description"]
    # Two controls may show the same text (the drop area's "Reset" and the scheduler's): the description tells them apart.
    candidates = by_name.get((role, name), [])
    node = next((n for n in candidates if n.description == description), candidates[0] if candidates else None)
    shown = node.description if node is not None else "(missing)"
    print(f"{role:<14} {name:<34} {shown}")
    if node is None:
        roles = sorted({r for (r, n) in by_name if n == name})
        failures.append(f"no {role} named {name!r}" + (f" (as {', '.join(roles)})" if roles else ""))
    elif node.description != description:
        failures.append(f"{name!r}: description {node.description!r}, expected {description!r}")
    elif "labelled_by" in control:
        labels = [t.name for r in node.getRelationSet() if r.getRelationType() == pyatspi.RELATION_LABELLED_BY
                  for t in (r.getTarget(i) for i in range(r.getNTargets()))]
        if control["labelled_by"] not in labels:
            failures.append(f"{name!r} is labelled by {labels}, expected {control['labelled_by']!r}")


def press(node, wanted=("Press", "Toggle", "click")):
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    for w in wanted:
        if w in names:
            return action.doAction(names.index(w))
    raise SystemExit(f"{node.name!r} offers no press action: {names}")


def wait_for(predicate, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return False


# A press through AT-SPI acts like a click: the check box turns the scheduler panel off...
check = (by_name.get(("check box", expected["press"]["check_box"])) or [None])[0]
if check is None:
    failures.append("no check box to press")
else:
    was = check.getState().contains(pyatspi.STATE_CHECKED)
    press(check)
    if not wait_for(lambda: check.getState().contains(pyatspi.STATE_CHECKED) != was):
        failures.append("pressing the check box through AT-SPI changed nothing")
    press(check)
# ...and a push button does its work: the range button reports its range in the status line.
button = (by_name.get(("push button", expected["press"]["button"])) or [None])[0]
if button is None:
    failures.append("no push button to press")
else:
    press(button)
    status_text = expected["press"]["status_contains"]

    def status_shows():
        return any(n.getRoleName() == "label" and status_text in (n.name or "") for n in nodes_of(app))

    if not wait_for(status_shows):
        failures.append(f"pressing {button.name!r} through AT-SPI showed no status with {status_text!r}")

if failures:
    print("\n".join(["FAILED:"] + failures))
    sys.exit(1)
print(f"AT-SPI tree ({lang}): every control listed with its role and name; presses work")
