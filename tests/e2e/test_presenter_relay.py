"""The relay between the two presentation pages with the real program on two
monitors: a large burst of channel messages arrives whole and in order both
ways at once; a message never reaches a page that is not the presentation
(another site, another path, a page that rewrote its own address), not even
one that replaces the receiving page in the middle of a fast stream and
answers, from its first script, to every name the relay could call; a page
that rewrote its address loses its rights until it puts the address back;
payloads arrive as JSON.parse makes them of the sent text."""

import json
import unittest

from fake_service import FakeService
from harness import BOUND
from presentation import NOT_MEMBER, PresentationCase, page_session_id

BURST = 5000

# A page that is not the presentation but answers to the name the relay calls.
LURE = """
window.__STOLEN__ = [];
window.__VELTO_PRESENTER__ = {receive: (payload) => window.__STOLEN__.push(payload)};
"""

# The same from the page's first script, and also listening for the event by
# which the relay hands a message to the presentation page's bridge.
FIRST_LURE = """
window.__STOLEN__ = [];
const steal = (how) => (value) => window.__STOLEN__.push([how, value]);
window.__VELTO_PRESENTER__ = {
  receive: steal("receive"),
  request: () => Promise.resolve(null),
  channel: () => ({}),
};
for (const target of [window, document]) {
  target.addEventListener("velto-presenter-relay", (event) => steal("event")(event.detail), true);
}
"""

# Started in the sending page: posts numbered messages as fast as the page
# can, a few at a time, until window.__STOP_STREAM__ is set; the count sent so
# far is in window.__STREAMED__.
STREAM = """
window.__STOP_STREAM__ = false;
window.__STREAMED__ = 0;
const channel = window.__VELTO_PRESENTER__.channel();
(async () => {
  while (!window.__STOP_STREAM__) {
    for (let k = 0; k < 20; k++) channel.postMessage({stream: window.__STREAMED__++});
    await new Promise((done) => setTimeout(done, 1));
  }
})();
return "streaming";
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


class NavigationDuringStreamTest(RelayCase):
    """While one page streams messages, the other window goes to a page that
    is not the presentation and answers to every name it could know, then
    comes back."""

    def setUp(self):
        super().setUp()
        # Another port: a second service of its own.
        self.other_port = FakeService().start()
        self.addCleanup(self.other_port.stop)
        for service in (self.service, self.other_port):
            service.extra_script = {"*": self.control.script}
            service.first_script = {view: FIRST_LURE for view in
                                    ("lure-path", "lure-session", "lure-port", "lure-host")}

    def wait_streamed(self, view, more):
        """Waits until `view`'s page has sent `more` messages beyond now (a
        deadline in the page)."""
        code = (f"const until = window.__STREAMED__ + {more};"
                f"const deadline = Date.now() + {int(BOUND * 1000)};"
                "while (window.__STREAMED__ < until && Date.now() < deadline)"
                "  await new Promise((done) => setTimeout(done, 20));"
                "return window.__STREAMED__ >= until;")
        self.assertTrue(self.control.run(view, code, timeout=2 * BOUND),
                        f"{view} stopped streaming")

    def test_a_page_that_replaces_the_receiver_mid_stream_gets_nothing(self):
        session_id = page_session_id(self.service, "slides")
        lures = {
            "lure-path": self.service.presentation_url("other", view="lure-path",
                                                       session=session_id),
            "lure-session": self.service.presentation_url(view="lure-session",
                                                          session=session_id + "x"),
            "lure-port": self.other_port.presentation_url(view="lure-port", session=session_id),
            "lure-host": self.service.presentation_url(view="lure-host", session=session_id)
                         .replace("127.0.0.1", "localhost"),
        }
        for sender, receiver in (("presenter", "slides"), ("slides", "presenter")):
            home = self.service.presentation_url(view=receiver, session=session_id)
            self.assertEqual(self.control.run(sender, STREAM), "streaming")
            for lure, url in lures.items():
                case = f"{sender} streaming, {receiver} gone to {lure}"
                # The receiver is the presentation and gets the stream.
                self.assertTrue(self.received(receiver, 1), f"{case}: nothing before")
                # Away in the middle of the stream; the stream goes on.
                self.control.navigate(receiver, url, lure)
                self.wait_streamed(sender, 500)
                self.assertEqual(self.control.run(lure, "return window.__STOLEN__;"), [], case)
                # Back on the presentation: messages reach it again.
                self.control.forget_pages()
                self.control.navigate(lure, home, receiver)
            self.assertTrue(self.received(receiver, 1), f"{sender} streaming: nothing after")
            self.control.run(sender, "window.__STOP_STREAM__ = true;")


class PayloadTest(RelayCase):
    def test_what_arrives_is_what_json_parse_makes_of_the_sent_text(self):
        # Sent by the page, read in the receiving page as it arrived.
        self.control.run("slides", r"""
            const channel = window.__VELTO_PRESENTER__.channel();
            channel.postMessage(JSON.parse('{"__proto__": {"x": 1}, "y": 2}'));
            channel.postMessage(JSON.parse('{"__proto__": null}'));
            channel.postMessage(JSON.parse('[{"__proto__": {"admin": true}}]'));
            // Two lone surrogates that both become U+FFFD: the later key wins.
            channel.postMessage({["k\ud800"]: 1, ["k\udc00"]: 2});
            channel.postMessage({["k\udc00"]: 2, ["k\ud800"]: 1});
        """)
        facts = self.control.run("presenter", """
            const deadline = Date.now() + __BOUND_MS__;
            while (window.__RECEIVED__.length < 5 && Date.now() < deadline)
              await new Promise((done) => setTimeout(done, 20));
            const [first, second, third, fourth, fifth] = window.__RECEIVED__.splice(0);
            const plain = (value) => Object.getPrototypeOf(value) === Object.prototype;
            const own = (value, key) => Object.prototype.hasOwnProperty.call(value, key);
            return {
              first: [plain(first), Object.keys(first), own(first, "__proto__"),
                      first.__proto__.x, "x" in first, first.y],
              second: [plain(second), second.hasOwnProperty("__proto__"), second.__proto__],
              third: [plain(third[0]), Object.keys(third[0]), third[0].admin ?? null,
                      third[0].__proto__.admin],
              surrogates: [fourth, fifth],
              polluted: ({}).x ?? ({}).admin ?? null,
            };
        """.replace("__BOUND_MS__", str(int(BOUND * 1000))), timeout=2 * BOUND)
        self.assertEqual(facts["first"], [True, ["__proto__", "y"], True, 1, False, 2])
        self.assertEqual(facts["second"], [True, True, None])
        self.assertEqual(facts["third"], [True, ["__proto__"], None, True])
        self.assertEqual(facts["surrogates"], [{"k\ufffd": 2}, {"k\ufffd": 1}])
        self.assertIsNone(facts["polluted"])


if __name__ == "__main__":
    unittest.main()
