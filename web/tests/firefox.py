"""Headless Firefox through its own WebDriver BiDi endpoint (firefox-esr and
python3-websocket), no geckodriver: the one launch of Firefox for the page's
test and the web bench (bench/web_bench.py)."""

import json
import os
import re
import subprocess
import time

from .driving import KEYS, WRAP, find_needs, unwrap


class Firefox:
    """Firefox through its WebDriver BiDi endpoint, over one websocket."""
    name = "Firefox"
    # Enter and Space on a focused button give it their key events, not the
    # click that follows them in a browser used by hand (Page.press).
    keys_click = False

    def __init__(self, scratch, window=(1200, 900)):
        """Starts Firefox with its profile and its own files in `scratch`
        (a pathlib.Path), its window `window` CSS pixels."""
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
             "--remote-debugging-port", "0", "--width", str(window[0]),
             "--height", str(window[1]),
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
        # The browser's first process: its others are its descendants.
        self.root_pid = self.process.pid
        self.socket = websocket.create_connection(address.rstrip("/") + "/session",
                                                  timeout=180, suppress_origin=True)
        self.next_id = 0
        self.command("session.new", capabilities={})
        tree = self.command("browsingContext.getTree")
        self.context = tree["contexts"][0]["context"]

    @classmethod
    def find(cls):
        return find_needs(cls, ("websocket", "python3-websocket"), [
            ("binary", "FIREFOX", ("firefox-esr", "firefox"), "firefox-esr")])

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

    def pointer(self, points):
        """Presses the mouse button at the first of `points` (viewport
        coordinates), moves through the others and lets go at the last: a
        click for one point, a drag for more."""
        moves = [dict(type="pointerMove", x=int(x), y=int(y), origin="viewport")
                 for x, y in points]
        self.command("input.performActions", context=self.context, actions=[dict(
            type="pointer", id="mouse", parameters=dict(pointerType="mouse"),
            actions=[moves[0], dict(type="pointerDown", button=0)] + moves[1:] +
            [dict(type="pointerUp", button=0)])])

    def wheel(self, point, dx, dy):
        """Turns the mouse wheel by (dx, dy) at a viewport point."""
        self.command("input.performActions", context=self.context, actions=[dict(
            type="wheel", id="wheel", actions=[dict(
                type="scroll", x=int(point[0]), y=int(point[1]), deltaX=int(dx),
                deltaY=int(dy), origin="viewport")])])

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
