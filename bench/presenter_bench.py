"""Presenter benchmarks, run side by side with a bare WebKitGTK floor in one X
session (the end-to-end harness's: Xorg with two dummy monitors, openbox, a
private bus, the fake service).

1. Layout time: from starting the program with a presentation link on its
   command line to both windows full screen on their monitors (seen from the
   X server by layout_watch), against the floor program doing the same two
   windows with plain GTK/WebKit calls. Runs alternate; medians and ratio.
2. Resident memory of all the program's processes (UI, web, network) with
   the presentation laid out, against the floor's (RSS sum and PSS sum).
3. Relay round trip: the presenter page sends 1 KiB messages one at a time,
   the slides page answers each; p50 and p99 of 1,000, timed in the page.

    VELTO_BINARY_DIR=build python3 bench/presenter_bench.py [--runs 10]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from harness import FakeService, Session  # noqa: E402
from presenter_pages import PageControl  # noqa: E402


def build_dir():
    return os.environ.get("VELTO_BINARY_DIR") or os.path.join(HERE, "..", "build")


def tool(name):
    return os.path.join(build_dir(), "bench", "presenter", name)


def process_tree(root):
    """The pid and every descendant of `root`."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as file:
                stat = file.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        parents[int(entry)] = int(fields[1])
    tree, changed = {root}, True
    while changed:
        changed = False
        for pid, parent in parents.items():
            if parent in tree and pid not in tree:
                tree.add(pid)
                changed = True
    return tree


def memory_kib(root):
    """(RSS sum, PSS sum, process names) of the tree of `root`, in KiB."""
    rss = pss = 0
    names = []
    for pid in sorted(process_tree(root)):
        try:
            with open(f"/proc/{pid}/smaps_rollup") as file:
                for line in file:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
            with open(f"/proc/{pid}/comm") as file:
                names.append(file.read().strip())
        except OSError:
            continue
    return rss, pss, names


class Bench:
    def __init__(self, session, service):
        self.session = session
        self.service = service

    def timed_start(self, args, program, left, right):
        """Starts a program and gives (seconds to layout, Program)."""
        watch = subprocess.Popen([tool("layout_watch"), left, right, "1920", "60"],
                                 env=self.session.env, stdout=subprocess.PIPE, text=True)
        try:
            if watch.stdout.readline().strip() != "ready":
                raise RuntimeError("layout_watch did not start")
            started_at = time.monotonic()
            started = self.session.start(args, program=program)
            line = watch.stdout.readline().strip()
            watch.wait(timeout=70)
        finally:
            if watch.poll() is None:
                watch.kill()
                watch.wait()
        if not line:
            started.stop()
            raise RuntimeError(f"{program or 'velto-presenter'} never laid out: "
                               f"{started.stderr_text[-2000:]}")
        return float(line) - started_at, started

    def link(self):
        pairs = {"url": self.service.presentation_url(), "ticket": "tk-bench"}
        return ["velto-present://open?" + urllib.parse.urlencode(pairs)]

    def floor_args(self):
        return [self.service.presentation_url(view="presenter"),
                self.service.presentation_url(view="slides")]

    def run_program(self, settle):
        seconds, started = self.timed_start(self.link(), None, "Velto Presenter", "Velto Slides")
        time.sleep(settle)
        memory = memory_kib(started.pid)
        started.stop()
        return seconds, memory

    def run_floor(self, settle):
        seconds, started = self.timed_start(self.floor_args(), tool("presenter_floor"),
                                            "Floor Presenter", "Floor Slides")
        time.sleep(settle)
        memory = memory_kib(started.pid)
        started.stop()
        return seconds, memory


def relay_round_trips(session, service, count, size):
    control = PageControl().start()
    try:
        service.extra_script = {"*": control.script}
        bench = Bench(session, service)
        _, started = bench.timed_start(bench.link(), None, "Velto Presenter", "Velto Slides")
        control.wait_for_page("presenter")
        control.wait_for_page("slides")
        control.run("slides", """
          const channel = window.__VELTO_PRESENTER__.channel();
          channel.onmessage = (event) => {
            if (event.data && event.data.ping !== undefined) channel.postMessage(
                {pong: event.data.ping, pad: event.data.pad});
          };""")
        code = f"""
          const channel = window.__VELTO_PRESENTER__.channel();
          let waiting = null;
          channel.onmessage = (event) => {{
            if (event.data && event.data.pong !== undefined && waiting) {{
              const done = waiting; waiting = null; done(event.data.pong);
            }}
          }};
          const pad = "x".repeat({size} - JSON.stringify({{pad: "", ping: 0}}).length - 3);
          const times = [];
          for (let i = 0; i < {count}; i++) {{
            const answered = new Promise((done) => {{ waiting = done; }});
            const start = performance.now();
            channel.postMessage({{ping: i, pad}});
            if (await answered !== i) throw new Error("answer out of order");
            times.push(performance.now() - start);
          }}
          return times;"""
        times = control.run("presenter", code, timeout=600)
        started.stop()
        return times
    finally:
        service.extra_script = {}
        control.stop()


def percentile(values, fraction):
    ordered = sorted(values)
    index = min(len(ordered) - 1, max(0, int(round(fraction * len(ordered) + 0.5)) - 1))
    return ordered[index]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--settle", type=float, default=3.0,
                        help="seconds between layout and the memory reading")
    parser.add_argument("--messages", type=int, default=1000)
    parser.add_argument("--no-relay", action="store_true")
    options = parser.parse_args()

    results = {"program": [], "floor": []}
    with FakeService() as service, Session() as session:
        bench = Bench(session, service)
        # One of each first, unmeasured: disk caches, the saved display choice.
        bench.run_program(0.5)
        bench.run_floor(0.5)
        for run in range(options.runs):
            order = ("program", "floor") if run % 2 == 0 else ("floor", "program")
            for kind in order:
                runner = bench.run_program if kind == "program" else bench.run_floor
                results[kind].append(runner(options.settle))
        relay = None if options.no_relay else relay_round_trips(session, service,
                                                                 options.messages, 1024)

    def summary(kind):
        seconds = [s for s, _ in results[kind]]
        rss = [m[0] for _, m in results[kind]]
        pss = [m[1] for _, m in results[kind]]
        return {"layout_s_median": statistics.median(seconds),
                "layout_s_min": min(seconds), "layout_s_max": max(seconds),
                "layout_s_all": [round(s, 3) for s in seconds],
                "rss_mib_median": statistics.median(rss) / 1024,
                "pss_mib_median": statistics.median(pss) / 1024,
                "processes": results[kind][-1][1][2]}

    program, floor = summary("program"), summary("floor")
    report = {
        "runs": options.runs,
        "program": program,
        "floor": floor,
        "layout_ratio": program["layout_s_median"] / floor["layout_s_median"],
        "rss_ratio": program["rss_mib_median"] / floor["rss_mib_median"],
        "pss_ratio": program["pss_mib_median"] / floor["pss_mib_median"],
    }
    if relay:
        report["relay_ms"] = {"count": len(relay), "p50": percentile(relay, 0.50),
                              "p99": percentile(relay, 0.99), "max": max(relay)}
    print(json.dumps(report, indent=2))


if __name__ == "__main__":
    main()
