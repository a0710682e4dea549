"""Opening presentations with the real program: the ticket exchange over real
HTTP with the fake service, the login cookie, the presenter window and its
bridge, reuse and relaunch, every exchange failure on the home page and
standard error, the login-page rule, the close request, a "pdf" presentation
on one monitor, and launches from several roads at once."""

import json
import os
import re
import subprocess
import sys
import time
import unittest
import urllib.parse

from harness import BOUND, FakeService, Session, wait_until
from home_page import (HOME_TITLE, clipboard_text, home_window, page_lines,
                       wait_for_status)
from presentation import EXPIRED, LOADED, PRESENTER_TITLE, velto_link

TICKET = "tk-e2e-5b1f0c77"
COOKIE_VALUE = "fake-cookie-value-7d41c2"
UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")


def present_requests(service, view=None):
    """The GET requests of presentation pages (optionally of one view), as
    dicts with their decoded query."""
    found = []
    for request in list(service.requests):
        if request["method"] != "GET" or not re.match(r"^/projects/[^/]+/present$",
                                                      request["path"]):
            continue
        query = urllib.parse.parse_qs(request["query"], keep_blank_values=True)
        if view is None or query.get("view") == [view]:
            found.append(dict(request, params=query))
    return found


def paste_text(session, text):
    """Pastes text into the focused field: Tk holds it as the CLIPBOARD
    selection while ctrl+v asks for it (typing key by key loses keys under
    load)."""
    code = ("import sys, time, tkinter\nroot = tkinter.Tk()\nroot.withdraw()\n"
            "root.clipboard_clear()\nroot.clipboard_append(sys.argv[1])\nroot.update()\n"
            "print('ready', flush=True)\n"
            "end = time.monotonic() + 8\n"
            "while time.monotonic() < end:\n    root.update()\n    time.sleep(0.02)\n")
    holder = subprocess.Popen([sys.executable, "-c", code, text], env=session.env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)
    try:
        holder.stdout.readline()
        session.tool("xdotool", "key", "--clearmodifiers", "ctrl+v")
        time.sleep(1.0)
    finally:
        holder.kill()
        holder.wait(timeout=BOUND)
        holder.stdout.close()


def home_page_text(session):
    """The home page's text, copied from the page (select all, copy)."""
    return "\n".join(page_lines(session, home_window(session)))


def files_holding(folder, secrets):
    """Files under folder (the session's home, its runtime folder, the
    programs' logs aside) whose bytes hold one of the secrets."""
    found = []
    wanted = [secret.encode() for secret in secrets]
    for root, _dirs, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            if name.endswith((".stderr", ".stdout")) or not os.path.isfile(path) \
                    or os.path.islink(path):
                continue
            try:
                with open(path, "rb") as handle:
                    data = handle.read(64 * 1024 * 1024)
            except OSError:
                continue
            if any(secret in data for secret in wanted):
                found.append(path)
    return found


class LaunchCase(unittest.TestCase):
    def assert_no_secret(self, program, *secrets):
        text = program.stderr_text
        for secret in (TICKET, COOKIE_VALUE) + secrets:
            self.assertNotIn(secret, text)


class TicketLaunchTest(LaunchCase):
    def test_ticket_link_opens_the_presenter_signed_in_reuses_it_and_relaunches(self):
        with FakeService() as service, Session() as session:
            first = session.start([velto_link(service, TICKET)])
            exchange = service.wait_for_exchange(timeout=BOUND)
            self.assertEqual(exchange["path"], "/api/presenter/exchange")
            self.assertEqual(exchange["body"], json.dumps({"ticket": TICKET}, separators=(",", ":")))
            self.assertEqual(exchange["headers"].get("Content-Type"), "application/json")
            self.assertNotIn("Cookie", exchange["headers"])
            self.assertNotIn("User-Agent", exchange["headers"])

            first.wait_for_stderr(LOADED, timeout=BOUND)
            pages = present_requests(service, "presenter")
            self.assertEqual(len(pages), 1)
            params = pages[0]["params"]
            self.assertEqual(params["native"], ["desktop"])
            self.assertEqual(params["format"], ["svg"])
            self.assertEqual(params["view"], ["presenter"])
            self.assertRegex(params["session"][0], UUID)
            self.assertIn(f"velto_session={COOKIE_VALUE}", pages[0]["headers"].get("Cookie", ""))
            loaded = service.wait_for_report({"event": "loaded", "view": "presenter"})
            self.assertTrue(loaded["hasBridge"])
            # HttpOnly: the page's scripts do not see the cookie.
            self.assertNotIn(COOKIE_VALUE, loaded["cookie"])
            session_id = params["session"][0]

            # The same link again from a second start: reused.
            second = session.run([velto_link(service, ticket="tk-second")], timeout=BOUND)
            self.assertEqual(second.returncode, 0)
            presenter = session.find_window(PRESENTER_TITLE, timeout=BOUND)
            wait_until(lambda: session.active_window() is not None
                       and session.window_geometry(session.active_window())["width"] >= 800)
            active = session.active_window()
            self.assertEqual(session.window_name(active), PRESENTER_TITLE)
            self.assertGreaterEqual(session.window_geometry(active)["width"], 800)
            self.assertIn(presenter, session.find_windows(PRESENTER_TITLE))
            time.sleep(1.0)  # a reload or exchange would have arrived by now
            self.assertEqual(len(service.exchanges), 1)
            # Neither page was asked for again (the slides page of the full
            # layout may still be on its way, but only once).
            self.assertEqual(len(present_requests(service, "presenter")), 1)
            self.assertLessEqual(len(present_requests(service, "slides")), 1)
            # One line per finished load; a started load writes none.
            self.assertEqual(len([line for line in first.stderr_lines
                                  if re.match(LOADED, line)]), 1)

            # A different build: a launch of its own, after the old windows went.
            # (A second start hands its link over twice, as an argument and as
            # a URL-scheme event; the second run finds the first's presentation.)
            service.exchange_url = service.presentation_url(build="2")
            mark = len(first.stderr_lines)
            session.run([velto_link(service, ticket="tk-third", build="2")], timeout=BOUND)
            first.wait_for_stderr(LOADED, timeout=BOUND, start=mark)
            self.assertEqual(len(service.exchanges), 2)
            self.assertEqual(service.exchanges[1]["json"], {"ticket": "tk-third"})
            pages = present_requests(service, "presenter")
            self.assertEqual(len(pages), 2)
            self.assertNotEqual(pages[1]["params"]["session"][0], session_id)
            wait_until(lambda: not session.find_windows(PRESENTER_TITLE) or
                       all(session.window_geometry(w)["width"] < 800
                           for w in session.find_windows(PRESENTER_TITLE)), timeout=BOUND)
            self.assertFalse([line for line in first.stderr_lines
                              if line.startswith("Velto Presenter: ") and " loaded " not in line])
            self.assert_no_secret(first, "tk-second", "tk-third")
            self.assertTrue(first.running())
            self.assertEqual(files_holding(session.tmp, [TICKET, "tk-second", "tk-third"]), [])

    def test_exchange_failures_leave_the_open_presentation_as_it_was(self):
        with FakeService() as service, Session() as session:
            # The presenter page never reports ready: no layout follows, so
            # nothing covers "home" after a failure has brought it forward,
            # and every page request counted below is the presenter's.
            service.view_actions = {}
            service.exchange_url = service.presentation_url(build="1")
            first = session.start([velto_link(service, TICKET, build="1")])
            first.wait_for_stderr(LOADED, timeout=BOUND)
            opened = len(present_requests(service))

            def other_path(_record):
                body = {"url": service.presentation_url("other"),
                        "cookie": {"name": "n", "value": COOKIE_VALUE, "expiresAt": 1}}
                return 200, json.dumps(body).encode()

            def second_start(link, message, exchanged):
                """A second start with `link`, which hands it over twice (as an
                argument and as a URL-scheme event): both runs fail with `message`."""
                mark = len(first.stderr_lines)
                before = len(service.exchanges)
                done = session.run([link], timeout=BOUND)
                self.assertEqual(done.returncode, 0)
                pattern = "^Velto Presenter: " + re.escape(message) + "$"
                line = first.wait_for_stderr(pattern, timeout=BOUND, start=mark)
                first.wait_for_stderr(pattern, timeout=BOUND,
                                      start=first.stderr_lines.index(line.string, mark) + 1)
                self.assertEqual(len(service.exchanges), before + exchanged)
                self.assertEqual(wait_for_status(session, message)[-1], message)

            for scenario, message in [
                ("unauthorized", EXPIRED),
                (other_path, "The server returned a different presentation"),
                ("broken", "error decoding response body"),
            ]:
                with self.subTest(scenario=scenario):
                    service.exchange_scenario = scenario
                    second_start(velto_link(service, TICKET, build="2"), message, 2)

            # A ticket of 101 bytes is refused before any request.
            service.exchange_scenario = "ok"
            second_start(velto_link(service, ticket="x" * 101, build="2"),
                         "Invalid launch ticket", 0)

            # Through all of it the open presentation stayed: its link is
            # re-used, with no exchange and no reload.
            self.assertEqual(len(present_requests(service)), opened)
            before = len(service.exchanges)
            session.run([velto_link(service, TICKET, build="1")], timeout=BOUND)
            time.sleep(1.0)
            self.assertEqual(len(service.exchanges), before)
            self.assertEqual(len(present_requests(service)), opened)

            # A ticket of exactly 100 bytes goes through.
            long_ticket = "y" * 100
            service.exchange_url = service.presentation_url(build="3")
            mark = len(first.stderr_lines)
            session.run([velto_link(service, ticket=long_ticket, build="3")], timeout=BOUND)
            service.wait_for_exchange(lambda e: e["json"] == {"ticket": long_ticket}, timeout=BOUND)
            first.wait_for_stderr(LOADED, timeout=BOUND, start=mark)

            # A service that never answers: the client's text after its limit.
            service.exchange_scenario = "slow"
            service.slow_seconds = 60
            mark = len(first.stderr_lines)
            started = time.monotonic()
            session.run([velto_link(service, TICKET, build="4")], timeout=BOUND)
            line = first.wait_for_stderr(r"^Velto Presenter: (?!presenter loaded)", timeout=BOUND,
                                         start=mark)
            waited = time.monotonic() - started
            self.assertRegex(line.string, r"^Velto Presenter: error sending request for url "
                             r"\(http://127\.0\.0\.1:\d+/api/presenter/exchange\)$")
            self.assertGreater(waited, 15)
            self.assert_no_secret(first, long_ticket, "x" * 101)


class BridgeTest(LaunchCase):
    # Runs in the presenter page on every load: on the first load it tests the
    # bridge object, opens a sub-frame of the same page and asks for a command
    # it may not use, then walks to a page of another session, one of another
    # path and one without a session.
    PRESENTER_SCRIPT = r"""
(async () => {
  await window.__LOADED__;
  const params = new URLSearchParams(location.search);
  const step = params.get("step");
  const go = (changes, path) => {
    const next = new URL(location.href);
    if (path) next.pathname = path;
    for (const [k, v] of Object.entries(changes)) next.searchParams.set(k, v);
    location.href = next.href;
  };
  if (step === null) {
    const bridge = window.__VELTO_PRESENTER__;
    const original = bridge.request;
    bridge.request = null;
    bridge.extra = 1;
    try { delete bridge.receive; } catch (e) {}
    const got = [];
    const a = bridge.channel(); a.onmessage = (e) => got.push(["a", e.data]);
    const silent = bridge.channel();
    const b = bridge.channel(); b.onmessage = (e) => got.push(["b", e.data]);
    const closed = bridge.channel(); closed.onmessage = (e) => got.push(["closed", e.data]);
    const closedOnce = closed.close();
    const closedTwice = closed.close();
    bridge.receive({n: 1});
    let denied = null;
    try {
      await window.__VELTO__.invoke("open_presentation", {input: "https://velto.example/x"});
    } catch (error) { denied = String(error); }
    await window.__REPORT__("bridge", {
      unchanged: bridge.request === original && !("extra" in bridge) &&
                 typeof bridge.receive === "function",
      got, closedOnce, closedTwice, silentHandler: silent.onmessage, denied,
    });
    const frame = document.createElement("iframe");
    frame.src = location.href.replace("view=presenter", "view=frame");
    document.body.appendChild(frame);
    await new Promise((resolve) => frame.addEventListener("load", resolve));
    setTimeout(() => go({step: "other-session", session: "x" + params.get("session").slice(1),
                         origSession: params.get("session")}), 500);
  } else if (step === "other-session") {
    go({step: "other-path", session: params.get("origSession")}, "/projects/other/present");
  } else if (step === "other-path") {
    const next = new URL(location.href);
    next.pathname = "/projects/demo/present";
    next.searchParams.delete("session");
    next.searchParams.set("step", "no-session");
    location.href = next.href;
  }
})();
"""

    def test_bridge_is_offered_only_to_the_presentation_page(self):
        with FakeService() as service, Session() as session:
            service.view_actions = {}
            service.extra_script = {"presenter": self.PRESENTER_SCRIPT}
            program = session.start([velto_link(service, TICKET)])
            first = service.wait_for_report({"event": "loaded", "view": "presenter"}, timeout=BOUND)
            self.assertTrue(first["hasBridge"])
            self.assertTrue(first["frozen"])
            self.assertEqual(first["members"], ["channel", "receive", "request"])

            bridge = service.wait_for_report({"event": "bridge"}, timeout=BOUND)
            self.assertTrue(bridge["unchanged"])
            self.assertEqual(bridge["got"], [["a", {"n": 1}], ["b", {"n": 1}]])
            self.assertEqual((bridge["closedOnce"], bridge["closedTwice"]), (True, False))
            self.assertIsNone(bridge["silentHandler"])
            # The access control answers before the command's own refusal.
            self.assertEqual(bridge["denied"], "Command open_presentation not allowed by ACL")

            frame = service.wait_for_report({"event": "loaded", "view": "frame"}, timeout=BOUND)
            self.assertFalse(frame["topFrame"])
            self.assertFalse(frame["hasBridge"])

            for step in ("other-session", "other-path", "no-session"):
                report = service.wait_for_report(
                    lambda r, step=step: r.get("event") == "loaded" and f"step={step}" in r["search"],
                    timeout=BOUND)
                self.assertTrue(report["topFrame"], step)
                self.assertFalse(report["hasBridge"], step)
            program.wait_for_stderr(r"^Velto Presenter: presenter loaded /projects/other/present$")
            self.assertTrue(program.running())
            self.assert_no_secret(program)


class WindowRulesTest(LaunchCase):
    def test_login_page_is_shown_and_a_close_request_ends_with_code_0(self):
        with FakeService() as service, Session() as session:
            service.view_actions = {}
            service.extra_script = {"presenter": """
(async () => { await window.__LOADED__; location.href = "/login/sso?next=%2Fprojects"; })();
"""}
            program = session.start([velto_link(service, TICKET)])
            program.wait_for_stderr(LOADED, timeout=BOUND)
            program.wait_for_stderr(r"^Velto Presenter: presenter loaded /login/sso$")
            service.wait_for_report({"event": "login"}, timeout=BOUND)
            window = session.find_window(PRESENTER_TITLE, timeout=BOUND)
            self.assertGreaterEqual(session.window_geometry(window)["width"], 800)
            self.assertTrue(wait_until(lambda: session.active_window() == window))
            # "home" is hidden: the only visible window of that title is this one.
            self.assertEqual(session.find_windows(HOME_TITLE), [window])

            session.tool("wmctrl", "-i", "-c", hex(window))
            self.assertEqual(program.wait(timeout=BOUND), 0)

    def test_pdf_presentation_on_one_monitor_is_full_screen_at_once(self):
        monitors = (("DUMMY0", 1920, 1080, 0, 0),)
        with FakeService() as service, Session(monitors=monitors) as session:
            service.view_actions = {}
            program = session.start([service.presentation_url(format="pdf")])
            window = session.find_window(PRESENTER_TITLE, timeout=BOUND)

            def full_screen():
                return ("_NET_WM_STATE_FULLSCREEN" in session.window_state(window) and
                        session.window_geometry(window) == {"x": 0, "y": 0, "width": 1920,
                                                            "height": 1080})
            self.assertTrue(wait_until(full_screen, timeout=BOUND),
                            (session.window_state(window), session.window_geometry(window)))
            program.wait_for_stderr(LOADED, timeout=BOUND)
            page = present_requests(service, "presenter")[0]
            self.assertEqual(page["params"]["format"], ["pdf"])
            self.assertEqual(service.exchanges, [])


class HomeFormTest(LaunchCase):
    def test_home_form_answers_the_parsers_message(self):
        with Session() as session:
            program = session.start([])
            # The form shows once the page knows this copy needs no installation.
            self.assertTrue(wait_until(lambda: "Presentation link" in home_page_text(session),
                                       timeout=BOUND))
            link = "https://velto.example/somewhere"

            def fill_field():
                # The link field is the first thing Tab reaches from the margin
                # (a click there also clears the selection a copy made).
                window = home_window(session)
                session.tool("xdotool", "mousemove", "--window", str(window), "8", "8",
                             "click", "1")
                session.tool("xdotool", "key", "Tab", "ctrl+a", "BackSpace")
                paste_text(session, link)
                # Read the field back: select its text and copy it.
                session.tool("xdotool", "key", "--clearmodifiers", "ctrl+a", "ctrl+c")
                return clipboard_text(session.display) == link

            self.assertTrue(wait_until(fill_field, timeout=BOUND, interval=1))
            session.tool("xdotool", "key", "Return")
            message = "Use the link to a Velto presentation"
            program.wait_for_stderr("^Velto Presenter: " + re.escape(message) + "$", timeout=BOUND)
            self.assertEqual(wait_for_status(session, message)[-1], message)


class SerialLaunchTest(LaunchCase):
    def test_launches_from_three_roads_run_one_after_another(self):
        with FakeService() as service, Session() as session:
            service.view_actions = {}

            def slow_exchange(record):
                # The answer names the build that the ticket carries, so a
                # second run of the same link finds its presentation open.
                time.sleep(1.5)
                build = record["json"]["ticket"].split("-")[-1]
                body = {"url": service.presentation_url(build=build),
                        "cookie": {"name": "velto_session", "value": COOKIE_VALUE,
                                   "expiresAt": int(time.time()) + 3600}}
                return 200, json.dumps(body).encode()

            service.exchange_scenario = slow_exchange
            first = session.start([velto_link(service, ticket="t-b1", build="b1")])
            service.wait_for_exchange(timeout=BOUND)
            # While the first launch waits for its exchange: a second start whose
            # link arrives both as an argument and as a URL-scheme event.
            second = session.run([velto_link(service, ticket="t-b2", build="b2")], timeout=BOUND)
            self.assertEqual(second.returncode, 0)

            def b2_page():
                return [p for p in present_requests(service, "presenter")
                        if p["params"].get("build") == ["b2"]]
            self.assertTrue(wait_until(b2_page, timeout=BOUND),
                            ([e["json"] for e in service.exchanges], first.stderr_lines))
            first.wait_for_stderr(LOADED, timeout=BOUND)
            time.sleep(2.0)  # the third run would have exchanged or reloaded by now
            exchanges = list(service.exchanges)
            self.assertEqual([e["json"]["ticket"] for e in exchanges], ["t-b1", "t-b2"])
            self.assertGreaterEqual(exchanges[1]["received_at"], exchanges[0]["answered_at"])
            # The first presentation may have been replaced before its page was
            # even asked for; it never comes after the second's.
            builds = [p["params"]["build"][0] for p in present_requests(service, "presenter")]
            self.assertIn(builds, (["b1", "b2"], ["b2"]))
            self.assertFalse([line for line in first.stderr_lines
                              if line.startswith("Velto Presenter: ") and " loaded " not in line])
            self.assert_no_secret(first, "t-b1", "t-b2")


if __name__ == "__main__":
    unittest.main()
