"""Choosing a file: one the program refuses is refused at once, with the
program's own line, and a file chosen again is read again."""

import hashlib
import time

from .bmp import BLUE, RED, bmp, count_matches, mix, png, rle8, star
from .tool import native

# Files the program refuses, each with what is wrong with it.
REFUSED = [
    ("compressed, RLE8 at 8 bits per pixel", "rle8.bmp",
     rle8(8, 4, lambda y: y * 40)),
    ("24-bit pixels that say they are RLE8-compressed", "rle24.bmp",
     bmp(4, 4, mix, compression=1)),
    ("colour masks that are not whole bytes", "odd-masks.bmp",
     bmp(4, 4, mix, depth=32, header=124, masks=(0x0FF00000, 0xFF00, 0xFF, 0))),
    ("colour masks that overlap", "overlapping-masks.bmp",
     bmp(4, 4, mix, depth=32, masks=(0xFF0000, 0xFF0000, 0xFF, 0))),
    ("a PNG file named .bmp", "drawing.bmp", png(4, 4, RED)),
    ("truncated pixel data", "truncated.bmp", bmp(4, 4, mix, cut=20)),
    ("an empty file", "nothing.bmp", b""),
    ("0 x 0 pixels", "none.bmp", bmp(2, 2, mix, width_field=0, height_field=0)),
    ("a 100000 x 100000 header on 2 x 2 pixels", "vast.bmp",
     bmp(2, 2, mix, width_field=100000, height_field=100000)),
]


def refusal(page):
    """What the page shows of a refusal: #error, whether Repaint is
    disabled, and the descriptions of the target and of the reference."""
    return dict(error=page.text("error").strip(),
                disabled=page.js("return document.getElementById('run').disabled"),
                target=page.description("target"),
                reference=page.description("reference"))


def check_refused(page, tool, folder, failures):
    """Each file the program refuses, chosen as the target (its own
    reference) and as the reference of a good target: #error holds the
    program's line, announced once, Repaint is disabled and the description
    of the input refused, and only its, holds the line. Choosing a good file
    in its place takes the refusal away."""
    good = ("good.bmp", bmp(4, 4, mix))
    (folder / good[0]).write_bytes(good[1])
    for what, name, data in REFUSED:
        (folder / name).write_bytes(data)
        for role in ("target", "reference"):
            print("refused on choosing, as the %s: %s" % (role, what))
            other = "reference" if role == "target" else "target"
            if role == "target":
                case = dict(target=(name, data), find=RED, new=BLUE)
                page.choose("reference", None)
            else:
                case = dict(reference=(name, data), target=good, find=RED, new=BLUE)
                page.choose("reference", None)
                page.choose("target", folder / good[0])
            expected, line = native(tool, folder, case)
            if not failures.check(expected is None and line,
                                  "the native tool takes %s: %r" % (name, line)):
                continue
            page.watch_live()
            page.browser.set_file(role, folder / name)
            try:
                page.wait(lambda: page.text("error").strip(), 8,
                          "a refusal of " + name)
            except AssertionError as e:
                failures.check(False, "%s as the %s: %s" % (name, role, e))
                continue
            page.idle()
            time.sleep(0.3)
            shown = refusal(page)
            failures.check(shown["error"] == line,
                           "%s as the %s: #error says %r, the tool %r"
                           % (name, role, shown["error"], line))
            failures.check(shown["disabled"], "%s as the %s: Repaint is enabled"
                           % (name, role))
            failures.check(line in shown[role], "%s as the %s: its description is %r"
                           % (name, role, shown[role]))
            failures.check(line not in shown[other],
                           "%s as the %s: the %s's description is %r"
                           % (name, role, other, shown[other]))
            told = [r for r in page.live_changes() if line in r[1]]
            failures.check(len(told) == 1, "%s as the %s: the line announced %d times: %s"
                           % (name, role, len(told), told))
            if name == REFUSED[0][1]:
                page.check_axe(failures, "the %s refused" % role)
            # A good file in its place: the page works again.
            page.choose(role, folder / good[0])
            page.wait(lambda: not page.js("return document.getElementById('run').disabled"),
                      15, "Repaint once %s is replaced" % name)
            shown = refusal(page)
            failures.check(shown["error"] == "" and line not in shown[role],
                           "after %s is replaced by a good file: %s" % (name, shown))
    page.choose("reference", None)


def give_file(page, where, name, data):
    """A file dropped on the element `where` (a CSS selector)."""
    page.js("const [where, name, bytes] = arguments;"
            "const file = new File([new Uint8Array(bytes)], name, {type: 'image/bmp'});"
            "const data = new DataTransfer(); data.items.add(file);"
            "const on = document.querySelector(where);"
            "for (const type of ['dragover', 'drop'])"
            "  on.dispatchEvent(new DragEvent(type, {dataTransfer: data, bubbles: true,"
            "    cancelable: true}));", where, name, list(data))
    page.idle()


def check_chosen_again(page, tool, folder, failures):
    """A file rewritten on the disk and chosen again under its name is read
    again, as the target and as the reference, through the file chooser and
    by a drop: the run's output is the tool's on the new bytes."""
    target = ("fixed.bmp", bmp(7, 5, mix))
    (folder / target[0]).write_bytes(target[1])
    # Each version with the colour to find in it.
    versions = [(bmp(6, 4, lambda x, y: RED), RED), (bmp(5, 3, mix), RED),
                (bmp(6, 4, star), (0, 0, 0)), (bmp(4, 4, lambda x, y: RED, depth=32), RED)]
    for role in ("target", "reference"):
        name = "again-" + role + ".bmp"
        page.choose("reference", None)
        if role == "reference":
            page.choose("target", folder / target[0])
        for number, (data, find) in enumerate(versions):
            how = "dropped" if number == len(versions) - 1 else "chosen"
            print("chosen again, as the %s: version %d, %s" % (role, number + 1, how))
            (folder / name).write_bytes(data)
            if how == "dropped":
                give_file(page, "#reference-zone" if role == "reference" else "#preview",
                          name, data)
            else:
                page.choose(role, folder / name)
            page.set_colour("find", find)
            page.set_colour("new", BLUE)
            case = dict(find=find, new=BLUE)
            case[role] = (name, data)
            if role == "reference":
                case["target"] = target
            expected, line = native(tool, folder, case)
            href, shown = page.repaint()
            if expected is None:
                failures.check(shown == line, "%s version %d: the page says %r, the tool %r"
                               % (name, number + 1, shown, line))
                continue
            if not failures.check(href and shown == "", "%s version %d %s: %r"
                                  % (name, number + 1, how, shown)):
                continue
            length, digest = page.download(href)
            failures.check((length, digest) == (len(expected),
                                                hashlib.sha256(expected).hexdigest()),
                           "%s version %d %s: the page's %d bytes are not the tool's %d"
                           % (name, number + 1, how, length, len(expected)))
            count = count_matches(data, case["find"])
            failures.check(page.text("painted").startswith(str(count) + " "),
                           "%s version %d: the page says %r, %d were painted"
                           % (name, number + 1, page.text("painted"), count))
    page.choose("reference", None)
