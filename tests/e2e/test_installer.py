"""Self-installation with the real bundle, the real page, a private session
bus, a temporary data folder and the real desktop tools: the home page's
"Install and open" is clicked as a user clicks it, and what the page then
says is read as a user reads it (select all, copy, and the clipboard)."""

import os
import shutil
import signal
import stat
import subprocess
import time
import unittest

from harness import BOUND, Session, process_alive, wait_until
from home_page import (HOME_TITLE, click_install, downloaded_bundle, installation_face,
                       installation_folder, launcher_of, link_form_face, make_bundle,
                       wait_for_page_text)

INSTALLED_NAME = "app.velto.presenter.SingleInstance"
ENTRY = "Velto Presenter.desktop"

# ---- the bus and processes ------------------------------------------------------------------


def name_owner_pid(session, name=INSTALLED_NAME):
    done = subprocess.run(
        ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
         "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
         f"string:{name}"], env=session.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
        text=True, timeout=BOUND)
    if done.returncode != 0:
        return None
    return int(done.stdout.split()[-1])


class Started:
    """Processes the installer started on its own (not through the harness):
    stopped by their id when the test ends."""

    def __init__(self):
        self.pids = []

    def add(self, pid):
        if pid and pid not in self.pids:
            self.pids.append(pid)

    def stop(self):
        for pid in self.pids:
            for sig in (signal.SIGTERM, signal.SIGKILL):
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    break
                if wait_until(lambda: not process_alive(pid), timeout=5):
                    break


def working_folders(session):
    parent = os.path.join(session.env["XDG_DATA_HOME"], "velto")
    if not os.path.isdir(parent):
        return []
    return [name for name in os.listdir(parent)
            if name.startswith(".presenter-install-") or name.startswith(".presenter-previous-")]


def tree(root):
    """Every entry under root with its kind, mode and content or link text."""
    found = {}
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            if stat.S_ISLNK(info.st_mode):
                what = ("link", os.readlink(path))
            elif stat.S_ISDIR(info.st_mode):
                what = ("folder", stat.S_IMODE(info.st_mode))
            else:
                with open(path, "rb") as content:
                    what = ("file", stat.S_IMODE(info.st_mode), content.read())
            found[os.path.relpath(path, root)] = what
    return found


class InstallerTest(unittest.TestCase):
    def setUp(self):
        self.started = Started()

    def tearDown(self):
        self.started.stop()

    def marked_download(self, session):
        """A downloaded bundle with a file "from-the-download" that the
        installed copy lacks."""
        bundle = downloaded_bundle(session)
        with open(os.path.join(bundle, "from-the-download"), "w") as mark:
            mark.write("new")
        return bundle

    def start_bundle(self, session, bundle, env=None):
        program = session.start([], program=launcher_of(bundle), env=env)
        return program, session.find_window(HOME_TITLE)

    def start_marked_download_beside_it(self, session):
        """Starts a marked download while an installed copy runs (two home
        windows): the program and the window that offers the installation."""
        bundle = self.marked_download(session)
        installer = session.start([], program=launcher_of(bundle))
        windows = wait_until(lambda: [w for w in session.find_windows(HOME_TITLE)
                                      if installation_face(session, w)], timeout=BOUND)
        self.assertTrue(windows, "no home window offers the installation")
        return installer, windows[0]

    def test_install_and_open_hands_over_to_the_installed_copy(self):
        with Session() as session:
            bundle = downloaded_bundle(session)
            # What the copy must keep: a relative link, a read-only folder with
            # content, hard links; and a record of the launcher's arguments.
            os.makedirs(os.path.join(bundle, "runtime", "lib"))
            with open(os.path.join(bundle, "runtime", "lib", "libdemo.so.1"), "w") as library:
                library.write("library")
            os.symlink("libdemo.so.1", os.path.join(bundle, "runtime", "lib", "libdemo.so"))
            readonly = os.path.join(bundle, "runtime", "share")
            os.makedirs(readonly)
            with open(os.path.join(readonly, "data.txt"), "w") as data:
                data.write("data")
            os.chmod(readonly, 0o555)
            os.link(os.path.join(bundle, "runtime", "lib", "libdemo.so.1"),
                    os.path.join(bundle, "runtime", "lib", "hardlinked"))
            record = os.path.join(session.tmp, "launcher-args")
            os.rename(launcher_of(bundle), os.path.join(bundle, "launcher.real"))
            with open(launcher_of(bundle), "w") as launcher:
                launcher.write('#!/bin/sh\nprintf "%s\\n" "$@" >>' + f"'{record}'\n"
                               'exec "$(dirname "$0")/launcher.real" "$@"\n')
            os.chmod(launcher_of(bundle), 0o755)
            before = tree(bundle)

            installer, window = self.start_bundle(session, bundle)
            os.remove(record)  # the downloaded bundle's own start
            click_install(session, window)
            self.assertEqual(installer.wait(timeout=BOUND), 0)

            installed = installation_folder(session)
            with open(record) as args:
                self.assertEqual(args.read().splitlines(), [f"--wait-for-exit={installer.pid}"])
            pid = wait_until(lambda: name_owner_pid(session), timeout=BOUND)
            self.started.add(pid)
            self.assertTrue(pid)
            self.assertEqual(os.path.realpath(f"/proc/{pid}/exe"),
                             os.path.join(installed, "runtime", "usr", "bin", "velto-presenter"))
            for fd in (0, 1, 2):
                self.assertEqual(os.readlink(f"/proc/{pid}/fd/{fd}"), "/dev/null")
            with open(f"/proc/{pid}/environ", "rb") as environ:
                variables = environ.read().split(b"\0")
            self.assertIn(b"VELTO_PRESENTER_BUNDLE_DIR=" + installed.encode(), variables)

            # The installed copy shows the link form.
            installed_window = session.find_window(HOME_TITLE, timeout=BOUND)
            self.assertTrue(wait_until(lambda: link_form_face(session, installed_window)))

            # The copy equals the bundle: links as text, modes, contents.
            self.assertEqual(tree(installed), before)
            self.assertEqual(os.readlink(os.path.join(installed, "runtime/lib/libdemo.so")),
                             "libdemo.so.1")
            self.assertEqual(os.stat(os.path.join(installed, "runtime/lib/hardlinked")).st_nlink, 1)
            self.assertEqual(working_folders(session), [])
            entry = os.path.join(session.env["XDG_DATA_HOME"], "applications", ENTRY)
            with open(entry) as text:
                self.assertIn("Exec=" + launcher_of(installed) + " %u",
                              text.read())

    def test_reinstalling_closes_the_running_installed_copy_first(self):
        with Session() as session:
            installed = make_bundle(session, installation_folder(session))
            old = session.start([], program=launcher_of(installed))
            session.find_window(HOME_TITLE)
            old_pid = wait_until(lambda: name_owner_pid(session), timeout=BOUND)
            self.assertEqual(old_pid, old.pid)
            installer, window = self.start_marked_download_beside_it(session)
            click_install(session, window)
            self.assertEqual(installer.wait(timeout=BOUND), 0)
            # The old copy was asked to terminate and went.
            self.assertEqual(old.wait(timeout=BOUND), -signal.SIGTERM)
            new_pid = wait_until(lambda: name_owner_pid(session), timeout=BOUND)
            self.started.add(new_pid)
            self.assertNotEqual(new_pid, old_pid)
            self.assertTrue(os.path.exists(os.path.join(installed, "from-the-download")))

    def test_an_installed_copy_that_ignores_sigterm_leaves_the_new_installation(self):
        with Session() as session:
            installed = make_bundle(session, installation_folder(session))
            # SIGTERM ignored by the shell stays ignored across its exec.
            stubborn = session.start(["-c", "trap '' TERM; exec \"$0\"",
                                      launcher_of(installed)],
                                     program="/bin/sh")
            session.find_window(HOME_TITLE)
            self.assertEqual(wait_until(lambda: name_owner_pid(session)), stubborn.pid)
            installer, window = self.start_marked_download_beside_it(session)
            clicked = time.monotonic()
            click_install(session, window)
            wait_for_page_text(session, window,
                               "Installed. Close the running Velto Presenter, then try again.",
                               timeout=BOUND)
            self.assertGreater(time.monotonic() - clicked, 9)
            self.assertTrue(installer.running())
            self.assertTrue(stubborn.running())
            self.assertTrue(os.path.exists(os.path.join(installed, "from-the-download")))
            self.assertEqual(working_folders(session), [])

    def test_failed_registration_puts_the_previous_installation_back(self):
        with Session() as session:
            installed = make_bundle(session, installation_folder(session))
            with open(os.path.join(installed, "previous"), "w") as mark:
                mark.write("old")
            bundle = self.marked_download(session)
            env = {"PATH": session.stand_in_path("xdg-mime", "exit 3\n")}
            installer, window = self.start_bundle(session, bundle, env=env)
            click_install(session, window)
            wait_for_page_text(session, window, "Could not register presentation links")
            self.assertTrue(os.path.exists(os.path.join(installed, "previous")))
            self.assertFalse(os.path.exists(os.path.join(installed, "from-the-download")))
            self.assertEqual(working_folders(session), [])
            # Registered again: the entry runs the previous installation's launcher.
            entry = os.path.join(session.env["XDG_DATA_HOME"], "applications", ENTRY)
            with open(entry) as text:
                self.assertIn(launcher_of(installed), text.read())
            self.assertTrue(installer.running())

    def test_refusals_leave_the_disk_as_it_was(self):
        with Session() as session:
            data = session.env["XDG_DATA_HOME"]
            # A named pipe in the bundle.
            bundle = downloaded_bundle(session, "with-pipe")
            os.mkfifo(os.path.join(bundle, "runtime", "pipe"))
            installer, window = self.start_bundle(session, bundle)
            click_install(session, window)
            wait_for_page_text(session, window, "The installer contains an unsupported file")
            self.assertEqual(working_folders(session), [])
            self.assertFalse(os.path.exists(installation_folder(session)))
            installer.stop()
            session.wait_window_gone(HOME_TITLE)

            # Foreign files in the installation folder.
            os.makedirs(installation_folder(session))
            with open(os.path.join(installation_folder(session), "notes.txt"), "w") as notes:
                notes.write("mine")
            before = tree(data)
            bundle = downloaded_bundle(session, "plain")
            installer, window = self.start_bundle(session, bundle)
            click_install(session, window)
            wait_for_page_text(session, window,
                               "The installation folder already contains other files")
            self.assertEqual(tree(data), before)
            installer.stop()
            session.wait_window_gone(HOME_TITLE)

            # The download is gone by the time of the click: not from a bundle.
            shutil.rmtree(installation_folder(session))
            before = tree(data)
            bundle = downloaded_bundle(session, "vanishing")
            installer, window = self.start_bundle(session, bundle)
            if not wait_until(lambda: installation_face(session, window), timeout=BOUND):
                self.fail("no installation face")
            os.remove(os.path.join(bundle, ".velto-presenter-bundle.json"))
            click_install(session, window)
            wait_for_page_text(session, window, "Open the downloaded Linux installer first")
            self.assertEqual(tree(data), before)

    def test_installing_from_the_installation_folder_itself_is_refused(self):
        # The page offers the installation only to a downloaded bundle, so the
        # folders change under the running program: it starts outside any
        # bundle (and so owns the installed copy's name), the bundle appears
        # before its page asks, and by the click the bundle folder has become
        # the installation folder.
        with Session() as session:
            folder = os.path.join(session.tmp, "Downloads", "velto")
            os.makedirs(os.path.dirname(folder))
            for attempt in range(3):
                shutil.rmtree(folder, ignore_errors=True)
                prepared = make_bundle(session, os.path.join(session.tmp, f"prepared-{attempt}"))
                installer = session.start([], env={"VELTO_PRESENTER_BUNDLE_DIR": folder})
                if not wait_until(lambda: name_owner_pid(session) == installer.pid, timeout=BOUND):
                    self.fail("the program never owned the installed copy's name")
                os.rename(prepared, folder)
                window = session.find_window(HOME_TITLE)
                if wait_until(lambda: installation_face(session, window), timeout=10):
                    break
                # The page asked before the bundle appeared: once more.
                installer.stop()
                session.wait_window_gone(HOME_TITLE)
            else:
                self.fail("the page always asked before the bundle appeared")
            installed = installation_folder(session)
            os.makedirs(os.path.dirname(installed))
            os.rename(folder, installed)
            os.symlink(installed, folder)
            before = tree(session.env["XDG_DATA_HOME"])
            click_install(session, window)
            wait_for_page_text(session, window, "Close the running Velto Presenter before installing")
            self.assertEqual(tree(session.env["XDG_DATA_HOME"]), before)
            self.assertTrue(installer.running())


if __name__ == "__main__":
    unittest.main()
