"""The persistent cache on a temporary project: folder and description, entries and their
validity, plain-data storage, symbolic links and the caching switch."""
import fcntl
import hashlib
import importlib.util
import json
import logging
import marshal
import os
import pathlib
import pickle
import shutil
import subprocess
import typing

import pytest

import tolvane.__version__
from tolvane.tolcore.diagnostics import test_context as context_module
from tolvane.tolcore.diagnostics import test_harness as harness_module
from tolvane.tolcore.environ import env
from tolvane.tolcore.utils import cache as cache_module
from tolvane.tolcore.utils import logger_module
from tolvane.tolcore.utils.cache import Cache, CacheEntry

MAGIC = importlib.util.MAGIC_NUMBER.hex()


@pytest.fixture
def project(tmp_path):
    root = tmp_path / "project"
    root.mkdir()
    (root / "a.py").write_text("x = 1\n")
    return root


class Collect(logging.Handler):
    def __init__(self):
        super().__init__()
        self.records = []

    def emit(self, record):
        self.records.append(record)


@pytest.fixture
def cache_log():
    """What the caches logged through the engine logger: (level name, message, carries a
    traceback)."""
    inner = logger_module.logger.inner_logger
    collect = Collect()
    inner.addHandler(collect)
    def records():
        return [(r.levelname, r.getMessage(), "traceback" in r.data) for r in collect.records]
    records.tracebacks = lambda: [r.data.get("traceback") for r in collect.records]
    try:
        yield records
    finally:
        inner.removeHandler(collect)


def folder_of(root, name="sources"):
    return root / ".tolvane" / name


def listing(folder):
    return sorted(p.name for p in folder.iterdir())


def entry_file(root, path, name="sources"):
    return folder_of(root, name) / (hashlib.md5(str(path).encode()).hexdigest() + ".pkl")


def stored(root, path, name="sources"):
    """A fresh entry for `path`, put into a new cache."""
    cache = Cache(root, name)
    cache.put(CacheEntry(path))
    return cache


# ---------------------------------------------------------------------------------------------
# Folder and description

def test_first_use_creates_folder_and_description(project, cache_log):
    cache = Cache(project, "sources")
    folder = folder_of(project)
    assert cache.folder == folder and cache.info_path == folder / "info.json"
    assert listing(folder) == ["info.json"]
    text = (folder / "info.json").read_text()
    assert text == json.dumps({"version": tolvane.__version__.version, "magic": MAGIC})
    assert cache.info == json.loads(text)
    assert cache_log() == []
    assert cache.logger.name == "SourcesCache" and cache.logger.logger is logger_module.logger
    assert Cache(project, "bytecode").logger.name == "BytecodeCache"


@pytest.mark.skipif(shutil.which("git") is None, reason="needs git")
def test_the_tool_folder_stays_out_of_the_projects_repository(project):
    # A program running in a repository writes its caches while the user commits, stashes and
    # cleans: none of them takes the cache files, and a file of the user's own is kept.
    def git(*words):
        return subprocess.run(["git", *words], cwd=project, check=True, capture_output=True,
                              text=True).stdout
    git("init", "-q")
    Cache(project, "sources")
    Cache(project, "bytecode").put(CacheEntry(project / "a.py"))
    assert (project / ".tolvane" / ".gitignore").read_text() == "*\n"
    git("add", "-A")
    assert git("status", "--porcelain", "--untracked-files=all") == "A  a.py\n"
    git("clean", "-fdq")
    assert listing(folder_of(project)) == ["info.json"]
    (project / ".tolvane" / ".gitignore").write_text("mine\n")
    shutil.rmtree(folder_of(project))
    Cache(project, "sources")
    assert (project / ".tolvane" / ".gitignore").read_text() == "mine\n"


@pytest.mark.parametrize("text", [
    json.dumps({"magic": MAGIC, "version": tolvane.__version__.version}, indent=2),
    json.dumps({"version": tolvane.__version__.version, "magic": MAGIC}) + "\n",
])
def test_a_description_in_another_json_form_is_read_as_json(project, cache_log, text):
    stored(project, project / "a.py")
    (folder_of(project) / "info.json").write_text(text)
    cache = Cache(project, "sources")
    assert len(listing(folder_of(project))) == 2 and cache.get(project / "a.py") is not None
    assert cache.info == json.loads(text) and cache_log() == []


@pytest.mark.parametrize("info", [
    {"version": "0.0.0-other", "magic": MAGIC},
    {"version": tolvane.__version__.version, "magic": "00000000"},
    {"version": tolvane.__version__.version},   # written before the magic number was recorded
])
def test_other_version_or_magic_wipes(project, cache_log, info):
    stored(project, project / "a.py")
    (folder_of(project) / "info.json").write_text(json.dumps(info))
    cache = Cache(project, "sources")
    assert listing(folder_of(project)) == ["info.json"]
    assert cache.info["version"] == tolvane.__version__.version and cache.info["magic"] == MAGIC
    assert cache_log() == [("INFO", "(SourcesCache) Incompatible cache. Deleting.", False)]


def test_version_is_read_at_each_use(project, monkeypatch):
    stored(project, project / "a.py")
    monkeypatch.setattr(tolvane.__version__, "version", "99.0")
    Cache(project, "sources")
    assert json.loads((folder_of(project) / "info.json").read_text())["version"] == "99.0"
    assert listing(folder_of(project)) == ["info.json"]


@pytest.mark.parametrize("content", [
    b"{not json", b"", b"\xff\xfe{}", b"[1, 2]", b'{"version": 3}', b'{"magic": "x"}',
])
def test_undecodable_description_is_an_error_and_wipes(project, cache_log, content):
    stored(project, project / "a.py")
    (folder_of(project) / "info.json").write_bytes(content)
    Cache(project, "sources")
    assert listing(folder_of(project)) == ["info.json"]
    assert cache_log() == [("ERROR", "(SourcesCache) Error during decoding cache info file", True)]


def test_folder_without_description_is_emptied(project, cache_log):
    folder = folder_of(project)
    (folder / "sub").mkdir(parents=True)
    (folder / "0123.pkl").write_bytes(b"x")
    (folder / "sub" / "f").write_bytes(b"x")
    Cache(project, "sources")
    assert listing(folder) == ["info.json"]
    assert cache_log() == []


def test_matching_description_keeps_the_entries(project):
    stored(project, project / "a.py")
    before = listing(folder_of(project))
    Cache(project, "sources")
    assert listing(folder_of(project)) == before and len(before) == 2


@pytest.mark.parametrize("name, error", [
    ("", ValueError), (".", ValueError), ("..", ValueError), ("a/b", ValueError),
    ("../x", ValueError), ("a\0b", ValueError), (3, TypeError), ("\udc80", UnicodeEncodeError),
])
def test_name_must_be_one_folder_name(project, name, error):
    with pytest.raises(error):
        Cache(project, name)
    assert not (project / ".tolvane").exists()


# ---------------------------------------------------------------------------------------------
# Entries

def test_entry_fields_and_keys(project):
    path = project / "a.py"
    entry = CacheEntry(path)
    st = path.stat()
    assert (entry.path, entry.from_cache) == (path, False)
    assert (entry.mtime, entry.mtime_ns, entry.size) == (st.st_mtime, st.st_mtime_ns, st.st_size)
    assert entry.path_hash == hashlib.md5(str(path).encode()).hexdigest()
    assert entry.content_hash == hashlib.md5(b"x = 1\n").hexdigest()
    assert [field[0] for field in CacheEntry.__record_fields__][:5] == [
        "path", "from_cache", "path_hash", "content_hash", "mtime"]
    assert CacheEntry.md5("é") == CacheEntry.md5("é".encode()) == hashlib.md5("é".encode()).hexdigest()
    # The path's string form is digested as it stands: no normalisation.
    relative = os.path.relpath(path)
    assert CacheEntry.hash_path(relative) != CacheEntry.hash_path(path)
    assert CacheEntry.hash_path(path) == CacheEntry.hash_path(str(path)) == entry.path_hash
    assert not entry.is_modified
    with pytest.raises(FileNotFoundError):
        CacheEntry(project / "missing.py")


def test_undecodable_file_name(project):
    # A name the file-system encoding cannot decode is digested as its bytes.
    path = pathlib.Path(os.fsdecode(bytes(project / "b") + b"\xff.py"))
    path.write_text("y = 2\n")
    entry = CacheEntry(path)
    assert entry.path_hash == hashlib.md5(os.fsencode(str(path))).hexdigest()
    stored(project, path)
    assert Cache(project, "sources").get(path).from_cache


def test_put_then_get(project):
    path = project / "a.py"
    entry = CacheEntry(path)
    cache = Cache(project, "sources")
    cache.put(entry)
    assert listing(folder_of(project)) == sorted(["info.json", entry.path_hash + ".pkl"])
    loaded = cache.get(path)
    assert type(loaded) is CacheEntry and loaded.from_cache
    assert loaded.__dict__ == {**entry.__dict__, "from_cache": True}
    # The stored form is plain data: a dict that needs no global to read back.
    state = pickle.loads(entry_file(project, path).read_bytes())
    assert state == {**entry.__dict__, "path": str(path)}
    # A relative name of the same file is another key, not found.
    assert cache.get(os.path.relpath(path)) is None


def test_put_skips_unchanged_loaded_entries(project):
    path = project / "a.py"
    cache = stored(project, path)
    target = entry_file(project, path)
    loaded = cache.get(path)
    target.unlink()
    cache.put(loaded)
    assert not target.exists()
    # A fresh entry for the same path is written (and replaces an older file).
    target.write_bytes(b"old")
    cache.put(CacheEntry(path))
    assert cache.get(path) is not None


# (what changes, whether get still serves the entry)
VALIDITY_CASES = [
    ("nothing", True),
    ("time only", True),                 # same bytes, newer time: the digest decides
    ("bytes, same size, new time", False),
    ("bytes, other size, time kept", False),  # as cp -p, rsync -t and tar leave a file
]


@pytest.mark.parametrize("change, served", VALIDITY_CASES)
def test_validity(project, change, served):
    path = project / "a.py"
    cache = stored(project, path)
    st = path.stat()
    if change == "time only":
        os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns + 5_000_000_000))
    elif change == "bytes, same size, new time":
        path.write_text("x = 2\n")
        os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns + 5_000_000_000))
    elif change == "bytes, other size, time kept":
        path.write_text("x = 22\n")
        os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))
    loaded = cache.get(path)
    assert (loaded is not None) == served
    if served:
        assert loaded.from_cache
        # The recorded time is never refreshed.
        assert loaded.mtime_ns == st.st_mtime_ns
        assert cache.get(path) is not None
    else:
        # The stale file stays until it is overwritten.
        assert entry_file(project, path).exists()


def test_changed_loaded_entry_is_written_again(project):
    path = project / "a.py"
    cache = stored(project, path)
    loaded = cache.get(path)
    path.write_text("x = 333\n")
    cache.put(loaded)  # written as it is: nothing is recomputed
    assert pickle.loads(entry_file(project, path).read_bytes())["content_hash"] == loaded.content_hash
    assert cache.get(path) is None


def test_source_file_gone(project, cache_log):
    path = project / "a.py"
    cache = stored(project, path)
    loaded = cache.get(path)
    path.unlink()
    assert cache.get(path) is None
    assert cache_log() == [("WARNING", "(SourcesCache) Couldn't load sources", True)]
    assert "FileNotFoundError" in cache_log.tracebacks()[0]
    # Putting an entry whose file has gone is no error and writes nothing.
    before = entry_file(project, path).read_bytes()
    cache.put(loaded)
    assert entry_file(project, path).read_bytes() == before


class Planted:
    """Would make a folder if unpickling ran it."""

    def __init__(self, marker):
        self.marker = marker

    def __reduce__(self):
        return os.mkdir, (str(self.marker),)


@pytest.mark.parametrize("content", [
    "truncated", "garbage", "a global", "a list", "a dict without fields",
])
def test_bad_entry_file_is_a_warning_and_rebuilt(project, cache_log, tmp_path, content):
    path = project / "a.py"
    cache = stored(project, path)
    target = entry_file(project, path)
    marker = tmp_path / "ran"
    good = target.read_bytes()
    target.write_bytes({
        "truncated": good[: len(good) // 2],
        "garbage": b"\x00garbage\xff",
        "a global": pickle.dumps(Planted(marker)),
        "a list": pickle.dumps([1, 2]),
        "a dict without fields": pickle.dumps({"path": str(path)}),
    }[content])
    assert cache.get(path) is None
    assert not marker.exists()
    assert cache_log() == [("WARNING", "(SourcesCache) Couldn't load sources", True)]
    cache.put(CacheEntry(path))
    assert cache.get(path).from_cache


def test_entry_file_that_is_a_link_is_not_followed(project, cache_log, tmp_path):
    path = project / "a.py"
    cache = stored(project, path)
    target = entry_file(project, path)
    elsewhere = tmp_path / "elsewhere.pkl"
    elsewhere.write_bytes(target.read_bytes())
    target.unlink()
    target.symlink_to(elsewhere)
    assert cache.get(path) is None
    assert cache_log() == [("WARNING", "(SourcesCache) Couldn't load sources", True)]
    # A write replaces the link itself.
    cache.put(CacheEntry(path))
    assert not target.is_symlink() and cache.get(path) is not None
    assert elsewhere.read_bytes() != b"" and elsewhere.exists()


def test_planted_name_cannot_steer_a_write(project, tmp_path):
    path = project / "a.py"
    cache = stored(project, path)
    target = entry_file(project, path)
    state = pickle.loads(target.read_bytes())
    state["path_hash"] = "../../escaped"
    target.write_bytes(pickle.dumps(state))
    loaded = cache.get(path)
    path.write_text("changed = True\n")
    with pytest.raises(ValueError, match="path_hash"):
        cache.put(loaded)
    assert not (project / "escaped.pkl").exists()


def test_writes_leave_no_temporary_files(project):
    cache = Cache(project, "sources")
    for i in range(20):
        p = project / f"m{i}.py"
        p.write_text(f"v = {i}\n")
        cache.put(CacheEntry(p))
    assert len(listing(folder_of(project))) == 21
    assert all(n == "info.json" or n.endswith(".pkl") and not n.startswith(".")
               for n in listing(folder_of(project)))


# ---------------------------------------------------------------------------------------------
# The state protocol and the entry type

class CachedCodeLike(CacheEntry):
    """A refinement whose payload (a code object) is stored as marshal bytes."""

    def __getstate__(self):
        state = super().__getstate__()
        state["code"] = marshal.dumps(state["code"])
        return state

    def __setstate__(self, state):
        super().__setstate__(state)
        self.code = marshal.loads(self.code)


class CodeCache(Cache[CachedCodeLike]):
    pass


# The parameter through a type variable, and through typing's aliases where a subclass is
# generic by typing.Generic as well.
T = typing.TypeVar("T", bound=CacheEntry)


class Unbound(Cache[T]):
    pass


class FromUnbound(Unbound[CachedCodeLike]):
    pass


class TypingGeneric(Cache[T], typing.Generic[T]):
    pass


class FromTypingAlias(TypingGeneric[CachedCodeLike]):
    pass


def test_refinement_round_trip(project):
    path = project / "a.py"
    entry = CachedCodeLike(path)
    entry.code = compile(path.read_text(), str(path), "exec")
    for make in (CodeCache, Cache[CachedCodeLike], Unbound[CachedCodeLike], FromUnbound,
                 TypingGeneric[CachedCodeLike], FromTypingAlias):
        cache = make(project, "bytecode")
        cache.put(entry)
        loaded = cache.get(path)
        assert type(loaded) is CachedCodeLike and loaded.code == entry.code, make
        assert isinstance(loaded.path, pathlib.Path)
    # A cache without a parameter, or with one that is no class, makes plain entries.
    for make in (Cache, Cache[T], Unbound):
        assert type(make(project, "bytecode").get(path)) is CacheEntry, make


def test_state_that_is_not_plain_data_is_refused(project):
    path = project / "a.py"
    cache = Cache(project, "sources")
    entry = CacheEntry(path)
    cases = [
        ({"a": [1, (2, object())]}, r"state\['extra'\]\['a'\]\[1\]\[1\] is a object"),
        ({1: {3.5, frozenset({b"x", pathlib.Path("p")})}}, r"is a PosixPath"),
        ({pathlib.Path("k"): 1}, r"state\['extra'\] key is a PosixPath"),
        (compile("1", "f", "eval"), r"state\['extra'\] is a code"),
    ]
    for value, message in cases:
        entry.extra = value
        with pytest.raises(TypeError, match=message):
            cache.put(entry)
    assert listing(folder_of(project)) == ["info.json"]
    # Shared and cyclic plain containers are fine.
    loop = [1]
    loop.append(loop)
    entry.extra = {"loop": loop, "shared": (loop, loop)}
    cache.put(entry)
    extra = cache.get(path).extra
    assert extra["loop"][1] is extra["loop"] and extra["shared"][0] is extra["loop"]


def test_overrides_are_used(project):
    class NeverFresh(CacheEntry):
        @property
        def is_modified(self):
            return True

    class Counting(Cache[CacheEntry]):
        calls = 0

        def deserialize(self, data):
            type(self).calls += 1
            return super().deserialize(data)

    path = project / "a.py"
    Cache(project, "sources").put(CacheEntry(path))
    assert Cache[NeverFresh](project, "sources").get(path) is None
    counting = Counting(project, "sources")
    assert counting.get(path) is not None and Counting.calls == 1


def test_deep_state_is_an_error_not_a_crash(project):
    entry = CacheEntry(project / "a.py")
    deep = []
    for _ in range(100_000):
        deep = [deep]
    entry.extra = deep
    with pytest.raises(RecursionError):
        Cache(project, "sources").put(entry)


def test_module_surface():
    from tolvane.tolcore import utils
    assert utils.cache is cache_module
    assert cache_module.CacheInfo(version="1", magic="m") == {"version": "1", "magic": "m"}
    assert cache_module.CacheInfo.__module__ == "tolvane.tolcore.utils.cache"
    assert [field[0] for field in Cache.__record_fields__] == [
        "root", "name", "folder", "info_path", "info", "logger"]
    assert cache_module.HasPath._is_protocol
    assert cache_module.HasPath.__annotations__ == {"path": pathlib.Path}


# ---------------------------------------------------------------------------------------------
# Symbolic links and the caching switch

@pytest.mark.parametrize("linked", [".tolvane", ".tolvane/sources"])
def test_linked_folder_is_left_alone(project, tmp_path, cache_log, capfd, linked):
    target = tmp_path / "target"
    (target / "sources").mkdir(parents=True)
    (target / "sources" / "keep.pkl").write_bytes(b"keep")
    (target / "keep.txt").write_bytes(b"keep")
    link = project / linked
    link.parent.mkdir(exist_ok=True)
    link.symlink_to(target if linked == ".tolvane" else target / "sources")
    cache = Cache(project, "sources")
    cache.put(CacheEntry(project / "a.py"))
    assert cache.get(project / "a.py") is None
    cache.wipe()
    assert sorted(p.name for p in target.rglob("*")) == ["keep.pkl", "keep.txt", "sources"]
    assert cache_log() == [
        ("WARNING", "(SourcesCache) Running without the cache: it is a symbolic link", False)]
    assert capfd.readouterr().err.count("(it is a symbolic link): running without the") == 1


# ---------------------------------------------------------------------------------------------
# Folders that cannot be used

def cache_folder_is_a_file(project, path):
    (project / ".tolvane").write_text("mine\n")
    return Cache(project, "sources")


def own_folder_is_a_file(project, path):
    (project / ".tolvane").mkdir()
    (project / ".tolvane" / "sources").write_text("mine\n")
    return Cache(project, "sources")


def entry_is_a_folder(project, path):
    cache = stored(project, path)
    entry_file(project, path).unlink()
    entry_file(project, path).mkdir()
    return cache


def folder_gone_while_running(project, path):
    cache = Cache(project, "sources")
    shutil.rmtree(project / ".tolvane")
    return cache


@pytest.mark.parametrize("fault, reason", [
    (cache_folder_is_a_file, "Not a directory"),
    (own_folder_is_a_file, "Not a directory"),
    (entry_is_a_folder, "Is a directory"),
    (folder_gone_while_running, "No such file or directory"),
])
def test_a_folder_that_cannot_be_used_is_named_once_and_left_alone(
        project, cache_log, capfd, fault, reason):
    path = project / "a.py"
    cache = fault(project, path)
    before = sorted(str(p) for p in project.rglob("*"))
    for _ in range(3):
        assert cache.get(path) is None
        cache.put(CacheEntry(path))
    # Nothing of the user's is removed, nothing is written after the fault.
    assert sorted(str(p) for p in project.rglob("*")) == before
    err = capfd.readouterr().err
    assert err.count("cannot be used") == 1 and f"({reason}): running without the" in err
    assert [r for r in cache_log() if r[0] != "DEBUG"] == [
        ("WARNING", f"(SourcesCache) Running without the cache: {reason}", False)]


def test_temporary_files_of_killed_writes_go_at_the_next_start(project):
    path = project / "a.py"
    stored(project, path)
    folder = folder_of(project)
    left = folder / f".{entry_file(project, path).name}.0123456789abcdef.tmp"
    live = folder / ".info.json.fedcba9876543210.tmp"
    unlike = [folder / ".x.0123456789abcdeg.tmp", folder / "x.0123456789abcdef.tmp",
              folder / ".x.0123456789abcdef.tmp.bak"]
    for made in [left, live, *unlike]:
        made.write_bytes(b"part")
    # A write under way holds its file locked.
    with open(live, "rb") as writing:
        fcntl.flock(writing, fcntl.LOCK_EX)
        cache = Cache(project, "sources")
    assert not left.exists() and live.exists() and all(p.exists() for p in unlike)
    assert cache.get(path) is not None


def test_caching_off_touches_nothing(project, monkeypatch):
    stored(project, project / "a.py")
    monkeypatch.setattr(env, "caching", False)
    (project / ".tolvane" / "sources" / "info.json").write_text("{bad")
    cache = Cache(project, "sources")
    assert (project / ".tolvane" / "sources" / "info.json").read_text() == "{bad"
    for unset in ("info", "info_path"):
        assert not hasattr(cache, unset)
    assert cache.get(project / "a.py") is None
    (project / "b.py").write_text("b = 1\n")
    cache.put(CacheEntry(project / "b.py"))
    assert not entry_file(project, project / "b.py").exists()

    fresh = project / "fresh"
    fresh.mkdir()
    Cache(fresh, "bytecode")
    assert list(fresh.iterdir()) == []


def test_switch_is_read_at_each_use(project, monkeypatch):
    path = project / "a.py"
    cache = stored(project, path)
    monkeypatch.setattr(env, "caching", False)
    assert cache.get(path) is None
    monkeypatch.setattr(env, "caching", True)
    assert cache.get(path) is not None


# ---------------------------------------------------------------------------------------------
# Test runs of the engine itself (the diagnostics test context and harness)

@pytest.fixture
def test_kind(monkeypatch):
    """Sets the test kind of every context the factory hands out from now on."""
    factory = context_module.test_context
    chosen = {}

    def kind_context():
        context = factory()
        context.test_kind = chosen.get("kind")
        return context
    monkeypatch.setattr(context_module, "test_context", kind_context)
    return lambda value: chosen.update(kind=harness_module.TestKind(value))


@pytest.mark.parametrize("kind", ["unit", "integr", "e2e", "cluster"])
def test_load_failures_in_test_runs(project, test_kind, cache_log, kind):
    path = project / "a.py"
    cache = stored(project, path)
    entry_file(project, path).write_bytes(b"garbage")
    test_kind(kind)
    if kind == "unit":
        with pytest.raises(pickle.UnpicklingError):
            cache.get(path)
    else:
        assert cache.get(path) is None
    # The warning comes first in every kind of run.
    assert cache_log() == [("WARNING", "(SourcesCache) Couldn't load sources", True)]


def test_loads_are_recorded_in_test_runs(project, test_kind, monkeypatch):
    monkeypatch.setattr(harness_module.test_harness, "cache_loads", {})
    path = project / "a.py"
    cache = stored(project, path)
    assert cache.get(path) is not None and harness_module.test_harness.cache_loads == {}
    test_kind("e2e")
    assert cache.get(path) is not None
    assert cache.get(path) is not None
    assert harness_module.test_harness.cache_loads == {"sources": [path, path]}
