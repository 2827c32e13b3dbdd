"""A program run under the engine: its modules under the import hooks, and how it ends."""
import pathlib
import signal
import sys
import time

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "engine"))
from project import Project, red_parts  # noqa: E402


@pytest.fixture
def project(tmp_path):
    return Project(tmp_path)


def test_the_program_runs_with_its_modules_under_the_import_hooks(project):
    project.write("pkg/__init__.py", "from . import inner\n")
    project.write("pkg/inner.py", "def f():\n    return 'inner'\n")
    project.write("helper.py", "value = 1\n")
    project.write("app.py", """\
        import builtins, importlib, json, sys
        import helper, pkg
        core = builtins.__zt_core__
        again = importlib.import_module("pkg.inner")
        registered = {name for table in core.module_registry.modules.values() for name in table}
        print(sorted(registered))
        print(type(helper.__loader__).__name__, type(again.__loader__).__name__,
              type(json.__loader__).__name__)
        print(__name__.__class__ is str, type(__name__).__name__, hash(__name__) == hash("__main__"))
        print(__import__ is sys.modules["tolvane.tolcore.core.import_hooks"].import_hook)
        runs = 0
        if __name__ == "__main__":
            runs += 1
        if __name__ == "__main__":
            runs += 1
        print("guards", runs, sys.argv)
        """)
    done = project.run("app.py", "one", "two")
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert "['__main__', 'helper', 'pkg', 'pkg.inner']" in lines
    assert "WatchedSourceLoader WatchedSourceLoader SourceFileLoader" in lines
    assert "True WatchedMainModuleName True" in lines
    assert "True" in lines
    assert "guards 2 ['app.py', 'one', 'two']" in lines


def test_a_syntax_error_at_import_reaches_the_importer(project):
    project.write("broken.py", "def f(:\n")
    project.write("app.py", """\
        try:
            import broken
        except SyntaxError as e:
            print("caught", type(e).__name__)
        """)
    done = project.run()
    assert done.returncode == 0, done.stderr
    assert "caught SyntaxError" in done.stdout


@pytest.mark.parametrize("body, code, shown", [
    ("pass", 0, None),
    ("raise SystemExit(4)", 4, None),
    ("import sys; sys.exit('bye')", 1, "bye"),
    ("1 / 0", 1, "ZeroDivisionError"),
])
def test_the_program_ends_as_under_plain_python(project, body, code, shown):
    # A non-daemon thread is joined, the atexit handlers run, the output is complete.
    project.write("app.py", f"""\
        import atexit, threading, time
        atexit.register(lambda: print("atexit", flush=True))
        def work():
            time.sleep(0.5)
            print("thread done")
        threading.Thread(target=work).start()
        print("main done")
        {body}
        """)
    done = project.run()
    assert done.returncode == code, done.stderr
    assert done.stdout.splitlines()[-3:] == ["main done", "thread done", "atexit"]
    if shown:
        assert shown in done.stderr
    if body == "1 / 0":
        # The user's traceback in red, without the engine's own frames.
        [traceback] = [p for p in red_parts(done.stderr) if "Traceback" in p]
        assert 'app.py", line 8' in traceback and "tolcore" not in traceback


def test_sigint_ends_the_program_with_code_zero(project):
    project.write("app.py", """\
        import atexit, time
        atexit.register(lambda: print("atexit"))
        print("ready", flush=True)
        while True:
            time.sleep(0.05)
        """)
    child = project.start()
    try:
        assert "ready\n" in iter(child.stdout.readline, "")
        started = time.monotonic()
        child.send_signal(signal.SIGINT)
        child.wait(10)
    finally:
        child.kill()
    assert child.returncode == 0
    assert time.monotonic() - started < 2
    # At once: the interpreter's exit handlers do not run.
    assert "atexit" not in child.stdout.read()


def test_the_exit_handler_waits_for_the_startup_thread_three_seconds_at_most(project):
    project.write("app.py", """\
        import builtins, threading, time
        core = builtins.__zt_core__
        core.startup_thread = threading.Thread(target=time.sleep, args=(60,), daemon=True)
        core.startup_thread.start()
        """)
    started = time.monotonic()
    done = project.run()
    assert done.returncode == 0, done.stderr
    assert 3 <= time.monotonic() - started < 8
