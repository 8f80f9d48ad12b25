"""The colour picker, by mouse and by keyboard, and what it picks on files
whose colour masks are not the usual ones."""

import hashlib

from .bmp import ABGR_MASKS, BLUE, DARK, GREEN, RED, bmp, quadrants
from .page import hex_colour
from .tool import native


def check_picker(page, folder, failures):
    """Clicks each quarter of four-colour pictures, shown scaled up and scaled
    down, and reads the colour to find; then picks by keyboard."""
    pictures = [
        ("quad24.bmp", bmp(4, 4, quadrants(4, 4)), (4, 4), None),
        ("quad32.bmp", bmp(6, 2, quadrants(6, 2), depth=32, top_down=True), (6, 2), None),
        ("quadbig.bmp", bmp(2400, 40, quadrants(2400, 40)), (2400, 40), None),
        # With a reference, the preview is the reference's.
        ("plain.bmp", bmp(8, 8, lambda x, y: (5, 5, 5)), (2, 2), "quadref.bmp"),
    ]
    (folder / "quadref.bmp").write_bytes(bmp(2, 2, quadrants(2, 2), depth=32))
    viewport = page.js("return document.documentElement.clientWidth")
    for name, data, shown, reference in pictures:
        print("picker: " + name + (" with reference " + reference if reference else ""))
        (folder / name).write_bytes(data)
        page.choose("reference", folder / reference if reference else None)
        page.choose("target", folder / name)
        # The note under the preview gives the size of the picture shown.
        page.wait(lambda: page.text("picked").startswith("%d × %d pixels" % shown), 10,
                  "the preview of " + (reference or name))
        width, height = page.js("const r = document.getElementById('preview')"
                                ".getBoundingClientRect(); return [r.width, r.height];")
        if name == "quadbig.bmp":
            failures.check(width <= viewport, "a wide picture is %d px wide in a %d px page"
                           % (width, viewport))
        else:
            failures.check(max(width, height) >= 256,
                           "a small picture is shown %d x %d" % (width, height))
        # Each click's colour differs from the one before it.
        for dx, dy, colour in ((-1, -1, RED), (1, -1, GREEN), (-1, 1, BLUE), (1, 1, DARK)):
            page.browser.click("preview", dx * width // 4, dy * height // 4)
            picked, hex_field, *numbers = page.picked(colour)
            failures.check(picked == hex_colour(colour) and hex_field == picked,
                           "%s: clicked at (%d, %d) from the centre, got %s (hex field %s),"
                           " expected %s" % (name, dx * width // 4, dy * height // 4, picked,
                                             hex_field, hex_colour(colour)))
            failures.check(numbers == [str(v) for v in colour],
                           "the numbers beside the colour: %s" % numbers)
    page.choose("reference", None)

    print("picker: the keyboard")
    page.choose("target", folder / "quad24.bmp")
    page.wait(lambda: page.text("picked").startswith("4 × 4 pixels"), 10, "the preview")
    # The last field before Repaint, then Tab: Repaint, then the preview.
    page.js("document.getElementById('new-blue').focus()")
    page.browser.keys("Tab", "Tab")
    failures.check(page.js("return document.activeElement.id") == "preview",
                   "Tab does not reach the preview")
    # A headless Firefox gives its window no focus, and then no element
    # matches :focus: there the rule that draws the ring is looked up.
    focus_style = page.js(
        "if (document.hasFocus()) {"
        "  const s = getComputedStyle(document.activeElement);"
        "  return [s.outlineStyle, parseFloat(s.outlineWidth)]; }"
        "for (const sheet of document.styleSheets) for (const rule of sheet.cssRules)"
        "  if (rule.selectorText && rule.selectorText.split(',').some("
        "      (s) => s.trim() === '#preview:focus'))"
        "    return [/solid/.test(rule.style.outline) ? 'solid' : 'none',"
        "            parseFloat(/([0-9.]+)px/.exec(rule.style.outline)[1])];"
        "return ['none', 0];")
    failures.check(focus_style[0] != "none" and focus_style[1] >= 2,
                   "the preview's focus ring: %s" % focus_style)
    # The cursor starts in the middle, (2, 2) from the top left: DARK.
    for keys, colour in ((("ArrowUp", "ArrowLeft", "Enter"), RED),
                         (("ArrowRight", "Space"), GREEN),
                         (("ArrowDown", "ArrowDown", "Enter"), DARK),
                         (("Home", "Enter"), BLUE)):
        page.browser.keys(*keys)
        picked = page.picked(colour)[0]
        failures.check(picked == hex_colour(colour), "keys %s picked %s, expected %s"
                       % (" ".join(keys), picked, hex_colour(colour)))
        inside = page.js(
            "const c = document.getElementById('cursor');"
            "const a = c.getBoundingClientRect();"
            "const b = document.getElementById('preview').getBoundingClientRect();"
            "return !c.hidden && a.width > 0 && a.left >= b.left - 3 && a.right <= b.right + 3"
            " && a.top >= b.top - 3 && a.bottom <= b.bottom + 3;")
        failures.check(inside, "no cursor over the preview after %s" % " ".join(keys))


# Four colours, none of them pure, in the four pixels of a 2 x 2 picture:
# from the top left, in reading order.
FOUR = [(0xFA, 0, 0), (0, 0xFA, 0), (0, 0, 0xFA), (0xFA, 0xFA, 0)]


def four(x, y):
    return FOUR[(1 - y) * 2 + x] + (0x80 + x + 2 * y,)


def check_masked_pick(page, tool, folder, failures):
    """32-bit files whose colour masks put red, green and blue in other bytes
    than usual (A,B,G,R: the fourth byte first): the preview shows each pixel
    in its colour, a click on it picks that colour, and a run with it paints
    that pixel, as the tool does."""
    pictures = [
        ("abgr-v5.bmp", bmp(2, 2, four, depth=32, header=124, masks=ABGR_MASKS)),
        ("abgr-v4-top-down.bmp", bmp(2, 2, four, depth=32, header=108, masks=ABGR_MASKS,
                                     top_down=True)),
        ("abgr-bitfields.bmp", bmp(2, 2, four, depth=32, masks=ABGR_MASKS)),
    ]
    page.choose("reference", None)
    for name, data in pictures:
        print("picked and painted: " + name)
        (folder / name).write_bytes(data)
        page.choose("target", folder / name)
        page.wait(lambda: page.text("picked").startswith("2 × 2 pixels"), 10,
                  "the preview of " + name)
        width, height = page.js("const r = document.getElementById('preview')"
                                ".getBoundingClientRect(); return [r.width, r.height];")
        for (dx, dy), colour in zip(((-1, -1), (1, -1), (-1, 1), (1, 1)), FOUR):
            # Just after a run the page reads the preview's file again: a
            # click then is kept until it has, not lost.
            page.browser.click("preview", dx * width // 4, dy * height // 4)
            picked = page.picked(colour, 10)[0]
            if not failures.check(picked == hex_colour(colour),
                                  "%s: the pixel of %s picked as %s"
                                  % (name, hex_colour(colour), picked)):
                continue
            page.set_colour("new", (1, 2, 3))
            expected, line = native(tool, folder, dict(target=(name, data), find=colour,
                                                       new=(1, 2, 3)))
            href, shown = page.repaint()
            if not failures.check(href and shown == "" and expected is not None,
                                  "%s painting %s: the page says %r, the tool %r"
                                  % (name, hex_colour(colour), shown, line)):
                continue
            length, digest = page.download(href)
            failures.check((length, digest) == (len(expected),
                                                hashlib.sha256(expected).hexdigest()),
                           "%s painting %s: the page's %d bytes are not the tool's %d"
                           % (name, hex_colour(colour), length, len(expected)))
            failures.check(page.text("painted").startswith("1 pixel "),
                           "%s painting %s: %r" % (name, hex_colour(colour),
                                                   page.text("painted")))
