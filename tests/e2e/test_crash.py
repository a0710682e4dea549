"""Pages and helper processes that die, with the real program on two monitors:
a presentation page killed with SIGKILL (as a crash or the out-of-memory
killer ends it) loads again, reports ready again (answered null, nothing new
opened), stays where the layout put it and takes part in the message relay; a
page killed while it loads comes up all the same; a page killed again and
again ends the presentation with its own exit code and one line, also when
both pages get there together. WebKit's network process (which holds the
cookie store) killed: every later load of the presentation still carries the
login cookie. The home page killed again and again: the window goes, and
comes back with its page on the next start.

Each window's page runs in a WebKitWebProcess child of the program, made when
the window's view first loads: "home" first (at start), then "presenter" (the
launch), then "slides" (the presenter's "ready"). The program's stderr line
names the window whose page died, which checks that order each time."""

import os
import re
import signal
import threading
import unittest

from harness import BOUND, FakeService, wait_until
from home_page import HOME_TITLE, link_form_face
from presentation import LEFT, PRESENTER_TITLE, RIGHT, SLIDES_TITLE, PresentationCase

PAGE_PATH = "/projects/demo/present"
CRASH_EXIT_CODE = 70
# The helper processes' command names, as the kernel cuts them (15 bytes).
PAGE_PROCESS = "WebKitWebProces"
NETWORK_PROCESS = "WebKitNetworkPr"
ENDING_LINE = (r"^Velto Presenter: (slides|presenter) page crashed again, 4 times within 120 "
               r"seconds; ending the presentation$")


def crashed_line(view):
    return f"^Velto Presenter: {view} page crashed; loading it again$"


def loaded_line(view):
    return f"^Velto Presenter: {view} loaded {re.escape(PAGE_PATH)}$"


def process_stat(pid):
    """The command name and the fields after it in /proc/<pid>/stat, or None
    once the process is gone or ends while it is read (an empty or cut-short
    read), as harness.process_alive reads it."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as file:
            stat = file.read()
    except OSError:
        return None
    head, close, rest = stat.rpartition(")")
    fields = rest.split()
    if not close or "(" not in head or len(fields) < 20:
        return None
    return head[head.index("(") + 1:], fields


def page_processes(parent, name=PAGE_PROCESS):
    """The program's live page processes (or those named `name`), oldest first."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        stat = process_stat(entry)
        if stat is None:
            continue  # gone meanwhile
        command, fields = stat
        if command != name or int(fields[1]) != parent or fields[0] in ("Z", "X"):
            continue
        found.append((int(fields[19]), int(entry)))  # start time, then id
    return [pid for _, pid in sorted(found)]


class HeldService(FakeService):
    """The fake service, whose first presentation page of a view in `holds`
    is answered only once that view's event is set (at most the event bound)."""

    def __init__(self):
        super().__init__()
        self.holds = {}

    def _present_page(self, view):
        hold = self.holds.pop(view, None)
        if hold is not None:
            hold.wait(BOUND)
        return super()._present_page(view)


def process_age(pid):
    """Seconds since the process started, or None once it is gone."""
    stat = process_stat(pid)
    if stat is None:
        return None
    try:
        with open("/proc/uptime", encoding="utf-8") as file:
            uptime = float(file.read().split()[0])
    except OSError:
        return None
    return uptime - int(stat[1][19]) / os.sysconf("SC_CLK_TCK")


def page_lines(program):
    """The program's lines about pages whose process ended."""
    return [line for line in program.stderr_lines
            if line.startswith("Velto Presenter: ") and " page " in line]


class CrashCase(PresentationCase):
    def open(self):
        self.program = super().open().program
        return self.show

    def processes(self, count):
        """The program's page processes once there are `count`, oldest first."""
        found = wait_until(lambda: (lambda p: p if len(p) == count else None)(
            page_processes(self.program.pid)))
        self.assertTrue(found, f"not {count} page processes: {page_processes(self.program.pid)}")
        return found

    def replacement(self, before):
        """The page process that was not among `before`, once it exists."""
        new = wait_until(lambda: [p for p in page_processes(self.program.pid)
                                  if p not in before])
        self.assertEqual(len(new), 1, f"new page processes: {new}")
        return new[0]

    def kill(self, pid):
        """SIGKILL to a page process; gives the stderr line count before it."""
        mark = len(self.program.stderr_lines)
        os.kill(pid, signal.SIGKILL)
        return mark

    def ready_answers(self, view):
        return [r for r in self.service.reports if r.get("event") == "answer"
                and r.get("view") == view and r.get("request") == {"action": "ready"}]

    def wait_ready_answers(self, view, count):
        answers = wait_until(lambda: (lambda a: a if len(a) >= count else None)(
            self.ready_answers(view)))
        self.assertTrue(answers, f"{view} reported ready {len(self.ready_answers(view))} times")
        for answer in answers:
            self.assertEqual((answer["ok"], answer["value"]), (True, None), answer)
        return answers

    def wait_fresh_page(self, view):
        """Waits until the reloaded page of `view` has polled the control twice:
        its dead predecessor's last poll has then run out, and cannot take a
        command meant for the new page. Call forget_pages() right after the kill."""
        polled = wait_until(lambda: sum(1 for v, _ in list(self.control.polls) if v == view) >= 2)
        self.assertTrue(polled, f"no fresh {view} page asked the control for work")


class KilledPageTest(CrashCase):
    def test_killed_pages_load_again_and_the_presentation_goes_on(self):
        self.open()
        show = self.show
        show.start_laid_out()
        _home, presenter, slides = self.processes(3)

        # The slides' page process dies.
        mark = self.kill(slides)
        self.control.forget_pages()
        self.program.wait_for_stderr(crashed_line("slides"), start=mark)
        self.program.wait_for_stderr(loaded_line("slides"), start=mark)
        # It reported ready again: answered null, and the windows stay put.
        self.wait_ready_answers("slides", 2)
        slides_loads = [r for r in self.service.reports
                        if r.get("event") == "loaded" and r.get("view") == "slides"]
        self.assertEqual(len(slides_loads), 2)
        self.assertTrue(slides_loads[1]["hasBridge"])
        show.wait_placed(show.slides, RIGHT)
        show.wait_placed(show.presenter, LEFT)
        self.assertEqual(self.session.find_windows(SLIDES_TITLE), [show.slides])
        # The relay reaches the new page's channel.
        self.assertIsNone(show.ok("presenter", ["message", {"after": "slides died"}]))
        self.service.wait_for_report({"event": "message", "view": "slides",
                                      "data": {"after": "slides died"}})
        self.replacement([_home, presenter, slides])

        # The presenter's page process dies: its "ready" opens no second slides.
        self.wait_fresh_page("slides")
        mark = self.kill(presenter)
        self.program.wait_for_stderr(crashed_line("presenter"), start=mark)
        self.program.wait_for_stderr(loaded_line("presenter"), start=mark)
        self.wait_ready_answers("presenter", 2)
        self.assertEqual(self.session.find_windows(SLIDES_TITLE), [show.slides])
        self.assertEqual(len(self.session.find_windows(PRESENTER_TITLE)), 1)
        show.wait_placed(show.slides, RIGHT)
        show.wait_placed(show.presenter, LEFT)
        self.assertIsNone(show.ok("slides", ["message", {"after": "presenter died"}]))
        self.service.wait_for_report({"event": "message", "view": "presenter",
                                      "data": {"after": "presenter died"}})

        self.assertEqual(page_lines(self.program), ["Velto Presenter: slides page crashed; loading it again",
                                       "Velto Presenter: presenter page crashed; loading it again"])
        self.assertTrue(self.program.running())


class KilledWhileLoadingTest(CrashCase):
    service_class = HeldService

    def test_page_killed_before_it_showed_anything_comes_up(self):
        release = threading.Event()
        self.addCleanup(release.set)
        self.service.holds["slides"] = release
        self.open()
        # The slides page was asked for and waits: nothing of it is shown yet.
        self.service.wait_for_request(lambda r: r["path"] == PAGE_PATH
                                      and "view=slides" in r["query"])
        slides = self.processes(3)[-1]
        mark = self.kill(slides)
        self.program.wait_for_stderr(crashed_line("slides"), start=mark)
        release.set()

        self.program.wait_for_stderr(loaded_line("slides"), start=mark)
        self.show.start_laid_out()
        self.wait_ready_answers("slides", 1)
        self.assertEqual(len([r for r in self.service.reports if r.get("event") == "loaded"
                              and r.get("view") == "slides"]), 1)


class KeepsCrashingTest(CrashCase):
    def test_page_killed_again_and_again_ends_the_presentation(self):
        self.open()
        show = self.show
        show.start_laid_out()
        slides = self.processes(3)[-1]
        others = self.processes(3)[:-1]
        for crash in range(1, 4):
            mark = self.kill(slides)
            self.program.wait_for_stderr(crashed_line("slides"), start=mark)
            self.program.wait_for_stderr(loaded_line("slides"), start=mark)
            slides = self.replacement(others + [slides])

        mark = self.kill(slides)
        self.program.wait_for_stderr(
            "^Velto Presenter: slides page crashed again, 4 times within 120 seconds; "
            "ending the presentation$", start=mark)
        self.assertEqual(self.program.wait(), CRASH_EXIT_CODE)
        self.assertEqual(self.session.find_windows(SLIDES_TITLE), [])
        self.assertEqual(self.session.find_windows(PRESENTER_TITLE), [])
        lines = page_lines(self.program)
        self.assertEqual(len(lines), 4, lines)
        self.assertEqual(lines[:3], ["Velto Presenter: slides page crashed; loading it again"] * 3)


class HomeTest(CrashCase):
    def test_home_page_killed_loads_again(self):
        self.program = self.session.start([])
        self.session.find_window(HOME_TITLE)
        home = self.processes(1)[0]
        # WebKitGTK ends the whole program when a page process dies before
        # it has finished its launch hand-shake (an error of the engine's,
        # "readPIDFromPeer"), which no crash after start-up meets: the page
        # is given a few seconds to be up before it is killed.
        self.assertTrue(wait_until(lambda: (process_age(home) or 0) >= 3))
        mark = self.kill(home)
        self.program.wait_for_stderr("^Velto Presenter: home page crashed; loading it again$",
                                     start=mark)
        self.replacement([home])
        self.assertTrue(self.session.find_windows(HOME_TITLE))
        self.assertTrue(self.program.running())


class BothAtTheBoundTest(CrashCase):
    def test_both_pages_at_the_bound_together_end_the_presentation_with_one_line(self):
        self.open()
        self.show.start_laid_out()
        home, presenter, slides = self.processes(3)
        for _ in range(3):
            for view in ("slides", "presenter"):
                pid = slides if view == "slides" else presenter
                mark = self.kill(pid)
                self.program.wait_for_stderr(crashed_line(view), start=mark)
                # Loaded: its new process is well past its start (see HomeTest).
                self.program.wait_for_stderr(loaded_line(view), start=mark)
                new = self.replacement([home, presenter, slides])
                if view == "slides":
                    slides = new
                else:
                    presenter = new

        # The fourth end of each, at once.
        os.kill(slides, signal.SIGKILL)
        os.kill(presenter, signal.SIGKILL)
        self.assertEqual(self.program.wait(), CRASH_EXIT_CODE)
        ending = [line for line in page_lines(self.program) if re.match(ENDING_LINE, line)]
        self.assertEqual(len(ending), 1, page_lines(self.program))
        self.assertEqual(len(page_lines(self.program)), 7, page_lines(self.program))


class NetworkProcessTest(CrashCase):
    def network_process(self):
        found = wait_until(lambda: page_processes(self.program.pid, NETWORK_PROCESS))
        self.assertEqual(len(found), 1, f"network processes: {found}")
        return found[0]

    def kill_network_process(self):
        pid = self.network_process()
        os.kill(pid, signal.SIGKILL)
        self.assertTrue(wait_until(lambda: pid not in page_processes(self.program.pid,
                                                                      NETWORK_PROCESS)))

    def page_loads(self, view, start):
        return [r for r in self.service.requests[start:]
                if r["path"] == PAGE_PATH and f"view={view}" in r["query"]]

    def wait_page_load(self, view, start):
        loads = wait_until(lambda: self.page_loads(view, start))
        self.assertTrue(loads, f"no new {view} page was asked for; polls {self.control.polls[-5:]}; "
                               f"requests {[(r['path'], r['query']) for r in self.service.requests[start:]][-10:]}")
        return loads[0]

    def assert_signed_in(self, request):
        wanted = f"{self.service.cookie_name}={self.service.cookie_value}"
        cookies = [part.strip() for part in request["headers"].get("Cookie", "").split(";")]
        self.assertIn(wanted, cookies, f"{request['query']}: {request['headers']}")

    def leave_when_told(self, view, leave):
        """Makes the page of `view` run `leave` once the service's "/go" says
        "go". Page control's own requests may stall for good in a page whose
        network process died (WebKit's), so the page is told beforehand."""
        code = ("(async () => { for (;;) {"
                "  try {"
                "    const answer = await fetch('/go', {cache: 'no-store'});"
                f"    if ((await answer.text()) === 'go') {{ {leave}; return; }}"
                "  } catch (error) {}"
                "  await new Promise((done) => setTimeout(done, 50));"
                "} })(); return true;")
        self.assertTrue(self.control.run(view, code))

    def test_every_load_carries_the_login_cookie_after_the_network_process_died(self):
        self.open()
        show = self.show
        show.start_laid_out()
        presenter = self.processes(3)[1]
        self.assert_signed_in(self.wait_page_load("presenter", 0))
        self.assert_signed_in(self.wait_page_load("slides", 0))

        # The network process dies: the slides page reloads itself, the
        # presenter page goes to another address of the presentation.
        self.leave_when_told("slides", "location.reload()")
        self.leave_when_told("presenter", "location.href = location.href + '&again=1'")
        self.kill_network_process()
        start = len(self.service.requests)
        self.service.files["/go"] = ("text/plain", {}, b"go")
        self.assert_signed_in(self.wait_page_load("slides", start))
        request = self.wait_page_load("presenter", start)
        self.assertIn("again=1", request["query"])
        self.assert_signed_in(request)

        # Then the presenter's page process crashes: the program loads the
        # page again, through the network process that replaced the dead one
        # (its store held nothing of the program's until the program put the
        # cookie back). The network process is not killed again right before:
        # a page process that starts in the moment the old network process is
        # gone can have its first load fail inside WebKit, with no request
        # ever made ("internallyFailedLoadTimerFired").
        start = len(self.service.requests)
        self.assertIn(presenter, self.processes(3))
        mark = self.kill(presenter)
        self.program.wait_for_stderr(crashed_line("presenter"), start=mark)
        self.assert_signed_in(self.wait_page_load("presenter", start))
        self.program.wait_for_stderr(loaded_line("presenter"), start=mark)

        self.assertTrue(self.program.running())
        self.assertNotIn(self.service.cookie_value, self.program.stderr_text)
        for folder in (self.session.home, self.session.tmp):
            self.assertFalse(files_holding(folder, self.service.cookie_value.encode()))


def files_holding(folder, secret):
    """The files under `folder` whose bytes hold `secret` (files that go away
    meanwhile are skipped)."""
    found = []
    for root, _dirs, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            try:
                with open(path, "rb") as file:
                    if secret in file.read():
                        found.append(path)
            except OSError:
                continue
    return found


class HomePastTheBoundTest(CrashCase):
    def kill_home_page(self, before):
        """Kills the home page's process once it is well past its start (see
        HomeTest); gives the standard-error mark."""
        home = self.replacement(before) if before else self.processes(1)[0]
        self.assertTrue(wait_until(lambda: (process_age(home) or 0) >= 3))
        return home, self.kill(home)

    def test_home_page_that_keeps_crashing_goes_and_comes_back_on_the_next_start(self):
        self.program = self.session.start([])
        window = self.session.find_window(HOME_TITLE)
        self.assertTrue(wait_until(lambda: link_form_face(self.session, window)))
        gone = []
        for _ in range(3):
            home, mark = self.kill_home_page(gone)
            gone.append(home)
            self.program.wait_for_stderr("^Velto Presenter: home page crashed; loading it again$",
                                         start=mark)
        home, mark = self.kill_home_page(gone)
        gone.append(home)
        self.program.wait_for_stderr(
            "^Velto Presenter: home page crashed again, 4 times within 120 seconds; loading it "
            "again when it is next shown$", start=mark)
        # No dead window on screen.
        self.session.wait_window_gone(HOME_TITLE)
        self.assertEqual(page_processes(self.program.pid), [])
        self.assertTrue(self.program.running())

        # A second start shows "home" again, with its page.
        second = self.session.run([])
        self.assertEqual(second.returncode, 0, second.stderr)
        window = self.session.find_window(HOME_TITLE)
        self.replacement(gone)
        self.assertTrue(wait_until(lambda: link_form_face(self.session, window)),
                        "the home window shows no page")
        self.assertTrue(self.program.running())


if __name__ == "__main__":
    unittest.main()
