"""How a run ends: where the focus goes, what is announced, and the view of
the result before and after."""

from .bmp import BLUE, RED, bmp, star
from .tool import native


def check_focus_and_voice(page, tool, folder, failures):
    """Runs started with Enter on Repaint. After a success the focus is on
    the download link, after a failure on Repaint; each outcome is said by
    one live region, once, the count in the reader's number format."""
    page.choose("reference", None)
    # 50 x 40 pixels, all red: 2000 painted.
    (folder / "red.bmp").write_bytes(bmp(50, 40, lambda x, y: RED))
    (folder / "mask-large.bmp").write_bytes(bmp(6, 4, star))
    (folder / "small.bmp").write_bytes(bmp(3, 2, star))
    runs = [
        ("a run that paints", None, "red.bmp", RED),
        ("a run that fails", "mask-large.bmp", "small.bmp", (0, 0, 0)),
        ("a run that paints nothing", None, "red.bmp", (1, 2, 3)),
    ]
    for what, reference, target, find in runs:
        print("the end of a run started by keyboard: " + what)
        page.choose("reference", folder / reference if reference else None)
        page.choose("target", folder / target)
        page.set_colour("find", find)
        page.set_colour("new", BLUE)
        case = dict(target=(target, b""), find=find, new=BLUE)
        if reference:
            case["reference"] = (reference, b"")
        expected, line = native(tool, folder, case)
        page.watch_live()
        href, shown = page.repaint_by_key()
        try:
            page.wait(lambda: page.focused() not in (None, "body"), 5, "the focus")
        except AssertionError:
            pass
        focus = page.focused()
        said = [r for r in page.live_changes() if r[1] and r[2]]
        if expected is None:
            failures.check(shown == line, "%s: the page says %r, the tool %r"
                           % (what, shown, line))
            failures.check(focus == "run", "%s: the focus is on %s, not Repaint"
                           % (what, focus))
            failures.check(len(said) == 1 and line in said[0][1],
                           "%s: announced as %s" % (what, said))
            continue
        failures.check(href and focus == "result", "%s: the focus is on %s, not the"
                       " download link" % (what, focus))
        count = 2000 if find == RED else 0
        number = page.formatted(count)
        failures.check(len(said) == 1 and number in said[0][1],
                       "%s: %s painted, announced as %s" % (what, number, said))
        failures.check(number + " pixel" in page.text("painted"),
                       "%s: the count says %r" % (what, page.text("painted")))
    page.choose("reference", None)


def result_colour(page):
    """The colour the result's picture shows in its middle."""
    point = page.visible_point("result-preview")
    return page.drawn_at(*point) if point else None


def compare_state(page):
    return page.js(
        "const c = document.getElementById('compare');"
        "return c.getAttribute('aria-pressed') || c.getAttribute('aria-checked') ||"
        " String(c.checked);")


def check_compare(page, folder, failures):
    """After a run, #compare switches the result's view between the target
    before and after, by mouse and by keyboard; with a reference chosen the
    target is shown too."""
    print("before and after: #compare")
    page.choose("reference", None)
    (folder / "all-red.bmp").write_bytes(bmp(8, 8, lambda x, y: RED))
    page.choose("target", folder / "all-red.bmp")
    page.set_colour("find", RED)
    page.set_colour("new", BLUE)
    href, shown = page.repaint()
    if not failures.check(href and shown == "", "the run to compare: %r" % shown):
        return
    # The result's picture is drawn, and #compare shown, once the page has
    # read the output.
    try:
        page.wait(lambda: page.js(
            "const c = document.getElementById('compare');"
            "return Boolean(c) && !c.disabled && !c.hidden && c.tabIndex >= 0;"), 10,
            "#compare")
    except AssertionError:
        failures.check(False, "no #compare to reach by keyboard after a run")
        return
    page.wait(lambda: result_colour(page) == list(BLUE), 10, "the result's picture")
    failures.check(result_colour(page) == list(BLUE),
                   "after the run the result shows %s" % result_colour(page))
    states = [compare_state(page)]
    labels = [page.text("compare")]
    views = []
    for how in ("click", "keyboard", "click", "keyboard"):
        if how == "click":
            page.click_at(page.visible_point("compare"))
        else:
            page.press("compare", "Space", lambda: compare_state(page) != states[-1])
        page.wait(lambda: result_colour(page) is not None, 5, "the result's picture")
        views.append(result_colour(page))
        states.append(compare_state(page))
        labels.append(page.text("compare"))
    page.check_axe(failures, "after #compare")
    failures.check(views == [list(RED), list(BLUE)] * 2,
                   "#compare by click, key, click, key showed %s" % views)
    failures.check(states[0] != states[1] and states[0] == states[2] == states[4]
                   and states[1] == states[3],
                   "#compare's state: %s" % states)
    # Pressed, it says what the result shows: the picture before the run.
    failures.check(labels[0] != labels[1] and "before" in labels[1].lower() and
                   labels[0] == labels[2] and labels[1] == labels[3],
                   "#compare's labels: %s" % labels)

    # With a reference, the target is on screen too, before any run.
    (folder / "star.bmp").write_bytes(bmp(8, 8, star))
    page.choose("reference", folder / "star.bmp")
    shown = page.js(
        "return Array.from(document.querySelectorAll('canvas, img')).filter((e) => {"
        "  const r = e.getBoundingClientRect(); return r.width > 0 && r.height > 0; })"
        ".map((e) => e.getAttribute('aria-label') || e.getAttribute('alt') || '');")
    failures.check(any("all-red.bmp" in label for label in shown),
                   "with a reference chosen, the pictures shown are %s" % shown)
    page.choose("reference", None)
