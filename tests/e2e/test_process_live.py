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
