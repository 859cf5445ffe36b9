#!/usr/bin/env python3
"""WCAG 2 contrast of every text colour pair in a Qt stylesheet.

Each rule that gives text a colour, or gives a text-bearing widget a background, is paired
with the surface the text sits on: the rule's own background (a translucent one composited
over what lies beneath), else the surface of the widget's container. A rule with pseudo-states
(":hover", ":focus") inherits what its plain form sets. Every pair is held to 4.5 : 1 (normal
text: the form uses small sizes for most texts); text of a disabled control is listed but
exempt, as WCAG exempts inactive components.

Usage: qss_contrast.py <style.qss> [--check]   (--check: exit 1 when a pair is below its ratio)
"""
import re
import sys

NORMAL, EXEMPT = 4.5, 0.0
# What lies beneath widgets whose rule sets no background of its own.
WINDOW, CARD, DROP_AREA = "#0e1016", "#161922", "#131620"


def parse(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    rules = []
    for selectors, body in re.findall(r"([^{}]+)\{([^{}]*)\}", text):
        decls = {}
        for decl in body.split(";"):
            if ":" in decl:
                key, value = decl.split(":", 1)
                decls[key.strip()] = value.strip()
        for selector in selectors.split(","):
            rules.append((" ".join(selector.split()), decls))
    return rules


def rgba(value):
    value = value.strip()
    m = re.fullmatch(r"#([0-9a-fA-F]{6})", value)
    if m:
        h = m.group(1)
        return (int(h[0:2], 16), int(h[2:4], 16), int(h[4:6], 16), 1.0)
    m = re.fullmatch(r"rgba?\(([^)]*)\)", value)
    if m:
        parts = [p.strip() for p in m.group(1).split(",")]
        a = float(parts[3]) if len(parts) > 3 else 1.0
        return (int(parts[0]), int(parts[1]), int(parts[2]), a)
    if value in ("transparent", "none"):
        return (0, 0, 0, 0.0)
    return None


def over(top, bottom):
    a = top[3]
    return tuple(round(top[i] * a + bottom[i] * (1 - a)) for i in range(3)) + (1.0,)


def luminance(c):
    def channel(v):
        v /= 255
        return v / 12.92 if v <= 0.03928 else ((v + 0.055) / 1.055) ** 2.4
    return 0.2126 * channel(c[0]) + 0.7152 * channel(c[1]) + 0.0722 * channel(c[2])


def ratio(fg, bg):
    a, b = sorted((luminance(fg), luminance(bg)), reverse=True)
    return (a + 0.05) / (b + 0.05)


def hexname(c):
    return "#%02x%02x%02x" % c[:3]


def background_of(decls):
    value = decls.get("background-color", decls.get("background"))
    return rgba(value) if value else None


def backdrop(selector, by_selector):
    # An item of a view or a menu lies on its container.
    if "::item" in selector:
        container = selector.split("::item")[0]
        surface = background_of(by_selector.get(container, {}))
        if surface and surface[3] == 1.0:
            return surface
    if selector.startswith(("QMainWindow", "QDialog")) and "QPushButton" not in selector:
        return rgba(WINDOW)
    if any(s in selector for s in ("#uploadText", "#uploadSupported", "#main_label", "#supported_label")):
        return rgba(DROP_AREA)
    return rgba(CARD)


def less_specific(selector):
    """The same selector with its trailing pseudo-states dropped one by one, nearest first."""
    out = []
    while True:
        shorter = re.sub(r"(?<!:):[a-z-]+$", "", selector)
        if shorter == selector:
            return out
        out.append(shorter)
        selector = shorter


def pairs(rules):
    by_selector = {}
    for selector, decls in rules:
        by_selector.setdefault(selector, {}).update(decls)
    default_colour = by_selector.get("QWidget", {}).get("color", "#000000")
    default_selection = by_selector.get("QWidget", {})
    out = []

    def add(selector, colour, surface, need):
        out.append((selector, hexname(colour), hexname(surface), ratio(colour, surface), need))

    for selector, decls in by_selector.items():
        if "::" in selector and "::item" not in selector:
            continue  # arrows, indicators, handles, separators: no text
        if "color" not in decls and "background-color" not in decls and "background" not in decls:
            continue
        # What a state rule leaves unset comes from its plainer forms, then from the widget's defaults.
        merged = {"color": default_colour}
        for plainer in reversed(less_specific(selector)):
            merged.update(by_selector.get(plainer, {}))
        merged.update(decls)
        colour = rgba(merged["color"])
        if colour is None or colour[3] == 0:
            continue  # text hidden on purpose (the progress bar)
        surface = backdrop(selector, by_selector)
        layer = background_of(merged)
        if layer:
            surface = over(layer, surface)
        need = EXEMPT if ":disabled" in selector else NORMAL
        if selector != "QWidget":
            add(selector, colour, surface, need)
        # Selected text in fields and views.
        if "selection-color" in merged or "selection-background-color" in merged:
            sel_fg = rgba(merged.get("selection-color", default_selection.get("selection-color", "#ffffff")))
            sel_bg = rgba(merged.get("selection-background-color",
                                     default_selection.get("selection-background-color", "#000000")))
            add(selector + " (selected text)", sel_fg, over(sel_bg, surface), need)
    return out


def main():
    path = sys.argv[1]
    check = "--check" in sys.argv[2:]
    results = pairs(parse(open(path, encoding="utf-8").read()))
    failed = 0
    print(f"{'selector':<58} {'text':<8} {'surface':<8} {'ratio':>6}  needs")
    for selector, fg, bg, r, need in results:
        verdict = "exempt (disabled)" if need == EXEMPT else ("ok" if r >= need else "FAIL")
        failed += verdict == "FAIL"
        print(f"{selector:<58} {fg:<8} {bg:<8} {r:6.2f}  {need:>3} {verdict}")
    print(f"{len(results)} pairs, {failed} below their ratio")
    return 1 if check and failed else 0


if __name__ == "__main__":
    sys.exit(main())
