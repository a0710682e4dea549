"""A threaded HTTP server on 127.0.0.1 and a free port, run in a thread of
the test process (standard library only): the start and stop that the fake
service and the page control share.

A subclass names its request handler class (``handler_class``, whose
``owner`` attribute is set to the server object) and may end its own waits
in ``_on_stop`` before the server shuts down.
"""

import http.server
import threading

from bound import BOUND


class LocalHttpServer:
    handler_class = None  # an http.server.BaseHTTPRequestHandler subclass
    thread_name = "local-http"

    def __init__(self):
        self._server = None
        self._thread = None

    def start(self):
        handler = type("Handler", (self.handler_class,), {"owner": self})
        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self._server.daemon_threads = True
        self._thread = threading.Thread(target=self._server.serve_forever,
                                        name=self.thread_name, daemon=True)
        self._thread.start()
        return self

    def _on_stop(self):
        """Runs first in stop(): a subclass ends here what its handlers wait for."""

    def stop(self):
        self._on_stop()
        if self._server is not None:
            self._server.shutdown()
            self._server.server_close()
            self._server = None
        if self._thread is not None:
            self._thread.join(timeout=BOUND)
            self._thread = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False

    @property
    def port(self):
        return self._server.server_address[1]

    @property
    def origin(self):
        return f"http://127.0.0.1:{self.port}"
