"""Reference leaks of the hand-bound entry points: each is called many times, and neither the
reference counts of its arguments nor the number of live objects may grow. The reload path is
driven the same way, by a program under the engine that saves one module many times."""
import functools
import gc
import json
import pathlib
import socket
import sys
import types

import pytest

import tolvane.tolcore.quillset as qs
from tolvane.tolcore.api.service.enums import LogLevel
from tolvane.tolcore.core import import_hooks as ih
from tolvane.tolcore.environ import env
from tolvane.tolcore.quillset.exceptions import UndefinedVarError
from tolvane.tolcore.utils import logger_module as lm
from tolvane.tolcore.utils.anonymizer import anonymizer
from tolvane.tolcore.utils.cache import Cache, CacheEntry

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "engine"))
from project import Project  # noqa: E402

CALLS = 10_000
# A leak of one reference per call shows as CALLS; what the interpreter itself allocates on the
# way (free lists, a dict that grows once) stays far below these.
LIVE_OBJECTS_TOLERANCE = 20
BLOCKS_TOLERANCE = CALLS // 10


class Inner(qs.CtxGroup):
    z: int = qs.ctx_var(1)


class Settings(qs.Ctx):
    inner = Inner()
    x: int = qs.ctx_var(5)


@pytest.fixture(scope="module")
def settings():
    return Settings("app")


@pytest.fixture(scope="module")
def cached(tmp_path_factory):
    """A cache holding an entry for `a.py`, and a path it has no entry for."""
    root = tmp_path_factory.mktemp("project")
    (root / "a.py").write_text("x = 1\n")
    (root / "b.py").write_text("y = 2\n")
    cache = Cache(root, "sources")
    cache.put(CacheEntry(root / "a.py"))
    return cache, str(root / "a.py"), str(root / "b.py")


def below_level(log):
    """`log` with its level above DEBUG, and a check that nothing was recorded."""
    assert log.min_level > LogLevel.DEBUG.value
    return log


@functools.lru_cache(maxsize=None)
def integrations():
    """A plug-in manager that has seen `json`, and a Flask page that gets the page script (the
    Flask plug-in's wrappers stay in this process; no server is started)."""
    flask = pytest.importorskip("flask")
    from tolvane.tolcore.integrations.manager import PluginManager
    manager = PluginManager(types.SimpleNamespace(debugger=None, watcher=None,
                                                  type_registry=None))
    for module in (json, flask, sys.modules["flask.app"]):
        manager.on_import(module)
    plugin = manager.plugins[0]
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1] - 4512
    plugin.page_refresher = plugin.create_page_refresher(port)
    app = flask.Flask("leaks")
    app.route("/")(lambda: "<html><head></head><body>page</body></html>")
    client = app.test_client()
    assert b"Tolvane page reloader" in client.get("/").get_data()
    return types.SimpleNamespace(manager=manager, plugin=plugin,
                                 page=lambda path: client.get(path).close())


# name: fixtures -> (function, arguments, the exception each call raises or ()).
ENTRIES = {
    # The settings group's attribute hooks.
    "a settings variable is read": lambda s, c: (getattr, (s, "x"), ()),
    "a nested settings group is read": lambda s, c: (getattr, (s, "inner"), ()),
    "a missing settings attribute is read": lambda s, c: (getattr, (s, "missing"),
                                                          AttributeError),
    "a settings variable is assigned": lambda s, c: (setattr, (s, "x", 10**30), ()),
    "an undefined variable of a ready group is assigned": lambda s, c: (
        setattr, (s.inner, "w", 10**30), UndefinedVarError),
    "a setting of env is read": lambda s, c: (getattr, (env.ide, "name"), ()),
    # The engine logger below its level.
    "logger.debug below its level": lambda s, c: (below_level(lm.logger).debug,
                                                  ("dropped", {"k": [1]}), ()),
    "logger.log below its level": lambda s, c: (below_level(lm.logger).log,
                                                (LogLevel.DEBUG, "dropped", {"k": [1]}), ()),
    "logger.debug with an unknown keyword": lambda s, c: (
        lambda msg, value: lm.logger.debug(msg, bogus=value), ("dropped", [1]), TypeError),
    # The code tools' cache.
    "Cache.get of a stored entry": lambda s, c: (c[0].get, (c[1],), ()),
    "Cache.get of a path without an entry": lambda s, c: (c[0].get, (c[2],), ()),
    # The anonymiser.
    "anonymize_dotted": lambda s, c: (anonymizer.anonymize_dotted, ("pkg.views.index",), ()),
    "anonymize_name": lambda s, c: (anonymizer.anonymize_name, ("index",), ()),
    "anonymize_dotted of a non-string": lambda s, c: (anonymizer.anonymize_dotted, ([1],),
                                                      TypeError),
    # The engine's import function (called directly: nothing is installed in this process).
    "import_hook of a loaded module": lambda s, c: (ih.import_hook, ("json", None, None, ()),
                                                    ()),
    "import_hook of a missing module": lambda s, c: (ih.import_hook, ("no_such_module_here",),
                                                     ModuleNotFoundError),
    # The framework integrations.
    "PluginManager.on_import of a seen module": lambda s, c: (integrations().manager.on_import,
                                                              (json,), ()),
    "a plug-in's memento hook": lambda s, c: (integrations().plugin.create_function_mementos,
                                              (), ()),
    "a page through the Flask response wrapper": lambda s, c: (integrations().page, ("/",), ()),
}


def settle():
    """Collects, and empties the interpreter's type lookup cache: its entries keep the attribute
    names looked up through them, a new string for each lookup that C++ code makes by name, up to
    the cache's few thousand entries."""
    sys._clear_type_cache()
    gc.collect()


def call_many(function, args, raises, times):
    for _ in range(times):
        try:
            function(*args)
        except raises:
            pass


def reference_counts(function, args, raises):
    """The reference counts of the arguments before and after CALLS calls."""
    settle()
    before = [sys.getrefcount(a) for a in args]
    call_many(function, args, raises, CALLS)
    settle()
    return before, [sys.getrefcount(a) for a in args]


@pytest.mark.parametrize("entry", ENTRIES)
def test_calls_leave_no_reference_behind(entry, settings, cached):
    function, args, raises = ENTRIES[entry](settings, cached)
    records = len(lm.logger.buffered_handler.buffer)
    # The first calls may fill caches and intern names for good.
    call_many(function, args, raises, 100)
    settle()
    live = len(gc.get_objects())
    blocks = sys.getallocatedblocks()

    before, after = reference_counts(function, args, raises)
    if before != after:
        # Another thread of the process (a handler's background flush) may hold a reference
        # to a shared argument (None, an interned name) at one of the counts: counted again, a
        # leak shows again.
        before, after = reference_counts(function, args, raises)
    assert after == before
    assert len(gc.get_objects()) - live <= LIVE_OBJECTS_TOLERANCE
    # Objects that the collector does not track (strings, numbers) show in the allocated blocks.
    assert sys.getallocatedblocks() - blocks <= BLOCKS_TOLERANCE
    assert len(lm.logger.buffered_handler.buffer) <= records


RELOADS = 200

# Two versions of a module with what a reload touches: classes (with an inherited method, an
# async method, a property, a method that comes and goes, a class in an if block), closures,
# a single-dispatch function, coroutines, an async generator, and dictionaries whose keys change.
RELOADED = """\
import asyncio
import functools
import sys

LIMITS = {{"low": 1, "high": {v}{extra_key}}}

def make_counter(start):
    count = [start]
    def bump():
        count[0] += 1
        return count[0] * {v}
    return bump

counter = make_counter(0)

@functools.singledispatch
def show(x):
    return {v}

@show.register
def _(x: int):
    return x + {v}

async def fetch(x):
    await asyncio.sleep(0)
    return x + {v}

async def ticks(n):
    for i in range(n):
        yield i * {v}

class Shape:
    def area(self):
        return {v}

    async def draw(self):
        return {v}

    @property
    def name(self):
        return "shape {v}"
{extra_method}
class Square(Shape):
    def area(self):
        return super().area() * 4

if sys.platform:
    class Local:
        def get(self):
            return {v}
"""
VERSIONS = [RELOADED.format(v=1, extra_key="", extra_method=""),
            RELOADED.format(v=2, extra_key=', "mid": 3',
                            extra_method="\n    def extra(self):\n        return 2\n")]

# The program's loop is a function of a module of its own: a module that uses a name the save
# changes is run again in a sandbox, and must not run the loop there.
RELOAD_LEAKS = f"""\
import asyncio, gc, os, sys, time
from scenario import core, path, say
from tolvane.tolcore.utils import logger_module as lm
import shapes

VERSIONS = {VERSIONS!r}

def save(text):
    path("shapes.py").write_text(text)
    # Saved a second ago: the reload reads the file at once, without waiting for it to settle.
    settled = time.time() - 1
    os.utime(path("shapes.py"), (settled, settled))
    core.on_file_modified(path("shapes.py"))

async def pull():
    return [t async for t in shapes.ticks(2)]

def reload(times):
    for i in range(times):
        save(VERSIONS[(i + 1) % 2])
        # Each version runs: a reload that left the module broken would show here.
        assert asyncio.run(shapes.fetch(0)) == shapes.Square().area() // 4 == shapes.LIMITS["high"]
        asyncio.run(shapes.Shape().draw()), shapes.counter(), shapes.Local().get()
        assert shapes.show(1) == 1 + shapes.show("s")
        asyncio.run(pull())
    # Records wait for a run until the registration has ended without one: they are not what
    # is measured.
    if lm.logger.buffered_handler is not None:
        lm.logger.buffered_handler.buffer.clear()

def main():
    held = [shapes.fetch, shapes.ticks, shapes.counter, shapes.Shape, shapes.Square,
            shapes.Shape.area, shapes.LIMITS, shapes.Local]
    # Long enough for the interpreter's free lists and the engine's caches to fill.
    reload({RELOADS})
    gc.collect()
    refcounts = [sys.getrefcount(o) for o in held]
    # Two windows: a leak grows in each, what the interpreter allocates by chance not.
    live, blocks = [], []
    for window in range(2):
        live.append(len(gc.get_objects()))
        blocks.append(sys.getallocatedblocks())
        reload({RELOADS})
        gc.collect()
        live[-1] = len(gc.get_objects()) - live[-1]
        blocks[-1] = sys.getallocatedblocks() - blocks[-1]
    say("refcounts", [sys.getrefcount(o) for o in held] == refcounts, refcounts)
    say("live", min(live), live)
    say("blocks", min(blocks), blocks)
"""


def test_reloads_leave_no_reference_behind(tmp_path):
    project = Project(tmp_path)
    project.write("shapes.py", VERSIONS[0])
    project.write("leaks.py", RELOAD_LEAKS)
    project.write("app.py", "import leaks\nleaks.main()\n")
    done = project.run(timeout=300)
    assert done.returncode == 0, done.stderr
    measured = {line.split()[0]: line.split()[1:] for line in done.stdout.splitlines()
                if line.split(None, 1)[0] in ("refcounts", "live", "blocks")}
    assert measured["refcounts"][0] == "True", measured
    assert int(measured["live"][0]) <= LIVE_OBJECTS_TOLERANCE, measured
    # One block left behind by each reload would show as RELOADS.
    assert int(measured["blocks"][0]) <= RELOADS // 4, measured
