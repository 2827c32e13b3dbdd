"""A start builds the source model of no module: every module keeps the text it ran, and its
model is built from that text when its file is first saved (or a module that imports it needs
it; the main module's at its first main test or once its body has returned), never from the
file as it is then."""
from conftest import TIMEOUT

MAIN = """
import os, time
import a, b
import tolvane.tolcore.core.locator as locator
from tolvane.tolcore.diagnostics.test_harness import test_harness

def built():
    tables = locator.engine_locator.core.source_index.symbols_by_path
    names = lambda paths: ",".join(sorted(os.path.basename(p) for p in paths))
    return names(tables) + " " + names(test_harness.deferred_builds)

print("start", built(), flush=True)
last = None
while True:
    now = (a.X, a.f(), b.g())
    if now != last:
        last = now
        print(*now, built(), flush=True)
    time.sleep(0.05)
"""
A = "X = 1\n\ndef f():\n    return 10\n"
B = "import a\nfrom a import f\n\ndef g():\n    return f() + a.X\n"
C = "def h():\n    return 3\n"


def started(project):
    project.file("a.py", A)
    project.file("b.py", B)
    project.file("c.py", C)
    project.file("main.py", MAIN)
    program = project.run("main.py")
    program.wait_for(lambda line: line.startswith("start"))
    return program


def test_a_start_builds_the_model_of_no_module_nobody_saved_and_a_first_save_builds_its_own(
        project):
    program = started(project)
    assert "start  " in program.lines, program.describe()
    program.wait_for("1 10 11  ")
    program.save_until(project.root / "a.py", A.replace("X = 1", "X = 2"),
                       lambda line: line.startswith("2 10 12 "))
    # The saved module's model, built once, from its first save, and the running main
    # module's, which imports it; c.py is nobody's import.
    tables, builds = program.lines[-1].split()[3:]
    assert {"a.py", "main.py"} <= set(tables.split(",")), program.describe()
    assert "c.py" not in tables.split(","), program.describe()
    assert builds.split(",").count("a.py") == 1 and "c.py" not in builds, program.describe()
    program.save_until(project.root / "a.py", A.replace("X = 1", "X = 3"),
                       lambda line: line.startswith("3 10 13 "))
    assert program.lines[-1].split()[4] == builds, program.describe()


def test_a_save_right_after_the_start_compares_against_the_text_that_was_loaded(project):
    program = started(project)
    # Saved at once: had the model been built from the file as it is at the first save, the
    # new statements would read as unchanged and keep their old values.
    program.save_until(project.root / "a.py",
                       A.replace("X = 1", "X = 5").replace("return 10", "return 20"),
                       lambda line: line.startswith("5 20 25 "), timeout=TIMEOUT)


PACKAGE_MAIN = """
import time
import pkg

greeter = pkg.make()
last = None
while True:
    now = greeter.greet()
    if now != last:
        last = now
        print(now, flush=True)
    time.sleep(0.05)
"""
CORE = """
class Greeter:
    def greet(self):
        return "hello"


def make():
    return Greeter()
"""


def test_a_submodule_whose_package_imports_its_names_is_updated_in_place(project):
    # The submodule's model is needed first (its save), the package's from within its build;
    # a second start reads both from the cache the first one wrote.
    project.file("pkg/__init__.py", "from .core import Greeter, make\n")
    project.file("main.py", PACKAGE_MAIN)
    for run, text in enumerate(("hi", "hey")):
        project.file("pkg/core.py", CORE)
        program = project.run("main.py", env={"ZT_VERBOSE": "True"})
        program.wait_for("hello")
        program.save_until(project.root / "pkg" / "core.py", CORE.replace("hello", text), text)
        # The live class got the new method: no definition was replaced by a new one.
        program.wait_for_error("Update Method: pkg.core.Greeter.greet")
        assert "Delete" not in program.stderr and "Add" not in program.stderr, program.describe()
        program.stop()
