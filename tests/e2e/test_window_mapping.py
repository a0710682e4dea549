"""How the presentation windows reach the screen, watched on the X server
itself (map_watch): a launch maps each of them once, full screen on its
monitor, never at its default size with decorations first; starts of the same
link while the pages are still loading (a double click on Present, with the
presentation opening or with home shown) map nothing, and the layout still
puts both windows in place afterwards. Once they are in place, choosing the
displays they are on again (a page's request, a second start of the link)
moves neither, while another choice still does."""

import ctypes
import json
import os
import re
import select
import signal
import struct
import time
import unittest

from harness import BOUND, wait_until
from presentation import (DUMMY0, DUMMY1, LEFT, LOADED, PRESENTER_TITLE, RIGHT, SLIDES_TITLE,
                          PresentationCase, find_window, placed, velto_link)

# The size a presentation window is made with, before any layout.
DEFAULT_SIZE = "1100x760"


def frame(geometry):
    """A window geometry as map_watch writes it: (x, y, width, height)."""
    return (geometry["x"], geometry["y"], geometry["width"], geometry["height"])


class MapWatch:
    """map_watch running in the session; its lines parsed as they come."""

    LINE = re.compile(r"^(map|configure|unmap) (0x[0-9a-f]+)(?: (.*))?$")
    MARKER = re.compile(r"^marker (\d+)$")

    def __init__(self, session):
        build = os.environ["VELTO_BINARY_DIR"]
        self.program = session.start([], program=os.path.join(build, "tests", "e2e",
                                                              "map_watch"))
        self.program.wait_for_stdout(r"^ready$", timeout=BOUND)
        self.markers = 0

    def mark(self):
        """Returns once the window manager has handled every request that any
        program sent before the call; gives the marker's number for between()."""
        self.markers += 1
        os.kill(self.program.pid, signal.SIGUSR1)
        self.program.wait_for_stdout(rf"^marker {self.markers}$", timeout=BOUND)
        return self.markers

    def between(self, first, last):
        """What presentation_maps saw of the presentation windows between the
        two markers."""
        seen = presentation_maps(self.events())
        start = seen.index(("marker", first))
        return seen[start + 1:seen.index(("marker", last))]

    def events(self):
        """[(kind, window, fields)] so far: for "map" a dict with client,
        created, geometry (x, y, w, h) and title; for "configure" the geometry."""
        found = []
        for line in list(self.program.stdout_lines):
            marker = self.MARKER.match(line)
            if marker:
                found.append(("marker", None, int(marker.group(1))))
                continue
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
    size, aside), every change of their geometry while mapped, their unmaps,
    and map_watch's markers among them."""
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
        elif kind == "unmap" and window in frames:
            seen.append((kind, window, None))
            frames.discard(window)
        elif kind == "marker":
            seen.append((kind, fields))
    return seen


class Saves:
    """Counts the times "displays.json" is put in place in `folder` (written
    beside it and renamed over it), from inotify's events. The moves away
    from the temporary names are watched too: inotify merges an event into
    an identical one still unread, so two moves to the same name in a row
    would count once."""

    IN_MOVED_FROM = 0x40
    IN_MOVED_TO = 0x80
    EVENT = struct.Struct("iIII")

    def __init__(self, folder):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if libc.inotify_add_watch(self.fd, os.fsencode(folder),
                                  self.IN_MOVED_FROM | self.IN_MOVED_TO) < 0:
            errno = ctypes.get_errno()
            os.close(self.fd)
            raise OSError(errno, "inotify_add_watch")
        self.count = 0

    def wait(self, count, timeout=BOUND):
        """True once `count` saves have been seen in all."""
        deadline = time.monotonic() + timeout
        while self.count < count:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return False
            readable, _, _ = select.select([self.fd], [], [], remaining)
            if not readable:
                continue
            data = os.read(self.fd, 65536)
            offset = 0
            while offset < len(data):
                _, mask, _, length = self.EVENT.unpack_from(data, offset)
                name = data[offset + self.EVENT.size:offset + self.EVENT.size + length]
                offset += self.EVENT.size + length
                if mask & self.IN_MOVED_TO and name.rstrip(b"\0") == b"displays.json":
                    self.count += 1
        return True

    def close(self):
        os.close(self.fd)


class MappingCase(PresentationCase):
    def setUp(self):
        super().setUp()
        self.watch = MapWatch(self.session)

    def wait_laid_out(self):
        """Both windows full screen where the layout puts them."""
        def laid_out(title, geometry):
            window = find_window(self.session, title)
            return bool(window) and placed(self.session, window) == (geometry, True)
        self.assertTrue(wait_until(lambda: laid_out(SLIDES_TITLE, RIGHT), BOUND))
        self.assertTrue(wait_until(lambda: laid_out(PRESENTER_TITLE, LEFT), BOUND))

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
        program.wait_for_stderr(LOADED, timeout=BOUND)
        self.wait_laid_out()
        self.assert_only_laid_out_maps()

    def test_a_second_start_while_the_pages_load_maps_nothing(self):
        # The pages report ready only when the test says so.
        self.service.view_actions = {}
        link = velto_link(self.service)
        first = self.session.start([link])
        first.wait_for_stderr(LOADED, timeout=BOUND)
        self.control.wait_for_page("presenter")
        # The same link again, at once, as a double click hands it over: the
        # second start passes it to the first (which runs the launch twice).
        second = self.session.run([velto_link(self.service, ticket="tk-again")], timeout=BOUND)
        self.assertEqual(second.returncode, 0)
        self.assert_nothing_mapped_until_ready()
        self.assertTrue(first.running())

    def test_a_double_click_with_home_shown_maps_only_the_layout(self):
        self.service.view_actions = {}
        first = self.session.start([])
        self.assertTrue(wait_until(lambda: self.session.find_windows(PRESENTER_TITLE), BOUND))
        # Two starts with the link at once, each handing it over twice.
        starts = [self.session.start([velto_link(self.service, ticket=f"tk-click-{n}")])
                  for n in (1, 2)]
        for start in starts:
            self.assertEqual(start.wait(timeout=BOUND), 0)
        first.wait_for_stderr(LOADED, timeout=BOUND)
        self.control.wait_for_page("presenter")
        self.assert_nothing_mapped_until_ready()


def here_in_the_browser(geometry, index):
    """A display as the page's browser describes it in a link."""
    return json.dumps({"left": geometry["x"], "top": geometry["y"], "width": geometry["width"],
                       "height": geometry["height"], "index": index, "count": 2})


class ChoosingAgainTest(MappingCase):
    """Both windows in place; the display choice made again."""

    def setUp(self):
        super().setUp()
        self.show = self.open()
        self.show.start_laid_out()

    def assert_moved_to(self, slides, presenter):
        self.show.wait_placed(self.show.slides, slides)
        self.show.wait_placed(self.show.presenter, presenter)

    def test_a_display_request_for_the_displays_in_use_moves_nothing(self):
        first = self.watch.mark()
        # Each page names the display its window is on, the way a display
        # menu sends the item already ticked.
        for view in ("presenter", "slides"):
            self.show.ok(view, {"action": "display", "id": DUMMY1})
            self.show.ok(view, {"action": "notesDisplay", "id": DUMMY0})
        unchanged = self.watch.mark()
        self.assertEqual(self.watch.between(first, unchanged), [])

        # Another display moves the slides there (and the notes to the other).
        self.show.ok("presenter", {"action": "display", "id": DUMMY0})
        self.assert_moved_to(LEFT, RIGHT)
        moved = self.watch.mark()
        self.assertTrue([e for e in self.watch.between(unchanged, moved) if e[0] == "configure"])

    def test_a_second_start_of_the_link_with_the_display_in_use_moves_nothing(self):
        folder = os.path.dirname(self.show.prefs)
        saves = Saves(folder)
        self.addCleanup(saves.close)
        first = self.watch.mark()
        # The same link from a second start, asking for the display the slides
        # are on: it reaches the running program twice (as an argument and as
        # a URL-scheme event), and each run applies the choice and saves it.
        link = velto_link(self.service, ticket="tk-again",
                          slideDisplay=here_in_the_browser(RIGHT, 1))
        second = self.session.run([link], timeout=BOUND)
        self.assertEqual(second.returncode, 0)
        self.assertTrue(saves.wait(2), f"{saves.count} saves")
        unchanged = self.watch.mark()
        self.assertEqual(self.watch.between(first, unchanged), [])
        self.assertEqual(json.loads(self.show.saved()),
                         {"display": DUMMY1, "notesDisplay": DUMMY0})

        # The link asking for the other display moves the windows.
        link = velto_link(self.service, ticket="tk-other",
                          slideDisplay=here_in_the_browser(LEFT, 0))
        self.assertEqual(self.session.run([link], timeout=BOUND).returncode, 0)
        self.assert_moved_to(LEFT, RIGHT)
        self.assertTrue(saves.wait(4), f"{saves.count} saves")
        moved = self.watch.mark()
        self.assertTrue([e for e in self.watch.between(unchanged, moved) if e[0] == "configure"])


if __name__ == "__main__":
    unittest.main()
