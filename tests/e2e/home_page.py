"""What the end-to-end tests of the home window share: its title, the bundle
that a download holds, the page's two faces told apart by the pixels of its
blue button (the link form's spans the form, the install button fits its
text), the page's text read as a user reads it (select all, copy, and
the clipboard), its status line read that way, and the program's page
processes, which a test can stop for a while to make the page slow. Not a
test file itself: the test files import it."""

import contextlib
import ctypes
import ctypes.util
import os
import signal
import subprocess
import time

from harness import BOUND, wait_until

ROOT = os.environ.get("VELTO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
HOME_TITLE = "Velto Presenter"
BUTTON_BLUE = (0x34, 0x68, 0xEF)
# The link form's label: the page shows it once its first call has answered.
LINK_LABEL = "Presentation link"
# A page process's command name, as the kernel cuts it (15 bytes).
PAGE_PROCESS = "WebKitWebProces"


def make_bundle(session, folder):
    """The unpacked bundle of the program under test, made in `folder`."""
    subprocess.run([os.path.join(ROOT, "packaging", "make-bundle.sh"), session.binary, folder],
                   check=True)
    return folder


def downloaded_bundle(session, name="velto"):
    """A bundle as a user's download holds it: ~/../Downloads/`name` in the session."""
    return make_bundle(session, os.path.join(session.tmp, "Downloads", name))


def installation_folder(session):
    """Where the installer puts the program for the session's user."""
    return os.path.join(session.env["XDG_DATA_HOME"], "velto", "presenter")


def launcher_of(folder):
    """The program that a bundle or an installation starts with."""
    return os.path.join(folder, "Velto-Presenter")


# ---- the page's pixels ----------------------------------------------------------------------


def window_pixels(session, window_id):
    """(width, height, rows of RGB tuples) of a window's content, read as PPM."""
    data = subprocess.run(["import", "-window", str(window_id), "-depth", "8", "ppm:-"],
                          env=session.env, stdout=subprocess.PIPE, check=True,
                          timeout=BOUND).stdout
    # P6 header: magic, width, height, max value, each followed by white space.
    fields, offset = [], 0
    while len(fields) < 4:
        while data[offset:offset + 1].isspace():
            offset += 1
        end = offset
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[offset:end])
        offset = end
    offset += 1
    width, height = int(fields[1]), int(fields[2])
    rows = []
    for y in range(height):
        start = offset + y * width * 3
        row = data[start:start + width * 3]
        rows.append([tuple(row[i:i + 3]) for i in range(0, len(row), 3)])
    return width, height, rows


def _is_blue(pixel):
    return all(abs(a - b) <= 6 for a, b in zip(pixel, BUTTON_BLUE))


def widest_button_run(session, window_id):
    """The longest horizontal run of the page's button blue."""
    _, _, rows = window_pixels(session, window_id)
    best = 0
    for row in rows:
        run = 0
        for pixel in row:
            run = run + 1 if _is_blue(pixel) else 0
            best = max(best, run)
    return best


def button_centre(session, window):
    """The centre of the page's blue button, in window coordinates, or None."""
    _, _, rows = window_pixels(session, window)
    points = [(x, y) for y, row in enumerate(rows) for x, pixel in enumerate(row)
              if _is_blue(pixel)]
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
    if not wait_until(lambda: installation_face(session, window), timeout=BOUND):
        raise AssertionError("the home page does not offer the installation")
    x, y = button_centre(session, window)
    session.tool("xdotool", "windowactivate", "--sync", str(window), check=False)
    session.tool("xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", "1")


# ---- the X clipboard (libX11 through ctypes, nothing to install) ----------------------------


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


def clipboard_text(display, timeout=BOUND):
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


def page_text(session, window, margin=5):
    """The page's whole text: a click on an empty spot (`margin` pixels in
    from the corner), select all, copy."""
    session.tool("xdotool", "windowactivate", "--sync", str(window), check=False)
    session.tool("xdotool", "mousemove", "--window", str(window), str(margin), str(margin),
                 "click", "1")
    # Keys through XTEST: GTK ignores keys sent to a window as synthetic events.
    session.tool("xdotool", "key", "--clearmodifiers", "ctrl+a", "ctrl+c")
    return clipboard_text(session.display) or ""


def wait_for_page_text(session, window, text, timeout=BOUND):
    found = wait_until(lambda: text in page_text(session, window), timeout=timeout)
    if not found:
        raise AssertionError(f"the page never said {text!r}; it says {page_text(session, window)!r}")


# ---- the home window and its status line ------------------------------------------------------


def home_window(session, timeout=BOUND):
    """The shown home window: the small one of those titled "Velto Presenter"."""
    def find():
        for window in session.find_windows(HOME_TITLE):
            if session.window_geometry(window)["width"] < 800:
                return window
        return None
    window = wait_until(find, timeout)
    if not window:
        raise TimeoutError("the home window is not shown")
    return window


def page_lines(session, window):
    """The page's lines of text as a person copies them, blank ones left out."""
    # A click on the page's margin takes the focus out of the link field.
    return [line.strip() for line in page_text(session, window, margin=8).splitlines()
            if line.strip()]


def wait_for_status(session, expected, timeout=BOUND):
    """Reads the home page until its link form is shown (its first call has
    answered) with `expected` as its last line, the status line; gives the
    lines read last."""
    lines = []
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        lines = page_lines(session, home_window(session))
        if LINK_LABEL in lines and lines[-1] == expected:
            return lines
        time.sleep(0.5)
    raise AssertionError(f"the home page's status line never read {expected!r}: {lines!r}")


# ---- the program's page processes ----------------------------------------------------------


def _stat_fields(pid):
    """(command name, state, parent id, start time) of a process, or None once
    it is gone (also when it ends while it is read)."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as file:
            stat = file.read()
    except OSError:
        return None
    close = stat.rfind(")")
    fields = stat[close + 2:].split()
    if close < 0 or len(fields) < 20:
        return None
    return stat[stat.find("(") + 1:close], fields[0], int(fields[1]), int(fields[19])


def page_processes(parent):
    """The live page processes of the program `parent`, oldest first."""
    found = []
    try:
        entries = os.listdir("/proc")
    except OSError:
        return found
    for entry in entries:
        if not entry.isdigit():
            continue
        fields = _stat_fields(int(entry))
        if fields is None:
            continue
        name, state, ppid, started = fields
        if name == PAGE_PROCESS and ppid == parent and state not in ("Z", "X"):
            found.append((started, int(entry)))
    return [pid for _, pid in sorted(found)]


def process_state(pid):
    """The kernel's one-letter state of a process ("T" when stopped), or None
    once it is gone."""
    fields = _stat_fields(pid)
    return fields[1] if fields else None


def process_age(pid):
    """Seconds since the process started, or None once it is gone."""
    fields = _stat_fields(pid)
    try:
        with open("/proc/uptime", encoding="utf-8") as file:
            uptime = float(file.read().split()[0])
    except OSError:
        return None
    if fields is None:
        return None
    return uptime - fields[3] / os.sysconf("SC_CLK_TCK")


def new_page_process(parent, known=(), timeout=BOUND):
    """The first page process of the program `parent` that is not among
    `known`, looked for as often as the machine allows, so that it is caught
    early in its life."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for pid in page_processes(parent):
            if pid not in known:
                return pid
        time.sleep(0.001)
    raise TimeoutError(f"no new page process of {parent} within {timeout} s")


@contextlib.contextmanager
def stopped_process(pid, timeout=BOUND):
    """Stops the process (SIGSTOP) until the block ends, then lets it go on
    (SIGCONT), also when the block fails. Inside the block it is stopped for
    sure: the block starts only once the kernel says so."""
    try:
        os.kill(pid, signal.SIGSTOP)
    except ProcessLookupError:
        raise AssertionError(f"process {pid} ended before it could be stopped") from None
    try:
        if not wait_until(lambda: process_state(pid) in ("T", None), timeout, interval=0.01):
            raise TimeoutError(f"process {pid} did not stop")
        if process_state(pid) is None:
            raise AssertionError(f"process {pid} ended before it was stopped")
        yield pid
    finally:
        try:
            os.kill(pid, signal.SIGCONT)
        except ProcessLookupError:
            pass
