"""Interactive programs under the engine, beside plain python3 on the same files: the standard
debugger fed through a pipe, and the trace and profile functions that the program sets, which
see its own code as under python3 and nothing of the engine's."""
import pytest


def errors_of(program):
    """The program's standard error, without the engine's first-run cache notice."""
    return [line for line in program.err if "Building cache" not in line]


def side_by_side(project, words, stdin=None):
    """The program under python3, then under the engine: (exit code, stdout, stderr) of each."""
    shown = []
    for program in (project.python(*words, stdin=stdin), project.run(*words, stdin=stdin)):
        shown.append((program.finish(), program.own_lines, errors_of(program)))
    return shown


LAZY = """
print("lazy start")
VALUE = 41
VALUE += 1
print("lazy end")
"""

STOPS_IN_LAZY = """
def main():
    breakpoint()
    import lazy
    print("value", lazy.VALUE)
main()
"""

OWN_TRACER = """
import sys
seen = []
def tracer(frame, event, arg):
    if frame.f_code.co_filename.endswith("lazy.py") and event == "line":
        seen.append(frame.f_lineno)
    return tracer
sys.settrace(tracer)
import lazy
sys.settrace(None)
print("lines", seen)
"""

STEPS_PAST_THE_END = """
import atexit, threading
atexit.register(print, "bye")
def main():
    breakpoint()
    x = 1
main()
"""

LEFT_SET = """
import atexit, sys, threading
calls = []
atexit.register(lambda: print("calls", calls))
def hook(frame, event, arg):
    if event == "call":
        calls.append(frame.f_code.co_name)
sys.{setter}(hook)
"""

PROFILER_LEFT_ON = """
import atexit, cProfile, os, pstats, threading
profiler = cProfile.Profile()
def report():
    profiler.disable()
    print("profiled", sorted({os.path.basename(key[0]) for key in pstats.Stats(profiler).stats}))
atexit.register(report)
profiler.enable()
"""


@pytest.mark.parametrize("main, stdin, shows", [
    (STOPS_IN_LAZY, "b lazy.py:4\nc\np VALUE\nc\n", "-> VALUE += 1"),
    (OWN_TRACER, None, "lines [2, 3, 4, 5]"),
    (STEPS_PAST_THE_END, "n\n" * 8, "-> tlock = _main_thread._tstate_lock"),
    (LEFT_SET.format(setter="settrace"), None,
     "calls ['_shutdown', 'ident', '_stop', 'daemon', '_maintain_shutdown_locks', '<listcomp>', "
     "'<lambda>']"),
    (LEFT_SET.format(setter="setprofile"), None, "'<lambda>']"),
    (PROFILER_LEFT_ON, None, "profiled ['app.py', 'threading.py', '~']"),
], ids=["pdb breakpoint in a module imported later", "own tracer over an import",
        "pdb steps past the end, then its input ends", "trace function left set",
        "profile function left set", "cProfile left enabled"])
def test_the_programs_trace_function_sees_what_python_shows_it(project, main, stdin, shows):
    # The engine took the trace function off the thread while an imported module's body ran,
    # so pdb's breakpoint there never stopped and a tracer saw none of its lines; and it ran its
    # own work after the body under the program's trace function: pdb stepped into the engine's
    # imports, and an end of its input there ended the run with "Tolvane hit a fatal error". A
    # profiler written in C is put back as it was for the end, not as a callable it is not.
    project.file("lazy.py", LAZY)
    project.file("app.py", main)
    plain, engine = side_by_side(project, ["app.py"], stdin=stdin)
    assert engine == plain
    assert plain[0] == 0 and any(shows in line for line in plain[1]), plain
