"""End-to-end harness: a real X session for the real program (standard library only).

``Session`` starts, for one test, an Xorg server with the dummy driver on a free
display number (two 1920x1080 monitors side by side by default), the openbox
window manager, a private session bus, and a temporary HOME with its own XDG
folders. It runs programs in that environment and reads the X windows. It
kills only the processes it started, by their process id, always: also when a
test fails or the test process is interrupted.

    with Session() as session:
        app = session.start([])
        window = session.find_window("Velto Presenter")
        print(session.window_geometry(window))

``FakeService`` (from fake_service.py) is the fake presentation service.

Run as a program (``python3 harness.py [--] COMMAND...``, which is what
scripts/with-x-session.sh does), it starts one such session around COMMAND,
with the caller's HOME and folders, and exits with COMMAND's code.

Environment: ``VELTO_BINARY_DIR`` names the build folder holding
``velto-presenter``; ``VELTO_E2E_KEEP=1`` keeps each session's temporary
folder (with the Xorg log and every program's output) for a look afterwards.
"""

import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from bound import BOUND  # noqa: F401 - offered to the tests from here
from fake_service import FakeService  # noqa: F401 - offered to the tests from here

HERE = os.path.dirname(os.path.abspath(__file__))
XORG_CONF = os.path.join(HERE, "xorg.conf")

# Two monitors: (output, width, height, x, y); the first one is primary.
DEFAULT_MONITORS = (("DUMMY0", 1920, 1080, 0, 0), ("DUMMY1", 1920, 1080, 1920, 0))

_STOP_GRACE = 5.0      # seconds a process gets to end after SIGTERM

# setpriv sends a child SIGTERM when the test process dies, so an interrupted
# run leaves no server behind.
_SETPRIV = shutil.which("setpriv")


def _guarded(cmd):
    if _SETPRIV:
        return [_SETPRIV, "--pdeathsig", "TERM", "--"] + list(cmd)
    return list(cmd)


def wait_until(condition, timeout=BOUND, interval=0.1):
    """Calls condition() until it gives a true value or timeout seconds pass;
    gives its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            return value
        time.sleep(interval)


def process_alive(pid):
    """Whether the process runs; a zombie counts as gone, for every purpose here."""
    try:
        with open(f"/proc/{pid}/stat") as status:
            stat = status.read()
    except OSError:  # gone, or going while it was read
        return False
    fields = stat.rpartition(")")[2].split()
    # A read cut short or empty because the process ended meanwhile is gone too.
    return bool(fields) and fields[0] not in ("Z", "X")


def _ere_escape(text):
    """Escapes text for a POSIX extended regular expression (xdotool's)."""
    return re.sub(r"([.\[\]{}()\\*+?^$|])", r"\\\1", text)


def _stop_process(popen, group=False):
    """Ends one process that this harness started (and, when it got a session
    of its own, what it started in that session): SIGTERM, then SIGKILL."""
    if popen is None or popen.poll() is not None:
        if group:
            _signal_group(popen, signal.SIGKILL)
        return
    try:
        popen.terminate()
        popen.wait(timeout=_STOP_GRACE)
    except subprocess.TimeoutExpired:
        popen.kill()
        popen.wait(timeout=BOUND)
    if group:
        _signal_group(popen, signal.SIGKILL)


def _signal_group(popen, sig):
    # The group's id is the id of the process we started (start_new_session).
    if popen is None:
        return
    try:
        os.killpg(popen.pid, sig)
    except (ProcessLookupError, PermissionError):
        pass


class Program:
    """A program started in a session; its output is read line by line."""

    def __init__(self, popen, name, log_dir):
        self.popen = popen
        self.name = name
        self.stdout_lines = []
        self.stderr_lines = []
        self._cond = threading.Condition()
        self._readers = [
            threading.Thread(target=self._read, args=(popen.stdout, self.stdout_lines,
                                                       os.path.join(log_dir, name + ".stdout")),
                             daemon=True),
            threading.Thread(target=self._read, args=(popen.stderr, self.stderr_lines,
                                                       os.path.join(log_dir, name + ".stderr")),
                             daemon=True),
        ]
        for reader in self._readers:
            reader.start()

    @property
    def pid(self):
        return self.popen.pid

    def _read(self, stream, lines, log_path):
        with open(log_path, "w", encoding="utf-8") as log:
            for raw in iter(stream.readline, b""):
                line = raw.decode("utf-8", "replace").rstrip("\n")
                log.write(line + "\n")
                log.flush()
                with self._cond:
                    lines.append(line)
                    self._cond.notify_all()
        stream.close()
        with self._cond:
            self._cond.notify_all()

    def _wait_line(self, lines, regex, timeout, start):
        pattern = re.compile(regex)
        deadline = time.monotonic() + timeout
        index = start
        with self._cond:
            while True:
                while index < len(lines):
                    match = pattern.search(lines[index])
                    index += 1
                    if match:
                        return match
                closed = not any(reader.is_alive() for reader in self._readers)
                remaining = deadline - time.monotonic()
                if remaining <= 0 or closed:
                    why = "the program ended" if closed else f"{timeout} s passed"
                    raise TimeoutError(f"{self.name}: no line matched {regex!r} ({why}); "
                                       f"lines: {lines[start:][-40:]}")
                self._cond.wait(min(remaining, 0.5))

    def wait_for_stderr(self, regex, timeout=BOUND, start=0):
        """The first standard-error line from index `start` on that matches regex
        (re.search), as a match object; TimeoutError after timeout seconds."""
        return self._wait_line(self.stderr_lines, regex, timeout, start)

    def wait_for_stdout(self, regex, timeout=BOUND, start=0):
        return self._wait_line(self.stdout_lines, regex, timeout, start)

    @property
    def stderr_text(self):
        with self._cond:
            return "\n".join(self.stderr_lines)

    def wait(self, timeout=BOUND):
        """The exit code; TimeoutError when the program is still running after timeout."""
        try:
            code = self.popen.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError(f"{self.name} still running after {timeout} s") from None
        for reader in self._readers:
            reader.join(timeout=5)
        return code

    def running(self):
        return self.popen.poll() is None

    def stop(self):
        _stop_process(self.popen, group=True)
        for reader in self._readers:
            reader.join(timeout=5)


class Session:
    """One X session with monitors, a window manager and a session bus."""

    def __init__(self, monitors=DEFAULT_MONITORS, window_manager=True, session_bus=True,
                 own_home=True):
        """own_home: programs get a temporary HOME and XDG folders of their own;
        without it they keep the caller's (as the command-line entry does)."""
        self.monitors_wanted = tuple(monitors)
        self.window_manager = window_manager
        self.session_bus = session_bus
        self.own_home = own_home
        self.tmp = None
        self.display = None
        self.env = None
        self.bus_address = None
        self._xorg = None
        self._openbox = None
        self._bus = None
        self._programs = []
        self._counter = 0
        self._failed = False

    # ---- life cycle -------------------------------------------------------------

    def __enter__(self):
        try:
            self.open()
        except BaseException:
            self._failed = True
            self.close()
            raise
        return self

    def __exit__(self, exc_type, exc, tb):
        if exc_type is not None:
            self._failed = True
        self.close()
        return False

    def open(self):
        self.tmp = tempfile.mkdtemp(prefix="velto-e2e-")
        self._start_xorg()
        self._make_env()
        self._shape_monitors()
        if self.window_manager:
            self._start_openbox()
        if self.session_bus:
            self._start_bus()
        return self

    def close(self):
        """Stops every process this session started, newest first."""
        for program in reversed(self._programs):
            program.stop()
        self._programs.clear()
        _stop_process(self._openbox)
        _stop_process(self._bus)
        _stop_process(self._xorg)
        self._openbox = self._bus = self._xorg = None
        if self.tmp and os.path.isdir(self.tmp):
            if self._failed or os.environ.get("VELTO_E2E_KEEP"):
                print(f"end-to-end session files kept in {self.tmp}", file=sys.stderr)
            else:
                shutil.rmtree(self.tmp, ignore_errors=True)

    def _popen(self, cmd, env=None, log_name=None, **kwargs):
        if log_name:
            log = open(os.path.join(self.tmp, log_name), "wb")
            kwargs.setdefault("stdout", log)
            kwargs.setdefault("stderr", subprocess.STDOUT)
        try:
            return subprocess.Popen(_guarded(cmd), env=env if env is not None else self.env,
                                    stdin=subprocess.DEVNULL, **kwargs)
        finally:
            if log_name:
                log.close()

    # ---- X server ------------------------------------------------------------------

    @staticmethod
    def _display_taken(number):
        return (os.path.exists(f"/tmp/.X{number}-lock")
                or os.path.exists(f"/tmp/.X11-unix/X{number}"))

    def _start_xorg(self):
        base_env = dict(os.environ)
        candidates = [n for n in random.sample(range(100, 400), 40) if not self._display_taken(n)]
        errors = []
        for number in candidates[:8]:
            if self._display_taken(number):
                continue
            log = os.path.join(self.tmp, f"xorg-{number}.log")
            xorg = self._popen(["Xorg", f":{number}", "-config", XORG_CONF, "-logfile", log,
                                "-noreset", "-nolisten", "tcp"],
                               env=base_env, log_name=f"xorg-{number}.out")
            display = f":{number}"

            def answers():
                if xorg.poll() is not None:
                    return "ended"
                try:
                    probe = subprocess.run(["xdpyinfo", "-display", display],
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                           timeout=BOUND)
                except subprocess.TimeoutExpired:
                    return None  # asked again while the deadline lasts
                return "up" if probe.returncode == 0 else None

            state = wait_until(answers, BOUND, interval=0.2)
            if state == "up":
                self._xorg = xorg
                self.display = display
                return
            _stop_process(xorg)
            errors.append(f":{number} {state or 'did not answer'}")
        raise RuntimeError("could not start Xorg: " + "; ".join(errors or ["no free display"])
                           + f" (logs in {self.tmp})")

    def _make_env(self):
        # No Wayland display: GTK would take it over this session's X display.
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
        # No accessibility bus: it would only slow every start down, and its
        # helpers would outlive the session bus.
        env["NO_AT_BRIDGE"] = "1"
        env["DISPLAY"] = self.display
        if not self.own_home:
            self.home = os.path.expanduser("~")
            env.setdefault("GSETTINGS_SCHEMA_DIR", "/usr/share/glib-2.0/schemas")
            self.env = env
            return
        env = {k: v for k, v in env.items() if not k.startswith("XDG_") and k != "HOME"}
        self.home = os.path.join(self.tmp, "home")
        paths = {
            "HOME": self.home,
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_DATA_DIRS": os.path.join(self.tmp, "share"),
            "XDG_RUNTIME_DIR": os.path.join(self.tmp, "runtime"),
        }
        for path in paths.values():
            os.makedirs(path, exist_ok=True)
        os.chmod(paths["XDG_RUNTIME_DIR"], 0o700)
        env.update(paths)
        # WebKit's helper processes need the schemas, which the temporary
        # XDG_DATA_DIRS does not hold.
        env["GSETTINGS_SCHEMA_DIR"] = "/usr/share/glib-2.0/schemas"
        self.env = env

    def _shape_monitors(self):
        outputs = self.xrandr("--query")
        for index, (name, width, height, x, y) in enumerate(self.monitors_wanted):
            mode = f"{width}x{height}"
            # Outputs other than the first may lack the mode; adding one that
            # is there already fails harmlessly.
            self.tool("xrandr", "--addmode", name, mode, check=False)
            args = ["--output", name, "--mode", mode, "--pos", f"{x}x{y}"]
            if index == 0:
                args.append("--primary")
            self.xrandr(*args)
        wanted = {name for name, *_ in self.monitors_wanted}
        for output in re.findall(r"^(\S+) connected", outputs, re.MULTILINE):
            if output not in wanted:
                self.xrandr("--output", output, "--off")
        # A full query makes the server probe its outputs again: without it
        # GTK, which reads the cached screen resources, lists the first alone.
        self.xrandr("--query")

    def _start_openbox(self):
        # openbox finds its themes through the system's data folders, which the
        # programs under test do not see.
        env = dict(self.env, XDG_DATA_DIRS="/usr/local/share:/usr/share")
        self._openbox = self._popen(["openbox", "--sm-disable"], env=env, log_name="openbox.log")

        def managed():
            if self._openbox.poll() is not None:
                raise RuntimeError(f"openbox ended (see {self.tmp}/openbox.log)")
            try:
                return self._run_quiet(["wmctrl", "-m"]).returncode == 0
            except subprocess.TimeoutExpired:
                return False

        if not wait_until(managed, BOUND):
            raise RuntimeError("openbox did not take the screen")

    def _start_bus(self):
        # --nofork keeps the daemon our own child, so it is stopped by its id.
        self._bus = self._popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                 "--print-address=1"], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        line = self._bus.stdout.readline().decode().strip()
        self._bus.stdout.close()
        if not line:
            raise RuntimeError("the session bus did not start")
        self.bus_address = line
        self.env["DBUS_SESSION_BUS_ADDRESS"] = line

    # ---- running programs ------------------------------------------------------------

    @property
    def binary(self):
        """The program under test: $VELTO_BINARY_DIR/velto-presenter."""
        build = os.environ.get("VELTO_BINARY_DIR")
        if not build:
            raise RuntimeError("VELTO_BINARY_DIR is not set")
        return os.path.join(build, "velto-presenter")

    def program_env(self, env=None, unset=()):
        """The session's environment with `env` added and the `unset` names removed."""
        merged = dict(self.env)
        merged.update(env or {})
        for name in unset:
            merged.pop(name, None)
        return merged

    def stand_in_path(self, name, body):
        """A PATH for program_env/start/run that finds first a stand-in for the
        tool `name`: a shell script with `body` (after its #! line)."""
        folder = os.path.join(self.tmp, "stand-ins", name)
        os.makedirs(folder)
        script = os.path.join(folder, name)
        with open(script, "w", encoding="utf-8") as file:
            file.write("#!/bin/sh\n" + body)
        os.chmod(script, 0o755)
        return folder + os.pathsep + self.env.get("PATH", "/usr/bin:/bin")

    def start(self, args, env=None, unset=(), program=None, name=None):
        """Starts the program (or `program`) with `args` and returns a Program."""
        self._counter += 1
        name = name or f"{os.path.basename(program or self.binary)}-{self._counter}"
        popen = subprocess.Popen(_guarded([program or self.binary] + list(args)),
                                 env=self.program_env(env, unset), stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 start_new_session=True, cwd=self.home)
        started = Program(popen, name, self.tmp)
        self._programs.append(started)
        return started

    def run(self, args, env=None, unset=(), program=None, timeout=BOUND):
        """Runs the program (or `program`) to its end; gives a CompletedProcess
        with text output. A run that outlasts timeout is stopped and raises
        TimeoutError."""
        started = self.start(args, env=env, unset=unset, program=program)
        try:
            code = started.wait(timeout=timeout)
        finally:
            started.stop()
            self._programs.remove(started)
        return subprocess.CompletedProcess([program or self.binary] + list(args), code,
                                           "\n".join(started.stdout_lines),
                                           "\n".join(started.stderr_lines))

    def wait_for_stderr(self, regex, timeout=BOUND, program=None, start=0):
        """wait_for_stderr of `program`, by default the one started last."""
        target = program or (self._programs[-1] if self._programs else None)
        if target is None:
            raise RuntimeError("no program was started")
        return target.wait_for_stderr(regex, timeout=timeout, start=start)

    def _run_quiet(self, cmd, timeout=BOUND):
        return subprocess.run(cmd, env=self.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              timeout=timeout)

    def tool(self, *cmd, check=True, timeout=BOUND):
        """Runs a desktop tool (xdotool, xprop, xdg-mime, ...) in the session; its stdout."""
        done = self._run_quiet(list(cmd), timeout=timeout)
        if check and done.returncode != 0:
            raise RuntimeError(f"{' '.join(cmd)} failed ({done.returncode}): {done.stderr.strip()}")
        return done.stdout

    # ---- the display -------------------------------------------------------------------

    def xrandr(self, *args):
        """Runs xrandr on the session's display; its standard output."""
        return self.tool("xrandr", *args)

    def monitors(self):
        """The active monitors: dicts with name, x, y, width, height, primary."""
        found = []
        for line in self.xrandr("--listmonitors").splitlines()[1:]:
            match = re.match(r"\s*\d+:\s+\+(\*?)(\S+)\s+(\d+)/\d+x(\d+)/\d+\+(-?\d+)\+(-?\d+)",
                             line)
            if match:
                primary, name, width, height, x, y = match.groups()
                found.append({"name": name, "primary": primary == "*", "width": int(width),
                              "height": int(height), "x": int(x), "y": int(y)})
        return found

    def screenshot(self, path):
        """Saves the whole screen as an image file (PNG by its name)."""
        self.tool("import", "-window", "root", path)
        return path

    # ---- windows ------------------------------------------------------------------------

    def find_windows(self, name, visible=True):
        """Ids of the windows whose title is exactly `name` (now, no waiting)."""
        cmd = ["xdotool", "search"]
        if visible:
            cmd.append("--onlyvisible")
        cmd += ["--name", f"^{_ere_escape(name)}$"]
        done = self._run_quiet(cmd)
        return [int(token) for token in done.stdout.split()]

    def find_window(self, name, visible=True, timeout=BOUND):
        """The id of a window titled exactly `name`, waiting up to timeout seconds."""
        ids = wait_until(lambda: self.find_windows(name, visible), timeout)
        if not ids:
            raise TimeoutError(f"no {'visible ' if visible else ''}window named {name!r} "
                               f"within {timeout} s")
        return ids[0]

    def wait_window_gone(self, name, visible=True, timeout=BOUND):
        if not wait_until(lambda: not self.find_windows(name, visible), timeout):
            raise TimeoutError(f"window {name!r} still there after {timeout} s")

    def window_geometry(self, window_id):
        """{"x", "y", "width", "height"} of a window, as xdotool reports it."""
        out = self.tool("xdotool", "getwindowgeometry", "--shell", str(window_id))
        values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        return {"x": int(values["X"]), "y": int(values["Y"]),
                "width": int(values["WIDTH"]), "height": int(values["HEIGHT"])}

    def window_state(self, window_id):
        """The window's _NET_WM_STATE atoms, as a set ("_NET_WM_STATE_FULLSCREEN"...)."""
        out = self.tool("xprop", "-id", str(window_id), "_NET_WM_STATE")
        if "=" not in out:
            return set()
        return {atom.strip() for atom in out.split("=", 1)[1].split(",") if atom.strip()}

    def window_name(self, window_id):
        return self.tool("xdotool", "getwindowname", str(window_id)).strip()

    def active_window(self):
        """The id of the focused window, or None."""
        done = self._run_quiet(["xdotool", "getactivewindow"])
        token = done.stdout.strip()
        return int(token) if done.returncode == 0 and token else None


class _Interrupted(Exception):
    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.signum = signum


_STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def _interrupt(signum, _frame):
    _ignore_stop_signals()
    raise _Interrupted(signum)


def _ignore_stop_signals():
    # Nothing may cut the closing of the session short.
    for signum in _STOP_SIGNALS:
        signal.signal(signum, signal.SIG_IGN)


def _open_standard_streams():
    """/dev/null in place of a closed standard stream: else the first file
    this process opens would take its number, and a child would read or
    write that file as its stream."""
    for fd in (0, 1, 2):
        try:
            os.fstat(fd)
        except OSError:
            if os.open(os.devnull, os.O_RDWR) != fd:
                raise RuntimeError(f"could not open {os.devnull} as descriptor {fd}") from None
            os.set_inheritable(fd, True)


def main(argv):
    """python3 harness.py [--] COMMAND...: runs COMMAND in one session (the
    display, window manager and bus; the caller's HOME, folders, standard
    streams and working folder) and exits with its code, or 128 + the
    number of the signal that ended it or this program (SIGINT, SIGTERM,
    SIGHUP stop COMMAND and close the session). The unit tests run this way
    (scripts/with-x-session.sh)."""
    if argv and argv[0] == "--":
        argv = argv[1:]
    if not argv:
        print("usage: harness.py [--] COMMAND [ARG...]", file=sys.stderr)
        return 2
    _open_standard_streams()
    for signum in _STOP_SIGNALS:
        signal.signal(signum, _interrupt)
    try:
        with Session(own_home=False) as session:
            command = None
            try:
                command = subprocess.Popen(_guarded(argv), env=session.env)
                code = command.wait()
            except _Interrupted as stop:
                code = -stop.signum
            finally:
                _ignore_stop_signals()
                _stop_process(command)
    except _Interrupted as stop:
        return 128 + stop.signum
    except (RuntimeError, OSError) as error:
        print(f"harness: {error}", file=sys.stderr)
        return 1
    return 128 - code if code < 0 else code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
