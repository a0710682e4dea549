"""Presentation pages that call window.print(), with the real program on two
monitors: nothing is printed, no dialog opens over either screen, the page
goes on at once and the program stays responsive. Once with the session's
data folders, which hold no icon theme (GTK used to end the whole program
while it built the print dialog there), and once with the system's, where
the dialog used to open and hold the page until someone answered it."""

import os
import unittest

from harness import FakeService
from presentation import PRESENTER_TITLE, SLIDES_TITLE, PresentationCase

SYSTEM_DATA_DIRS = "/usr/local/share:/usr/share"


class PrintingService(FakeService):
    """The fake service, whose presentation pages print as they load, before
    they report ready."""

    def _present_page(self, view):
        page = super()._present_page(view)
        return page.replace(b"</body>", b"<script>window.print(); window.__PRINTED__ = true;"
                                        b"</script></body>")


def has_icon_theme(data_dirs):
    return any(os.path.isdir(os.path.join(folder, "icons", "hicolor"))
               for folder in data_dirs.split(":"))


class PrintCase(PresentationCase):
    service_class = PrintingService
    data_dirs = None  # the session's own (no icon theme)

    def visible_windows(self):
        """The ids of every shown top-level window with a name."""
        out = self.session.tool("xdotool", "search", "--onlyvisible", "--name", ".", check=False)
        return {int(token) for token in out.split()}

    def test_pages_that_print_go_on_and_nothing_opens(self):
        if self.data_dirs:
            self.session.env["XDG_DATA_DIRS"] = self.data_dirs
        self.assertEqual(has_icon_theme(self.session.env["XDG_DATA_DIRS"]), bool(self.data_dirs))
        show = self.open()
        show.start_laid_out()
        windows = self.visible_windows()
        self.assertEqual(windows, {show.slides, show.presenter})

        for view, other in (("presenter", "slides"), ("slides", "presenter")):
            self.assertTrue(self.control.run(view, "return window.__PRINTED__ === true;"))
            # The call returns at once, again and again.
            self.assertEqual(self.control.run(
                view, "window.print(); window.print(); print(); return 'went on';"), "went on")
            # The program still relays between the pages.
            self.assertIsNone(show.ok(view, ["message", {"printed": view}]))
            self.service.wait_for_report({"event": "message", "view": other,
                                          "data": {"printed": view}})

        self.assertEqual(self.visible_windows(), windows)
        self.assertEqual(self.session.find_windows("Print"), [])
        self.assertEqual(self.session.find_windows(SLIDES_TITLE), [show.slides])
        self.assertEqual(self.session.find_windows(PRESENTER_TITLE), [show.presenter])
        self.assertTrue(self.program_running())

    def program_running(self):
        return self.show.program.running()


class PrintWithoutIconThemeTest(PrintCase):
    pass


class PrintWithSystemDataTest(PrintCase):
    data_dirs = SYSTEM_DATA_DIRS


del PrintCase

if __name__ == "__main__":
    unittest.main()
