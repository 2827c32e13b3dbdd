"""The program as a process under the engine, beside plain python3: how it ends when it has put
its own standard streams aside, when its hooks exit or are missing, and when its end fails
while it waits for its threads; and the streams that `-u` gives it."""
import pytest


def errors_of(program):
    """The program's standard error, without the engine's first-run cache notice."""
    return [line for line in program.err if "Building cache" not in line]


EXIT_MESSAGE = """
import sys
print("running", flush=True)
if sys.argv[1] == "none":
    sys.stderr = None
else:
    sys.stderr.close()
sys.exit("the exit message")
"""


@pytest.mark.parametrize("stream", ["none", "closed"])
def test_an_exit_message_with_standard_error_put_aside_ends_as_under_python(project, stream):
    # python3 writes the message to the process's standard error when sys.stderr is None, and
    # loses it (but for the line's end) when the program closed sys.stderr; either way it ends
    # with 1. The closed stream used to abort the engine (exit code 134).
    project.file("app.py", EXIT_MESSAGE)
    shown = []
    for program in (project.python("app.py", stream), project.run("app.py", stream)):
        assert program.finish() == 1, program.describe()
        shown.append((program.own_lines, errors_of(program)))
    plain, engine = shown
    assert engine == plain
    assert plain[1] == (["the exit message"] if stream == "none" else [""])


STREAMS = """
import json, sys
print(json.dumps([[repr(stream), stream.name, getattr(stream, "mode", None),
                   type(stream.buffer).__name__, stream.buffer.name, stream.line_buffering,
                   stream.write_through, stream is dunder]
                  for stream, dunder in ((sys.stdout, sys.__stdout__),
                                         (sys.stderr, sys.__stderr__))]))
"""


@pytest.mark.parametrize("env", [{}, {"PYTHONUNBUFFERED": "1"}], ids=["flag", "flag and variable"])
def test_the_streams_of_dash_u_are_pythons(project, env):
    # They were made without python3's name and mode (`sys.stdout.mode` raised AttributeError,
    # `name` was the descriptor's number), and flushed at each line when the interpreter had
    # made them unbuffered already.
    project.file("app.py", STREAMS)
    runs = [project.python("-u", "app.py", env=env), project.run("-u", "app.py", env=env)]
    assert [program.finish() for program in runs] == [0, 0], runs[1].describe()
    plain, engine = (program.own_lines for program in runs)
    assert engine == plain
    assert '"<stdout>", "w", "FileIO", "<stdout>", false, true, true' in plain[0]


WHILE_THREADS_END = """
import atexit, os, signal, sys, threading, time

def on_term(signum, frame):
    print("handled", flush=True)
    {end}

def work():
    time.sleep(1.5)
    print("worker done", flush=True)

def send_sigterm_once_main_returned():
    threading.main_thread().join()
    time.sleep(0.3)
    os.kill(os.getpid(), signal.SIGTERM)

signal.signal(signal.SIGTERM, on_term)
atexit.register(print, "at exit")
threading.Thread(target=work).start()
threading.Thread(target=send_sigterm_once_main_returned, daemon=True).start()
print("main returns", flush=True)
"""


@pytest.mark.parametrize("end, error", [
    ("sys.exit(5)", "SystemExit: 5"),
    ("raise RuntimeError('in the handler')", "RuntimeError: in the handler"),
], ids=["exit", "raise"])
def test_a_failure_while_the_threads_are_waited_for_is_shown_and_the_end_goes_on(project, end,
                                                                                   error):
    # python3 names it as an error that cannot be raised, stops waiting for the threads, runs
    # the atexit handlers and ends with the program's own exit code (0 here). The engine used
    # to end with the handler's code, or with 1 and the failure shown as the program's own.
    project.file("app.py", WHILE_THREADS_END.format(end=end))
    shown = []
    for program in (project.python("app.py"), project.run("app.py")):
        assert program.finish() == 0, program.describe()
        shown.append((program.own_lines, errors_of(program)))
    plain, engine = shown
    assert engine == plain
    assert plain[0] == ["main returns", "handled", "at exit"]
    assert plain[1][0].startswith("Exception ignored in: <module 'threading' from ")
    assert plain[1][-1] == error


EXITING_HOOK = """
import atexit, sys, traceback

def hook(kind, value, trace):
    print("hook", kind.__name__, value.__traceback__ is trace, sys.last_value is value,
          flush=True)
    traceback.print_exception(value)
    sys.exit({code})

def fail():
    raise KeyError("uncaught")

atexit.register(print, "at exit")
sys.excepthook = hook
fail()
"""


@pytest.mark.parametrize("code, status", [("8", 8), ("'the hook ends it'", 1)])
def test_a_hook_that_exits_ends_the_program_as_under_python(project, code, status):
    # python3 ends with the code the program's sys.excepthook exits with, after the atexit
    # handlers. The engine used to abort (exit code 134, "terminate called without an active
    # exception"): the interpreter's report ended the process itself, past the engine's end.
    project.file("app.py", EXITING_HOOK.format(code=code))
    shown = []
    for program in (project.python("app.py"), project.run("app.py")):
        assert program.finish() == status, program.describe()
        shown.append((program.own_lines, errors_of(program)))
    plain, engine = shown
    assert engine == plain
    assert plain[0] == ["hook KeyError True True", "at exit"]
    assert plain[1][-1] == ("KeyError: 'uncaught'" if status == 8 else "the hook ends it")


NO_HOOK = """
import sys
if sys.argv[1] == "none":
    sys.excepthook = None
else:
    del sys.excepthook

def fail():
    raise ValueError("uncaught")

fail()
"""


@pytest.mark.parametrize("hook, first", [("none", "Error in sys.excepthook:"),
                                         ("deleted", "sys.excepthook is missing")])
def test_an_uncaught_failure_without_a_callable_hook_is_shown_as_by_python(project, hook, first):
    # A hook set to None fails as a hook (it cannot be called), a deleted one is named missing;
    # the failure follows. The engine showed the failure alone, as if the hook were python3's.
    project.file("app.py", NO_HOOK)
    shown = []
    for program in (project.python("app.py", hook), project.run("app.py", hook)):
        assert program.finish() == 1, program.describe()
        shown.append(errors_of(program))
    plain, engine = shown
    assert engine == plain
    assert plain[0] == first and plain[-1] == "ValueError: uncaught"
