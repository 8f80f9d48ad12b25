#!/usr/bin/env python3
"""Times the web page beside the native program and measures its memory, in
headless Chromium and in headless Firefox, one browser after the other.

    bench/web_bench.py [--page build-web/web] [--build build]
                       [--browser chromium|firefox|both] [--from served|file]

Build both first:

    emcmake cmake -S . -B build-web && cmake --build build-web
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build

and run it with a python that has selenium and websocket (Debian's
/usr/bin/python3 with python3-selenium and python3-websocket). The browsers
are started as the page's own test starts them (web/tests/), each with its
profile in a temporary folder, and closed before the next.

In each browser, in turn:

  ready    RUNS times (default 5), from the start of the page's loading to
           its worker's module being ready for a run (the page's performance
           mark "recolor-ready"), opened from the disk and served from
           127.0.0.1
  48 MP    the page served from 127.0.0.1 (with --from file, opened from
           the disk: there Chromium's page holds each output itself, see
           docs/web.md), an 8000 x 6000 24-bit picture
           (build/bench/make_inputs, about one pixel in eight pure red,
           painted blue) chosen as the target, no reference: RUNS runs in a
           row on it, each paired with a run of the native tool just before
           it (`recolor big.bmp big.bmp out.bmp 255 0 0 0 0 255`, input and
           output on a tmpfs, /dev/shm, wall time), for page time over
           native time; the page's time is from the click on Repaint to the
           download link. For each page run: the peak of the page's process
           (Chromium's renderer, Firefox's content process: its resident
           high-water mark, reset before the run), and SETTLE seconds after
           it the browser's idle memory (the sum over its processes of their
           proportional set sizes, which share a page shared by several out
           among them) and the page's process's resident size
  100 MP   the page opened afresh, a 10000 x 10000 picture (BIG_WIDTH,
           BIG_HEIGHT), no reference: BIG_RUNS runs in a row (default 3),
           each with its peak and the idle memory after it

with the native tool's peak (maximum resident set size from /usr/bin/time
-v, Debian's package `time`) on each picture. Each timed run comes after a
pause of SETTLE seconds (default 3), as in bench/run. It prints every run's
figures and the targets: page time within 1.5 x native (the median of the
paired ratios), ready within 0.3 s, wasm under 64 KB; each run's peak within
10% of the first run's, the idle memory after the last run within 64 MiB of
that after the first; the 100 MP peak in the page's process at most 1.2 x
the tool's. The download of the last run of each size is checked against
what the generator expects (SHA-256, taken in the page or in the worker
that holds the output). Only a wrong output
makes the exit status nonzero; targets missed are shown. The pictures
(1.2 GB at the most) go in a temporary folder on /dev/shm, removed at the
end.
"""

import argparse
import base64
import hashlib
import os
import pathlib
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

# Nothing compiled is left beside the sources.
sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "web"))

from tests.chromium import Chromium  # noqa: E402
from tests.firefox import Firefox  # noqa: E402
from tests.page import DOWNLOAD, KEEP_BLOBS  # noqa: E402
from tests.server import Server  # noqa: E402

MIB = 1048576


# Memory, from /proc.

def processes(root):
    """`root` and the process ids below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                stat = pathlib.Path("/proc", entry, "stat").read_text()
            except OSError:
                continue
            parent = int(stat[stat.rindex(")") + 2:].split()[1])
            children.setdefault(parent, []).append(int(entry))
    found, todo = [root], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def proc_kib(pid, name, field):
    """A field of /proc/PID/NAME in KiB (status: VmRSS, VmHWM; smaps_rollup:
    Pss), 0 once the process has ended."""
    try:
        for line in pathlib.Path("/proc", str(pid), name).read_text().splitlines():
            if line.startswith(field + ":"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def is_page_process(pid):
    """Whether `pid` may hold a page: Chromium's renderers (but those of
    extensions) and Firefox's content processes for web pages. A process
    forked from Chromium's zygote rewrites its command line into one string:
    its arguments are looked for as text."""
    try:
        command = pathlib.Path("/proc", str(pid), "cmdline").read_bytes()
    except OSError:
        return False
    if b"--type=renderer" in command:
        return b"--extension-process" not in command
    return b"-contentproc" in command and b"-isForBrowser" in command


class Memory:
    """The memory of a browser whose first process is `root`: of the page's
    process (the largest that may hold a page) and of the whole browser."""

    def __init__(self, root):
        self.root = root

    def page_processes(self):
        return [p for p in processes(self.root) if is_page_process(p)]

    def idle(self):
        """(the page's process's resident size, the browser's proportional
        sum), in bytes."""
        pids = processes(self.root)
        page = max([proc_kib(p, "status", "VmRSS") for p in pids if is_page_process(p)] or [0])
        return page * 1024, sum(proc_kib(p, "smaps_rollup", "Pss") for p in pids) * 1024

    def peak_of(self, action):
        """Runs `action`; gives its value and the page's process's peak
        resident size in bytes, its high-water mark reset first. Nothing
        samples the processes meanwhile, which would slow the run."""
        pages = self.page_processes()
        for pid in pages:
            # 5: reset the high-water mark of the resident set to its size now.
            pathlib.Path("/proc", str(pid), "clear_refs").write_text("5")
        value = action()
        return value, max([proc_kib(p, "status", "VmHWM") for p in pages] or [0]) * 1024


def native_run(tool, picture, output):
    """The native tool on the picture as its own reference: its wall time and
    its peak resident memory in bytes (/usr/bin/time -v)."""
    start = time.monotonic()
    run = subprocess.run(["/usr/bin/time", "-v", str(tool), str(picture), str(picture),
                          str(output), "255", "0", "0", "0", "0", "255"],
                         capture_output=True, text=True, check=True)
    seconds = time.monotonic() - start
    output.unlink()
    found = re.search(r"Maximum resident set size \(kbytes\): (\d+)", run.stderr)
    return seconds, int(found.group(1)) * 1024


def module_sizes(page_dir):
    """The wasm's size, that of the JavaScript around it and the page's, in
    bytes, from the page, where the module sits with the wasm inside as
    base64."""
    page = (page_dir / "index.html").read_text()
    start = page.index('<script type="text/plain" id="recolor-module">')
    start = page.index(">", start) + 1
    module = page[start:page.index("</script>", start)]
    data = re.search(r"data:application/octet-stream;base64,([A-Za-z0-9+/=]+)", module)
    wasm = base64.b64decode(data.group(1))
    return len(wasm), len(module) - len(data.group(1)), len(page.encode())


def make_picture(make_inputs, width, height, folder):
    """A 24-bit picture and the SHA-256 of its expected output."""
    folder.mkdir()
    subprocess.run([str(make_inputs), "24", str(width), str(height), str(folder)], check=True)
    for spare in ("mask.bmp", "expect-b.bmp"):
        (folder / spare).unlink()
    expected = sha256_of(folder / "expect-a.bmp")
    (folder / "expect-a.bmp").unlink()
    return folder / "big.bmp", expected


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


# The page, through either driver's js(): a function body, awaited.

READY = """
const m = performance.getEntriesByName('recolor-ready');
return m.length ? m[0].startTime / 1000 : null;"""

STATE = """
return [document.getElementById('picked').textContent,
        document.getElementById('status').textContent];"""

COLOURS = """
for (const [id, v] of [['find', '#ff0000'], ['new', '#0000ff']]) {
  const e = document.getElementById(id); e.value = v;
  e.dispatchEvent(new Event('input')); }"""

# The check of the output is the page test's (web/tests/page.py): its hook
# keeps the Blob behind each blob: URL the page or a keeper makes (the page's
# own rules refuse even a fetch of a blob: URL), and DOWNLOAD gives the
# download's length and SHA-256. The hook is put in only for the last run of
# a size: where the page makes the URL, it would hold each output.

REPAINT = """
const link = document.getElementById('result');
const started = performance.now();
return new Promise((done) => {
  const watch = new MutationObserver(() => {
    if ((link.getAttribute('href') || '').startsWith('blob:')) {
      watch.disconnect(); done((performance.now() - started) / 1000); }
    else if (document.getElementById('error').textContent) {
      watch.disconnect(); done(document.getElementById('error').textContent); } });
  watch.observe(document.body, {attributes: true, subtree: true,
                                childList: true, characterData: true});
  document.getElementById('run').click(); });"""



class Bench:
    def __init__(self, browser, page_url, settle):
        self.browser = browser
        self.page_url = page_url
        self.settle = settle
        self.memory = Memory(browser.root_pid)

    def ready_time(self, url):
        self.browser.navigate(url)
        end = time.monotonic() + 30
        while time.monotonic() < end:
            mark = self.browser.js(READY)
            if mark is not None:
                return mark
            time.sleep(0.01)
        sys.exit("the page did not become ready")

    def choose(self, picture, width, height):
        """Opens the page afresh, chooses the target and the colours, waits
        for its preview and for the page to be idle, then SETTLE seconds."""
        self.ready_time(self.page_url)
        self.browser.set_file("target", picture)
        end = time.monotonic() + 120
        while True:
            picked, status = self.browser.js(STATE)
            if "%d × %d" % (width, height) in picked and status == "Ready.":
                break
            if time.monotonic() > end:
                sys.exit("the preview did not appear")
            time.sleep(0.05)
        self.browser.js(COLOURS)
        time.sleep(self.settle)

    def runs(self, count, tool, picture, scratch, expected):
        """`count` runs in a row, each after a native run: per run (native
        seconds, page seconds, page's peak, idle after it: page's process,
        browser). Gives them and whether the last run's download was right."""
        figures = []
        for round in range(count):
            time.sleep(self.settle)
            native, _ = native_run(tool, picture, scratch / "out.bmp")
            time.sleep(self.settle)
            if round == count - 1:
                self.browser.js(KEEP_BLOBS)
            seconds, peak = self.memory.peak_of(lambda: self.browser.js(REPAINT))
            if not isinstance(seconds, float):
                sys.exit("the page failed: %s" % seconds)
            time.sleep(self.settle)
            figures.append((native, seconds, peak) + self.memory.idle())
        download = self.browser.js(DOWNLOAD, self.browser.js(
            "return document.getElementById('result').getAttribute('href')"))
        return figures, isinstance(download, list) and download[1] == expected


def report(size, figures, native_peak, idle_chosen):
    """Prints one size's runs and its targets; gives the peaks' ratios."""
    print("  %s: %d runs in a row; idle with it chosen: page's process %.0f MiB,"
          " browser %.0f MiB" % ((size, len(figures)) + tuple(v / MIB for v in idle_chosen)))
    print("    run  native s  page s  page/native  page's peak  idle: page's  browser")
    for i, (native, page, peak, idle_page, idle_browser) in enumerate(figures):
        print("    %3d  %8.3f  %6.3f  %11.2f  %7.0f MiB  %8.0f MiB  %7.0f MiB"
              % (i + 1, native, page, page / native, peak / MIB, idle_page / MIB,
                 idle_browser / MIB))
    ratios = [page / native for native, page, *_ in figures]
    peaks = [f[2] for f in figures]
    first_peak = peaks[0]
    steady = all(p <= 1.1 * first_peak for p in peaks)
    idle_rise = figures[-1][4] - figures[0][4]
    print("    page / native, median of the paired ratios  %.2f (%.2f to %.2f)"
          % (statistics.median(ratios), min(ratios), max(ratios)))
    print("    peaks within 10%% of the first run's (%.0f to %.0f MiB)  %s"
          % (min(peaks) / MIB, max(peaks) / MIB, verdict(steady)))
    print("    idle after the last run over after the first  %+.0f MiB (target <= 64)  %s"
          % (idle_rise / MIB, verdict(idle_rise <= 64 * MIB)))
    print("    native tool's peak %.0f MiB; page's peak over it %.2f to %.2f"
          % (native_peak / MIB, min(peaks) / native_peak, max(peaks) / native_peak))
    return statistics.median(ratios), max(peaks) / native_peak


def verdict(ok):
    return "met" if ok else "MISSED"


def bench_browser(kind, page_dir, tool, pictures, options):
    """Runs the bench in one browser; gives whether every output was right."""
    runs, big_runs, settle, where = options
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="recolor-web-bench-", dir="/dev/shm"))
    browser = None
    server = Server(page_dir)
    try:
        browser = kind(scratch)
        from_disk = (page_dir / "index.html").as_uri()
        served = server.url("index.html")
        bench = Bench(browser, served if where == "served" else from_disk, settle)
        ready_file = [bench.ready_time(from_disk) for _ in range(runs)]
        ready_served = [bench.ready_time(served) for _ in range(runs)]
        print("%s, the runs on the page %s" % (browser.name, where))
        print("  ready, medians of %d: from file:// %.3f s, served %.3f s (target <= 0.3 s)  %s"
              % (runs, statistics.median(ready_file), statistics.median(ready_served),
                 verdict(max(statistics.median(ready_file),
                             statistics.median(ready_served)) <= 0.3)))
        right = True
        results = []
        for (picture, width, height, expected, native_peak), count in zip(
                pictures, (runs, big_runs)):
            bench.choose(picture, width, height)
            idle_chosen = bench.memory.idle()
            figures, ok = bench.runs(count, tool, picture, scratch, expected)
            right = right and ok
            results.append(report("%d x %d" % (width, height),
                                  figures, native_peak, idle_chosen))
            print("    output of the last run %s"
                  % ("right (SHA-256 of the download)" if ok else "WRONG"))
        (_, width, height, *_), ratio = pictures[1], results[1][1]
        print("  %d x %d: the page's peak over the native tool's (target <= 1.2)  %.2f  %s"
              % (width, height, ratio, verdict(ratio <= 1.2)))
        (_, width, height, *_), ratio = pictures[0], results[0][0]
        print("  %d x %d: page time over native time (target <= 1.5)  %.2f  %s"
              % (width, height, ratio, verdict(ratio <= 1.5)))
        return right
    finally:
        if browser is not None:
            browser.quit()
        server.close()
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--page", default="build-web/web")
    parser.add_argument("--build", default="build")
    parser.add_argument("--browser", choices=("chromium", "firefox", "both"), default="both")
    parser.add_argument("--from", dest="where", choices=("served", "file"), default="served",
                        help="where the runs open the page: served from 127.0.0.1 or from"
                        " the disk (file://)")
    options = parser.parse_args()
    runs = int(os.environ.get("RUNS", "5"))
    big_runs = int(os.environ.get("BIG_RUNS", "3"))
    settle = float(os.environ.get("SETTLE", "3"))
    sizes = ((int(os.environ.get("WIDTH", "8000")), int(os.environ.get("HEIGHT", "6000"))),
             (int(os.environ.get("BIG_WIDTH", "10000")),
              int(os.environ.get("BIG_HEIGHT", "10000"))))

    page_dir = pathlib.Path(options.page).resolve()
    tool = pathlib.Path(options.build, "recolor", "recolor").resolve()
    make_inputs = pathlib.Path(options.build, "bench", "make_inputs").resolve()
    for needed in (page_dir / "index.html", tool, make_inputs, pathlib.Path("/usr/bin/time")):
        if not needed.exists():
            sys.exit("%s not found: build the page and the native program first" % needed)
    kinds = [k for k in (Chromium, Firefox) if options.browser in ("both", k.name.lower())]
    for kind in kinds:
        missing = kind.find()
        if missing:
            sys.exit(missing)

    wasm, js, page = module_sizes(page_dir)
    print("wasm %d bytes (target < 64 KB: %s), JavaScript around it %d bytes, index.html %d"
          " bytes" % (wasm, verdict(wasm < 65536), js, page))
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="recolor-web-bench-", dir="/dev/shm"))
    right = True
    try:
        pictures = []
        for number, (width, height) in enumerate(sizes):
            picture, expected = make_picture(make_inputs, width, height,
                                             scratch / ("picture%d" % number))
            _, peak = native_run(tool, picture, scratch / "out.bmp")
            pictures.append((picture, width, height, expected, peak))
        print("pictures: %s, 24-bit, no reference (the target its own)"
              % ", ".join("%d x %d (%.0f MiB)" % (w, h, p.stat().st_size / MIB)
                          for p, w, h, *_ in pictures))
        for kind in kinds:
            right = bench_browser(kind, page_dir, tool, pictures,
                                  (runs, big_runs, settle, options.where)) and right
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0 if right else 1


if __name__ == "__main__":
    sys.exit(main())
