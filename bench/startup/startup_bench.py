#!/usr/bin/env python3
"""Start-up benchmark of the real program, in the current X session and
session bus (run it under scripts/with-x-session.sh):

- second start: with the first copy running, `velto-presenter LINK` until it
  exits, against a bare `gdbus call` of the same ExecuteCallback (the floor)
  and /bin/true; wall time median and p90, and the second start's peak
  resident memory;
- first start: exec to the home page painted (the link form's button seen on
  screen), against bench_bare_webkit_window loading the same page.

    scripts/with-x-session.sh bench/startup/startup_bench.py [--build build]
        [--runs 30] [--first-runs 15] [--program OTHER_VELTO_PRESENTER]

--program compares another build of the program (for instance one from
before a change) in the first-start part; its second start is measured too.
Everything runs with a temporary HOME and XDG folders.
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

BUS_NAME = "app.velto.presenter.SingleInstance"
OBJECT_PATH = "/app/velto/presenter/SingleInstance"
LINK = "https://example.com/not-a-presentation"
HOME_TITLE = "Velto Presenter"
BARE_TITLE = "Bare WebKit"
BUTTON_BLUE = "3468ef"
BUTTON_RUN = "300"  # the link form's button spans the form


def percentile(values, fraction):
    ordered = sorted(values)
    index = min(len(ordered) - 1, max(0, round(fraction * (len(ordered) - 1))))
    return ordered[index]


def spawn_and_wait(argv, env):
    """(wall seconds, exit code) of one run."""
    start = time.monotonic()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=[
        (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
        (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)])
    _, status = os.waitpid(pid, 0)
    return time.monotonic() - start, os.waitstatus_to_exitcode(status)


def peak_rss_kib(argv, env):
    """The peak resident memory of one run, as GNU time reports it. (The
    rusage of a child spawned from this process would count this process's
    own memory: the child shares it until its exec.)"""
    done = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=60)
    return int(done.stderr.strip().splitlines()[-1])


def name_owned(env):
    done = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                           "--object-path", "/org/freedesktop/DBus",
                           "--method", "org.freedesktop.DBus.NameHasOwner", BUS_NAME],
                          env=env, capture_output=True, text=True, timeout=10)
    return "true" in done.stdout


def wait_until(condition, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return False


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=10)


def second_start(program, env, runs):
    first = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    try:
        if not wait_until(lambda: name_owned(env), 30):
            raise RuntimeError("the first copy did not take its bus name")
        time.sleep(2)  # let the home window settle
        gdbus = shutil.which("gdbus")
        commands = {
            "second start": [program, LINK],
            "gdbus call": [gdbus, "call", "--session", "--dest", BUS_NAME, "--object-path",
                           OBJECT_PATH, "--method", "org.SingleInstance.DBus.ExecuteCallback",
                           f"['{program}', '{LINK}']", "/"],
            "/bin/true": ["/bin/true"],
        }
        results = {name: [] for name in commands}
        for _ in range(runs):
            # Interleaved, so that the machine's load falls on all three alike.
            for name, argv in commands.items():
                wall, code = spawn_and_wait(argv, env)
                if code != 0:
                    raise RuntimeError(f"{name} ended with {code}")
                results[name].append(wall)
        rss = []
        if os.access("/usr/bin/time", os.X_OK):
            rss = [peak_rss_kib(commands["second start"], env) for _ in range(5)]
        return results, rss
    finally:
        stop(first)


def first_start(argv, title, env, watch):
    """Seconds from exec to the home page painted."""
    watcher = subprocess.Popen([watch, title, BUTTON_BLUE, BUTTON_RUN, "30000"], env=env,
                               stdout=subprocess.PIPE, text=True)
    time.sleep(0.1)  # the watcher is looking before the program starts
    start_ns = time.monotonic_ns()
    program = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        out, _ = watcher.communicate(timeout=40)
        if watcher.returncode != 0:
            raise RuntimeError(f"{argv[0]}: the page was not painted within 30 s")
        return (int(out.strip()) - start_ns) / 1e9
    finally:
        stop(program)
        if watcher.poll() is None:
            watcher.kill()


def report_times(name, values):
    ms = [v * 1000 for v in values]
    print(f"  {name:<22} median {statistics.median(ms):7.1f} ms   p90 {percentile(ms, 0.9):7.1f} ms"
          f"   min {min(ms):7.1f} ms   (n={len(ms)})")
    return statistics.median(ms)


def main():
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(root, "build"))
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--first-runs", type=int, default=15)
    parser.add_argument("--program", action="append", default=[],
                        help="another velto-presenter to measure beside the build's")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        sys.exit("run under scripts/with-x-session.sh (needs DISPLAY and a session bus)")

    build = os.path.abspath(args.build)
    programs = [os.path.join(build, "velto-presenter")] + [os.path.abspath(p) for p in args.program]
    bare = os.path.join(build, "bench", "bench_bare_webkit_window")
    watch = os.path.join(build, "bench", "bench_paint_watch")

    tmp = tempfile.mkdtemp(prefix="velto-bench-")
    try:
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        home = os.path.join(tmp, "home")
        for sub in (".local/share", ".config", ".cache"):
            os.makedirs(os.path.join(home, sub))
        env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, ".local/share"),
                   XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"),
                   XDG_DATA_DIRS=os.path.join(tmp, "share"), NO_AT_BRIDGE="1")
        env.setdefault("GSETTINGS_SCHEMA_DIR", "/usr/share/glib-2.0/schemas")
        print(f"load average before: {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")

        for program in programs:
            print(f"second start of {program}, {args.runs} rounds:")
            results, rss = second_start(program, env, args.runs)
            medians = {name: report_times(name, values) for name, values in results.items()}
            if rss:
                print(f"  second start peak RSS  median {statistics.median(rss) / 1024:.1f} MiB   "
                      f"max {max(rss) / 1024:.1f} MiB   (n={len(rss)}, GNU time)")
            print(f"  second start / gdbus call (medians): "
                  f"{medians['second start'] / medians['gdbus call']:.2f}")

        print(f"first start, exec to the home page painted, {args.first_runs} rounds:")
        cases = [(f"{p}", [p], HOME_TITLE) for p in programs]
        cases.append(("bare WebKitGTK window", [bare, os.path.join(root, "ui")], BARE_TITLE))
        times = {name: [] for name, _, _ in cases}
        for _ in range(args.first_runs):
            for name, argv, title in cases:
                times[name].append(first_start(argv, title, env, watch))
                if argv[0] in programs:
                    wait_until(lambda: not name_owned(env), 10)
        bare_median = statistics.median(times["bare WebKitGTK window"])
        for name, values in times.items():
            median = report_times(os.path.basename(os.path.dirname(name)) + "/" +
                                  os.path.basename(name) if name in programs else name, values)
            print(f"    / bare: {median / (bare_median * 1000):.3f}")
        print(f"load average after: {os.getloadavg()[0]:.1f}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
