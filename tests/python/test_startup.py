"""What `import tolvane.tolcore` loads: the start takes from the standard library only what it
needs, and every name that needs more comes up on its first read."""

# Libraries the start leaves alone: each costs more than the whole start of the module that
# needs it, and only later uses need them.
ON_FIRST_USE_ONLY = {"ast", "inspect", "dataclasses", "pathlib", "pickle", "hashlib", "logging",
                     "watchdog", "threading", "tokenize", "urllib", "signal", "ssl", "json",
                     "http", "pkg_resources", "datetime", "uuid"}

# Module -> names declared there that are made on first read, in an order where no read makes a
# later name on its way (the config's Action is the public one, the logger registers for the
# handled signals; the record module's copy is made whole, by dir() as well).
MADE_ON_FIRST_READ = {
    "support.dataclasses": ["field"],
    "constants": ["Path", "USER_SETTINGS_DIR", "USER_CONFIG_FILE", "PROJECT_CONFIG_FILE"],
    "public": ["Path", "field", "dataclass", "Action"],
    "config": ["Path", "Action"],
    "utils.cache": ["_PlainDataUnpickler", "HasPath", "CacheEntry", "CacheInfo", "T", "Cache"],
    "utils.code_objects": ["CodeArgs", "CodeNode"],
    "support.descriptors": ["T", "cached_property", "classproperty"],
    "utils.source_text": ["BracketCounter", "StringScanState"],
    "utils.platform": ["HANDLED_SIGNALS"],
    "utils.logger_module": ["Logger", "logger"],
    "watcher": ["TimedEvent", "EventMerger", "FileWatcher"],
    "source_index": ["ModuleSymbolCache"],
    "utils.common": ["_LIBRARY_PREFIXES"],
    "objects.values": ["_lru_cache_wrapper"],
    "diagnostics.test_harness": ["test_harness"],
    "api.service": ["records", "os_detect"],
}

FIRST_READS = """
import importlib, sys
import tolvane.tolcore
table = %r
for relative, names in table.items():
    module = importlib.import_module("tolvane.tolcore." + relative)
    for name in names:
        before = (name in vars(module), name in dir(module))
        value = getattr(module, name)
        print(relative, name, before, name in vars(module), getattr(module, name) is value)
"""


def test_the_start_leaves_the_heavy_libraries_unloaded(python):
    out = python("import sys\n"
                 "before = set(sys.modules)\n"
                 "import tolvane.tolcore\n"
                 "print(*sorted(set(sys.modules) - before))\n")
    assert out.returncode == 0, out.stderr
    loaded = {name.partition(".")[0] for name in out.stdout.split()}
    assert "tolvane" in loaded
    assert not loaded & ON_FIRST_USE_ONLY


def test_names_made_on_first_read_are_listed_before_and_bound_after(python):
    out = python(FIRST_READS % MADE_ON_FIRST_READ)
    assert out.returncode == 0, out.stderr
    expected = [f"{relative} {name} (False, True) True True"
                for relative, names in MADE_ON_FIRST_READ.items() for name in names]
    assert out.stdout.splitlines() == expected


def test_classes_made_on_first_use_stand_on_the_same_bases_as_before(python):
    out = python("import tolvane.tolcore.watcher as w, tolvane.tolcore.source_index as si\n"
                 "import tolvane.tolcore.utils.cache as c, watchdog.events as e, pickle\n"
                 "print(issubclass(w.FileWatcher, e.FileSystemEventHandler),\n"
                 "      issubclass(si.ModuleSymbolCache, c.Cache),\n"
                 "      issubclass(c._PlainDataUnpickler, pickle.Unpickler),\n"
                 "      c.T.__bound__ is c.CacheEntry, w.EventMerger.Callbacks.__qualname__)\n")
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["True", "True", "True", "True", "EventMerger.Callbacks"]
