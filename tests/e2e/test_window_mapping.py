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

from harness import wait_until
from presentation import (LEFT, LOADED, PRESENTER_TITLE, RIGHT, SLIDES_TITLE, PresentationCase,
                          find_window, placed, velto_link)

# The size a presentation window is made with, before any layout.
DEFAULT_SIZE = "1100x760"


def frame(geometry):
    """A window geometry as map_watch writes it: (x, y, width, height)."""
    return (geometry["x"], geometry["y"], geometry["width"], geometry["height"])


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


class MappingCase(PresentationCase):
    def setUp(self):
        super().setUp()
        self.watch = MapWatch(self.session)

    def wait_laid_out(self):
        """Both windows full screen where the layout puts them."""
        def laid_out(title, geometry):
            window = find_window(self.session, title)
            return bool(window) and placed(self.session, window) == (geometry, True)
        self.assertTrue(wait_until(lambda: laid_out(SLIDES_TITLE, RIGHT), 60))
        self.assertTrue(wait_until(lambda: laid_out(PRESENTER_TITLE, LEFT), 30))

    def assert_only_laid_out_maps(self):
        seen = presentation_maps(self.watch.events())
        maps = sorted((title, geometry) for kind, title, geometry in seen if kind == "map")
        # Each window once, full screen on its monitor, with nothing around it
        # (a frame larger than the monitor would hold decorations).
        self.assertEqual(maps, [(PRESENTER_TITLE, frame(LEFT)), (SLIDES_TITLE, frame(RIGHT))],
                         seen)
        self.assertEqual([entry for entry in seen if entry[0] == "configure"], [], seen)

    def assert_nothing_mapped_until_ready(self):
        """While the pages have not reported ready, no presentation window is
        mapped and the link was exchanged once; once they do, the layout maps
        each window once."""
        time.sleep(1.5)  # the reuse runs would have shown a window by now
        self.assertEqual(presentation_maps(self.watch.events()), [])
        self.assertEqual(len(self.service.exchanges), 1)

        for view in ("presenter", "slides"):
            self.control.wait_for_page(view)
            done, answer = self.control.request(view, {"action": "ready"})
            self.assertTrue(done, answer)
        self.wait_laid_out()
        self.assert_only_laid_out_maps()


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
        self.assert_nothing_mapped_until_ready()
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
        self.assert_nothing_mapped_until_ready()


if __name__ == "__main__":
    unittest.main()
