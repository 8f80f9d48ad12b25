"""Headless Chromium through chromedriver (Debian's chromium, chromium-driver
and python3-selenium): the one launch of Chromium for the page's test, the
web bench (bench/web_bench.py) and the screenshots (web/screenshot.py)."""

import json
import os
import pathlib

from .driving import KEYS, WRAP, find_needs, unwrap


class Chromium:
    name = "Chromium"
    # Enter and Space on a focused button click it.
    keys_click = True

    def __init__(self, scratch, window=(1200, 900), flags=()):
        """Starts Chromium with its profile and its own files in `scratch`
        (a pathlib.Path), its window `window` CSS pixels, and with `flags`
        besides (the screenshots: --hide-scrollbars)."""
        from selenium import webdriver
        from selenium.webdriver.chrome.options import Options
        from selenium.webdriver.chrome.service import Service
        settings = Options()
        settings.binary_location = self.binary
        settings.add_argument("--headless=new")
        settings.add_argument("--window-size=%d,%d" % window)
        settings.add_argument("--user-data-dir=" + str(scratch / "profile"))
        # Chromium's sandbox refuses to start as root; for anyone else it
        # stays on.
        if os.geteuid() == 0:
            settings.add_argument("--no-sandbox")
        for flag in flags:
            settings.add_argument(flag)
        # Chromium and its driver keep their own files under TMPDIR.
        environment = dict(os.environ, TMPDIR=str(scratch))
        service = Service(self.driver_path, env=environment,
                          log_path=str(scratch / "chromedriver.log"))
        self.driver = webdriver.Chrome(service=service, options=settings)
        self.driver.set_script_timeout(300)

    @property
    def root_pid(self):
        """The browser's first process, the driver's child (Linux's /proc):
        its others are its descendants."""
        driver = self.driver.service.process.pid
        for entry in pathlib.Path("/proc").iterdir():
            try:
                stat = (entry / "stat").read_text()
            except OSError:
                continue
            if entry.name.isdigit() and int(stat[stat.rindex(")") + 2:].split()[1]) == driver:
                return int(entry.name)
        raise AssertionError("no browser process under chromedriver")

    @classmethod
    def find(cls):
        return find_needs(cls, ("selenium", "python3-selenium"), [
            ("binary", "CHROMIUM", ("chromium", "chromium-browser"), "chromium"),
            ("driver_path", "CHROMEDRIVER", ("chromedriver",), "chromedriver (chromium-driver)")])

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

    def pointer(self, points):
        """Presses the mouse button at the first of `points` (viewport
        coordinates), moves through the others and lets go at the last: a
        click for one point, a drag for more."""
        from selenium.webdriver.common.actions.action_builder import ActionBuilder
        actions = ActionBuilder(self.driver, duration=0)
        actions.pointer_action.move_to_location(*map(int, points[0]))
        actions.pointer_action.pointer_down()
        for point in points[1:]:
            actions.pointer_action.move_to_location(*map(int, point))
        actions.pointer_action.pointer_up()
        actions.perform()

    def wheel(self, point, dx, dy):
        """Turns the mouse wheel by (dx, dy) at a viewport point."""
        from selenium.webdriver.common.actions.action_builder import ActionBuilder
        actions = ActionBuilder(self.driver, duration=0)
        actions.wheel_action.scroll(x=int(point[0]), y=int(point[1]), delta_x=int(dx),
                                    delta_y=int(dy))
        actions.perform()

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
