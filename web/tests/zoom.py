"""The preview's zoom: 16 CSS pixels or more for one pixel of the picture, a
pick under the pointer at every zoom, panning, and the keyboard's cursor a
pixel a step."""

import time

from .bmp import bmp
from .page import hex_colour

# A picture whose every pixel has a colour of its own, which says where it
# is: red 2 per column, green 2 per row from the bottom. At 16 CSS pixels a
# pixel it is larger than the view every way.
WIDTH, HEIGHT = 120, 90


def coded(x, y):
    return (x * 2, y * 2, 200)


def where(rgb):
    """The column and the row from the bottom of a colour of `coded`."""
    if rgb is None or rgb[2] != 200 or rgb[0] % 2 or rgb[1] % 2:
        return None
    return rgb[0] // 2, rgb[1] // 2


def settled(page, point):
    """What the preview shows at `point` once it has stopped changing: the
    page draws a new view through its worker."""
    last = None
    for _ in range(50):
        time.sleep(0.1)
        now = page.drawn_at(*point)
        if now is not None and now == last:
            return now
        last = now
    return last


def rgb_of(hex_text):
    return tuple(int(hex_text[i:i + 2], 16) for i in (1, 3, 5))


def zoom_to(page, scale):
    """Sets #zoom (a select or a range input) to fit the view (`scale`
    None), to `scale` CSS pixels a pixel where it has that setting, or else
    to its greatest; returns the value set, or None with no #zoom."""
    return page.js(
        "const z = document.getElementById('zoom');"
        "const scale = arguments[0];"
        "if (!z) return null;"
        "if (z.tagName === 'SELECT') {"
        "  const numbers = Array.from(z.options, (o) => parseFloat(o.value));"
        "  let best = 0;"
        "  if (scale !== null) {"
        "    numbers.forEach((n, i) => {"
        "      if (numbers[best] !== scale && !isNaN(n) &&"
        "          (n === scale || !(n <= numbers[best]))) best = i; }); }"
        "  z.selectedIndex = best;"
        "} else {"
        "  z.value = scale === null ? z.min : Math.min(scale, parseFloat(z.max)); }"
        "z.dispatchEvent(new Event('input', {bubbles: true}));"
        "z.dispatchEvent(new Event('change', {bubbles: true}));"
        "return z.value;", scale)


# The colour to find while a pick is awaited: none of the picture's.
AWAITED = (1, 2, 3)


def picked_after(page, act):
    """The colour picked by `act` (a click or a key): the page picks through
    its worker, so the colour to find is set to one the picture does not
    hold first, and the pick awaited."""
    page.set_colour("find", AWAITED)
    act()
    try:
        page.wait(lambda: page.colour_fields("find")[0] != hex_colour(AWAITED), 5,
                  "a pick")
    except AssertionError:
        return None
    return rgb_of(page.colour_fields("find")[0])


def pick_at(page, point):
    """Clicks at a viewport point; gives the colour picked and the one the
    preview shows there, and whether the point is well inside one pixel
    (the same colour shown 2 px each way)."""
    x, y = point
    shown = [page.drawn_at(x + dx, y + dy) for dx, dy in
             ((0, 0), (-2, 0), (2, 0), (0, -2), (0, 2))]
    picked = picked_after(page, lambda: page.click_at(point))
    return picked, shown[0], all(s == shown[0] for s in shown)


def check_zoom(page, folder, failures):
    print("zoom: 16 px a pixel, the pick under the pointer, panning, the cursor")
    page.choose("reference", None)
    (folder / "coded.bmp").write_bytes(bmp(WIDTH, HEIGHT, coded))
    page.choose("target", folder / "coded.bmp")
    page.wait(lambda: page.visible_point("preview") is not None, 10, "the preview")
    if not failures.check(zoom_to(page, None) is not None, "no #zoom"):
        return
    kind = page.js("const z = document.getElementById('zoom');"
                   "return [z.tagName.toLowerCase(), z.type, z.labels.length > 0 ||"
                   " z.hasAttribute('aria-label') || z.hasAttribute('aria-labelledby')];")
    failures.check(kind[0] == "select" or kind[1] == "range",
                   "#zoom is a %s of type %s" % tuple(kind[:2]))
    failures.check(kind[2], "#zoom has no name")

    # Fit, 16 CSS pixels a pixel, and the greatest zoom.
    for scale in (None, 16, 1e9):
        value = zoom_to(page, scale)
        print("  zoom " + str(value))
        settled(page, page.visible_point("preview"))
        page.idle()
        # Along a line across what is on screen, one click a CSS pixel (at
        # fit, every fourth): each picks what the preview shows under it.
        x0, y0 = page.visible_point("preview", 0.3, 0.5)
        # A line well inside a row of pixels.
        for dy in range(24):
            shown = [page.drawn_at(x0, y0 + dy + d) for d in (-3, 0, 3)]
            if shown[0] is not None and shown[0] == shown[1] == shown[2]:
                y0 += dy
                break
        columns = []
        for step in range(0, 48, 1 if scale else 4):
            picked, shown, inside = pick_at(page, (x0 + step, y0))
            at = where(picked)
            if not failures.check(at is not None, "zoom %s: at (%d, %d) picked %s, not a"
                                  " pixel of the picture" % (value, x0 + step, y0,
                                                             picked and hex_colour(picked))):
                break
            columns.append(at[0])
            if inside:
                failures.check(picked == tuple(shown or ()),
                               "zoom %s: at (%d, %d) the preview shows %s, the click"
                               " picked %s" % (value, x0 + step, y0,
                                               shown and hex_colour(shown),
                                               hex_colour(picked)))
        if scale is None or len(columns) < 48:
            continue
        # Zoomed in, each pixel takes `scale` CSS pixels or more (16 for the
        # greatest): the columns picked go up one at a time, in runs that
        # long but for the first and the last.
        for a, b in zip(columns, columns[1:]):
            failures.check(b - a in (0, 1), "zoom %s: a step of one CSS pixel went from"
                           " column %d to %d" % (value, a, b))
        runs = []
        for column in columns:
            if runs and runs[-1][0] == column:
                runs[-1][1] += 1
            else:
                runs.append([column, 1])
        least = min(scale, 16)
        failures.check(all(n >= least for _, n in runs[1:-1]) and
                       max(n for _, n in runs) >= least,
                       "zoom %s: the CSS pixels of each pixel along a line: %s"
                       % (value, runs))
        if scale != 16:
            continue
        page.check_axe(failures, "zoomed in")

        # Dragging to the left and up brings columns from the right and rows
        # from below into view; a click then still picks what it is on.
        point = page.visible_point("preview", 0.6, 0.6)
        before = where(page.drawn_at(*point))
        page.browser.pointer([point, (point[0] - 24, point[1] - 24),
                              (point[0] - 48, point[1] - 48)])
        after = where(settled(page, point))
        failures.check(before and after and after == (before[0] + 3, before[1] - 3),
                       "zoom %s: a drag of 48 px left and up moved the pixel under the"
                       " pointer from %s to %s" % (value, before, after))
        picked, shown, inside = pick_at(page, point)
        failures.check(not inside or picked == tuple(shown or ()),
                       "zoom %s: after the drag the preview shows %s, the click picked %s"
                       % (value, shown and hex_colour(shown), picked and hex_colour(picked)))
        # The wheel, down and to the right, does as much.
        page.browser.wheel(point, 48, 48)
        wheeled = where(settled(page, point))
        failures.check(after and wheeled and wheeled[0] > after[0] and wheeled[1] < after[1],
                       "zoom %s: the wheel turned 48 px right and down moved the pixel"
                       " under the pointer from %s to %s" % (value, after, wheeled))

        # The keyboard: the cursor moves one pixel a step, and each step
        # is announced, once, with the position and the colour.
        page.js("document.getElementById('preview').focus()")
        start = where(picked_after(page, lambda: page.browser.keys("Enter")))
        for key, (dx, dy) in (("ArrowRight", (1, 0)), ("ArrowDown", (0, -1)),
                              ("ArrowLeft", (-1, 0)), ("ArrowUp", (0, 1))):
            page.watch_live()
            page.browser.keys(key)
            try:
                page.wait(lambda: page.live_changes(), 3, "an announcement")
            except AssertionError:
                pass
            time.sleep(0.2)
            told = [r for r in page.live_changes() if r[1]]
            now = where(picked_after(page, lambda: page.browser.keys("Enter")))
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
        # The cursor is drawn over its pixel, and the view follows it when it
        # goes off the side (End: the end of the row, out of view).
        for keys, column in (((), start and start[0]), (("End",), WIDTH - 1),
                             (("Home",), 0)):
            page.browser.keys(*keys)
            if keys:
                settled(page, page.visible_point("preview"))
            cursor = page.js(
                "const c = document.getElementById('cursor');"
                "if (!c || c.hidden) return null;"
                "const r = c.getBoundingClientRect();"
                "return [r.left + r.width / 2, r.top + r.height / 2];")
            if not failures.check(cursor is not None, "zoom %s: no cursor shown after %s"
                                  % (value, keys)):
                continue
            under = where(page.drawn_at(int(cursor[0]), int(cursor[1])))
            failures.check(under == (column, start and start[1]),
                           "zoom %s: after %s the cursor is drawn over %s, it is on column %s"
                           % (value, keys or "the moves", under, column))
    zoom_to(page, None)
