"""What `import tolvane.tolcore` loads: the start takes from the standard library only what it
needs, and every name that needs more comes up on its first read. What a run and a supervisor
load before the program runs."""
import os
import subprocess

import pytest

from conftest import BUILD, PYTHON

# Libraries the start leaves alone: each costs more than the whole start of the module that
# needs it, and only later uses need them.
ON_FIRST_USE_ONLY = {"ast", "inspect", "dataclasses", "pathlib", "pickle", "hashlib", "logging",
                     "watchdog", "threading", "tokenize", "urllib", "signal", "ssl", "json",
                     "http", "pkg_resources", "datetime", "uuid", "typing", "re"}

# Module -> names declared there that are made on first read, in an order where no read makes a
# later name on its way (the logger reads the service's enumerations, the config's Action is the
# public one, the logger registers for the handled signals; the record module's copy is made
# whole, by dir() as well).
MADE_ON_FIRST_READ = {
    "api.service": ["enums", "records", "os_detect"],
    "support.dataclasses": ["field"],
    "constants": ["Path", "USER_SETTINGS_DIR", "USER_CONFIG_FILE", "PROJECT_CONFIG_FILE"],
    "public": ["TYPE_CHECKING", "Any", "Optional", "Path", "field", "dataclass", "Action"],
    "config": ["List", "Optional", "Path", "Action"],
    "environ": ["EnvGroup", "Environ", "env_var", "Ide", "PubEnv", "env"],
    "watcher.globmatch.translation": ["os_sep_class", "double_start_re"],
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
    "utils.word_lists": ["CAKE_WORDS", "WORDS", "ALIAS_WORDS"],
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


# The engine's own modules that come up when the engine first needs them, or on their first
# import or read.
MODEL_MODULES = {"tolvane.tolcore.source_model", "tolvane.tolcore.source_index",
                 "tolvane.tolcore.source_index.line_mapping", "tolvane.tolcore.objects"}


def test_the_start_leaves_the_heavy_libraries_unloaded(python):
    out = python("import sys\n"
                 "before = set(sys.modules)\n"
                 "import tolvane.tolcore\n"
                 "print(*sorted(set(sys.modules) - before))\n")
    assert out.returncode == 0, out.stderr
    modules = set(out.stdout.split())
    loaded = {name.partition(".")[0] for name in modules}
    assert "tolvane" in loaded
    assert not loaded & ON_FIRST_USE_ONLY
    assert not {name for name in modules if name.startswith(tuple(MODEL_MODULES))}


MODEL_MODULES_ON_FIRST_USE = """
import importlib, sys
import tolvane.tolcore as t
print("objects" in vars(t), "objects" in dir(t), "tolvane.tolcore.objects" in sys.modules)
values = importlib.import_module("tolvane.tolcore.objects.values")
print(t.objects.values is values, "tolvane.tolcore.source_index" in sys.modules)
print(t.source_index is importlib.import_module("tolvane.tolcore.source_index"),
      importlib.import_module("tolvane.tolcore.source_index.line_mapping").__name__)
print(dir(t).count("objects"), type(t.source_model.ProcessingCycleError).__name__)
"""


def test_the_model_modules_come_up_on_their_first_import_or_read(python):
    out = python(MODEL_MODULES_ON_FIRST_USE)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == [
        "False True False", "True False", "True tolvane.tolcore.source_index.line_mapping",
        "1 type"]


MAPPED_LIBCRYPTO = """
def libcrypto():
    with open("/proc/self/maps") as maps:
        return any("/libcrypto.so" in line for line in maps)
import tolvane.tolcore
from tolvane.tolcore.api import service_objects
print(libcrypto())
print(len(service_objects.MachineDescription.hashed_username(b"key")), libcrypto())
"""


def test_libcrypto_is_loaded_by_the_first_use_of_the_store_s_cryptography(python):
    out = python(MAPPED_LIBCRYPTO)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split()[0] == "False" and out.stdout.split()[2] == "True"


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


# The caches are generic as the built-in containers are: making, subscribing, deriving and
# using them needs no typing; the entry type variable brings it on its first read.
CACHES_WITHOUT_TYPING = """
import pathlib, sys
import tolvane.tolcore.utils.cache as c, tolvane.tolcore.source_index as si
root = pathlib.Path(%r)
(root / "a.py").write_text("x = 1\\n")
class Derived(c.Cache[c.CacheEntry]):
    pass
print(si.ModuleSymbolCache(root, "sources").get(root / "a.py"))
for cache in (Derived(root, "derived"), c.Cache[c.CacheEntry](root, "aliased")):
    cache.put(c.CacheEntry(root / "a.py"))
    print(type(cache.get(root / "a.py")).__name__)
print("typing" in sys.modules, c.T.__bound__ is c.CacheEntry, "typing" in sys.modules)
"""


def test_the_caches_are_made_and_used_without_typing(python, tmp_path):
    out = python(CACHES_WITHOUT_TYPING % str(tmp_path))
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["None", "CacheEntry", "CacheEntry", "False", "True", "True"]


# What a run loads on its own thread before the program's first line, and what a supervisor
# loads before it starts its child: the records the engine makes are no dataclasses, the upload
# handler needs no logging.handlers, the observer comes up on a thread of its own, the cache
# description the engine wrote is read without the JSON decoder, the engine reads its settings
# without the settings library, the plug-ins are made for their frameworks' first modules, the
# main module's tests are found without the `ast` layer, no sources cache is read before the
# program's first line (the main module's model is built later: no pickle accelerator), no
# syntax-tree class is made (the main module is compiled as python3 compiles it, and its tests
# are looked for only in a text that spells "__main__"), the file watcher (which stands on watchdog) and the
# engine's logger are made on the watcher's start thread, the caches are generic without
# `typing`, the main module loads without the standard-error proxy (a `typing.TextIO`) and its
# source decodes without `tokenize`, and the project's folder is written into the watched globs
# without `glob` when its name holds no pattern character, and the engine's paths (the run
# target, the project's folder, the configuration file, the caches' folders, each module's
# path) are kept as text until something reads them as paths: no `pathlib`; the globs that hold
# no "[...]" class are matched without the regular expression library (which a supervisor's
# `subprocess` imports all the same).
NOT_BEFORE_THE_PROGRAM = {"dataclasses", "inspect", "logging", "watchdog", "watchdog.events",
                          "pathlib", "urllib.parse", "ipaddress", "re",
                          "logging.handlers", "socket", "queue", "json", "typing", "tokenize",
                          "pickle", "watchdog.observers", "ctypes", "shutil", "tempfile", "ast",
                          "_pickle", "_ast", "glob", "tolvane.tolcore.source_model",
                          "tolvane.tolcore.quillset", "tolvane.tolcore.integrations.base",
                          "enum", "signal", "tolvane.tolcore.api.service.enums"}
# The supervisor's subprocess brings the signal module and its enumerations.
NOT_IN_THE_SUPERVISOR = (NOT_BEFORE_THE_PROGRAM - {"re", "enum", "signal"}) | MODEL_MODULES

# Runs `python3 -m tolvane run <argv>` with an audit hook that keeps the modules first imported
# on the main thread, and, at the first start of a child process, writes what is loaded then.
RUN_WATCHING_IMPORTS = """
import sys, threading
main, first = threading.get_ident(), []
def hook(event, args):
    if event == "import" and threading.get_ident() == main and args[0] not in sys.modules:
        first.append(args[0])
    elif event == "subprocess.Popen" and "ZT_RUN" not in __import__("os").environ:
        print("supervisor:", *sorted(sys.modules), file=sys.stderr, flush=True)
sys.addaudithook(hook)
import builtins
builtins.first_imports = first
sys.argv = ["tolvane", "run", *sys.argv[1:]]
from tolvane.__main__ import main as run
run()
"""


def run_watching_imports(tmp_path, env=None, argv=("prog.py",), guarded=False):
    (tmp_path / "watching.py").write_text(RUN_WATCHING_IMPORTS)
    # Under a supervisor, the program runs in a child started as a user starts it.
    body = ("import builtins, gc\nprint(*sorted(set(getattr(builtins, 'first_imports', ''))))\n"
            "print('syntax-classes', sum(isinstance(o, type) and o.__module__ == 'ast'\n"
            "                            for o in gc.get_objects()))\n"
            "import sys\nprint('kinds', *sorted(m for m in sys.modules if m.startswith(\n"
            "    ('tolvane.tolcore.objects.values', 'tolvane.tolcore.objects.classes'))))\n"
            "words = vars(sys.modules['tolvane.tolcore.utils.word_lists'])\n"
            "print('word-lists', *sorted(n for n in ('ALIAS_WORDS', 'CAKE_WORDS', 'WORDS')\n"
            "                            if n in words))\n")
    if guarded:
        body = "if __name__ == '__main__':\n" + "".join(f"    {line}\n" for line in body.splitlines())
    (tmp_path / "prog.py").write_text(body)
    home = tmp_path / "home"
    home.mkdir(exist_ok=True)
    child_env = dict(os.environ, PYTHONPATH=str(BUILD / "python"), HOME=str(home),
                     ZT_PRINTLOGO="False", ZT_VERBOSE="False", **(env or {}))
    for name in ("PYTHONSAFEPATH", "ZT_RUN", "PYTHONDONTWRITEBYTECODE"):
        child_env.pop(name, None)
    out = subprocess.run([PYTHON, "watching.py", *argv], cwd=tmp_path, env=child_env,
                         capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    return out


@pytest.mark.parametrize("argv", [("prog.py",), ("-m", "prog")], ids=["file", "module"])
def test_a_run_reaches_the_program_without_the_libraries_only_later_uses_need(tmp_path, argv):
    # The first run makes the engine's caches; the second finds them.
    for run in ("first", "second"):
        first, made, kinds, words = run_watching_imports(tmp_path, argv=argv).stdout.splitlines()
        imported = set(first.split())
        assert "tolvane.tolcore" in imported
        assert not imported & NOT_BEFORE_THE_PROGRAM, run
        assert made == "syntax-classes 0"
        # The object tree's kinds of values and classes come with the first save.
        assert kinds == "kinds"
        # The anonymiser's aliases are read from the word tables; no list of them is made.
        assert words == "word-lists"


# The main module's model comes at its first main test, with the syntax tree's node types and
# the sources cache's reader: nothing else on the way.
AT_THE_MAIN_TEST = {"_ast", "_pickle", "tolvane.tolcore.source_model"}


def test_a_main_block_starts_with_the_main_module_s_model_only(tmp_path):
    for run in ("first", "second"):
        first = run_watching_imports(tmp_path, guarded=True).stdout.splitlines()[0]
        assert not set(first.split()) & (NOT_BEFORE_THE_PROGRAM - AT_THE_MAIN_TEST), run


def test_a_supervisor_loads_only_what_starting_its_child_needs(tmp_path):
    out = run_watching_imports(tmp_path, {"ZT_FULLRELOADONDESYNC": "True"})
    (line,) = [l for l in out.stderr.splitlines() if l.startswith("supervisor:")]
    loaded = set(line.split()[1:])
    assert "tolvane.tolcore" in loaded and "subprocess" in loaded
    assert not loaded & NOT_IN_THE_SUPERVISOR
