"""Web applications under the engine: Flask served by `app.run` and by waitress, Django's
runserver with and without staticfiles. Their HTML pages carry the page script, view edits are
served by the same process, and an open page in headless Chromium reloads after a save."""
import gzip
import json
import os
import shutil
import socket
import subprocess
import time
import urllib.request

import pytest
from conftest import PYTHON

pytest.importorskip("flask")

OFFSET = 4512


def free_port():
    """A port that is free, with its refresher port and the next one free too."""
    for _ in range(200):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        if port + OFFSET + 1 > 65535:
            continue
        try:
            for candidate in (port, port + OFFSET, port + OFFSET + 1):
                with socket.socket() as s:
                    s.bind(("127.0.0.1", candidate))
        except OSError:
            continue
        return port
    pytest.fail("no free ports")


def get(port, path="/", deadline=30):
    """The response of a GET once the server answers: (status, headers, body)."""
    end = time.monotonic() + deadline
    while True:
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=5) as r:
                return r.status, dict(r.headers), r.read()
        except urllib.error.HTTPError as e:
            return e.code, dict(e.headers), e.read()
        except OSError:
            if time.monotonic() > end:
                raise
            time.sleep(0.1)


def connections_to(port):
    """Established TCP connections whose far end is `port` on this machine."""
    count = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            lines = open(table).read().splitlines()[1:]
        except OSError:
            continue
        for line in lines:
            fields = line.split()
            if fields[3] == "01" and int(fields[2].rsplit(":", 1)[1], 16) == port:
                count += 1
    return count


def wait(test, what, timeout=30):
    end = time.monotonic() + timeout
    while not test():
        if time.monotonic() > end:
            pytest.fail(f"waited for {what}")
        time.sleep(0.05)


def served_page(port, text):
    """The page at / once the server answers, checked for the script before its <head>, a right
    Content-Length and the refresher's port; returns what the server's /pid answers."""
    status, headers, body = get(port)
    assert status == 200 and text in body
    assert body.index(b"Tolvane page reloader") < body.index(b"<head>")
    assert script_port(body) == port + OFFSET
    assert int(headers["Content-Length"]) == len(body)
    return get(port, "/pid")[2]


def script_port(body):
    text = body.decode()
    marker = 'protocol + "127.0.0.1:'
    return int(text[text.index(marker) + len(marker):].split('"')[0])


WEB = """
import flask
app = flask.Flask("web")
"""

VIEWS = """
import gzip, os, flask
from web import app

@app.route("/")
def index():
    print("GET /", "{word}", flush=True)
    return "<html><head><title>t</title></head><body>{word}</body></html>"

@app.route("/pid")
def pid():
    return str(os.getpid())

@app.route("/json")
def as_json():
    return {{"page": "<head>"}}

@app.route("/stream")
def stream():
    return flask.Response((part for part in ["<head>", "streamed"]), content_type="text/html")

@app.route("/gzip")
def gzipped():
    response = flask.Response(gzip.compress(b"<head>zipped", mtime=0), content_type="text/html")
    response.headers["Content-Encoding"] = "gzip"
    return response
"""

SERVERS = {
    "run": "from web import app\nimport views\napp.run(port={port})\n",
    # Flask's debug mode asks for werkzeug's reloader, which would serve from a process of its
    # own, started anew at each save
    "debug": "from web import app\nimport views\napp.run(port={port}, debug=True)\n",
    "waitress": "import waitress\nfrom web import app\nimport views\nwaitress.serve(app, host='127.0.0.1', port={port})\n",
}


def flask_project(project, server, port):
    if server == "waitress":
        pytest.importorskip("waitress")
    project.file("web.py", WEB)
    project.file("views.py", VIEWS.format(word="one"))
    project.file("app.py", SERVERS[server].format(port=port))


@pytest.mark.parametrize("server", ["run", "debug", "waitress"])
def test_flask_pages_carry_the_script_and_a_view_edit_is_served_by_the_same_process(
        project, server):
    port = free_port()
    flask_project(project, server, port)
    program = project.run("app.py", env={"ZT_PAGERELOADONSTART": "False"})
    pid = served_page(port, b"<body>one</body>")
    assert pid.endswith(str(program.proc.pid).encode())  # served by the program itself
    assert json.loads(get(port, "/json")[2]) == {"page": "<head>"}  # indented in debug mode
    for path, expected in [("/stream", b"<head>streamed"),
                           ("/gzip", gzip.compress(b"<head>zipped", mtime=0))]:
        assert get(port, path)[2] == expected
    project.file("views.py", VIEWS.format(word="two"))
    wait(lambda: b"<body>two</body>" in get(port)[2], "the edited view")
    assert get(port, "/pid")[2] == pid
    # A new application would serve none of the routes that views.py registered: refused (a
    # save of its own, past the time that pairs it with the view's).
    time.sleep(1.0)
    project.file("web.py", WEB + 'app.config["GREETING"] = "hello"\n')
    program.wait_for_error("Flask application changed: web.app")
    assert get(port)[2].endswith(b"<body>two</body></html>") and get(port, "/pid")[2] == pid
    # So is a hook added under the application's decorator, which a serving application refuses.
    time.sleep(1.0)
    project.file("web.py", WEB + "\n\n@app.before_request\ndef stamp():\n    pass\n")
    program.until(lambda: True if program.stderr.count("Flask application changed: web.app") > 1
                  else None, "the refused hook", 30)
    assert "AssertionError" not in program.stderr, program.describe()


def test_flask_run_in_debug_mode_serves_from_the_program_with_the_script(project):
    # `flask run` calls werkzeug through flask.cli's own name for it; its reloader stays off
    flask = shutil.which("flask", path=os.path.dirname(PYTHON))
    if flask is None:
        pytest.skip("no flask console script beside the interpreter")
    port = free_port()
    flask_project(project, "run", port)
    program = project.run(flask, "--app", "views:app", "--debug", "run", "--port", str(port),
                          env={"ZT_PAGERELOADONSTART": "False"})
    pid = served_page(port, b"<body>one</body>")
    assert pid.endswith(str(program.proc.pid).encode())
    project.file("views.py", VIEWS.format(word="two"))
    wait(lambda: b"<body>two</body>" in get(port)[2], "the edited view")
    assert get(port, "/pid")[2] == pid


BLUEPRINT_APP = """\
from flask import Flask

def create_app():
    app = Flask(__name__)
    from .views import bp
    app.register_blueprint(bp)
    return app
"""

BLUEPRINT_VIEWS = """\
from flask import Blueprint
bp = Blueprint("v", __name__)

@bp.route("/a")
def a():
    return "{word}"
"""

ADDED_ROUTE = """
@bp.route("/b")
def b():
    return "b"
"""

BLUEPRINT_LOOP = """\
import time
from pkg import create_app, views
app = create_app()
client = app.test_client()
while True:
    print(client.get("/a").get_data(as_text=True), client.get("/b").status_code,
          views.bp is app.blueprints["v"], flush=True)
    time.sleep(0.05)
"""


def test_a_registered_blueprint_stays_the_applications_and_a_route_added_to_it_is_refused(
        project):
    project.file("pkg/__init__.py", BLUEPRINT_APP)
    project.file("pkg/views.py", BLUEPRINT_VIEWS.format(word="one"))
    project.file("app.py", BLUEPRINT_LOOP)
    program = project.run("app.py")
    program.wait_for("one 404 True")
    program.save_until(project.root / "pkg/views.py", BLUEPRINT_VIEWS.format(word="two"),
                       "two 404 True")
    # The live blueprint takes no routes once registered, and a new one would be registered on
    # no application: refused, with the view's code kept.
    time.sleep(1.0)
    project.file("pkg/views.py", BLUEPRINT_VIEWS.format(word="two") + ADDED_ROUTE)
    program.wait_for_error("Flask blueprint changed: pkg.views.bp")
    start = len(program.lines)
    assert program.lines[program.wait_for(lambda line: True, after=start)] == "two 404 True"


IMPORTED_OWNERS = {
    # The blueprint of the package's `__init__`, routes in a module of their own.
    "blueprint": {
        "pkg/__init__.py": "from flask import Flask, Blueprint\nbp = Blueprint(\"v\", __name__)\n\n"
                           "def create_app():\n    app = Flask(__name__)\n    from . import views\n"
                           "    app.register_blueprint(bp)\n    return app\n",
        "pkg/views.py": "from . import bp\n\n@bp.route(\"/a\")\ndef a():\n    return \"{word}\"\n",
        "added": "\n@bp.route(\"/b\")\ndef b():\n    return \"b\"\n",
        "app": "from pkg import create_app\napp = create_app()\n",
    },
    # The serving application, imported by the views module; a route through a method shortcut.
    "application": {
        "pkg/__init__.py": "from flask import Flask\napp = Flask(__name__)\n",
        "pkg/views.py": "from . import app\n\n@app.route(\"/a\")\ndef a():\n    return \"{word}\"\n",
        "added": "\n@app.get(\"/b\")\ndef b():\n    return \"b\"\n",
        "app": "from pkg import app\nimport pkg.views\n",
    },
}
# A hook there, which Flask would refuse once the engine made the function over the live module.
IMPORTED_OWNERS["application hook"] = dict(
    IMPORTED_OWNERS["application"], added="\n@app.after_request\ndef b(response):\n"
                                          "    response.status_code = 201\n    return response\n",
    error="Flask hook added: pkg.views.b")
# One made by a decorator the application's method returns, beside one the application holds.
IMPORTED_OWNERS["application error handler"] = dict(
    IMPORTED_OWNERS["application"],
    **{"pkg/views.py": IMPORTED_OWNERS["application"]["pkg/views.py"]
       + "\n@app.template_filter(\"shout\")\ndef shout(text):\n    return text.upper()\n",
       "added": "\n@app.errorhandler(404)\ndef b(error):\n    return \"none\", 404\n",
       "error": "Flask hook added: pkg.views.b"})
# One a registered blueprint records for its applications, which they would never call.
IMPORTED_OWNERS["blueprint hook"] = dict(
    IMPORTED_OWNERS["blueprint"], added="\n@bp.before_app_request\ndef b():\n    pass\n",
    error="Flask hook added: pkg.views.b")

IMPORTED_OWNER_LOOP = """\
import time
{app}client = app.test_client()
while True:
    print(client.get("/a").get_data(as_text=True), client.get("/b").status_code, flush=True)
    time.sleep(0.05)
"""


@pytest.mark.parametrize("owner", sorted(IMPORTED_OWNERS))
def test_a_route_or_hook_added_under_an_imported_application_or_blueprint_is_refused(
        project, owner):
    # The live one registered its routes before: a new one would never be served, so the save
    # is refused (and restarts the program when set to), not reported applied.
    files = IMPORTED_OWNERS[owner]
    project.file("pkg/__init__.py", files["pkg/__init__.py"])
    project.file("pkg/views.py", files["pkg/views.py"].format(word="one"))
    project.file("app.py", IMPORTED_OWNER_LOOP.format(app=files["app"]))
    program = project.run("app.py")
    program.wait_for("one 404")
    program.save_until(project.root / "pkg/views.py", files["pkg/views.py"].format(word="two"),
                       "two 404")
    time.sleep(1.0)
    project.file("pkg/views.py", files["pkg/views.py"].format(word="two") + files["added"])
    program.wait_for_error(files.get("error", "Flask route added: pkg.views.b"))
    start = len(program.lines)
    assert program.lines[program.wait_for(lambda line: True, after=start)] == "two 404"


def test_the_refresher_takes_the_next_port_and_a_high_server_port_serves_without_one(project):
    port = free_port()
    flask_project(project, "run", port)
    with socket.socket() as busy:
        busy.bind(("127.0.0.1", port + OFFSET))
        busy.listen()
        project.run("app.py", env={"ZT_PAGERELOADONSTART": "False"})
        assert script_port(get(port)[2]) == port + OFFSET + 1
    high = 61100
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", high))
        except OSError:
            pytest.skip("port 61100 is taken")
    other = project.root / "high"
    other.mkdir()
    (other / "web.py").write_text(WEB)
    (other / "views.py").write_text(VIEWS.format(word="high"))
    (other / "app.py").write_text(SERVERS["run"].format(port=high))
    project.root, root = other, project.root
    try:
        project.run("app.py", env={"ZT_PAGERELOADONSTART": "False"})
        status, _, body = get(high)
    finally:
        project.root = root
    assert status == 200 and b"<body>high</body>" in body and b"Tolvane" not in body


def test_a_page_of_another_origin_cannot_connect(project):
    port = free_port()
    flask_project(project, "run", port)
    project.run("app.py", env={"ZT_PAGERELOADONSTART": "False"})
    get(port)
    answers = []
    for origin in (f"http://127.0.0.1:{port}", "http://example.invalid"):
        with socket.create_connection(("127.0.0.1", port + OFFSET), timeout=5) as s:
            s.sendall(("GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n"
                       "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                       f"Sec-WebSocket-Version: 13\r\nOrigin: {origin}\r\n\r\n").encode())
            answers.append(s.recv(100).split(b" ")[1])
    assert answers == [b"101", b"403"]


def chromium():
    found = os.environ.get("TOLVANE_CHROMIUM") or shutil.which("chromium") or \
        shutil.which("chromium-browser")
    if not found:
        pytest.skip("no chromium")
    return found


@pytest.fixture
def browser(tmp_path):
    opened = []

    def open_page(url):
        flags = ["--headless=new", f"--user-data-dir={tmp_path / 'chromium'}",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-quic", "--no-first-run", "--disable-gpu"]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            flags.append("--no-sandbox")
        opened.append(subprocess.Popen([chromium(), *flags, url], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, start_new_session=True))
    yield open_page
    for process in opened:
        os.killpg(process.pid, 9)
        process.wait(10)


def reload_open_page(program, browser, port, first, save, second):
    """Opens / in the browser once the server answers, waits for the page's own GET (`first`)
    and its connection to the refresher, saves, and waits for the page's next GET (`second`)."""
    get(port, "/pid")
    browser(f"http://127.0.0.1:{port}/")
    program.wait_for(first)
    wait(lambda: connections_to(port + OFFSET) > 0, "the page's connection")
    save()
    program.wait_for(second)


def test_an_open_page_reloads_after_a_save_of_a_view(project, browser):
    port = free_port()
    flask_project(project, "run", port)
    program = project.run("app.py", env={"ZT_PAGERELOADONSTART": "False"})
    reload_open_page(program, browser, port, "GET / one",
                     lambda: project.file("views.py", VIEWS.format(word="two")), "GET / two")


DJANGO_SETTINGS = """
import pathlib
BASE = pathlib.Path(__file__).parent
SECRET_KEY = "only-for-this-test"
DEBUG = True
ALLOWED_HOSTS = ["*"]
ROOT_URLCONF = "urls"
INSTALLED_APPS = [{apps}]
MIDDLEWARE = []
DATABASES = {{"default": {{"ENGINE": "django.db.backends.sqlite3", "NAME": str(BASE / "db.sqlite3")}}}}
TEMPLATES = [{{"BACKEND": "django.template.backends.django.DjangoTemplates",
              "DIRS": [str(BASE / "templates")]{options}}}]
STATIC_URL = "/static/"
"""

DJANGO_URLS = """
from django.urls import path
import views
urlpatterns = [path("", views.index), path("pid", views.pid)]
"""

DJANGO_VIEWS = """
import os
from django.http import HttpResponse
from django.template.loader import render_to_string

def index(request):
    page = render_to_string("page.html", {{"word": "{word}"}})
    print("GET /", page.split("<body>")[1].split("</body>")[0], flush=True)
    return HttpResponse(page)

def pid(request):
    return HttpResponse(str(os.getpid()))
"""

DJANGO_TEMPLATE = "<html><head><title>t</title></head><body>{text} {{{{ word }}}}</body></html>\n"

MANAGE = """
import os, sys
os.environ.setdefault("DJANGO_SETTINGS_MODULE", "settings")
from django.core.management import execute_from_command_line
execute_from_command_line(sys.argv)
"""


# Django's cached template loader (what Django 4.1 and later use with DEBUG on too): it keeps each
# template it compiled until its loaders are reset.
CACHED_LOADERS = """, "OPTIONS": {"loaders": [("django.template.loaders.cached.Loader",
                             ["django.template.loaders.filesystem.Loader"])]}"""


def django_project(project, staticfiles, options=""):
    pytest.importorskip("django")
    apps = '"django.contrib.staticfiles"' if staticfiles else ""
    project.file("settings.py", DJANGO_SETTINGS.format(apps=apps, options=options))
    project.file("urls.py", DJANGO_URLS)
    project.file("views.py", DJANGO_VIEWS.format(word="one"))
    project.file("templates/page.html", DJANGO_TEMPLATE.format(text="first"))
    project.file("manage.py", MANAGE)


@pytest.mark.parametrize("staticfiles", [False, True], ids=["plain", "staticfiles"])
def test_django_runserver_serves_the_script_and_view_edits_in_one_process(project, staticfiles):
    django_project(project, staticfiles)
    port = free_port()
    project.run("manage.py", "runserver", f"127.0.0.1:{port}",
                env={"ZT_PAGERELOADONSTART": "False"})
    pid = served_page(port, b"first one")
    project.file("views.py", DJANGO_VIEWS.format(word="two"))
    wait(lambda: b"first two" in get(port)[2], "the edited view")
    assert get(port, "/pid")[2] == pid


def test_a_django_template_edit_is_served_through_the_cached_template_loader_too(project):
    # Django's own reloader, which runs no more in the engine's process, resets the template
    # loaders when a template changes; the engine does it in its place.
    django_project(project, staticfiles=False, options=CACHED_LOADERS)
    port = free_port()
    project.run("manage.py", "runserver", f"127.0.0.1:{port}",
                env={"ZT_PAGERELOADONSTART": "False"})
    served_page(port, b"first one")
    project.file("templates/page.html", DJANGO_TEMPLATE.format(text="second"))
    wait(lambda: b"second one" in get(port)[2], "the edited template")


NAMED_URLS = """
from django.urls import path
import views, where
urlpatterns = [path("where/<name>", where.where), path("{page}", views.index, name="page")]
"""

WHERE = """
from django.http import HttpResponse
from django.urls import reverse

def where(request, name):
    return HttpResponse(reverse(name), content_type="text/plain")
"""


def test_a_saved_django_url_pattern_is_what_reverse_and_resolve_both_answer(project):
    # Django keeps the URL names it has read on its resolver: the engine has it read them anew
    # after a save, as a fresh start does.
    django_project(project, staticfiles=False)
    project.file("where.py", WHERE)
    project.file("urls.py", NAMED_URLS.format(page="first"))
    port = free_port()
    project.run("manage.py", "runserver", f"127.0.0.1:{port}",
                env={"ZT_PAGERELOADONSTART": "False"})
    assert get(port, "/where/page")[2] == b"/first"
    project.file("urls.py", NAMED_URLS.format(page="second"))
    wait(lambda: get(port, "/where/page")[2] == b"/second", "the saved name")
    assert get(port, "/second")[0] == 200 and get(port, "/first")[0] == 404


def test_a_django_template_edit_reloads_the_open_page_with_the_new_text(project, browser):
    django_project(project, staticfiles=True)
    port = free_port()
    program = project.run("manage.py", "runserver", f"127.0.0.1:{port}",
                          env={"ZT_PAGERELOADONSTART": "False"})
    reload_open_page(program, browser, port, "GET / first one",
                     lambda: project.file("templates/page.html",
                                          DJANGO_TEMPLATE.format(text="second")),
                     "GET / second one")
