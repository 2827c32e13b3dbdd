"""Debugged programs on SQLite files, under the real debugger back end through `pydev_proxy` and
the fake IDE: a Django view and a SQLAlchemy function write a row, are edited while the IDE holds
them at a breakpoint, and restart. The abandoned run's writes go and the new run's stay, also when
it was held inside the program's own `atomic()` or `begin_nested()`; a caught exception commits
nothing early; another thread's session is left alone; without a breakpoint in the function
Django's database layer is never loaded. And a reload that restarted a frame sends the open pages
no "reload"."""
import base64
import contextlib
import os
import socket
import sqlite3
import threading

import pytest

from fake_ide import ENVIRONMENT, TIMEOUT
from test_integrations_web import OFFSET, free_port, get

HELD = "# held"


def debugged(project, ide, *words, env=None):
    program = project.run(*words, command=ide.proxy_command(), env={**ENVIRONMENT, **(env or {})})
    return program, ide.accept()


def held_line(text):
    return next(number for number, line in enumerate(text.splitlines(), 1) if HELD in line)


def rows(path):
    with contextlib.closing(sqlite3.connect(path)) as connection:
        return [word for word, in connection.execute("SELECT word FROM rows ORDER BY rowid")]


def suspended(program, debugger):
    """The next thread the back end holds; the program's output when none comes."""
    try:
        return debugger.wait_suspend()
    except AssertionError as failure:
        pytest.fail(f"{failure}\n{program.describe()}")


def hold_and_restart(program, debugger, path, first, second):
    """The IDE holds the function at its marked line, the file is saved with `second`, and the
    restarted run, held at its own marked line, is let go."""
    line = held_line(first)
    debugger.version()
    debugger.set_breakpoint(path, line)
    debugger.run()
    stop = suspended(program, debugger)
    assert stop.top.name == "index" and stop.top.line == line
    path.write_text(second)
    again = suspended(program, debugger)
    assert again.top.name == "index" and again.top.line == held_line(second)
    debugger.resume(again.thread_id)


# The function's body in three shapes: the row written before the held line; the same inside a
# block of the program's own; a caught exception between two writes.
SHAPES = {
    "plain": """\
    insert({arg}, "{word}")
    word = "{word}"  {held}
""",
    "own block": """\
    with {block}:
        insert({arg}, "{word}")
        word = "{word}"  {held}
""",
    "caught exception": """\
    insert({arg}, "{word}")
    try:
        int("not a number")
    except ValueError:
        insert({arg}, "{word} after")
    word = "{word}"  {held}
""",
}

DJANGO_SETTINGS = """\
import pathlib
SECRET_KEY = "only-for-this-test"
ALLOWED_HOSTS = ["*"]
ROOT_URLCONF = "urls"
INSTALLED_APPS = []
MIDDLEWARE = []
DATABASES = {"default": {"ENGINE": "django.db.backends.sqlite3",
                         "NAME": str(pathlib.Path(__file__).parent / "rows.sqlite3")}}
"""

DJANGO_URLS = """\
from django.urls import path
import views
urlpatterns = [path("", views.index)]
"""

DJANGO_VIEWS = """\
from django.db import connection, transaction
from django.http import HttpResponse

def insert(request, word):
    with connection.cursor() as cursor:
        cursor.execute("INSERT INTO rows VALUES (%s)", [word])

def index(request):
{body}    return HttpResponse(word)
"""

DJANGO_APP = """\
import django
django.setup()
from django.db import connection
from django.test import Client
with connection.cursor() as cursor:
    cursor.execute("CREATE TABLE rows (word TEXT)")
print("served", Client().get("/").content.decode(), flush=True)
"""

SQLALCHEMY_VIEWS = """\
import sqlalchemy

def insert(session, word):
    session.execute(sqlalchemy.text("INSERT INTO rows VALUES (:word)"), {{"word": word}})

def index(session):
{body}    return word
"""

SQLALCHEMY_APP = """\
import sqlalchemy
from sqlalchemy.orm import Session
import views
engine = sqlalchemy.create_engine("sqlite:///rows.sqlite3", echo=True)
with engine.begin() as connection:
    connection.execute(sqlalchemy.text("CREATE TABLE rows (word TEXT)"))
session = Session(engine)
session.execute(sqlalchemy.text("SELECT count(*) FROM rows"))
word = views.index(session)
session.commit()
print("served", word, flush=True)
"""

FRAMEWORKS = {
    "django": dict(views=DJANGO_VIEWS, arg="request", block="transaction.atomic()",
                   files={"settings.py": DJANGO_SETTINGS, "urls.py": DJANGO_URLS,
                          "app.py": DJANGO_APP},
                   env={"DJANGO_SETTINGS_MODULE": "settings"}),
    "sqlalchemy": dict(views=SQLALCHEMY_VIEWS, arg="session", block="session.begin_nested()",
                       files={"app.py": SQLALCHEMY_APP}, env={}),
}


def views_text(framework, shape, word):
    body = SHAPES[shape].format(arg=framework["arg"], block=framework["block"], word=word,
                                held=HELD)
    return framework["views"].format(body=body)


@pytest.mark.parametrize("shape", list(SHAPES))
@pytest.mark.parametrize("name", list(FRAMEWORKS))
def test_a_restart_undoes_the_abandoned_run_and_the_new_run_commits(project, ide, name, shape):
    pytest.importorskip(name)
    framework = FRAMEWORKS[name]
    for file, text in framework["files"].items():
        project.file(file, text)
    first, second = (views_text(framework, shape, word) for word in ("one", "two"))
    views = project.file("views.py", first)
    program, debugger = debugged(project, ide, "app.py", env=framework["env"])
    hold_and_restart(program, debugger, views, first, second)
    program.wait_for("served two")
    expected = ["two", "two after"] if shape == "caught exception" else ["two"]
    assert rows(project.root / "rows.sqlite3") == expected


THREADS_APP = """\
import pathlib, threading, time
import sqlalchemy
from sqlalchemy.orm import Session
import views

def engine(name):
    # As a program whose threads share an engine sets it up.
    made = sqlalchemy.create_engine(f"sqlite:///{name}.sqlite3",
                                    connect_args={"check_same_thread": False})
    with made.begin() as connection:
        connection.execute(sqlalchemy.text("CREATE TABLE rows (word TEXT)"))
    return made

def write(session, word):
    session.execute(sqlalchemy.text("INSERT INTO rows VALUES (:word)"), {"word": word})

mine, theirs = engine("rows"), engine("other")
began, finished = threading.Event(), threading.Event()

def other_thread():
    session = Session(theirs)
    write(session, "before")
    began.set()
    while not pathlib.Path("write").exists():
        time.sleep(0.01)
    write(session, "while held")
    print("other wrote", flush=True)
    finished.wait()
    session.commit()
    print("other committed", flush=True)

threading.Thread(target=other_thread).start()
began.wait()
session = Session(mine)
session.execute(sqlalchemy.text("SELECT count(*) FROM rows"))
word = views.index(session)
session.commit()
print("served", word, flush=True)
finished.set()
"""


def test_a_session_of_another_thread_gets_no_savepoint(project, ide):
    pytest.importorskip("sqlalchemy")
    framework = FRAMEWORKS["sqlalchemy"]
    project.file("app.py", THREADS_APP)
    first, second = (views_text(framework, "plain", word) for word in ("one", "two"))
    views = project.file("views.py", first)
    program, debugger = debugged(project, ide, "app.py")
    line = held_line(first)
    debugger.version()
    debugger.set_breakpoint(views, line)
    debugger.run()
    assert suspended(program, debugger).top.line == line
    # The other thread writes while the function is held; the restart must not undo it.
    (project.root / "write").touch()
    program.wait_for("other wrote")
    views.write_text(second)
    debugger.resume(suspended(program, debugger).thread_id)
    program.wait_for("served two")
    program.wait_for("other committed")
    assert rows(project.root / "rows.sqlite3") == ["two"]
    assert rows(project.root / "other.sqlite3") == ["before", "while held"]


UNDEBUGGED = """\
import sys
import django.conf

def unused():
    return 0

def work():
    return 1

print("result", work(), "django.db" in sys.modules, flush=True)
"""


@pytest.mark.parametrize("breakpoint_line", [None, 5], ids=["none", "in another function"])
def test_without_a_breakpoint_in_the_function_django_db_is_not_imported(project, ide,
                                                                         breakpoint_line):
    pytest.importorskip("django")
    project.file("settings.py", DJANGO_SETTINGS)
    app = project.file("app.py", UNDEBUGGED)
    program, debugger = debugged(project, ide, "app.py",
                                 env={"DJANGO_SETTINGS_MODULE": "settings"})
    debugger.version()
    if breakpoint_line:
        debugger.set_breakpoint(app, breakpoint_line)
    debugger.run()
    program.wait_for("result 1 False")
    assert program.finish() == 0


# ---- the page refresher around a restart

class RefresherClient:
    """A page's connection to the refresher of the web server on `port`: the texts it is sent."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port + OFFSET), timeout=TIMEOUT)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port + OFFSET}\r\n"
                           "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                           f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
                           f"Origin: http://127.0.0.1:{port}\r\n\r\n").encode())
        answer = b""
        while b"\r\n\r\n" not in answer:
            answer += self.sock.recv(1)
        assert answer.split(b" ")[1] == b"101", answer
        self.texts = []
        self.pong = threading.Event()
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def exactly(self, count):
        data = b""
        while len(data) < count:
            chunk = self.sock.recv(count - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def read(self):
        try:
            while True:
                opcode, length = self.exactly(2)
                if length & 0x7F == 126:
                    length = int.from_bytes(self.exactly(2), "big")
                payload = self.exactly(length & 0x7F if length & 0x7F < 126 else length)
                if opcode & 0x0F == 1:
                    self.texts.append(payload.decode())
                elif opcode & 0x0F == 0xA:
                    self.pong.set()
        except (OSError, EOFError):
            pass

    def sync(self):
        """A ping answered: every text the refresher sent before it has been read."""
        self.pong.clear()
        mask = os.urandom(4)
        payload = bytes(byte ^ mask[i % 4] for i, byte in enumerate(b"sync"))
        self.sock.sendall(bytes([0x89, 0x80 | 4]) + mask + payload)
        assert self.pong.wait(TIMEOUT), "no pong"

    def close(self):
        self.sock.close()


WEB = """\
import flask
app = flask.Flask("web")
"""

FLASK_VIEWS = """\
from web import app

@app.route("/")
def index():
    word = "{word}"  # held
    return word
"""

FLASK_APP = "import views\nfrom web import app\napp.run(port={port})\n"


def test_a_reload_that_restarted_a_frame_sends_no_reload(project, ide):
    pytest.importorskip("flask")
    port = free_port()
    project.file("web.py", WEB)
    project.file("app.py", FLASK_APP.format(port=port))
    first, second, third = (FLASK_VIEWS.format(word=word) for word in ("one", "two", "three"))
    views = project.file("views.py", first)
    # Verbose: each reload's actions are shown once its hooks have run.
    program, debugger = debugged(project, ide, "app.py",
                                 env={"ZT_PAGERELOADONSTART": "False", "ZT_VERBOSE": "True"})
    debugger.version()
    debugger.set_breakpoint(views, held_line(first))
    debugger.run()
    get(port, "/missing")
    page = RefresherClient(port)
    answers = []
    request = threading.Thread(target=lambda: answers.append(get(port)[2]), daemon=True)
    request.start()
    try:
        assert suspended(program, debugger).top.name == "index"
        views.write_text(second)
        debugger.resume(suspended(program, debugger).thread_id)
        request.join(TIMEOUT)
        assert answers and answers[0].endswith(b"two")
        program.wait_for_error("Update Frame: views.index")
        # A save while nothing is held reloads the page: once, so the restart sent nothing.
        views.write_text(third)
        program.until(lambda: True if program.stderr.count("Update Module: views") == 2 else None,
                      "the second reload", TIMEOUT)
        page.sync()
        assert page.texts == ["reload"]
    finally:
        page.close()
