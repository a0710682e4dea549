"""A fake presentation service for the end-to-end tests (standard library only).

It listens on 127.0.0.1 on a free port, in a thread of the test process, and
serves:

- ``/projects/<id>/present``: a page that reads its ``view``, looks for
  ``window.__VELTO_PRESENTER__``, sends the requests configured for its view
  through it, opens a channel, and reports everything it saw back with
  ``fetch('/report', ...)``;
- ``/api/presenter/exchange``: the launch-ticket exchange, answered per
  scenario, recording every request it received;
- ``/login...``: a login page that reports that it was shown;
- ``/report``: where pages post their reports (JSON).

Tests read ``reports``, ``exchanges`` and ``requests`` (or wait for them), and
change the behaviour through the attributes documented on ``FakeService``.
"""

import http.server
import json
import re
import threading
import time
import urllib.parse

from bound import BOUND
from local_http import LocalHttpServer

_PRESENT_PATH = re.compile(r"^/projects/([^/]+)/present$")

# The presentation page. __FIRST_SCRIPT__, __VIEW_ACTIONS__ and
# __EXTRA_SCRIPT__ are filled in per request from the service's settings.
_PRESENT_PAGE = """<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Fake presentation</title>
<style>html, body { margin: 0; height: 100%; background: #101010; color: #f0f0f0; }</style>
</head>
<body>
<h1 id="view"></h1>
<script>
__FIRST_SCRIPT__
</script>
<script>
(async () => {
  const params = new URLSearchParams(location.search);
  const view = params.get("view");
  document.getElementById("view").textContent = "view: " + view;
  const report = (event, data) => fetch("/report", {
    method: "POST",
    headers: {"Content-Type": "application/json"},
    body: JSON.stringify(Object.assign({event, view, path: location.pathname,
                                        search: location.search}, data || {})),
  }).catch(() => {});
  window.__REPORT__ = report;
  window.addEventListener("error", (e) => report("script-error", {message: String(e.message)}));

  const bridge = window.__VELTO_PRESENTER__;
  const hasBridge = typeof bridge === "object" && bridge !== null;
  // Scripts that leave the page wait for this report first.
  window.__LOADED__ = report("loaded", {
    href: location.href,
    hasBridge,
    frozen: hasBridge ? Object.isFrozen(bridge) : null,
    members: hasBridge ? Object.keys(bridge).sort() : [],
    cookie: document.cookie,
    topFrame: window.top === window,
  });
  await window.__LOADED__;
  if (!hasBridge) return;

  // Messages are reported in batches, one report in flight at a time: a
  // fetch per message turned a flood of messages into thousands of requests
  // in flight, which held back the page's other requests for minutes and
  // swelled its processes. The service records each one as its own report.
  // A report that a refused load of the top frame cancels may never settle:
  // each is given up in time, so that later messages are still reported.
  const unreported = [];
  let reporting = false;
  const reportMessages = async () => {
    if (reporting) return;
    reporting = true;
    while (unreported.length > 0) {
      const batch = unreported.splice(0);
      const limit = new AbortController();
      const timer = setTimeout(() => limit.abort(), 20000);
      await fetch("/report", {
        method: "POST",
        headers: {"Content-Type": "application/json"},
        body: JSON.stringify({event: "messages", view, path: location.pathname,
                              search: location.search, data: batch}),
        signal: limit.signal,
      }).catch(() => {});
      clearTimeout(timer);
    }
    reporting = false;
  };
  const channel = bridge.channel();
  channel.onmessage = (event) => {
    unreported.push(event.data);
    reportMessages();
  };
  window.__CHANNEL__ = channel;

  const actions = __VIEW_ACTIONS__;
  for (const request of actions) {
    try {
      const value = await bridge.request(request);
      await report("answer", {request, ok: true, value: value === undefined ? null : value});
    } catch (error) {
      await report("answer", {request, ok: false, error: String(error)});
    }
  }
})();
</script>
<script>
__EXTRA_SCRIPT__
</script>
</body>
</html>
"""

_LOGIN_PAGE = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Fake login</title></head>
<body><h1>Log in</h1>
<script>
fetch("/report", {method: "POST", headers: {"Content-Type": "application/json"},
  body: JSON.stringify({event: "login", path: location.pathname, search: location.search,
                        hasBridge: typeof window.__VELTO_PRESENTER__ === "object"})});
</script>
</body></html>
"""


class FakeService(LocalHttpServer):
    """The fake service. Use as a context manager, or call start() and stop().

    Settings (change them at any time; each request reads the current value):

    - ``exchange_scenario``: "ok" (a cookie and a URL), "unauthorized" (401),
      "slow" (waits ``slow_seconds`` before answering "ok"), "broken" (a
      truncated JSON body), "unauthorized-trickle" (a 401 head at once, then a
      body that trickles for ``slow_seconds``; the exchange's record gets
      "body_sent": True when the client read it to the end, False when it hung
      up first), or a callable taking the recorded request dict and
      returning ``(status, body_bytes)`` or ``(status, body_bytes, headers)``.
    - ``exchange_url``: the "url" of an "ok" answer; by default
      ``presentation_url()``, the page of ``project`` on this service.
    - ``project``: the project id used by the default ``exchange_url``.
    - ``cookie_name``, ``cookie_value``, ``cookie_expires_at``: the answered cookie.
    - ``view_actions``: per view ("presenter", "slides", or "*" for any), the
      list of request objects the page sends through the bridge in order.
    - ``extra_script``: per view (or "*"), JavaScript appended to the page;
      ``window.__REPORT__(event, data)`` and ``window.__CHANNEL__`` are there.
    - ``first_script``: per view (or "*"), JavaScript that runs before the
      page's own script (the page's first script).
    - ``files``: more answers by path (any query): path -> (content type,
      {header: value}, body bytes).
    """

    thread_name = "fake-service"

    def __init__(self):
        super().__init__()
        self.exchange_scenario = "ok"
        self.exchange_url = None
        self.project = "demo"
        self.cookie_name = "velto_session"
        self.cookie_value = "fake-cookie-value-7d41c2"
        self.cookie_expires_at = int(time.time()) + 3600
        self.slow_seconds = 30.0
        self.view_actions = {"presenter": [{"action": "ready"}], "slides": [{"action": "ready"}]}
        self.extra_script = {}
        self.first_script = {}
        # Further answers by path: path -> (content type, {header: value}, body bytes).
        self.files = {}

        self.reports = []    # JSON objects posted to /report
        self.exchanges = []  # {"path", "headers", "body", "json"} per exchange request
        self.requests = []   # {"method", "path", "query", "headers"} per request

        self._lock = threading.Condition()
        self._stopping = threading.Event()

    # ---- life cycle and addresses (start, stop, port, origin: LocalHttpServer) ----

    def _on_stop(self):
        # Ends the waits of slow answers, so that the server can shut down.
        self._stopping.set()

    def presentation_url(self, project=None, **query):
        """The presentation page's URL, with optional query pairs."""
        url = f"{self.origin}/projects/{project or self.project}/present"
        if query:
            url += "?" + urllib.parse.urlencode(query)
        return url

    # ---- what was received -----------------------------------------------------------

    def _record(self, collection, item):
        with self._lock:
            collection.append(item)
            self._lock.notify_all()

    def _record_report(self, report):
        """A page's report; a batch of messages becomes one "message" report
        per message, in the order the page got them."""
        if not (isinstance(report, dict) and report.get("event") == "messages"
                and isinstance(report.get("data"), list)):
            return self._record(self.reports, report)
        common = {key: value for key, value in report.items() if key not in ("event", "data")}
        with self._lock:
            for data in report["data"]:
                self.reports.append(dict(common, event="message", data=data))
            self._lock.notify_all()

    def _wait(self, collection, predicate, timeout, what):
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                for item in collection:
                    if predicate(item):
                        return item
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise TimeoutError(f"no {what} matched within {timeout} s; got: "
                                       f"{json.dumps(collection, default=str)[:4000]}")
                self._lock.wait(remaining)

    def wait_for_report(self, predicate=lambda report: True, timeout=BOUND):
        """The first report for which predicate(report) is true, waiting at most timeout."""
        if isinstance(predicate, dict):
            wanted = predicate
            predicate = lambda report: all(report.get(k) == v for k, v in wanted.items())
        return self._wait(self.reports, predicate, timeout, "report")

    def wait_for_exchange(self, predicate=lambda exchange: True, timeout=BOUND):
        return self._wait(self.exchanges, predicate, timeout, "exchange request")

    def wait_for_request(self, predicate, timeout=BOUND):
        return self._wait(self.requests, predicate, timeout, "request")

    # ---- answers ---------------------------------------------------------------------

    def _exchange_answer(self, record):
        scenario = self.exchange_scenario
        if callable(scenario):
            return scenario(record)
        if scenario == "unauthorized":
            return 401, b'{"error":"expired"}'
        if scenario == "broken":
            return 200, b'{"url": "http://127.0.0.1/projects/x/pre'
        if scenario == "slow":
            self._stopping.wait(self.slow_seconds)
        elif scenario != "ok":
            raise ValueError(f"unknown exchange scenario {scenario!r}")
        body = {
            "url": self.exchange_url or self.presentation_url(),
            "cookie": {
                "name": self.cookie_name,
                "value": self.cookie_value,
                "expiresAt": self.cookie_expires_at,
            },
        }
        return 200, json.dumps(body).encode()

    def _present_page(self, view):
        def pick(table, default):
            if view in table:
                return table[view]
            return table.get("*", default)

        actions = json.dumps(pick(self.view_actions, []))
        # "</" cannot end the script element from inside a JSON text.
        actions = actions.replace("</", "<\\/")
        extra = pick(self.extra_script, "")
        first = pick(self.first_script, "")
        return (_PRESENT_PAGE.replace("__FIRST_SCRIPT__", first)
                .replace("__VIEW_ACTIONS__", actions)
                .replace("__EXTRA_SCRIPT__", extra)).encode()


class _Handler(http.server.BaseHTTPRequestHandler):
    owner = None  # the FakeService, set by LocalHttpServer per server
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass  # the tests read the records, not a log

    def handle(self):
        try:
            super().handle()
        except ConnectionResetError:
            pass  # a page that went (a navigation, an ended process) dropped its connection

    def _send(self, status, body, content_type="text/plain; charset=utf-8", headers=None):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        try:
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client gave up waiting (a slow scenario): nothing to tell it

    def _read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _note(self):
        url = urllib.parse.urlsplit(self.path)
        self.owner._record(self.owner.requests, {
            "method": self.command,
            "path": url.path,
            "query": url.query,
            "headers": dict(self.headers.items()),
        })
        return url

    def do_GET(self):
        url = self._note()
        match = _PRESENT_PATH.match(url.path)
        if match:
            view = urllib.parse.parse_qs(url.query).get("view", [""])[0]
            self._send(200, self.owner._present_page(view), "text/html; charset=utf-8")
        elif url.path.startswith("/login"):
            self._send(200, _LOGIN_PAGE.encode(), "text/html; charset=utf-8")
        elif url.path in self.owner.files:
            content_type, headers, body = self.owner.files[url.path]
            self._send(200, body, content_type, headers)
        elif url.path == "/favicon.ico":
            self._send(404, b"")
        else:
            self._send(404, b"not found")

    def _trickle_refusal(self, record):
        """A 401 whose body comes a byte at a time over the slow time."""
        body = b'{"error":"expired"}' + b" " * 81
        pause = self.owner.slow_seconds / len(body)
        self.send_response(401)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        sent = True
        try:
            self.wfile.flush()
            for i in range(len(body)):
                if self.owner._stopping.wait(pause):
                    break
                self.wfile.write(body[i:i + 1])
                self.wfile.flush()
        except OSError:
            sent = False
        self.close_connection = True
        with self.owner._lock:
            record["body_sent"] = sent
            self.owner._lock.notify_all()

    do_HEAD = do_GET

    def do_POST(self):
        url = self._note()
        body = self._read_body()
        if url.path == "/report":
            try:
                report = json.loads(body)
            except ValueError:
                report = {"event": "unreadable-report", "raw": body.decode("utf-8", "replace")}
            self.owner._record_report(report)
            self._send(204, b"")
        elif url.path == "/api/presenter/exchange":
            text = body.decode("utf-8", "replace")
            try:
                parsed = json.loads(text)
            except ValueError:
                parsed = None
            record = {"path": url.path, "headers": dict(self.headers.items()),
                      "body": text, "json": parsed, "received_at": time.monotonic()}
            self.owner._record(self.owner.exchanges, record)
            if self.owner.exchange_scenario == "unauthorized-trickle":
                self._trickle_refusal(record)
                return
            answer = self.owner._exchange_answer(record)
            record["answered_at"] = time.monotonic()
            status, payload = answer[0], answer[1]
            headers = answer[2] if len(answer) > 2 else None
            self._send(status, payload, "application/json", headers)
        else:
            self._send(404, b"not found")


# Named here, after its definition below the service.
FakeService.handler_class = _Handler
