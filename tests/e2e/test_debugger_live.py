"""Programs edited while the debugger back end (pydevd, through `pydev_proxy`, driven by the
fake IDE) holds one of their functions at a breakpoint: after the save and the resume, the
program goes on as a fresh python3 run of the saved files would, and stops nowhere the user did
not ask it to."""
import pytest

from fake_ide import debugged, held_at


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


PLAIN = """\
def work(n):
    total = n
    total += 1
    return "old", total
"""

CACHED = """\
import functools


@functools.lru_cache(maxsize=None)
def work(n):
    total = n
    total += 1
    return "new", total * 10
"""

TAGGED = """\
import functools


def tagged(tag):
    def decorate(function):
        @functools.wraps(function)
        def wrapper(*args):
            return tag, *function(*args)
        return wrapper
    return decorate


@tagged("{tag}")
def work(n):
    total = n
    total += 1
    return "{word}", total * {scale}
"""

THREE_CALLS = """\
import m

for i in range(3):
    print("r", *m.work(i), flush=True)
"""

# (the held module's text, the line held, its saved text, the line the restarted call stops at,
# what the held call shows after the save: the calls below it finish their old code)
REMADE = [
    (PLAIN, 3, CACHED, 7, "r new 10"),
    (TAGGED.format(tag="a", word="old", scale=1), 16,
     TAGGED.format(tag="b", word="new", scale=10), 16, "r a new 10"),
]


@pytest.mark.parametrize("text, line, saved, stop_line, shown", REMADE,
                         ids=["decorator added", "decorator argument edited"])
def test_a_held_function_whose_save_makes_it_anew_restarts_with_its_new_code(
        project, ide, text, line, saved, stop_line, shown):
    # A save that adds or edits a decorator makes the function anew (the name is bound to a new
    # value) rather than giving the live function new code: the held call runs the new
    # definition, stopped at its counterpart of the held line.
    module = project.file("m.py", text)
    project.file("main.py", THREE_CALLS)
    program, debugger = debugged(project, ide, "main.py")
    held_at(debugger, module, line)

    project.file("m.py", saved)
    stop = debugger.wait_suspend()
    assert stop.top.line == stop_line, stop.where()
    debugger.resume(stop.thread_id)
    assert program.finish() == 0, program.describe()
    fresh = project.python("main.py")
    assert fresh.finish() == 0
    assert program.lines == [shown] + fresh.lines[1:], program.describe()
    assert debugger.suspends_so_far() == 2
