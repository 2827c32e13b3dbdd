"""Saves that fail while the program runs: the failure is shown once as python3 states it, the
program runs on with the code it had, and the next good save applies."""
import pytest

MAIN = """
import time
import m
while True:
    print("value", m.f(), flush=True)
    time.sleep(0.05)
"""

# Bytes that do not decode as UTF-8 and also hold a NUL (a binary file saved as a .py): python3
# compiles the bytes and names the NUL before it decodes anything.
BINARY = b"\xb5\xb5 = 1\0\ndef f():\n    return 2\n"


def test_a_binary_save_is_named_as_python3_names_it_and_the_next_save_applies(project):
    module = project.file("m.py", "def f():\n    return 1\n")
    project.file("main.py", MAIN)
    program = project.run("main.py")
    program.wait_for("value 1")
    module.write_bytes(BINARY)
    program.wait_for_error("ValueError: source code string cannot contain null bytes")
    program.wait_for("value 1", after=len(program.lines))
    assert "tokenize.py" not in program.stderr and "During handling" not in program.stderr
    assert "internal error" not in program.stderr
    program.save_until(module, "def f():\n    return 3\n", "value 3")
    assert program.stderr.count("null bytes") == 1


IMPORTER = """
try:
    import binary
except Exception as e:
    print(type(e).__name__, e, flush=True)
"""


def test_a_binary_module_reaches_the_importer_as_under_python3(project):
    (project.root / "binary.py").write_bytes(BINARY)
    project.file("main.py", IMPORTER)
    runs = [project.python("main.py"), project.run("main.py")]
    for run in runs:
        assert run.finish() == 0, run.describe()
    plain, engine = (run.own_lines for run in runs)
    assert plain == ["ValueError source code string cannot contain null bytes"]
    assert engine == plain, runs[1].describe()


def test_a_loop_left_in_a_module_that_a_save_imports_stops_when_that_module_is_fixed(project):
    module = project.file("m.py", "def f():\n    return 1\n")
    looping = project.file("c.py", "V = 5\nwhile True:\n    pass\n")
    project.file("main.py", MAIN)
    program = project.run("main.py")
    program.wait_for("value 1")
    # The saved module's new code imports c, whose top level never ends: the fix saved in c.py
    # stops that run, and both files apply, as python3 runs them.
    project.file("m.py", "import c\ndef f():\n    return c.V\n")
    program.wait_for_error("has been running for 5 seconds")
    program.save_until(looping, "V = 6\n", "value 6", timeout=10)
    assert "internal error" not in program.stderr
    program.save_until(module, "import c\ndef f():\n    return c.V + 1\n", "value 7")
