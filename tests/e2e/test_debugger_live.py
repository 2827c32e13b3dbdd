"""Programs edited while the debugger back end (pydevd, through `pydev_proxy`, driven by the
fake IDE) holds one of their functions at a breakpoint: after the save and the resume, the
program goes on as a fresh python3 run of the saved files would, and stops nowhere the user did
not ask it to."""
import pytest

from fake_ide import ENVIRONMENT, FakeIde


@pytest.fixture
def ide():
    with FakeIde() as made:
        yield made


def debugged(project, ide, *words):
    program = project.run(*words, command=ide.proxy_command(), env=ENVIRONMENT)
    debugger = ide.accept()
    debugger.version("LINE")
    return program, debugger


def held_at(debugger, file, line):
    """Runs the program to the IDE's breakpoint at `line` of `file`, which the IDE then takes
    away again: the thread stays held there."""
    debugger.set_breakpoint(file, line)
    debugger.run()
    stop = debugger.wait_suspend()
    assert stop.top.line == line, stop.where()
    debugger.remove_breakpoint(file, line)
    return stop


BRANCH = """\
def work(n):
    total = n
    if n >= {least}:
        total += 1
    return "{word}", total
"""

CALLS = """\
import time
import m

for i in range(6):
    print("r", *m.work(i), flush=True)
    time.sleep(0.1)
print("end", flush=True)
"""


def test_a_restarted_call_that_skips_its_line_leaves_no_stop_for_later_calls(project, ide):
    # Held in a branch that the saved code no longer takes for the held call: the restarted call
    # returns without passing its line, and the next calls, which take the branch again, run
    # through as under python3.
    module = project.file("m.py", BRANCH.format(least=0, word="old"))
    project.file("main.py", CALLS)
    program, debugger = debugged(project, ide, "main.py")
    held_at(debugger, module, 4)

    project.file("m.py", BRANCH.format(least=1, word="new"))
    assert program.finish() == 0, program.describe()
    fresh = project.python("main.py")
    assert fresh.finish() == 0
    assert program.lines == fresh.lines == [
        "r new 0", "r new 2", "r new 3", "r new 4", "r new 5", "r new 6", "end"]
    assert debugger.suspends_so_far() == 1
