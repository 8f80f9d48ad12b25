"""One table of cases, each run in the page and by the native tool: the
same bytes, or the same line, and the count of the pixels painted."""

import hashlib

from .bmp import BLUE, GREEN, RED, bmp, count_matches, large, mix, star
from .page import first_count
from .tool import native


# The table. Each case names the target (and reference) files, the colours,
# and whether it is expected to fail; the bytes and the message must be the
# native tool's either way.
def cases():
    padded = bmp(5, 3, mix, padding=0xAB, trailing=b"after the pixels")
    return [
        dict(name="24-bit, row padding and trailing bytes",
             target=("padded.bmp", padded), find=RED, new=BLUE),
        dict(name="32-bit top-down",
             target=("topdown.bmp", bmp(4, 3, mix, depth=32, top_down=True)),
             find=RED, new=(1, 2, 3)),
        dict(name="a mask on a larger target",
             reference=("mask.bmp", bmp(4, 3, star)),
             target=("big.bmp", bmp(9, 7, mix, depth=32)),
             find=(0, 0, 0), new=(255, 204, 0)),
        dict(name="a top-down 32-bit mask on a bottom-up 24-bit target",
             reference=("mask32.bmp", bmp(3, 5, star, depth=32, top_down=True)),
             target=("wide.bmp", bmp(6, 5, mix, padding=7)),
             find=(0, 0, 0), new=(9, 8, 7)),
        dict(name="colour numbers at the limits: 0 0 0 to 255 255 255",
             target=("limits.bmp", bmp(6, 4, mix)),
             find=(0, 0, 0), new=(255, 255, 255)),
        dict(name="colour numbers at the limits: 255 255 255 to 0 0 0",
             target=("limits.bmp", bmp(6, 4, mix)),
             find=(255, 255, 255), new=(0, 0, 0)),
        dict(name="124-byte version 5 header with colour masks, 32-bit",
             target=("v5.bmp", bmp(7, 2, mix, depth=32, header=124)),
             find=RED, new=GREEN),
        # One pixel in six of each row is pure red.
        dict(name="a 24-megapixel picture",
             target=("photo.bmp", large(6000, 4000)), find=RED, new=(0, 0, 255),
             painted=4000000),
        dict(name="a colour that is not there",
             target=("absent.bmp", bmp(3, 3, mix)),
             find=(1, 1, 1), new=GREEN),
        dict(name="not a BMP file",
             target=("text.bmp", b"just some text, not a picture\n"),
             find=RED, new=BLUE, fails=True),
        dict(name="an empty file",
             target=("empty.bmp", b""), find=RED, new=BLUE, fails=True),
        dict(name="a truncated header",
             target=("short.bmp", bmp(2, 2, mix)[:20]),
             find=RED, new=BLUE, fails=True),
        dict(name="16 bits per pixel",
             target=("depth16.bmp", bmp(2, 2, mix, depth_field=16)),
             find=RED, new=BLUE, fails=True),
        dict(name="width 0",
             target=("zero.bmp", bmp(2, 2, mix, width_field=0)),
             find=RED, new=BLUE, fails=True),
        dict(name="truncated pixel data",
             target=("cut.bmp", bmp(4, 4, mix, cut=20)),
             find=RED, new=BLUE, fails=True),
        dict(name="a malformed reference",
             reference=("badref.bmp", b"BM"),
             target=("fine.bmp", bmp(4, 4, mix)),
             find=RED, new=BLUE, fails=True),
        dict(name="a target smaller than the reference",
             reference=("large.bmp", bmp(6, 4, star)),
             target=("small.bmp", bmp(3, 2, mix)),
             find=(0, 0, 0), new=BLUE, fails=True),
        dict(name="no target chosen: Repaint is disabled",
             target=None, find=RED, new=BLUE, disabled=True),
    ]


def run_case(page, tool, folder, case, failures):
    for role in ("target", "reference"):
        if case.get(role):
            (folder / case[role][0]).write_bytes(case[role][1])
    page.choose("reference", folder / case["reference"][0]
                if case.get("reference") else None)
    page.choose("target", folder / case["target"][0] if case.get("target") else None)
    page.set_colour("find", case["find"])
    page.set_colour("new", case["new"])
    if case.get("disabled"):
        failures.check(page.js("return document.getElementById('run').disabled"),
                       "Repaint is enabled with no target")
        return
    expected, message = native(tool, folder, case)
    failures.check(bool(expected) != bool(case.get("fails")),
                   "the native tool %s" % ("failed: " + message if expected is None
                                           else "succeeded"))
    # A file the loader refuses is refused as soon as it is chosen, with the
    # run's line, on the input that holds it; Repaint stays disabled.
    early = page.text("error")
    if early:
        role = "reference" if case.get("reference") and page.text("reference-refused") \
            else "target"
        described = page.js(
            "return document.getElementById(arguments[0]).getAttribute('aria-describedby')"
            ".split(' ').map((id) => document.getElementById(id).textContent).join(' ')",
            role)
        failures.check(described == early, "the %s's description is %r, the line %r"
                       % (role, described, early))
        failures.check(page.js("return document.getElementById('run').disabled"),
                       "Repaint is enabled with %s refused" % role)
    href, shown = page.repaint(failures if case.get("painted") else None)
    painted = page.text("painted")
    if expected is None:
        failures.check(shown == message,
                       "the page says %r, the tool %r" % (shown, message))
        failures.check(not href, "a download after a failure")
        failures.check(painted == "", "a count after a failure: %r" % painted)
        return
    failures.check(shown == "", "a message after a success: %r" % shown)
    length, digest = page.download(href)
    failures.check((length, digest) == (len(expected), hashlib.sha256(expected).hexdigest()),
                   "the page's %d bytes differ from the tool's %d" % (length, len(expected)))
    name = case["target"][0]
    failures.check(page.attribute("result", "download") == name[:-4] + "-recoloured.bmp",
                   "the download's name")
    count = case.get("painted")
    if count is None:
        count = count_matches((case.get("reference") or case["target"])[1], case["find"])
    failures.check(first_count(painted) == count, "the page says %r, %d were painted"
                   % (painted, count))
    warned = "no pixel has that colour" in painted and \
        "warning" in (page.attribute("painted", "class") or "")
    failures.check(warned == (count == 0), "the warning for 0 pixels: %r" % painted)
