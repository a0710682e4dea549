"""Remote control of the fake service's presentation pages (standard library only).

``PageControl`` is a small HTTP server on 127.0.0.1 of its own. Its ``script``
goes into the fake service's pages (``FakeService.extra_script``); each page
then asks the control for work, runs it as the body of an async function in
the page, and posts back what it gave or threw. A test drives a page by its
view:

    with PageControl() as control:
        service.extra_script = {"*": control.script}
        ...
        control.run("presenter", "return await __VELTO_PRESENTER__.request(['displays']);")

A command goes to the newest page of its view: the one that asked for work
last, never a page that has gone since. Every page also keeps what its own
bridge channel received in ``window.__RECEIVED__``. The control answers with
CORS headers, since the pages come from the fake service's origin.
"""

import http.server
import itertools
import json
import threading
import time
import urllib.parse

from harness import BOUND
from local_http import LocalHttpServer

_POLL_SECONDS = 5.0

# __CONTROL__ is replaced by the control's origin.
_SCRIPT = r"""
(() => {
  const control = "__CONTROL__";
  const view = new URLSearchParams(location.search).get("view") || "";
  // This page among the pages of its view (a view's window loads new ones).
  const page = String(performance.timeOrigin) + "-" + Math.random().toString(36).slice(2);
  window.__RECEIVED__ = [];
  const bridge = window.__VELTO_PRESENTER__;
  if (typeof bridge === "object" && bridge !== null) {
    const channel = bridge.channel();
    channel.onmessage = (event) => window.__RECEIVED__.push(event.data);
  }
  const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
  const run = (0, eval);
  // A refused load of the top frame cancels the page's requests in flight,
  // and such a request may never settle: each one is given up in time, so
  // the loop goes on.
  const limited = (ms) => (typeof AbortSignal.timeout === "function"
                           ? {signal: AbortSignal.timeout(ms)} : {});
  (async () => {
    for (;;) {
      let command = null;
      try {
        const answer = await fetch(control + "/next?view=" + encodeURIComponent(view) +
                                   "&path=" + encodeURIComponent(location.pathname) +
                                   "&page=" + encodeURIComponent(page),
                                   limited(__POLL_MS__ + 10000));
        if (answer.status === 200) command = await answer.json();
      } catch (error) {
        await sleep(200);
        continue;
      }
      if (command === null) continue;
      let result;
      try {
        const value = await run("(async () => {\n" + command.code + "\n})()");
        result = {ok: true, value: value === undefined ? null : value};
      } catch (error) {
        result = {ok: false, error: String(error)};
      }
      result.id = command.id;
      // text/plain keeps the post a simple request (no preflight).
      await fetch(control + "/result", Object.assign({method: "POST", body: JSON.stringify(result)},
                                                      limited(10000)))
        .catch(() => {});
    }
  })();
})();
"""


class PageError(Exception):
    """The page's code threw; the message is the page's error text."""


class PageControl(LocalHttpServer):
    """The remote control (start, stop, origin: LocalHttpServer)."""

    thread_name = "page-control"

    def __init__(self):
        super().__init__()
        self._ids = itertools.count(1)
        self._lock = threading.Condition()
        self._queue = []      # (view, path or None, command dict), oldest first
        self._results = {}    # id -> result dict
        self._newest = {}     # view -> the page of that view that asked for work last
        self.polls = []       # (view, path) of each page's request for work

    @property
    def script(self):
        """The page script to hand to FakeService.extra_script."""
        return (_SCRIPT.replace("__CONTROL__", self.origin)
                .replace("__POLL_MS__", str(int(_POLL_SECONDS * 1000))))

    # ---- driving pages ----------------------------------------------------------------

    def submit(self, view, code, path=None):
        """Queues `code` for the next page of `view` (and `path`); gives its id."""
        command = {"id": next(self._ids), "code": code}
        with self._lock:
            self._queue.append((view, path, command))
            self._lock.notify_all()
        return command["id"]

    def result(self, command_id, timeout=BOUND):
        """The page's result dict for a submitted command: {"ok", "value"|"error"}."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while command_id not in self._results:
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise TimeoutError(f"no page answered command {command_id} within {timeout} s")
                self._lock.wait(remaining)
            return self._results.pop(command_id)

    def run(self, view, code, path=None, timeout=BOUND):
        """Runs `code` in a page of `view`; gives its value or raises PageError."""
        result = self.result(self.submit(view, code, path), timeout)
        if not result.get("ok"):
            raise PageError(result.get("error"))
        return result.get("value")

    def request(self, view, value, timeout=BOUND):
        """Sends `value` through the page's bridge; gives (True, answer) or (False, error)."""
        code = f"return await window.__VELTO_PRESENTER__.request({json.dumps(value)});"
        try:
            return True, self.run(view, code, timeout=timeout)
        except PageError as error:
            return False, str(error)

    def invoke(self, view, args, path=None, timeout=BOUND):
        """Calls the shell's invoke for presenter_request directly (no bridge needed);
        gives (True, answer) or (False, error)."""
        code = ("return await window.__VELTO__.invoke('presenter_request', "
                f"{json.dumps(args)});")
        try:
            return True, self.run(view, code, path=path, timeout=timeout)
        except PageError as error:
            return False, str(error)

    def navigate(self, view, url, new_view, timeout=BOUND):
        """Sends the page of `view` to `url` and waits until the page there,
        of `new_view`, asks for work. (A load of the top frame may cancel the
        command's answer: none is waited for.)"""
        self.submit(view, f"location.href = {json.dumps(url)};")
        self.wait_for_page(new_view, timeout=timeout)

    def wait_for_page(self, view, path=None, timeout=BOUND):
        """Waits until a page of `view` (and `path`) has asked for work."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while not any(v == view and (path is None or p == path) for v, p in self.polls):
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise TimeoutError(f"no {view} page came up within {timeout} s")
                self._lock.wait(remaining)

    def forget_pages(self):
        with self._lock:
            self.polls.clear()

    # ---- the server side ------------------------------------------------------------------

    def _next(self, view, path, page):
        """A command for the page `page` of `view`, or None after the poll time.

        Only the newest page of a view (the last one to ask) gets commands: a
        page that has gone (navigated away, reloaded, its process killed) may
        leave a request for work waiting here, and a command handed to it
        would be lost. No page of a view asks after a newer one has."""
        deadline = time.monotonic() + _POLL_SECONDS
        with self._lock:
            self.polls.append((view, path))
            self._newest[view] = page
            self._lock.notify_all()
            while True:
                for index, (wanted, wanted_path, command) in enumerate(self._queue):
                    if self._newest.get(view) != page:
                        break
                    if wanted == view and (wanted_path is None or wanted_path == path):
                        del self._queue[index]
                        return command
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return None
                self._lock.wait(remaining)

    def _finish(self, result):
        with self._lock:
            self._results[result.get("id")] = result
            self._lock.notify_all()


class _Handler(http.server.BaseHTTPRequestHandler):
    owner = None
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass

    def _send(self, status, body=b""):
        try:
            self._write(status, body)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the page went (navigated away, or the program ended)

    def _write(self, status, body):
        self.send_response(status)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path != "/next":
            return self._send(404)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        command = self.owner._next(query.get("view", [""])[0], query.get("path", [""])[0],
                                   query.get("page", [""])[0])
        if command is None:
            return self._send(204)
        self._send(200, json.dumps(command).encode())

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        if urllib.parse.urlsplit(self.path).path != "/result":
            return self._send(404)
        try:
            self.owner._finish(json.loads(body))
        except ValueError:
            return self._send(400)
        self._send(204)


# Named here, after its definition below the control.
PageControl.handler_class = _Handler
