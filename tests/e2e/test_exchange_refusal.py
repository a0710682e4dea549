"""A refused ticket exchange with the real program: the service's 401 arrives
at once but its body trickles in; the launch reports the expired link as soon
as the head is there and hangs up without reading the body."""

import re
import unittest

from harness import BOUND, FakeService, Session
from presentation import EXPIRED, velto_link

TICKET = "tk-e2e-refused-3a90"


class RefusedExchangeTest(unittest.TestCase):
    def test_a_refusal_is_reported_at_its_head_and_its_body_is_not_read(self):
        with FakeService() as service, Session() as session:
            service.exchange_scenario = "unauthorized-trickle"
            service.slow_seconds = 25  # longer than the client's own 20 s limit
            program = session.start([velto_link(service, TICKET)])
            exchange = service.wait_for_exchange(timeout=BOUND)
            program.wait_for_stderr("^Velto Presenter: " + re.escape(EXPIRED) + "$", timeout=BOUND)
            # The line came while the body was still on its way, and the
            # client hung up rather than read on.
            self.assertNotEqual(exchange.get("body_sent"), True)
            service.wait_for_exchange(lambda e: "body_sent" in e, timeout=BOUND)
            self.assertIs(exchange["body_sent"], False)
            self.assertEqual(exchange["json"], {"ticket": TICKET})
            self.assertTrue(program.running())
            self.assertNotIn(TICKET, program.stderr_text)


if __name__ == "__main__":
    unittest.main()
