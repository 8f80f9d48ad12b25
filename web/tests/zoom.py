"""The preview's zoom: 16 CSS pixels or more for one pixel of the picture, a
pick under the pointer at every zoom, panning, and the keyboard's cursor a
pixel a step."""

from .bmp import bmp
from .page import hex_colour

# A picture whose every pixel has a colour of its own, which says where it
# is: red 6 per column, green 8 per row from the bottom.
WIDTH, HEIGHT = 40, 30


def coded(x, y):
    return (x * 6, y * 8, 200)


def where(rgb):
    """The column and the row from the bottom of a colour of `coded`."""
    if rgb is None or rgb[2] != 200 or rgb[0] % 6 or rgb[1] % 8:
        return None
    return rgb[0] // 6, rgb[1] // 8


def rgb_of(hex_text):
    return tuple(int(hex_text[i:i + 2], 16) for i in (1, 3, 5))


def zoom_to(page, level):
    """Sets #zoom (a range input or a select) to its least (`level` 0, fit)
    or its greatest setting (1); returns the value set."""
    return page.js(
        "const z = document.getElementById('zoom');"
        "if (!z) return null;"
        "if (z.tagName === 'SELECT') {"
        "  let best = 0;"
        "  if (arguments[0]) {"
        "    const numbers = Array.from(z.options, (o) => parseFloat(o.value));"
        "    numbers.forEach((n, i) => {"
        "      if (!isNaN(n) && !(n <= numbers[best])) best = i; }); }"
        "  z.selectedIndex = best;"
        "} else {"
        "  z.value = arguments[0] ? z.max : z.min; }"
        "z.dispatchEvent(new Event('input', {bubbles: true}));"
        "z.dispatchEvent(new Event('change', {bubbles: true}));"
        "return z.value;", level)


def pick_at(page, point):
    """Clicks at a viewport point; gives the colour picked and the one the
    preview shows there, and whether the point is well inside one pixel
    (the same colour shown 2 px each way)."""
    page.click_at(point)
    picked = rgb_of(page.colour_fields("find")[0])
    x, y = point
    shown = [page.drawn_at(x + dx, y + dy) for dx, dy in
             ((0, 0), (-2, 0), (2, 0), (0, -2), (0, 2))]
    return picked, shown[0], all(s == shown[0] for s in shown)


def check_zoom(page, folder, failures):
    print("zoom: 16 px a pixel, the pick under the pointer, panning")
    page.choose("reference", None)
    (folder / "coded.bmp").write_bytes(bmp(WIDTH, HEIGHT, coded))
    page.choose("target", folder / "coded.bmp")
    page.wait(lambda: page.visible_point("preview") is not None, 10, "the preview")
    if not failures.check(zoom_to(page, 0) is not None, "no #zoom"):
        return
    kind = page.js("const z = document.getElementById('zoom');"
                   "return [z.tagName.toLowerCase(), z.type, z.labels.length > 0 ||"
                   " z.hasAttribute('aria-label') || z.hasAttribute('aria-labelledby')];")
    failures.check(kind[0] == "select" or kind[1] == "range",
                   "#zoom is a %s of type %s" % tuple(kind[:2]))
    failures.check(kind[2], "#zoom has no name")

    for level in (0, 1):
        value = zoom_to(page, level)
        page.wait(lambda: page.visible_point("preview") is not None, 10,
                  "the preview at zoom " + str(value))
        # Along a line of 48 CSS pixels across the middle of what is on
        # screen, one click a pixel: each picks what is shown under it.
        x0, y0 = page.visible_point("preview", 0.3, 0.5)
        columns = []
        for step in range(0, 48 if level else 12, 1 if level else 4):
            picked, shown, inside = pick_at(page, (x0 + step, y0))
            at = where(picked)
            if not failures.check(at is not None, "zoom %s: picked %s, not a pixel of the"
                                  " picture" % (value, hex_colour(picked))):
                break
            columns.append(at[0])
            if inside:
                failures.check(picked == tuple(shown or ()),
                               "zoom %s: at (%d, %d) the preview shows %s, the click"
                               " picked %s" % (value, x0 + step, y0,
                                               shown and hex_colour(shown),
                                               hex_colour(picked)))
        if level == 0 or len(columns) < 48:
            continue
        page.check_axe(failures, "zoomed in")
        # At the greatest zoom, each pixel takes 16 CSS pixels or more: the
        # columns picked go up one at a time, in runs of at least 16 but
        # for the first and the last.
        runs = []
        for a, b in zip(columns, columns[1:]):
            failures.check(b - a in (0, 1), "zoom %s: a step of one CSS pixel went from"
                           " column %d to %d" % (value, a, b))
        for column in columns:
            if runs and runs[-1][0] == column:
                runs[-1][1] += 1
            else:
                runs.append([column, 1])
        whole = [n for _, n in runs[1:-1]]
        failures.check(all(n >= 16 for n in whole) and max(n for _, n in runs) >= 16,
                       "zoom %s: CSS pixels a pixel along a line: %s" % (value, runs))

        # Dragging to the left and up brings columns from the right and rows
        # from below into view; a click then still picks what it is on.
        point = page.visible_point("preview", 0.6, 0.6)
        before = where(page.drawn_at(*point))
        page.browser.pointer([point, (point[0] - 20, point[1] - 20),
                              (point[0] - 40, point[1] - 40)])
        after = where(page.drawn_at(*point))
        failures.check(before and after and after[0] > before[0] and after[1] < before[1],
                       "zoom %s: a drag of 40 px left and up moved the pixel under the"
                       " pointer from %s to %s" % (value, before, after))
        picked, shown, inside = pick_at(page, point)
        failures.check(not inside or picked == tuple(shown or ()),
                       "zoom %s: after the drag the preview shows %s, the click picked %s"
                       % (value, shown and hex_colour(shown), hex_colour(picked)))

        # The keyboard: the cursor moves one pixel a step, and each step
        # is announced, once, with the position and the colour.
        page.js("document.getElementById('preview').focus()")
        page.browser.keys("Enter")
        start = where(rgb_of(page.colour_fields("find")[0]))
        for key, (dx, dy) in (("ArrowRight", (1, 0)), ("ArrowDown", (0, -1)),
                              ("ArrowLeft", (-1, 0)), ("ArrowUp", (0, 1))):
            page.watch_live()
            page.browser.keys(key)
            told = [r for r in page.live_changes() if r[1]]
            page.browser.keys("Enter")
            now = where(rgb_of(page.colour_fields("find")[0]))
            failures.check(start and now == (start[0] + dx, start[1] + dy),
                           "zoom %s: %s moved the cursor from %s to %s"
                           % (value, key, start, now))
            colour = coded(*now) if now else None
            said = " ".join(told[0][1].split()) if told else ""
            failures.check(len(told) == 1 and colour is not None and
                           (hex_colour(colour) in said.lower() or
                            "%d %d %d" % colour in said or "%d, %d, %d" % colour in said),
                           "zoom %s: after %s, the live regions said %s" % (value, key, told))
            start = now
        cursor = page.js(
            "const c = document.getElementById('cursor');"
            "if (!c || c.hidden) return null;"
            "const r = c.getBoundingClientRect();"
            "return [r.left + r.width / 2, r.top + r.height / 2];")
        if failures.check(cursor is not None, "zoom %s: no cursor shown" % value):
            under = where(page.drawn_at(int(cursor[0]), int(cursor[1])))
            failures.check(under == start, "zoom %s: the cursor is drawn over %s, it is on %s"
                           % (value, under, start))
    zoom_to(page, 0)
