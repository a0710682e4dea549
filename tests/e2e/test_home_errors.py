"""Launch errors on the home window, with the real program: a first start
whose link fails (a ticket too long, an expired link, an exchange answer
that is not JSON) shows its text in the home page's status line, also when
the home page is slow to load (its page process stopped while the error is
reported), when a second start fails while home is still loading, and again
after home's page process was replaced. The status line is read from the
page as a person copies it."""

import os
import re
import signal
import threading
import unittest

from harness import BOUND, FakeService, Session, wait_until
from home_page import (home_window, new_page_process, page_lines, page_processes, process_age,
                       stopped_process, wait_for_status)
from presentation import EXPIRED, velto_link

TICKET = "tk-home-errors-3c9d"
TOO_LONG = "x" * 101
INVALID_TICKET = "Invalid launch ticket"
NOT_JSON = "error decoding response body"
# WebKitGTK ends the whole program when a page process dies before it has
# finished its launch hand-shake; a page process is given this long to be
# up before it is killed.
SETTLED_SECONDS = 3


def error_line(message):
    return "^Velto Presenter: " + re.escape(message) + "$"


class HeldExchange:
    """An exchange scenario that answers `status` and `body` once released
    (at most the event bound later), so that a test can act while the launch waits."""

    def __init__(self, status, body):
        self.answer = (status, body)
        self.release = threading.Event()

    def __call__(self, _record):
        self.release.wait(BOUND)
        return self.answer


class HomeErrorsTest(unittest.TestCase):
    def test_a_first_start_that_fails_shows_its_text_on_home(self):
        with FakeService() as service, Session() as session:
            for scenario, ticket, message in [
                ("ok", TOO_LONG, INVALID_TICKET),
                ("unauthorized", TICKET, EXPIRED),
                ("broken", TICKET, NOT_JSON),
            ]:
                with self.subTest(message=message):
                    service.exchange_scenario = scenario
                    program = session.start([velto_link(service, ticket)])
                    try:
                        program.wait_for_stderr(error_line(message), timeout=BOUND)
                        lines = wait_for_status(session, message)
                        self.assertEqual(lines.count(message), 1, lines)
                    finally:
                        program.stop()

    def test_a_home_page_stopped_while_the_error_comes_still_shows_it(self):
        with FakeService() as service, Session() as session:
            held = HeldExchange(401, b'{"error":"expired"}')
            service.exchange_scenario = held
            program = session.start([velto_link(service, TICKET)])
            # Home's page process, stopped as early as it can be found: the
            # page is slow to load (or to do anything) when the error comes.
            page = new_page_process(program.pid)
            with stopped_process(page):
                service.wait_for_exchange(timeout=BOUND)
                held.release.set()
                program.wait_for_stderr(error_line(EXPIRED), timeout=BOUND)
            wait_for_status(session, EXPIRED)
            self.assertEqual(page_processes(program.pid), [page])

    def test_a_second_start_that_fails_while_home_is_loading_shows_it(self):
        with FakeService() as service, Session() as session:
            program = session.start([])
            page = new_page_process(program.pid)
            with stopped_process(page):
                done = session.run([velto_link(service, TOO_LONG)], timeout=BOUND)
                self.assertEqual(done.returncode, 0)
                program.wait_for_stderr(error_line(INVALID_TICKET), timeout=BOUND)
            wait_for_status(session, INVALID_TICKET)

    def test_the_error_comes_back_when_home_page_process_is_replaced(self):
        with FakeService() as service, Session() as session:
            service.exchange_scenario = "broken"
            program = session.start([velto_link(service, TICKET)])
            program.wait_for_stderr(error_line(NOT_JSON), timeout=BOUND)
            wait_for_status(session, NOT_JSON)
            page = page_processes(program.pid)[0]
            self.assertTrue(wait_until(lambda: (process_age(page) or 0) >= SETTLED_SECONDS, BOUND))
            os.kill(page, signal.SIGKILL)
            new_page_process(program.pid, known=[page])
            # The new page answers its first call anew; the error stays.
            wait_for_status(session, NOT_JSON)
            self.assertTrue(program.running())


if __name__ == "__main__":
    unittest.main()
