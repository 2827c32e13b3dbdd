"""Programs edited as a user edits them while the IDE's debugger (pydevd through `pydev_proxy`,
driven by the fake IDE) holds one of their threads in a way the other debugger tests do not:
stepped into a function, stopped on a definition's own line, held beside the user's log points
and conditional breakpoints. After the save the held frame restarts with its new code, stops
where the user stood, and the program ends as a fresh python3 run of the saved files does."""
import pytest

from fake_ide import FakeIde, debugged, held_at


@pytest.fixture
def ide():
    with FakeIde() as made:
        yield made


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
