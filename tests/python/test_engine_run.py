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
        print(type(__name__) is str, __name__, hash(__name__) == hash("__main__"))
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
    assert "True __main__ True" in lines
    assert "True" in lines
    assert "guards 2 ['app.py', 'one', 'two']" in lines


@pytest.mark.parametrize("words", [["app.py"], ["-m", "pkg.app"]])
def test_the_first_main_test_of_any_form_completes_the_main_modules_source_model(project, words):
    program = """\
        import logging
        from tolvane.tolcore.utils.logger_module import logger
        entered = []
        class Out(logging.Handler):
            def emit(self, record):
                if record.msg == "Entering __main__":
                    entered.append(record.data)
        logger.inner_logger.addHandler(Out())
        print("before", len(entered))
        if "__main__" == __name__:
            print("guard", len(entered))
        if __name__ in ("__main__",) and __name__ == "__main__":
            print("again", len(entered))
        """
    project.write("app.py", program)
    project.write("pkg/__init__.py", "")
    project.write("pkg/app.py", program)
    done = project.run(*words)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[-3:] == ["before 0", "guard 1", "again 1"]


@pytest.mark.parametrize("words", [["app.py"], ["-m", "pkg.app"]])
def test_the_main_modules_own_classes_pickle_and_its_name_finds_it(project, words):
    program = """\
        import logging, pickle, sys
        class Point:
            pass
        print(type(pickle.loads(pickle.dumps(Point()))) is Point,
              sys.modules[__name__] is sys.modules["__main__"],
              logging.getLogger(__name__) is logging.getLogger(__name__))
        """
    project.write("app.py", program)
    project.write("pkg/__init__.py", "")
    project.write("pkg/app.py", program)
    assert project.last_line(*words) == "True True True"


def test_a_syntax_error_at_import_reaches_the_importer(project):
    # And the file is no loaded module: a save of it is no reload, a later import loads it.
    project.write("broken.py", "def f(:\n")
    project.write("app.py", """\
        from scenario import save, say
        try:
            import broken
        except SyntaxError as e:
            say("caught", type(e).__name__)
        save("broken.py", "def f():\\n    return 1\\n")
        import broken
        save("broken.py", "def f():\\n    return 2\\n")
        say("now", broken.f())
        """)
    done = project.run()
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[-2:] == ["caught SyntaxError", "now 2"]
    assert "internal error" not in done.stderr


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


def test_on_start_receives_the_program_arguments_and_a_failure_stops_the_run(project):
    project.write("tolvane_config.py", """\
        import sys
        from tolvane.tolcore.config import BaseConfig
        class Config(BaseConfig):
            def on_start(self, argv):
                print("on_start", argv, argv is sys.argv, flush=True)
                if "fail" in argv:
                    raise ValueError("on_start fails")
        """)
    project.write("app.py", "print('program')\n")
    done = project.run("app.py", "x")
    assert done.stdout.splitlines()[-2:] == ["on_start ['app.py', 'x'] True", "program"]
    done = project.run("app.py", "fail")
    assert done.returncode == 1 and "program" not in done.stdout
    traceback, notice = red_parts(done.stderr)
    assert "on_start fails" in traceback and "configuration" in notice


def test_a_file_where_the_settings_folder_should_be_is_named_and_the_program_runs(project):
    (project.home / ".tolvane").write_text("")
    project.write("app.py", "print('program')\n")
    done = project.run()
    assert done.returncode == 0 and "program" in done.stdout
    assert red_parts(done.stderr) == [
        f"The settings folder {project.home / '.tolvane'} cannot be made (File exists): "
        "running without it."]


def test_a_failing_program_shows_its_own_frames_of_a_group_and_a_chain(project):
    project.write("app.py", """\
        import os
        def first():
            return 1 + os.path.join(1)
        def second():
            raise KeyError("second")
        errors = []
        for f in (first, second):
            try:
                f()
            except Exception as e:
                errors.append(e)
        try:
            raise ExceptionGroup("both", errors)
        except ExceptionGroup:
            raise RuntimeError("while handling")
        """)
    done = project.run()
    assert done.returncode == 1
    [traceback] = red_parts(done.stderr)
    for text in ("ExceptionGroup: both (2 sub-exceptions)", "TypeError", "KeyError: 'second'",
                 "in first", "in second", "During handling of the above exception",
                 "RuntimeError: while handling", "^^^^"):
        assert text in traceback
    assert "<frozen importlib" not in traceback and "tolcore" not in traceback
    # The frozen library module the program called is shown, as python3 shows it.
    assert 'File "<frozen posixpath>"' in traceback


def test_sigint_raises_keyboard_interrupt_and_an_uncaught_one_ends_with_code_zero(project):
    project.write("app.py", """\
        import atexit, time
        atexit.register(lambda: print("atexit"))
        try:
            print("ready", flush=True)
            while True:
                time.sleep(0.05)
        finally:
            print("finally", flush=True)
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
    assert time.monotonic() - started < 5
    # The program's clean-up runs, then the engine's exit handler; quietly.
    assert child.stdout.read().splitlines() == ["finally", "atexit"]
    assert "Traceback" not in child.stderr.read()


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


def test_a_run_that_registers_no_run_keeps_no_log_records(project):
    # Without a service no record would ever be uploaded: once the registration has ended
    # without a run, the logger keeps none, and a record that nobody takes is not made.
    project.write("app.py", """\
        import builtins
        from tolvane.tolcore.utils.logger_module import logger
        core = builtins.__zt_core__
        uploads = logger.buffered_handler
        print(uploads is not None and uploads in logger.inner_logger.handlers)
        core.startup_thread.join(10)
        made = []
        inner = logger.inner_logger
        record = inner.makeRecord
        inner.makeRecord = lambda *args, **kwargs: made.append(args[4]) or record(*args, **kwargs)
        logger.info("for nobody")
        print(core.run, logger.buffered_handler, uploads in inner.handlers, uploads.buffer, made)
        """)
    done = project.run()
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["True", "None None False [] []"]
