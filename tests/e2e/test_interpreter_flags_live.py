"""Programs run with the interpreter's own flags (`python3 -O -m tolvane run app.py`, `-b`,
`-W default`, `-X dev`) and edited while they run: what a save brings is what plain python3
with the same flags gives of the saved files, and the engine's own work issues none of the
warnings those flags turn on."""
import pytest

from conftest import PYTHON

# The program prints what `mod.report()` gives whenever it changes, and ends once the module's
# `END` is true.
LOOP = """
import time
import mod
last = None
for _ in range(600):
    now = mod.report()
    if now != last:
        print(now, flush=True)
        last = now
    if mod.END:
        break
    time.sleep(0.05)
"""


def under(project, flags, env=None):
    return project.run("app.py", command=[PYTHON, *flags, "-m", "tolvane", "run"], env=env)


def fresh(project, flags):
    """The last line that plain python3 with `flags` prints of the saved files."""
    program = project.run("app.py", command=[PYTHON, *flags])
    assert program.finish() == 0, program.describe()
    return program.own_lines[-1]


COMPILED_V1 = """
END = False
def report():
    "first"
    try:
        assert False
        kept = "assert left out"
    except AssertionError:
        kept = "assert ran"
    return f"v1 {kept} {__debug__} {report.__doc__}"
"""

COMPILED_V2 = """
END = True
def report():
    "second"
    try:
        assert False
        kept = "assert left out"
    except AssertionError:
        kept = "assert ran"
    branch = "debug" if __debug__ else "optimised"
    return f"v2 {kept} {__debug__} {branch} {report.__doc__} {Added.__doc__} {Added().m()}"
class Added:
    "class doc"
    def m(self):
        "method doc"
        assert 0
        return self.m.__doc__
"""


@pytest.mark.parametrize("flags, env", [
    (["-O"], None),
    (["-OO"], None),
    ([], {"PYTHONOPTIMIZE": "2"}),
])
def test_a_save_is_compiled_at_the_optimisation_level_of_the_run(project, flags, env):
    """A save's new code, and the function and class it adds, are compiled as python3 -O or
    -OO compiles them: asserts left out, `__debug__` false, docstrings gone under -OO."""
    project.file("app.py", LOOP)
    mod = project.file("mod.py", COMPILED_V1)
    program = under(project, flags, env)
    program.wait_for(lambda line: line.startswith("v1 assert left out False"))
    program.save_until(mod, COMPILED_V2, lambda line: line.startswith("v2"))
    assert program.finish() == 0, program.describe()
    expected = project.run("app.py", command=[PYTHON, *flags], env=env)
    assert expected.finish() == 0
    assert program.own_lines[-1] == expected.own_lines[-1]
    assert "optimised" in program.own_lines[-1]


WARNS_V1 = """
import warnings
END = False
def report():
    warnings.warn("from the first text")
    return "v1"
"""

WARNS_V2 = """
import warnings
END = True
warnings.warn("from the saved top level")
def report():
    return "v2"
"""


@pytest.mark.parametrize("flags", [[], ["-X", "dev"], ["-W", "default"]])
def test_a_warning_that_a_save_issues_shows_the_saved_line(project, flags):
    """The warning that the saved text's top level issues shows that text's line, not the line
    that the file's earlier text had there (which an earlier warning left in the line cache)."""
    project.file("app.py", LOOP)
    mod = project.file("mod.py", WARNS_V1)
    program = under(project, flags)
    program.wait_for("v1")
    program.wait_for_error('warnings.warn("from the first text")')
    program.save_until(mod, WARNS_V2, "v2")
    assert program.finish() == 0, program.describe()
    at = program.stderr.index("UserWarning: from the saved top level")
    assert program.stderr[at:].splitlines()[1].strip() == 'warnings.warn("from the saved top level")'


COMPILER_WARNS_V2 = r"""
END = True
def report():
    x = 1
    return "v2 " + str(x is 1) + " " + str(len("\d"))
"""


@pytest.mark.parametrize("flags, shown", [
    ([], ['SyntaxWarning: "is" with a literal']),
    (["-W", "default"], ["DeprecationWarning: invalid escape sequence", 'SyntaxWarning: "is"']),
])
def test_the_compiler_warnings_of_a_saved_module_are_shown_once_as_python3_shows_them(
        project, flags, shown):
    project.file("app.py", LOOP)
    mod = project.file("mod.py", "END = False\ndef report():\n    return 'v1'\n")
    program = under(project, flags)
    program.wait_for("v1")
    program.save_until(mod, COMPILER_WARNS_V2, "v2 True 2")
    assert program.finish() == 0, program.describe()
    plain = project.run("app.py", command=[PYTHON, *flags])
    assert plain.finish() == 0
    for text in shown:
        assert program.stderr.count(text) == 1, program.describe()
        assert plain.stderr.count(text) == 1
    assert "<unknown>" not in program.stderr


BYTES_V1 = """
END = False
B = b"x"
T = (b"a", 1)
N = 1
D = {b"k": b"1", "s": "1"}
E = {"s": 1}
L = [b"a"]
class K:
    A = b"1"
def report():
    return "v1"
"""

BYTES_V2 = """
END = True
B = "x"
T = ("a", 1)
N = b"1"
D = {b"k": "1", "s": b"1"}
E = {"s": 1, b"k": 1}
L = ["a"]
class K:
    A = "1"
def report():
    return f"v2 {B!r} {T!r} {N!r} {D!r} {E!r} {L!r} {K.A!r}"
"""


@pytest.mark.parametrize("flag", ["-b", "-bb"])
def test_values_that_pass_between_bytes_and_text_take_a_save_without_bytes_warnings(project,
                                                                                   flag):
    """The engine's comparisons of the old and the new values (bytes against text or an int,
    a bytes key's name) issue no BytesWarning of their own: under -b none is shown, under -bb
    the save applies as python3 -bb runs the saved file."""
    project.file("app.py", LOOP)
    mod = project.file("mod.py", BYTES_V1)
    program = under(project, [flag])
    program.wait_for("v1")
    program.save_until(mod, BYTES_V2, lambda line: line.startswith("v2"))
    assert program.finish() == 0, program.describe()
    assert program.own_lines[-1] == fresh(project, [flag])
    assert "BytesWarning" not in program.stderr
    assert "internal error" not in program.stderr


ENDS_WITH_EXIT_HANDLER = """
import atexit
atexit.register(print, "exit handler", flush=True)
""" + LOOP

WRAPPED_V1 = """
END = False
def report():
    return "v1"
"""

WRAPPED_V2 = """
END = True
def report():
    return "v2 " + helper()
def helper():
    return "helped"
"""


def coverage_data_of(project, program=None):
    """The files that the coverage data file of the project names, as `coverage report` lists
    them."""
    program = project.run("report", command=[PYTHON, "-m", "coverage"])
    assert program.finish() == 0, program.describe()
    return "\n".join(program.own_lines)


def profile_statistics(project, program):
    return "\n".join(program.own_lines)


def trace_counts(project, program):
    return "\n".join(sorted(p.name for p in (project.root / "counts").iterdir()))


@pytest.mark.parametrize("wrapper, words, results, expected", [
    (["-m", "cProfile", "-s", "name"], ["-m", "tolvane", "run"], profile_statistics,
     "function calls"),
    (["-m", "trace", "--count", "-C", "counts", "--module"], ["tolvane", "run"], trace_counts,
     "mod.cover"),
    (["-m", "coverage", "run"], ["-m", "tolvane", "run"], coverage_data_of, "mod.py"),
])
def test_a_tool_that_runs_the_engine_gets_the_run_back(project, wrapper, words, results,
                                                       expected):
    """A profiler, a tracer or a coverage runner around the engine gets the program's end back,
    as it gets a script's: it writes what it gathered, also of the code a save brought, before
    the program's exit handlers run at the interpreter's end."""
    if wrapper[1] == "coverage":
        pytest.importorskip("coverage")
    project.file("app.py", ENDS_WITH_EXIT_HANDLER)
    mod = project.file("mod.py", WRAPPED_V1)
    program = project.run("app.py", command=[PYTHON, *wrapper, *words])
    program.wait_for("v1")
    program.save_until(mod, WRAPPED_V2, "v2 helped")
    assert program.finish() == 0, program.describe()
    assert expected in results(project, program)
    lines = program.own_lines
    assert lines[-1] == "exit handler", program.describe()
    if wrapper[1] == "cProfile":
        assert any("helper" in line for line in lines), program.describe()


def test_a_coverage_run_ends_with_the_program_exit_code(project):
    pytest.importorskip("coverage")
    project.file("app.py", "import sys\nprint('ran', flush=True)\nsys.exit(3)\n")
    program = project.run("app.py", command=[PYTHON, "-m", "coverage", "run", "-m", "tolvane",
                                             "run"])
    assert program.finish() == 3, program.describe()
    assert program.own_lines == ["ran"]
    assert "app.py" in coverage_data_of(project)
