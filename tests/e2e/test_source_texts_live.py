"""Source files in the forms python3 takes, saved while the program runs: UTF-8 that does not
decode inside a comment, which python3 imports (its compiler skips a comment undecoded) and
refuses to run as the program's script."""
import pytest

MAIN = """
import time
import m
while True:
    print("value", m.f(), flush=True)
    time.sleep(0.05)
"""

# An invalid escape: its DeprecationWarning is shown for the module's own file alone.
RETURNS = b"def f():\n    return %d\nESCAPE = '\\d'\n"

# The bytes of m.py around its function, each holding a Latin-1 byte in a comment.
COMMENTED = {
    "first line": (b"# caf\xe9\n", b""),
    "a later line": (b"", b"# caf\xe9\n"),
    "after code": (b"x = 1  # caf\xe9\n", b""),
    "a byte-order mark": (b"\xef\xbb\xbf", b"# caf\xe9 \xff\xfe\n"),
    "a utf-8 coding line": (b"# -*- coding: utf-8 -*-\n", b"# caf\xe9\n"),
}


@pytest.mark.parametrize("case", COMMENTED)
def test_a_module_with_undecodable_bytes_in_a_comment_imports_and_takes_saves(project, case):
    before, after = COMMENTED[case]
    module = project.root / "m.py"
    module.write_bytes(before + RETURNS % 1 + after)
    project.file("main.py", MAIN)
    program = project.run("main.py", env={"PYTHONWARNINGS": "always"})
    program.wait_for("value 1")
    start = len(program.lines)
    module.write_bytes(before + RETURNS % 2 + after)
    program.wait_for("value 2", after=start)
    assert "Error" not in program.stderr, program.describe()
    assert "<source>" not in program.stderr and "DeprecationWarning" in program.stderr, \
        program.describe()


SCRIPT = b"""import time
X = %d
%sif __name__ == "__main__":
    while True:
        print("value", X, flush=True)
        time.sleep(0.05)
"""

REFUSED = ("SyntaxError: Non-UTF-8 code starting with '\\xe9' in file {} on line 3, but no "
           "encoding declared; see https://peps.python.org/pep-0263/ for details")


def test_a_script_with_an_undecodable_comment_is_refused_as_python_refuses_it(project):
    app = project.root / "app.py"
    app.write_bytes(SCRIPT % (1, b"# caf\xe9\n"))
    runs = [project.python("app.py"), project.run("app.py")]
    for run in runs:
        assert run.finish() == 1, run.describe()
        assert REFUSED.format(app) in run.stderr, run.describe()
        assert run.lines == []


@pytest.mark.parametrize("words", [["app.py"], ["-m", "app"]], ids=["script", "dash m"])
def test_a_save_that_puts_an_undecodable_byte_in_a_comment_of_the_main_module(project, words):
    app = project.root / "app.py"
    app.write_bytes(SCRIPT % (1, b""))
    program = project.run(*words)
    program.wait_for("value 1")
    start = len(program.lines)
    app.write_bytes(SCRIPT % (2, b"# caf\xe9\n"))
    if words[0] == "-m":
        # Run with -m, the main module is compiled as an import compiles it.
        program.wait_for("value 2", after=start)
        assert "Error" not in program.stderr, program.describe()
    else:
        program.wait_for_error(REFUSED.format(app))
        program.wait_for("value 1", after=len(program.lines))
        assert "UnicodeDecodeError" not in program.stderr
        start = len(program.lines)
        app.write_bytes(SCRIPT % (3, b"# cafe\n"))
        program.wait_for("value 3", after=start)
