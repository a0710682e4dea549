"""The real program at start: the home window and its two faces, the single
instance on the session bus, and a start without a bus."""

import os
import unittest

from harness import BOUND, Session, wait_until
from home_page import (HOME_TITLE, downloaded_bundle, installation_face, installation_folder,
                       launcher_of, link_form_face, make_bundle)


class StartupTest(unittest.TestCase):
    def test_start_without_arguments_shows_and_focuses_the_link_form(self):
        with Session() as session:
            program = session.start([])
            window = session.find_window(HOME_TITLE)
            self.assertEqual(wait_until(lambda: session.active_window() == window), True)
            geometry = session.window_geometry(window)
            self.assertEqual((geometry["width"], geometry["height"]), (560, 380))
            # The face is chosen by the page after installation_info answered
            # through the bridge; the link form's button spans the form.
            self.assertTrue(wait_until(lambda: link_form_face(session, window)))
            session.screenshot(os.path.join(session.tmp, "home.png"))
            self.assertTrue(program.running())

    def test_closing_the_home_window_ends_the_program(self):
        with Session() as session:
            program = session.start([])
            window = session.find_window(HOME_TITLE)
            # As the window manager's close button does: a close request.
            session.tool("wmctrl", "-i", "-c", hex(int(window)))
            self.assertEqual(program.wait(timeout=BOUND), 0)
            # The name is free again: a new start runs and shows its window.
            again = session.start([])
            session.find_window(HOME_TITLE)
            self.assertTrue(again.running())

    def test_downloaded_bundle_shows_the_installation_face(self):
        with Session() as session:
            bundle = downloaded_bundle(session)
            session.start([], program=launcher_of(bundle))
            window = session.find_window(HOME_TITLE)
            self.assertTrue(wait_until(lambda: installation_face(session, window)))
            # A downloaded bundle leaves the desktop alone.
            applications = os.path.join(session.env["XDG_DATA_HOME"], "applications")
            self.assertFalse(os.path.exists(os.path.join(applications, "Velto Presenter.desktop")))

    def test_second_start_hands_its_arguments_to_the_running_copy(self):
        with Session() as session:
            first = session.start([])
            session.find_window(HOME_TITLE)
            link = "https://example.com/not-a-presentation"
            second = session.run([link], timeout=BOUND)
            self.assertEqual(second.returncode, 0, second.stderr)
            self.assertNotIn("Velto Presenter: ", second.stderr)
            # The running copy took the link to its launch, which reports the
            # link's own error.
            first.wait_for_stderr(r"^Velto Presenter: Use the link to a Velto presentation$",
                                  timeout=BOUND)
            self.assertTrue(first.running())
            # Only one home window exists.
            self.assertEqual(len(session.find_windows(HOME_TITLE)), 1)

    def test_link_argument_is_opened_instead_of_the_home_window(self):
        with Session() as session:
            program = session.start(["--flag", "velto-present://open?url=nonsense"])
            program.wait_for_stderr(r"^Velto Presenter: Invalid presentation link$", timeout=BOUND)
            # The launch error shows "home" with the message.
            session.find_window(HOME_TITLE)

    def test_start_without_a_session_bus_still_runs(self):
        with Session() as session:
            dead_bus = "unix:path=" + os.path.join(session.tmp, "no-bus-here")
            first = session.start([], env={"DBUS_SESSION_BUS_ADDRESS": dead_bus})
            session.find_window(HOME_TITLE)
            # Without the bus there is no single instance: a second start runs too.
            second = session.start([], env={"DBUS_SESSION_BUS_ADDRESS": dead_bus})
            self.assertTrue(wait_until(lambda: len(session.find_windows(HOME_TITLE)) == 2))
            self.assertTrue(first.running() and second.running())
            self.assertNotIn("bus", first.stderr_text.lower())

    def test_installed_copy_and_downloaded_bundle_run_side_by_side(self):
        with Session() as session:
            installed = installation_folder(session)
            make_bundle(session, installed)
            downloaded = downloaded_bundle(session)
            first = session.start([], program=launcher_of(installed))
            session.find_window(HOME_TITLE)
            second = session.start([], program=launcher_of(downloaded))
            self.assertTrue(wait_until(lambda: len(session.find_windows(HOME_TITLE)) == 2))
            self.assertTrue(first.running() and second.running())
            names = session.tool("dbus-send", "--session", "--print-reply",
                                 "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus.ListNames")
            self.assertIn('"app.velto.presenter.SingleInstance"', names)
            self.assertIn('"app.velto.presenter.Installer.SingleInstance"', names)


if __name__ == "__main__":
    unittest.main()
