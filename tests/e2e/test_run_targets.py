"""Modules (-m) with relative imports and their packages, console scripts, and the full reload
that restarts a supervised program."""
import os
import stat


def test_a_package_runs_with_relative_imports_and_its_init_reloads(project):
    init = project.file("pkg/__init__.py", "def greet():\n    return 'g1'\n")
    util = project.file("pkg/util.py", "def f():\n    return 1\n")
    project.file("pkg/__main__.py", """
        import time
        from . import util
        from .util import f
        import pkg
        while True:
            print("value", util.f(), f(), pkg.greet(), flush=True)
            time.sleep(0.05)
    """)
    program = project.run("-m", "pkg")
    program.wait_for("value 1 1 g1")
    program.save_until(util, "def f():\n    return 2\n", "value 2 2 g1")
    program.save_until(init, "def greet():\n    return 'g2'\n", "value 2 2 g2")


def test_a_dotted_module_imports_its_package_first(project):
    project.file("pkg/__init__.py", "print('package', flush=True)\n")
    util = project.file("pkg/util.py", "def f():\n    return 1\n")
    project.file("pkg/tool.py", """
        import time
        from .util import f
        while True:
            print("value", f(), flush=True)
            time.sleep(0.05)
    """)
    program = project.run("-m", "pkg.tool")
    first = program.wait_for("value 1")
    assert [line for line in program.own_lines[:first] if line != "value 1"] == ["package"]
    program.save_until(util, "def f():\n    return 2\n", "value 2")


def test_a_console_script_runs_from_path(project):
    lib = project.file("bin/toollib.py", "def value():\n    return 1\n")
    script = project.file("bin/tool", """\
        #!/usr/bin/env python3
        import sys, time
        import toollib
        print("argv", *sys.argv, flush=True)
        while True:
            print("value", toollib.value(), flush=True)
            time.sleep(0.05)
    """)
    script.chmod(script.stat().st_mode | stat.S_IXUSR)
    path = os.pathsep.join([str(script.parent), os.environ.get("PATH", "")])
    program = project.run("tool", "x", env={"PATH": path})
    program.wait_for("value 1")
    assert program.own_lines[0] == f"argv {script} x"
    program.save_until(lib, "def value():\n    return 2\n", "value 2")


def test_a_change_that_cannot_be_applied_restarts_the_supervised_program(project):
    module = project.file("m.py", "def f():\n    return 1\n\ndef g():\n    return 0\n")
    project.file("main.py", """
        import os, time
        import m
        print("start", os.getpid(), flush=True)
        while True:
            print("value", m.f(), flush=True)
            time.sleep(0.05)
    """)
    program = project.run("main.py", env={"ZT_FULLRELOADONDESYNC": "True"})
    program.wait_for("value 1")
    first = program.own_lines[0]
    # A deleted function cannot be applied in place: the child ends with 3 and starts again.
    at = program.save_until(module, "def f():\n    return 2\n", "value 2")
    starts = [line for line in program.lines[:at] if line.startswith("start")]
    assert len(starts) == 2 and starts[0] == first and starts[1] != first
    program.wait_for_error("Restarting the program")
    program.interrupt()
    assert program.finish() == 0
