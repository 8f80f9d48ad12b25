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
run). With --axe, axe-core runs in the page at desktop and phone sizes,
before and after a run, and any violation fails.

Chromium is driven through chromedriver (Debian's chromium, chromium-driver
and python3-selenium); Firefox through its own WebDriver BiDi endpoint
(firefox-esr and python3-websocket), no geckodriver. The test exits with
status 77 (skipped), saying why, when one is missing. Everything it writes,
the browser's profile included, goes into a temporary folder that is removed
at the end.
"""

import argparse
import functools
import hashlib
import http.server
import json
import os
import pathlib
import re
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




def first_count(text):
    """The first number in `text`, written in the reader's format (with
    separators between groups of digits), or None."""
    found = re.search(r"\d+(?:[,.\u00a0\u202f' ]\d{3})*", text)
    return int(re.sub(r"\D", "", found.group(0))) if found else None


def count_matches(reference, find):
    """How many pixels of a small BMP file have the colour `find`: the
    pixels the program paints when the file is the reference."""
    offset, = struct.unpack_from("<I", reference, 10)
    width, height = struct.unpack_from("<ii", reference, 18)
    depth, = struct.unpack_from("<H", reference, 28)
    step = depth // 8
    stride = (depth * width + 31) // 32 * 4
    wanted = bytes((find[2], find[1], find[0]))
    count = 0
    for row in range(abs(height)):
        start = offset + row * stride
        for x in range(width):
            at = start + x * step
            count += reference[at:at + 3] == wanted
    return count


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


# The browsers. Each runs a function body in the page with arguments and
# gives back its value (awaited when it is a promise) through JSON, chooses a
# file in a file input, clicks at an offset from an element's centre,
# presses keys in the element that has the focus, and sets the viewport.

KEYS = {"Tab": "\ue004", "Enter": "\ue007", "Space": " ", "ArrowLeft": "\ue012",
        "ArrowUp": "\ue013", "ArrowRight": "\ue014", "ArrowDown": "\ue015",
        "Home": "\ue011", "End": "\ue010", "Shift": "\ue008"}

WRAP = ("return Promise.resolve((function () { %s }).apply(null, JSON.parse(%s)))"
        ".then((v) => JSON.stringify(v === undefined ? null : v),"
        " (e) => JSON.stringify({scriptFailed: String(e)}));")


def unwrap(text):
    value = json.loads(text)
    if isinstance(value, dict) and "scriptFailed" in value:
        raise AssertionError("a script in the page failed: " + value["scriptFailed"])
    return value


class Chromium:
    name = "Chromium"

    def __init__(self, scratch):
        from selenium import webdriver
        from selenium.webdriver.chrome.options import Options
        from selenium.webdriver.chrome.service import Service
        settings = Options()
        settings.binary_location = self.binary
        settings.add_argument("--headless=new")
        settings.add_argument("--window-size=1200,900")
        settings.add_argument("--user-data-dir=" + str(scratch / "profile"))
        if os.geteuid() == 0:
            settings.add_argument("--no-sandbox")
        # Chromium and its driver keep their own files under TMPDIR.
        environment = dict(os.environ, TMPDIR=str(scratch))
        service = Service(self.driver_path, env=environment,
                          log_path=str(scratch / "chromedriver.log"))
        self.driver = webdriver.Chrome(service=service, options=settings)
        self.driver.set_script_timeout(120)

    @classmethod
    def find(cls):
        try:
            import selenium  # noqa: F401
        except ImportError:
            return "python3-selenium is missing (the selenium module of %s)" % sys.executable
        cls.binary = os.environ.get("CHROMIUM") or shutil.which("chromium") or \
            shutil.which("chromium-browser")
        cls.driver_path = os.environ.get("CHROMEDRIVER") or shutil.which("chromedriver")
        if not cls.binary:
            return "chromium is missing"
        if not cls.driver_path:
            return "chromedriver (chromium-driver) is missing"
        return None

    def navigate(self, url):
        self.driver.get(url)

    def js(self, body, *args):
        return unwrap(self.driver.execute_script(WRAP % (body, json.dumps(json.dumps(args)))))

    def element(self, id):
        from selenium.webdriver.common.by import By
        return self.driver.find_element(By.ID, id)

    def set_file(self, id, path):
        self.element(id).send_keys(str(path))

    def click(self, id, dx, dy):
        from selenium.webdriver.common.action_chains import ActionChains
        ActionChains(self.driver, duration=0).move_to_element_with_offset(
            self.element(id), dx, dy).click().perform()

    def keys(self, *names):
        from selenium.webdriver.common.action_chains import ActionChains
        chain = ActionChains(self.driver, duration=0)
        for name in names:
            chain.send_keys(KEYS.get(name, name))
        chain.perform()

    def set_viewport(self, width, height):
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", dict(
            width=width, height=height, deviceScaleFactor=1, mobile=width < 600))

    def quit(self):
        self.driver.quit()


class Firefox:
    """Firefox through its WebDriver BiDi endpoint, over one websocket."""
    name = "Firefox"

    def __init__(self, scratch):
        import websocket
        profile = scratch / "firefox-profile"
        profile.mkdir()
        (profile / "user.js").write_text("".join(
            'user_pref("%s", %s);\n' % pair for pair in (
                ("browser.shell.checkDefaultBrowser", "false"),
                ("browser.startup.homepage_override.mstone", '"ignore"'),
                ("browser.aboutwelcome.enabled", "false"),
                ("datareporting.policy.dataSubmissionEnabled", "false"),
                ("app.update.disabledForTesting", "true"),
                ("browser.download.panel.shown", "true"),
                # Scroll bars over the page, as on a phone, not beside it.
                ("widget.gtk.overlay-scrollbars.enabled", "true"),
                ("ui.useOverlayScrollbars", "1"),
                ("toolkit.telemetry.reportingpolicy.firstRun", "false"))))
        environment = dict(os.environ, TMPDIR=str(scratch), MOZ_CRASHREPORTER_DISABLE="1")
        self.log = open(scratch / "firefox.log", "w+")
        self.process = subprocess.Popen(
            [self.binary, "--headless", "--no-remote", "--profile", str(profile),
             "--remote-debugging-port", "0", "--width", "1200", "--height", "900",
             "about:blank"], stdout=self.log, stderr=subprocess.STDOUT, env=environment)
        address = None
        end = time.monotonic() + 60
        while address is None and time.monotonic() < end:
            self.log.seek(0)
            found = re.search(r"WebDriver BiDi listening on (ws://\S+)", self.log.read())
            if found:
                address = found.group(1)
            elif self.process.poll() is not None:
                break
            else:
                time.sleep(0.1)
        if address is None:
            self.log.seek(0)
            raise AssertionError("Firefox's BiDi endpoint did not open:\n" + self.log.read())
        self.socket = websocket.create_connection(address.rstrip("/") + "/session",
                                                  timeout=180, suppress_origin=True)
        self.next_id = 0
        self.command("session.new", capabilities={})
        tree = self.command("browsingContext.getTree")
        self.context = tree["contexts"][0]["context"]

    @classmethod
    def find(cls):
        try:
            import websocket  # noqa: F401
        except ImportError:
            return "python3-websocket is missing (the websocket module of %s)" % sys.executable
        cls.binary = os.environ.get("FIREFOX") or shutil.which("firefox-esr") or \
            shutil.which("firefox")
        if not cls.binary:
            return "firefox-esr is missing"
        return None

    def command(self, method, **params):
        self.next_id += 1
        self.socket.send(json.dumps(dict(id=self.next_id, method=method, params=params)))
        while True:
            message = json.loads(self.socket.recv())
            if message.get("id") != self.next_id:
                continue  # an event
            if message.get("type") == "error" or "error" in message and "result" not in message:
                raise AssertionError("%s: %s: %s" % (method, message.get("error"),
                                                     message.get("message")))
            return message["result"]

    def navigate(self, url):
        self.command("browsingContext.navigate", context=self.context, url=url,
                     wait="complete")

    def js(self, body, *args):
        result = self.command(
            "script.callFunction",
            functionDeclaration="function () { %s }" % (WRAP % (body, json.dumps(
                json.dumps(args)))),
            awaitPromise=True, target=dict(context=self.context))
        if result.get("type") == "exception":
            raise AssertionError("a script in the page failed: " +
                                 json.dumps(result.get("exceptionDetails"))[:500])
        return unwrap(result["result"]["value"])

    def node(self, id):
        result = self.command(
            "script.evaluate", expression="document.getElementById(%s)" % json.dumps(id),
            awaitPromise=False, target=dict(context=self.context))
        return dict(sharedId=result["result"]["sharedId"])

    def set_file(self, id, path):
        self.command("input.setFiles", context=self.context, element=self.node(id),
                     files=[str(path)])

    def click(self, id, dx, dy):
        # A pointer may move only within the viewport.
        self.js("document.getElementById(arguments[0]).scrollIntoView({block: 'nearest'})", id)
        origin = dict(type="element", element=self.node(id))
        self.command("input.performActions", context=self.context, actions=[dict(
            type="pointer", id="mouse", parameters=dict(pointerType="mouse"),
            actions=[dict(type="pointerMove", x=int(dx), y=int(dy), origin=origin),
                     dict(type="pointerDown", button=0),
                     dict(type="pointerUp", button=0)])])

    def keys(self, *names):
        actions = []
        for name in names:
            value = KEYS.get(name, name)
            actions += [dict(type="keyDown", value=value), dict(type="keyUp", value=value)]
        self.command("input.performActions", context=self.context,
                     actions=[dict(type="key", id="keyboard", actions=actions)])

    def set_viewport(self, width, height):
        self.command("browsingContext.setViewport", context=self.context,
                     viewport=dict(width=width, height=height))

    def quit(self):
        try:
            self.command("session.end")
        except Exception:
            pass
        self.socket.close()
        self.process.terminate()
        try:
            self.process.wait(20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()


# A hook the test puts in the page, and only the test: the Blob behind each
# blob: URL the page makes, which the page's own rules keep the test from
# fetching.
KEEP_BLOBS = """
  if (!window.testBlobs) {
    window.testBlobs = new Map();
    const make = URL.createObjectURL;
    URL.createObjectURL = (blob) => {
      const url = make.call(URL, blob);
      window.testBlobs.set(url, blob);
      return url;
    };
  }
  return true;
"""


class Page:
    """The page in one browser, driven by its element ids."""

    def __init__(self, browser, url, axe):
        self.browser = browser
        self.axe = axe
        browser.navigate(url)
        browser.js(KEEP_BLOBS)
        self.wait(lambda: self.text("status") == "Ready.", 30, "the page to be ready")

    def js(self, body, *args):
        return self.browser.js(body, *args)

    def text(self, id):
        return self.js("return document.getElementById(arguments[0]).textContent", id)

    def attribute(self, id, name):
        return self.js("return document.getElementById(arguments[0])"
                       ".getAttribute(arguments[1])", id, name)

    def wait(self, condition, seconds, what):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            value = condition()
            if value:
                return value
            time.sleep(0.02)
        raise AssertionError("timed out waiting for " + what)

    def idle(self):
        """Waits for no file being read and no run going on."""
        self.wait(lambda: self.js("return document.getElementById('busy').hidden"), 60,
                  "the page to finish reading")

    def choose(self, id, path):
        if path is None:
            self.js("const e = document.getElementById(arguments[0]);"
                    "e.value = ''; e.dispatchEvent(new Event('change'));", id)
        else:
            self.browser.set_file(id, path)
        self.idle()

    def set_colour(self, id, rgb):
        self.js("const e = document.getElementById(arguments[0]);"
                "e.value = arguments[1];"
                "e.dispatchEvent(new Event('input', {bubbles: true}));",
                id, hex_colour(rgb))

    def colour_fields(self, id):
        return self.js("return ['', '-hex', '-red', '-green', '-blue']"
                       ".map((s) => document.getElementById(arguments[0] + s).value)", id)

    def picked(self, colour, seconds=5):
        """The fields of the colour to find once they show `colour`, or as
        they are after `seconds`: the page asks its worker for a pixel."""
        end = time.monotonic() + seconds
        while True:
            fields = self.colour_fields("find")
            if fields[0] == hex_colour(colour) or time.monotonic() > end:
                return fields
            time.sleep(0.02)

    def repaint(self, failures=None):
        """Clicks Repaint and waits for the download or the message. With
        `failures`, checks the busy state at once: a run that long is still
        going."""
        self.browser.click("run", 0, 0)
        if failures is not None:
            busy = self.js("return [document.getElementById('run').disabled,"
                           " !document.getElementById('busy').hidden,"
                           " document.getElementById('status').textContent]")
            failures.check(busy == [True, True, "Repainting…"],
                           "no busy state during a long run: %s" % busy)

        def finished():
            return self.js(
                "const href = document.getElementById('result').getAttribute('href') || '';"
                "const message = document.getElementById('error').textContent;"
                "return href.startsWith('blob:') || message ? [href, message] : null;")
        return self.wait(finished, 120, "the repaint to finish")

    def download(self, href):
        """The length and SHA-256 of the download, taken in the page."""
        return self.js(
            "const blob = window.testBlobs.get(arguments[0]);"
            "if (!blob) return 'no such blob';"
            "return blob.arrayBuffer().then((b) => crypto.subtle.digest('SHA-256', b)"
            "  .then((d) => [b.byteLength, Array.from(new Uint8Array(d),"
            "   (v) => v.toString(16).padStart(2, '0')).join('')]));", href)

    def check_axe(self, failures, when):
        """axe-core's WCAG rules and best practices in the page: any
        violation fails."""
        if not self.axe:
            return
        self.js(self.axe + "\n;return true;")
        violations = self.js(
            "return axe.run(document, {runOnly: {type: 'tag', values: ['wcag2a', 'wcag2aa',"
            " 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice']}})"
            ".then((r) => r.violations.map((v) => v.id + ' (' + v.impact + '): ' +"
            " v.nodes.map((n) => n.target.join(' ')).join(', ')));")
        failures.check(violations == [], "axe, %s: %s" % (when, "; ".join(violations)))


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


def check_inputs(page, folder, failures):
    """Drop and paste, the hex field, a result gone with a change of input."""
    print("inputs: drop, paste, the hex field, a result that goes")
    target = bmp(4, 4, quadrants(4, 4))
    reference = bmp(2, 2, quadrants(2, 2), depth=32)
    give = (
        "const [where, name, bytes] = arguments;"
        "const file = new File([new Uint8Array(bytes)], name, {type: 'image/bmp'});"
        "const data = new DataTransfer(); data.items.add(file);"
        "const on = document.querySelector(where);"
        "if (where === 'body') {"
        "  const paste = new Event('paste', {bubbles: true, cancelable: true});"
        "  Object.defineProperty(paste, 'clipboardData', {value: data});"
        "  document.dispatchEvent(paste);"
        "} else {"
        "  on.dispatchEvent(new DragEvent('dragover', {dataTransfer: data, bubbles: true,"
        "    cancelable: true}));"
        "  on.dispatchEvent(new DragEvent('drop', {dataTransfer: data, bubbles: true,"
        "    cancelable: true}));"
        "}"
        "return true;")
    # The page holds the file chosen, and empties the input to let the same
    # file be chosen again: its note names the file.
    def names():
        page.idle()
        return [None if n == "none chosen" else n.split(",")[0]
                for n in (page.text("target-chosen"), page.text("reference-chosen"))]
    page.choose("reference", None)
    page.js(give, "#preview", "dropped.bmp", list(target))
    got = names()
    failures.check(got[0] == "dropped.bmp" and got[1] is None,
                   "a file dropped on the preview: %s" % got)
    page.js(give, "#reference-clear", "dropped-ref.bmp", list(reference))
    got = names()
    failures.check(got == ["dropped.bmp", "dropped-ref.bmp"],
                   "a file dropped on the reference's control: %s" % got)
    page.idle()
    page.wait(lambda: page.text("picked").startswith("2 × 2 pixels"), 10,
              "the preview of the dropped reference")
    page.js("document.getElementById('reference-clear').click()")
    page.js(give, "body", "pasted.bmp", list(target))
    got = names()
    failures.check(got == ["pasted.bmp", None], "a pasted file: %s" % got)
    page.idle()
    accepts = page.js("return ['target', 'reference'].map((id) =>"
                      " document.getElementById(id).accept)")
    failures.check(all(".bmp" in a for a in accepts), "the choosers accept %s" % accepts)

    # The hex field sets the colour and its numbers.
    page.js("const e = document.getElementById('find-hex'); e.value = '#FF0000';"
            "e.dispatchEvent(new Event('input', {bubbles: true}));")
    fields = page.colour_fields("find")
    failures.check(fields[0] == "#ff0000" and fields[2:] == ["255", "0", "0"],
                   "the hex field: %s" % fields)
    href, shown = page.repaint()
    failures.check(href and shown == "", "the pasted target's run: %r" % shown)
    failures.check(page.text("painted").startswith("4 pixels"),
                   "the pasted target's count: %r" % page.text("painted"))
    page.set_colour("new", (1, 2, 3))
    gone = page.js("return [document.getElementById('result').hidden,"
                   " document.getElementById('result').getAttribute('href'),"
                   " document.getElementById('painted').textContent]")
    failures.check(gone == [True, None, ""], "a result after a change of colour: %s" % gone)
    href, shown = page.repaint()
    page.choose("target", folder / "quad24.bmp")
    gone = page.js("return [document.getElementById('result').hidden,"
                   " document.getElementById('painted').textContent]")
    failures.check(gone == [True, ""], "a result after a change of file: %s" % gone)


def check_no_server(page, server_url, failures):
    """The page's own rules refuse any request to a server."""
    refused = page.js(
        "return fetch(arguments[0]).then(() => false, () => true)", server_url)
    failures.check(refused, "the page could fetch " + server_url)
    fetched = page.js(
        "return performance.getEntriesByType('resource').map((e) => e.name)"
        ".filter((n) => !n.startsWith('blob:') && !n.startsWith('data:'))")
    failures.check(fetched == [], "the page fetched %s" % fetched)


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


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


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
            sys.exit("no axe-core at %s: install it with npm ci (see the README)" % axe_path)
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
        server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(QuietHandler, directory=str(page_dir)))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        served = "http://127.0.0.1:%d/index.html" % server.server_port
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
            if where == "served":
                for width, height in ((390, 844), (320, 640), (430, 932)):
                    check_layout(page, folder, failures, width, height)
    finally:
        if browser is not None:
            browser.quit()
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
