"""Usage reporting end to end: a real program under the engine, a fake HTTPS service trusted
through SSL_CERT_FILE (pointed at by the project's configuration) and a temporary HOME; a
failing service that never touches the program; no request at all with the built-in address;
crash reports of a cluster test run; and the test hooks a test run sets through a replaced
test-context factory."""
import json
import pathlib
import platform
import sys
import time

import pytest

from conftest import PYTHON

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "service"))
from fake_service import (HANG, FakeCrashService, FakeService, closed_port,  # noqa: E402
                          make_certificates)

RUN_ID = "{0123ABCD-0000-4000-8000-0000000000FF}"

CONFIG = """\
from tolvane.tolcore import constants
from tolvane.tolcore.config import BaseConfig

constants.SERVICE_BASE_URL = {url!r}


class Config(BaseConfig):
    watched_paths = ["notes/*.txt"]
"""

HELPER = "def value():\n    return {}\n"

APP = """\
import time
import helper

last = None
while True:
    if helper.value() != last:
        last = helper.value()
        print("value", last, flush=True)
    time.sleep(0.05)
"""


@pytest.fixture(scope="module")
def certificates(tmp_path_factory):
    return make_certificates(tmp_path_factory.mktemp("certs"))


@pytest.fixture
def services():
    made = []

    def start(routes, **kwargs):
        made.append(FakeService(routes, **kwargs))
        return made[-1]

    yield start
    for service in made:
        service.stop()


def good_routes(**changed):
    routes = {"user/new_user/": [(201, {"username": "anon-7"})],
              "token/": [(200, {"access": "TOKEN-A", "refresh": "R"})],
              "user/new_run/": [(201, {"uuid": RUN_ID})],
              "user/new_reload/": [(201, {})], "user/new_log/": [(201, {})]}
    routes.update(changed)
    return routes


def program_with_service(project, certificates, url):
    project.file("tolvane_config.py", CONFIG.format(url=url))
    (project.root / "notes").mkdir(exist_ok=True)
    project.file("helper.py", HELPER.format(1))
    project.file("app.py", APP)
    return project.run("app.py", env={"SSL_CERT_FILE": str(certificates.ca)})


def reload_once(project, program):
    program.wait_for("value 1")
    program.save_until(project.root / "helper.py", HELPER.format(2), "value 2")


def interrupt_within(program, seconds):
    start = time.monotonic()
    program.interrupt()
    code = program.finish()
    took = time.monotonic() - start
    assert code == 0, program.describe()
    assert took <= seconds, f"Ctrl-C took {took:.2f} s\n" + program.describe()


def no_real_path(text, project):
    for real in (str(project.root), str(project.home), "helper", "app.py", "notes"):
        assert real not in text, real


def test_a_first_run_makes_the_account_registers_and_reports(project, certificates, services):
    service = services(good_routes(), tls=certificates.server_context("good"))
    program = program_with_service(project, certificates, service.base_url)
    reload_once(project, program)
    reload = service.wait_for(lambda r: r.path.endswith("/new_reload/"))
    interrupt_within(program, 3.5)
    new_user, token, new_run = service.requests[:3]
    assert (new_user.path, new_user.auth) == ("/api/user/new_user/", None)
    assert list(new_user.json) == ["password"]
    password = new_user.json["password"]
    assert len(password) == 33 and password.isascii() and password.isalnum()
    assert (token.path, token.json) == ("/api/token/", {"username": "anon-7",
                                                        "password": password})
    assert (new_run.path, new_run.auth) == ("/api/user/new_run/", "Bearer TOKEN-A")
    assert list(new_run.json) == ["start", "cmd", "debug", "packages", "release", "config",
                                  "python_version", "ide_name", "ide_version",
                                  "ide_plugin_version", "machine"]
    assert new_run.json["python_version"] == platform.python_version() == "3.11.2"
    assert len(new_run.json["config"]["watched_paths"]) == 1
    no_real_path(new_run.body.decode(), project)
    event = reload.json
    assert [r.path for r in service.requests].count("/api/user/new_reload/") == 1
    assert event["run"] == "0123abcd-0000-4000-8000-0000000000ff"
    assert event["datetime"].endswith("+00:00") and event["actions"]
    no_real_path(reload.body.decode(), project)
    batches = [r.json for r in service.requests if r.path.endswith("/new_log/")]
    assert batches and all(isinstance(b, list) for b in batches)
    records = [record for batch in batches for record in batch]
    assert all(list(r) == ["run", "datetime", "level", "msg", "file", "data", "line"]
               for r in records)
    assert 25 in {r["level"] for r in records}
    no_real_path(json.dumps(batches), project)

    # A second run finds the account: nothing is created and the store stays as it was.
    store = project.home / ".tolvane" / "config.json"
    kept = store.read_bytes()
    assert oct(store.stat().st_mode & 0o777) == "0o600"
    again = services(good_routes(), tls=certificates.server_context("good"))
    program = program_with_service(project, certificates, again.base_url)
    program.wait_for("value 1")
    again.wait_for(lambda r: r.path.endswith("/new_run/"))
    interrupt_within(program, 3.5)
    assert "/api/user/new_user/" not in [r.path for r in again.requests]
    assert store.read_bytes() == kept


def serving(routes, tls):
    return lambda services, certs: services(routes, tls=certs.server_context(tls))


FAILURES = {
    "refusing": None,
    "answering 500": serving({path: [(500, {})] for path in good_routes()}, "good"),
    "hanging": serving({path: [HANG] for path in good_routes()}, "good"),
    "answering 200 to new_run": serving(
        good_routes(**{"user/new_run/": [(200, {"uuid": RUN_ID})]}), "good"),
    "a bad certificate": serving(good_routes(), "self_signed"),
    "a damaged store": serving(good_routes(), "good"),
}


@pytest.mark.parametrize("failure", list(FAILURES))
def test_a_failing_service_never_touches_the_program(project, certificates, services, failure):
    if failure == "a damaged store":
        store = project.home / ".tolvane" / "config.json"
        store.parent.mkdir()
        store.write_text('{"acct": {"username": "x", "password": "short"}}')
    service = FAILURES[failure](services, certificates) if FAILURES[failure] else None
    url = service.base_url if service else f"https://127.0.0.1:{closed_port()}/api/"
    program = program_with_service(project, certificates, url)
    reload_once(project, program)
    # Ctrl-C while the registration is under way (or over): the service saw its first try.
    if service is not None:
        program.until(lambda: True if service.requests or service.errors else None,
                      "the registration", 30)
    else:
        time.sleep(1.5)
    interrupt_within(program, 3.5)
    assert program.lines == ["value 1", "value 2"]
    assert [line for line in program.err if line.strip()] == [
        "Building cache. It might take a while..."], program.describe()
    if failure == "a damaged store":
        assert [r.path for r in service.requests][0] == "/api/user/new_user/"


def test_with_the_built_in_address_no_request_is_made(project):
    project.file("helper.py", HELPER.format(1))
    project.file("app.py", """\
        import builtins, os, sys
        core = builtins.__zt_core__
        core.startup_thread.join(10)
        print(core.startup_thread.is_alive(), core.run, core.user_store,
              [name for name in ("ssl", "urllib.request", "http.client", "pkg_resources")
               if name in sys.modules],
              os.path.exists(os.path.expanduser("~/.tolvane/config.json")), flush=True)
        """)
    program = project.run("app.py")
    assert program.finish() == 0, program.describe()
    assert program.lines == ["False None None [] False"]


# --- test runs ---------------------------------------------------------------------------------

WRAPPER = """\
import sys
from tolvane.tolcore.diagnostics import test_context as tc, test_harness as th

original = tc.test_context


def factory():
    ctx = original()
    ctx.test_kind = th.TestKind.{kind}
    for name, value in {slots!r}.items():
        setattr(ctx.hooks, name, value)
    return ctx


tc.test_context = factory
{more}
from tolvane.tolcore import shell_start
shell_start(["tolvane", "run", *sys.argv[1:]])
"""


def started_by_a_test_run(project, kind, slots, env=None, more=""):
    """A program started by a test run that replaced the context's factory in its process."""
    project.file("test_run.py", WRAPPER.format(kind=kind, slots=slots, more=more))
    project.file("helper.py", HELPER.format(1))
    project.file("app.py", APP)
    return project.run("app.py", command=[PYTHON, "test_run.py"], env=env)


def test_an_internal_error_of_a_cluster_run_reaches_the_crash_service(project):
    crash = FakeCrashService()
    callback = ("def secret_callback():\n"
                "    secret_password = 'hunter2'\n"
                "    raise RuntimeError('the secret is ' + secret_password)\n"
                "th.test_harness.reload_callbacks.append(secret_callback)\n")
    program = started_by_a_test_run(project, "cluster", {}, env={"ZT_CRASHREPORTDSN": crash.dsn},
                                    more=callback)
    program.wait_for("value 1")
    (project.root / "helper.py").write_text(HELPER.format(2))
    deadline = time.monotonic() + 30
    while not crash.bodies and time.monotonic() < deadline:
        time.sleep(0.1)
    crash.stop()
    assert crash.bodies, program.describe()
    events = [json.loads(line) for line in crash.bodies[0].splitlines() if line.startswith("{")]
    event = next(e for e in events if "exception" in e)
    [exception] = event["exception"]["values"]
    assert exception["type"] == "RuntimeError" and "value" not in exception
    frames = exception["stacktrace"]["frames"]
    assert frames and all(not {"vars", "context_line", "pre_context"} & set(f) for f in frames)
    assert all(f["abs_path"].startswith("/") for f in frames)
    for secret in ("hunter2", "secret_callback", "test_run"):
        assert secret not in crash.bodies[0]
    no_real_path(crash.bodies[0], project)


def test_a_failing_start_stops_before_the_watcher_and_the_program(project):
    program = started_by_a_test_run(project, "e2e", {"fail_startup": True})
    assert program.finish() == 1, program.describe()
    assert program.lines == []


def test_a_test_run_starts_the_test_server_and_runs_on_a_wrong_service_url(project):
    project.file("vorpeek.py", """\
        class Server:
            def __init__(self, **arguments):
                self.arguments = arguments

            def start(self):
                print("vorpeek", sorted(self.arguments.items()), flush=True)
        """)
    program = started_by_a_test_run(project, "e2e", {"start_test_server": True, "test_server_port": 4711,
                                        "wrong_service_url": True})
    reload_once(project, program)
    interrupt_within(program, 3.5)
    assert program.lines == [
        "vorpeek [('port', 4711), ('project_root', None), ('timeout', None)]",
        "value 1", "value 2"]
