"""The relay between the two presentation pages with the real program on two
monitors: a large burst of channel messages arrives whole and in order both
ways at once; a message never reaches a page that is not the presentation
(another site, another path, a page that rewrote its own address), and a page
that rewrote its address loses its rights until it puts the address back."""

import json
import unittest

from presentation import NOT_MEMBER, PresentationCase, page_session_id

BURST = 5000

# A page that is not the presentation but answers to the name the relay calls.
LURE = """
window.__STOLEN__ = [];
window.__VELTO_PRESENTER__ = {receive: (payload) => window.__STOLEN__.push(payload)};
"""


class RelayCase(PresentationCase):
    def setUp(self):
        super().setUp()
        self.open().start_laid_out()

    def send(self, view, payload):
        self.assertIsNone(self.show.ok(view, ["message", payload]))


class BurstTest(RelayCase):
    def test_a_burst_arrives_whole_and_in_order_both_ways_at_once(self):
        send = ("const channel = window.__VELTO_PRESENTER__.channel();"
                f"for (let n = 0; n < {BURST}; n++) channel.postMessage({{from: '{{view}}', n}});")
        ids = [self.control.submit(view, send.replace("{view}", view))
               for view in ("presenter", "slides")]
        for command in ids:
            self.assertTrue(self.control.result(command).get("ok"))
        for view, other in (("slides", "presenter"), ("presenter", "slides")):
            got = self.received(view, BURST)
            self.assertEqual(len(got), BURST, f"{view} got {len(got)} messages")
            self.assertTrue(all(item["from"] == other for item in got))
            numbers = [item["n"] for item in got]
            inversions = sum(1 for a, b in zip(numbers, numbers[1:]) if b < a)
            self.assertEqual(inversions, 0, f"{view}: {inversions} messages overtook another")
            self.assertEqual(numbers, list(range(BURST)))
        # Nothing more trails in.
        self.assertEqual(self.received("slides", 1, ms=300), [])


class TargetTest(RelayCase):
    def assert_not_delivered(self, view, marker):
        """`view`'s page neither stole nor received `marker` (a bounded look)."""
        code = ("const deadline = Date.now() + 1500;"
                "const seen = () => [...(window.__STOLEN__ || []), ...window.__RECEIVED__];"
                f"while (!seen().includes({json.dumps(marker)}) && Date.now() < deadline)"
                "  await new Promise((done) => setTimeout(done, 20));"
                "return seen();")
        self.assertNotIn(marker, self.control.run(view, code))

    def test_messages_reach_only_the_presentation_page(self):
        session_id = page_session_id(self.service, "slides")
        slides_url = self.service.presentation_url(view="slides", session=session_id)

        # Another path of the same server, with the session: the page defines
        # the name the relay calls.
        other = self.service.presentation_url("other", view="lure-path", session=session_id)
        self.control.navigate("slides", other, "lure-path")
        self.control.run("lure-path", LURE)
        self.send("presenter", "notes for another path")
        self.assert_not_delivered("lure-path", "notes for another path")

        # Another site: the same server under another host name.
        foreign = other.replace("127.0.0.1", "localhost").replace("lure-path", "lure-site")
        self.control.navigate("lure-path", foreign, "lure-site")
        self.control.run("lure-site", LURE)
        self.send("presenter", "notes for another site")
        self.assert_not_delivered("lure-site", "notes for another site")

        # Back on the presentation: messages flow again.
        self.control.forget_pages()
        self.control.navigate("lure-site", slides_url, "slides")
        self.send("presenter", "welcome back")
        self.assertEqual(self.received("slides"), ["welcome back"])

    def test_a_page_that_rewrote_its_address_loses_its_rights_until_it_puts_it_back(self):
        rewrite = ("window.__KEPT__ = location.href;"
                   "history.replaceState(null, '', location.pathname);"
                   "return location.href;")
        address = self.control.run("slides", rewrite)
        self.assertNotIn("session=", address)
        # Its own requests are refused, messages to it are dropped.
        self.assertEqual(self.show.request("slides", ["displays"]), (False, NOT_MEMBER))
        self.assertEqual(self.show.request("slides", ["message", 1]), (False, NOT_MEMBER))
        self.send("presenter", "while rewritten")
        self.assert_not_delivered("slides", "while rewritten")
        self.assertEqual(self.received("presenter", 1, ms=300), [])

        # Another path by pushState: the same.
        self.control.run("slides", "history.pushState(null, '', 'elsewhere' + location.search);")
        self.assertEqual(self.show.request("slides", ["displays"]), (False, NOT_MEMBER))

        # The address put back: answered and reached again.
        self.control.run("slides", "history.replaceState(null, '', window.__KEPT__);")
        done, answer = self.show.request("slides", ["displays"])
        self.assertTrue(done, answer)
        self.send("slides", "from the slides again")
        self.assertEqual(self.received("presenter"), ["from the slides again"])
        self.send("presenter", "to the slides again")
        self.assertEqual(self.received("slides"), ["to the slides again"])


if __name__ == "__main__":
    unittest.main()
