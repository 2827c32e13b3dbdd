"""Test-mode context, test kinds, crash-report wrapper, service enums and the engine locator."""
import builtins
import json
import logging
import pathlib
import textwrap
import threading

import pytest

from tolvane.tolcore.api.service import enums
from tolvane.tolcore.core import locator
from tolvane.tolcore.diagnostics import crash_reports, test_context as tc
from tolvane.tolcore.diagnostics import test_harness

Kind = test_harness.TestKind

HOOK_SLOTS = ["attach_debugger", "debugger_port", "test_server_port", "start_test_server",
              "test_server_timeout", "log_file", "fail_source_processing", "fail_injection",
              "fail_startup", "fail_reload", "fail_frame_reload", "full_reload_delay",
              "empty_new_user_request", "wrong_service_url", "empty_reload_event",
              "access_token_lifetime", "refresh_token_lifetime"]


def test_factory_builds_ordinary_contexts_over_shared_holders():
    first, second = tc.test_context(), tc.test_context()
    assert first is not second
    assert first.hooks is second.hooks is tc.TestContext.hooks
    assert first.limits is second.limits is tc.TestContext.limits
    assert all(getattr(second.hooks, slot) is None for slot in HOOK_SLOTS)
    for field in ["test_kind", "console_logging", "account_store_path", "debug", "no_anonymize",
                  "exit_delay"]:
        assert getattr(second, field) is None
    assert second.debug_logging is False
    limits = second.limits
    assert (limits.log_buffer_capacity, limits.log_buffer_max_capacity,
            limits.log_flush_delay) == (5, 50, 30)
    assert tc.__all__ == ["test_context"]


def test_factory_resets_the_shared_hooks_and_bare_holders_are_empty():
    tc.test_context().hooks.fail_reload = True
    tc.TestContext.limits.log_flush_delay = 1
    ctx = tc.test_context()
    assert ctx.hooks.fail_reload is None and ctx.limits.log_flush_delay == 30
    with pytest.raises(AttributeError):
        tc.TestHooks().log_file


def test_test_kind_members():
    assert [m.value for m in Kind] == ["unit", "integr", "e2e", "cluster"]
    assert Kind.cluster == "cluster" and Kind("e2e") is Kind.e2e
    assert isinstance(Kind.unit, str)


def test_service_enums():
    assert [m.name for m in enums.OsType] == ["Windows", "Linux", "MacOs", "BSD", "Unknown"]
    assert enums.OsType.Linux == "Linux" and json.dumps(enums.OsType.Linux) == '"Linux"'
    LogLevel = enums.LogLevel
    assert [(m.name, m.value) for m in LogLevel] == [
        ("DEBUG", 10), ("INFO", 20), ("MSG", 25), ("WARNING", 30), ("ERROR", 40), ("CRITICAL", 50)]
    assert LogLevel(25) is LogLevel.MSG and LogLevel.INFO < LogLevel.MSG < LogLevel.WARNING
    assert LogLevel.MSG == 25 and hash(LogLevel.MSG) == hash(25)
    # The shared logger registers the level name when it is made.
    from tolvane.tolcore.utils.logger_module import logger  # noqa: F401
    assert logging.getLevelName(25) == logging.getLevelName(LogLevel.MSG) == "MSG"
    std = logging.Logger("enum-probe")
    std.setLevel(LogLevel.DEBUG)
    records = []
    handler = logging.Handler()
    handler.emit = records.append
    std.addHandler(handler)
    std.log(LogLevel.MSG, "m")
    assert records[0].levelno == 25 and records[0].levelname == "MSG"


# --- engine locator -------------------------------------------------------------------------

@pytest.fixture
def no_engine(monkeypatch):
    monkeypatch.delattr(builtins, "__zt_core__", raising=False)


def test_locator_without_engine(no_engine, monkeypatch):
    with pytest.raises(RuntimeError, match="^Core not ready$"):
        locator.engine_locator.core
    assert locator.engine_locator.core_ready is False
    monkeypatch.setattr(builtins, "__zt_core__", None, raising=False)
    assert locator.engine_locator.core_ready is False
    with pytest.raises(RuntimeError, match="Core not ready"):
        locator.engine_locator.core


def test_locator_follows_the_slot_on_every_thread(no_engine, monkeypatch):
    engine = object()
    monkeypatch.setattr(builtins, "__zt_core__", engine, raising=False)
    seen = []
    thread = threading.Thread(target=lambda: seen.append(locator.engine_locator.core))
    thread.start()
    thread.join()
    assert seen == [engine] and locator.engine_locator.core is engine
    assert locator.engine_locator.core_ready is True
    other = object()
    monkeypatch.setattr(builtins, "__zt_core__", other)
    assert locator.engine_locator.core is other


# --- crash reports --------------------------------------------------------------------------

def context_of_kind(kind):
    def factory():
        ctx = ORIGINAL_FACTORY()
        ctx.test_kind = kind
        return ctx
    return factory


ORIGINAL_FACTORY = tc.test_context


@pytest.mark.parametrize("kind", [Kind.unit, Kind.integr, Kind.e2e])
def test_reports_do_nothing_in_test_runs(monkeypatch, kind):
    import sentry_sdk

    def refuse(*args, **kwargs):
        raise AssertionError("the crash-report client must not be touched")

    monkeypatch.setattr(sentry_sdk, "Client", refuse)
    monkeypatch.setattr(tc, "test_context", context_of_kind(kind))
    for op in (crash_reports.init_crash_reports, crash_reports.disable_crash_reports):
        assert op() is None
    assert crash_reports.report_exception(ValueError("x")) is None
    assert crash_reports.report_message("m") is None


def test_only_outside_tests_passes_arguments_and_copies_identity(monkeypatch):
    def sample(a, *, b=2):
        """Doc."""
        return (a, b)

    wrapped = crash_reports.only_outside_tests(sample)
    assert (wrapped.__name__, wrapped.__qualname__, wrapped.__doc__, wrapped.__module__) == (
        "sample", sample.__qualname__, "Doc.", __name__)
    assert wrapped(1, b=3) == (1, 3)
    monkeypatch.setattr(tc, "test_context", context_of_kind(Kind.cluster))
    assert wrapped(4) == (4, 2)
    monkeypatch.setattr(tc, "test_context", context_of_kind(Kind.unit))
    assert wrapped(4) is None
    assert crash_reports.report_exception.__name__ == "report_exception"


LOCAL_SERVICE = "http://0123456789abcdef0123456789abcdef@127.0.0.1:9/1"


def test_report_sequence_uses_a_private_client(monkeypatch):
    """Switch-on with the configured DSN and sample rate 1.0, capture, switch-off, in order."""
    import sentry_sdk
    from tolvane.tolcore import constants
    calls = []

    class FakeClient:
        def __init__(self, dsn, **options):
            calls.append(("client", dsn, options["traces_sample_rate"], options["with_locals"],
                          options["default_integrations"], options["server_name"]))

        def close(self, timeout=None, callback=None):
            calls.append(("close",))

    class FakeHub:
        def __init__(self, client):
            self.client = client

        def capture_exception(self, exc):
            if isinstance(exc, MemoryError):
                raise OSError("transport broke")
            calls.append(("capture", exc))
            return "event-id"

        def capture_message(self, message):
            calls.append(("message", message))  # no event id: the client dropped it

    monkeypatch.setattr(sentry_sdk, "Client", FakeClient)
    monkeypatch.setattr(sentry_sdk, "Hub", FakeHub)
    monkeypatch.setattr(sentry_sdk, "init", lambda *a, **k: calls.append(("global init",)))
    monkeypatch.setattr(constants, "CRASH_REPORT_DSN", LOCAL_SERVICE)
    monkeypatch.setattr(tc, "test_context", context_of_kind(Kind.cluster))
    error = ValueError("boom")
    assert crash_reports.report_exception(error) is True
    assert calls == [("client", LOCAL_SERVICE, 1.0, False, False, ""),
                     ("capture", error), ("close",)]
    calls.clear()
    crash_reports.disable_crash_reports()
    assert calls == []
    assert crash_reports.report_message("note") is False
    assert [c[0] for c in calls] == ["client", "message", "close"] and calls[1] == ("message", "note")
    calls.clear()
    # A failing capture still closes the private client, and the error reaches the caller.
    with pytest.raises(OSError, match="transport broke"):
        crash_reports.report_exception(MemoryError())
    assert [c[0] for c in calls] == ["client", "close"]



BUILT_IN_DSN = __import__("tolvane.tolcore.constants", fromlist=["x"]).CRASH_REPORT_DSN


@pytest.mark.parametrize("dsn", [BUILT_IN_DSN, "https://0123@crash.example.invalid/1",
                                 "https://0123@INVALID./1", "", "no address"])
def test_an_address_that_names_no_service_makes_no_client(monkeypatch, dsn):
    """Nothing is sent and no host is looked up: the report says so."""
    import socket
    import sentry_sdk
    from tolvane.tolcore import constants

    def refuse(*args, **kwargs):
        raise AssertionError("no client and no name look-up for an address of no service")

    monkeypatch.setattr(sentry_sdk, "Client", refuse)
    monkeypatch.setattr(socket, "getaddrinfo", refuse)
    monkeypatch.setattr(constants, "CRASH_REPORT_DSN", dsn)
    monkeypatch.setattr(tc, "test_context", context_of_kind(Kind.cluster))
    assert crash_reports.report_exception(ValueError("x")) is False
    assert crash_reports.report_message("m") is False
    assert crash_reports._hub is None

CRASH_SCRIPT = textwrap.dedent('''
    import json, sys
    import sentry_sdk
    from tolvane.tolcore import constants
    from tolvane.tolcore.diagnostics import crash_reports
    sys.path.insert(0, FIXTURES)
    from fake_service import FakeCrashService

    crash = FakeCrashService()
    constants.CRASH_REPORT_DSN = crash.dsn

    user_events = []
    sentry_sdk.init(transport=user_events.append, default_integrations=False)
    user_client = sentry_sdk.Hub.current.client

    def leaky_function():
        password = "hunter2-secret"
        raise RuntimeError("password is " + password)

    try:
        leaky_function()
    except RuntimeError as exc:
        sent = [crash_reports.report_exception(exc)]
    # The report was flushed before report_exception returned.
    received = list(crash.bodies)
    # A service that refuses the report, then none listening: nothing was sent.
    crash.status = 503
    sent.append(crash_reports.report_exception(ValueError("refused")))
    crash.stop()
    sent.append(crash_reports.report_exception(ValueError("nobody there")))
    print(json.dumps({"bodies": received, "user_events": len(user_events), "sent": sent,
                      "user_client_kept": sentry_sdk.Hub.current.client is user_client}))
''')


def test_crash_report_leaves_anonymised_and_flushed(python, tmp_path):
    script = tmp_path / "project" / "crashing_app.py"
    script.parent.mkdir()
    fixtures = pathlib.Path(__file__).parents[1] / "fixtures" / "service"
    script.write_text(f"FIXTURES = {str(fixtures)!r}\n" + CRASH_SCRIPT)
    result = python(f"import runpy; runpy.run_path({str(script)!r}, run_name='__main__')",
                    cwd=tmp_path / "project", env={"HOME": str(tmp_path)})
    assert result.returncode == 0, result.stderr
    out = json.loads(result.stdout.strip().splitlines()[-1])
    assert out["user_events"] == 0 and out["user_client_kept"] is True
    assert out["sent"] == [True, False, False]
    assert len(out["bodies"]) == 1
    body = out["bodies"][0]
    assert "hunter2" not in body and "password" not in body
    assert "crashing_app" not in body and "leaky_function" not in body
    assert str(tmp_path) not in body and "project" not in body
    events = [json.loads(line) for line in body.splitlines() if line.startswith("{")]
    event = next(e for e in events if "exception" in e)
    assert "server_name" not in event and "modules" not in event and "extra" not in event
    (exception,) = event["exception"]["values"]
    assert exception["type"] == "RuntimeError" and "value" not in exception
    for frame in exception["stacktrace"]["frames"]:
        assert not {"vars", "context_line", "pre_context", "post_context"} & set(frame)
        assert frame["abs_path"].startswith("/")
