"""What the two browser drivers share.

Each driver (chromium.py, firefox.py) runs a function body in the page with
arguments and gives back its value (awaited when it is a promise) through
JSON, chooses a file in a file input, clicks at an offset from an element's
centre, presses keys in the element that has the focus, and sets the
viewport. Here are the keys by name and the wrapper of the function body."""

import importlib
import json
import os
import shutil
import sys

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


def find_needs(driver, module, programs):
    """Finds what a driver needs: the python module (module, its Debian
    package) and the programs, each (the attribute of the driver class it is
    kept in, the environment variable that may name it, the names to look
    for on PATH, its Debian package). Gives why it cannot run, or None."""
    name, package = module
    try:
        importlib.import_module(name)
    except ImportError:
        return "%s is missing (the %s module of %s)" % (package, name, sys.executable)
    for attribute, variable, names, package in programs:
        found = os.environ.get(variable) or next(filter(None, map(shutil.which, names)), None)
        if not found:
            return package + " is missing"
        setattr(driver, attribute, found)
    return None
