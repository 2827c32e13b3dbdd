"""Reference leaks of the hand-bound entry points: each is called many times, and neither the
reference counts of its arguments nor the number of live objects may grow."""
import gc
import sys

import pytest

import tolvane.tolcore.quillset as qs
from tolvane.tolcore.api.service.enums import LogLevel
from tolvane.tolcore.core import import_hooks as ih
from tolvane.tolcore.environ import env
from tolvane.tolcore.quillset.exceptions import UndefinedVarError
from tolvane.tolcore.utils import logger_module as lm
from tolvane.tolcore.utils.anonymizer import anonymizer
from tolvane.tolcore.utils.cache import Cache, CacheEntry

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
    # --- The reload path: its entry points join this table once the engine reloads. ---
}


def call_many(function, args, raises, times):
    for _ in range(times):
        try:
            function(*args)
        except raises:
            pass


@pytest.mark.parametrize("entry", ENTRIES)
def test_calls_leave_no_reference_behind(entry, settings, cached):
    function, args, raises = ENTRIES[entry](settings, cached)
    records = len(lm.logger.buffered_handler.buffer)
    # The first calls may fill caches and intern names for good.
    call_many(function, args, raises, 100)
    gc.collect()
    refcounts = [sys.getrefcount(a) for a in args]
    live = len(gc.get_objects())
    blocks = sys.getallocatedblocks()

    call_many(function, args, raises, CALLS)

    gc.collect()
    assert [sys.getrefcount(a) for a in args] == refcounts
    assert len(gc.get_objects()) - live <= LIVE_OBJECTS_TOLERANCE
    # Objects that the collector does not track (strings, numbers) show in the allocated blocks.
    assert sys.getallocatedblocks() - blocks <= BLOCKS_TOLERANCE
    assert len(lm.logger.buffered_handler.buffer) <= records
