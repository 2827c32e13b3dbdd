"""Tracers and measurements that a program starts at a module's top level (its own coverage, a
trace or profile function it sets), edited while the program runs: after each save they measure
what a fresh python3 run of the saved files measures, and none is started twice."""
import pytest

from live_loop import LOOP, replace_until

MEASURED = """\
import coverage

COV = coverage.Coverage(data_file=None)
COV.start()
LABEL = "a"
"""

LATE = """\
def on_main():
    return "main"


def on_thread():
    return "thread"
"""


def test_coverage_that_a_module_starts_measures_on_after_a_save_of_that_module(project):
    # The save's run started a coverage of its own on the engine's thread, which paused the
    # program's: from then on nothing of the program was measured, on the main thread or on
    # the others ("late False False"), where a fresh run measures all along.
    pytest.importorskip("coverage")
    module = project.file("measured.py", MEASURED)
    project.file("late.py", LATE)
    project.file("main.py", """
        import threading, time
        import measured, late

        def hit(function):
            lines = measured.COV.get_data().lines(late.__file__) or []
            return function.__code__.co_firstlineno + 1 in lines

        while True:
            if measured.LABEL != "a":
                late.on_main()
                worker = threading.Thread(target=late.on_thread)
                worker.start()
                worker.join()
            print("late", measured.LABEL, hit(late.on_main), hit(late.on_thread), flush=True)
            time.sleep(0.05)
    """)
    program = project.run("main.py")
    program.wait_for("late a False False")
    start = program.save_until(module, MEASURED.replace('"a"', '"b"'),
                               lambda line: line.startswith("late b"))
    program.wait_for("late b True True", after=start)
    assert "Traceback" not in program.stderr, program.describe()


TRACING = """\
import sys

import calls


def count_a(frame, event, arg):
    if event == "call" and frame.f_code.co_name == "work":
        calls.SEEN.append("a")


def count_b(frame, event, arg):
    if event == "call" and frame.f_code.co_name == "work":
        calls.SEEN.append("b")


sys.{setter}(count_a)
"""


@pytest.mark.parametrize("setter", ["settrace", "setprofile"])
def test_a_save_that_sets_another_trace_or_profile_function_sets_it_on_the_main_thread(
        project, setter):
    # The save's run set the new function on the engine's thread (which then took it off): the
    # main thread kept `count_a`, and a save that turns the tracer off kept it tracing, where a
    # fresh run of the saved text traces with `count_b`, then not at all.
    text = TRACING.format(setter=setter)
    project.file("calls.py", "SEEN = []\n")
    module = project.file("tracing.py", text)
    project.file("main.py", LOOP.format(
        imports="import calls, tracing\ndef work():\n    pass",
        expr='"seen", calls.SEEN.clear(), work(), *calls.SEEN'))
    program = project.run("main.py")
    program.wait_for("seen None None a")
    program.save_until(module, text.replace(f"sys.{setter}(count_a)", f"sys.{setter}(count_b)"),
                       "seen None None b")
    start = replace_until(program, module, text.replace("(count_a)", "(None)"), "seen None None")
    later = program.wait_for("seen None None", after=start + 3)
    assert set(program.lines[start:later + 1]) == {"seen None None"}, program.describe()
