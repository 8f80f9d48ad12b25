"""The page at phones' widths."""

import time

from .bmp import BLUE, RED, bmp, mix


def check_layout(page, folder, failures, width, height):
    """At a phone's size: nothing off the side, tap targets of 24 px, and
    after a run the result and its download on screen."""
    print("phone, %d x %d" % (width, height))
    page.browser.set_viewport(width, height)
    page.js("window.scrollTo(0, 0)")
    page.choose("reference", None)
    (folder / "phone.bmp").write_bytes(bmp(300, 200, mix))
    page.choose("target", folder / "phone.bmp")
    page.wait(lambda: page.text("picked").startswith("300 × 200"), 10, "the preview")
    page.set_colour("find", RED)
    page.set_colour("new", BLUE)
    measure = (
        "const width = document.documentElement.clientWidth;"
        "const wide = document.documentElement.scrollWidth;"
        "const out = [];"
        "for (const e of document.querySelectorAll('main *')) {"
        "  const r = e.getBoundingClientRect();"
        "  if (r.width && (r.left < -0.5 || r.right > width + 0.5))"
        "    out.push((e.id || e.tagName) + ' ' + Math.round(r.left) + '..' + Math.round(r.right));"
        "}"
        "const small = [];"
        "for (const e of document.querySelectorAll('input, button, a[href], [tabindex]')) {"
        "  const r = e.getBoundingClientRect();"
        "  if (r.width && (r.width < 24 || r.height < 24))"
        "    small.push((e.id || e.tagName) + ' ' + Math.round(r.width) + 'x' +"
        "      Math.round(r.height));"
        "}"
        "return [width, wide, out, small];")
    viewport, scroll_width, outside, small = page.js(measure)
    failures.check(viewport == width, "the viewport is %d px wide" % viewport)
    failures.check(scroll_width <= viewport, "the page is %d px wide in %d"
                   % (scroll_width, viewport))
    failures.check(outside == [], "off the side: %s" % outside)
    failures.check(small == [], "tap targets under 24 px: %s" % small)
    page.check_axe(failures, "%d px, before a run" % width)
    href, shown = page.repaint()
    failures.check(href and shown == "", "the run at %d px: %r" % (width, shown))
    page.wait(lambda: page.attribute("result-preview", "aria-label").startswith(
        "Result: phone-recoloured.bmp"), 10, "the result's picture")
    time.sleep(0.2)
    seen = page.js(
        "const h = window.innerHeight;"
        "return ['result', 'painted', 'result-preview'].map((id) => {"
        "  const r = document.getElementById(id).getBoundingClientRect();"
        "  return id + ':' + (r.top >= 0 && r.top < h - 20); });")
    failures.check(all(s.endswith("true") for s in seen),
                   "after the run at %d px, on screen: %s" % (width, seen))
    viewport, scroll_width, outside, small = page.js(measure)
    failures.check(scroll_width <= viewport and outside == [] and small == [],
                   "after the run at %d px: %d wide, off the side %s, small %s"
                   % (width, scroll_width, outside, small))
    page.check_axe(failures, "%d px, after a run" % width)
    # Zoomed in to 16 px a pixel, the picture stays in its frame: still
    # nothing off the side.
    page.js("const z = document.getElementById('zoom');"
            "const o = Array.from(z.options || []).find((o) => o.value === '16');"
            "if (o) z.value = '16'; else z.value = Math.min(16, parseFloat(z.max));"
            "z.dispatchEvent(new Event('input', {bubbles: true}));"
            "z.dispatchEvent(new Event('change', {bubbles: true}));")
    time.sleep(0.5)
    viewport, scroll_width, outside, small = page.js(measure)
    failures.check(scroll_width <= viewport and outside == [] and small == [],
                   "zoomed in at %d px: %d wide, off the side %s, small %s"
                   % (width, scroll_width, outside, small))
    page.check_axe(failures, "%d px, zoomed in" % width)
