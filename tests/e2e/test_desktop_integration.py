"""The launcher registration that every start refreshes, with the real
xdg-mime and update-desktop-database, seen from the files and the tools."""

import os
import shutil
import unittest

from harness import Session
from test_startup import HOME_TITLE, make_bundle

ENTRY = "Velto Presenter.desktop"


def desktop_entry(session):
    path = os.path.join(session.env["XDG_DATA_HOME"], "applications", ENTRY)
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as entry:
        return entry.read()


def exec_line(entry):
    return next(line for line in entry.splitlines() if line.startswith("Exec="))


class DesktopIntegrationTest(unittest.TestCase):
    def test_installed_copy_registers_its_own_launcher(self):
        with Session() as session:
            installed = os.path.join(session.env["XDG_DATA_HOME"], "velto", "presenter")
            make_bundle(session, installed)
            launcher = os.path.join(installed, "Velto-Presenter")
            session.start([], program=launcher)
            session.find_window(HOME_TITLE)
            entry = desktop_entry(session)
            self.assertIsNotNone(entry)
            self.assertIn(launcher, exec_line(entry))
            self.assertEqual(
                session.tool("xdg-mime", "query", "default", "x-scheme-handler/velto-present")
                .strip(), ENTRY)
            icon = os.path.join(session.env["XDG_DATA_HOME"],
                                "icons/hicolor/128x128/apps/app.velto.presenter.png")
            self.assertTrue(os.path.isfile(icon))
            session.tool("desktop-file-validate",
                         os.path.join(session.env["XDG_DATA_HOME"], "applications", ENTRY))

    def test_downloaded_bundle_writes_nothing(self):
        with Session() as session:
            bundle = make_bundle(session, os.path.join(session.tmp, "Downloads", "velto"))
            session.start([], program=os.path.join(bundle, "Velto-Presenter"))
            session.find_window(HOME_TITLE)
            self.assertIsNone(desktop_entry(session))
            self.assertFalse(os.path.exists(
                os.path.join(session.env["XDG_DATA_HOME"], "icons")))

    def test_outside_a_bundle_the_single_file_image_is_registered(self):
        with Session() as session:
            image = os.path.join(session.tmp, "Velto_Presenter.AppImage")
            shutil.copy(session.binary, image)
            session.start([], env={"APPIMAGE": image})
            session.find_window(HOME_TITLE)
            self.assertIn(image, exec_line(desktop_entry(session)))

    def test_outside_a_bundle_without_image_the_executable_is_registered(self):
        with Session() as session:
            session.start([], unset=("APPIMAGE",))
            session.find_window(HOME_TITLE)
            self.assertIn(os.path.realpath(session.binary), exec_line(desktop_entry(session)))

    def test_missing_xdg_mime_ends_the_start_with_the_setup_error(self):
        with Session() as session:
            empty = os.path.join(session.tmp, "empty-path")
            os.makedirs(empty)
            done = session.run([], env={"PATH": empty}, timeout=60)
            self.assertNotEqual(done.returncode, 0)
            self.assertIn("Failed to setup app: ", done.stderr)
            self.assertIn("Could not register presentation links: ", done.stderr)
            self.assertEqual(session.find_windows(HOME_TITLE), [])


if __name__ == "__main__":
    unittest.main()
