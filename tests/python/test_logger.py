"""The engine logger: levels, fields, caller lookup, child loggers, upload and formatting."""
import builtins
import re
import sys
import threading
import time

import pytest

from tolvane.tolcore.api.service.enums import LogLevel
from tolvane.tolcore.diagnostics import crash_reports, test_context as tc
from tolvane.tolcore.utils import logger_module as lm
from tolvane.tolcore.utils.anonymizer import anonymizer

ORIGINAL_FACTORY = tc.test_context
THIS_FILE = __file__


@pytest.fixture
def context(monkeypatch):
    """Changes to every context the factory hands out from now on."""
    changes = {}
    limits = {}

    def factory():
        ctx = ORIGINAL_FACTORY()
        for name, value in changes.items():
            if name == "log_file":
                ctx.hooks.log_file = value
            else:
                setattr(ctx, name, value)
        for name, value in limits.items():
            setattr(ctx.limits, name, value)
        return ctx

    monkeypatch.setattr(tc, "test_context", factory)
    factory.changes, factory.limits = changes, limits
    return factory


@pytest.fixture
def no_engine(monkeypatch):
    monkeypatch.delattr(builtins, "__zt_core__", raising=False)


def records(log):
    return log.buffered_handler.buffer


def test_info_outside_test_runs(context, no_engine, capfd):
    context.limits["log_flush_delay"] = 60
    log = lm.Logger()
    log.info("hello", {"k": 1})
    assert capfd.readouterr() == ("", "")
    (record,) = records(log)
    assert (record.levelname, record.levelno, record.msg, record.data) == ("INFO", 20, "hello",
                                                                           {"k": 1})
    assert record.name == "tolvane" and record.exc_info is None and record.stack_info is None
    first = log.flush_thread
    assert first.daemon and first.is_alive()
    log.info("again")
    assert log.flush_thread is first
    assert log.inner_logger.propagate is False and isinstance(log.inner_logger, lm.InnerLogger)
    assert [type(h).__name__ for h in log.inner_logger.handlers] == ["BufferedHandler",
                                                                     "StreamHandler"]


def test_below_level_nothing_happens(context, no_engine):
    log = lm.Logger()
    log.debug("dropped")
    log.log(LogLevel.DEBUG, "dropped too")
    assert records(log) == [] and log.flush_thread is None
    assert log.min_level == 20 and log.stream_handler.level == 60


def test_message_prints_and_logs_ascii(context, no_engine, capfd):
    context.limits["log_flush_delay"] = 60
    log = lm.Logger()
    log.message("Crème brûlée ok")
    # On standard error, as every line of the engine's own: standard output is the program's.
    assert capfd.readouterr() == ("", "Crème brûlée ok\n")
    (record,) = records(log)
    assert (record.levelno, record.levelname, record.msg) == (25, "MSG", "Crme brle ok")
    log.message("in red", print_error=True)
    out, err = capfd.readouterr()
    assert out == "" and err == "\x1b[38;2;255;0;0min red\x1b[0m\n"
    assert records(log)[-1].levelname == "MSG"


def test_traceback_field(context, no_engine, monkeypatch, tmp_path):
    context.limits["log_flush_delay"] = 60
    monkeypatch.chdir(tmp_path)
    log = lm.Logger()
    given = {"a": 1}
    empty = {}
    try:
        raise ValueError('bad "quoted" value in ' + str(tmp_path / "x.py"))
    except ValueError:
        log.error("failed", given, exc_info=True)
        log.warning("failed", empty, exc_info=True)
        log.critical("failed", None, exc_info=True)
    assert "traceback" in given and "traceback" not in empty
    for record in records(log):
        text = record.data["traceback"]
        # The shape of the interpreter's traceback, without the message or the source lines.
        assert text.startswith("Traceback (most recent call last):\n  File '")
        assert text.endswith(", in test_traceback_field\nValueError\n".replace(
            "test_traceback_field", anonymizer.anonymize_name("test_traceback_field")))
        # Anonymised paths are made of ordinary words, "raised" among them: look past them.
        shape = re.sub(r"File '[^']*'", "File ''", text)
        assert "bad" not in shape and "raise" not in shape and '"' not in text
        assert __file__ not in text and anonymizer.anonymize_path(__file__) in text
    assert records(log)[0].data is given
    log.error("no exception", exc_info=True)
    assert records(log)[-1].data["traceback"] == "NoneType: None\n"


def test_traceback_field_of_a_chain_names_project_types_by_alias(context, no_engine):
    context.limits["log_flush_delay"] = 60
    log = lm.Logger()

    class TokenRejected(Exception):
        pass

    try:
        try:
            {}["secret-key"]
        except KeyError as error:
            raise TokenRejected("token=s3cr3t") from error
    except TokenRejected:
        log.error("failed", exc_info=True)
    text = records(log)[-1].data["traceback"]
    alias = anonymizer.anonymize_dotted(__name__) + "." + anonymizer.anonymize_name(
        TokenRejected.__qualname__)
    assert text.count("Traceback (most recent call last):") == 2
    assert "\nKeyError\n\nThe above exception was the direct cause" in text
    assert text.endswith("\n" + alias + "\n")
    assert "secret" not in text and "s3cr3t" not in text and "TokenRejected" not in text


def test_debug_and_console_flags(context, no_engine, capfd):
    context.changes.update(debug_logging=True, console_logging=True)
    context.limits["log_flush_delay"] = 60
    log = lm.Logger()
    assert log.min_level == 10
    log.debug("shown", {"x": 1})
    err = capfd.readouterr().err
    assert err.startswith("[DEBUG]:(") and err.endswith(")shown\n{'x': 1}\n")


@pytest.mark.parametrize("kind, uploads", [("unit", False), ("integr", False), ("e2e", False),
                                           ("cluster", True)])
def test_test_kinds(context, no_engine, kind, uploads):
    context.changes["test_kind"] = kind
    context.limits["log_flush_delay"] = 60
    log = lm.Logger()
    log.info("x")
    assert (log.buffered_handler is not None) is uploads
    assert (log.flush_thread is not None) is uploads
    assert log.flush(True) is None


def test_log_file_is_opened_at_construction(context, no_engine, tmp_path):
    path = tmp_path / "engine.log"
    context.changes.update(log_file=str(path), test_kind="unit")
    log = lm.Logger()
    assert path.exists() and path.read_text() == ""
    log.warning("to the file")
    log.flush(True)
    assert "]:(" in path.read_text() and "to the file" in path.read_text()


def test_background_flush_clears_its_slot_even_when_it_fails(context, monkeypatch):
    context.limits["log_flush_delay"] = 0
    log = lm.Logger()
    done = threading.Event()

    def failing_flush(wait=False):
        done.set()
        raise OSError("no flush")

    monkeypatch.setattr(threading, "excepthook", lambda args: None)
    log.flush = failing_flush
    log.info("x")
    assert done.wait(5)
    deadline = time.time() + 5
    while log.flush_thread is not None and time.time() < deadline:
        time.sleep(0.01)
    assert log.flush_thread is None


# --- caller lookup and child loggers --------------------------------------------------------

def user_function(log):
    log.info("from user")  # line A
    return sys._getframe().f_lineno - 1


def calls_log_directly(log):
    log.log(LogLevel.INFO, "direct")
    return sys._getframe().f_lineno - 1


def test_records_name_the_calling_line(context, no_engine):
    context.limits["log_flush_delay"] = 60
    log = lm.Logger()
    line = user_function(log)
    record = records(log)[-1]
    assert (record.pathname, record.lineno, record.funcName) == (THIS_FILE, line, "user_function")
    line = calls_log_directly(log)
    record = records(log)[-1]
    assert (record.lineno, record.funcName) == (line, "calls_log_directly")
    child = log.get_child("cache")
    child.info("from child")
    record = records(log)[-1]
    assert record.msg == "(cache) from child" and record.levelname == "INFO"
    assert (record.pathname, record.funcName) == (THIS_FILE, "test_records_name_the_calling_line")


def test_inner_logger_skips_the_logging_library(context, no_engine):
    log = lm.Logger()
    inner = log.inner_logger

    def here():
        return inner.findCaller(True)

    path, line, name, stack = here()
    assert (path, name) == (THIS_FILE, "here")
    assert stack.startswith("Stack (most recent call last):\n") and not stack.endswith("\n")
    assert inner.findCaller(False, 1, extra="ignored")[3] is None


def test_named_logger_class_in_a_fresh_interpreter(python):
    out = python("from tolvane.tolcore.utils import logger_module as lm\n"
                 "print('NamedLogger' in dir(lm))\n"
                 "child = lm.logger.get_child('x')\n"
                 "print(type(child) is lm.NamedLogger,\n"
                 "      repr(child).startswith(\"NamedLogger(name='x', logger=\"))\n")
    assert out.stdout.split() == ["True", "True", "True"], out.stderr


def test_named_loggers(context, no_engine):
    context.limits["log_flush_delay"] = 60
    log = lm.Logger()
    a, b = log.get_child("plug"), log.get_child("plug")
    assert a is not b and a == b and a.logger is log
    assert log.get_child(7).prefixed("m") == "(7) m"
    try:
        raise KeyError("k")
    except KeyError:
        a.warning("warned", {"z": 0}, exc_info=True)
    record = records(log)[-1]
    assert record.levelname == "WARNING" and record.msg == "(plug) warned"
    assert record.data["traceback"].endswith("\nKeyError\n") and record.data["z"] == 0
    a.debug("below")
    assert records(log)[-1] is record


# --- upload ---------------------------------------------------------------------------------

class Run:
    def __init__(self, fail=False):
        self.batches = []
        self.fail = fail
        self.threads = set()

    def new_log(self, batch):
        self.threads.add(threading.current_thread().name)
        if self.fail:
            raise ConnectionError("service unreachable")
        self.batches.append([r.msg for r in batch])


class Engine:
    def __init__(self, run):
        self.run = run

    def is_ready(self):
        return self.run is not None


@pytest.fixture
def handler(context, no_engine):
    return lm.BufferedHandler()


def make_record(msg, level=20):
    import logging
    return logging.LogRecord("tolvane", level, __file__, 1, msg, (), None)


def wait_for(predicate, timeout=5):
    deadline = time.time() + timeout
    while not predicate() and time.time() < deadline:
        time.sleep(0.005)
    return predicate()


def test_batches_grow_by_five(handler, monkeypatch):
    run = Run()
    monkeypatch.setattr(builtins, "__zt_core__", Engine(run), raising=False)
    assert (handler.capacity, handler.flush_level) == (5, 30)
    sent = 0
    for size in [5, 10, 15]:
        for i in range(size):
            handler.handle(make_record(f"r{sent + i}"))
        sent += size
        assert wait_for(lambda: len(run.batches) == size // 5)
    assert [len(b) for b in run.batches] == [5, 10, 15] and handler.capacity == 20
    handler.capacity = 50
    for _ in range(50):
        handler.handle(make_record("x"))
    assert wait_for(lambda: len(run.batches) == 4) and len(run.batches[-1]) == 50
    assert handler.capacity == 50


def test_warning_uploads_at_once_and_not_ready_waits(handler, monkeypatch):
    handler.handle(make_record("a"))
    handler.handle(make_record("w", 30))
    assert len(handler.buffer) == 2 and handler.capacity == 5
    run = Engine(None)
    monkeypatch.setattr(builtins, "__zt_core__", run, raising=False)
    for i in range(6):
        handler.handle(make_record(f"b{i}"))
    assert len(handler.buffer) == 8
    run.run = Run()
    handler.handle(make_record("after registration"))
    assert wait_for(lambda: run.run.batches)
    assert len(run.run.batches[0]) == 9 and handler.capacity == 10
    handler.handle(make_record("warn", 30))
    assert wait_for(lambda: len(run.run.batches) == 2)
    assert run.run.batches[1] == ["warn"] and handler.capacity == 15


def test_flush_wait_sends_on_the_calling_thread(handler, monkeypatch):
    run = Run()
    monkeypatch.setattr(builtins, "__zt_core__", Engine(run), raising=False)
    handler.buffer.append(make_record("x"))
    handler.flush(True)
    assert run.batches == [["x"]] and run.threads == {threading.current_thread().name}


def test_failed_send_loses_only_its_batch(handler, monkeypatch):
    run = Run(fail=True)
    reported = []
    monkeypatch.setattr(crash_reports, "report_exception", reported.append)
    monkeypatch.setattr(builtins, "__zt_core__", Engine(run), raising=False)
    handler.buffer.append(make_record("lost"))
    handler.flush(True)
    assert handler.buffer == [] and isinstance(reported[0], ConnectionError)
    run.fail = False
    handler.buffer.append(make_record("next"))
    handler.flush(True)
    assert run.batches == [["next"]]


def test_record_sender_requires_a_registered_run(no_engine, monkeypatch):
    sender = lm.RecordSender()
    with pytest.raises(RuntimeError, match="Core not ready"):
        sender([])
    monkeypatch.setattr(builtins, "__zt_core__", Engine(None), raising=False)
    with pytest.raises(AssertionError):
        sender([])
    run = Run()
    monkeypatch.setattr(builtins, "__zt_core__", Engine(run))
    assert sender([]) is None and run.batches == []


def test_waiting_buffer_keeps_the_newest_thousand(handler):
    for i in range(1200):
        handler.handle(make_record(f"r{i}"))
    assert len(handler.buffer) == 1000
    assert handler.buffer[0].msg == "r200" and handler.buffer[-1].msg == "r1199"


def test_flushes_share_one_worker(handler, monkeypatch):
    release = threading.Event()

    class SlowRun(Run):
        def new_log(self, batch):
            release.wait(5)
            super().new_log(batch)

    run = SlowRun()
    monkeypatch.setattr(builtins, "__zt_core__", Engine(run), raising=False)
    workers = []
    for i in range(4):
        handler.buffer.append(make_record(f"x{i}"))
        handler.flush()
        workers.append(handler._worker)
    assert workers[0] is not None and all(w is workers[0] for w in workers)
    release.set()
    assert wait_for(lambda: handler._worker is None)
    assert sum(len(b) for b in run.batches) == 4 and len(run.threads) == 1


def test_logger_signal_handler_uploads_and_keeps_working(context, monkeypatch):
    context.limits["log_flush_delay"] = 60
    run = Run()
    log = lm.Logger()
    log.info("one")
    monkeypatch.setattr(builtins, "__zt_core__", Engine(run), raising=False)
    log.on_signal(10, None)
    assert run.batches == [["one"]]
    log.info("two")
    log.shutdown()
    assert run.batches == [["one"], ["two"]]


# --- formatting -----------------------------------------------------------------------------

@pytest.mark.parametrize("elapsed, shown", [(0.5, "0.5000"), (12345.6789, "12345.6789")])
def test_formatter_head(monkeypatch, elapsed, shown):
    formatter = lm.LogFormatter()
    monkeypatch.setattr(time, "time", lambda: lm.LogFormatter.start_time + elapsed)
    record = make_record("text", 25)
    record.levelname = "MSG"
    record.data = {}
    assert formatter.format(record) == f"[MSG]:({shown})text\n{{}}"
    del record.data
    assert formatter.format(record) == f"[MSG]:({shown})text"


def test_shared_logger_and_level_name():
    import logging
    assert isinstance(lm.logger, lm.Logger) and logging.getLevelName(25) == "MSG"
    assert lm.logger.min_level == 20 and lm.logger.buffered_handler is not None
    assert isinstance(lm.LogFormatter.start_time, float)


LOGGER_ON_FIRST_USE = """
import io, sys, time
import tolvane.tolcore
from tolvane.tolcore.utils import logger_module as lm
print([name for name in ("logging", "logging.handlers") if name in sys.modules])
import logging
from tolvane.tolcore.utils.common import SignalDispatcher
before = [h.priority for h in SignalDispatcher.handlers]
print(logging.getLevelName(25))
loaded_stderr, after_load = sys.stderr, time.time()
time.sleep(0.01)
sys.stderr = io.StringIO()
logger = lm.logger
print(logging.getLevelName(25), [h.priority for h in SignalDispatcher.handlers] == before + [10])
print(logger.stream_handler.stream is loaded_stderr, lm.LogFormatter.start_time <= after_load)
print(lm.logger is logger, type(logger.get_child("c")) is lm.NamedLogger)
"""


def test_the_logger_comes_up_on_first_use_as_if_made_at_load(python):
    # The start loads no logging library; the first use registers what the load used to, and
    # the console and the formatter's clock are those of the module's load.
    out = python(LOGGER_ON_FIRST_USE)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["[]", "Level 25", "MSG True", "True True", "True True"]


def test_star_import_brings_the_classes_made_on_first_use(python):
    out = python("import sys, tolvane.tolcore\n"
                 "from tolvane.tolcore.utils.logger_module import *\n"
                 "import tolvane.tolcore.utils.logger_module as lm\n"
                 "print(sorted(lm.__all__) == sorted(n for n in dir(lm) if n[0] != '_'))\n"
                 "print(Logger is lm.Logger, logger is lm.logger, NamedLogger is lm.NamedLogger,\n"
                 "      isinstance(logger, Logger),\n"
                 "      issubclass(InnerLogger, sys.modules['logging'].Logger))\n")
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["True"] * 6


@pytest.mark.parametrize("call, message", [
    (lambda log: log.debug(), "debug() missing required argument 'msg'"),
    (lambda log: log.warning("m", None, True, 1), "warning() takes at most 3 arguments (4 given)"),
    (lambda log: log.info("m", colour=1), "info() got an unexpected keyword argument 'colour'"),
    (lambda log: log.log(20, "m", msg="again"), "log() got multiple values for argument 'msg'"),
])
def test_argument_errors_name_the_method(context, no_engine, call, message):
    log = lm.Logger()
    with pytest.raises(TypeError) as raised:
        call(log)
    assert str(raised.value) == message


def test_traceback_field_of_a_chain_longer_than_the_recursion_limit(context, no_engine):
    context.limits["log_flush_delay"] = 60
    log = lm.Logger()
    depth = sys.getrecursionlimit() + 200
    error = None
    for _ in range(depth):
        try:
            raise ValueError from error
        except ValueError as e:
            error = e
    try:
        raise error
    except ValueError:
        log.error("deep", exc_info=True)
    text = records(log)[-1].data["traceback"]
    assert text.count("Traceback (most recent call last):") == depth
    assert text.count("direct cause") == depth - 1
