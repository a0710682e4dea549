"""Presenter benchmarks, run side by side with a bare WebKitGTK floor in one X
session (the end-to-end harness's: Xorg with two dummy monitors, openbox, a
private bus, the fake service).

1. Layout time: from starting the program with a presentation link on its
   command line to both windows full screen on their monitors (seen from the
   X server by layout_watch), against the floor program doing the same two
   windows with plain GTK/WebKit calls. Runs alternate; medians and ratio.
2. Resident memory of all the program's processes (UI, web, network) with
   the presentation laid out, against the floor's (RSS sum and PSS sum).
3. Relay round trip: the presenter page sends 1 KiB messages one at a time
   through its channel, the slides page answers each; p50, p99 and the
   slowest of 1,000, timed in the page, against the floor's bare relay
   (presenter_floor --relay: two WebKitGTK views relaying through their UI
   process with webkit_web_view_evaluate_javascript). Nothing else runs in
   the pages while they measure.

    VELTO_BINARY_DIR=build python3 bench/presenter_bench.py [--runs 10]
    VELTO_BINARY_DIR=build python3 bench/presenter_bench.py --relay-only \
        [--relay-runs 3] [--before OTHER_BUILD/velto-presenter]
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
            continue  # gone meanwhile
        fields = stat.rpartition(")")[2].split()
        if len(fields) < 2:
            continue  # ended while it was read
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


# The relay benchmark's page script, the same in both presentation pages and
# in the program and the floor. Nothing but the relay runs while it measures:
# the fake page's own channel, which posts every message it receives to the
# service, is silenced (unless KEEP_REPORTS), and no page polls for work.
# The presenter page pings until the slides page answers, warms up, then
# waits until both windows are full screen (the slides page says so in its
# answers) and half a second more, so that no placement runs meanwhile, warms
# up, then times COUNT round trips of SIZE-byte messages and posts the times
# once.
RELAY_PAGE = r"""
(async () => {
  const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
  const view = new URLSearchParams(location.search).get("view");
  const deadline = Date.now() + 60000;
  const placed = () => window.innerWidth === __WIDTH__ && window.innerHeight === __HEIGHT__;
  while (!window.__CHANNEL__ && Date.now() < deadline) await sleep(10);
  if (!window.__CHANNEL__) return;
  if (!__KEEP_REPORTS__) window.__CHANNEL__.onmessage = null;
  const channel = window.__VELTO_PRESENTER__.channel();
  if (view === "slides") {
    channel.onmessage = (event) => {
      const data = event.data;
      if (data && data.ping !== undefined) {
        channel.postMessage({pong: data.ping, pad: data.pad, placed: placed()});
      }
    };
    return;
  }
  if (view !== "presenter") return;
  let waiting = null;
  channel.onmessage = (event) => {
    const data = event.data;
    if (waiting && data && data.pong === waiting.ping) {
      const done = waiting.done;
      waiting = null;
      done(data.placed);
    }
  };
  const roundTrip = (ping, pad) => {
    const answered = new Promise((done) => { waiting = {ping, done}; });
    channel.postMessage({ping, pad});
    return answered;
  };
  // The slides page may still be loading, the windows not yet placed.
  for (let i = 0; ; i++) {
    const up = await Promise.race([roundTrip(-1 - i, ""), sleep(200).then(() => false)]);
    if (up && placed()) break;
    if (Date.now() > deadline) return window.__REPORT__("relay-failed", {run: __RUN__});
    if (up) await sleep(100);
  }
  await sleep(500);
  const pad = "x".repeat(__SIZE__ - JSON.stringify({pad: "", ping: 0}).length - 3);
  for (let i = 0; i < 50; i++) await roundTrip(1e6 + i, pad);
  const times = [];
  for (let i = 0; i < __COUNT__; i++) {
    const start = performance.now();
    await roundTrip(i, pad);
    times.push(performance.now() - start);
  }
  window.__REPORT__("relay-times", {run: __RUN__, times});
})();
"""


def relay_round_trips(session, service, kind, count, size, run, program=None,
                      keep_reports=False):
    """Times `count` round trips presenter -> slides -> presenter in the
    program (`kind` "program") or in the floor's bare relay ("floor")."""
    script = (RELAY_PAGE.replace("__KEEP_REPORTS__", "true" if keep_reports else "false")
              .replace("__RUN__", str(run)).replace("__SIZE__", str(size))
              .replace("__COUNT__", str(count)).replace("__WIDTH__", "1920")
              .replace("__HEIGHT__", "1080"))
    service.extra_script = {"*": script}
    bench = Bench(session, service)
    if kind == "program":
        args, binary = bench.link(), program
    else:
        args, binary = ["--relay"] + bench.floor_args(), tool("presenter_floor")
    started = session.start(args, program=binary)
    try:
        report = service.wait_for_report(
            lambda r: r.get("run") == run and r.get("event") in ("relay-times", "relay-failed"),
            timeout=600)
    finally:
        started.stop()
        service.extra_script = {}
    if report["event"] != "relay-times":
        raise RuntimeError(f"{kind}: the slides page never answered")
    return report["times"]


def relay_round_trips_through_control(session, service, count, size):
    """The relay timed as this bench did at first: the loop is a command of
    the test harness's page control, whose pages poll it for work, and the
    fake page reports every message it receives to the service."""
    control = PageControl().start()
    try:
        service.extra_script = {"*": control.script}
        bench = Bench(session, service)
        started = session.start(bench.link())
        control.wait_for_page("presenter", timeout=60)
        control.wait_for_page("slides", timeout=60)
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


def relay_summary(times):
    return {"count": len(times), "mean": statistics.fmean(times), "p50": percentile(times, 0.50),
            "p99": percentile(times, 0.99), "max": max(times),
            "over_100ms": sum(1 for t in times if t > 100)}


def relay_bench(options):
    """Program and floor relay runs, alternating, in one session; with
    --before, a second build of the program takes part as well."""
    kinds = (["program", "floor"] + (["before"] if options.before else []) +
             (["program (page control)"] if options.through_control else []))
    times = {kind: [] for kind in kinds}
    load = [os.getloadavg()[0]]
    with FakeService() as service, Session() as session:
        run = 0
        for round_ in range(options.relay_runs):
            order = kinds if round_ % 2 == 0 else list(reversed(kinds))
            for kind in order:
                run += 1
                if kind == "program (page control)":
                    times[kind].append(relay_round_trips_through_control(
                        session, service, options.messages, 1024))
                    continue
                program = options.before if kind == "before" else None
                times[kind].append(relay_round_trips(
                    session, service, "floor" if kind == "floor" else "program",
                    options.messages, 1024, run, program, options.keep_reports))
    load.append(os.getloadavg()[0])
    report = {"load_average_before_after": load, "relay_ms": {}}
    for kind, runs in times.items():
        report["relay_ms"][kind] = {"runs": [relay_summary(t) for t in runs],
                                    "all": relay_summary([x for t in runs for x in t])}
    return report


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
    parser.add_argument("--relay-only", action="store_true",
                        help="only the relay: program against the floor's bare relay")
    parser.add_argument("--relay-runs", type=int, default=3,
                        help="rounds of the relay benchmark (one run of each kind per round)")
    parser.add_argument("--before", metavar="PROGRAM",
                        help="another build of velto-presenter to time in the relay as well")
    parser.add_argument("--keep-reports", action="store_true",
                        help="leave the fake page's report of every received message on")
    parser.add_argument("--through-control", action="store_true",
                        help="also time the relay driven through the page control")
    options = parser.parse_args()
    if options.relay_only:
        print(json.dumps(relay_bench(options), indent=2))
        return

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
    if not options.no_relay:
        report.update(relay_bench(options))
    print(json.dumps(report, indent=2))


if __name__ == "__main__":
    main()
