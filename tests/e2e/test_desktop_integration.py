"""The launcher registration that every start refreshes, with the real
xdg-mime and update-desktop-database, seen from the files and the tools."""

import os
import shutil
import stat
import unittest

from harness import BOUND, Session
from home_page import HOME_TITLE, downloaded_bundle, installation_folder, launcher_of, make_bundle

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
            installed = installation_folder(session)
            make_bundle(session, installed)
            launcher = launcher_of(installed)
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
            bundle = downloaded_bundle(session)
            session.start([], program=launcher_of(bundle))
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
            done = session.run([], env={"PATH": empty}, timeout=BOUND)
            self.assertNotEqual(done.returncode, 0)
            self.assertIn("Failed to setup app: ", done.stderr)
            self.assertIn("Could not register presentation links: ", done.stderr)
            self.assertEqual(session.find_windows(HOME_TITLE), [])

    def test_special_files_among_entries_never_hang_the_start(self):
        with Session() as session:
            data = session.env["XDG_DATA_HOME"]
            applications = os.path.join(data, "applications")
            system_applications = os.path.join(session.env["XDG_DATA_DIRS"], "applications")
            icon_folder = os.path.join(data, "icons/hicolor/128x128/apps")
            for folder in (applications, system_applications, icon_folder):
                os.makedirs(folder, exist_ok=True)
            # Pipes where the entry and the icon go and among older entries,
            # a pipe and an endless device where a serving system entry would be.
            os.mkfifo(os.path.join(applications, ENTRY))
            os.mkfifo(os.path.join(icon_folder, "app.velto.presenter.png"))
            os.mkfifo(os.path.join(applications, "pipe.desktop"))
            os.mkfifo(os.path.join(system_applications, ENTRY))
            os.symlink("/dev/zero", os.path.join(system_applications, "zero.desktop"))
            session.start([], unset=("APPIMAGE",))
            session.find_window(HOME_TITLE, timeout=BOUND)
            entry = desktop_entry(session)
            self.assertIn(os.path.realpath(session.binary), exec_line(entry))
            self.assertTrue(os.path.isfile(os.path.join(icon_folder, "app.velto.presenter.png")))
            self.assertTrue(stat.S_ISFIFO(os.lstat(os.path.join(applications,
                                                                "pipe.desktop")).st_mode))

    def test_hanging_xdg_mime_ends_the_start_after_the_limit(self):
        with Session() as session:
            pid_file = os.path.join(session.tmp, "xdg-mime.pid")
            path = session.stand_in_path("xdg-mime", f"echo $$ > '{pid_file}'\nexec sleep 600\n")
            done = session.run([], env={"PATH": path}, unset=("APPIMAGE",), timeout=BOUND)
            self.assertNotEqual(done.returncode, 0)
            self.assertIn("Failed to setup app: ", done.stderr)
            self.assertIn("Could not register presentation links: "
                          "xdg-mime did not finish within 10 seconds", done.stderr)
            self.assertEqual(session.find_windows(HOME_TITLE), [])
            with open(pid_file, encoding="utf-8") as written:
                pid = int(written.read())
            with self.assertRaises(ProcessLookupError, msg="the stand-in is killed"):
                os.kill(pid, 0)


if __name__ == "__main__":
    unittest.main()
