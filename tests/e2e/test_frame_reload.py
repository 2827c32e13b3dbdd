"""Frames that the debugger holds while their file changes, under the real debugger back end
(pydevd) through `pydev_proxy`, driven by the fake IDE: a held function restarts with its new
code and stops at the line that corresponds to where it stood; new code that fails parks the
frame at an error breakpoint until the file is fixed; module and class bodies restart; frames
the interpreter cannot move keep their old code; a plug-in's mementos follow the frames."""
import json

import pytest

from conftest import Project
from fake_ide import debugged, held_at

RED = "\x1b[38;2;255;0;0m"


def no_suspend_while(program, debugger, shown, count=3):
    """The program shows `shown` `count` more times while no thread is suspended again."""
    before = debugger.suspends_so_far()
    mark = len(program.lines)
    for _ in range(count):
        mark = program.wait_for(shown, after=mark) + 1
    assert debugger.suspends_so_far() == before


WORK = """\
def work({signature}):
    total = 0
    total += 1
    return total
"""

WORK_NEW = """\
def work({signature}):
    print("new code", flush=True)
    total = 0
    total += 1
    return total, {shown}
"""

LOOP = """\
import time
import m

while True:
    print("result", m.work({call}), flush=True)
    time.sleep(0.02)
"""


def linked_project(project, tmp_path):
    """The same project reached through a symbolic link to its folder."""
    real = tmp_path / "real"
    real.mkdir()
    (tmp_path / "link").symlink_to(real)
    shown = Project(tmp_path / "link", project.home)
    shown.programs = project.programs
    return shown


ONE_ARGUMENT = ("n", "1", "n", "(1, 1)")

# (how the IDE names breakpoints, whether the project is reached through a link, the function's
# parameters, the call's arguments, what the new code returns beside the total, its result)
RESTARTS = [
    ("LINE", False, *ONE_ARGUMENT),
    ("ID", False, *ONE_ARGUMENT),
    ("LINE", True, *ONE_ARGUMENT),
    ("LINE", False, "a, /, b=2, *args, c, d=4, **kw", "1, 5, 6, c=3, z=7", "a, b, args, c, d, kw",
     "(1, 1, 5, (6,), 3, 4, {'z': 7})"),
]


@pytest.mark.parametrize("breakpoints_by, linked, signature, call, shown, result", RESTARTS,
                         ids=["by line", "by id", "symlinked project", "every parameter kind"])
def test_a_held_function_restarts_with_its_new_code_at_the_mapped_line(
        project, ide, tmp_path, breakpoints_by, linked, signature, call, shown, result):
    if linked:
        project = linked_project(project, tmp_path)
    module = project.file("m.py", WORK.format(signature=signature))
    project.file("main.py", LOOP.format(call=call))
    program, debugger = debugged(project, ide, "main.py", breakpoints_by=breakpoints_by)
    stop = held_at(debugger, module, 3)
    assert stop.where() == [("work", "m.py", 3), ("<module>", "main.py", 5)]

    mark = len(program.lines)
    project.file("m.py", WORK_NEW.format(signature=signature, shown=shown))
    stop = debugger.wait_suspend()
    # The new call stands at the old line's counterpart; the old frame that waits for its result
    # in its first line is not shown.
    assert stop.where() == [("work", "m.py", 4), ("<module>", "main.py", 5)]
    debugger.resume(stop.thread_id)
    # The restarted call ran the new code from its first line with the held call's arguments,
    # and its result is the held call's.
    program.wait_for(f"result {result}", after=mark)
    assert program.lines[mark:mark + 2] == ["new code", f"result {result}"]
    # No temporary breakpoint is left behind: the later calls run through.
    no_suspend_while(program, debugger, f"result {result}")


def test_a_held_function_restarts_when_its_breakpoint_suspends_every_thread(project, ide):
    # The IDE's "suspend all": the engine's threads, which watch the files and apply the save,
    # are not the program's and go on.
    module = project.file("m.py", WORK.format(signature="n"))
    project.file("main.py", LOOP.format(call="1"))
    program, debugger = debugged(project, ide, "main.py")
    debugger.set_breakpoint(module, 3, suspend_policy="ALL")
    debugger.run()
    stop = debugger.wait_suspend()
    assert stop.where() == [("work", "m.py", 3), ("<module>", "main.py", 5)]
    debugger.remove_breakpoint(module, 3)

    mark = len(program.lines)
    project.file("m.py", WORK_NEW.format(signature="n", shown="n"))
    stop = debugger.wait_suspend()
    assert stop.where() == [("work", "m.py", 4), ("<module>", "main.py", 5)]
    debugger.resume(stop.thread_id)
    program.wait_for("result (1, 1)", after=mark)
    assert program.lines[mark:mark + 2] == ["new code", "result (1, 1)"]


THREAD_WORK = """\
def work(name):
    total = 0
    total += 1
    return name, total
"""

THREADS_MAIN = """\
import threading
import time
import m


def loop(name, pause):
    while True:
        print("result", *m.work(name), flush=True)
        time.sleep(pause)


threading.Thread(target=loop, args=("busy", 0.005), daemon=True).start()
loop("main", 0.05)
"""

# (the new text of the held function, the lines where the held thread stops after the save)
OTHER_THREAD_SAVES = [
    (THREAD_WORK.replace("total += 1", "total += 2"), [3]),
    # Fails for the held call only: resumed from its line, it parks at its error breakpoint on
    # the first line, which every call passes.
    (THREAD_WORK.replace("total += 1", "total += 2 if name != 'main' else missing"), [3, 1]),
]


@pytest.mark.parametrize("text, lines", OTHER_THREAD_SAVES, ids=["restarted", "parked"])
def test_the_engines_stop_holds_the_restarted_thread_not_another_one_passing_its_line(
        project, ide, text, lines):
    # Another thread runs the same function all the while: the one-off breakpoints that stop the
    # restarted thread again are for that thread alone.
    module = project.file("m.py", THREAD_WORK)
    project.file("main.py", THREADS_MAIN)
    program, debugger = debugged(project, ide, "main.py")
    debugger.set_breakpoint(module, 3, condition="name == 'main'")
    debugger.run()
    held = debugger.wait_suspend()
    assert held.where() == [("work", "m.py", 3), ("loop", "main.py", 8), ("<module>", "main.py", 13)]
    debugger.remove_breakpoint(module, 3)

    project.file("m.py", text)
    for line in lines:
        stop = debugger.wait_suspend()
        assert (stop.thread_id, stop.where()[:2]) == (
            held.thread_id, [("work", "m.py", line), ("loop", "main.py", 8)])
        if line != lines[-1]:
            debugger.resume(stop.thread_id)
    mark = len(program.lines)
    program.wait_for("result busy 2", after=mark)
    assert not any(line.startswith("result main") for line in program.lines[mark:])
    assert debugger.suspends_so_far() == 1 + len(lines)


SLOW_WORK = """\
import os
import time


def work(n):
    if os.path.exists("slow"):
        time.sleep(6)
    total = 0
    total += 1
    return total
"""


def test_a_restarted_call_that_is_slow_to_reach_its_line_is_not_named_as_running_new_code(
        project, ide):
    module = project.file("m.py", SLOW_WORK)
    project.file("main.py", LOOP.format(call="1"))
    program, debugger = debugged(project, ide, "main.py")
    held_at(debugger, module, 9)

    # The restarted call sleeps past the five seconds after which new code that runs on is
    # named; the engine gives up stopping it at its line, and it runs through.
    (project.root / "slow").touch()
    mark = len(program.lines)
    project.file("m.py", SLOW_WORK.replace("total = 0", "total = 10"))
    program.wait_for("result 11", after=mark, timeout=20)
    assert "has been running for 5 seconds" not in program.stderr, program.describe()


PLAIN_WORK = WORK.format(signature="n")
BROKEN = PLAIN_WORK.replace("total += 1", "total += missing")
FIXED = PLAIN_WORK.replace("total += 1", "total += 100")


def test_new_code_that_fails_parks_at_an_error_breakpoint_until_the_file_is_fixed(project, ide):
    module = project.file("m.py", PLAIN_WORK)
    project.file("main.py", LOOP.format(call="1"))
    program, debugger = debugged(project, ide, "main.py")
    held_at(debugger, module, 3)

    project.file("m.py", BROKEN)
    stop = debugger.wait_suspend()
    assert stop.where()[0] == ("work", "m.py", 3)
    debugger.resume(stop.thread_id)
    # The failure is the user's, shown in red; the frame parks at its first line.
    program.wait_for_error("NameError: name 'missing' is not defined")
    # With the traceback of the failure: the line of the new code that raised.
    assert f'File "{module}", line 3, in work\n    total += missing' in program.stderr
    parked = debugger.wait_suspend()
    assert parked.where() == [("work", "m.py", 1), ("<module>", "main.py", 5)]
    assert RED in program.stderr
    assert not any(line.startswith("result") for line in program.lines)

    mark = len(program.lines)
    # The parked frame ran none of the fixed code's statements: it stops at the first.
    project.file("m.py", FIXED)
    stop = debugger.wait_suspend()
    assert stop.where() == [("work", "m.py", 2), ("<module>", "main.py", 5)]
    debugger.resume(stop.thread_id)
    program.wait_for("result 100", after=mark)
    # The error breakpoint, on the first line every call passes, is gone.
    no_suspend_while(program, debugger, "result 100")


ADDED = """\
def helper(n):
    total = 10
    total += 1
    return total


def work(n):
    return helper(n)
"""

# (what a save of the held module made before the hold, the function held, what it shows)
ALONE = [(None, "work", "result 1"), (ADDED, "helper", "result 11")]


@pytest.mark.parametrize("first_save, function, shown", ALONE,
                         ids=["module never saved", "function added by a save"])
def test_a_held_function_restarts_at_its_line_when_another_file_is_saved(project, ide,
                                                                           first_save, function,
                                                                           shown):
    module = project.file("m.py", PLAIN_WORK)
    project.file("other.py", "X = 1\n")
    project.file("main.py", "import other\n" + LOOP.format(call="1"))
    program, debugger = debugged(project, ide, "main.py")
    debugger.run()
    if first_save:
        program.save_until(module, first_save, shown)
    debugger.set_breakpoint(module, 3)
    assert debugger.wait_suspend().where()[0] == (function, "m.py", 3)
    debugger.remove_breakpoint(module, 3)

    mark = len(program.lines)
    project.file("other.py", "X = 2\n")
    # The held call's definition is where it was: it runs again and stops at the same line.
    stop = debugger.wait_suspend()
    assert stop.where()[0] == (function, "m.py", 3)
    debugger.resume(stop.thread_id)
    program.wait_for(shown, after=mark)
    assert "no longer in its source" not in program.stderr
    no_suspend_while(program, debugger, shown)


MODULE_LOOP = """\
import time
count = globals().get("count", 0)
while True:
    count += 1
    print("{word}", count, flush=True)
    time.sleep(0.02)
"""

CLASS_BODY = """\
import pathlib
import time

class Base:
    def hello(self):
        return "base"

class Child(Base):
    while not pathlib.Path("go").exists():
        time.sleep(0.02)

    def hello(self):
        return "{word} " + super().hello()
"""

CLASS_MAIN = """\
import m
print("hello", m.Child().hello(), flush=True)
"""

# (file held, its text with {word}, the line held at, the main program or None when the held
# file is the program, what the restarted body shows)
BODIES = [
    ("main.py", MODULE_LOOP, 5, None, "new 2"),
    ("m.py", CLASS_BODY, 10, CLASS_MAIN, "hello new base"),
]


@pytest.mark.parametrize("held, text, line, main, shown", BODIES,
                         ids=["module-body loop", "class body with super()"])
def test_a_held_module_or_class_body_restarts_with_its_new_code(project, ide, held, text, line,
                                                                main, shown):
    source = project.file(held, text.format(word="old"))
    if main:
        project.file("main.py", main)
    program, debugger = debugged(project, ide, "main.py")
    held_at(debugger, source, line)

    project.file(held, text.format(word="new"))
    stop = debugger.wait_suspend()
    assert stop.top.line == line and stop.top.file.endswith(held), stop.where()
    (project.root / "go").touch()
    debugger.resume(stop.thread_id)
    # A module body goes on in the live module's namespace, with the count it had.
    program.wait_for(shown)


def test_a_held_class_body_whose_definition_was_deleted_parks_until_it_is_back(project, ide):
    text = CLASS_BODY.format(word="new")
    source = project.file("m.py", text)
    project.file("main.py", CLASS_MAIN)
    program, debugger = debugged(project, ide, "main.py")
    held_at(debugger, source, 10)

    project.file("m.py", text.split("class Child")[0])
    program.wait_for_error("The definition of m.Child that a restarted frame runs is no longer")
    parked = debugger.wait_suspend()
    assert parked.where() == [("Child", "m.py", 8), ("<module>", "m.py", 8)]

    # Parked, it ran none of its statements: it stops at the first of its body.
    project.file("m.py", text)
    stop = debugger.wait_suspend()
    assert stop.where() == [("Child", "m.py", 9), ("<module>", "m.py", 8)]
    (project.root / "go").touch()
    debugger.resume(stop.thread_id)
    program.wait_for("hello new base")
    assert program.finish() == 0, program.describe()


GENERATOR = """\
def numbers():
    n = 0
    while True:
        n += 1
        yield "{word}", n


def probe():
    return "{word}"
"""

GENERATOR_MAIN = """\
import threading
import time
import m
from tolvane.tolcore.utils.logger_module import logger


def watch():
    # The module's code as new calls see it, and the frames the interpreter refused to move.
    while True:
        refused = sum(record.msg == "Couldn't jump" for record in logger.buffered_handler.buffer)
        print("probe", m.probe(), refused, flush=True)
        time.sleep(0.05)


threading.Thread(target=watch, daemon=True).start()
for word, n in m.numbers():
    print(word, n, flush=True)
    time.sleep(0.02)
"""

CAUGHT = """\
import pathlib


def work(n):
    try:
        if not pathlib.Path("caught").exists():
            raise ValueError(n)
    except ValueError:
        pathlib.Path("caught").touch()
    return "{word}", n


def probe():
    return "{word}"
"""

CAUGHT_MAIN = GENERATOR_MAIN.replace("for word, n in m.numbers():",
                                     "for n in range(1, 1000):\n    word, n = m.work(n)")

NESTED = """\
class Outer:
    class Inner:
        def deep(self, n):
            return "{word}", n


def probe():
    return "{word}"
"""

NESTED_MAIN = GENERATOR_MAIN.replace("for word, n in m.numbers():",
                                     "for n in range(1, 1000):\n"
                                     "    word, n = m.Outer.Inner().deep(n)")

CLOSURE = """\
def make():
    def deep(n):
        return "{word}", n
    return deep


deep = make()


def probe():
    return "{word}"
"""

CLOSURE_MAIN = GENERATOR_MAIN.replace("for word, n in m.numbers():",
                                      "for n in range(1, 1000):\n    word, n = m.deep(n)")

# (module, main program, how the IDE holds the thread, whether the engine tries to move the
# frame, which the interpreter refuses, and then lets the thread go on itself, what the user is
# told)
UNMOVABLE = [
    (GENERATOR, GENERATOR_MAIN, ("line", 5), False,
     "m.numbers goes on with its old code in the frame the debugger holds: the frame of a "
     "generator or a coroutine cannot restart. Its next call runs the new code."),
    (CAUGHT, CAUGHT_MAIN, ("exception", "ValueError"), True,
     "m.work goes on with its old code in the frame the debugger holds: the interpreter cannot "
     "move it from where it is held, and its thread runs on. Its next call runs the new code."),
    (NESTED, NESTED_MAIN, ("line", 4), False,
     "m.Outer.Inner.deep goes on with its old code in the frame the debugger holds: a method of "
     "a nested class cannot restart. Its next call runs the new code."),
    (CLOSURE, CLOSURE_MAIN, ("line", 3), False,
     "m.make.<locals>.deep goes on with its old code in the frame the debugger holds: a function "
     "defined inside another function cannot restart. Its next call runs the new code."),
]


@pytest.mark.parametrize("module, main, hold, refused, told", UNMOVABLE,
                         ids=["generator frame", "held on an exception event",
                              "method of a nested class", "closure"])
def test_a_frame_the_interpreter_cannot_move_keeps_its_old_code(project, ide, module, main, hold,
                                                                refused, told):
    source = project.file("m.py", module.format(word="old"))
    project.file("main.py", main)
    program, debugger = debugged(project, ide, "main.py")
    kind, where = hold
    if kind == "line":
        stop = held_at(debugger, source, where)
    else:
        debugger.exception_breakpoint(where, ignore_libraries=True)
        debugger.run()
        stop = debugger.wait_suspend()
        assert stop.top.name == "work"
    program.wait_for("probe old 0")
    mark = len(program.lines)

    program.save_until(source, module.format(word="new"), f"probe new {int(refused)}")
    if not refused:
        debugger.resume(stop.thread_id)
    # The held frame finishes its old code; the reload's other changes stand.
    program.wait_for(lambda line: line.startswith("old "), after=mark)
    assert debugger.suspends_so_far() == 1
    # The user is told why the held frame did not restart, once.
    assert program.err.count(told) == 1, program.describe()


TRACKER = """\
import dataclasses
import json
import sys

from tolvane.tolcore.config import BaseConfig
from tolvane.tolcore.integrations.base import Plugin, PluginMemento

created = []


def note(*words):
    with open("mementos.log", "a") as log:
        log.write(json.dumps(words) + "\\n")


@dataclasses.dataclass(eq=False)
class Note(PluginMemento):
    label: str = ""

    def restore(self):
        note("restore", self.label)

    def cleanup(self):
        note("cleanup", self.label)


@dataclasses.dataclass(eq=False)
class Tracker(Plugin):
    name = "tracker"

    def create_function_mementos(self):
        code = sys._getframe(1).f_code
        if code.co_name not in ("work", "numbers"):
            return None
        created.append(code.co_name)
        label = f"{code.co_name}#{created.count(code.co_name)}"
        note("create", label)
        return Note(plugin=self, label=label)


class Config(BaseConfig):
    def on_start(self, argv):
        import builtins
        plugins = builtins.__zt_core__.integrations.plugins
        plugins.append(Tracker(plugins))
"""

TRACKED = """\
def numbers():
    yield 1
    yield 2


def work(n):
    try:
        raise KeyError(n)
    except KeyError:
        pass
    total = sum(numbers())
    total += n
    return total
"""

TRACKED_MAIN = """\
import m
print("result", m.work(1), flush=True)
"""


def test_a_plug_ins_mementos_are_restored_on_restart_and_cleaned_once_at_return(project, ide):
    project.file("tolvane_config.py", TRACKER)
    module = project.file("m.py", TRACKED)
    project.file("main.py", TRACKED_MAIN)
    program, debugger = debugged(project, ide, "main.py")
    held_at(debugger, module, 12)

    project.file("m.py", TRACKED.replace("total += n", "total += n * 10"))
    stop = debugger.wait_suspend()
    assert stop.where()[0] == ("work", "m.py", 12)
    debugger.resume(stop.thread_id)
    program.wait_for("result 13")
    assert program.finish() == 0, program.describe()
    log = [json.loads(line) for line in (project.root / "mementos.log").read_text().splitlines()]
    assert log == [
        ["create", "work#1"], ["create", "numbers#1"], ["cleanup", "numbers#1"],
        # The held call restarts: its mementos are put back before the new code runs.
        ["restore", "work#1"],
        ["create", "work#2"], ["create", "numbers#2"], ["cleanup", "numbers#2"],
        ["cleanup", "work#2"],
        # The held call ends by returning the new call's result.
        ["cleanup", "work#1"],
    ]
