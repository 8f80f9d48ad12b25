#!/usr/bin/env python3
"""Takes the screenshots of the page in docs/web.md, in headless Chromium.

    web/screenshot.py [--page build-web/web] [--out web/screenshot.png]
                      [--phone-out web/screenshot-phone.png]

opens the built page from the disk, chooses examples/flag.bmp as the target,
picks the colour to find by clicking the red stripe of the preview, sets the
new colour to blue, repaints and saves the window as a PNG: once at a
desktop's 1040 x 940, once at a phone's 390 px width, the whole page. Run it
from the repository root after the web build; it needs chromium,
chromium-driver and python3-selenium. The browser's profile goes into a
temporary folder.
"""

import argparse
import base64
import pathlib
import shutil
import sys
import tempfile
import time

# Nothing compiled is left beside the sources.
sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

from tests.chromium import Chromium


def wait(condition, what, seconds=30):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return
        time.sleep(0.05)
    sys.exit("timed out waiting for " + what)


def repaint(driver, page, picture):
    """Opens the page, picks red from the flag and repaints it blue."""
    driver.get(page.as_uri())
    element = lambda id: driver.find_element(By.ID, id)
    wait(lambda: element("status").text == "Ready.", "the page")
    element("target").send_keys(str(picture))
    wait(lambda: "pixels" in element("picked").text, "the preview")
    # The top stripe, right of the triangle.
    preview = element("preview")
    # A pointer reaches only what is in the viewport.
    driver.execute_script("arguments[0].scrollIntoView({block: 'nearest'})", preview)
    ActionChains(driver, duration=0).move_to_element_with_offset(
        preview, preview.size["width"] // 3, -preview.size["height"] * 3 // 8
    ).click().perform()
    # The page asks its worker for the pixel's colour.
    wait(lambda: ", the pixel " in element("picked").text, "the pick")
    driver.execute_script(
        "const e = document.getElementById('new'); e.value = '#1f5fbf';"
        "e.dispatchEvent(new Event('input'));")
    element("run").click()
    wait(lambda: (element("result").get_attribute("href") or "").startswith("blob:"),
         "the repaint")
    time.sleep(0.3)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--page", default="build-web/web")
    parser.add_argument("--out", default="web/screenshot.png")
    parser.add_argument("--phone-out", default="web/screenshot-phone.png")
    options = parser.parse_args()
    page = pathlib.Path(options.page, "index.html").resolve()
    picture = pathlib.Path("examples", "flag.bmp").resolve()

    missing = Chromium.find()
    if missing:
        sys.exit(missing)
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="recolor-screenshot-"))
    browser = None
    try:
        browser = Chromium(scratch, window=(1040, 940), flags=["--hide-scrollbars"])
        driver = browser.driver
        repaint(driver, page, picture)
        driver.save_screenshot(options.out)
        print("wrote " + options.out)

        # The phone: 390 px wide, the whole length of the page.
        browser.set_viewport(390, 844)
        repaint(driver, page, picture)
        height = driver.execute_script("return document.documentElement.scrollHeight")
        shot = driver.execute_cdp_cmd("Page.captureScreenshot", dict(
            format="png", captureBeyondViewport=True,
            clip=dict(x=0, y=0, width=390, height=height, scale=1)))
        pathlib.Path(options.phone_out).write_bytes(base64.b64decode(shot["data"]))
        print("wrote " + options.phone_out)
    finally:
        if browser is not None:
            browser.quit()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
