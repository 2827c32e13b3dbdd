"""The web-service client: API objects and endpoints, the token session (with its clock
injected), the HTTP transports with their retries, body bytes and redirects, against a fake
service on 127.0.0.1; and the TLS context against a test CA."""
import datetime
import pathlib
import sys
import textwrap
import time
import urllib.error
import uuid

import pytest

from tolvane.tolcore.api import core as model
from tolvane.tolcore.api import http_transport as http

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "service"))
from fake_service import HANG, REDIRECT, FakeService, closed_port, make_certificates  # noqa: E402

UTC = datetime.timezone.utc


class Api(model.AuthenticatedApi):
    transport_class = http.HttpTransport
    prefix = "user"


class AnonymousApi(model.ApiBase):
    transport_class = http.AnonymousHttpTransport
    prefix = "user"


class Run(model.PostEndpoint):
    endpoint_name = "new_run"


class Update(model.PatchEndpoint):
    endpoint_name = "update_user"


@pytest.fixture
def service():
    made = []

    def start(routes=None, **kwargs):
        made.append(FakeService(routes, **kwargs))
        return made[-1]

    yield start
    for s in made:
        s.stop()


@pytest.fixture
def pauses(monkeypatch):
    """The retry pauses, recorded instead of slept."""
    taken = []
    monkeypatch.setattr(time, "sleep", taken.append)
    return taken


class Clock:
    def __init__(self):
        self.now = 1000.0

    def __call__(self):
        return self.now


# --- model ------------------------------------------------------------------------------------

@pytest.mark.parametrize("base, endpoint, token, refresh", [
    ("https://h/api/", "/api/user/new_run/", "/api/token/", "/api/token/refresh/"),
    ("https://h/api", "/user/new_run/", "/token/", "/token/refresh/"),
])
def test_endpoint_and_token_urls_resolve_against_the_base_url(base, endpoint, token, refresh):
    api = Api(base, "1.0", "u", "p")
    run = Run(api)
    assert run.url == "https://h" + endpoint
    import urllib.parse
    assert urllib.parse.urljoin(api.base_url, api.token_path) == "https://h" + token
    assert urllib.parse.urljoin(api.base_url, api.refresh_path) == "https://h" + refresh
    api.base_url = "https://other/"
    assert run.url == "https://h" + endpoint


def test_an_api_makes_its_transport_and_keeps_the_password_out_of_its_printed_form():
    api = Api("https://h/api/", "9.9", "user-1", "secret-pw")
    assert type(api.transport) is http.HttpTransport and api.transport.api is api
    assert api.transport.ssl_context is None and api.transport.access_token is None
    assert (api.username, api.password, api.api_version) == ("user-1", "secret-pw", "9.9")
    assert "secret-pw" not in repr(api) and "secret-pw" not in repr(Run(api))


@pytest.mark.parametrize("call", [
    lambda: model.ApiResponse(raw=None).check(),
    lambda: model.ApiTransport(api=None).get("https://h/"),
    lambda: model.ApiTransport(api=None).post("https://h/", {}),
    lambda: type("Named", (model.ApiEndpoint,), {"endpoint_name": "x"})(
        Api("https://h/", "1", "u", "p"))({}),
    lambda: model.TokenSession(api=None).post_unauthenticated("https://h/", {}),
])
def test_base_operations_are_not_implemented(call):
    with pytest.raises(NotImplementedError) as raised:
        call()
    assert str(raised.value) == ""


def test_a_type_that_names_no_transport_or_prefix_cannot_be_built():
    with pytest.raises(TypeError, match="transport_class"):
        model.ApiBase("https://h/", "1")

    class NoPrefix(model.ApiBase):
        transport_class = http.AnonymousHttpTransport

    with pytest.raises(TypeError, match="prefix"):
        Run(NoPrefix("https://h/", "1"))


def test_endpoints_hand_the_transport_answer_back_unchanged():
    calls = []

    class Recording(model.ApiTransport):
        def post(self, url, data):
            calls.append(("post", url, data))
            return "posted"

        def patch(self, url, data):
            calls.append(("patch", url, data))
            return "patched"

    class RecordingApi(model.ApiBase):
        transport_class = Recording
        prefix = "user"

    api = RecordingApi("https://h/api/", "1.0")
    assert Run(api)({"a": 1}) == "posted" and Update(api)({"b": 2}) == "patched"
    assert calls == [("post", "https://h/api/user/new_run/", {"a": 1}),
                     ("patch", "https://h/api/user/update_user/", {"b": 2})]


# --- token session ----------------------------------------------------------------------------

def token_service(service, refresh_answers=None, login_answers=None):
    counter = {"login": 0, "refresh": 0}

    def login(request):
        counter["login"] += 1
        if login_answers:
            return login_answers.pop(0)
        return 200, {"access": f"A{counter['login']}", "refresh": f"R{counter['login']}"}

    def refresh(request):
        counter["refresh"] += 1
        if refresh_answers:
            return refresh_answers.pop(0)
        return 200, {"access": f"F{counter['refresh']}", "refresh": "not read"}

    return service({"token/": login, "token/refresh/": refresh, "user/new_run/": [(201, {})]})


def sent(fake, since=0):
    """(path after /api/, bearer token or None, body) of each request since `since`."""
    out = []
    for r in fake.requests[since:]:
        token = r.auth[len("Bearer "):] if r.auth else None
        out.append((r.path[len("/api/"):], token, r.json))
    return out


def test_the_token_course_login_reuse_refresh_boundaries_and_new_login(service, pauses):
    fake = token_service(service)
    api = Api(fake.base_url, "1.0", "u1", "pw1")
    clock = api.transport.clock = Clock()
    run = Run(api)
    start = clock.now
    steps = [
        (0, [("token/", None, {"username": "u1", "password": "pw1"}), ("user/new_run/", "A1", {})]),
        (10, [("user/new_run/", "A1", {})]),
        (269.5, [("user/new_run/", "A1", {})]),
        # At the access expiry itself: a refresh, timed from this reading.
        (270, [("token/refresh/", None, {"refresh": "R1"}), ("user/new_run/", "F1", {})]),
        (539.5, [("user/new_run/", "F1", {})]),
        (23 * 3600 - 60, [("token/refresh/", None, {"refresh": "R1"}),
                          ("user/new_run/", "F2", {})]),
        # At the refresh expiry itself: a new login, though the access token is still valid.
        (23 * 3600, [("token/", None, {"username": "u1", "password": "pw1"}),
                     ("user/new_run/", "A2", {})]),
    ]
    for offset, expected in steps:
        clock.now = start + offset
        before = len(fake.requests)
        assert run({}).status == 201
        assert sent(fake, before) == expected, offset
    assert api.transport.refresh_token == "R2" and pauses == []


def test_a_refused_refresh_is_tried_again_and_a_login_needs_both_tokens(service, pauses):
    fake = token_service(service, refresh_answers=[(400, {"detail": "no"})],
                         login_answers=[(200, {"access": "lonely"}),
                                        (200, {"access": "A", "refresh": "R"})])
    api = Api(fake.base_url, "1.0", "u", "p")
    clock = api.transport.clock = Clock()
    run = Run(api)
    # A login answer without "refresh" changes nothing, and the next call logs in again.
    with pytest.raises(KeyError):
        run({})
    assert api.transport.access_token is None and api.transport.access_token_expiry is None
    run({})
    assert api.transport.access_token == "A"
    clock.now += 300
    before = len(fake.requests)
    with pytest.raises(urllib.error.HTTPError) as refused:
        run({})
    assert refused.value.code == 400 and [p for p, _, _ in sent(fake, before)] == ["token/refresh/"]
    before = len(fake.requests)
    run({})
    assert sent(fake, before) == [("token/refresh/", None, {"refresh": "R"}),
                                  ("user/new_run/", "F2", {})]
    assert pauses == []


def test_a_401_drops_the_tokens_and_signs_in_once_more(service, pauses):
    answers = [(401, {"detail": "stale"}), (201, {"ok": True})]
    fake = service({"token/": lambda r: (200, {"access": "A", "refresh": "R"}),
                    "user/new_run/": lambda r: answers.pop(0) if answers else (401, {})})
    run = Run(Api(fake.base_url, "1.0", "u", "p"))
    assert run({}).data == {"ok": True}
    assert [p for p, _, _ in sent(fake)] == ["token/", "user/new_run/", "token/", "user/new_run/"]
    # Refused again after signing in anew: the 401 is the caller's, without retries.
    with pytest.raises(urllib.error.HTTPError) as refused:
        run({})
    assert refused.value.code == 401 and len(fake.requests) == 7 and pauses == []


def test_an_unreachable_token_endpoint_is_tried_three_times_in_all(service, pauses):
    fake = service({"token/": [(503, {})]})
    with pytest.raises(urllib.error.HTTPError) as failed:
        Run(Api(fake.base_url, "1.0", "u", "p"))({})
    assert failed.value.code == 503
    assert fake.paths() == [("POST", "/api/token/")] * 3 and pauses == [1, 1.5]


# --- transport --------------------------------------------------------------------------------

@pytest.mark.parametrize("answer, attempts, error", [
    ("refused", 3, urllib.error.URLError),
    ((500, {"detail": "down"}), 3, urllib.error.HTTPError),
    ((429, {"detail": "slow down"}), 3, urllib.error.HTTPError),
    ((400, {"detail": "bad"}), 1, urllib.error.HTTPError),
    ((404, {"detail": "missing"}), 1, urllib.error.HTTPError),
    ((200, "not json"), 1, ValueError),
    ((204, b""), 1, ValueError),
    (HANG, 1, TimeoutError),
], ids=["refused", "500", "429", "400", "404", "bad JSON", "no body", "hang"])
def test_retries_only_what_another_attempt_can_mend(service, pauses, answer, attempts, error):
    fake = service({"x/": [answer]})
    api = Api(fake.base_url, "1.0", "u", "p")
    api.transport.timeout = 0.5
    url = fake.base_url + "x/" if answer != "refused" else \
        f"http://127.0.0.1:{closed_port()}/api/x/"
    with pytest.raises(error) as failed:
        api.transport.post_unauthenticated(url, {"k": 1})
    if answer != "refused":
        assert len(fake.requests) == attempts
    assert pauses == [1, 1.5][:attempts - 1]
    if isinstance(failed.value, urllib.error.HTTPError):
        assert failed.value.code == answer[0] and b"detail" in failed.value.read()


def test_an_attempt_that_succeeds_after_failures_returns_its_answer(service, pauses):
    fake = service({"x/": [(500, {}), (503, {}), (200, {"third": True})]})
    answer = Api(fake.base_url, "1.0", "u", "p").transport.post_unauthenticated(
        fake.base_url + "x/", {})
    assert (answer.status, answer.data) == (200, {"third": True}) and pauses == [1, 1.5]


def test_retry_with_one_try_or_none_runs_once(pauses):
    calls = []

    def failing():
        calls.append(1)
        raise urllib.error.URLError("down")

    for tries in (1, 0):
        with pytest.raises(urllib.error.URLError):
            model.retry(tries, 1, 1.5)(failing)()
    assert calls == [1, 1] and pauses == []


def test_body_bytes_are_ascii_json_with_text_for_dates_and_uuids(service):
    fake = service({"token/": [(200, {"access": "A", "refresh": "R"})],
                    "user/new_run/": [(201, {})]})
    run = Run(Api(fake.base_url, "1.0", "u", "p"))
    data = {"text": "é✓\U0001d11e", "with_micro": datetime.datetime(2024, 5, 1, 10, 20, 30, 500,
                                                                    tzinfo=UTC),
            "whole": datetime.datetime(2024, 5, 1, 10, 20, 30, tzinfo=UTC),
            "id": uuid.UUID("{0123ABCD-0000-4000-8000-0000000000FF}"),
            "values": [1, 2.5, None, True, float("nan")]}
    run(data)
    request = fake.requests[-1]
    assert request.body == (
        b'{"text": "\\u00e9\\u2713\\ud834\\udd1e", "with_micro": "2024-05-01 10:20:30.000500+00:00", '
        b'"whole": "2024-05-01 10:20:30+00:00", "id": "0123abcd-0000-4000-8000-0000000000ff", '
        b'"values": [1, 2.5, null, true, NaN]}')
    assert request.headers["content-type"] == "application/json"
    assert request.auth == "Bearer A"


def test_get_sends_null_with_the_json_header(service):
    fake = service({"token/": [(200, {"access": "A", "refresh": "R"})], "x/": [(200, [1])]})
    answer = Api(fake.base_url, "1.0", "u", "p").transport.get(fake.base_url + "x/")
    request = fake.requests[-1]
    assert (request.method, request.body, request.headers["content-type"]) == (
        "GET", b"null", "application/json")
    assert answer.data == [1]


def test_the_anonymous_transport_sends_no_token_once_and_refuses_dates(service, pauses):
    fake = service({"user/new_run/": [(200, {"username": "n"}), (200, {}), (500, {})]})
    api = AnonymousApi(fake.base_url, "1.0")
    assert Run(api)({"password": "p"}).data == {"username": "n"}
    api.transport.request(fake.base_url + "user/new_run/", "POST", {}, with_auth=True)
    with pytest.raises(urllib.error.HTTPError):
        Run(api)({})
    with pytest.raises(TypeError):
        Run(api)({"when": datetime.datetime.now(UTC)})
    assert len(fake.requests) == 3 and all(r.auth is None for r in fake.requests)
    assert pauses == []


def test_a_redirect_to_another_host_gets_no_token(service):
    elsewhere = service({"x/": [(200, {"landed": True})]})
    moved = elsewhere.base_url.replace("127.0.0.1", "localhost") + "x/"
    fake = service({"token/": [(200, {"access": "A", "refresh": "R"})],
                    "user/new_run/": [REDIRECT(moved)]})
    answer = Run(Api(fake.base_url, "1.0", "u", "p"))({"k": 1})
    assert answer.data == {"landed": True}
    assert fake.requests[-1].auth == "Bearer A"
    assert elsewhere.requests[-1].auth is None


# --- TLS --------------------------------------------------------------------------------------

TLS_TABLE = textwrap.dedent("""
    import json, sys, urllib.error
    sys.path.insert(0, {fixtures!r})
    from fake_service import FakeService, Certificates
    from tolvane.tolcore.api import core, http_transport, tls
    from tolvane.tolcore.api import tls as again
    import pathlib, ssl
    certs = Certificates(pathlib.Path({folder!r}))
    certs.files = {files!r}

    class Api(core.ApiBase):
        transport_class = http_transport.AnonymousHttpTransport
        prefix = "user"

    out = {{"same": tls.ssl_context is again.ssl_context,
           "checks": [tls.ssl_context.verify_mode == ssl.CERT_REQUIRED,
                      tls.ssl_context.check_hostname]}}
    for name in certs.files:
        fake = FakeService({{"x/": [(200, {{"ok": 1}})]}}, tls=certs.server_context(name))
        api = Api(fake.base_url, "1.0")
        api.transport.ssl_context = tls.ssl_context
        try:
            result = api.transport.post(fake.base_url + "x/", {{"secret": "body"}}).data
        except urllib.error.URLError as e:
            result = type(e.reason).__name__
        out[name] = [result, len(fake.requests)]
        fake.stop()
    print(json.dumps(out))
""")


def test_tls_accepts_the_trusted_ca_and_refuses_other_certificates_before_any_body(
        python, tmp_path):
    certs = make_certificates(tmp_path / "certs")
    files = {name: tuple(map(str, pair)) for name, pair in certs.files.items()}
    code = TLS_TABLE.format(fixtures=str(pathlib.Path(__file__).parents[1] / "fixtures" /
                                         "service"), folder=str(certs.folder), files=files)
    done = python(code, env={"SSL_CERT_FILE": str(certs.ca)})
    assert done.returncode == 0, done.stderr
    import json
    out = json.loads(done.stdout)
    assert out.pop("same") is True and out.pop("checks") == [True, True]
    assert out == {"good": [{"ok": 1}, 1], "wrong_host": ["SSLCertVerificationError", 0],
                   "expired": ["SSLCertVerificationError", 0],
                   "self_signed": ["SSLCertVerificationError", 0]}
