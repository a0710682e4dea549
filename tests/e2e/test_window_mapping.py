"""How the presentation windows reach the screen, watched on the X server
itself (map_watch): a launch maps each of them once, full screen on its
monitor, never at its default size with decorations first; starts of the same
link while the pages are still loading (a double click on Present, with the
presentation opening or with home shown) map nothing, and the layout still
puts both windows in place afterwards."""

import os
import re
import time
import unittest
import urllib.parse

from harness import FakeService, Session, wait_until
from presenter_pages import PageControl

PRESENTER_TITLE = "Velto Presenter"
SLIDES_TITLE = "Velto Slides"
# The size a presentation window is made with, before any layout.
DEFAULT_SIZE = "1100x760"
LEFT = (0, 0, 1920, 1080)
RIGHT = (1920, 0, 1920, 1080)
LOADED = r"^Velto Presenter: presenter loaded /projects/demo/present$"
FULLSCREEN = "_NET_WM_STATE_FULLSCREEN"


def velto_link(service, ticket="tk-mapping-e2e"):
    pairs = {"url": service.presentation_url(), "ticket": ticket}
    return "velto-present://open?" + urllib.parse.urlencode(pairs)


class MapWatch:
    """map_watch running in the session; its lines parsed as they come."""

    LINE = re.compile(r"^(map|configure|unmap) (0x[0-9a-f]+)(?: (.*))?$")

    def __init__(self, session):
        build = os.environ["VELTO_BINARY_DIR"]
        self.program = session.start([], program=os.path.join(build, "tests", "e2e",
                                                              "map_watch"))
        self.program.wait_for_stdout(r"^ready$", timeout=20)

    def events(self):
        """[(kind, window, fields)] so far: for "map" a dict with client,
        created, geometry (x, y, w, h) and title; for "configure" the geometry."""
        found = []
        for line in list(self.program.stdout_lines):
            match = self.LINE.match(line)
            if not match:
                continue
            kind, window, rest = match.groups()
            if kind == "map":
                client, created, x, y, w, h, title = rest.split(" ", 6)
                found.append((kind, window, {"client": client, "created": created,
                                             "geometry": (int(x), int(y), int(w), int(h)),
                                             "title": title}))
            elif kind == "configure":
                found.append((kind, window, tuple(int(v) for v in rest.split())))
            else:
                found.append((kind, window, None))
        return found


def presentation_maps(events):
    """The maps of presentation windows (the home window, made at its own
    size, aside), and every change of their geometry while mapped."""
    frames = set()
    seen = []
    for kind, window, fields in events:
        if kind == "map":
            if fields["title"] not in (PRESENTER_TITLE, SLIDES_TITLE):
                continue
            if fields["title"] == PRESENTER_TITLE and fields["created"] != DEFAULT_SIZE:
                continue  # home
            frames.add(window)
            seen.append((kind, fields["title"], fields["geometry"]))
        elif kind == "configure" and window in frames:
            seen.append((kind, window, fields))
        elif kind == "unmap":
            frames.discard(window)
    return seen


class MappingCase(unittest.TestCase):
    def setUp(self):
        self.service = FakeService().start()
        self.addCleanup(self.service.stop)
        self.control = PageControl().start()
        self.addCleanup(self.control.stop)
        self.session = Session().open()
        self.addCleanup(self.session.close)
        self.service.extra_script = {"*": self.control.script}
        self.watch = MapWatch(self.session)

    def window(self, title):
        def find():
            for window in self.session.find_windows(title):
                if self.session.window_geometry(window)["width"] >= 800:
                    return window
            return None
        return wait_until(find, 30)

    def wait_laid_out(self):
        """Both windows full screen where the layout puts them."""
        def placed(title, geometry):
            window = self.window(title)
            if not window:
                return False
            got = self.session.window_geometry(window)
            return ((got["x"], got["y"], got["width"], got["height"]) == geometry and
                    FULLSCREEN in self.session.window_state(window))
        self.assertTrue(wait_until(lambda: placed(SLIDES_TITLE, RIGHT), 30))
        self.assertTrue(wait_until(lambda: placed(PRESENTER_TITLE, LEFT), 30))

    def assert_only_laid_out_maps(self):
        seen = presentation_maps(self.watch.events())
        maps = sorted((title, geometry) for kind, title, geometry in seen if kind == "map")
        # Each window once, full screen on its monitor, with nothing around it
        # (a frame larger than the monitor would hold decorations).
        self.assertEqual(maps, [(PRESENTER_TITLE, LEFT), (SLIDES_TITLE, RIGHT)], seen)
        self.assertEqual([entry for entry in seen if entry[0] == "configure"], [], seen)


class WindowMappingTest(MappingCase):
    def test_a_launch_maps_each_window_once_at_its_laid_out_place(self):
        program = self.session.start([velto_link(self.service)])
        program.wait_for_stderr(LOADED, timeout=60)
        self.wait_laid_out()
        self.assert_only_laid_out_maps()

    def test_a_second_start_while_the_pages_load_maps_nothing(self):
        # The pages report ready only when the test says so.
        self.service.view_actions = {}
        link = velto_link(self.service)
        first = self.session.start([link])
        first.wait_for_stderr(LOADED, timeout=60)
        self.control.wait_for_page("presenter")
        # The same link again, at once, as a double click hands it over: the
        # second start passes it to the first (which runs the launch twice).
        second = self.session.run([velto_link(self.service, ticket="tk-again")], timeout=30)
        self.assertEqual(second.returncode, 0)
        time.sleep(1.5)  # two reuse runs would have shown a window by now
        self.assertEqual(presentation_maps(self.watch.events()), [])
        self.assertEqual(len(self.service.exchanges), 1)

        for view in ("presenter", "slides"):
            self.control.wait_for_page(view)
            done, answer = self.control.request(view, {"action": "ready"})
            self.assertTrue(done, answer)
        self.wait_laid_out()
        self.assert_only_laid_out_maps()
        self.assertTrue(first.running())

    def test_a_double_click_with_home_shown_maps_only_the_layout(self):
        self.service.view_actions = {}
        first = self.session.start([])
        self.assertTrue(wait_until(lambda: self.session.find_windows(PRESENTER_TITLE), 30))
        # Two starts with the link at once, each handing it over twice.
        starts = [self.session.start([velto_link(self.service, ticket=f"tk-click-{n}")])
                  for n in (1, 2)]
        for start in starts:
            self.assertEqual(start.wait(timeout=30), 0)
        first.wait_for_stderr(LOADED, timeout=60)
        self.control.wait_for_page("presenter")
        time.sleep(1.5)  # the reuse runs would have shown a window by now
        self.assertEqual(presentation_maps(self.watch.events()), [])
        self.assertEqual(len(self.service.exchanges), 1)

        for view in ("presenter", "slides"):
            self.control.wait_for_page(view)
            done, answer = self.control.request(view, {"action": "ready"})
            self.assertTrue(done, answer)
        self.wait_laid_out()
        self.assert_only_laid_out_maps()


if __name__ == "__main__":
    unittest.main()
