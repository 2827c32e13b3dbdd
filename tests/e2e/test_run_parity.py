"""Where a program under the engine and under plain python3 must not differ: its main module's
name and spec, its compiler's warnings, pickling, every form of the main guard across saves,
multiprocessing's spawn and forkserver pools, Ctrl-C, a standard output that is data, argv[0],
and the supervised child that ends with its supervisor."""
import json
import os
import pathlib
import shutil
import signal
import subprocess
import time

import pytest

from conftest import BUILD, PYTHON, TIMEOUT, environment

NAME_PROBE = """
import importlib, json, logging, marshal, pickle, sys

class Point:
    pass

if __name__ == "__main__":
    spec = None if __spec__ is None else __spec__.name
    print(json.dumps({
        "print": __name__,
        "repr": repr(__name__),
        "exact_str": type(__name__) is str,
        "hash": hash(__name__) == hash("__main__"),
        "marshal": marshal.dumps(__name__).hex(),
        "logger": logging.getLogger(__name__).name,
        "in_dict": "__main__" in {__name__: 1},
        "class_module": Point.__module__,
        "pickled_class": pickle.dumps(Point).hex(),
        "pickled_instance": type(pickle.loads(pickle.dumps(Point()))) is Point,
        "spec": spec,
        "package": __package__,
        "second_module": None if spec is None else
                         importlib.import_module(spec) is not sys.modules["__main__"],
    }), flush=True)
"""


@pytest.mark.parametrize("words, spec", [
    (["app.py"], None),
    (["-m", "pkg.tool"], "pkg.tool"),
    (["-m", "pkg"], "pkg.__main__"),
], ids=["file", "module", "package"])
def test_the_main_modules_name_and_spec_are_pythons(project, words, spec):
    for name in ("app.py", "pkg/tool.py", "pkg/__main__.py"):
        project.file(name, NAME_PROBE)
    project.file("pkg/__init__.py", "")
    runs = [project.python(*words), project.run(*words)]
    assert [p.finish() for p in runs] == [0, 0], runs[1].describe()
    plain, engine = (json.loads(p.own_lines[-1]) for p in runs)
    assert engine == plain, runs[1].describe()
    assert plain["spec"] == spec and plain["exact_str"] and plain["pickled_instance"]


@pytest.mark.parametrize("main", [
    "import helper\nprint(len('ab') is 2)\n",
    "import helper\nif __name__ == '__main__':\n    print(len('ab') is 2)\n",
], ids=["script", "main guard"])
def test_the_compilers_warnings_of_the_program_are_shown_as_by_python(project, main):
    project.file("app.py", main)
    project.file("helper.py", "value = 2\nsame = value is 2\n")
    warnings = []
    for start in (project.run, project.python):
        # Each compiles what it loads: no compiled file of an earlier run serves.
        shutil.rmtree(project.root / "__pycache__", ignore_errors=True)
        program = start("app.py")
        assert program.finish() == 0, program.describe()
        warnings.append([line for line in program.stderr.splitlines() if "Warning" in line])
    engine, plain = warnings
    assert engine == plain and len(plain) == 2, program.describe()


GUARDED = """
import threading, time
ENABLED = True

def value():
    return 1

def loop():
    while True:
        print("value", value(), flush=True)
        time.sleep(0.05)

{guard}
    print("guard ran", flush=True)
    {body}
"""

GUARDS = [
    'if __name__ == "__main__":',
    'if "__main__" == __name__:',
    'if __name__ == "__main__" and ENABLED:',
    'if ENABLED and "__main__" == __name__:',
    'if __name__ in ("__main__",):',
    'if __name__ in {"__main__", "app"}:',
]


@pytest.mark.parametrize("guard", GUARDS)
@pytest.mark.parametrize("body", ["loop()", "threading.Thread(target=loop).start()"],
                         ids=["the guard runs on", "the guard has returned"])
def test_every_guard_form_runs_once_and_a_save_reaches_the_running_program(project, guard,
                                                                            body):
    source = GUARDED.format(guard=guard, body=body)
    main = project.file("app.py", source)
    program = project.run("app.py")
    program.wait_for("value 1")
    at = program.save_until(main, source.replace("return 1", "return 2"), "value 2")
    program.wait_for("value 2", after=at + 1)
    assert program.lines.count("guard ran") == 1, program.describe()


POOL = """
import multiprocessing, sys

def square(x):
    return x * x

if __name__ == "__main__":
    with multiprocessing.get_context(sys.argv[1]).Pool(2) as pool:
        print("squares", pool.map(square, range(5)), flush=True)
"""


@pytest.mark.parametrize("method", ["spawn", "forkserver"])
@pytest.mark.parametrize("words", [["app.py"], ["-m", "pkg.app"]], ids=["file", "module"])
def test_spawned_pools_work_on_the_main_modules_functions(project, method, words):
    project.file("app.py", POOL)
    project.file("pkg/__init__.py", "")
    project.file("pkg/app.py", POOL)
    program = project.run(*words, method)
    assert program.finish() == 0, program.describe()
    assert program.own_lines == ["squares [0, 1, 4, 9, 16]"]


INTERRUPTED = """
import atexit, sys, time
atexit.register(lambda: print("atexit", flush=True))
try:
    print("running", flush=True)
    while True:
        time.sleep(0.05)
except KeyboardInterrupt:
    if sys.argv[1] == "handle":
        # A second interrupt now would cut the clean-up short.
        time.sleep(0.5)
        print("handled", flush=True)
        sys.exit(4)
    raise
finally:
    print("finally", flush=True)
"""


@pytest.mark.parametrize("supervised", [False, True], ids=["in process", "supervised"])
@pytest.mark.parametrize("mode, code, lines", [
    ("leave", 0, ["finally", "atexit"]),
    ("handle", 4, ["handled", "finally", "atexit"]),
])
def test_ctrl_c_runs_the_programs_clean_up_then_ends_with_its_code(project, supervised, mode,
                                                                   code, lines):
    project.file("app.py", INTERRUPTED)
    env = {"ZT_FULLRELOADONDESYNC": "True"} if supervised else {}
    program = project.run("app.py", mode, env=env)
    program.wait_for("running")
    program.interrupt()
    assert program.finish() == code, program.describe()
    assert program.own_lines == ["running", *lines]
    assert "Traceback" not in program.stderr, program.describe()


BUILTINS = """
import time
SIZE = __builtins__.len("{text}")

def size():
    return (type(__builtins__).__name__, SIZE)

if __name__ == "__main__":
    while True:
        print("size", *size(), flush=True)
        time.sleep(0.05)
"""


@pytest.mark.parametrize("words", [["app.py"], ["-m", "app"]], ids=["file", "module"])
def test_the_main_modules_builtins_are_the_builtins_module_also_in_a_save(project, words):
    main = project.file("app.py", BUILTINS.format(text="abc"))
    program = project.run(*words)
    program.wait_for("size module 3")
    program.save_until(main, BUILTINS.format(text="abcd"), "size module 4")
    assert "Error" not in program.stderr, program.describe()


HOOKED = """
import sys

def hook(kind, value, traceback):
    print("hook", kind.__name__, value, traceback.tb_frame.f_code.co_name, flush=True)
    if sys.argv[1] == "failing":
        raise RuntimeError("in the hook")

def main():
    sys.excepthook = hook
    raise KeyError("uncaught")

main()
"""


@pytest.mark.parametrize("supervised", [False, True], ids=["in process", "supervised"])
@pytest.mark.parametrize("mode", ["plain", "failing"])
def test_an_uncaught_error_goes_to_the_hook_the_program_set(project, supervised, mode):
    project.file("app.py", HOOKED)
    env = {"ZT_FULLRELOADONDESYNC": "True"} if supervised else {}
    plain, engine = project.python("app.py", mode), project.run("app.py", mode, env=env)
    assert (plain.finish(), engine.finish()) == (1, 1), engine.describe()
    assert engine.lines == plain.lines == ["hook KeyError 'uncaught' <module>"]
    if mode == "failing":
        # Python names the hook's error, then the program's.
        for text in ("Error in sys.excepthook:", "RuntimeError: in the hook",
                     "Original exception was:", "KeyError: 'uncaught'"):
            assert text in plain.stderr and text in engine.stderr, engine.describe()
    else:
        assert plain.stderr == "" and "Traceback" not in engine.stderr, engine.describe()


LEFT_OPEN = """
import sys
LOG = open("out.log", "w")
LOG.write("line one\\n")
DATA = open("data.bin", "wb")
DATA.write(b"bytes")
sys.exit(int(sys.argv[1]))
"""


@pytest.mark.parametrize("code", [0, 3])
def test_files_the_program_left_open_hold_what_it_wrote(project, code):
    # The interpreter's finalisation closes them, and writes what their buffers still held.
    project.file("app.py", LEFT_OPEN)
    written = []
    for start in (project.python, project.run):
        program = start("app.py", str(code))
        assert program.finish() == code, program.describe()
        written.append(((project.root / "out.log").read_text(),
                        (project.root / "data.bin").read_bytes()))
    assert written[1] == written[0] == ("line one\n", b"bytes")


WARNING = """
import warnings

def work():
    warnings.warn("{text}")
"""


def test_a_warning_of_saved_code_shows_the_saved_line(project):
    helper = project.file("helper.py", WARNING.format(text="w1"))
    project.file("app.py", """
        import time, warnings, helper
        warnings.simplefilter("always")
        def show(message, category, filename, lineno, file=None, line=None):
            text = warnings.formatwarning(message, category, filename, lineno)
            print(" | ".join(part.strip() for part in text.strip().splitlines()), flush=True)
        warnings.showwarning = show
        while True:
            helper.work()
            time.sleep(0.05)
    """)
    program = project.run("app.py")
    program.wait_for(lambda line: line.endswith('helper.py:5: UserWarning: w1 | '
                                                'warnings.warn("w1")'))
    # Two lines more above it: the warning is two lines lower, with its new text.
    program.save_until(helper, "# one\n# two\n" + WARNING.format(text="w2"),
                       lambda line: "UserWarning: w2" in line)
    at = program.wait_for(lambda line: "UserWarning: w2" in line)
    assert program.lines[at].endswith('helper.py:7: UserWarning: w2 | warnings.warn("w2")'), \
        program.describe()


REACHING = """
import inspect, warnings
warnings.warn("{text}", stacklevel=2)
STACK = [frame.function for frame in inspect.stack()][:{most}]
"""


def test_a_saved_modules_body_reads_no_stack_of_the_engines(project):
    # At the first import the warning names the importer's line, as under python3; a save runs
    # the body below no frame, as python3 runs a main module, not below the engine's thread.
    helper = project.file("helper.py", REACHING.format(text="w1", most=20))
    project.file("app.py", """
        import time, warnings
        warnings.simplefilter("always")
        import helper
        while True:
            print("stack", helper.STACK[0], len(helper.STACK), flush=True)
            time.sleep(0.05)
    """)
    program = project.run("app.py")
    program.wait_for(lambda line: line.startswith("stack <module>"))
    assert "app.py:4: UserWarning: w1" in program.stderr, program.describe()
    program.save_until(helper, REACHING.format(text="w2", most=10), "stack <module> 1")
    program.wait_for_error("sys:1: UserWarning: w2")
    assert "threading.py" not in program.stderr, program.describe()


DATA = """
import json, helper
print(json.dumps({"values": [helper.value(), 2], "text": "only data"}))
"""


def test_standard_output_is_the_programs_data_alone(project):
    project.file("helper.py", "def value():\n    return 1\n")
    project.file("app.py", DATA)
    # The logo, the first run's notice and the verbose reload lines are all on.
    loud = {"ZT_PRINTLOGO": "True", "ZT_VERBOSE": "True"}
    plain, engine = project.python("app.py"), project.run("app.py", env=loud)
    assert (plain.finish(), engine.finish()) == (0, 0), engine.describe()
    assert engine.lines == plain.lines == ['{"values": [1, 2], "text": "only data"}']
    assert "Tolvane" in engine.stderr and "Building cache" in engine.stderr


def test_a_running_programs_output_keeps_the_reload_lines_out(project):
    helper = project.file("helper.py", "def value():\n    return 1\n")
    project.file("app.py", """
        import time, helper
        while True:
            print("value", helper.value(), flush=True)
            time.sleep(0.05)
    """)
    program = project.run("app.py", env={"ZT_PRINTLOGO": "True", "ZT_VERBOSE": "True"})
    program.wait_for("value 1")
    program.save_until(helper, "def value():\n    return 2\n", "value 2")
    # A save that cannot be applied: its notice goes to standard error as well.
    project.file("helper.py", "def other():\n    return 3\n")
    program.wait_for_error("rolled back")
    program.wait_for_error("Update Function: helper.value")
    assert all(line in ("value 1", "value 2") for line in program.lines), program.describe()


def test_a_file_that_is_not_python_source_is_named_as_such(project):
    project.file("notes.txt", "shopping list\n")
    program = project.run("notes.txt")
    assert program.finish() == 1
    assert program.lines == [] and '"notes.txt" is not a Python source file' in program.stderr


def test_a_script_run_by_its_path_sees_the_path_as_typed(project):
    script = project.file("bin/tool", "#!/usr/bin/env python3\nimport sys\nprint(sys.argv)\n")
    script.chmod(0o755)
    plain, engine = project.python("./bin/tool", "x"), project.run("./bin/tool", "x")
    assert (plain.finish(), engine.finish()) == (0, 0), engine.describe()
    assert engine.lines == plain.lines == ["['./bin/tool', 'x']"]


def ended(pid):
    """The process is gone, or a zombie its new parent has not reaped."""
    try:
        state = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError):
        return True
    return state in ("Z", "X")


LOOP = """
import os, time
print("child", os.getpid(), os.environ.get("ZT_SUPERVISOR_PID"), flush=True)
while True:
    time.sleep(0.05)
"""


def test_a_supervised_child_ends_when_its_supervisor_is_killed(project):
    project.file("app.py", LOOP)
    program = project.run("app.py", env={"ZT_FULLRELOADONDESYNC": "True"})
    line = program.lines[program.wait_for(lambda line: line.startswith("child"))]
    _, pid, inherited = line.split()
    # The program's own children are not tied to the supervisor.
    assert inherited == "None"
    os.kill(program.proc.pid, signal.SIGKILL)  # the supervisor alone, not its group
    deadline = time.monotonic() + TIMEOUT
    while not ended(int(pid)):
        assert time.monotonic() < deadline, "the child outlived its supervisor"
        time.sleep(0.05)


def test_a_child_whose_supervisor_died_before_it_started_ends_at_once(project):
    project.file("app.py", LOOP)
    # Its parent is not the supervisor it names: that one is gone.
    program = project.run("app.py", env={"ZT_RUN": "True", "ZT_SUPERVISOR_PID": "1"})
    assert program.finish() == -signal.SIGKILL
    assert program.lines == []


def test_the_demo_leaves_its_folder_with_the_original_text(tmp_path):
    build = tmp_path / "build"
    build.mkdir()
    (build / "python").symlink_to(BUILD / "python")
    examples = pathlib.Path(__file__).parents[2] / "examples"
    done = subprocess.run([PYTHON, str(examples / "demo.py"), str(build)],
                          env=environment(tmp_path), capture_output=True, text=True,
                          timeout=4 * TIMEOUT)
    assert done.returncode == 0, done.stdout + done.stderr
    greeting = "greeting.py"
    assert (build / "demo" / greeting).read_text() == (examples / "greeter" / greeting).read_text()


THREAD_NAMES = """
import threading
import time

import m


def work():
    pass


def names():
    thread = threading.Thread(target=work)
    timer = threading.Timer(0, work)
    for started in (thread, timer):
        started.start()
        started.join()
    return thread.name, timer.name


print("first", *names(), flush=True)
while m.f() == 1:
    time.sleep(0.05)
print("after", *names(), flush=True)
"""


def test_the_programs_unnamed_threads_are_numbered_as_by_python(project):
    # The engine's threads and watchdog's observer, emitters and buffers (made once the
    # program runs, and again for a save) take no number of the default names.
    module = project.file("m.py", "def f():\n    return 1\n")
    project.file("main.py", THREAD_NAMES)
    program = project.run("main.py")
    program.wait_for("first Thread-1 (work) Thread-2")
    program.save_until(module, "def f():\n    return 2\n", "after Thread-3 (work) Thread-4")
