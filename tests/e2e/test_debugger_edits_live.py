"""Programs edited as a user edits them while the IDE's debugger (pydevd through `pydev_proxy`,
driven by the fake IDE) holds one of their threads in a way the other debugger tests do not:
stepped into a function, stopped on a definition's own line, held beside the user's log points
and conditional breakpoints. After the save the held frame restarts with its new code, stops
where the user stood, and the program ends as a fresh python3 run of the saved files does."""
import time

import pytest

from fake_ide import debugged, held_at


WORK = """\
def work(n):
    total = n
    total += {k}
    return total
"""

CALLS = """\
import m
for i in range(3):
    print("r", m.work(i), flush=True)
"""


@pytest.mark.parametrize("how", ["stepped into", "breakpoint on the def line"])
def test_a_function_held_on_its_first_line_restarts_at_its_first_statement(project, ide, how):
    # The thread stands on the def line, where the function's prologue begins, before the
    # prologue has run any of its statements.
    module = project.file("m.py", WORK.format(k=1))
    main = project.file("main.py", CALLS)
    program, debugger = debugged(project, ide, "main.py")
    if how == "stepped into":
        stop = held_at(debugger, main, 3)
        debugger.step_into(stop.thread_id)
    else:
        debugger.set_breakpoint(module, 1)
        debugger.run()
        # The module body defining the function stops there first.
        defining = debugger.wait_suspend()
        assert defining.top.name == "<module>", defining.where()
        debugger.resume(defining.thread_id)
    stop = debugger.wait_suspend()
    assert stop.where() == [("work", "m.py", 1), ("<module>", "main.py", 3)]
    if how != "stepped into":
        debugger.remove_breakpoint(module, 1)

    project.file("m.py", WORK.format(k=10))
    stop = debugger.wait_suspend()
    assert stop.where() == [("work", "m.py", 2), ("<module>", "main.py", 3)]
    debugger.resume(stop.thread_id)
    assert program.finish() == 0, program.describe()
    fresh = project.python("main.py")
    assert fresh.finish() == 0
    assert program.lines == fresh.lines == ["r 10", "r 11", "r 12"]


STEPS = """\
def work(n):
    total = n
    total += 1
    total += {k}
    return total
"""

# (the user's breakpoint above the held line, as keyword arguments of the IDE's command); it
# lets the thread pass on its way to the held line.
PASSED = [
    dict(expression="'at %s' % n", logpoint=True),
    dict(condition="n == 99"),
]


@pytest.mark.parametrize("above", PASSED, ids=["log point", "condition that does not hold"])
def test_a_breakpoint_above_the_held_line_that_does_not_stop_leaves_the_stop_at_the_line(
        project, ide, above):
    module = project.file("m.py", STEPS.format(k=1))
    project.file("main.py", CALLS)
    program, debugger = debugged(project, ide, "main.py", breakpoints_by="ID")
    debugger.set_breakpoint(module, 2, breakpoint_id=1, **above)
    debugger.set_breakpoint(module, 4, breakpoint_id=2)
    debugger.run()
    assert debugger.wait_suspend().where()[0] == ("work", "m.py", 4)
    debugger.remove_breakpoint(module, 2)

    project.file("m.py", STEPS.format(k=10))
    # The restarted call stands at the held line again, as the user left it.
    stop = debugger.wait_suspend()
    assert stop.where() == [("work", "m.py", 4), ("<module>", "main.py", 3)]
    debugger.resume(stop.thread_id)
    assert program.finish() == 0, program.describe()
    fresh = project.python("main.py")
    assert fresh.finish() == 0
    assert program.lines == fresh.lines == ["r 11", "r 12", "r 13"]


TICKS = STEPS + """

def tick(i):
    return i + 1
"""

# The loop thread waits in a library call when the other thread's breakpoint suspends every
# thread; once woken, its next event is the call of `tick`, where the debugger holds it.
HELD_AT_A_CALL = """\
import threading
import time
import m

ready = threading.Event()


def loop():
    i = 0
    while i < 5:
        i = m.tick(i * ready.wait())
        print("tick", i, flush=True)


threading.Thread(target=loop, daemon=True).start()
time.sleep(0.5)  # the loop thread waits in `ready.wait()`
threading.Timer(1.0, ready.set).start()
print("r", m.work(1), flush=True)
time.sleep(0.2)
"""


def test_a_thread_held_at_a_call_of_an_unchanged_function_stays_held_after_a_save(project, ide):
    module = project.file("m.py", TICKS.format(k=1))
    project.file("main.py", HELD_AT_A_CALL)
    program, debugger = debugged(project, ide, "main.py")
    debugger.set_breakpoint(module, 4, suspend_policy="ALL")
    debugger.run()
    held = [debugger.wait_suspend(), debugger.wait_suspend()]
    by_name = {stop.top.name: stop for stop in held}
    assert by_name["tick"].where()[:2] == [("tick", "m.py", 8), ("loop", "main.py", 11)]
    debugger.remove_breakpoint(module, 4)

    project.file("m.py", TICKS.format(k=10))
    stop = debugger.wait_suspend()
    assert stop.where() == [("work", "m.py", 4), ("<module>", "main.py", 18)]
    # The interpreter cannot move a frame held at a call, and `tick` did not change: its thread
    # stays where the user's "suspend all" holds it, and nothing is said about it.
    time.sleep(1)
    assert program.lines == []
    assert "goes on with its old code" not in program.stderr
    debugger.resume(by_name["tick"].thread_id)
    program.wait_for("tick 5")
    debugger.resume(stop.thread_id)
    program.wait_for("r 12")
    assert program.finish() == 0, program.describe()
