"""The Flask, Django, SQLAlchemy and pandas plug-ins on the real frameworks: what their wrappers
do to servers and responses, the reload scope, the transaction mementos and the pandas kinds.
Each runs in a fresh interpreter, since the plug-ins patch the frameworks for good."""
import json
import textwrap

import pytest

COMMON = """
import json, socket, sys, types
import tolvane.tolcore
from tolvane.tolcore.integrations.manager import PluginManager

class PathFilter:
    globs = []
    def add_watched_glob(self, glob):
        self.globs.append(glob)

core = types.SimpleNamespace(debugger=None, path_filter=PathFilter(), type_registry=None)
manager = PluginManager(core)

def announce(*names):
    for name in names:
        manager.on_import(sys.modules[name])

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1] - 4512
"""


def run(python, code, env=None):
    out = python(COMMON + textwrap.dedent(code), env=env)
    assert out.returncode == 0, out.stderr
    return [json.loads(line) for line in out.stdout.splitlines()]


FLASK_APP = """
import gzip, flask, werkzeug.serving, waitress
started = []
werkzeug.serving.run_simple = lambda *a, **k: started.append(("werkzeug", a[1:2], k))
waitress.serve = lambda *a, **k: started.append(("waitress", k))
announce("flask", "flask.app")
plugin = manager.plugins[0]
app = flask.Flask("app")

@app.route("/page")
def page():
    return "<html><head></head><body>caf\u00e9</body></html>"

@app.route("/tuple")
def as_tuple():
    return "<head>", 201

@app.route("/latin")
def latin():
    return flask.Response("<head>\u00e9".encode("latin-1"), content_type="text/html; charset=latin-1")

@app.route("/json")
def as_json():
    return {"a": "<head>"}

@app.route("/stream")
def stream():
    return flask.Response((part for part in ["<head>", "x"]), content_type="text/html")

@app.route("/gzip")
def gzipped():
    response = flask.Response(gzip.compress(b"<head>"), content_type="text/html")
    response.headers["content-encoding"] = "gzip"
    return response

class Sized(flask.Response):
    automatically_set_content_length = False

@app.route("/sized")
def sized():
    response = Sized("<head>sized", content_type="text/html")
    response.headers["Content-Length"] = "11"
    return response

def fetch(path, remote="127.0.0.1"):
    response = app.test_client().get(path, environ_base={"REMOTE_ADDR": remote})
    body = response.get_data()
    return {"script": b"Tolvane page reloader" in body, "length": int(response.headers.get("Content-Length", -1)) == len(body), "body": body.decode("latin-1")}
"""


def test_flask_serves_the_script_only_in_pages_for_this_machine(python):
    lines = run(python, FLASK_APP + """
print(json.dumps(fetch("/page")))
port = free_port()
werkzeug.serving.run_simple("127.0.0.1", port, app)
print(json.dumps([started, plugin.page_refresher.port - port, core.path_filter.globs]))
for path in ["/page", "/tuple", "/latin", "/json", "/stream", "/gzip", "/sized"]:
    print(json.dumps(fetch(path)))
print(json.dumps(fetch("/page", remote="10.1.2.3")))
print(json.dumps(fetch("/page").get("body").count("Tolvane page reloader")))
""", env={"ZT_PAGERELOADONSTART": "False"})
    assert lines[0]["script"] is False
    assert lines[1][1:] == [4512, ["**/*.html"]]
    assert lines[1][0][0][:2] == ["werkzeug", [lines[1][0][0][1][0]]]
    page, as_tuple, latin, as_json, stream, gzipped, sized, remote, count = lines[2:]
    assert page["script"] and page["length"] and page["body"].index("Tolvane") < page["body"].index("<head>")
    assert as_tuple["script"] and latin["script"] and latin["body"].endswith("<head>\u00e9")
    assert latin["length"] and sized["script"] and sized["length"]
    assert not any(r["script"] for r in (as_json, stream, gzipped, remote))
    assert as_json["body"] == '{"a":"<head>"}\n' and stream["body"] == "<head>x"
    assert count == 1


def test_waitress_and_werkzeug_start_without_a_refresher_when_the_port_is_unknown(python):
    lines = run(python, FLASK_APP + """
port = free_port()
waitress.serve(app, port=str(port))
print(json.dumps([plugin.page_refresher.port - port]))
plugin.page_refresher = None
waitress.serve(app)
werkzeug.serving.run_simple("127.0.0.1", 0, app)
waitress.serve(app, port=61100)
print(json.dumps([len(started), plugin.page_refresher]))
""", env={"ZT_PAGERELOADONSTART": "False"})
    assert lines == [[4512], [4, None]]


def test_flask_routes_register_nothing_inside_the_reload_scope_only(python):
    lines = run(python, """
import flask
announce("flask", "flask.app")
from tolvane.tolcore.core.errors import ReloadFailure
app = flask.Flask("app")

@app.route("/a")
def page():
    return "x"

app.test_client().get("/")

def register(path, view=page):
    try:
        return app.route(path)(view).__name__
    except AssertionError:
        return "refused"
    except ReloadFailure as failure:
        return failure.args[0]["reason"]

def failing(code, ns):
    raise KeyError(code)

# Inside, a view the application serves is given back; a new one would never be served.
print(json.dumps([register("/a"), manager.run_in_reload_scope("/b", None, lambda p, _: register(p)),
                  register("/c"),
                  manager.run_in_reload_scope("/n", None, lambda p, _: register(p, lambda: "n"))]))
try:
    manager.run_in_reload_scope("/d", None, failing)
except KeyError:
    pass
print(json.dumps([register("/e"), "route" in vars(flask.Flask), sorted(r.rule for r in app.url_map.iter_rules())]))
# A failure without a traceback (no Python frame ran: a builtin is the block) leaves them too.
import operator
try:
    manager.run_in_reload_scope(1, 0, operator.truediv)
except ZeroDivisionError:
    pass
print(json.dumps(["route" in vars(flask.Flask)]))
""")
    assert lines == [["refused", "page", "refused", "Flask route added"],
                     ["refused", False, ["/a", "/static/<path:filename>"]], [False]]

def test_flask_setup_methods_of_the_reload_scope_act_on_scratch_applications_and_blueprints(
        python):
    # A views module that imports the serving application (or the blueprint of its package's
    # `__init__`) runs its `@app.before_request`, `@app.errorhandler(404)`, `@bp.route(...)`
    # again at each save: Flask would refuse them (AssertionError) or warn at each one, and an
    # application that serves nothing yet would call the new text's hooks beside the live ones.
    # The program's threads, and the time outside the scope, reach the live objects.
    lines = run(python, """
import threading, warnings
import flask
announce("flask", "flask.app")
warnings.simplefilter("error")
def hook(*args):
    pass

# The routes the scope's calls name are the live application's and blueprint's own.
app = flask.Flask("app")
app.add_url_rule("/x", "x", hook)
app.get("/y")(hook)
app.before_request(hook)
bp = flask.Blueprint("bp", "app")
bp.route("/z")(hook)
bp.before_app_request(hook)
app.register_blueprint(bp)
app.test_client().get("/")
idle = flask.Flask("idle")

def setup(target):
    try:
        return [target.before_request(hook) is hook, target.errorhandler(404)(hook) is hook,
                target.template_filter("shout")(hook) is hook, target.add_url_rule("/x", "x", hook),
                target.get("/y")(hook) is hook]
    except AssertionError:
        return "refused"

def on_blueprint():
    try:
        return [bp.route("/z")(hook) is hook, bp.before_app_request(hook) is hook,
                len(bp.deferred_functions)]
    except UserWarning:
        return "warned"

def in_scope(code, ns):
    other = []
    thread = threading.Thread(target=lambda: other.append(setup(idle)))
    thread.start(); thread.join()
    return [setup(app), setup(idle), other, on_blueprint()]

print(json.dumps(manager.run_in_reload_scope(None, {}, in_scope)))
print(json.dumps([len(app.before_request_funcs.get(None, [])), "shout" in app.jinja_env.filters,
                  len(idle.before_request_funcs[None]), "before_request" in vars(flask.Flask),
                  "route" in vars(flask.Blueprint), setup(app), on_blueprint()]))
""")
    done = [True, True, True, None, True]
    # The live application and blueprint hold their routes and hooks of before the scope, and
    # nothing of the scope's.
    assert lines == [[done, done, [done], [True, True, 2]],
                     [2, False, 1, False, False, "refused", "warned"]]


def test_flask_applications_read_a_saved_template_anew(python, tmp_path):
    # Outside debug mode jinja compiles a template once and never looks at its file again.
    (tmp_path / "templates").mkdir()
    page = tmp_path / "templates" / "page.html"
    page.write_text("one {{ n }}")
    lines = run(python, f"ROOT = {str(tmp_path)!r}\n" + """
import flask
announce("flask", "flask.app")
plugin = manager.plugins[0]
app = flask.Flask("app", root_path=ROOT)

@app.route("/")
def index():
    return flask.render_template("page.html", n=1)

client = app.test_client()
shown = [client.get("/").get_data(as_text=True)]
with open(ROOT + "/templates/page.html", "w") as f:
    f.write("two {{ n }}")
shown.append(client.get("/").get_data(as_text=True))
plugin.on_other_modified(ROOT + "/templates/page.html")
shown.append(client.get("/").get_data(as_text=True))
print(json.dumps([shown, len(plugin.environments)]))
""")
    assert lines == [[["one 1", "one 1", "two 1"], 1]]


DJANGO_SETUP = """
import django
from django.conf import settings
settings.configure(DEBUG=True, ROOT_URLCONF=__name__, ALLOWED_HOSTS=["*"],
                   DATABASES={"default": {"ENGINE": "django.db.backends.sqlite3", "NAME": DB}},
                   MIDDLEWARE=[])
django.setup()
from django.http import HttpResponse, JsonResponse, StreamingHttpResponse
from django.urls import path
urlpatterns = [
    path("page", lambda r: HttpResponse("<html><head></head>\u00e9</html>")),
    path("json", lambda r: JsonResponse({"a": "<head>"})),
    path("stream", lambda r: StreamingHttpResponse(iter(["<head>"]), content_type="text/html")),
]
import django.core.management as management
announce("django", "django.core.management")
plugin = manager.plugins[0]
"""


def test_django_runserver_is_wrapped_when_django_loads_it_and_pages_get_the_script(python, tmp_path):
    lines = run(python, f"DB = {str(tmp_path / 'db.sqlite3')!r}\n" + DJANGO_SETUP + """
from django.test import Client
from django.core.management.commands import runserver
def fetch(path, remote="127.0.0.1"):
    response = Client().get(path, REMOTE_ADDR=remote)
    body = b"".join(response) if response.streaming else response.content
    return [b"Tolvane page reloader" in body, response.get("Content-Length") in (None, str(len(body)))]
print(json.dumps(fetch("/page")))
calls = []
def handle(self, *args, **options):
    calls.append(options["use_reloader"])
    return self.get_handler(**options)
runserver.Command.handle = handle
runserver.Command.get_handler = lambda self, *a, **k: "handler"
command = management.load_command_class("django.core", "runserver")
port = free_port()
print(json.dumps([command.handle(addrport=f"0.0.0.0:{port}", use_reloader=True), calls,
                  plugin.server_port == port, plugin.page_refresher.port - port,
                  core.path_filter.globs]))
for path in ["/page", "/json", "/stream"]:
    print(json.dumps(fetch(path)))
print(json.dumps(fetch("/page", remote="192.168.1.9")))
management.load_command_class("django.core", "runserver")
print(json.dumps([Client().get("/page").content.count(b"Tolvane page reloader")]))
for addrport in ["[::1]:8080", "localhost"]:
    command.handle(addrport=addrport)
    print(json.dumps(plugin.server_port))
""", env={"ZT_PAGERELOADONSTART": "False"})
    assert lines[0] == [False, True]
    assert lines[1] == ["handler", [False], True, 4512, ["**/*.html"]]
    assert lines[2:6] == [[True, True], [False, True], [False, True], [False, True]]
    assert lines[6:] == [[1], 8080, None]


MEMENTO_TABLE = """
from django.db import connection, transaction
with connection.cursor() as cursor:
    cursor.execute("create table if not exists item (n integer)")
Transaction = sys.modules["tolvane.tolcore.integrations.django"].DjangoTransaction

def rows():
    with connection.cursor() as cursor:
        cursor.execute("select n from item order by n")
        return [n for (n,) in cursor.fetchall()]

def insert(n):
    with connection.cursor() as cursor:
        cursor.execute("insert into item values (%s)", [n])

def clean():
    return [connection.in_atomic_block, connection.savepoint_ids, connection.needs_rollback]
"""


def test_a_django_memento_rolls_back_the_abandoned_run_with_the_blocks_it_left_open(python, tmp_path):
    lines = run(python, f"DB = {str(tmp_path / 'db.sqlite3')!r}\n" + DJANGO_SETUP + MEMENTO_TABLE + """
memento = Transaction(plugin)
insert(1)
transaction.atomic().__enter__()       # the user's own block, abandoned by the restart
insert(2)
transaction.atomic().__enter__()
insert(3)
memento.restore()
memento.cleanup()
print(json.dumps([rows(), clean()]))
again = Transaction(plugin)
insert(4)
again.cleanup()
again.restore()
print(json.dumps([rows(), clean()]))
with transaction.atomic():
    inner = Transaction(plugin)
    insert(5)
    inner.restore()
    insert(6)
print(json.dumps([rows(), clean()]))
""")
    assert lines == [[[], [False, [], False]], [[4], [False, [], False]],
                     [[4, 6], [False, [], False]]]


SQLALCHEMY_SETUP = """
import threading
import sqlalchemy
from sqlalchemy import text
from sqlalchemy.orm import Session
announce("sqlalchemy", "sqlalchemy.orm.events")
plugin = manager.plugins[0]
engine = sqlalchemy.create_engine(f"sqlite:///{DB}", echo=False)
with engine.begin() as c:
    c.execute(text("create table item (n integer)"))
Transaction = sys.modules["tolvane.tolcore.integrations.sqlalchemy"].SqlalchemyTransaction

def rows():
    with engine.connect() as c:
        return [n for (n,) in c.execute(text("select n from item order by n"))]
"""



def test_sqlalchemy_classes_of_the_reload_scope_map_apart_from_the_live_registry(python):
    lines = run(python, """
import warnings
warnings.simplefilter("error")
import sqlalchemy
from sqlalchemy import Column, Integer
from sqlalchemy.orm import declarative_base
announce("sqlalchemy", "sqlalchemy.orm.events")
Base = declarative_base()
live = Base.registry

class User(Base):
    __tablename__ = "users"
    id = Column(Integer, primary_key=True)

def define(code, ns):
    class User(Base):
        __tablename__ = "users"
        id = Column(Integer, primary_key=True)
    ns["made"] = User

def failing(code, ns):
    define(code, ns)
    raise KeyError(code)

ns = {}
manager.run_in_reload_scope(None, ns, define)
try:
    manager.run_in_reload_scope(None, {}, failing)
except KeyError:
    pass
made = ns["made"]
print(json.dumps([made.__mapper__.registry is not live, made.__table__.metadata is not live.metadata,
                  Base.registry is live, Base.metadata is live.metadata,
                  Base.__dict__["_sa_registry"] is live,
                  sorted(live.metadata.tables), [m.class_ is User for m in live.mappers]]))
""")
    assert lines == [[True, True, True, True, True, ["users"], [True]]]

def test_sqlalchemy_listeners_of_the_reload_scope_add_nothing_for_the_new_texts_functions(python):
    # The new text's `@event.listens_for(Session, ...)` would add its function beside the live
    # one, so that each flush called both; SQLAlchemy's own listeners (those of a class that the
    # scope maps), other functions and the program's threads listen as before.
    lines = run(python, """
import threading
import sqlalchemy
from sqlalchemy import Column, Integer, event
from sqlalchemy.orm import declarative_base, sessionmaker
announce("sqlalchemy", "sqlalchemy.orm.events")
Base = declarative_base()
Session = sessionmaker()
TEXT = "\\n".join([
    "def on_flush(*args):",
    "    pass",
    "event.listens_for(Session, 'before_flush')(on_flush)",
    "event.listen(Session, 'after_commit', on_flush)",
    "class Note(Base):",
    "    __tablename__ = 'notes'",
    "    id = Column(Integer, primary_key=True)",
])

def outside(*args):
    pass

def in_scope(code, ns):
    ns.update(event=event, Session=Session, Base=Base, Column=Column, Integer=Integer)
    exec(TEXT, ns)
    thread = threading.Thread(target=lambda: event.listen(Session, "after_rollback", ns["on_flush"]))
    thread.start(); thread.join()
    event.listen(Session, "after_begin", outside)
    ns["Note"](id=1)  # its instrumentation listens through SQLAlchemy's own functions
    return [event.contains(Session, name, ns["on_flush"])
            for name in ("before_flush", "after_commit", "after_rollback")]

ns = {}
print(json.dumps([manager.run_in_reload_scope(None, ns, in_scope),
                  event.contains(Session, "after_begin", outside),
                  sqlalchemy.event.listen is sqlalchemy.event.api.listen]))
event.listen(Session, "before_flush", ns["on_flush"])
print(json.dumps([event.contains(Session, "before_flush", ns["on_flush"])]))
""")
    assert lines == [[[False, False, True], True, True], [True]]


def test_sqlalchemy_savepoints_cover_this_threads_sessions_only(python, tmp_path):
    lines = run(python, f"DB = {str(tmp_path / 'db.sqlite3')!r}\n" + SQLALCHEMY_SETUP + """
mine, fresh = Session(engine), Session(engine)
mine.execute(text("select 1")); mine.commit()
other = []
thread = threading.Thread(target=lambda: (other.append(Session(engine)), other[0].execute(text("select 1"))))
thread.start(); thread.join()
memento = Transaction(plugin)
print(json.dumps([len(memento.savepoints), memento.savepoints[0].session is mine]))
mine.execute(text("insert into item values (1)"))
nested = mine.begin_nested()           # the user's own, abandoned by the restart
mine.execute(text("insert into item values (2)"))
memento.restore()
memento.cleanup()
mine.commit()
print(json.dumps([rows(), mine.in_transaction()]))
again = Transaction(plugin)
mine.execute(text("insert into item values (3)"))
again.cleanup()
mine.commit()
print(json.dumps([rows(), len(again.savepoints)]))
echo = sqlalchemy.create_engine(f"sqlite:///{DB}", echo=True)
print(json.dumps([type(echo).__init__ is sqlalchemy.engine.base.Engine.__init__, echo.echo]))
""")
    assert lines == [[1, True], [[], False], [[3], 0], [True, True]]


def test_a_savepoint_that_fails_to_end_is_logged_and_the_others_still_end(python, tmp_path):
    lines = run(python, f"DB = {str(tmp_path / 'db.sqlite3')!r}\n" + SQLALCHEMY_SETUP + """
class Savepoint:
    def __init__(self, fails):
        self.fails, self.is_active, self.ended = fails, True, False
        # Nothing of the program's own is open inside it.
        self.session = types.SimpleNamespace(get_nested_transaction=lambda: self)
    def rollback(self):
        self.ended = True
        if self.fails: raise RuntimeError("gone")
warnings = []
plugin.logger = types.SimpleNamespace(warning=lambda *a: warnings.append(a[0]), info=lambda m: None)
memento = Transaction(plugin)
memento.savepoints[:] = [Savepoint(False), Savepoint(True)]
ends = list(memento.savepoints)
memento.restore()
print(json.dumps([[s.ended for s in ends], warnings]))
memento.savepoints[:] = [types.SimpleNamespace(is_active=True, rollback=lambda: (_ for _ in ()).throw(KeyboardInterrupt))]
try:
    memento.restore()
except KeyboardInterrupt:
    print(json.dumps("passed"))
""")
    assert lines == [[[True, True], ["Could not end a savepoint with rollback"]], "passed"]


def test_the_pandas_kinds_match_exact_types_and_compare_by_content(python):
    lines = run(python, """
before = "pandas" in sys.modules
from tolvane.tolcore.integrations.pandas import DataframeObject, SeriesObject, PandasPlugin
print(json.dumps([before, "pandas" in sys.modules, DataframeObject.matches(key="f", py_obj=[], container=None)]))
import pandas
class Mine(pandas.DataFrame):
    pass
frame = pandas.DataFrame({"a": [1, 2]})
print(json.dumps([DataframeObject.matches(key="f", py_obj=frame, container=None),
                  DataframeObject.matches(key="f", py_obj=Mine(frame), container=None),
                  SeriesObject.matches(key="s", py_obj=frame["a"], container=None),
                  DataframeObject.match_weight(), DataframeObject.type_name, SeriesObject.type_name]))
announce("pandas")
print(json.dumps([[k.__name__ for k in manager.equality_comparers()], DataframeObject.namespace]))
""")
    assert lines == [[False, False, False], [True, False, True, 100, "Dataframe", "Series"],
                     [["DataframeObject", "SeriesObject"], "Pandas"]]
