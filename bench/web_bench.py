#!/usr/bin/env python3
"""Times the web page in headless Chromium beside the native program, and
measures its memory beside the program's.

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

and the sizes of the wasm and of the JavaScript around it; then the memory
from /proc: the resident size of the renderer that holds the page and its
workers, and the whole browser's, the sum over its processes of their
resident sizes (RSS, which counts shared pages in each) and of their
proportional set sizes (PSS, which shares them out):

  idle     before and after choosing the 8000 x 6000 picture (48 megapixels),
           once the page has read it and waited SETTLE seconds
  peak     of a run on a 10000 x 10000 24-bit picture (100 megapixels, its
           own reference; BIG_WIDTH and BIG_HEIGHT for another size), in the
           page opened afresh: the renderer's high-water mark (reset before
           the run) and the browser's sums sampled every 20 ms
  native   the tool's peak on each picture (maximum resident set size from
           /usr/bin/time -v, Debian's package `time`), with a target of 1.2 x
           for the renderer's peak over the tool's

Each timed run comes after a pause of SETTLE seconds (default 3), as in
bench/run: the machine is idle before it, and the page's waiting worker has
had the time to make its heap ready for the picture chosen, as it has when a
person clicks. It prints the medians and the targets: repaint within 2 x
native (the median of the ratios of the runs side by side), ready within
0.3 s, wasm under 64 KB, the renderer's peak within about 1.2 x the tool's.
The page's outputs are checked against those the generator expects (by
SHA-256, in the page). Set WIDTH and HEIGHT for another size. Only a wrong
output makes the exit status nonzero; targets missed are shown. The
pictures (1.2 GB at the most) go in a temporary folder on /dev/shm, removed
at the end.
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


# Memory, from /proc: the browser's processes are chromedriver's
# descendants; the page and its workers run in a renderer.

def descendants(root):
    """The process ids below `root`."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                stat = pathlib.Path("/proc", entry, "stat").read_text()
            except OSError:
                continue
            parent = int(stat[stat.rindex(")") + 2:].split()[1])
            children.setdefault(parent, []).append(int(entry))
    found, todo = [], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def status_kib(pid, field):
    """A field of /proc/PID/status in KiB (VmRSS, VmHWM), 0 once it has
    ended."""
    try:
        for line in pathlib.Path("/proc", str(pid), "status").read_text().splitlines():
            if line.startswith(field + ":"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def pss_kib(pid):
    """The proportional set size of a process in KiB (its resident memory,
    each page shared with others counted in part), 0 once it has ended."""
    try:
        for line in pathlib.Path("/proc", str(pid), "smaps_rollup").read_text().splitlines():
            if line.startswith("Pss:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def is_renderer(pid):
    # A process forked from Chromium's zygote rewrites its command line into
    # one string: its arguments are looked for as text.
    try:
        command = pathlib.Path("/proc", str(pid), "cmdline").read_bytes()
    except OSError:
        return False
    return b"--type=renderer" in command and b"--extension-process" not in command


class Memory:
    """The browser's memory: the resident size of the renderer that holds
    the page (the largest), and the sums over all its processes of their
    resident sizes and of their proportional set sizes (which count a page
    shared by several processes once in all), now and at their peak while
    an action runs."""

    def __init__(self, root):
        self.root = root

    def now(self):
        """[renderer, browser's resident sum, browser's proportional sum],
        in bytes."""
        pids = descendants(self.root)
        renderers = [status_kib(p, "VmRSS") for p in pids if is_renderer(p)]
        return [max(renderers or [0]) * 1024, sum(status_kib(p, "VmRSS") for p in pids) * 1024,
                sum(pss_kib(p) for p in pids) * 1024]

    def peak_of(self, action):
        """Runs `action` and gives the peaks of now()'s three figures, in
        bytes: the renderer's its high-water mark (reset first), the sums
        sampled every 20 ms."""
        pids = descendants(self.root)
        renderers = [p for p in pids if is_renderer(p)]
        for pid in renderers:
            # 5: reset the high-water mark of the resident set to its size now.
            pathlib.Path("/proc", str(pid), "clear_refs").write_text("5")
        peak = [0, 0]
        done = threading.Event()

        def sample():
            while not done.is_set():
                peak[0] = max(peak[0], sum(status_kib(p, "VmRSS") for p in pids))
                peak[1] = max(peak[1], sum(pss_kib(p) for p in pids))
                done.wait(0.02)
        sampler = threading.Thread(target=sample)
        sampler.start()
        try:
            action()
        finally:
            done.set()
            sampler.join()
        renderer = max([status_kib(p, "VmHWM") for p in renderers] or [0])
        return [renderer * 1024, peak[0] * 1024, peak[1] * 1024]


def native_peak(tool, picture, output):
    """The native tool's peak resident memory (/usr/bin/time -v) on the
    picture as its own reference, in bytes, and its wall time."""
    start = time.monotonic()
    run = subprocess.run(["/usr/bin/time", "-v", str(tool), str(picture), str(picture),
                          str(output), "255", "0", "0", "0", "0", "255"],
                         capture_output=True, text=True, check=True)
    seconds = time.monotonic() - start
    output.unlink()
    found = re.search(r"Maximum resident set size \(kbytes\): (\d+)", run.stderr)
    return int(found.group(1)) * 1024, seconds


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
    # The picture of the memory peak: 100 megapixels.
    big_width = int(os.environ.get("BIG_WIDTH", "10000"))
    big_height = int(os.environ.get("BIG_HEIGHT", "10000"))

    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By

    page_dir = pathlib.Path(options.page).resolve()
    tool = pathlib.Path(options.build, "recolor", "recolor").resolve()
    make_inputs = pathlib.Path(options.build, "bench", "make_inputs").resolve()
    for needed in (page_dir / "index.html", tool, make_inputs, pathlib.Path("/usr/bin/time")):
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
        expected = sha256_of(scratch / "expect-a.bmp")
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
        driver.set_script_timeout(300)
        memory = Memory(driver.service.process.pid)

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

        def keep_blobs():
            # The Blob behind each blob: URL the page makes, kept for the
            # check of the output: the page's own rules refuse even a fetch
            # of blob: URLs.
            driver.execute_script(
                "window.benchBlobs = new Map(); const make = URL.createObjectURL;"
                "URL.createObjectURL = (b) => { const u = make.call(URL, b);"
                "  window.benchBlobs.set(u, b); return u; };")

        def click_repaint():
            """Clicks Repaint; gives the seconds to the download link."""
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
            return seconds

        def output_digest():
            """The SHA-256 of the download, taken in the page."""
            return driver.execute_async_script(
                "const done = arguments[arguments.length - 1];"
                "window.benchBlobs.get(document.getElementById('result').href)"
                ".arrayBuffer()"
                ".then((b) => crypto.subtle.digest('SHA-256', b))"
                ".then((d) => done(Array.from(new Uint8Array(d),"
                "  (v) => v.toString(16).padStart(2, '0')).join('')),"
                "  (e) => done('failed: ' + e));")

        ready_time(file_url)
        keep_blobs()
        def choose(picture, w, h):
            """Chooses the target and waits for its preview and for the page
            to be idle, then for SETTLE seconds more."""
            driver.find_element(By.ID, "target").send_keys(str(picture))
            end = time.monotonic() + 120
            while "%d × %d" % (w, h) not in driver.find_element(By.ID, "picked").text or \
                    driver.find_element(By.ID, "status").text != "Ready.":
                if time.monotonic() > end:
                    sys.exit("the preview did not appear")
                time.sleep(0.05)
            time.sleep(settle)

        time.sleep(settle)
        idle_before = memory.now()
        choose(big, width, height)
        idle_after = memory.now()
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
            seconds = click_repaint()
            repaint.append(seconds)
            ratios.append(seconds / native[-1])
            if round == 0:
                wrong = output_digest() != expected

        # The memory of a 100-megapixel run, in a page opened afresh, beside
        # the native tool's on the same picture.
        native_48, _ = native_peak(tool, big, out)
        big.unlink()
        huge_dir = scratch / "huge"
        huge_dir.mkdir()
        subprocess.run([str(make_inputs), "24", str(big_width), str(big_height),
                        str(huge_dir)], check=True)
        huge = huge_dir / "big.bmp"
        (huge_dir / "mask.bmp").unlink()
        (huge_dir / "expect-b.bmp").unlink()
        expected_huge = sha256_of(huge_dir / "expect-a.bmp")
        (huge_dir / "expect-a.bmp").unlink()
        native_100, native_100_seconds = native_peak(tool, huge, out)
        ready_time(file_url)
        keep_blobs()
        choose(huge, big_width, big_height)
        idle_huge = memory.now()
        peak = memory.peak_of(click_repaint)
        wrong_huge = output_digest() != expected_huge
        wrong = wrong or wrong_huge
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
    def line(what, figures, extra=""):
        print("  %-37s %6.0f MiB  %6.0f MiB  %6.0f MiB%s"
              % ((what,) + tuple(f / 1048576 for f in figures) + (extra,)))

    print("memory (the renderer that holds the page and its workers, resident; the whole")
    print("browser, resident and proportional, summed over its processes)")
    print("  %-37s %10s  %10s  %10s" % ("", "renderer", "RSS sum", "PSS sum"))
    line("page ready, nothing chosen", idle_before)
    line("idle, %d x %d chosen" % (width, height), idle_after)
    line("  more than with nothing chosen", [a - b for a, b in zip(idle_after, idle_before)])
    print("  %-37s %6.0f MiB" % ("native tool's peak on it", native_48 / 1048576))
    line("idle, %d x %d chosen" % (big_width, big_height), idle_huge)
    line("peak of its run", peak)
    print("  %-37s %6.0f MiB   (%.2f s)" % ("native tool's peak on it", native_100 / 1048576,
                                           native_100_seconds))
    print("  renderer's peak / native (target about 1.2)  %.2f  %s"
          % (peak[0] / native_100, verdict(peak[0] <= 1.25 * native_100)))
    print("  output %s" % ("WRONG" if wrong else "right (SHA-256 of the download)"))
    return 1 if wrong else 0


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def big_size(width, height):
    return 54 + (24 * width + 31) // 32 * 4 * height


if __name__ == "__main__":
    sys.exit(main())
