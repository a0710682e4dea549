"""Message payloads between the two presentation pages with the real program:
what a page builds as an ordinary object goes as JSON.stringify writes it
(methods and undefined left out, toJSON honoured), a lone surrogate arrives
as U+FFFD, and a payload nested too deep is refused with its own text."""

import json
import unittest

from presentation import PresentationCase

TOO_DEEP = "invoke refused: an argument is nested deeper than 128 levels"


def nested(levels):
    value = 0
    for _ in range(levels):
        value = [value]
    return value


def unordered(values):
    """Messages are relayed by separate tasks: their order is not kept."""
    return sorted(json.dumps(value, sort_keys=True) for value in values)


class PayloadTest(PresentationCase):
    def test_payloads_go_as_json_writes_them_and_deep_ones_are_refused(self):
        show = self.open()
        show.start_laid_out()

        # Through the channel, as the pages send them.
        self.control.run("slides", r"""
            const channel = window.__VELTO_PRESENTER__.channel();
            channel.postMessage({slide: 3, render() {}});
            channel.postMessage("x\ud800y");
            channel.postMessage([1, undefined, () => 2, "\ud83d\ude00", "\udc00\ud800"]);
            channel.postMessage({at: new Date(0), skipped: undefined,
                                 notes: {toJSON() { return "as text"; }}});
        """)
        got = self.received("presenter", 4)
        self.assertEqual(unordered(got), unordered([
            {"slide": 3},
            "x\ufffdy",
            [1, None, None, "\U0001F600", "\ufffd\ufffd"],
            {"at": "1970-01-01T00:00:00.000Z", "notes": "as text"},
        ]))

        # The request object and the payload are inside the argument, which
        # may nest 128 levels: a payload of 127 levels is the deepest.
        self.assertIsNone(show.ok("presenter", {"action": "message", "payload": nested(127)}))
        self.assertEqual(self.received("slides", 1), [nested(127)])
        show.refused("presenter", {"action": "message", "payload": nested(128)}, TOO_DEEP)
        # Far deeper than the test's own JSON writer goes: built in the page.
        answer = self.control.run("presenter", """
            let value = 0;
            for (let i = 0; i < 20000; i++) value = [value];
            try {
              await window.__VELTO_PRESENTER__.request({action: "message", payload: value});
              return "answered";
            } catch (error) {
              return String(error);
            }
        """)
        self.assertEqual(answer, TOO_DEEP)
        self.assertIsNone(show.program.popen.poll())
        errors = [r for r in self.service.reports if r.get("event") == "script-error"]
        self.assertEqual(errors, [])


if __name__ == "__main__":
    unittest.main()
