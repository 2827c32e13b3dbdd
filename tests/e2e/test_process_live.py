"""The program as a process under the engine, beside plain python3: how it ends when it has put
its own standard streams aside, and the streams that `-u` gives it."""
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
