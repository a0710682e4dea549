"""Smoke test of the end-to-end harness: a session comes up with two monitors,
runs programs on its display and bus, and leaves no process behind."""

import json
import os
import shutil
import unittest
import urllib.request

from harness import FakeService, Session, process_alive


class HarnessSmokeTest(unittest.TestCase):
    def test_session_has_two_monitors_and_stops_cleanly(self):
        with Session() as session:
            monitors = sorted(session.monitors(), key=lambda m: m["x"])
            self.assertEqual(
                [(m["name"], m["width"], m["height"], m["x"], m["y"], m["primary"])
                 for m in monitors],
                [("DUMMY0", 1920, 1080, 0, 0, True), ("DUMMY1", 1920, 1080, 1920, 0, False)])

            # Programs see the session's display, bus and folders.
            done = session.run(["-c", "echo $DISPLAY; echo $DBUS_SESSION_BUS_ADDRESS; "
                                      "echo $HOME; echo $XDG_CONFIG_HOME >&2; exit 3"],
                               program="/bin/sh")
            self.assertEqual(done.returncode, 3)
            display, bus, home = done.stdout.splitlines()
            self.assertEqual(display, session.display)
            self.assertEqual(bus, session.bus_address)
            self.assertTrue(home.startswith(session.tmp))
            self.assertEqual(done.stderr, os.path.join(home, ".config"))
            self.assertIn("org.freedesktop.DBus",
                          session.tool("dbus-send", "--session", "--print-reply",
                                       "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus.ListNames"))

            # A window shows up, is found by its exact title, and has a geometry.
            session.start(["-title", "harness probe", "-geometry", "300x200+2000+100", "probe"],
                          program="xmessage")
            window = session.find_window("harness probe", timeout=20)
            self.assertEqual(session.window_name(window), "harness probe")
            self.assertEqual(session.find_windows("harness", visible=True), [])
            geometry = session.window_geometry(window)
            self.assertGreaterEqual(geometry["x"], 1920)
            self.assertEqual((geometry["width"], geometry["height"]), (300, 200))
            self.assertNotIn("_NET_WM_STATE_FULLSCREEN", session.window_state(window))
            session.tool("xdotool", "windowactivate", "--sync", str(window))
            self.assertEqual(session.active_window(), window)

            # Standard error is read line by line with a deadline.
            talker = session.start(["-c", "echo one >&2; sleep 0.2; echo 'two: ready' >&2; "
                                          "sleep 600"], program="/bin/sh")
            match = session.wait_for_stderr(r"two: (\w+)", timeout=10)
            self.assertEqual(match.group(1), "ready")
            with self.assertRaises(TimeoutError):
                talker.wait_for_stderr("never printed", timeout=0.5)

            shot = session.screenshot(os.path.join(session.tmp, "shot.png"))
            self.assertGreater(os.path.getsize(shot), 0)

            pids = [session._xorg.pid, session._openbox.pid, session._bus.pid, talker.pid]
            self.assertTrue(all(process_alive(pid) for pid in pids))
        self.assertFalse([pid for pid in pids if process_alive(pid)])
        self.assertFalse(os.path.exists(session.tmp))

    def test_processes_are_stopped_when_the_test_fails(self):
        with self.assertRaises(RuntimeError):
            with Session(session_bus=False) as session:
                program = session.start(["-c", "sleep 600"], program="/bin/sh")
                pids = [session._xorg.pid, program.pid]
                raise RuntimeError("a failing test")
        self.assertFalse([pid for pid in pids if process_alive(pid)])
        # A failed session keeps its files for a look; this one was on purpose.
        self.assertTrue(os.path.isdir(session.tmp))
        shutil.rmtree(session.tmp)

    def test_fake_service_answers_and_records(self):
        with FakeService() as service:
            page = urllib.request.urlopen(service.presentation_url(view="slides"), timeout=10)
            self.assertIn(b"__VELTO_PRESENTER__", page.read())

            def exchange(ticket):
                request = urllib.request.Request(
                    service.origin + "/api/presenter/exchange",
                    data=json.dumps({"ticket": ticket}).encode(),
                    headers={"Content-Type": "application/json"}, method="POST")
                try:
                    with urllib.request.urlopen(request, timeout=10) as answer:
                        return answer.status, answer.read()
                except urllib.error.HTTPError as error:
                    return error.code, error.read()

            status, body = exchange("t-1")
            self.assertEqual(status, 200)
            answer = json.loads(body)
            self.assertEqual(answer["url"], service.presentation_url())
            self.assertEqual(set(answer["cookie"]), {"name", "value", "expiresAt"})
            self.assertEqual(service.wait_for_exchange(timeout=5)["json"], {"ticket": "t-1"})

            service.exchange_scenario = "unauthorized"
            self.assertEqual(exchange("t-2")[0], 401)
            service.exchange_scenario = "broken"
            with self.assertRaises(ValueError):
                json.loads(exchange("t-3")[1])
            self.assertEqual([e["json"]["ticket"] for e in service.exchanges],
                             ["t-1", "t-2", "t-3"])


if __name__ == "__main__":
    unittest.main()
