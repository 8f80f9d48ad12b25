"""Drop and paste, the hex field, a result gone with a change of input, and
no server within reach."""

from .bmp import bmp, quadrants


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
    # The output is let go with the result: the keeper that held it is ended.
    held = page.held(href)
    page.set_colour("new", (1, 2, 3))
    if held is not None:
        failures.check(held and not page.held(href),
                       "the output's keeper: it held it %s, and after a change %s"
                       % (held, page.held(href)))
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
