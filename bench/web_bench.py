#!/usr/bin/env python3
"""Times the web page in headless Chromium beside the native program.

    bench/web_bench.py [--page build-web/web] [--build build]

Build both first:

    emcmake cmake -S . -B build-web && cmake --build build-web
    cmake -S . -B build && cmake --build build

In one run it measures, RUNS times each (default 5), in turn:

  repaint  the page, opened from the disk (file://), from the click on
           Repaint to the download link being ready, for an 8000 x 6000
           24-bit picture (build/bench/make_inputs, about one pixel in eight
           pure red, painted blue), the picture its own reference
  native   `recolor big.bmp big.bmp out.bmp 255 0 0 0 0 255` on the same
           picture, input and output on a tmpfs (/dev/shm), wall time
  ready    from the start of the page's loading to its worker's module
           being ready for a run (the page's performance mark
           "recolor-ready"), opened from the disk and served from 127.0.0.1

and the sizes of the wasm and of the JavaScript around it. Each timed run
comes after a pause of SETTLE seconds (default 3), as in bench/run: the
machine is idle before it, and the page's waiting worker has had the time to
make its heap ready for the picture chosen, as it has when a person clicks. It prints the
medians and the targets: repaint within 2 x native (the median of the ratios
of the runs side by side), ready within 0.3 s, wasm under 64 KB. The page's
output is checked against the one the generator expects (by SHA-256, in the
page). Set WIDTH and HEIGHT for another size. Only a wrong output makes the
exit status nonzero; targets missed are shown. The pictures go in a
temporary folder on /dev/shm, removed at the end.
"""

import argparse
import base64
import functools
import hashlib
import http.server
import os
import pathlib
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def module_sizes(page_dir):
    """The wasm's size and that of the JavaScript around it, in bytes, from
    the page, where the module sits with the wasm inside as base64."""
    page = (page_dir / "index.html").read_text()
    start = page.index('<script type="text/plain" id="recolor-module">')
    start = page.index(">", start) + 1
    module = page[start:page.index("</script>", start)]
    data = re.search(r"data:application/octet-stream;base64,([A-Za-z0-9+/=]+)", module)
    wasm = base64.b64decode(data.group(1))
    return len(wasm), len(module) - len(data.group(1)), len(page.encode())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--page", default="build-web/web")
    parser.add_argument("--build", default="build")
    options = parser.parse_args()
    runs = int(os.environ.get("RUNS", "5"))
    settle = float(os.environ.get("SETTLE", "3"))
    width = int(os.environ.get("WIDTH", "8000"))
    height = int(os.environ.get("HEIGHT", "6000"))

    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By

    page_dir = pathlib.Path(options.page).resolve()
    tool = pathlib.Path(options.build, "recolor", "recolor").resolve()
    make_inputs = pathlib.Path(options.build, "bench", "make_inputs").resolve()
    for needed in (page_dir / "index.html", tool, make_inputs):
        if not needed.exists():
            sys.exit("%s not found: build the page and the native program first" % needed)

    scratch = pathlib.Path(tempfile.mkdtemp(prefix="recolor-web-bench-", dir="/dev/shm"))
    driver = None
    server = None
    try:
        subprocess.run([str(make_inputs), "24", str(width), str(height), str(scratch)],
                       check=True)
        big = scratch / "big.bmp"
        (scratch / "mask.bmp").unlink()
        (scratch / "expect-b.bmp").unlink()
        expected = hashlib.sha256((scratch / "expect-a.bmp").read_bytes()).hexdigest()
        (scratch / "expect-a.bmp").unlink()

        server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(QuietHandler, directory=str(page_dir)))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        settings = Options()
        settings.binary_location = shutil.which("chromium")
        settings.add_argument("--headless=new")
        settings.add_argument("--window-size=1200,900")
        settings.add_argument("--user-data-dir=" + str(scratch / "profile"))
        if os.geteuid() == 0:
            settings.add_argument("--no-sandbox")
        service = Service(shutil.which("chromedriver"), env=dict(os.environ, TMPDIR=str(scratch)))
        driver = webdriver.Chrome(service=service, options=settings)
        driver.set_script_timeout(120)

        def ready_time(url):
            driver.get(url)
            end = time.monotonic() + 30
            while time.monotonic() < end:
                mark = driver.execute_script(
                    "const m = performance.getEntriesByName('recolor-ready');"
                    "return m.length ? m[0].startTime : null;")
                if mark is not None:
                    return mark / 1000
                time.sleep(0.01)
            sys.exit("the page did not become ready")

        file_url = (page_dir / "index.html").as_uri()
        served_url = "http://127.0.0.1:%d/index.html" % server.server_port
        ready_file = [ready_time(file_url) for _ in range(runs)]
        ready_served = [ready_time(served_url) for _ in range(runs)]

        ready_time(file_url)
        # The Blob behind each blob: URL the page makes, kept for the check of
        # the output: the page's own rules refuse even a fetch of blob: URLs.
        driver.execute_script(
            "window.benchBlobs = new Map(); const make = URL.createObjectURL;"
            "URL.createObjectURL = (b) => { const u = make.call(URL, b);"
            "  window.benchBlobs.set(u, b); return u; };")
        driver.find_element(By.ID, "target").send_keys(str(big))
        end = time.monotonic() + 60
        while "%d × %d" % (width, height) not in driver.find_element(By.ID, "picked").text:
            if time.monotonic() > end:
                sys.exit("the preview did not appear")
            time.sleep(0.05)
        driver.execute_script(
            "for (const [id, v] of [['find', '#ff0000'], ['new', '#0000ff']]) {"
            "  const e = document.getElementById(id); e.value = v;"
            "  e.dispatchEvent(new Event('input')); }")

        repaint, native, ratios = [], [], []
        wrong = False
        out = scratch / "out.bmp"
        for round in range(runs):
            time.sleep(settle)
            start = time.monotonic()
            subprocess.run([str(tool), str(big), str(big), str(out),
                            "255", "0", "0", "0", "0", "255"], check=True)
            native.append(time.monotonic() - start)
            out.unlink()
            time.sleep(settle)
            seconds = driver.execute_async_script(
                "const done = arguments[arguments.length - 1];"
                "const link = document.getElementById('result');"
                "const started = performance.now();"
                "const watch = new MutationObserver(() => {"
                "  if ((link.getAttribute('href') || '').startsWith('blob:')) {"
                "    watch.disconnect(); done((performance.now() - started) / 1000); }"
                "  else if (document.getElementById('error').textContent) {"
                "    watch.disconnect(); done(-1); } });"
                "watch.observe(document.body, {attributes: true, subtree: true,"
                "                              childList: true, characterData: true});"
                "document.getElementById('run').click();")
            if seconds < 0:
                sys.exit("the page failed: " + driver.find_element(By.ID, "error").text)
            repaint.append(seconds)
            ratios.append(seconds / native[-1])
            if round == 0:
                digest = driver.execute_async_script(
                    "const done = arguments[arguments.length - 1];"
                    "window.benchBlobs.get(document.getElementById('result').href)"
                    ".arrayBuffer()"
                    ".then((b) => crypto.subtle.digest('SHA-256', b))"
                    ".then((d) => done(Array.from(new Uint8Array(d),"
                    "  (v) => v.toString(16).padStart(2, '0')).join('')),"
                    "  (e) => done('failed: ' + e));")
                wrong = digest != expected
    finally:
        if driver is not None:
            driver.quit()
        if server is not None:
            server.shutdown()
            server.server_close()
        shutil.rmtree(scratch, ignore_errors=True)

    wasm, js, page = module_sizes(page_dir)
    median = statistics.median

    def verdict(ok):
        return "met" if ok else "MISSED"

    print("web page, %d x %d 24-bit (%.0f MiB), medians of %d" %
          (width, height, big_size(width, height) / 1048576, runs))
    print("  repaint, click to download ready  %.3f s   (%s)" %
          (median(repaint), " ".join("%.3f" % v for v in repaint)))
    print("  native, tmpfs                     %.3f s   (%s)" %
          (median(native), " ".join("%.3f" % v for v in native)))
    print("  repaint / native (target <= 2)    %.2f  %s" %
          (median(ratios), verdict(median(ratios) <= 2)))
    print("  ready from file://  (target <= 0.3 s)  %.3f s  %s" %
          (median(ready_file), verdict(median(ready_file) <= 0.3)))
    print("  ready served        (target <= 0.3 s)  %.3f s  %s" %
          (median(ready_served), verdict(median(ready_served) <= 0.3)))
    print("  wasm (target < 64 KB)             %d bytes  %s" % (wasm, verdict(wasm < 65536)))
    print("  JavaScript around it              %d bytes" % js)
    print("  index.html, everything            %d bytes" % page)
    print("  output %s" % ("WRONG" if wrong else "right (SHA-256 of the download)"))
    return 1 if wrong else 0


def big_size(width, height):
    return 54 + (24 * width + 31) // 32 * 4 * height


if __name__ == "__main__":
    sys.exit(main())
