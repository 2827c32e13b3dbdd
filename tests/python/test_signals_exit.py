"""Signal dispatcher and process exit, in real processes (signals sent with os.kill)."""
import json
import os
import signal
import textwrap
import time

import pytest

PRELUDE = textwrap.dedent("""
    import os, signal, sys, time
    from tolvane.tolcore.utils.common import SignalDispatcher, SignalHandler
    events = []

    def note(name):
        def callback(signum, frame):
            events.append(name)
            print(name, flush=True)
        return callback

    def send(signum, expect):
        os.kill(os.getpid(), signum)
        deadline = time.time() + 5
        while len(events) < expect and time.time() < deadline:
            time.sleep(0.001)
""")


def run(python, body, **kwargs):
    return python(PRELUDE + textwrap.dedent(body), **kwargs)


def test_dispatch_order_and_selection(python):
    result = run(python, """
        signal.signal(signal.SIGUSR1, note("previous"))
        SignalDispatcher.register(SignalHandler(callback=note("low-first"), signals=[signal.SIGUSR1], priority=0))
        SignalDispatcher.register(SignalHandler(callback=note("high"), signals=[signal.SIGUSR1, signal.SIGUSR2], priority=10))
        SignalDispatcher.register(SignalHandler(callback=note("low-second"), signals=[signal.SIGUSR1], priority=0))
        SignalDispatcher.register(SignalHandler(callback=note("other"), signals=[signal.SIGHUP], priority=99))
        SignalDispatcher.install()
        SignalDispatcher.register(SignalHandler(callback=note("late"), signals=[signal.SIGUSR1], priority=5))
        send(signal.SIGUSR1, 5)
        print("alive", events == ["high", "late", "low-first", "low-second", "previous"])
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[-1] == "alive True"


def test_default_handlers_still_end_the_process(python):
    result = run(python, """
        SignalDispatcher.register(SignalHandler(callback=note("flushed"), signals=[signal.SIGTERM], priority=10))
        SignalDispatcher.install()
        send(signal.SIGTERM, 1)
        print("still running")
    """)
    assert result.returncode == -signal.SIGTERM
    assert result.stdout.splitlines() == ["flushed"]


def test_sigint_reaches_the_default_int_handler_and_ignored_signals_stay_ignored(python):
    result = run(python, """
        SignalDispatcher.register(SignalHandler(callback=note("int"), signals=[signal.SIGINT, signal.SIGPIPE], priority=10))
        SignalDispatcher.install()
        assert signal.getsignal(signal.SIGSEGV) == signal.SIG_DFL
        assert signal.getsignal(signal.SIGFPE) == signal.SIG_DFL
        SignalDispatcher.install()      # a second install keeps what was there first
        send(signal.SIGPIPE, 1)
        print("pipe ignored")
        try:
            send(signal.SIGINT, 2)
        except KeyboardInterrupt:
            print("keyboard interrupt")
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["int", "pipe ignored", "int", "keyboard interrupt"]


def test_raising_callback_stops_the_dispatch(python):
    result = run(python, """
        def fail(signum, frame):
            raise LookupError("from handler")
        signal.signal(signal.SIGUSR2, note("previous"))
        SignalDispatcher.register(SignalHandler(callback=fail, signals=[signal.SIGUSR2], priority=10))
        SignalDispatcher.register(SignalHandler(callback=note("never"), signals=[signal.SIGUSR2], priority=0))
        SignalDispatcher.install()
        try:
            send(signal.SIGUSR2, 1)
        except LookupError:
            print("raised in main thread")
        print(events)
    """)
    assert result.stdout.splitlines() == ["raised in main thread", "[]"]


# --- the exit path ------------------------------------------------------------------------

EXIT_PRELUDE = textwrap.dedent("""
    import builtins, logging, sys
    from tolvane.tolcore.utils.common import exit_process, fatal_error
    from tolvane.tolcore.utils.logger_module import logger
    handler = logging.StreamHandler(sys.stdout)
    handler.setFormatter(logging.Formatter("log %(levelname)s %(message)s"))
    logger.inner_logger.addHandler(handler)
""")


def buffered_env():
    return {k: v for k, v in os.environ.items() if k != "PYTHONUNBUFFERED"}


@pytest.fixture
def exit_run(python):
    def runner(body, env=None):
        child_env = buffered_env()
        child_env.update(env or {})
        return python(EXIT_PRELUDE + textwrap.dedent(body), env=child_env)
    return runner


def test_exit_without_engine_flushes_the_last_output(exit_run):
    result = exit_run("""
        print("last words", end="")
        sys.stderr.write("last error")
        exit_process(5)
    """)
    assert result.returncode == 5
    assert result.stdout == "last wordslog INFO Exiting with code 5\n"
    assert result.stderr == "last error"


def test_exit_with_a_ready_engine_runs_its_exit_handler_first(exit_run):
    result = exit_run("""
        class Engine:
            def on_exit(self):
                print("engine exit handler")
        builtins.__zt_core__ = Engine()
        exit_process(3)
    """)
    assert result.returncode == 3
    assert result.stdout.splitlines() == ["engine exit handler", "log INFO Exiting with code 3"]


def test_an_exit_during_the_exit_leaves_the_first_to_finish(exit_run):
    """A Ctrl-C that arrives while the exit handler stops the engine (a second one, or the one a
    supervisor forwards) runs on the exiting thread; another thread's exit waits for the end."""
    result = exit_run("""
        import threading, time
        class Engine:
            def on_exit(self):
                print("engine exit handler", flush=True)
                exit_process(7)
                print("nested exit returned", flush=True)
                threading.Thread(target=exit_process, args=(9,)).start()
                time.sleep(0.2)
        builtins.__zt_core__ = Engine()
        exit_process(3)
    """)
    assert result.returncode == 3
    assert result.stdout.splitlines() == ["engine exit handler", "nested exit returned",
                                          "log INFO Exiting with code 3"]


def test_exit_waits_for_the_test_delay(exit_run):
    start = time.monotonic()
    result = exit_run("""
        from tolvane.tolcore.diagnostics import test_context as tc
        original = tc.test_context
        def delayed():
            ctx = original()
            ctx.exit_delay = 0.5
            return ctx
        tc.test_context = delayed
        exit_process(0)
    """)
    assert result.returncode == 0 and time.monotonic() - start >= 0.5


def test_fatal_error(exit_run):
    result = exit_run("""
        fatal_error()
    """)
    from tolvane.tolcore import constants
    assert result.returncode == 1
    assert result.stdout.splitlines() == [f"log ERROR {constants.FATAL_ERROR_TEXT}",
                                          "log INFO Exiting with code 1"]
    assert result.stderr == f"\x1b[38;2;255;0;0m{constants.FATAL_ERROR_TEXT}\x1b[0m\n"


def test_ctrl_c_flushes_the_logger_then_the_engine_exits(exit_run):
    """The logger's handler (priority 10) uploads first; the engine's (0) then ends the process."""
    result = exit_run("""
        import os, signal, time
        from tolvane.tolcore.utils.common import SignalDispatcher, SignalHandler
        class Run:
            def new_log(self, records):
                print("uploaded", [r.msg for r in records], flush=True)
        class Engine:
            run = Run()
            @classmethod
            def is_ready(cls):
                return True
            def on_exit(self):
                print("engine exit handler", flush=True)
        engine = Engine()
        def on_sigint(signum, frame):
            exit_process(0)
        SignalDispatcher.register(SignalHandler(callback=on_sigint, signals=[signal.SIGINT], priority=0))
        SignalDispatcher.install()
        logger.info("before")
        builtins.__zt_core__ = engine
        os.kill(os.getpid(), signal.SIGINT)
        time.sleep(5)
        print("not reached")
    """)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines == ["log INFO before", "uploaded ['before']", "engine exit handler",
                     "log INFO Exiting with code 0"]


def test_a_second_ctrl_c_during_the_exit_handler_is_ignored(exit_run):
    """The dispatcher took SIGINT from the interpreter's handler, which raises KeyboardInterrupt:
    while the process ends it is not run, so the exit handler finishes (an impatient Ctrl-C
    pressed twice used to end it with a traceback through the watcher's join, exit code -2)."""
    result = exit_run("""
        import os, signal, time
        from tolvane.tolcore.utils.common import SignalDispatcher, SignalHandler
        class Engine:
            @classmethod
            def is_ready(cls):
                return True
            def on_exit(self):
                print("engine exit handler", flush=True)
                os.kill(os.getpid(), signal.SIGINT)
                time.sleep(0.2)
                print("exit handler finished", flush=True)
        def on_sigint(signum, frame):
            exit_process(0)
        SignalDispatcher.register(SignalHandler(callback=on_sigint, signals=[signal.SIGINT], priority=0))
        SignalDispatcher.install()
        builtins.__zt_core__ = Engine()
        os.kill(os.getpid(), signal.SIGINT)
        time.sleep(5)
        print("not reached")
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["engine exit handler", "exit handler finished",
                                          "log INFO Exiting with code 0"]


# --- fresh processes: aliases and records as a run produces them --------------------------

def test_a_new_process_starts_its_aliases_again(python):
    code = textwrap.dedent("""
        from tolvane.tolcore.utils.anonymizer import anonymizer
        print(anonymizer.anonymize_dotted("app.views.index"))
        print(anonymizer.anonymize_path("/srv/app/views.py"))
        print(anonymizer.anonymize_name("index"), anonymizer.anonymize_name("__main__"))
    """)
    for _ in range(2):
        result = python(code)
        assert result.stdout.splitlines() == ["cakeshop.cake.crepe", "/matcha/cakeshop/cake.py",
                                              "crepe __main__"]


def test_levels_and_fields_of_a_run(python):
    code = textwrap.dedent("""
        import json, logging, sys
        from tolvane.tolcore.utils.logger_module import logger
        class Out(logging.Handler):
            def emit(self, record):
                print(json.dumps([record.levelname, record.levelno, record.msg, record.data,
                                  record.funcName]))
        logger.inner_logger.addHandler(Out())
        def reload_step():
            logger.debug("hidden")
            logger.info("Hot reloaded file", {"file": "/cakeshop.py", "actions": ["Update a"]})
            logger.message("Réloaded")
            logger.warning("careful")
            logger.error("bad", {"n": 1})
            logger.critical("worse")
            logger.get_child("cache").info("loaded")
        reload_step()
    """)
    result = python(code)
    assert result.returncode == 0 and result.stderr == "Réloaded\n"
    assert all(line.startswith("[") for line in result.stdout.splitlines())
    lines = [json.loads(line) for line in result.stdout.splitlines() if line.startswith("[")]
    assert lines == [
        ["INFO", 20, "Hot reloaded file", {"file": "/cakeshop.py", "actions": ["Update a"]},
         "reload_step"],
        ["MSG", 25, "Rloaded", {}, "reload_step"],
        ["WARNING", 30, "careful", {}, "reload_step"],
        ["ERROR", 40, "bad", {"n": 1}, "reload_step"],
        ["CRITICAL", 50, "worse", {}, "reload_step"],
        ["INFO", 20, "(cache) loaded", {}, "reload_step"],
    ]
