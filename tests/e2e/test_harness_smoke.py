"""Smoke test of the end-to-end harness: a session comes up with two monitors,
runs programs on its display and bus, and leaves no process behind; so does
the session of scripts/with-x-session.sh, which the unit tests run in."""

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import unittest
import urllib.request

from harness import BOUND, FakeService, Session, process_alive, wait_until

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                      "with-x-session.sh")
SESSION_PROGRAMS = ("Xorg", "openbox", "dbus-daemon")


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
            window = session.find_window("harness probe", timeout=BOUND)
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
            match = session.wait_for_stderr(r"two: (\w+)", timeout=BOUND)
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
            page = urllib.request.urlopen(service.presentation_url(view="slides"), timeout=BOUND)
            self.assertIn(b"__VELTO_PRESENTER__", page.read())

            def exchange(ticket):
                request = urllib.request.Request(
                    service.origin + "/api/presenter/exchange",
                    data=json.dumps({"ticket": ticket}).encode(),
                    headers={"Content-Type": "application/json"}, method="POST")
                try:
                    with urllib.request.urlopen(request, timeout=BOUND) as answer:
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



def session_processes(text):
    """The pids of the session's own programs in `ps -o pid=,comm=` lines."""
    found = []
    for line in text.splitlines():
        fields = line.split()
        if len(fields) == 2 and fields[1] in SESSION_PROGRAMS:
            found.append(int(fields[0]))
    return found


# Run by the script as its command: what the command sees, then the
# session's programs (its siblings, children of the session's owner).
REPORT = r"""
echo "display=$DISPLAY"
echo "home=$HOME"
echo "stdin=$(readlink /proc/self/fd/0)"
xrandr --listmonitors
wmctrl -m | head -n 1
dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.ListNames >/dev/null && echo "bus answers"
ps -o pid=,comm= --ppid "$PPID"
"""


class CommandLineTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="velto-e2e-home-")
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        self.env = dict(os.environ, HOME=self.home)

    def test_the_command_runs_in_the_session_with_closed_stdin_and_its_code_is_kept(self):
        # Standard input closed, as some CI runners start their steps.
        done = subprocess.run(["/bin/sh", "-c", 'exec "$0" /bin/sh -c "$1" 0<&-', SCRIPT,
                               REPORT + "exit 7"],
                              env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, timeout=120)
        self.assertEqual(done.returncode, 7, done.stderr)
        out = done.stdout
        self.assertRegex(out, r"(?m)^display=:\d+$")
        self.assertIn(f"home={self.home}\n", out)
        self.assertIn("stdin=/dev/null\n", out)
        self.assertIn("Monitors: 2", out)
        self.assertRegex(out, r"\+\*DUMMY0 1920/\d+x1080/\d+\+0\+0")
        self.assertRegex(out, r"\+DUMMY1 1920/\d+x1080/\d+\+1920\+0")
        self.assertIn("Name: Openbox", out)
        self.assertIn("bus answers", out)
        pids = session_processes(out)
        self.assertEqual(len(pids), 3, out)
        self.assertFalse([pid for pid in pids if process_alive(pid)])

    def test_a_stopped_script_stops_its_command_and_session(self):
        script = subprocess.Popen([SCRIPT, "/bin/sh", "-c", REPORT + 'echo "command=$$"\n'
                                   "exec sleep 600"], env=self.env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            lines = []
            for line in script.stdout:
                lines.append(line)
                if line.startswith("command="):
                    break
            out = "".join(lines)
            command = int(re.search(r"(?m)^command=(\d+)$", out).group(1))
            pids = session_processes(out) + [command]
            self.assertEqual(len(pids), 4, out)
            self.assertTrue(all(process_alive(pid) for pid in pids))
            script.send_signal(signal.SIGTERM)
            self.assertEqual(script.wait(timeout=BOUND), 128 + signal.SIGTERM)
            self.assertTrue(wait_until(lambda: not [pid for pid in pids if process_alive(pid)],
                                       10), [pid for pid in pids if process_alive(pid)])
        finally:
            if script.poll() is None:
                script.kill()
                script.wait()
            script.stdout.close()


if __name__ == "__main__":
    unittest.main()
