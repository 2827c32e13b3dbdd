"""Programs debugged through `pydev_proxy` under the real debugger back end (pydevd), driven by
a fake IDE on 127.0.0.1: the stack the IDE is shown, breakpoints across reloads and in a
symlinked project, the proxy's rewrite of the back end's command line, a full reload followed
into the child, and a run without a debugger, which loads none of it."""
import json

import pytest

from conftest import PYTHON, Project
from fake_ide import ENVIRONMENT


PROXY = [PYTHON, "-m", "tolvane", "pydev_proxy"]


def debugged(project, ide, *words, env=None, options=()):
    """The program run as the IDE starts it, `python3 -m tolvane pydev_proxy <pydevd.py>
    <options> --file <words>`, and the back end's connection to the IDE."""
    program = project.run(*words, command=ide.proxy_command(*options),
                          env={**ENVIRONMENT, **(env or {})})
    return program, ide.accept()


HELPER = """\
def twice(fn, value):
    return fn(value) * 2
"""

CALLER = """\
import helper

def f(value):
    return value + 1

print("result", helper.twice(f, 1), flush=True)
from tolvane.tolcore.utils.logger_module import logger
print("initial", [[len(lines) for lines in record.data.values()]
                  for record in logger.buffered_handler.buffer
                  if record.msg == "Initial breakpoints"], flush=True)
"""


@pytest.mark.parametrize("breakpoints_by", ["LINE", "ID"])
def test_the_stack_ends_at_the_main_module_without_engine_or_back_end_frames(project, ide,
                                                                             breakpoints_by):
    project.file("helper.py", HELPER)
    app = project.file("app.py", CALLER)
    program, debugger = debugged(project, ide, "app.py")
    debugger.version(breakpoints_by)
    debugger.set_breakpoint(app, 4)
    debugger.run()
    stop = debugger.wait_suspend()
    assert stop.where() == [("f", "app.py", 4), ("twice", "helper.py", 2),
                            ("<module>", "app.py", 6)]
    debugger.resume(stop.thread_id)
    program.wait_for("result 4")
    # The engine described the IDE's breakpoints once: one file, one line.
    program.wait_for("initial [[1]]")
    assert program.finish() == 0


MODULE = """\
def f(trigger):
    if trigger.exists():
        return {hit}
    return {idle}
"""

MAIN = """\
import pathlib
import time
import m

trigger = pathlib.Path("go")
while True:
    value = m.f(trigger)
    print("value", value, flush=True)
    if value not in (0, 10):
        trigger.unlink()
    time.sleep(0.02)
"""


def hit_and_resume(program, debugger, trigger, shown):
    trigger.touch()
    stop = debugger.wait_suspend()
    assert stop.where() == [("f", "m.py", 3), ("<module>", "main.py", 7)]
    debugger.resume(stop.thread_id)
    program.wait_for(shown, after=len(program.lines))


@pytest.mark.parametrize("breakpoints_by, linked", [("LINE", False), ("ID", False), ("LINE", True)],
                         ids=["by line", "by id", "symlinked project"])
def test_a_breakpoint_hits_before_and_after_a_reload_of_its_function(project, ide, tmp_path,
                                                                     breakpoints_by, linked):
    if linked:
        real = tmp_path / "real"
        real.mkdir()
        (tmp_path / "link").symlink_to(real)
        shown = Project(tmp_path / "link", project.home)
        shown.programs = project.programs
        project = shown
    module = project.file("m.py", MODULE.format(hit=1, idle=0))
    project.file("main.py", MAIN)
    program, debugger = debugged(project, ide, "main.py")
    debugger.version(breakpoints_by)
    # The IDE names the file as the user opened it: through the link, for a linked project.
    debugger.set_breakpoint(module, 3)
    debugger.run()
    program.wait_for("value 0")
    trigger = project.root / "go"
    hit_and_resume(program, debugger, trigger, "value 1")
    # Saved while no thread is held there: the function takes the new code, no frame restarts.
    program.save_until(module, MODULE.format(hit=2, idle=10), "value 10")
    hit_and_resume(program, debugger, trigger, "value 2")


WORK = """\
import time
def work():
    value = 0
    value += 1
    print("line five", flush=True)
    return value
"""

STEER = """\
import builtins, pathlib, threading, time, types
import m

def steer():
    # What frame reloading does on the reload thread once it restarted the held frame.
    while not pathlib.Path("held").exists():
        time.sleep(0.01)
    bridge = builtins.__zt_core__.debugger
    work = types.SimpleNamespace(name="work", span=types.SimpleNamespace(body_start_line=4),
                                 root=types.SimpleNamespace(path=pathlib.Path("m.py").absolute()))
    bridge.stop_at(line=5, thread_id=threading.main_thread().ident, symbol=work)
    print("left", [(b.file.name, b.line) for b in bridge.breakpoints_in()], flush=True)

threading.Thread(target=steer, daemon=True).start()
m.work()
time.sleep(30)
"""


@pytest.mark.parametrize("breakpoints_by", ["LINE", "ID"])
def test_stop_at_runs_the_held_thread_to_a_line_and_leaves_no_breakpoint(project, ide,
                                                                         breakpoints_by):
    work = project.file("m.py", WORK)
    project.file("main.py", STEER)
    program, debugger = debugged(project, ide, "main.py")
    debugger.version(breakpoints_by)
    debugger.set_breakpoint(work, 3)
    debugger.run()
    assert debugger.wait_suspend().top.line == 3
    (project.root / "held").touch()
    stop = debugger.wait_suspend()
    assert stop.where()[0] == ("work", "m.py", 5)
    debugger.resume(stop.thread_id)
    program.wait_for("line five")
    program.wait_for("left [('m.py', 3)]")


FAKE_BACK_END = """\
import json, sys

class PyDB:
    def set_trace_for_frame_and_parents(self, frame, **kwargs):
        pass

def get_global_debugger():
    return None

def main():
    print(json.dumps(sys.argv), flush=True)
"""

REWRITES = [
    (["entry.py", "--port", "5", "--file", "app.py", "-v"], {},
     ['"entry.py"', "--module", "--port", "5", "--file", "tolvane", "run", "app.py", "-v"]),
    (["-u", "entry.py", "--file", "app.py"], {},
     ['"entry.py"', "--module", "--file", "tolvane", "run", "app.py"]),
    (["entry.py", "--module", "--file", "pkg.tool", "x"], {},
     ['"entry.py"', "--module", "--module", "--file", "tolvane", "run", "-m", "pkg.tool", "x"]),
    (["entry.py", "--file", "app.py", "--module"], {},
     ['"entry.py"', "--module", "--file", "tolvane", "run", "app.py", "--module"]),
    (["entry.py", "--file", "app.py", "--file", "b.py"], {},
     ['"entry.py"', "--module", "--file", "tolvane", "run", "app.py", "--file", "b.py"]),
    (["entry.py", "--port", "5", "--file", "app.py"], {"ZT_FULLRELOADONDESYNC": "True"},
     ['"entry.py"', "--module", "--port", "5", "--multiprocess", "--file", "tolvane", "run",
      "app.py"]),
    (["entry.py", "--multiproc", "--file", "app.py"], {"ZT_FULLRELOADONDESYNC": "True"},
     ['"entry.py"', "--module", "--multiproc", "--file", "tolvane", "run", "app.py"]),
]


@pytest.mark.parametrize("words, env, argv", REWRITES, ids=[
    "options and arguments", "a leading flag", "--module before --file",
    "--module after --file", "--file twice", "full reload: children followed",
    "full reload: the IDE's own choice"])
def test_pydev_proxy_hands_the_back_end_the_run_command(project, words, env, argv):
    # The project's folder comes first on the module path: its pydevd is the one imported.
    project.file("pydevd.py", FAKE_BACK_END)
    program = project.run(*words, command=PROXY, env=env)
    assert program.finish() == 0, program.describe()
    assert json.loads(program.lines[-1]) == argv


def test_pydev_proxy_without_a_file_is_one_red_line(project):
    project.file("pydevd.py", FAKE_BACK_END)
    program = project.run("entry.py", "--port", "5",
                          command=PROXY)
    assert program.finish() == 1
    assert len(program.err) == 1 and "--file" in program.err[0] and program.lines == []


LOOP = """\
import m
print("started", flush=True)
while True:
    m.step()
"""

STEP = """\
import pathlib, time

class Kind{base}:
    pass

def step():
    if pathlib.Path("go").exists():
        print("stopped here", flush=True)
    time.sleep(0.02)
"""


def test_a_full_reload_is_followed_into_the_restarted_child(project, ide):
    """The proxy passes --multiprocess: the supervisor and each child it starts connect to the
    IDE, which sets its breakpoints in each."""
    step = project.file("m.py", STEP.format(base=""))
    project.file("main.py", LOOP)
    program, supervisor = debugged(project, ide, "main.py", env={"ZT_FULLRELOADONDESYNC": "True"})
    supervisor.version()
    supervisor.run()
    go = project.root / "go"
    for new_base in ("(Exception)", None):
        child = ide.accept()
        child.version()
        child.set_breakpoint(step, 8)
        mark = len(program.lines)
        child.run()
        program.wait_for("started", after=mark)
        go.touch()
        stop = child.wait_suspend()
        assert stop.where() == [("step", "m.py", 8), ("<module>", "main.py", 4)]
        child.resume(stop.thread_id)
        program.wait_for("stopped here", after=mark)
        go.unlink()
        if new_base:
            # A changed base class cannot be applied in place: the program restarts.
            project.file("m.py", STEP.format(base=new_base))


PROBE = """\
import builtins, sys
def f():
    return 1
print("pydevd" in sys.modules, any(m.startswith("_pydevd") for m in sys.modules),
      "tolvane.tolcore.pydevd_bridge" in sys.modules, flush=True)
core = builtins.__zt_core__
print(core.debugger, core.frame_instrumenter, core.frame_reload_manager, flush=True)
print(sorted(n for n in f.__code__.co_varnames + f.__code__.co_names if "zt" in n),
      hasattr(builtins, "__zt_sys__"), flush=True)
"""


def test_without_a_debugger_nothing_of_it_is_loaded_or_instrumented(project):
    project.file("app.py", PROBE)
    program = project.run("app.py")
    assert program.finish() == 0, program.describe()
    assert program.lines == ["False False False", "None None None", "[] False"]
