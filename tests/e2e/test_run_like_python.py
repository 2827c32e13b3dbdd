"""A program under the engine sees what plain python3 gives it: argv, __file__, sys.path[0],
sys.modules['__main__'], standard input, exit codes and its own output through a pipe."""
import json
import os
import re
import select
import signal
import subprocess
import time

import pytest

from conftest import PYTHON, TIMEOUT, environment


PROBE = """
import json, os, pickle, sys
import sibling

class Point:
    pass

info = {
    "argv": sys.argv,
    "file": __file__,
    "path0": sys.path[0],
    "main_is_this_module": sys.modules["__main__"].__dict__ is globals(),
    "name_is_main": __name__ == "__main__",
    "package": __package__,
    "stdin": sys.stdin.read(),
    "pickled": type(pickle.loads(pickle.dumps(Point()))) is Point,
    "sibling": sibling.NAME,
    "annotations": repr(globals().get("__annotations__", "absent")),
}
print(json.dumps(info), flush=True)
end = os.environ.get("PROBE_END", "return")
if end == "raise":
    raise ValueError("the probe fails")
if end == "exit":
    sys.exit(5)
"""


def info(program):
    program.finish()
    return json.loads(program.own_lines[0])


def probe_project(project, folder):
    project.file(f"{folder}/__init__.py", "")
    project.file(f"{folder}/sibling.py", "NAME = 'sibling'\n")
    project.file(f"{folder}/tool.py", PROBE.replace("import sibling", "from . import sibling"))
    project.file(f"{folder}/app.py", PROBE)


def test_a_file_sees_what_python_gives_a_script(project):
    probe_project(project, "sub")
    runs = [project.python("sub/app.py", "a", "-v", stdin="piped\n"),
            project.run("sub/app.py", "a", "-v", stdin="piped\n")]
    plain, engine = (info(p) for p in runs)
    assert engine == plain, runs[1].describe()
    assert plain["package"] is None
    assert plain["argv"] == ["sub/app.py", "a", "-v"] and plain["stdin"] == "piped\n"
    assert plain["path0"] == str(project.root / "sub") and plain["pickled"]


def test_a_module_sees_what_python_gives_dash_m(project):
    probe_project(project, "pkg")
    runs = [project.python("-m", "pkg.tool", "x"), project.run("-m", "pkg.tool", "x")]
    plain, engine = (info(p) for p in runs)
    assert engine == plain, runs[1].describe()
    assert plain["argv"] == [str(project.root / "pkg" / "tool.py"), "x"]
    assert plain["path0"] == str(project.root) and plain["package"] == "pkg"


@pytest.mark.parametrize("words", [["--", "sub/app.py", "-x", "--"],
                                   ["-u", "--", "sub/app.py", "--"],
                                   ["--", "-dash.py", "-x"]],
                         ids=["file", "after a flag", "a file named with a dash"])
def test_a_double_dash_in_front_of_the_target_ends_the_options_as_under_python(project, words):
    probe_project(project, "sub")
    project.file("-dash.py", PROBE.replace("import sibling", "from sub import sibling"))
    python_words = [word for word in words if word != "-u"]
    runs = [project.python(*python_words), project.run(*words)]
    plain, engine = (info(p) for p in runs)
    assert engine == plain, runs[1].describe()
    assert plain["argv"] == python_words[python_words.index("--") + 1:]


def test_the_main_module_under_dash_m_is_main_and_its_spec_names_the_module(project):
    project.file("pkg/__init__.py", "")
    project.file("pkg/tool.py", "print(__name__, __spec__.name, flush=True)\n")
    program = project.run("-m", "pkg.tool")
    assert program.finish() == 0
    assert program.own_lines == ["__main__ pkg.tool"]


STACK = """
import inspect, sys, traceback, warnings
warnings.simplefilter("always")

def inner():
    warnings.warn("in a function", stacklevel=3)
    return [frame.function for frame in inspect.stack()]

def depth(calls=1):
    try:
        return depth(calls + 1)
    except RecursionError:
        return calls

print("stack", [frame.function for frame in inspect.stack()], flush=True)
print("caller", sys._getframe().f_back, flush=True)
print("printed", len(traceback.extract_stack()), flush=True)
print("from a function", inner(), flush=True)
warnings.warn("at the top", stacklevel=2)
print("depth", depth(), flush=True)
"""


@pytest.mark.parametrize("config", [None, "ignored_paths = ['app.py']"],
                         ids=["watched", "unwatched"])
def test_the_stack_the_main_module_reads_begins_at_its_body_as_under_python(project, config):
    # python3 runs a script below no frame of its own: a warning whose stack level reaches past
    # the body names `sys:1`, no launcher or import machinery shows in the stack, and the
    # program goes as deep as the recursion limit lets a script go.
    project.file("app.py", STACK)
    if config:
        project.file("tolvane_config.py", "from tolvane.tolcore.config import BaseConfig\n\n"
                     f"class Config(BaseConfig):\n    {config}\n")
    shown = []
    for program in (project.python("app.py"), project.run("app.py")):
        assert program.finish() == 0, program.describe()
        shown.append((program.own_lines,
                       [line for line in program.err if "Building cache" not in line]))
    plain, engine = shown
    assert engine == plain
    assert plain[0][:2] == ["stack ['<module>']", "caller None"] and plain[0][-1] == "depth 999"
    assert plain[1] == ["sys:1: UserWarning: in a function", "sys:1: UserWarning: at the top"]


@pytest.mark.parametrize("end, code, error", [
    ("return", 0, None),
    ("raise", 1, "ValueError: the probe fails"),
    ("exit", 5, None),
])
def test_exit_codes_as_under_python(project, end, code, error):
    probe_project(project, "sub")
    for program in (project.python("sub/app.py", env={"PROBE_END": end}),
                    project.run("sub/app.py", env={"PROBE_END": end})):
        assert program.finish() == code, program.describe()
        if error:
            assert error in program.stderr
        else:
            assert "Traceback" not in program.stderr, program.describe()


@pytest.mark.parametrize("code", ["2**40 + 3", "2**70", "-2**70", "True"])
def test_an_exit_code_beyond_a_c_int_ends_as_under_python(project, code):
    # The interpreter keeps the low bits of a large code and makes one it cannot convert -1.
    project.file("big.py", f"import sys\nsys.exit({code})\n")
    plain = project.python("big.py").finish()
    program = project.run("big.py")
    assert program.finish() == plain, program.describe()
    assert "Error" not in program.stderr, program.describe()


LINES = """
import os, sys
for i in range(20000):
    print("line", i)
sys.stdout.write("no newline at the end")
if os.environ.get("PROBE_END") == "raise":
    raise SystemExit(3)
"""


@pytest.mark.parametrize("end", ["return", "raise"])
def test_the_programs_own_output_arrives_complete_and_in_order_through_a_pipe(project, end):
    project.file("lines.py", LINES)
    expected = [f"line {i}" for i in range(20000)] + ["no newline at the end"]
    for program in (project.python("lines.py", env={"PROBE_END": end}),
                    project.run("lines.py", env={"PROBE_END": end})):
        program.finish()
        assert program.own_lines == expected, program.describe()


UNREAD = """
import sys
print("never read")
sys.exit(int(sys.argv[1]))
"""


@pytest.mark.parametrize("words", [["unread.py"], ["-m", "unread"]], ids=["file", "module"])
@pytest.mark.parametrize("code", ["0", "3"])
def test_output_whose_reader_went_away_ends_as_under_python(project, words, code):
    # python3's end flushes standard output, names the BrokenPipeError that this gives and ends
    # with 120 whatever the program's own exit code.
    project.file("unread.py", UNREAD)
    shown = []
    for command in ([PYTHON], [PYTHON, "-m", "tolvane", "run"]):
        read_end, write_end = os.pipe()
        os.close(read_end)
        program = subprocess.run([*command, *words, code], cwd=project.root, stdout=write_end,
                                 stderr=subprocess.PIPE, text=True, timeout=TIMEOUT,
                                 env=environment(project.home))
        os.close(write_end)
        shown.append((program.returncode, [line for line in program.stderr.splitlines()
                                           if "Building cache" not in line]))
    plain, engine = shown
    assert engine == plain
    assert plain == (120, ["Exception ignored in: <_io.TextIOWrapper name='<stdout>' mode='w' "
                           "encoding='utf-8'>", "BrokenPipeError: [Errno 32] Broken pipe"])


OWN_STDERR = """
import sys
print("running", flush=True)
if sys.argv[1] == "log":
    sys.stderr = open("err.log", "w")
else:
    sys.stderr.close()
raise ValueError("the failure")
"""


@pytest.mark.parametrize("where", ["log", "closed"])
def test_an_uncaught_failure_goes_where_the_program_put_its_standard_error(project, where):
    # python3 writes the traceback to the stream the program set in sys.stderr; one it closed
    # leaves the process's own standard error. Either way the program ends with 1.
    project.file("app.py", OWN_STDERR)
    logs = []
    # One after the other: both write err.log, and a run started beside the other would empty
    # the file the other one wrote before it is read.
    log = project.root / "err.log"
    for start in (project.python, project.run):
        log.unlink(missing_ok=True)
        program = start("app.py", where)
        assert program.finish() == 1, program.describe()
        assert program.own_lines == ["running"]
        logs.append(log.read_text() if log.exists() else None)
        if where == "closed":
            assert "ValueError" in program.stderr and "terminate" not in program.stderr, \
                program.describe()
        else:
            assert "Traceback" not in program.stderr, program.describe()
    plain, engine = logs
    assert engine == plain
    assert where == "closed" or plain.endswith("ValueError: the failure\n")


ENDS = """
import atexit, os, sys
atexit.register(print, "at exit")
print("printed first")
sys.stderr.write("stderr without a line end, ")
end = os.environ["PROBE_END"]
if end == "message":
    sys.exit("the exit message")
if end == "raise":
    raise ValueError("the failure")
"""


def shared_log(project, words, end, engine):
    """The program's standard output and error through one pipe (`app.py > log 2>&1`), without
    colours, the traceback's frames and the engine's first-run cache notice."""
    command = ["sh", "-c", 'exec "$0" "$@" 2>&1', PYTHON] + (["-m", "tolvane", "run"] if engine
                                                              else [])
    program = project.run(*words, env={"PROBE_END": end}, command=command)
    code = program.finish()
    lines = [re.sub(r"\x1b\[[0-9;]*m", "", line) for line in program.own_lines]
    return code, [line for line in lines if line and not line.startswith(("  ", "Traceback"))
                  and "Building cache" not in line]


@pytest.mark.parametrize("words", [["ends.py"], ["-m", "ends"]], ids=["file", "module"])
@pytest.mark.parametrize("end", ["return", "message", "raise"])
def test_what_the_program_printed_comes_where_python_puts_it_at_its_end(project, words, end):
    # After a script's body python3 flushes its streams before it shows the failure or the exit
    # message and runs the atexit handlers (under -m it flushes only at the very end).
    project.file("ends.py", ENDS)
    plain = shared_log(project, words, end, engine=False)
    assert shared_log(project, words, end, engine=True) == plain
    if words == ["ends.py"]:
        assert plain[1][:2] == ["stderr without a line end, printed first",
                                {"return": "at exit", "message": "the exit message",
                                 "raise": "ValueError: the failure"}[end]]


FAILING_EXIT_HANDLERS = """
import atexit, traceback

def check():
    raise ValueError("the handler fails")

def on_exit():
    print("frames seen:", len(traceback.extract_stack()), flush=True)
    check()

atexit.register(on_exit)
atexit.register(int, "not a number")
"""


def test_an_error_in_an_atexit_handler_shows_what_python_shows(project):
    # python3 runs the handlers below no frame of its own: a handler sees only its own frames,
    # and an error raised by a handler written in C comes without a traceback.
    project.file("ends.py", FAILING_EXIT_HANDLERS)
    shown = []
    for program in (project.python("ends.py"), project.run("ends.py")):
        assert program.finish() == 0, program.describe()
        errors = re.sub(r"0x[0-9a-f]+", "0x...", program.stderr).splitlines()
        shown.append((program.own_lines,
                      [line for line in errors if "Building cache" not in line]))
    plain, engine = shown
    assert engine == plain
    assert plain[0] == ["frames seen: 1"]
    # The last handler registered runs first.
    assert plain[1][:2] == ["Exception ignored in atexit callback: <class 'int'>",
                            "ValueError: invalid literal for int() with base 10: 'not a number'"]


LOOP = """
import time
print("running", flush=True)
while True:
    time.sleep(0.05)
"""


@pytest.mark.parametrize("supervised", [False, True], ids=["in process", "supervised"])
def test_ctrl_c_ends_the_program_with_0(project, supervised):
    project.file("loop.py", LOOP)
    env = {"ZT_FULLRELOADONDESYNC": "True"} if supervised else {}
    program = project.run("loop.py", env=env)
    program.wait_for("running")
    start = time.monotonic()
    program.interrupt()
    assert program.finish() == 0, program.describe()
    assert time.monotonic() - start < 5
    assert "Traceback" not in program.stderr, program.describe()


LATE_CTRL_C = """
import atexit, ctypes, functools, os, signal
# A Ctrl-C (a second one, pressed while the first ends the program) that comes once the atexit
# handlers have run: sent from C, nothing of the program's checks for it.
atexit.register(functools.partial(ctypes.CDLL(None).kill, os.getpid(), signal.SIGINT))
print("done", flush=True)
"""


def test_a_ctrl_c_once_the_program_has_ended_leaves_its_exit_alone(project):
    # It used to meet the interpreter's handler while the engine took SIGINT back: the engine's
    # own traceback, then the process aborted (exit code 134) in the interpreter's finalisation.
    project.file("late.py", LATE_CTRL_C)
    for program in (project.python("late.py"), project.run("late.py")):
        assert program.finish() == 0, program.describe()
        assert program.own_lines == ["done"], program.describe()
        assert "Traceback" not in program.stderr, program.describe()


@pytest.mark.parametrize("signum, status", [(signal.SIGINT, 0), (signal.SIGTERM, 128 + 15)],
                         ids=["ctrl-c", "sigterm"])
def test_a_signal_between_two_supervised_children_ends_the_program(project, signum, status):
    # The supervisor pauses before it starts the program again after a full reload: a Ctrl-C
    # (or a SIGTERM) then reaches no program, and must not be lost.
    project.file("lib.py", "def work():\n    return 1\n\ndef spare():\n    return 2\n")
    project.file("loop.py", "import lib\n" + LOOP)
    program = project.run("loop.py", env={"ZT_FULLRELOADONDESYNC": "True"})
    program.wait_for("running")
    project.file("lib.py", "def work():\n    return 1\n")
    program.wait_for_error("Restarting the program")
    os.killpg(program.proc.pid, signum)
    assert program.finish(timeout=10) == status, program.describe()
    assert program.own_lines == ["running"], program.describe()


def test_u_flag_shows_output_as_it_is_written(project):
    project.file("slow.py", """
        import sys, time
        print("first line")
        sys.stdout.write("part")
        time.sleep(60)
    """)
    for env in ({}, {"ZT_FULLRELOADONDESYNC": "True"}):
        program = project.run("-u", "slow.py", env=env)
        program.wait_for("first line")
        os.killpg(program.proc.pid, signal.SIGKILL)
        program.finish()


def written_before(command, cwd, env, ends, timeout):
    """What the command writes on its standard output and error, read as it comes, line or
    not, until they end with the texts of `ends` or `timeout` seconds have passed; the command
    is killed then."""
    proc = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            start_new_session=True)
    fds = [proc.stdout.fileno(), proc.stderr.fileno()]
    got = [b"", b""]
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline and not all(map(bytes.endswith, got, ends)):
            ready, _, _ = select.select(fds, [], [], 0.1)
            for fd in ready:
                got[fds.index(fd)] += os.read(fd, 100)
    finally:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait(TIMEOUT)
        proc.stdout.close()
        proc.stderr.close()
    return got


@pytest.mark.parametrize("supervised", [False, True], ids=["in process", "supervised"])
def test_u_flag_sends_a_write_without_a_newline_at_once(project, supervised):
    # A prompt or a progress dot: python3 -u writes it before the program goes on.
    project.file("prompt.py", """
        import sys, time
        sys.stdout.write("prompt> ")
        sys.stderr.write("on stderr ")
        time.sleep(60)
    """)
    env = environment(project.home, {"ZT_FULLRELOADONDESYNC": "True"} if supervised else {})
    ends = (b"prompt> ", b"on stderr ")
    for command in ([PYTHON, "-u", "prompt.py"],
                    [PYTHON, "-m", "tolvane", "run", "-u", "prompt.py"]):
        out, err = written_before(command, project.root, env, ends, timeout=10)
        assert out == b"prompt> " and err.endswith(b"on stderr "), (command, out, err)


def test_a_supervised_program_ended_by_a_signal_gives_the_shells_status(project):
    project.file("die.py", "import os, signal\nos.kill(os.getpid(), signal.SIGKILL)\n")
    program = project.run("die.py", env={"ZT_FULLRELOADONDESYNC": "True"})
    assert program.finish() == 128 + signal.SIGKILL
    assert project.run("die.py").finish() == -signal.SIGKILL


GRACEFUL = """
import asyncio, signal
print("python3's handler", signal.getsignal(signal.SIGINT) is signal.default_int_handler, flush=True)

async def worker(stop):
    try:
        await stop.wait()
        print("worker drained", flush=True)
    except asyncio.CancelledError:
        print("worker cancelled", flush=True)
        raise

async def main():
    stop = asyncio.Event()
    task = asyncio.create_task(worker(stop))
    try:
        print("serving", flush=True)
        await asyncio.sleep(3600)
    except asyncio.CancelledError:
        stop.set()
        await task
        print("main shut down", flush=True)
        raise

try:
    asyncio.run(main())
except KeyboardInterrupt:
    print("interrupted", flush=True)
"""


@pytest.mark.parametrize("supervised", [False, True], ids=["in process", "supervised"])
def test_ctrl_c_under_asyncio_run_cancels_the_main_task_first(project, supervised):
    # asyncio.run turns the first Ctrl-C into a cancel of the main task only over python3's
    # own SIGINT handler: the main task then shuts the others down in its own order.
    project.file("graceful.py", GRACEFUL)
    env = {"ZT_FULLRELOADONDESYNC": "True"} if supervised else {}
    # A process started in the background may inherit an ignored SIGINT: start as a terminal does.
    popen = {"preexec_fn": lambda: signal.signal(signal.SIGINT, signal.SIG_DFL)}
    outputs = []
    for program in (project.python("graceful.py", popen=popen),
                    project.run("graceful.py", env=env, popen=popen)):
        program.wait_for("serving")
        program.interrupt()
        assert program.finish() == 0, program.describe()
        outputs.append(program.own_lines)
    assert outputs[0] == ["python3's handler True", "serving", "worker drained", "main shut down",
                          "interrupted"]
    assert outputs[1] == outputs[0]
