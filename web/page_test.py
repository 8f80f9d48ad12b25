#!/usr/bin/env python3
"""The page in headless Chromium, against the native program.

    page_test.py --page BUILD-WEB/web --tool BUILD/recolor/recolor

drives BUILD-WEB/web/index.html twice, served from 127.0.0.1 by a server of
its own and opened from the disk (file://, with Chromium's default rules for
such pages), by the element ids the page promises. For every case of one
table it runs the native tool on the same files and checks that the page's
download holds the same bytes, or that the page shows the same line as the
tool's standard error, and that the page goes on working after a failure. It
checks the colour picker on small pictures of four colours.

It needs Debian's chromium, chromium-driver and python3-selenium, and exits
with status 77 (skipped), saying why, when one is missing. Everything it
writes, the browser's profile included, goes into a temporary folder that is
removed at the end.
"""

import argparse
import functools
import hashlib
import http.server
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77


def skip(reason):
    print("SKIPPED: " + reason)
    sys.exit(SKIP)


# BMP files, built as the tests need them.

def bmp(width, height, pixel, depth=24, top_down=False, header=40,
        padding=0, trailing=b"", depth_field=None, width_field=None,
        cut=0):
    """An uncompressed BMP file. pixel(x, y) gives (r, g, b) or (r, g, b,
    fourth) for column x and row y counted from the bottom. `header` is the
    information header's size (40, or 124 for version 5, with colour masks);
    `padding` the value of every row padding byte; `trailing` bytes go after
    the pixel area. The *_field arguments override what the header says;
    `cut` drops that many bytes from the end."""
    bytes_per_pixel = depth // 8
    stride = (depth * width + 31) // 32 * 4
    info = bytearray(header)
    struct.pack_into("<IiiHHI", info, 0, header, width,
                     -height if top_down else height, 1, depth,
                     3 if header >= 108 and depth == 32 else 0)
    struct.pack_into("<I", info, 20, stride * height)
    struct.pack_into("<ii", info, 24, 2835, 2835)
    if header >= 108:
        struct.pack_into("<IIII", info, 40, 0x00FF0000, 0x0000FF00,
                         0x000000FF, 0xFF000000)
        info[56:60] = b"BGRs"
    rows = []
    for stored in range(height):
        y = height - 1 - stored if top_down else stored
        row = bytearray()
        for x in range(width):
            value = pixel(x, y)
            row += bytes((value[2], value[1], value[0]))
            if bytes_per_pixel == 4:
                row.append(value[3] if len(value) > 3 else (x * 37 + y) & 255)
        row += bytes([padding]) * (stride - len(row))
        rows.append(bytes(row))
    offset = 14 + header
    body = bytes(info) + b"".join(rows) + trailing
    file = b"BM" + struct.pack("<IHHI", 14 + len(body), 0, 0, offset) + body
    file = bytearray(file)
    if depth_field is not None:
        struct.pack_into("<H", file, 28, depth_field)
    if width_field is not None:
        struct.pack_into("<I", file, 18, width_field)
    return bytes(file[:len(file) - cut])


RED, GREEN, BLUE, DARK = (255, 0, 0), (0, 255, 0), (0, 0, 255), (10, 20, 30)


def mix(x, y):
    """A few colours, pure red among them."""
    return [RED, (250, 250, 250), DARK, RED, (0, 0, 0), (255, 255, 255)][
        (x * 7 + y * 3) % 6]


def quadrants(width, height):
    """Four colours, one in each quarter: red top left, green top right,
    blue bottom left, DARK bottom right (y counts from the bottom)."""
    def pixel(x, y):
        left, top = x < width // 2, y >= height // 2
        return (RED if left else GREEN) if top else (BLUE if left else DARK)
    return pixel


def large(width, height):
    """A 24-bit picture of width x height with about one pixel in six pure
    red, built a row at a time: a run of six colours, shifted on each row."""
    colours = [RED, (250, 250, 250), DARK, (255, 0, 1), (0, 0, 0), (254, 0, 0)]
    run = b"".join(bytes((b, g, r)) for r, g, b in colours)
    stride = (24 * width + 31) // 32 * 4
    repeated = run * (width // 6 + 2)
    rows = [repeated[(y % 6) * 3:(y % 6) * 3 + 3 * width] + b"\0" * (stride - 3 * width)
            for y in range(height)]
    header = struct.pack("<2sIHHIIiiHHIIiiII", b"BM", 54 + stride * height, 0, 0, 54,
                         40, width, height, 1, 24, 0, stride * height, 2835, 2835, 0, 0)
    return header + b"".join(rows)


def star(x, y):
    return (0, 0, 0) if (x + y) % 3 == 0 else (255, 255, 255)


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
        dict(name="a 24-megapixel picture",
             target=("photo.bmp", large(6000, 4000)), find=RED, new=(0, 0, 255)),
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
        dict(name="no target chosen",
             target=None, find=RED, new=BLUE, fails=True),
    ]


class Failures:
    def __init__(self):
        self.count = 0

    def check(self, ok, what):
        if not ok:
            self.count += 1
            print("  FAILED: " + what)
        return ok


def hex_colour(rgb):
    return "#%02x%02x%02x" % tuple(rgb)


def native(tool, folder, case):
    """The tool's output bytes (or None) and its standard error line."""
    target = case.get("target")
    reference = case.get("reference")
    target_path = str(folder / target[0]) if target else str(folder / "missing.bmp")
    reference_path = str(folder / reference[0]) if reference else target_path
    output = folder / "native-output.bmp"
    if output.exists():
        output.unlink()
    numbers = [str(v) for v in list(case["find"]) + list(case["new"])]
    run = subprocess.run([tool, reference_path, target_path, str(output)] +
                         numbers, capture_output=True, timeout=60)
    message = run.stderr.decode().rstrip("\n")
    if run.returncode == 0:
        return output.read_bytes(), message
    return None, message


class Page:
    """The page in one browser, driven by its element ids."""

    def __init__(self, driver, url):
        self.driver = driver
        driver.get(url)
        self.wait(lambda: self.text("status") == "Ready.", 30, "the page to be ready")

    def element(self, id):
        from selenium.webdriver.common.by import By
        return self.driver.find_element(By.ID, id)

    def text(self, id):
        return self.driver.execute_script(
            "return document.getElementById(arguments[0]).textContent", id)

    def wait(self, condition, seconds, what):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            value = condition()
            if value:
                return value
            time.sleep(0.02)
        raise AssertionError("timed out waiting for " + what)

    def choose(self, id, path):
        if path is None:
            self.driver.execute_script(
                "const e = document.getElementById(arguments[0]);"
                "e.value = ''; e.dispatchEvent(new Event('change'));", id)
        else:
            self.element(id).send_keys(str(path))

    def set_colour(self, id, rgb):
        self.driver.execute_script(
            "const e = document.getElementById(arguments[0]);"
            "e.value = arguments[1];"
            "e.dispatchEvent(new Event('input', {bubbles: true}));",
            id, hex_colour(rgb))

    def repaint(self):
        """Clicks Repaint and waits for the download or the message."""
        self.element("run").click()

        def finished():
            href = self.element("result").get_attribute("href") or ""
            message = self.text("error")
            return (href, message) if href.startswith("blob:") or message else None
        return self.wait(finished, 60, "the repaint to finish")

    def download(self, href):
        """The length and SHA-256 of the download, taken in the page."""
        got = self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "fetch(arguments[0]).then((r) => r.arrayBuffer())"
            ".then((b) => crypto.subtle.digest('SHA-256', b).then((d) => done("
            "  [b.byteLength, Array.from(new Uint8Array(d),"
            "   (v) => v.toString(16).padStart(2, '0')).join('')])))"
            ".catch((e) => done('failed: ' + e));", href)
        if isinstance(got, str):
            raise AssertionError("the download could not be read: " + got)
        return got[0], got[1]


def run_case(page, tool, folder, case, failures):
    for role in ("target", "reference"):
        if case.get(role):
            (folder / case[role][0]).write_bytes(case[role][1])
    expected, message = native(tool, folder, case)
    failures.check(bool(expected) != bool(case.get("fails")),
                   "the native tool %s" % ("failed: " + message if expected is None
                                           else "succeeded"))
    page.choose("reference", folder / case["reference"][0]
                if case.get("reference") else None)
    page.choose("target", folder / case["target"][0] if case.get("target") else None)
    page.set_colour("find", case["find"])
    page.set_colour("new", case["new"])
    href, shown = page.repaint()
    if expected is None:
        failures.check(shown == message,
                       "the page says %r, the tool %r" % (shown, message))
        failures.check(not href, "a download after a failure")
        return
    failures.check(shown == "", "a message after a success: %r" % shown)
    length, digest = page.download(href)
    failures.check((length, digest) == (len(expected), hashlib.sha256(expected).hexdigest()),
                   "the page's %d bytes differ from the tool's %d" % (length, len(expected)))
    name = case["target"][0]
    failures.check(page.element("result").get_attribute("download") ==
                   name[:-4] + "-recoloured.bmp", "the download's name")


def check_picker(page, folder, failures):
    """Clicks each quarter of four-colour pictures, shown scaled up and scaled
    down, and reads the colour to find."""
    from selenium.webdriver.common.action_chains import ActionChains
    pictures = [
        ("quad24.bmp", bmp(4, 4, quadrants(4, 4)), (4, 4), None),
        ("quad32.bmp", bmp(6, 2, quadrants(6, 2), depth=32, top_down=True), (6, 2), None),
        ("quadbig.bmp", bmp(2400, 40, quadrants(2400, 40)), (2400, 40), None),
        # With a reference, the preview is the reference's.
        ("plain.bmp", bmp(8, 8, lambda x, y: (5, 5, 5)), (2, 2), "quadref.bmp"),
    ]
    (folder / "quadref.bmp").write_bytes(bmp(2, 2, quadrants(2, 2), depth=32))
    viewport = page.driver.execute_script("return document.documentElement.clientWidth")
    for name, data, shown, reference in pictures:
        print("picker: " + name + (" with reference " + reference if reference else ""))
        (folder / name).write_bytes(data)
        page.choose("reference", folder / reference if reference else None)
        page.choose("target", folder / name)
        # The note under the preview gives the size of the picture shown.
        page.wait(lambda: page.text("picked").startswith("%d × %d pixels" % shown), 10,
                  "the preview of " + (reference or name))
        canvas = page.element("preview")
        width, height = canvas.size["width"], canvas.size["height"]
        if name == "quadbig.bmp":
            failures.check(width <= viewport, "a wide picture is %d px wide in a %d px page"
                           % (width, viewport))
        else:
            failures.check(max(width, height) >= 256,
                           "a small picture is shown %d x %d" % (width, height))
        # Each click's colour differs from the one before it.
        for dx, dy, colour in ((-1, -1, RED), (1, -1, GREEN), (-1, 1, BLUE), (1, 1, DARK)):
            ActionChains(page.driver, duration=0).move_to_element_with_offset(
                canvas, dx * width // 4, dy * height // 4).click().perform()
            picked, *numbers = page.driver.execute_script(
                "return ['find', 'find-red', 'find-green', 'find-blue']"
                ".map((id) => document.getElementById(id).value)")
            failures.check(picked == hex_colour(colour),
                           "%s: clicked at (%d, %d) from the centre, got %s, expected %s"
                           % (name, dx * width // 4, dy * height // 4, picked,
                              hex_colour(colour)))
            failures.check(numbers == [str(v) for v in colour],
                           "the numbers beside the colour: %s" % numbers)
    page.choose("reference", None)


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--page", required=True, help="the folder with index.html")
    parser.add_argument("--tool", required=True, help="the native recolor program")
    options = parser.parse_args()

    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.options import Options
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        skip("python3-selenium is missing (the selenium module of %s)" % sys.executable)
    chromium = os.environ.get("CHROMIUM") or shutil.which("chromium") or \
        shutil.which("chromium-browser")
    driver_path = os.environ.get("CHROMEDRIVER") or shutil.which("chromedriver")
    if not chromium:
        skip("chromium is missing")
    if not driver_path:
        skip("chromedriver (chromium-driver) is missing")
    page_dir = pathlib.Path(options.page).resolve()
    if not (page_dir / "index.html").is_file():
        sys.exit("no page at %s: build it first" % page_dir)
    tool = str(pathlib.Path(options.tool).resolve())

    scratch = pathlib.Path(tempfile.mkdtemp(prefix="recolor-web-"))
    server = None
    driver = None
    failures = Failures()
    try:
        folder = scratch / "files"
        folder.mkdir()
        server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(QuietHandler, directory=str(page_dir)))
        threading.Thread(target=server.serve_forever, daemon=True).start()

        settings = Options()
        settings.binary_location = chromium
        settings.add_argument("--headless=new")
        settings.add_argument("--window-size=1200,900")
        settings.add_argument("--user-data-dir=" + str(scratch / "profile"))
        if os.geteuid() == 0:
            settings.add_argument("--no-sandbox")
        # Chromium and its driver keep their own files under TMPDIR.
        environment = dict(os.environ, TMPDIR=str(scratch))
        service = Service(driver_path, env=environment,
                          log_path=str(scratch / "chromedriver.log"))
        driver = webdriver.Chrome(service=service, options=settings)
        driver.set_script_timeout(60)

        table = cases()
        first = table[0]
        for where, url in (("served", "http://127.0.0.1:%d/index.html" % server.server_port),
                           ("file://", (page_dir / "index.html").as_uri())):
            print("== the page " + where + ": " + url)
            page = Page(driver, url)
            for case in table:
                print(case["name"])
                run_case(page, tool, folder, case, failures)
                if case.get("fails"):
                    # The page goes on working.
                    run_case(page, tool, folder, first, failures)
            check_picker(page, folder, failures)
            fetched = driver.execute_script(
                "return performance.getEntriesByType('resource').map((e) => e.name)"
                ".filter((n) => !n.startsWith('blob:') && !n.startsWith('data:'))")
            failures.check(fetched == [], "the page fetched %s" % fetched)
    finally:
        if driver is not None:
            driver.quit()
        if server is not None:
            server.shutdown()
            server.server_close()
        shutil.rmtree(scratch, ignore_errors=True)
    if failures.count:
        print("%d checks failed" % failures.count)
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
