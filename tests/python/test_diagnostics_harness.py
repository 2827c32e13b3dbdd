"""The diagnostics harness over a replaced test-context factory: its counters and callbacks,
the failures and delays the slots inject, the test server, the debugger attachment to a fake
IDE, the unreachable service address and the crash-report test message."""
import sys
import textwrap
import time
import types

import pytest

from tolvane.tolcore import constants
from tolvane.tolcore.api.service import enums
from tolvane.tolcore.diagnostics import test_context as tc
from tolvane.tolcore.diagnostics import test_harness as harness_module
from tolvane.tolcore.utils.logger_module import logger

ORIGINAL_FACTORY = tc.test_context


@pytest.fixture
def slots(hook_slots):
    return hook_slots


def fresh():
    """A harness of its own for each test, made after its slots were chosen."""
    return harness_module.TestHarness()


def reload_twice(h, calls):
    h.reload_callbacks += [lambda: calls.append("first"), lambda: calls.append("second")]
    h.on_reloaded()
    h.on_reloaded()


def cache_loads(h, calls):
    for name, path in [("A", "/p"), ("A", "/p"), ("B", "/q")]:
        h.on_cache_load(name, path)


@pytest.mark.parametrize("slot, act, raised, state", [
    ({}, reload_twice, None, {"reload_count": 2, "calls": ["first", "second"] * 2}),
    ({"fail_reload": True}, reload_twice, "Reload error", {"reload_count": 1, "calls": []}),
    ({"fail_startup": True}, lambda h, c: h.on_startup(), "Startup error", {}),
    ({"fail_startup": 0}, lambda h, c: h.on_startup(), None, {}),
    ({}, lambda h, c: [h.on_page_reload() for _ in range(3)], None, {"page_reload_count": 3}),
    ({}, cache_loads, None, {"cache_loads": {"A": ["/p", "/p"], "B": ["/q"]}}),
    ({}, lambda h, c: h.on_full_reload(), None, {}),
], ids=["callbacks in order", "fail_reload", "fail_startup", "a slot of 0 is unset",
        "page reloads", "cache loads", "no delay"])
def test_the_hooks_count_record_and_fail_as_the_slots_say(slots, slot, act, raised, state):
    slots.update(slot)
    h, calls = fresh(), []
    if raised:
        with pytest.raises(RuntimeError, match=f"^{raised}$"):
            act(h, calls)
    else:
        act(h, calls)
    expected = {"reload_count": 0, "page_reload_count": 0, "cache_loads": {}, "calls": []}
    expected.update(state)
    assert {"reload_count": h.reload_count, "page_reload_count": h.page_reload_count,
            "cache_loads": h.cache_loads, "calls": calls} == expected


def test_full_reload_delay_holds_the_caller_back(slots):
    slots["full_reload_delay"] = 2
    start = time.monotonic()
    fresh().on_full_reload()
    assert 1.9 <= time.monotonic() - start < 4


def test_start_outside_a_test_run_imports_nothing(slots):
    sys.modules.pop("vorpeek", None)
    fresh().start()
    assert "vorpeek" not in sys.modules and harness_module.test_server is None


@pytest.fixture
def debug_records(log_records):
    logger.set_level(enums.LogLevel.DEBUG)
    yield log_records
    logger.set_level(enums.LogLevel.INFO)


def test_start_makes_and_starts_the_test_server(slots, monkeypatch, debug_records):
    made = []

    class Server:
        def __init__(self, **arguments):
            self.arguments, self.started = arguments, 0
            made.append(self)

        def start(self):
            self.started += 1

    monkeypatch.setitem(sys.modules, "vorpeek", types.SimpleNamespace(Server=Server))
    monkeypatch.setattr(harness_module, "test_server", None)
    slots.update(start_test_server=True, test_server_port=4711, test_server_timeout=2.5)
    fresh().start()
    [server] = made
    assert server.arguments == {"project_root": None, "port": 4711, "timeout": 2.5}
    assert server.started == 1 and harness_module.test_server is server
    assert [r.msg for r in debug_records].count("Starting Vorpeek") == 1


def test_an_unset_debugger_port_fails_before_the_debugger_is_touched(slots, monkeypatch):
    import pydevd
    calls = []
    monkeypatch.setattr(pydevd, "settrace", lambda **kw: calls.append(kw))
    slots.update(attach_debugger=True, debugger_port=0)
    with pytest.raises(AssertionError) as failed:
        fresh().start()
    assert str(failed.value) == "" and calls == []


ATTACH = textwrap.dedent("""
    import socket, threading
    from tolvane.tolcore.diagnostics import test_context as tc, test_harness as th
    ide = socket.socket()
    ide.bind(("127.0.0.1", 0))
    ide.listen(1)
    port = ide.getsockname()[1]
    accepted = []

    def fake_ide():
        connection, _ = ide.accept()
        accepted.append(connection)
        # What an IDE answers once it has set its breakpoints: run.
        connection.sendall(b"101\\t1\\t\\n")

    threading.Thread(target=fake_ide, daemon=True).start()
    original = tc.test_context

    def factory():
        ctx = original()
        ctx.hooks.attach_debugger = True
        ctx.hooks.debugger_port = port
        return ctx

    tc.test_context = factory
    th.TestHarness().start()
    import pydevd
    debugger = pydevd.get_global_debugger()
    print(len(accepted), debugger is not None, debugger._set_breakpoints_with_id)
""")


def test_attach_debugger_connects_to_the_ide_and_goes_on_running(python):
    done = python(ATTACH, env={"PYDEVD_DISABLE_FILE_VALIDATION": "1"}, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["1", "True", "False"]


def test_the_harness_made_with_wrong_service_url_moves_the_address(slots, monkeypatch):
    before = constants.SERVICE_BASE_URL
    monkeypatch.setattr(constants, "SERVICE_BASE_URL", before)
    fresh()
    assert constants.SERVICE_BASE_URL == before
    slots["wrong_service_url"] = True
    fresh()
    assert constants.SERVICE_BASE_URL != before
    assert constants.SERVICE_BASE_URL.startswith("https://127.0.0.1:")
    assert constants.SERVICE_BASE_URL.endswith("/api/")


def test_the_test_message_goes_through_the_engines_own_client_in_a_test_run(slots, monkeypatch):
    import sentry_sdk
    from tolvane.tolcore.diagnostics import crash_reports
    calls = []

    class Client:
        def __init__(self, dsn, **options):
            calls.append(("client", options["with_locals"]))

        def close(self, timeout=None, callback=None):
            calls.append(("close",))

    class Hub:
        def __init__(self, client):
            self.client = client

        def capture_message(self, message):
            calls.append(("message", message))
            return "id"

    def factory():
        ctx = ORIGINAL_FACTORY()
        ctx.test_kind = harness_module.TestKind.unit
        return ctx

    monkeypatch.setattr(tc, "test_context", factory)
    monkeypatch.setattr(sentry_sdk, "Client", Client)
    monkeypatch.setattr(sentry_sdk, "Hub", Hub)
    monkeypatch.setattr(sentry_sdk, "capture_message",
                        lambda *a: pytest.fail("the program's client must not be used"))
    monkeypatch.setattr(constants, "CRASH_REPORT_DSN", "http://0123@127.0.0.1:9/1")
    fresh().send_test_message()
    assert calls == [("client", False), ("message", "Sentry test message"), ("close",)]
    # The wrapped report of the engine stays off in this unit run.
    assert crash_reports.report_message("m") is None
