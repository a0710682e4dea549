"""Self-installation with the real bundle, the real page, a private session
bus, a temporary data folder and the real desktop tools: the home page's
"Install and open" is clicked as a user clicks it, and what the page then
says is read as a user reads it (select all, copy, and the clipboard)."""

import ctypes
import ctypes.util
import os
import shutil
import signal
import stat
import subprocess
import time
import unittest

from harness import Session
from test_startup import HOME_TITLE, make_bundle, wait_for, widest_button_run, window_pixels

INSTALLED_NAME = "app.velto.presenter.SingleInstance"
ENTRY = "Velto Presenter.desktop"
BUTTON_BLUE = (0x34, 0x68, 0xEF)

# ---- reading the X clipboard (libX11 through ctypes, nothing to install) ------------------


class _X:
    lib = None

    @classmethod
    def load(cls):
        if cls.lib is None:
            lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
            lib.XOpenDisplay.restype = ctypes.c_void_p
            lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
            lib.XDefaultRootWindow.restype = ctypes.c_ulong
            lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
            lib.XCreateSimpleWindow.restype = ctypes.c_ulong
            lib.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 \
                + [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
            lib.XInternAtom.restype = ctypes.c_ulong
            lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
            lib.XConvertSelection.argtypes = [ctypes.c_void_p] + [ctypes.c_ulong] * 5
            lib.XFlush.argtypes = [ctypes.c_void_p]
            lib.XPending.argtypes = [ctypes.c_void_p]
            lib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
            lib.XGetWindowProperty.argtypes = [
                ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
            lib.XFree.argtypes = [ctypes.c_void_p]
            lib.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
            lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
            cls.lib = lib
        return cls.lib


def clipboard_text(display, timeout=5.0):
    """The CLIPBOARD selection's text on `display`, or None when nobody
    delivers it within timeout seconds."""
    x = _X.load()
    dpy = x.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError(f"cannot open display {display}")
    try:
        window = x.XCreateSimpleWindow(dpy, x.XDefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0)
        clipboard = x.XInternAtom(dpy, b"CLIPBOARD", 0)
        utf8 = x.XInternAtom(dpy, b"UTF8_STRING", 0)
        prop = x.XInternAtom(dpy, b"VELTO_TEST_SELECTION", 0)
        x.XConvertSelection(dpy, clipboard, utf8, prop, window, 0)
        x.XFlush(dpy)
        event = (ctypes.c_long * 24)()
        deadline = time.monotonic() + timeout
        delivered = None
        while delivered is None:
            while x.XPending(dpy) == 0:
                if time.monotonic() > deadline:
                    return None
                time.sleep(0.02)
            x.XNextEvent(dpy, event)
            if ctypes.cast(event, ctypes.POINTER(ctypes.c_int))[0] == 31:  # SelectionNotify
                delivered = event[7]  # its property; None (0) when refused
        if not delivered:
            return None
        kind, fmt = ctypes.c_ulong(), ctypes.c_int()
        count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        x.XGetWindowProperty(dpy, window, prop, 0, 1 << 20, 1, 0, ctypes.byref(kind),
                             ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(after),
                             ctypes.byref(data))
        if not data:
            return ""
        text = ctypes.string_at(data, count.value).decode("utf-8", "replace")
        x.XFree(data)
        x.XDestroyWindow(dpy, window)
        return text
    finally:
        x.XCloseDisplay(dpy)


# ---- the page as a user sees it -------------------------------------------------------------


def button_centre(session, window):
    """The centre of the page's blue button, in window coordinates, or None."""
    _, _, rows = window_pixels(session, window)
    points = [(x, y) for y, row in enumerate(rows) for x, pixel in enumerate(row)
              if all(abs(a - b) <= 6 for a, b in zip(pixel, BUTTON_BLUE))]
    if not points:
        return None
    xs = sorted(p[0] for p in points)
    ys = sorted(p[1] for p in points)
    return xs[len(xs) // 2], ys[len(ys) // 2]


def installation_face(session, window):
    return 60 < widest_button_run(session, window) < 300


def link_form_face(session, window):
    return widest_button_run(session, window) > 300


def click_install(session, window):
    """Waits for the installation face and clicks its button."""
    if not wait_for(lambda: installation_face(session, window), timeout=30):
        raise AssertionError("the home page does not offer the installation")
    x, y = button_centre(session, window)
    session.tool("xdotool", "windowactivate", "--sync", str(window), check=False)
    session.tool("xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", "1")


def page_text(session, window):
    """The page's whole text: a click on an empty spot, select all, copy."""
    session.tool("xdotool", "windowactivate", "--sync", str(window), check=False)
    session.tool("xdotool", "mousemove", "--window", str(window), "5", "5", "click", "1")
    # Keys through XTEST: GTK ignores keys sent to a window as synthetic events.
    session.tool("xdotool", "key", "--clearmodifiers", "ctrl+a", "ctrl+c")
    return clipboard_text(session.display) or ""


def wait_for_page_text(session, window, text, timeout=30):
    found = wait_for(lambda: text in page_text(session, window), timeout=timeout)
    if not found:
        raise AssertionError(f"the page never said {text!r}; it says {page_text(session, window)!r}")


# ---- the bus and processes ------------------------------------------------------------------


def name_owner_pid(session, name=INSTALLED_NAME):
    done = subprocess.run(
        ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
         "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
         f"string:{name}"], env=session.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
        text=True, timeout=10)
    if done.returncode != 0:
        return None
    return int(done.stdout.split()[-1])


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as status:
            return status.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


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
                if wait_for(lambda: not alive(pid), timeout=5):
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

    def installation(self, session):
        return os.path.join(session.env["XDG_DATA_HOME"], "velto", "presenter")

    def downloaded(self, session, name="velto"):
        return make_bundle(session, os.path.join(session.tmp, "Downloads", name))

    def start_bundle(self, session, bundle, env=None):
        program = session.start([], program=os.path.join(bundle, "Velto-Presenter"), env=env)
        return program, session.find_window(HOME_TITLE)

    def test_install_and_open_hands_over_to_the_installed_copy(self):
        with Session() as session:
            bundle = self.downloaded(session)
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
            os.rename(os.path.join(bundle, "Velto-Presenter"), os.path.join(bundle, "launcher.real"))
            with open(os.path.join(bundle, "Velto-Presenter"), "w") as launcher:
                launcher.write('#!/bin/sh\nprintf "%s\\n" "$@" >>' + f"'{record}'\n"
                               'exec "$(dirname "$0")/launcher.real" "$@"\n')
            os.chmod(os.path.join(bundle, "Velto-Presenter"), 0o755)
            before = tree(bundle)

            installer, window = self.start_bundle(session, bundle)
            os.remove(record)  # the downloaded bundle's own start
            click_install(session, window)
            self.assertEqual(installer.wait(timeout=60), 0)

            installed = self.installation(session)
            with open(record) as args:
                self.assertEqual(args.read().splitlines(), [f"--wait-for-exit={installer.pid}"])
            pid = wait_for(lambda: name_owner_pid(session), timeout=30)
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
            installed_window = session.find_window(HOME_TITLE, timeout=30)
            self.assertTrue(wait_for(lambda: link_form_face(session, installed_window), timeout=30))

            # The copy equals the bundle: links as text, modes, contents.
            self.assertEqual(tree(installed), before)
            self.assertEqual(os.readlink(os.path.join(installed, "runtime/lib/libdemo.so")),
                             "libdemo.so.1")
            self.assertEqual(os.stat(os.path.join(installed, "runtime/lib/hardlinked")).st_nlink, 1)
            self.assertEqual(working_folders(session), [])
            entry = os.path.join(session.env["XDG_DATA_HOME"], "applications", ENTRY)
            with open(entry) as text:
                self.assertIn("Exec=" + os.path.join(installed, "Velto-Presenter") + " %u",
                              text.read())

    def test_reinstalling_closes_the_running_installed_copy_first(self):
        with Session() as session:
            installed = make_bundle(session, self.installation(session))
            old = session.start([], program=os.path.join(installed, "Velto-Presenter"))
            session.find_window(HOME_TITLE)
            old_pid = wait_for(lambda: name_owner_pid(session), timeout=30)
            self.assertEqual(old_pid, old.pid)
            bundle = self.downloaded(session)
            with open(os.path.join(bundle, "from-the-download"), "w") as mark:
                mark.write("new")
            installer = session.start([], program=os.path.join(bundle, "Velto-Presenter"))
            window = wait_for(lambda: [w for w in session.find_windows(HOME_TITLE)
                                       if installation_face(session, w)], timeout=30)
            self.assertTrue(window)
            click_install(session, window[0])
            self.assertEqual(installer.wait(timeout=60), 0)
            # The old copy was asked to terminate and went.
            self.assertEqual(old.wait(timeout=30), -signal.SIGTERM)
            new_pid = wait_for(lambda: name_owner_pid(session), timeout=30)
            self.started.add(new_pid)
            self.assertNotEqual(new_pid, old_pid)
            self.assertTrue(os.path.exists(os.path.join(installed, "from-the-download")))

    def test_an_installed_copy_that_ignores_sigterm_leaves_the_new_installation(self):
        with Session() as session:
            installed = make_bundle(session, self.installation(session))
            # SIGTERM ignored by the shell stays ignored across its exec.
            stubborn = session.start(["-c", "trap '' TERM; exec \"$0\"",
                                      os.path.join(installed, "Velto-Presenter")],
                                     program="/bin/sh")
            session.find_window(HOME_TITLE)
            self.assertEqual(wait_for(lambda: name_owner_pid(session), timeout=30), stubborn.pid)
            bundle = self.downloaded(session)
            with open(os.path.join(bundle, "from-the-download"), "w") as mark:
                mark.write("new")
            installer = session.start([], program=os.path.join(bundle, "Velto-Presenter"))
            window = wait_for(lambda: [w for w in session.find_windows(HOME_TITLE)
                                       if installation_face(session, w)], timeout=30)
            clicked = time.monotonic()
            click_install(session, window[0])
            wait_for_page_text(session, window[0],
                               "Installed. Close the running Velto Presenter, then try again.",
                               timeout=40)
            self.assertGreater(time.monotonic() - clicked, 9)
            self.assertTrue(installer.running())
            self.assertTrue(stubborn.running())
            self.assertTrue(os.path.exists(os.path.join(installed, "from-the-download")))
            self.assertEqual(working_folders(session), [])

    def test_failed_registration_puts_the_previous_installation_back(self):
        with Session() as session:
            installed = make_bundle(session, self.installation(session))
            with open(os.path.join(installed, "previous"), "w") as mark:
                mark.write("old")
            failing = os.path.join(session.tmp, "failing-tools")
            os.makedirs(failing)
            with open(os.path.join(failing, "xdg-mime"), "w") as tool:
                tool.write("#!/bin/sh\nexit 3\n")
            os.chmod(os.path.join(failing, "xdg-mime"), 0o755)
            bundle = self.downloaded(session)
            with open(os.path.join(bundle, "from-the-download"), "w") as mark:
                mark.write("new")
            env = {"PATH": failing + ":" + session.env["PATH"]}
            installer, window = self.start_bundle(session, bundle, env=env)
            click_install(session, window)
            wait_for_page_text(session, window, "Could not register presentation links")
            self.assertTrue(os.path.exists(os.path.join(installed, "previous")))
            self.assertFalse(os.path.exists(os.path.join(installed, "from-the-download")))
            self.assertEqual(working_folders(session), [])
            # Registered again: the entry runs the previous installation's launcher.
            entry = os.path.join(session.env["XDG_DATA_HOME"], "applications", ENTRY)
            with open(entry) as text:
                self.assertIn(os.path.join(installed, "Velto-Presenter"), text.read())
            self.assertTrue(installer.running())

    def test_refusals_leave_the_disk_as_it_was(self):
        with Session() as session:
            data = session.env["XDG_DATA_HOME"]
            # A named pipe in the bundle.
            bundle = self.downloaded(session, "with-pipe")
            os.mkfifo(os.path.join(bundle, "runtime", "pipe"))
            installer, window = self.start_bundle(session, bundle)
            click_install(session, window)
            wait_for_page_text(session, window, "The installer contains an unsupported file")
            self.assertEqual(working_folders(session), [])
            self.assertFalse(os.path.exists(self.installation(session)))
            installer.stop()
            session.wait_window_gone(HOME_TITLE)

            # Foreign files in the installation folder.
            os.makedirs(self.installation(session))
            with open(os.path.join(self.installation(session), "notes.txt"), "w") as notes:
                notes.write("mine")
            before = tree(data)
            bundle = self.downloaded(session, "plain")
            installer, window = self.start_bundle(session, bundle)
            click_install(session, window)
            wait_for_page_text(session, window,
                               "The installation folder already contains other files")
            self.assertEqual(tree(data), before)
            installer.stop()
            session.wait_window_gone(HOME_TITLE)

            # The download is gone by the time of the click: not from a bundle.
            shutil.rmtree(self.installation(session))
            before = tree(data)
            bundle = self.downloaded(session, "vanishing")
            installer, window = self.start_bundle(session, bundle)
            if not wait_for(lambda: installation_face(session, window), timeout=30):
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
                if not wait_for(lambda: name_owner_pid(session) == installer.pid, timeout=30):
                    self.fail("the program never owned the installed copy's name")
                os.rename(prepared, folder)
                window = session.find_window(HOME_TITLE)
                if wait_for(lambda: installation_face(session, window), timeout=10):
                    break
                # The page asked before the bundle appeared: once more.
                installer.stop()
                session.wait_window_gone(HOME_TITLE)
            else:
                self.fail("the page always asked before the bundle appeared")
            installed = self.installation(session)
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
