"""Tracers and measurements that a program starts at a module's top level (its own coverage, a
trace or profile function it sets), edited while the program runs: after each save they measure
what a fresh python3 run of the saved files measures, and none is started twice."""
import pytest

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
