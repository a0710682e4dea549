"""The deadline, in seconds, for any awaited event of the session, the
program, a page or a tool: generous, because a busy machine may take many
times longer than an idle one, and the same everywhere. A wait that ends
sooner ends as soon as its event comes; a bound is never a pause. (Its own
module so that the fake service, which the harness imports, can use it.)"""

BOUND = 60.0
