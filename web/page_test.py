#!/usr/bin/env python3
"""The page in headless Chromium or Firefox, against the native program.

    page_test.py --browser chromium|firefox --page BUILD-WEB/web
                 --tool BUILD/recolor/recolor [--axe axe.min.js]

drives BUILD-WEB/web/index.html twice, served from 127.0.0.1 by a server of
its own and opened from the disk (file://), by the element ids the page
promises. For every case of one table it runs the native tool on the same
files and checks that the page's download holds the same bytes and that the
page says how many pixels were painted, or that the page shows the same line
as the tool's standard error, and that the page goes on working after a
failure. It checks the colour picker by mouse and by keyboard on small
pictures of four colours, drop and paste, that a result goes when an input
changes, that the page may reach no server, and the layout at phone widths
(nothing off the side, tap targets of 24 px, the result on screen after a
run). Served, it also checks that the picker reads what the program reads
(32-bit files with the colour masks of A,B,G,R, picked and painted), that a
file the program refuses is refused as soon as it is chosen, with the
program's line, and a reference told from a target, that a file rewritten on
the disk and chosen again is read again, the zoom (16 CSS pixels or more a
pixel, a pick under the pointer, panning, the keyboard's cursor), where the
focus goes at the end of a run started by keyboard, that one outcome is
announced once, the result before and after (#compare), and that every
line is current: the note under the preview after each change of colour,
the preview a tab stop only with a picture, the status saying each thing
once, aria-invalid on a refused input, the zoom at the pick or the
pointer, a file changed on the disk after it was chosen refused and asked
for again, and one file handed to a run whose reference is the target. With --axe,
axe-core runs in the page at desktop and phone sizes, before and after a
run, refused, zoomed and compared, and any violation fails.

Chromium is driven through chromedriver (Debian's chromium, chromium-driver
and python3-selenium); Firefox through its own WebDriver BiDi endpoint
(firefox-esr and python3-websocket), no geckodriver. The test exits with
status 77 (skipped), saying why, when one is missing. Everything it writes,
the browser's profile included, goes into a temporary folder that is removed
at the end.

The parts are in tests/ beside this file: the BMP files it builds (bmp.py),
the two drivers (chromium.py, firefox.py, and what they share in
driving.py), the local server (server.py), the page as the cases see it
(page.py), the native tool (tool.py), and the cases by what they check
(table.py; picker.py, the picker and files with other colour masks;
inputs.py; choosing.py, files refused when chosen and files chosen again;
zoom.py; outcome.py, the focus and the announcements at the end of a run and
the view before and after; current.py, every line current; layout.py).
"""

import argparse
import pathlib
import shutil
import sys
import tempfile

# The test writes nothing beside its sources: no compiled modules in tests/.
sys.dont_write_bytecode = True

from tests.chromium import Chromium
from tests.choosing import check_chosen_again, check_refused
from tests.current import (check_changed_file, check_colour_note, check_one_file,
                           check_said_once, check_zoom_at_look)
from tests.firefox import Firefox
from tests.inputs import check_inputs, check_no_server
from tests.layout import check_layout
from tests.outcome import check_compare, check_focus_and_voice
from tests.page import Failures, Page
from tests.picker import check_masked_pick, check_picker
from tests.server import Server
from tests.table import cases, run_case
from tests.zoom import check_zoom

SKIP = 77


def skip(reason):
    print("SKIPPED: " + reason)
    sys.exit(SKIP)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--browser", choices=("chromium", "firefox"), default="chromium")
    parser.add_argument("--page", required=True, help="the folder with index.html")
    parser.add_argument("--tool", required=True, help="the native recolor program")
    parser.add_argument("--axe", help="axe-core's axe.min.js: run it in the page")
    options = parser.parse_args()

    kind = Chromium if options.browser == "chromium" else Firefox
    missing = kind.find()
    if missing:
        skip(missing)
    page_dir = pathlib.Path(options.page).resolve()
    if not (page_dir / "index.html").is_file():
        sys.exit("no page at %s: build it first" % page_dir)
    tool = str(pathlib.Path(options.tool).resolve())
    axe = None
    if options.axe:
        axe_path = pathlib.Path(options.axe)
        if not axe_path.is_file():
            sys.exit("no axe-core at %s: install it with npm ci (see docs/web.md)" % axe_path)
        axe = axe_path.read_text()
    else:
        print("no --axe: the accessibility checks are left out")

    scratch = pathlib.Path(tempfile.mkdtemp(prefix="recolor-web-"))
    server = None
    browser = None
    failures = Failures()
    try:
        folder = scratch / "files"
        folder.mkdir()
        server = Server(page_dir)
        served = server.url("index.html")
        browser = kind(scratch)
        print("== " + browser.name)

        table = cases()
        first = table[0]
        for where, url in (("served", served), ("file://", (page_dir / "index.html").as_uri())):
            print("== the page " + where + ": " + url)
            browser.set_viewport(1200, 900)
            page = Page(browser, url, axe)
            page.check_axe(failures, "desktop, before a run")
            for case in table:
                print(case["name"])
                run_case(page, tool, folder, case, failures)
                if case.get("fails"):
                    # The page goes on working.
                    run_case(page, tool, folder, first, failures)
            page.check_axe(failures, "desktop, after a run")
            check_picker(page, folder, failures)
            check_inputs(page, folder, failures)
            check_no_server(page, served, failures)
            if where != "served":
                continue
            for group in (
                    lambda: check_masked_pick(page, tool, folder, failures),
                    lambda: check_refused(page, tool, folder, failures),
                    lambda: check_chosen_again(page, tool, folder, failures),
                    lambda: check_zoom(page, folder, failures),
                    lambda: check_focus_and_voice(page, tool, folder, failures),
                    lambda: check_compare(page, folder, failures),
                    lambda: check_colour_note(page, folder, failures),
                    lambda: check_said_once(page, folder, failures),
                    lambda: check_zoom_at_look(page, folder, failures),
                    lambda: check_changed_file(page, tool, folder, failures),
                    lambda: check_one_file(page, tool, folder, failures)):
                try:
                    group()
                except AssertionError as e:
                    # The page may be anywhere: the next group starts afresh.
                    failures.check(False, str(e))
                    page = Page(browser, url, axe)
            for width, height in ((390, 844), (320, 640), (430, 932)):
                check_layout(page, folder, failures, width, height)
    finally:
        if browser is not None:
            browser.quit()
        if server is not None:
            server.close()
        shutil.rmtree(scratch, ignore_errors=True)
    if failures.count:
        print("%d checks failed" % failures.count)
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
