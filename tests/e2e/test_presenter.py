"""Presenter requests with the real program on two monitors: both pages report
ready and the windows go full screen on their displays, the display list and
choice, the swap, full screen on and off, the presenter window, an unplugged
monitor, messages between the two pages (the size limit, hostile payloads),
requests from pages that are not the presentation, malformed requests, and
"end"."""

import json
import os
import unittest

from harness import BOUND, wait_until
from presentation import (DUMMY0, DUMMY1, INVALID, LEFT, NOT_MEMBER, PRESENTER_TITLE, RIGHT,
                          TOO_LARGE, UNKNOWN_TAIL, PresentationCase, page_session_id)


class LayoutTest(PresentationCase):
    def test_ready_layout_display_choice_fullscreen_presenter_and_end(self):
        show = self.open()
        show.start_laid_out()
        # The slides page was opened as the slides view of the presentation.
        slides_loaded = self.service.wait_for_report({"event": "loaded", "view": "slides"})
        self.assertIn("view=slides", slides_loaded["href"])
        self.assertTrue(slides_loaded["hasBridge"])
        for report in self.service.reports:
            if report.get("event") == "answer" and report["request"] == {"action": "ready"}:
                self.assertEqual(report, dict(report, ok=True, value=None))
        # Only the two presentation windows are shown: "home" is hidden.
        self.assertEqual(len(self.session.find_windows(PRESENTER_TITLE)), 1)
        # The window manager gives the focus on its own time, after the layout.
        self.assertTrue(wait_until(lambda: self.session.active_window() == show.presenter),
                        f"focus on {self.session.active_window()}, not the presenter window")
        hints = self.session.tool("xprop", "-id", str(show.presenter), "_MOTIF_WM_HINTS")
        self.assertRegex(hints, r"=\s*0x2, 0x0, 0x0")  # decorations flag set, none wanted
        self.assertTrue(wait_until(lambda: os.path.exists(show.prefs)))
        self.assertEqual(show.saved(), json.dumps({"display": DUMMY1, "notesDisplay": DUMMY0},
                                                  separators=(",", ":")))

        # The display list and the choice.
        answer = show.ok("presenter", {"action": "displays"})
        self.assertEqual(sorted(answer), ["presenterSelected", "screens", "selected"])
        self.assertEqual(answer["selected"], DUMMY1)
        self.assertEqual(answer["presenterSelected"], DUMMY0)
        self.assertEqual([screen["id"] for screen in answer["screens"]], [DUMMY0, DUMMY1])
        self.assertEqual(answer["screens"][0], {"id": DUMMY0, "label": "DUMMY0", "left": 0,
                                                "top": 0, "width": 1920, "height": 1080,
                                                "scale": 1, "isPrimary": True})
        self.assertFalse(answer["screens"][1]["isPrimary"])

        # An unknown id changes nothing; "display" with DUMMY0 swaps.
        show.refused("slides", {"action": "display", "id": "5:5:NOWHERE"},
                     "The selected display disconnected")
        show.refused("slides", ["notesDisplay", "0:0:dummy0"], "The selected display disconnected")
        self.assertEqual(self.show.placed(show.slides), (RIGHT, True))
        self.assertIsNone(show.ok("slides", {"action": "display", "id": DUMMY0}))
        show.wait_placed(show.slides, LEFT)
        show.wait_placed(show.presenter, RIGHT)
        self.assertEqual(show.saved(), json.dumps({"display": DUMMY0, "notesDisplay": DUMMY1},
                                                  separators=(",", ":")))
        # And back with "notesDisplay".
        self.assertIsNone(show.ok("presenter", ["notesDisplay", DUMMY0]))
        show.wait_placed(show.slides, RIGHT)
        show.wait_placed(show.presenter, LEFT)

        # Full screen off and on again: back where it was.
        self.assertIsNone(show.ok("presenter", ["fullscreen"]))
        show.wait_not_fullscreen(show.slides)
        self.assertIsNone(show.ok("slides", {"action": "fullscreen"}))
        show.wait_placed(show.slides, RIGHT)
        show.wait_placed(show.presenter, LEFT)

        # "presenter" with a notes display shows and focuses the presenter.
        # The slides window has the focus first, so that the presenter's is
        # the request's doing.
        self.session.tool("xdotool", "windowactivate", str(show.slides))
        self.assertTrue(wait_until(lambda: self.session.active_window() == show.slides),
                        f"focus on {self.session.active_window()}, not the slides window")
        self.assertIsNone(show.ok("slides", ["presenter"]))
        self.assertTrue(wait_until(lambda: self.session.active_window() == show.presenter),
                        f"focus on {self.session.active_window()}, not the presenter window")
        self.assertEqual(show.placed(show.slides), (RIGHT, True))

        # "end" ends the program with exit code 0.
        self.control.submit("slides", "await window.__VELTO_PRESENTER__.request(['end']);")
        self.assertEqual(show.program.wait(), 0)


class UnplugTest(PresentationCase):
    def test_one_monitor_left_lays_out_again_and_refuses_the_notes_display(self):
        show = self.open()
        show.start_laid_out()
        self.session.xrandr("--output", "DUMMY1", "--off")
        self.session.xrandr("--query")
        answer = wait_until(lambda: (lambda a: a if len(a["screens"]) == 1 else None)(
            show.ok("presenter", ["displays"])), BOUND, 0.5)
        self.assertTrue(answer, "the display list never lost DUMMY1")
        self.assertEqual(answer["selected"], DUMMY0)
        self.assertIsNone(answer["presenterSelected"])
        # The slides take the one monitor; the presenter window is hidden.
        show.wait_placed(show.slides, LEFT)
        self.assertTrue(wait_until(lambda: not self.session.find_windows(PRESENTER_TITLE)))
        show.refused("slides", ["notesDisplay", DUMMY0], "The selected display disconnected")
        self.assertIsNone(show.ok("slides", ["display", DUMMY0]))

        # "presenter" without a notes display takes the slides out of full
        # screen and brings the presenter window up.
        self.assertIsNone(show.ok("slides", ["presenter"]))
        show.wait_not_fullscreen(show.slides)
        presenter = show.window(PRESENTER_TITLE)
        self.assertTrue(wait_until(lambda: self.session.active_window() == presenter))
        # The flag went off with it: "fullscreen" now puts the slides back.
        self.assertIsNone(show.ok("presenter", ["fullscreen"]))
        show.wait_placed(show.slides, LEFT)


class MessageTest(PresentationCase):
    def test_messages_both_ways_with_the_limit_and_hostile_payloads(self):
        show = self.open()
        show.start_laid_out()

        payload = {"zeta": [1, 2.5, None, True], "alpha": {"b": "x", "a": "y"}}
        self.assertIsNone(show.ok("presenter", {"action": "message", "payload": payload}))
        self.assertEqual(self.received("slides"), [payload])
        self.assertIsNone(show.ok("slides", ["message", None]))
        self.assertEqual(self.received("presenter"), [None])
        # Through the channel, as the pages send them.
        self.control.run("slides", "window.__VELTO_PRESENTER__.channel().postMessage({n: 7});")
        self.assertEqual(self.received("presenter"), [{"n": 7}])

        # Exactly 16384 bytes of compact JSON pass; one more does not.
        exact = "x" * (16384 - 2)
        self.assertEqual(len(json.dumps(exact, separators=(",", ":"))), 16384)
        self.assertIsNone(show.ok("presenter", ["message", exact]))
        self.assertEqual(self.received("slides"), [exact])
        show.refused("presenter", ["message", exact + "y"], TOO_LARGE)

        hostile = [
            "</script><script>window.__PWNED__ = 1</script>",
            "\"); window.__PWNED__ = 2; (\"",
            "'); window.__PWNED__ = 3; //",
            "\\\" \\\\ \\u0041 \\",
            "line\u2028separator\u2029paragraph",
            {"</script>": "<!--", "`${window.__PWNED__ = 4}`": ["*/", "\n\r\t\u0000"]},
            "\U0001F600 \u00e9",
        ]
        for value in hostile:
            self.assertIsNone(show.ok("slides", {"action": "message", "payload": value}))
        got = self.received("presenter", len(hostile))
        self.assertEqual(got, hostile)
        for view in ("presenter", "slides"):
            self.assertIsNone(self.control.run(view, "return window.__PWNED__ ?? null;"))
        errors = [r for r in self.service.reports if r.get("event") == "script-error"]
        self.assertEqual(errors, [])

    def test_pages_that_are_not_the_presentation_and_malformed_requests(self):
        show = self.open()
        show.start_laid_out()
        for request, message in [
                ({}, "missing field `action`"),
                ([], "missing field `action`"),
                ({"action": "Display"}, "unknown variant `Display`" + UNKNOWN_TAIL),
                (["ready", 1], "invalid length 1, expected 0 elements"),
                (["message"],
                 "invalid length 0, expected struct variant Request::Message with 1 element")]:
            show.refused("presenter", request, INVALID + message)
        done, answer = self.control.invoke("presenter", {"other": 1})
        self.assertFalse(done)
        self.assertEqual(answer, INVALID + "command presenter_request missing required key request")

        # The presenter window, sent to another path of the same origin.
        session_id = page_session_id(self.service, "presenter")
        other = self.service.presentation_url("other", view="probe-path", session=session_id)
        self.control.navigate("presenter", other, "probe-path")
        done, answer = self.control.invoke("probe-path", {"request": ["displays"]})
        self.assertEqual((done, answer), (False, NOT_MEMBER))

        # The same path without the session.
        bare = self.service.presentation_url(view="probe-bare")
        self.control.navigate("probe-path", bare, "probe-bare")
        done, answer = self.control.invoke("probe-bare", {"request": ["end"]})
        self.assertEqual((done, answer), (False, NOT_MEMBER))
        self.assertIsNone(show.program.popen.poll())

        # A session pair with another value first, then the right one: admitted.
        both = (self.service.presentation_url(view="probe-both") +
                "&session=wrong&session=" + session_id)
        self.control.navigate("probe-bare", both, "probe-both")
        done, answer = self.control.invoke("probe-both", {"request": ["displays"]})
        self.assertTrue(done, answer)
        self.assertEqual(answer["selected"], DUMMY1)


if __name__ == "__main__":
    unittest.main()
