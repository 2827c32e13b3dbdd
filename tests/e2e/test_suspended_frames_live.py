"""Code that runs in frames of its own beside the main thread (greenlets, a started thread, the
loops of an event loop policy), edited while it runs: the saved function takes its new code for
the next call, the frames that are parked in it finish their old code, and nothing the top level
made them from is made again, as in a python3 run of the saved files."""
import pytest

SCHEDULER = """
import threading
import time

from greenlet import getcurrent, greenlet

LOG = []


def work(name):
    n = 0
    while True:
        n += 1
        LOG.append(f"{name}-{n}-one")
        getcurrent().parent.switch()


def beat():
    while True:
        time.sleep(0.02)


def label():
    return "one"


WORKERS = [greenlet(work) for _ in range(2)]
BY_NAME = {"solo": greenlet(work)}
T = threading.Thread(target=beat, daemon=True)
T.start()
"""

SCHEDULER_MAIN = """
import time
import sched

first = sched.T
greenlets = [*sched.WORKERS, sched.BY_NAME["solo"]]
for tick in range(1, 10000):
    for i, g in enumerate([*sched.WORKERS, sched.BY_NAME["solo"]]):
        g.switch(f"g{i}") if tick == 1 else g.switch()
    same = sched.T is first and [*sched.WORKERS, sched.BY_NAME["solo"]] == greenlets
    print(sched.label(), same, *sched.LOG, flush=True)
    sched.LOG.clear()
    time.sleep(0.05)
"""


def test_greenlets_and_a_thread_the_top_level_made_go_on_when_their_function_is_edited(
        project):
    # `work` and `beat` edited: the statements that gave them to `greenlet(...)` and `Thread(...)`
    # are the same, and python3 runs none of them again. Made anew, the greenlets would be the
    # engine thread's (`cannot switch to a different thread`), starting over, and `T` the save
    # run's thread beside the program's.
    pytest.importorskip("greenlet")
    module = project.file("sched.py", SCHEDULER)
    project.file("main.py", SCHEDULER_MAIN)
    program = project.run("main.py")
    program.wait_for(lambda line: line.startswith("one True g0-3-one"))
    edited = SCHEDULER.replace('-one")', '-two")').replace("0.02", "0.03") \
        .replace('return "one"', 'return "two"')
    at = program.save_until(module, edited, lambda line: line.startswith("two "))
    at = program.wait_for(lambda line: True, after=at + 1)
    word, same, *log = program.lines[at].split()
    n = int(log[0].split("-")[1])
    assert (same, log) == ("True", [f"g0-{n}-one", f"g1-{n}-one", f"g2-{n}-one"]), \
        program.lines[at]
    assert n > 3 and "Error" not in program.stderr, program.stderr


LOOP_SETUP = """
import asyncio


class TaggedPolicy(asyncio.DefaultEventLoopPolicy):
    def new_event_loop(self):
        loop = super().new_event_loop()
        loop.tag = "one"
        return loop


asyncio.set_event_loop_policy(TaggedPolicy())


def label():
    return "one"
"""

LOOP_MAIN = """
import asyncio
import time
import setup


async def step():
    return setup.label()


loop = asyncio.new_event_loop()
asyncio.set_event_loop(loop)
while True:
    fresh = asyncio.new_event_loop()
    print(asyncio.get_event_loop().run_until_complete(step()), asyncio.get_event_loop() is loop,
          fresh.tag, isinstance(asyncio.get_event_loop_policy(), setup.TaggedPolicy), flush=True)
    fresh.close()
    time.sleep(0.05)
"""


def test_the_policy_that_a_top_level_sets_stays_the_programs_with_its_loops(project):
    # The save's run sets a new `TaggedPolicy()`, which knows nothing of the loop that the main
    # thread set in the program's: `asyncio.get_event_loop()` would make another loop there, and
    # what the program scheduled on its own would never run. The program's policy stays, and
    # takes the saved `new_event_loop`.
    module = project.file("setup.py", LOOP_SETUP)
    project.file("main.py", LOOP_MAIN)
    program = project.run("main.py")
    program.wait_for("one True one True")
    at = program.save_until(module, LOOP_SETUP.replace('"one"', '"two"'),
                            lambda line: line.startswith("two "))
    at = program.wait_for(lambda line: True, after=at + 1)
    assert program.lines[at] == "two True two True", program.lines[at]


ASKED_SETUP = """
import asyncio
from asyncio import set_event_loop_policy


class TaggedPolicy(asyncio.DefaultEventLoopPolicy):
    def new_event_loop(self):
        loop = super().new_event_loop()
        loop.tag = "one"
        return loop


asyncio.set_event_loop_policy(TaggedPolicy())
loop = asyncio.get_event_loop()


def label():
    return "one"
"""

ASKED_MAIN = """
import asyncio
import time
import types
import setup


async def step():
    return setup.label()


while True:
    fresh = asyncio.new_event_loop()
    setter = asyncio.set_event_loop_policy
    own = type(setter) is types.FunctionType and setter is asyncio.events.set_event_loop_policy
    own = own and setup.set_event_loop_policy is setter
    print(setup.loop.run_until_complete(step()), asyncio.get_event_loop() is setup.loop,
          fresh.tag, type(asyncio.get_event_loop_policy()).__name__, own, flush=True)
    fresh.close()
    time.sleep(0.05)
"""

OTHER_POLICY = """

class OtherPolicy(asyncio.DefaultEventLoopPolicy):
    def new_event_loop(self):
        loop = super().new_event_loop()
        loop.tag = "other"
        return loop


asyncio.set_event_loop_policy(OtherPolicy())
"""


@pytest.mark.parametrize("edit, shown", [
    # The same class set again: the program's policy stays, with the loop the main thread has.
    (lambda text: text.replace('"one"', '"two"'), "two True two TaggedPolicy True"),
    # Another class, the statement edited: it takes over, and the main thread's
    # `get_event_loop()` makes it a loop of its own as in a fresh run.
    (lambda text: text.replace('return "one"', 'return "two"').replace(
        "\nasyncio.set_event_loop_policy(TaggedPolicy())\n", OTHER_POLICY),
     "two False other OtherPolicy True"),
], ids=["same class", "another class"])
def test_a_top_level_that_sets_the_policy_then_asks_for_the_loop_takes_its_saves(
        project, edit, shown):
    # `asyncio.get_event_loop()` after the run's `set_event_loop_policy(...)` asks the run's new
    # policy, which has no loop for the reload's thread: the run is given the lent loop there, so
    # the save applies; the program's threads see asyncio's own setter (the module's name for it
    # too) and none of the engine's loops.
    module = project.file("setup.py", ASKED_SETUP)
    project.file("main.py", ASKED_MAIN)
    program = project.run("main.py")
    program.wait_for("one True one TaggedPolicy True")
    at = program.save_until(module, edit(ASKED_SETUP), lambda line: line.startswith("two "))
    at = program.wait_for(lambda line: True, after=at + 1)
    assert program.lines[at] == shown, program.describe()
    assert "no current event loop" not in program.stderr, program.describe()


HUB_MAIN = """
import time

from greenlet import greenlet

COUNT = [0]


def tick():
    return "one"


def loop():
    while True:
        COUNT[0] += 1
        print(tick(), COUNT[0], flush=True)
        time.sleep(0.05)


HUB = greenlet(loop)
HUB.switch()
"""


def test_a_main_file_whose_top_level_switched_into_a_greenlet_takes_its_saves(project):
    # The main thread runs the hub's frames; the module body waits in the main greenlet, on no
    # thread's stack. The save's run stops before `HUB.switch()`, as before any running
    # top-level statement: run again, the hub's loop would count anew on the engine's thread
    # and keep the save from being applied.
    pytest.importorskip("greenlet")
    main = project.file("main.py", HUB_MAIN)
    program = project.run("main.py")
    program.wait_for("one 3")
    at = program.save_until(main, HUB_MAIN.replace('return "one"', 'return "two"'),
                            lambda line: line.startswith("two "))
    at = program.wait_for(lambda line: True, after=at + 2)
    counts = [int(line.split()[1]) for line in program.lines[:at + 1]]
    assert counts == list(range(1, len(counts) + 1)), program.lines
    assert program.lines[at].startswith("two "), program.lines[at]


CHANNEL = """
from greenlet import getcurrent

GOT = []


class Channel:
    def __init__(self, size=0):
        self.size = size
        self.items = []
        self.waiter = None

    def receive(self):
        while not self.items:
            self.waiter = getcurrent()
            getcurrent().parent.switch()
        return self.items.pop(0)

    def send(self, item):
        self.items.append(item)
        if self.waiter is not None:
            waiter, self.waiter = self.waiter, None
            waiter.switch()


CH = Channel()


def label():
    return "one"


def consumer():
    while True:
        GOT.append(f"{label()}:{CH.receive()}")
"""

CHANNEL_MAIN = """
import time
from greenlet import greenlet
import chan

greenlet(chan.consumer).switch()
for tick in range(10000):
    chan.CH.send(tick)
    print(*chan.GOT, flush=True)
    chan.GOT.clear()
    time.sleep(0.05)
"""


def test_what_a_parked_greenlet_waits_in_stays_when_a_save_edits_its_statement(project):
    # The consumer is parked in `CH.receive()`, as a task waits in `await Q.get()`: made anew,
    # `CH` would take the sends while the consumer waits in the old one (and the new one, made
    # on the engine's thread, could not switch to it).
    pytest.importorskip("greenlet")
    module = project.file("chan.py", CHANNEL)
    project.file("main.py", CHANNEL_MAIN)
    program = project.run("main.py")
    program.wait_for("one:3")
    edited = CHANNEL.replace("CH = Channel()", "CH = Channel(size=10)") \
        .replace('return "one"', 'return "two"')
    at = program.save_until(module, edited, lambda line: line.startswith("two:"))
    at = program.wait_for(lambda line: True, after=at + 1)
    n = int(program.lines[at - 1].split(":")[1])
    assert program.lines[at] == f"two:{n + 1}", program.lines[at - 1:]
    assert "Error" not in program.stderr, program.stderr


ENTERED = """
import contextlib

EVENTS = []


@contextlib.contextmanager
def opened(name):
    EVENTS.append(f"enter-one {name}")
    try:
        yield name
    finally:
        EVENTS.append(f"exit-one {name}")


def label():
    return "one"


{enter}
"""

ENTERED_MAIN = """
import time
import res

print(*res.EVENTS, flush=True)
while res.label() == "one":
    time.sleep(0.05)
{leave}
print(*res.EVENTS, flush=True)
"""


@pytest.mark.parametrize("enter, leave", [
    ('CM = opened("top")\nCM.__enter__()', "res.CM.__exit__(None, None, None)"),
    ('STACK = contextlib.ExitStack()\nNAME = STACK.enter_context(opened("top"))',
     "res.STACK.close()"),
], ids=["entered", "exit-stack"])
def test_a_context_manager_that_the_top_level_entered_stays_open_when_its_body_is_edited(
        project, enter, leave):
    # Its generator waits at the `yield`, as one that the top level advanced: the program's
    # `__exit__` (or the stack's `close()`) finishes the code it entered, as python3 finishes a
    # suspended frame. Made anew, `CM` or `STACK` would be the save run's, entered over that
    # run's `EVENTS`, and the program's block would never be left.
    text = ENTERED.replace("{enter}", enter)
    module = project.file("res.py", text)
    project.file("main.py", ENTERED_MAIN.replace("{leave}", leave))
    program = project.run("main.py")
    program.wait_for("enter-one top")
    program.save_until(module, text.replace("-one {name}", "-two {name}")
                       .replace('return "one"', 'return "two"'), "enter-one top exit-one top")
    assert program.finish() == 0, program.describe()


LOOP_MODULE = """
import asyncio

LOOP = asyncio.new_event_loop()
LOOP.set_debug(True)


def label():
    return "one"
"""

LOOP_MODULE_MAIN = """
import asyncio

import loopmod


async def ping():
    return "pong"


def poke():
    try:
        return asyncio.run_coroutine_threadsafe(ping(), loopmod.LOOP).result(timeout=1)
    except TimeoutError:
        return "unanswered"


async def main():
    while True:
        running = asyncio.get_running_loop()
        print(loopmod.label(), running is loopmod.LOOP, await asyncio.to_thread(poke), flush=True)
        await asyncio.sleep(0.05)


loopmod.LOOP.run_until_complete(main())
"""


@pytest.mark.parametrize("edit", [
    # the statement that configures the loop edited, the loop's own unchanged
    lambda text: text.replace("set_debug(True)", "set_debug(False)"),
    # configuring statements added
    lambda text: text.replace("LOOP.set_debug(True)\n", "LOOP.set_debug(True)\n"
                              "LOOP.slow_callback_duration = 0.5\n"
                              "LOOP.set_exception_handler(lambda loop, context: None)\n"),
    # the loop's own statement edited
    lambda text: text.replace("asyncio.new_event_loop()", "asyncio.SelectorEventLoop()"),
], ids=["configuration edited", "configuration added", "loop edited"])
def test_an_event_loop_that_a_module_made_stays_the_running_one_through_its_saves(
        project, edit):
    # The main file runs `loopmod.LOOP`; a save that edits one of its statements would make the
    # module a new loop that nothing runs, on which what the program schedules through
    # `loopmod.LOOP` waits forever. The running loop stays the module's.
    module = project.file("loopmod.py", LOOP_MODULE)
    project.file("main.py", LOOP_MODULE_MAIN)
    program = project.run("main.py")
    program.wait_for("one True pong")
    at = program.save_until(module, edit(LOOP_MODULE).replace('"one"', '"two"'),
                            lambda line: line.startswith("two "))
    at = program.wait_for(lambda line: True, after=at + 1)
    assert program.lines[at] == "two True pong", program.lines[at]
    assert "Error" not in program.stderr, program.stderr
