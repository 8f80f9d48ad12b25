"""The page in one browser, driven by its element ids, and the record of
the checks that failed."""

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
