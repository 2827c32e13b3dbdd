"""The service layer over a fake service on 127.0.0.1: records and facades, the call guard,
account creation and run registration, the machine description and run reporting."""
import datetime
import getpass
import hmac
import json
import logging
import pathlib
import platform
import sys
import types
import uuid

import pytest

from tolvane.tolcore import constants
from tolvane.tolcore.api import service_objects, tls
from tolvane.tolcore.api.service import records

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "service"))
from fake_service import HANG, FakeService, closed_port  # noqa: E402

ServiceAccount = service_objects.ServiceAccount
ServiceRun = service_objects.ServiceRun
MachineDescription = service_objects.MachineDescription
RUN_ID = "{0123ABCD-0000-4000-8000-0000000000FF}"
CANONICAL_RUN_ID = "0123abcd-0000-4000-8000-0000000000ff"
KEY = b"k" * 32


@pytest.fixture
def fake(monkeypatch):
    """Starts the fake service and points the service address at it."""
    made = []

    def start(**answers):
        routes = {"user/new_user/": [(201, {"username": "anon-7"})],
                  "token/": [(200, {"access": "A", "refresh": "R"})],
                  "user/new_run/": [(201, {"uuid": RUN_ID, "more": "ignored"})],
                  "user/new_reload/": [(201, {})], "user/new_log/": [(201, {})]}
        routes.update({f"user/{name}/" if name != "token" else "token/": [answer]
                       for name, answer in answers.items()})
        made.append(FakeService(routes))
        monkeypatch.setattr(constants, "SERVICE_BASE_URL", made[-1].base_url)
        return made[-1]

    monkeypatch.setattr(service_objects, "_unavailable", False)
    yield start
    for service in made:
        service.stop()


class Config:
    watched_paths = ["src/**/*.py", "notes/*.txt"]
    ignored_paths = ["build/**"]


def fake_core():
    config = Config()
    # What the engine adds to the instance is not the configuration's.
    config.watched_paths = ["**/*.py", *Config.watched_paths]
    return types.SimpleNamespace(config=config, debugger=None,
                                 settings=types.SimpleNamespace(full_reload_on_desync=True),
                                 user_store=types.SimpleNamespace(machine_key=lambda: KEY))


def an_account():
    return ServiceAccount({"username": "anon-7", "password": "p" * 33})


def a_run(service=None):
    return ServiceRun({"uuid": RUN_ID}, an_account())


# --- records and facades ----------------------------------------------------------------------

def test_the_facades_hold_their_endpoints_under_user():
    user = records.UserApi("https://h/api/", "1.0", "u", "p")
    assert [(e.endpoint_name, e.url) for e in (user.update_user, user.new_run, user.new_reload,
                                               user.new_log)] == [
        (name, f"https://h/api/user/{name}/")
        for name in ("update_user", "new_run", "new_reload", "new_log")]
    assert isinstance(user.update_user, records.UpdateUserEndpoint)
    anonymous = records.AnonymousUserApi("https://h/api", "1.0")
    assert anonymous.new_user.url == "https://h/user/new_user/"
    assert anonymous.transport_class.__name__ == "AnonymousHttpTransport"
    assert records.NewUserEndpoint.Response.__annotations__ == {"username": str}
    assert records.NewUserEndpoint.Request.__qualname__ == "NewUserEndpoint.Request"
    assert list(records.NewRunRequest.__annotations__)[-1] == "machine"
    assert records.__all__[-1] == "NewRunResponse" and records.name == "user"
    assert service_objects.__all__ == ["MachineDescription", "MachineInfo", "ServiceRun",
                                       "ServiceAccount"]


def test_service_objects_compare_and_print_over_their_fields_without_secrets():
    assert an_account() == an_account() and MachineDescription({"a": 1}) == MachineDescription(
        {"a": 1})
    shown = repr(a_run())
    assert "p" * 33 not in shown and "anon-7" not in repr(an_account().data.keys())
    assert an_account().api.transport.ssl_context is tls.ssl_context


# --- account and run registration -------------------------------------------------------------

def test_a_password_is_33_letters_or_digits():
    drawn = {ServiceAccount.generate_password() for _ in range(20)}
    assert len(drawn) == 20
    assert all(len(p) == 33 and p.isascii() and p.isalnum() for p in drawn)


def test_create_sends_one_anonymous_request_with_the_drawn_password(fake):
    service = fake()
    account = ServiceAccount.create()
    [request] = service.requests
    assert (request.method, request.path, request.auth) == ("POST", "/api/user/new_user/", None)
    assert list(request.json) == ["password"] and len(request.json["password"]) == 33
    assert account.data == {"username": "anon-7", "password": request.json["password"]}
    assert list(account.data) == ["username", "password"]
    assert (account.api.username, account.api.password) == ("anon-7", request.json["password"])
    assert service_objects.anonymous_api.transport.ssl_context is tls.ssl_context


def test_a_test_run_may_send_an_empty_new_user_request(fake, hook_slots):
    service = fake()
    hook_slots["empty_new_user_request"] = True
    ServiceAccount.create()
    assert service.requests[0].body == b"{}"


def test_new_run_registers_the_run_with_its_keys_in_order(fake, monkeypatch):
    service = fake()
    monkeypatch.setattr(sys, "argv", ["/home/someone/project/app.py", "--flag"])
    run = an_account().new_run(fake_core())
    register = service.requests[-1]
    assert service.paths() == [("POST", "/api/token/"), ("POST", "/api/user/new_run/")]
    assert register.auth == "Bearer A"
    body = register.json
    assert list(body) == ["start", "cmd", "debug", "packages", "release", "config",
                          "python_version", "ide_name", "ide_version", "ide_plugin_version",
                          "machine"]
    assert body["start"].endswith("+00:00") and body["debug"] is False
    assert body["python_version"] == platform.python_version()
    assert (body["ide_name"], body["ide_version"], body["ide_plugin_version"]) == (None,) * 3
    assert list(body["config"]) == ["ignored_paths", "watched_paths", "full_reload_on_desync",
                                    "debugger_speedups"]
    assert len(body["config"]["watched_paths"]) == 2 and body["config"]["watched_paths"][1].endswith(
        "/*.txt")
    assert "notes" not in json.dumps(body["config"])
    cmd = eval(body["cmd"])
    assert len(cmd) == 2 and "someone" not in body["cmd"] and "project" not in body["cmd"]
    assert list(body["machine"]) == list(records.MachineInfo.__annotations__)
    assert body["packages"] and all("==" in p for p in body["packages"])
    assert list(run.data)[:2] == ["uuid", "start"] and "more" not in run.data
    assert run.data["uuid"] == RUN_ID and run.account.data["username"] == "anon-7"


@pytest.mark.parametrize("answer", [
    (200, {"uuid": RUN_ID}),
    (201, {"no": "uuid"}),
    (201, {"uuid": "not a uuid"}),
    (201, [RUN_ID]),
], ids=["status 200", "no uuid", "a bad uuid", "not an object"])
def test_a_registration_without_a_run_id_ends_the_reporting(fake, log_records, answer):
    fake(new_run=answer)
    assert an_account().new_run(fake_core()) is None
    [record] = [r for r in log_records if r.msg == "Error creating new Run"]
    assert record.levelname == "CRITICAL"
    assert record.data == {"status_code": answer[0], "payload": answer[1]}


def test_list_packages_lists_the_working_set_as_it_comes(monkeypatch):
    import pkg_resources
    dist = types.SimpleNamespace
    monkeypatch.setattr(pkg_resources, "working_set", [dist(key="foo", version="1.0"),
                                                       dist(key="bar", version="2")])
    assert ServiceRun.list_packages() == ["foo==1.0", "bar==2"]
    monkeypatch.setattr(pkg_resources, "working_set", [])
    assert ServiceRun.list_packages() == []


# --- the call guard ---------------------------------------------------------------------------

@pytest.mark.parametrize("answer", ["refused", (500, {}), HANG, (201, "no json")],
                         ids=["refused", "500", "hang", "bad JSON"])
def test_a_failing_service_is_logged_once_and_nothing_more_is_sent(fake, log_records, monkeypatch,
                                                                   answer):
    service = fake(new_reload=answer)
    monkeypatch.setattr(sys.modules["time"], "sleep", lambda seconds: None)
    monkeypatch.setattr(records.UserApi.transport_class, "timeout", 0.3)
    if answer == "refused":
        monkeypatch.setattr(constants, "SERVICE_BASE_URL",
                            f"http://127.0.0.1:{closed_port()}/api/")
    run = a_run()
    assert run.new_reload(actions=[], objects=[], file="f", module="m") is None
    sent = len(service.requests)
    run.new_reload(actions=[], objects=[], file="f", module="m")
    run.new_log([])
    assert len(service.requests) == sent
    failures = [r for r in log_records if r.levelname == "WARNING"]
    assert [r.msg for r in failures] == [
        "The web service failed: nothing more is reported in this run"]
    assert service_objects._unavailable is True


def test_the_guard_lets_other_errors_through_and_a_good_request_leaves_no_trace(fake, log_records):
    fake()
    with pytest.raises(KeyError):
        with service_objects.service_call_guard():
            raise KeyError("x")
    with service_objects.service_call_guard():
        pass
    assert a_run().new_reload(actions=[], objects=[], file="f", module="m") is None
    assert log_records == [] and service_objects._unavailable is False


# --- run reporting ----------------------------------------------------------------------------

def test_a_reload_event_carries_the_canonical_run_id_and_a_utc_time(fake):
    service = fake()
    a_run().new_reload(actions=["Update a", "Add b"], objects=["x: Function"], file="/p/q.py",
                       module="p.q")
    body = service.requests[-1].json
    assert list(body) == ["run", "datetime", "actions", "objs", "file", "module"]
    assert body["run"] == CANONICAL_RUN_ID and body["datetime"].endswith("+00:00")
    sent = datetime.datetime.fromisoformat(body["datetime"])
    assert abs(sent - datetime.datetime.now(datetime.timezone.utc)).total_seconds() < 60
    assert (body["actions"], body["objs"], body["file"], body["module"]) == (
        ["Update a", "Add b"], ["x: Function"], "/p/q.py", "p.q")


def test_a_test_run_may_send_an_empty_reload_event(fake, hook_slots):
    service = fake()
    hook_slots["empty_reload_event"] = True
    a_run().new_reload(actions=[], objects=[], file="f", module="m")
    assert service.requests[-1].body == b"{}"


def log_record(pathname, level=25, msg="Hot %s", created=0.0, data=None):
    record = logging.LogRecord("tolvane", level, pathname, 12, msg, ("x",), None)
    record.created = created
    record.data = {"path": "anything"} if data is None else data
    return record


def test_a_log_batch_is_one_array_with_anonymised_paths_and_fields(fake, monkeypatch):
    service = fake()
    import tolvane.tolcore
    from tolvane.tolcore.utils.anonymizer import anonymizer
    # Aliases are handed out in order of first use: a fresh table makes them those of this test
    # alone, whatever the tests before it anonymised.
    monkeypatch.setattr(anonymizer, "aliases", {})
    folder = pathlib.Path(tolvane.tolcore.__file__).parent
    home_file = str(pathlib.Path.home() / "secret_project" / "tool.py")
    batch = [log_record(str(folder / "sub" / "x.py")),
             log_record("tolcore/core/engine_run.cpp", level=30),
             log_record(home_file, data={"where": home_file, "n": 3, "items": [home_file],
                                         "note": f"saved in {home_file.rsplit('/', 1)[0]}"}),
             log_record(str(folder))]
    a_run().new_log(batch)
    sent = service.requests[-1].json
    assert isinstance(sent, list) and len(sent) == 4
    assert all(list(r) == ["run", "datetime", "level", "msg", "file", "data", "line"]
               for r in sent)
    assert [r["level"] for r in sent] == [25, 30, 25, 25]
    assert sent[0]["msg"] == "Hot %s" and sent[0]["datetime"] == "1970-01-01 00:00:00+00:00"
    assert sent[0]["file"] == "sub/x.py" and sent[1]["file"] == "tolcore/core/engine_run.cpp"
    assert sent[0]["run"] == CANONICAL_RUN_ID and sent[0]["line"] == 12
    text = json.dumps(sent[2:])
    assert str(pathlib.Path.home()) not in text and "tool" not in text
    assert sent[2]["data"]["note"] == "saved in <home>/secret_project"
    assert sent[2]["data"]["n"] == 3 and sent[3]["file"] != str(folder)
    a_run().new_log([])
    assert service.requests[-1].json == []


# --- machine description ----------------------------------------------------------------------

@pytest.fixture
def container_paths(tmp_path, monkeypatch):
    def place(marker=False, lines=None, file_is_folder=False):
        root = tmp_path / str(len(list(tmp_path.iterdir())))
        root.mkdir()
        if marker:
            (root / "marker").touch()
        cgroup = root / "cgroup"
        if file_is_folder:
            cgroup.mkdir()
        elif lines is not None:
            cgroup.write_text("".join(line + "\n" for line in lines))
        monkeypatch.setattr(MachineDescription, "_container_marker", str(root / "marker"))
        monkeypatch.setattr(MachineDescription, "_container_file", str(cgroup))
        monkeypatch.setattr(MachineDescription, "_container_word", "docker")
    return place


@pytest.mark.parametrize("setting, expected", [
    ({"marker": True}, True),
    ({}, False),
    ({"lines": ["0::/", "1:name=systemd:/docker/abc"]}, True),
    ({"lines": ["0::/Docker/abc"]}, False),
    ({"file_is_folder": True}, False),
    ({"marker": True, "file_is_folder": True}, True),
], ids=["marker", "nothing", "last line", "other case", "a folder", "marker wins"])
def test_the_container_test(container_paths, setting, expected):
    container_paths(**setting)
    assert MachineDescription.describe(KEY)["is_docker"] is expected


def test_the_description_has_its_keys_in_order_and_digests_for_address_and_login():
    described = MachineDescription.describe(KEY)
    assert list(described) == ["is_docker", "mac_address", "operating_system_type", "version",
                               "release", "architecture", "username"]
    node = uuid.getnode()
    digest = hmac.new(KEY, node.to_bytes(6, "big"), "sha256").digest()[:6]
    assert described["mac_address"] == hex(int.from_bytes(digest, "big"))
    assert described["mac_address"] != hex(node)
    login = hmac.new(KEY, getpass.getuser().encode(), "sha256").digest()[:16].hex()
    assert described["username"] == login == MachineDescription.hashed_username(KEY)
    assert MachineDescription.describe(b"other" * 6)["username"] != login
    assert described["operating_system_type"] == "Linux"
    assert described["architecture"] == " ".join(platform.architecture())
    assert described == MachineDescription.describe(KEY)
    assert described is not MachineDescription.describe(KEY)
