"""The real program's start-up part: a later start hands over without the
window system (no display needed, no GTK or WebKit library loaded), the
running copy stays "velto-presenter", the bundle carries the application
library, closed standard streams, and a session bus that never answers."""

import os
import shutil
import socket
import threading
import unittest

from harness import BOUND, Session, wait_until
from home_page import HOME_TITLE, downloaded_bundle, launcher_of

LINK = "https://example.com/not-a-presentation"
LINK_ERROR = r"^Velto Presenter: Use the link to a Velto presentation$"
WINDOW_SYSTEM_LIBRARIES = ("libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk",
                           "libEGL", "libGL")

# Runs the program ($0) with its arguments and its standard input and error closed.
CLOSED_STREAMS = 'exec "$0" "$@" 0<&- 2>&-'


def mapped_files(pid):
    with open(f"/proc/{pid}/maps", encoding="utf-8", errors="replace") as maps:
        return {line.split()[-1] for line in maps if "/" in line}


class SilentBus:
    """A socket that takes every connection and never says a word: a session
    bus that hangs."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "silent-bus")
        self.address = "unix:path=" + self.path
        self._server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._server.bind(self.path)
        self._server.listen(16)
        self._accepted = []
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def _accept(self):
        while True:
            try:
                connection, _ = self._server.accept()
            except OSError:
                return
            self._accepted.append(connection)

    @property
    def connections(self):
        return len(self._accepted)

    def close(self):
        self._server.close()
        for connection in self._accepted:
            connection.close()


class SecondStartTest(unittest.TestCase):
    def test_a_later_start_hands_over_without_a_display(self):
        with Session() as session:
            first = session.start([])
            session.find_window(HOME_TITLE)
            second = session.run([LINK], unset=("DISPLAY",), timeout=BOUND)
            self.assertEqual(second.returncode, 0, second.stderr)
            self.assertEqual(second.stderr, "")
            first.wait_for_stderr(LINK_ERROR, timeout=BOUND)
            self.assertEqual(len(session.find_windows(HOME_TITLE)), 1)

    def test_a_later_start_loads_no_window_system_library(self):
        with Session() as session:
            first = session.start([])
            session.find_window(HOME_TITLE)
            # The dynamic loader names every library it loads.
            second = session.run([LINK], env={"LD_DEBUG": "files"}, timeout=BOUND)
            self.assertEqual(second.returncode, 0, second.stderr)
            loaded = [line for line in second.stderr.splitlines() if "file=" in line]
            self.assertTrue(any("libgio-2.0" in line for line in loaded), second.stderr[-2000:])
            for library in WINDOW_SYSTEM_LIBRARIES + ("libvelto-presenter-ui",):
                self.assertFalse([line for line in loaded if library in line], library)
            first.wait_for_stderr(LINK_ERROR, timeout=BOUND)

    def test_the_running_copy_is_the_program_with_its_library_loaded(self):
        with Session() as session:
            first = session.start([])
            session.find_window(HOME_TITLE)
            exe = os.readlink(f"/proc/{first.pid}/exe")
            self.assertEqual(os.path.basename(exe), "velto-presenter")
            self.assertTrue(os.path.samefile(exe, session.binary))
            library = os.path.join(os.path.dirname(session.binary), "libvelto-presenter-ui.so")
            self.assertIn(os.path.realpath(library), mapped_files(first.pid))


class BundleTest(unittest.TestCase):
    def test_the_bundle_carries_the_library_starts_and_hands_over(self):
        with Session() as session:
            bundle = downloaded_bundle(session)
            library = os.path.join(bundle, "runtime", "usr", "lib", "velto-presenter",
                                   "libvelto-presenter-ui.so")
            self.assertTrue(os.path.isfile(library))
            launcher = launcher_of(bundle)
            first = session.start([], program=launcher)
            session.find_window(HOME_TITLE)
            # The launcher and AppRun end in an exec: the process is the program.
            exe = os.readlink(f"/proc/{first.pid}/exe")
            self.assertEqual(exe, os.path.join(os.path.realpath(bundle), "runtime", "usr", "bin",
                                               "velto-presenter"))
            self.assertIn(os.path.realpath(library), mapped_files(first.pid))

            second = session.run([LINK], program=launcher, unset=("DISPLAY",), timeout=BOUND)
            self.assertEqual(second.returncode, 0, second.stderr)
            first.wait_for_stderr(LINK_ERROR, timeout=BOUND)
            self.assertEqual(len(session.find_windows(HOME_TITLE)), 1)

    def test_without_its_library_the_program_says_so(self):
        with Session() as session:
            alone = os.path.join(session.tmp, "alone")
            os.makedirs(alone)
            program = shutil.copy(session.binary, os.path.join(alone, "velto-presenter"))
            done = session.run([], program=program, timeout=BOUND)
            self.assertEqual(done.returncode, 101)
            self.assertIn("Could not start Velto Presenter: libvelto-presenter-ui.so is missing",
                          done.stderr)
            self.assertEqual(session.find_windows(HOME_TITLE), [])


class HostileStartTest(unittest.TestCase):
    def test_a_start_with_closed_standard_streams_comes_up(self):
        with Session() as session:
            for closed in ("2>&-", "0<&- 2>&-", "0<&- 1>&- 2>&-"):
                with self.subTest(closed=closed):
                    program = session.start(["-c", f'exec "$0" "$@" {closed}', session.binary],
                                            program="/bin/sh")
                    session.find_window(HOME_TITLE, timeout=BOUND)
                    self.assertTrue(program.running())
                    program.stop()
                    session.wait_window_gone(HOME_TITLE, timeout=BOUND)

    def test_a_later_start_with_closed_streams_hands_over(self):
        with Session() as session:
            # The running copy itself started with them closed.
            first = session.start(["-c", CLOSED_STREAMS, session.binary], program="/bin/sh")
            window = session.find_window(HOME_TITLE, timeout=BOUND)
            second = session.run(["-c", CLOSED_STREAMS, session.binary], program="/bin/sh",
                                 timeout=BOUND)
            self.assertEqual(second.returncode, 0)
            self.assertEqual(session.find_windows(HOME_TITLE), [window])
            self.assertTrue(first.running())

    def test_a_later_start_with_closed_streams_hands_its_link_over(self):
        with Session() as session:
            first = session.start([])
            session.find_window(HOME_TITLE)
            second = session.run(["-c", CLOSED_STREAMS, session.binary, LINK], program="/bin/sh",
                                 timeout=BOUND)
            self.assertEqual(second.returncode, 0)
            first.wait_for_stderr(LINK_ERROR, timeout=BOUND)

    def test_a_bus_that_never_answers_is_given_up_as_no_bus(self):
        with Session() as session:
            bus = SilentBus(session.tmp)
            try:
                env = {"DBUS_SESSION_BUS_ADDRESS": bus.address}
                first = session.start([], env=env)
                session.find_window(HOME_TITLE, timeout=BOUND)
                self.assertGreaterEqual(bus.connections, 1)
                # Without the service there is no single instance: a second
                # start runs too, as with no bus at all.
                second = session.start([], env=env)
                self.assertTrue(wait_until(lambda: len(session.find_windows(HOME_TITLE)) == 2))
                self.assertTrue(first.running() and second.running())
            finally:
                bus.close()


if __name__ == "__main__":
    unittest.main()
