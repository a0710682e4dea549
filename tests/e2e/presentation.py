"""What the end-to-end tests of a running presentation share: the link that
opens it, the window titles and the two monitors' places, the texts the
program answers with, one running presentation (``Presentation``) and the
test case that brings up its fake service, page control and X session
(``PresentationCase``). Not a test file itself: the test files import it."""

import os
import unittest
import urllib.parse

from harness import BOUND, FakeService, Session, wait_until
from presenter_pages import PageControl

SLIDES_TITLE = "Velto Slides"
PRESENTER_TITLE = "Velto Presenter"
DUMMY0 = "0:0:DUMMY0"
DUMMY1 = "1920:0:DUMMY1"
LEFT = {"x": 0, "y": 0, "width": 1920, "height": 1080}
RIGHT = {"x": 1920, "y": 0, "width": 1920, "height": 1080}
FULLSCREEN = "_NET_WM_STATE_FULLSCREEN"
LOADED = r"^Velto Presenter: presenter loaded /projects/demo/present$"
EXPIRED = "The presentation link expired. Click Present again in Velto or your editor."
NOT_MEMBER = "This window is not part of the active presentation"
TOO_LARGE = "Presentation message is too large"
INVALID = "invalid args `request` for command `presenter_request`: "
UNKNOWN_TAIL = (", expected one of `displays`, `display`, `notesDisplay`, `fullscreen`, "
                "`presenter`, `ready`, `end`, `message`")


def velto_link(service, ticket="tk-presenter-e2e", **query):
    """A velto-present link wrapping the service's presentation page (with
    `query` in its address)."""
    pairs = {"url": service.presentation_url(**query), "ticket": ticket}
    return "velto-present://open?" + urllib.parse.urlencode(pairs)


def page_session_id(service, view):
    """The presentation's session id, from the address its `view` page loaded."""
    href = service.wait_for_report({"event": "loaded", "view": view})["href"]
    return urllib.parse.parse_qs(urllib.parse.urlsplit(href).query)["session"][0]


def find_window(session, title):
    """The shown window with `title` that is not the small home window, or None."""
    for window in session.find_windows(title):
        if session.window_geometry(window)["width"] >= 800:
            return window
    return None


def placed(session, window):
    """The window's geometry, and whether it is full screen."""
    return session.window_geometry(window), FULLSCREEN in session.window_state(window)


class Presentation:
    """One running presentation: the program, the fake service and page control."""

    def __init__(self, test, session, service, control):
        self.test = test
        self.session = session
        self.service = service
        self.control = control
        service.extra_script = {"*": control.script}
        self.program = session.start([velto_link(service)])
        self.prefs = os.path.join(session.env["XDG_CONFIG_HOME"], "app.velto.presenter",
                                  "displays.json")

    def window(self, title):
        """The shown window with `title` that is not the small home window."""
        found = wait_until(lambda: find_window(self.session, title))
        if not found:
            raise TimeoutError(f"no window {title!r}")
        return found

    def placed(self, window):
        return placed(self.session, window)

    def wait_placed(self, window, geometry, fullscreen=True, timeout=BOUND):
        ok = wait_until(lambda: self.placed(window) == (geometry, fullscreen), timeout)
        self.test.assertTrue(ok, f"window {window}: {self.placed(window)}, wanted "
                                 f"{(geometry, fullscreen)}")

    def wait_not_fullscreen(self, window, timeout=BOUND):
        ok = wait_until(lambda: not self.placed(window)[1], timeout)
        self.test.assertTrue(ok, f"window {window} stayed full screen")

    def request(self, view, value):
        return self.control.request(view, value)

    def ok(self, view, value):
        done, answer = self.request(view, value)
        self.test.assertTrue(done, f"{value!r} from {view}: {answer}")
        return answer

    def refused(self, view, value, text):
        done, answer = self.request(view, value)
        self.test.assertFalse(done, f"{value!r} from {view} answered {answer!r}")
        self.test.assertEqual(answer, text)

    def saved(self):
        with open(self.prefs, encoding="utf-8") as file:
            return file.read()

    def wait_ready(self):
        """Waits until both pages reported ready and asked page control for work."""
        for view in ("presenter", "slides"):
            self.service.wait_for_report({"event": "answer", "view": view,
                                          "request": {"action": "ready"}}, timeout=BOUND)
        for view in ("presenter", "slides"):
            self.control.wait_for_page(view)

    def start_laid_out(self):
        """Waits until both pages reported ready and the windows are in place."""
        self.wait_ready()
        self.slides = self.window(SLIDES_TITLE)
        self.presenter = self.window(PRESENTER_TITLE)
        self.wait_placed(self.slides, RIGHT)
        self.wait_placed(self.presenter, LEFT)


class PresentationCase(unittest.TestCase):
    """A fake service (of `service_class`) whose pages run page control's
    script, and an X session with two monitors; open() starts the program on
    the presentation."""

    service_class = FakeService

    def setUp(self):
        self.service = self.service_class().start()
        self.addCleanup(self.service.stop)
        self.control = PageControl().start()
        self.addCleanup(self.control.stop)
        self.session = Session().open()
        self.addCleanup(self.session.close)
        self.service.extra_script = {"*": self.control.script}

    def open(self):
        """Starts the program on the presentation link: self.show."""
        self.show = Presentation(self, self.session, self.service, self.control)
        return self.show

    def received(self, view, count=1, ms=int(BOUND * 1000)):
        """The payloads that reached `view`'s channel, taken from it once
        there are `count` (the page waits at most `ms` milliseconds, then
        gives what it has; its answer gets the event bound beyond that)."""
        code = (f"const deadline = Date.now() + {ms};"
                f"while (window.__RECEIVED__.length < {count} && Date.now() < deadline)"
                f"  await new Promise((done) => setTimeout(done, 20));"
                f"return window.__RECEIVED__.splice(0);")
        return self.control.run(view, code, timeout=ms / 1000 + BOUND)
