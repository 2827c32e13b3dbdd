"""Saved changes reach the running program: one case per kind of definition, imports across
modules, a main file without a __main__ guard, and a save that cannot be applied."""
import pytest


LOOP = """
import time
import m
{setup}
while True:
    print("value", {expr}, flush=True)
    time.sleep(0.05)
"""

DECORATOR = """
import functools
def deco(fn):
    @functools.wraps(fn)
    def wrapper(*args):
        return fn(*args)
    return wrapper
"""

CASES = [
    pytest.param("def f():\n    return 1\n", "def f():\n    return 2\n", "", "m.f()",
                 id="function"),
    pytest.param("def f(a=1):\n    return a\n", "def f(a=2):\n    return a\n", "g = m.f",
                 "g()", id="function defaults, through an old reference"),
    pytest.param("LIMIT = 1\n", "LIMIT = 2\n", "", "m.LIMIT", id="module variable"),
    pytest.param(DECORATOR + "@deco\ndef f():\n    return 1\n",
                 DECORATOR + "@deco\ndef f():\n    return 2\n", "g = m.f", "g()",
                 id="decorated function"),
    pytest.param("import functools\n@functools.lru_cache(maxsize=None)\ndef f():\n    return 1\n",
                 "import functools\n@functools.lru_cache(maxsize=None)\ndef f():\n    return 2\n",
                 "", "m.f()", id="cached function"),
    pytest.param("class C:\n    def get(self):\n        return 1\n",
                 "class C:\n    def get(self):\n        return 2\n", "obj = m.C()", "obj.get()",
                 id="method"),
    pytest.param("class C:\n    x = 1\n", "class C:\n    x = 1\n    y = 2\n", "obj = m.C()",
                 "getattr(obj, 'y', 1)", id="class gains a member"),
    pytest.param("class C:\n    @property\n    def p(self):\n        return 1\n",
                 "class C:\n    @property\n    def p(self):\n        return 2\n", "obj = m.C()",
                 "obj.p", id="property"),
    pytest.param("import dataclasses\n@dataclasses.dataclass\nclass D:\n    a: int = 1\n",
                 "import dataclasses\n@dataclasses.dataclass\nclass D:\n    a: int = 2\n", "",
                 "m.D().a", id="dataclass"),
    pytest.param("import enum\nclass Color(enum.Enum):\n    RED = 1\n",
                 "import enum\nclass Color(enum.Enum):\n    RED = 2\n", "red = m.Color.RED",
                 "red.value if red is m.Color.RED else 'replaced'", id="enum"),
]


@pytest.mark.parametrize("before, after, setup, expr", CASES)
def test_a_saved_definition_reaches_the_running_program(project, before, after, setup, expr):
    module = project.file("m.py", before)
    project.file("main.py", LOOP.format(setup=setup, expr=expr))
    program = project.run("main.py")
    program.wait_for("value 1")
    program.save_until(module, after, "value 2")


def test_imports_across_modules_follow_the_saved_module(project):
    a = project.file("a.py", "def f():\n    return 1\n")
    project.file("b.py", "from a import f\ndef call():\n    return f()\n")
    project.file("main.py", """
        import time
        import a, b
        from a import f
        while True:
            print("value", a.f(), f(), b.call(), flush=True)
            time.sleep(0.05)
    """)
    program = project.run("main.py")
    program.wait_for("value 1 1 1")
    program.save_until(a, "def f():\n    return 2\n", "value 2 2 2")


REEXPORT_CHAINS = [
    pytest.param({"top/__init__.py": "from .core import TAX\n",
                  "top/core/__init__.py": "from .m import TAX\n"}, "top/core/m.py",
                 "top", "top.TAX, top.core.TAX", id="package re-exports a subpackage's name"),
    pytest.param({"top/__init__.py": "from .core import *\n",
                  "top/core/__init__.py": "from .m import TAX\n__all__ = ['TAX']\n"},
                 "top/core/m.py", "top", "top.TAX, top.core.TAX", id="star import of a re-export"),
    pytest.param({"top.py": "from mid import TAX\n", "mid.py": "from base import TAX\n"},
                 "base.py", "top, mid", "top.TAX, mid.TAX", id="modules"),
]


@pytest.mark.parametrize("files, origin, imports, expr", REEXPORT_CHAINS)
def test_a_name_re_exported_through_several_modules_follows_each_save(project, files, origin,
                                                                      imports, expr):
    # The module imported first takes the name last: it is updated after the module it takes
    # the name from, at every save.
    for name, text in files.items():
        project.file(name, text)
    base = project.file(origin, "TAX = 1\n")
    project.file("main.py", f"""
        import time
        import {imports}
        while True:
            print("value", {expr}, flush=True)
            time.sleep(0.05)
    """)
    program = project.run("main.py")
    program.wait_for("value 1 1")
    program.save_until(base, "TAX = 2\n", "value 2 2", timeout=10)
    program.save_until(base, "TAX = 3\n", "value 3 3", timeout=10)



@pytest.mark.parametrize("importing,unwatched", [
    ("from .helpers import *", False), ("from .helpers import helper", False),
    ("import importlib\nhelper = importlib.import_module('pkg.helpers').helper", False),
    ("import importlib\nhelper = importlib.import_module('.helpers', __name__).helper", False),
    ("import importlib\nhelper = importlib.import_module('pkg.helpers').helper", True)])
def test_a_package_saved_with_a_new_submodule_reads_it_by_name_at_the_first_save(
        project, importing, unwatched):
    # The import binds the submodule in the package as it loads it, also when no import
    # statement loads it (also one the engine does not watch), and the saved text's top level
    # reads it there, as under python3.
    if unwatched:
        project.file("tolvane_config.py", "from tolvane.tolcore.config import BaseConfig\n\n"
                     "class Config(BaseConfig):\n    ignored_paths = ['**/helpers.py']\n")
    project.file("pkg/__init__.py", "def value():\n    return 'v1'\n")
    project.file("main.py", """
        import time
        import pkg
        while True:
            print("value", pkg.value(), flush=True)
            time.sleep(0.05)
    """)
    program = project.run("main.py")
    program.wait_for("value v1")
    project.file("pkg/helpers.py", "TAG = 'h'\ndef helper():\n    return 'new'\n")
    program.save_until(project.root / "pkg" / "__init__.py",
                       f"{importing}\nNAMES = helpers.TAG\n"
                       "def value():\n    return helper() + NAMES\n", "value newh")
    assert "Traceback" not in program.stderr, program.describe()

def test_a_main_file_without_guard_sees_the_names_it_imported_change(project):
    # Its top level never returns and has no main test: what it imports is known all the same.
    lib = project.file("lib.py", "__all__ = ['f']\nLIMIT = 1\ndef f():\n    return 1\n"
                                 "def g():\n    return 5\n")
    project.file("main.py", """
        import time
        from lib import *
        from lib import LIMIT
        while True:
            print("value", LIMIT, f(), "g" in globals(), flush=True)
            time.sleep(0.05)
    """)
    program = project.run("main.py")
    program.wait_for("value 1 1 False")
    program.save_until(lib, lib.read_text().replace("LIMIT = 1", "LIMIT = 2")
                       .replace("['f']", "['f', 'g']"), "value 2 1 True")


MAIN_WITHOUT_GUARD = """
import threading, time

def f():
    return {}

while True:
    print("value", f(), threading.current_thread() is threading.main_thread(), flush=True)
    time.sleep(0.05)
"""


def test_a_main_file_without_guard_keeps_its_loop_and_calls_the_new_function(project):
    main = project.file("main.py", MAIN_WITHOUT_GUARD.format(1))
    program = project.run("main.py")
    program.wait_for("value 1 True")
    # The loop that runs is the one the program started: the save does not start another.
    at = program.save_until(main, MAIN_WITHOUT_GUARD.format(2), "value 2 True")
    program.wait_for("value 2 True", after=at + 1)
    assert not [line for line in program.lines if line.endswith("False")]


SERVING = """
import time


def measure(size=3, unit="kb"):
    return f"measure {size}{unit}"


def serve():
    while True:
        print("value", [name for name in ("measure", "restart") if name in globals()], flush=True)
        time.sleep(0.05)
%s

if __name__ == "__main__":
    serve()
"""


def test_a_function_added_below_the_running_one_of_a_guarded_main_file_is_defined(project):
    # The running main block is left out of the save's run, and what stands above it runs: the
    # block is found again in the new text, also when the added lines resemble its own.
    main = project.file("main.py", SERVING % "")
    program = project.run("main.py")
    program.wait_for("value ['measure']")
    program.save_until(main, SERVING % "\n\ndef restart():\n    return serve()\n",
                       "value ['measure', 'restart']")


def test_a_save_that_cannot_be_applied_rolls_back_and_the_old_code_runs_on(project):
    module = project.file("m.py", "def f():\n    return 1\n")
    project.file("main.py", LOOP.format(setup="", expr="m.f()"))
    program = project.run("main.py")
    program.wait_for("value 1")
    # A deleted function cannot be applied in place: rolled back, with the reason shown.
    project.file("m.py", "def g():\n    return 2\n")
    program.wait_for_error("rolled back")
    program.wait_for("value 1", after=len(program.lines))
    project.file("m.py", "def f():\n    return 2\nraise RuntimeError('not this version')\n")
    # The failure of the new module code is shown; the program goes on with the old code.
    program.wait_for_error("RuntimeError: not this version")
    program.wait_for("value 1", after=len(program.lines))
    assert "value 2" not in program.lines
    # A syntax error is shown the same way; a good save after both applies.
    project.file("m.py", "def f(:\n")
    program.wait_for_error("SyntaxError")
    program.wait_for("value 1", after=len(program.lines))
    program.save_until(module, "def f():\n    return 3\n", "value 3")
    assert program.proc.poll() is None
