"""The page in one browser, driven by its element ids, and the record of
the checks that failed."""

import re
import time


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


def first_count(text):
    """The first number in `text`, written in the reader's format (with
    separators between groups of digits), or None."""
    found = re.search(r"\d+(?:[,.\u00a0\u202f' ]\d{3})*", text)
    return int(re.sub(r"\D", "", found.group(0))) if found else None


# A hook the test puts in the page, and only the test: the Blob behind each
# blob: URL the page makes, which the page's own rules keep the test from
# fetching. A run's output is held by a keeper, a worker (named "keeper")
# that makes the URL of its download; each keeper is started here with the
# same hook in front of its body, and answers on a port the test hands it
# the length and SHA-256 of the Blob behind one of its URLs.
KEEP_BLOBS = """
  if (!window.testBlobs) {
    window.testBlobs = new Map();
    const make = URL.createObjectURL;
    URL.createObjectURL = (blob) => {
      const url = make.call(URL, blob);
      window.testBlobs.set(url, blob);
      return url;
    };
    const hook = `
      const testBlobs = new Map();
      const testMake = URL.createObjectURL;
      URL.createObjectURL = (blob) => {
        const url = testMake.call(URL, blob);
        testBlobs.set(url, blob);
        return url;
      };
      addEventListener('message', (event) => {
        const port = event.data && event.data.testDownload;
        if (!port) return;
        port.onmessage = (asked) => {
          const blob = testBlobs.get(asked.data);
          if (!blob) return port.postMessage('no such blob');
          blob.arrayBuffer().then((b) => crypto.subtle.digest('SHA-256', b).then((d) =>
            port.postMessage([b.byteLength, Array.from(new Uint8Array(d),
              (v) => v.toString(16).padStart(2, '0')).join('')])));
        };
      });
    `;
    const body = document.getElementById('recolor-keeper').textContent;
    const keeperUrl = make.call(URL, new Blob([hook, body], {type: 'text/javascript'}));
    const Original = window.Worker;
    window.testKeepers = [];
    window.Worker = function (script, options) {
      if (!options || options.name !== 'keeper') return new Original(script, options);
      const keeper = new Original(keeperUrl, options);
      window.testKeepers.push(keeper);
      return keeper;
    };
    window.Worker.prototype = Original.prototype;
  }
  return true;
"""


# The length and SHA-256 of the download behind a blob: URL: from the page,
# where the page made the URL, or else from the last keeper started.
DOWNLOAD = """
  const digest = (blob) => blob.arrayBuffer().then((b) => crypto.subtle.digest('SHA-256', b)
    .then((d) => [b.byteLength, Array.from(new Uint8Array(d),
                  (v) => v.toString(16).padStart(2, '0')).join('')]));
  const blob = window.testBlobs.get(arguments[0]);
  if (blob) return digest(blob);
  const keeper = window.testKeepers[window.testKeepers.length - 1];
  if (!keeper) return 'no such blob';
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = (event) => resolve(event.data);
    keeper.postMessage({testDownload: channel.port2}, [channel.port2]);
    channel.port1.postMessage(arguments[0]);
    setTimeout(() => resolve('no answer from the keeper'), 10000);
  });
"""


# Another of the test's hooks: a record of what each live region says, for
# the checks that one outcome is announced once.
LIVE_WATCH = """
  if (window.testLive) window.testLive.observer.disconnect();
  const regions = Array.from(document.querySelectorAll(
    '[role=status], [role=alert], [role=log], [role=timer], [role=marquee], output,'
    + ' [aria-live]:not([aria-live=off])'));
  const records = [];
  const observer = new MutationObserver((mutations) => {
    const touched = new Set();
    for (const m of mutations) {
      const region = regions.find((r) => r.contains(m.target));
      if (region) touched.add(region);
    }
    const link = document.getElementById('result');
    const error = document.getElementById('error');
    const outcome = Boolean((link && !link.hidden &&
                             (link.getAttribute('href') || '').startsWith('blob:')) ||
                            (error && error.textContent.trim()));
    for (const region of touched) {
      records.push([region.id || region.tagName.toLowerCase(),
                    region.textContent.trim(), outcome]);
    }
  });
  for (const region of regions) {
    observer.observe(region, {childList: true, subtree: true, characterData: true});
  }
  window.testLive = {observer, records};
  return regions.length;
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
        return self.outcome(failures)

    def press(self, id, key, started):
        """Focuses the button `id` and presses `key` on it, until `started()`
        says it acted. Headless Firefox, driven through BiDi, gives a
        focused button the key's events but not the click that follows
        them: there the button is then clicked from script, as the key
        would, the focus staying on it."""
        self.js("document.getElementById(arguments[0]).focus()", id)
        self.browser.keys(key)
        try:
            self.wait(started, 1, "the button to act")
        except AssertionError:
            if self.browser.keys_click:
                return
            self.js("const e = document.getElementById(arguments[0]);"
                    "if (document.activeElement === e) e.click();", id)

    def repaint_by_key(self):
        """Presses Enter on Repaint and waits for the download or the
        message."""
        self.press("run", "Enter", lambda: self.js(
            "return !document.getElementById('busy').hidden ||"
            " Boolean(document.getElementById('result').getAttribute('href')) ||"
            " Boolean(document.getElementById('error').textContent)"))
        return self.outcome()

    def outcome(self, failures=None):
        """Waits for the run started to give its download or its message."""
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
        return self.js(DOWNLOAD, href)

    def held(self, href):
        """Whether a keeper still holds the download behind `href` (an
        ended one answers nothing), or None where the page made the URL
        itself."""
        return self.js(
            "if (window.testBlobs.has(arguments[0])) return null;"
            "return Promise.all(window.testKeepers.map((keeper) => new Promise((resolve) => {"
            "  const channel = new MessageChannel();"
            "  channel.port1.onmessage = (event) => resolve(Array.isArray(event.data));"
            "  keeper.postMessage({testDownload: channel.port2}, [channel.port2]);"
            "  channel.port1.postMessage(arguments[0]);"
            "  setTimeout(() => resolve(false), 2000);"
            "}))).then((held) => held.includes(true));", href)

    def description(self, id):
        """The text of the elements that the element's aria-describedby
        names: what a screen reader says of it after its name."""
        return self.js(
            "const ids = (document.getElementById(arguments[0])"
            "  .getAttribute('aria-describedby') || '').split(/\\s+/).filter(Boolean);"
            "return ids.map((i) => { const e = document.getElementById(i);"
            "  return e ? e.textContent.trim() : ''; }).join(' ');", id)

    def watch_live(self):
        """Records from now on each change of every live region's text (one
        record for the changes of one task), with whether the outcome of a
        run was on the page by then: a download link or a line in #error."""
        self.js(LIVE_WATCH)

    def live_changes(self):
        """The records since watch_live: [region, text, outcome shown]."""
        return self.js("return window.testLive ? window.testLive.records : []")

    def visible_point(self, id, fx=0.5, fy=0.5):
        """A point (viewport coordinates, whole pixels) in the part of the
        element that is on screen, not cut off by a scrolling frame around
        it: at fractions fx, fy of that part's width and height."""
        return self.js(
            "const e = document.getElementById(arguments[0]);"
            "let r = e.getBoundingClientRect();"
            "let [l, t, rt, b] = [r.left, r.top, r.right, r.bottom];"
            "for (let a = e.parentElement; a; a = a.parentElement) {"
            "  const s = getComputedStyle(a);"
            "  if (s.overflowX !== 'visible' || s.overflowY !== 'visible') {"
            "    const c = a.getBoundingClientRect();"
            "    l = Math.max(l, c.left + a.clientLeft);"
            "    t = Math.max(t, c.top + a.clientTop);"
            "    rt = Math.min(rt, c.left + a.clientLeft + a.clientWidth);"
            "    b = Math.min(b, c.top + a.clientTop + a.clientHeight); } }"
            "l = Math.max(l, 0); t = Math.max(t, 0);"
            "rt = Math.min(rt, document.documentElement.clientWidth);"
            "b = Math.min(b, document.documentElement.clientHeight);"
            "if (rt - l < 2 || b - t < 2) return null;"
            "return [Math.floor(l + (rt - l) * arguments[1]),"
            "        Math.floor(t + (b - t) * arguments[2])];", id, fx, fy)

    def drawn_at(self, x, y):
        """The colour that a canvas shows at the viewport point (x, y), read
        from its pixels, [r, g, b]; None where no canvas is."""
        return self.js(
            "const [x, y] = arguments;"
            "const c = document.elementsFromPoint(x + 0.5, y + 0.5)"
            "  .find((e) => e instanceof HTMLCanvasElement);"
            "if (!c) return null;"
            "const r = c.getBoundingClientRect();"
            "const left = r.left + c.clientLeft, top = r.top + c.clientTop;"
            "const w = c.clientWidth * r.width / c.offsetWidth;"
            "const h = c.clientHeight * r.height / c.offsetHeight;"
            "const cx = Math.floor((x + 0.5 - left) * c.width / w);"
            "const cy = Math.floor((y + 0.5 - top) * c.height / h);"
            "if (cx < 0 || cy < 0 || cx >= c.width || cy >= c.height) return null;"
            "const d = c.getContext('2d').getImageData(cx, cy, 1, 1).data;"
            "return [d[0], d[1], d[2]];", x, y)

    def click_at(self, point):
        self.browser.pointer([point])

    def focused(self):
        return self.js("const e = document.activeElement;"
                       "return e ? e.id || e.tagName.toLowerCase() : null;")

    def formatted(self, number):
        """The number as the page's reader writes it (Intl.NumberFormat)."""
        return self.js("return new Intl.NumberFormat().format(arguments[0])", number)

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
