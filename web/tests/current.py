"""Every line current: the note under the preview after each way of changing
a colour, the preview a tab stop only with a picture, each outcome said
once, the zoom where the user looks, a file changed on the disk after it
was chosen, and one file handed to a run whose reference is the target."""

import hashlib
import os
import shutil
import time

from .bmp import BLUE, RED, bmp, mix
from .tool import native
from .zoom import HEIGHT, WIDTH, coded, picked_after, settled, where, zoom_to

# A record of the files each run is handed, by the names the page gives
# them: the test's hook on the page's messages to its workers.
KEEP_RUNS = """
  if (!window.testRuns) {
    window.testRuns = [];
    const send = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (message, transfer) {
      if (message && message.args) window.testRuns.push(Object.keys(message.files).sort());
      return send.call(this, message, transfer);
    };
  }
  return true;
"""


def check_colour_note(page, folder, failures):
    """Each way of changing a colour (a pick, the hex field, a number, the
    colour dialog) changes the note under the preview, which is its
    description; the preview is a tab stop only with a picture."""
    print("current: the note after each change of colour, the preview's tab stop")
    page.choose("reference", None)
    page.choose("target", None)
    failures.check(page.js("return document.getElementById('preview').tabIndex") < 0,
                   "the preview is a tab stop with no picture")
    (folder / "note.bmp").write_bytes(bmp(WIDTH, HEIGHT, coded))
    page.choose("target", folder / "note.bmp")
    page.wait(lambda: page.text("picked").startswith("%d × %d" % (WIDTH, HEIGHT)), 10,
              "the preview")
    failures.check(page.js("return document.getElementById('preview').tabIndex") == 0,
                   "the preview is no tab stop with a picture")
    point = page.visible_point("preview", 0.25, 0.25)
    picked = picked_after(page, lambda: page.click_at(point))
    changes = [
        ("a pick", None, picked),
        ("the hex field", "const e = document.getElementById('find-hex');"
         " e.value = '#0A141E'; e.dispatchEvent(new Event('input', {bubbles: true}));",
         (10, 20, 30)),
        ("the red number", "const e = document.getElementById('find-red');"
         " e.value = '99'; e.dispatchEvent(new Event('input', {bubbles: true}));",
         (99, 20, 30)),
        ("the colour dialog", "const e = document.getElementById('find');"
         " e.value = '#405060'; e.dispatchEvent(new Event('input', {bubbles: true}));"
         " e.dispatchEvent(new Event('change', {bubbles: true}));", (64, 80, 96)),
        ("the new colour's dialog", "const e = document.getElementById('new');"
         " e.value = '#070809'; e.dispatchEvent(new Event('input', {bubbles: true}));",
         (64, 80, 96)),
    ]
    for what, act, colour in changes:
        if act:
            page.js(act)
        said = "Colour to find: %d %d %d" % tuple(colour or (0, 0, 0))
        for where_, text in (("note", page.text("picked")),
                             ("description", page.description("preview"))):
            failures.check(colour and said in text, "after %s, the preview's %s says %r"
                           % (what, where_, text))
    failures.check("new colour: 7 8 9" in page.text("picked"),
                   "the new colour in the note: %r" % page.text("picked"))
    page.check_axe(failures, "after the colours were changed")


def check_said_once(page, folder, failures):
    """Choosing a file, good or refused, says each thing once in the status
    (the spare worker made meanwhile says nothing again)."""
    (folder / "once.bmp").write_bytes(bmp(40, 30, mix))
    (folder / "once-bad.bmp").write_bytes(b"BM but not a picture")
    for name in ("once.bmp", "once-bad.bmp", "once.bmp"):
        print("current: said once, choosing " + name)
        page.watch_live()
        page.browser.set_file("target", folder / name)
        page.idle()
        time.sleep(0.4)
        said = [r[1] for r in page.live_changes() if r[0] == "status"]
        failures.check(said and len(said) == len(set(said)),
                       "choosing %s, the status said %s" % (name, said))
        failures.check(page.attribute("target", "aria-invalid") ==
                       ("true" if name == "once-bad.bmp" else "false"),
                       "choosing %s, aria-invalid is %s"
                       % (name, page.attribute("target", "aria-invalid")))


def check_zoom_at_look(page, folder, failures):
    """The Zoom list zooms at the pixel last picked, or at the pointer if it
    moved since, and that pixel stays where it was."""
    print("current: the zoom at the pick and at the pointer")
    page.choose("reference", None)
    (folder / "look.bmp").write_bytes(bmp(WIDTH, HEIGHT, coded))
    page.choose("target", folder / "look.bmp")
    zoom_to(page, None)
    point = page.visible_point("preview", 0.9, 0.85)
    picked = where(picked_after(page, lambda: page.click_at(point)))
    zoom_to(page, 16)
    now = where(settled(page, point))
    failures.check(picked is not None and now == picked,
                   "picked %s at fit, zoomed to 16 px the same point shows %s"
                   % (picked, now))
    # The pointer moved, with no click: the next zoom is at it.
    moved = page.visible_point("preview", 0.3, 0.3)
    under = where(settled(page, moved))
    page.js("const [x, y] = arguments; const p = document.getElementById('preview');"
            "p.dispatchEvent(new PointerEvent('pointermove', {clientX: x + 0.5,"
            " clientY: y + 0.5, pointerId: 7, bubbles: true}));", *moved)
    zoom_to(page, 1e9)
    now = where(settled(page, moved))
    failures.check(under is not None and now == under,
                   "the pointer on %s, zoomed in further it is on %s" % (under, now))
    zoom_to(page, None)


def check_changed_file(page, tool, folder, failures):
    """A file rewritten on the disk after it was chosen is not run: the page
    says so and asks for it again, the input is invalid and Repaint
    disabled; chosen again, it runs on its new bytes."""
    page.choose("reference", None)
    for role in ("target", "reference"):
        print("current: the %s changed on the disk after it was chosen" % role)
        name = "changing-%s.bmp" % role
        path = folder / name
        first = bmp(6, 4, lambda x, y: RED)
        # The same size, other bytes, a later time.
        second = bmp(6, 4, lambda x, y: RED if x % 2 else (0, 0, 0))
        path.write_bytes(first)
        (folder / "plain.bmp").write_bytes(bmp(6, 4, mix))
        case = dict(find=RED, new=BLUE)
        case[role] = (name, second)
        if role == "reference":
            case["target"] = ("plain.bmp", b"")
            page.choose("target", folder / "plain.bmp")
        page.choose(role, path)
        page.set_colour("find", RED)
        page.set_colour("new", BLUE)
        path.write_bytes(second)
        later = time.time() + 5
        os.utime(path, (later, later))
        href, shown = page.repaint()
        failures.check(not href and name in shown and "choose it again" in shown,
                       "the %s changed: the page shows %r, a download %r"
                       % (role, shown, href))
        failures.check(page.attribute(role, "aria-invalid") == "true" and
                       page.js("return document.getElementById('run').disabled") and
                       shown in page.description(role),
                       "the changed %s: aria-invalid %s, its description %r"
                       % (role, page.attribute(role, "aria-invalid"), page.description(role)))
        if role == "target":
            page.check_axe(failures, "a file changed")
        page.choose(role, path)
        expected, line = native(tool, folder, case)
        href, shown = page.repaint()
        if failures.check(href and expected, "the %s chosen again: %r" % (role, shown)):
            failures.check(page.download(href) == [len(expected),
                                                   hashlib.sha256(expected).hexdigest()],
                           "the %s chosen again: not the tool's bytes" % role)
    page.choose("reference", None)


def check_one_file(page, tool, folder, failures):
    """A run with no reference and one with the same file chosen for both are
    handed one file, and give the bytes of a run with a separate copy of it
    as the reference; a mask is handed as a file of its own."""
    print("current: one file for a run whose reference is the target")
    page.js(KEEP_RUNS)
    target = bmp(9, 7, mix, padding=3)
    (folder / "one.bmp").write_bytes(target)
    shutil.copyfile(folder / "one.bmp", folder / "one-copy.bmp")
    (folder / "one-mask.bmp").write_bytes(bmp(9, 7, lambda x, y: RED if y % 2 else BLUE))
    expected, line = native(tool, folder, dict(reference=("one-copy.bmp", b""),
                                               target=("one.bmp", b""), find=RED, new=BLUE))
    runs = [("no reference", None, ["target"]),
            ("the same file as the reference", "one.bmp", ["target"]),
            ("a copy as the reference", "one-copy.bmp", ["target"]),
            ("a mask", "one-mask.bmp", ["reference", "target"])]
    page.choose("target", folder / "one.bmp")
    page.set_colour("find", RED)
    page.set_colour("new", BLUE)
    for what, reference, handed in runs:
        page.choose("reference", folder / reference if reference else None)
        before = len(page.js("return window.testRuns"))
        href, shown = page.repaint()
        files = page.js("return window.testRuns")[before:]
        failures.check(files == [handed], "%s: the run was handed %s" % (what, files))
        if reference == "one-mask.bmp":
            continue
        if failures.check(href and expected, "%s: %r" % (what, shown)):
            failures.check(page.download(href) == [len(expected),
                                                   hashlib.sha256(expected).hexdigest()],
                           "%s: not the bytes of a run with a copy as the reference" % what)
    page.choose("reference", None)
