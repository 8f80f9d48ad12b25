"""A local server of the built page's folder on 127.0.0.1, at a port the
system picks, quiet, in a thread of its own: for the page's test, the web
bench and the screenshots.

    with Server(page_dir) as server:
        browser.navigate(server.url("index.html"))
"""

import functools
import http.server
import threading


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class Server:
    def __init__(self, folder):
        self.httpd = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(_QuietHandler, directory=str(folder)))
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def url(self, name):
        return "http://127.0.0.1:%d/%s" % (self.httpd.server_port, name)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()

    def __enter__(self):
        return self

    def __exit__(self, *args):
        self.close()
