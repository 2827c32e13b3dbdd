"""Saving files under a running watcher: real files, the real observer, a fake engine."""
import errno
import importlib.util
import itertools
import os
import pathlib
import py_compile
import shutil
import struct
import threading
import time
from types import SimpleNamespace

import pytest
from watchdog.observers import inotify_c

from tolvane.tolcore.diagnostics import crash_reports
from tolvane.tolcore.source_index import SourceIndex
from tolvane.tolcore.watcher import EventMerger, FileWatcher, PathFilter, PromptDelayedQueue

# The events, without the end of each merge pass.
FIELDS = ["on_file_modified", "on_other_modified", "on_created", "on_deleted", "on_paired_change",
          "on_moved", "on_any_event"]
TIMEOUT = 10
_names = itertools.count()


class Engine:
    """What the watcher sees of the engine: root, configuration, source index and the seven
    callbacks, which record their calls. Like the engine, a modification of a registered module
    reloads it: the module is registered again with its new content."""

    def __init__(self, root, watched=("**/*.py", "**/*.txt"), ignored=()):
        self.root = root
        self.config = SimpleNamespace(watched_paths=list(watched), ignored_paths=list(ignored))
        self.source_index = SourceIndex()
        self.calls = []
        self.reloaded = []
        self.changed = threading.Condition()
        self.on_modified_hook = None
        self.watcher = None

    def register(self, relative, text="x = 1\n"):
        path = self.root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
        self.source_index.add(path, f"m{next(_names)}").preprocess()
        return path

    def record(self, name, *args):
        if name == "on_file_modified":
            if self.on_modified_hook:
                self.on_modified_hook(*args)
            self.source_index.add(args[0], f"m{next(_names)}").preprocess()
            self.reloaded.append(args[0].read_text())
        with self.changed:
            self.calls.append((name, *args))
            self.changed.notify_all()

    def callbacks(self):
        return FileWatcher.Callbacks(**{
            name: (lambda *args, _name=name: self.record(_name, *args)) for name in FIELDS})

    def start(self):
        # The sentinel exists before the watching starts: a new file would only be logged.
        (self.root / "sentinel.txt").write_text("\n")
        self.watcher = self.watcher or FileWatcher(self, self.callbacks())
        self.watcher.start()
        # Saves are seen once the observer is up; its start runs on a thread of its own.
        assert self.watcher.observer_ready.wait(TIMEOUT)
        return self.watcher

    def stop(self):
        if self.watcher:
            # On a thread of its own: a watcher that hangs fails its test, not the whole run.
            stopper = threading.Thread(target=self.watcher.stop, daemon=True)
            stopper.start()
            stopper.join(TIMEOUT)
            if self.watcher.observer is not None:
                self.watcher.observer.join(TIMEOUT)

    def of(self, name):
        return [call[1:] for call in self.calls if call[0] == name]

    def wait_for(self, predicate):
        with self.changed:
            assert self.changed.wait_for(predicate, TIMEOUT), self.calls

    def settle(self):
        """Waits until every earlier event has been handled: a fresh change of a file that no
        test looks at is merged with them or after them, and the merge thread ends once no
        pass is left to run."""
        sentinel = self.root / "sentinel.txt"
        count = len(self.of("on_other_modified"))  # before the save: it may be handled at once
        sentinel.write_text(f"{time.monotonic()}\n")
        self.wait_for(lambda: len(self.of("on_other_modified")) > count)
        thread = self.watcher.merger.thread
        if thread is not None:
            thread.join(TIMEOUT)
        with self.changed:
            self.calls = [c for c in self.calls if sentinel not in (c[1:2] or [None])]


@pytest.fixture
def engine(tmp_path, monkeypatch):
    monkeypatch.setattr(EventMerger, "merge_period", 0.05)
    made = []

    def make(**kwargs):
        root = tmp_path / f"proj{len(made)}"
        root.mkdir()
        monkeypatch.chdir(root)          # the engine runs in its project's folder
        e = Engine(root, **kwargs)
        made.append(e)
        return e

    yield make
    for e in made:
        e.stop()


def write_in_place(path, text):
    with open(path, "w") as f:
        f.write(text[:3])
        f.flush()
        f.write(text[3:])
    os.utime(path)


def write_through_temporary_file(path, text):
    temporary = path.with_name("." + path.name + ".tmp")
    temporary.write_text(text)
    os.replace(temporary, path)


def write_through_unwatched_temporary_file(path, text):
    temporary = path.with_name(path.name + ".part")
    temporary.write_text(text)
    os.replace(temporary, path)


def rename_away_and_create(path, text):
    backup = path.with_name(path.name + "~")
    os.rename(path, backup)
    path.write_text(text)
    os.remove(backup)


def delete_and_create(path, text):
    os.remove(path)
    path.write_text(text)


@pytest.mark.parametrize("save", [write_in_place, write_through_temporary_file,
                                  write_through_unwatched_temporary_file, rename_away_and_create,
                                  delete_and_create])
def test_one_save_gives_one_modification(engine, save):
    e = engine()
    module = e.register("pkg/a.py")
    e.start()
    save(module, "x = 2\n")
    e.wait_for(lambda: e.of("on_file_modified"))
    e.settle()
    assert e.of("on_file_modified") == [(module,)]
    assert e.reloaded == ["x = 2\n"]
    assert e.of("on_any_event")[0] == (module,)
    for name in ["on_deleted", "on_moved", "on_paired_change", "on_created"]:
        assert e.of(name) == [], name


def test_the_observer_pairs_moves_promptly(engine):
    # Its emitters' buffers hand a paired move on at once, not after the pairing delay.
    e = engine()
    module = e.register("a.py")
    e.start()
    emitters = list(e.watcher.observer.emitters)
    assert [type(emitter).__name__ for emitter in emitters] == ["PromptMoveEmitter"]
    assert type(emitters[0]._inotify._queue) is PromptDelayedQueue
    write_through_temporary_file(module, "x = 2\n")
    e.wait_for(lambda: e.of("on_file_modified"))
    assert e.reloaded == ["x = 2\n"]


@pytest.mark.parametrize("case", ["paired", "unpaired", "closed"])
def test_a_delayed_head_holds_the_queue_only_while_it_is_there(case):
    queue = PromptDelayedQueue(0.3 if case == "unpaired" else 5.0)
    got = []
    queue.put("moved from", delay=True)
    queue.put("next")
    reader = threading.Thread(target=lambda: got.append((queue.get(), time.monotonic())))
    started = time.monotonic()
    reader.start()
    time.sleep(0.05)
    if case == "paired":
        assert queue.remove(lambda element: element == "moved from") == "moved from"
    elif case == "closed":
        queue.close()
    reader.join(TIMEOUT)
    element, at = got[0]
    expected = {"paired": "next", "unpaired": "moved from", "closed": None}[case]
    assert element == expected
    if case == "unpaired":
        assert at - started >= 0.29 and queue.get() == "next"
    else:
        assert at - started < 1.0
    assert queue.remove(lambda element: element == "absent") is None


def test_unchanged_content_gives_nothing(engine):
    e = engine()
    module = e.register("a.py", "x = 1\n")
    notes = e.root / "notes.txt"
    notes.write_text("first\n")
    e.start()
    write_in_place(notes, "first\n")            # the first sight of a file is reported
    e.wait_for(lambda: e.of("on_other_modified"))
    os.utime(module)
    write_in_place(module, "x = 1\n")
    write_in_place(notes, "\n  first \n\n")      # only surrounding white space changed
    e.settle()
    assert [c[0] for c in e.calls if c[0] != "on_any_event"] == ["on_other_modified"]


def test_ignored_and_unwatched_paths_give_nothing(engine):
    e = engine(ignored=["generated/**"])
    e.start()
    for relative in [".hidden.py", "pkg/.x.py", ".git/a.py", "venv/a.py", "a.py~",
                     "sub/tolvane_config.py", "generated/a.py", "notes.md"]:
        path = e.root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("x = 1\n")
    e.settle()
    assert e.calls == []


def test_two_files_saved_within_the_grace_period_are_one_paired_change(engine):
    e = engine()
    first, second = e.register("a.py"), e.register("pkg/b.py")
    e.start()
    first.write_text("x = 2\n")
    e.wait_for(lambda: e.of("on_file_modified"))
    second.write_text("x = 3\n")
    e.wait_for(lambda: len(e.of("on_file_modified")) == 2)
    assert e.of("on_paired_change") == [([first, second],)]
    assert e.of("on_file_modified") == [(first,), (second,)]
    # The pair is reported before the second file is handled, which is still reloaded.
    names = [c[0] for c in e.calls if c[0] in ("on_paired_change", "on_file_modified")]
    assert names == ["on_file_modified", "on_paired_change", "on_file_modified"]


def test_a_burst_of_saves_ends_on_the_last_content(engine):
    e = engine()
    module = e.register("a.py", "x = 0\n")
    e.start()
    saves = [write_in_place, write_through_temporary_file, rename_away_and_create]
    for i in range(1, 21):
        saves[i % 3](module, f"x = {i}\n")
        time.sleep(0.04)
    e.wait_for(lambda: e.reloaded and e.reloaded[-1] == "x = 20\n")
    e.settle()
    assert e.reloaded[-1] == "x = 20\n" and len(e.reloaded) <= 20
    assert e.of("on_deleted") == []


def test_other_files_deletions_and_creations(engine):
    e = engine()
    module = e.register("a.py")
    notes = e.root / "notes.txt"
    notes.write_text("a\n")
    e.start()
    notes.write_text("b\n")
    e.wait_for(lambda: e.of("on_other_modified"))
    assert e.of("on_other_modified") == [(notes,)]
    notes.unlink()                                   # not a module: only logged
    new = e.root / "new.py"
    new.write_text("y = 1\n")                        # a new file: only logged
    e.settle()
    assert e.of("on_deleted") == [] and e.of("on_file_modified") == []
    assert (new,) in e.of("on_any_event")
    module.unlink()
    e.wait_for(lambda: e.of("on_deleted"))
    assert e.of("on_deleted") == [(module,)]


def test_a_missing_watch_root_keeps_the_watcher_running(engine, capfd, log_records):
    e = engine(watched=["**/*.py", "**/*.txt", "build/**/*.py"])
    module = e.register("a.py")
    watcher = e.start()
    err = capfd.readouterr().err
    assert err.count("\n") == 1 and '"build/**/*.py"' in err and "does not exist" in err
    (record,) = [r for r in log_records if r.msg == "Not watching"]
    assert len(record.data["roots"]) == 1
    assert watcher.observer.is_alive()
    module.write_text("x = 2\n")
    e.wait_for(lambda: e.of("on_file_modified"))


def fail_with(code):
    def failing(*args):
        import ctypes
        ctypes.set_errno(code)
        return -1
    return failing


@pytest.mark.parametrize("function, code, sysctl", [
    ("inotify_init", errno.EMFILE, "fs.inotify.max_user_instances"),
    ("inotify_add_watch", errno.ENOSPC, "fs.inotify.max_user_watches"),
])
def test_an_inotify_limit_is_one_red_line_naming_its_sysctl(engine, capfd, monkeypatch,
                                                            function, code, sysctl):
    monkeypatch.setattr(inotify_c, function, fail_with(code))
    e = engine()
    watcher = e.start()
    err = capfd.readouterr().err
    assert err.count("\n") == 1 and sysctl in err and "sudo sysctl" in err
    assert watcher.observer.is_alive() and not watcher.observer.emitters


def test_an_error_in_the_engine_does_not_stop_the_watching(engine, log_records, monkeypatch):
    reported = []
    monkeypatch.setattr(crash_reports, "report_exception", reported.append)
    e = engine()
    module = e.register("a.py")
    failures = []

    def fail_once(path):
        if not failures:
            failures.append(path)
            raise RuntimeError("engine failure")

    e.on_modified_hook = fail_once
    e.start()
    module.write_text("x = 2\n")
    e.wait_for(lambda: failures)
    module.write_text("x = 3\n")
    e.wait_for(lambda: e.of("on_file_modified"))
    assert e.reloaded == ["x = 3\n"]
    assert [r.msg for r in log_records].count("Tolcore Error") == 1 and len(reported) == 1


def test_a_module_known_under_a_symbolic_link_is_reported_under_that_path(tmp_path, monkeypatch,
                                                                          engine):
    e = engine()
    link = tmp_path / "link"
    link.symlink_to(e.root, target_is_directory=True)
    monkeypatch.chdir(link)
    e.root = link
    module = e.register("a.py")
    assert e.start().is_watched(module)          # what the import hook asks
    module.write_text("x = 2\n")
    e.wait_for(lambda: e.of("on_file_modified"))
    assert e.of("on_file_modified") == [(module,)]


def wait_until(predicate):
    deadline = time.monotonic() + TIMEOUT
    while not predicate():
        assert time.monotonic() < deadline, "timed out"
        time.sleep(0.02)


def backend_watches(watcher):
    """The folders the inotify backend watches, over every watch of the observer."""
    return {os.fsdecode(path) for emitter in list(watcher.observer.emitters)
            for path in emitter._inotify._inotify._wd_for_path}


def test_the_cache_folder_is_not_watched(engine, monkeypatch):
    e = engine()
    folder = e.root / ".tolvane" / "sources"
    folder.mkdir(parents=True)
    (e.root / "pkg").mkdir()
    seen = []
    dispatch = FileWatcher.dispatch
    monkeypatch.setattr(FileWatcher, "dispatch",
                        lambda self, event: (dispatch(self, event), seen.append(event)))

    def cache_writes():
        for i in range(5):
            (folder / ".entry.tmp").write_text(f"{i}\n")
            os.replace(folder / ".entry.tmp", folder / "entry.pkl")

    watcher = e.start()
    inside = str(e.root / ".tolvane")
    assert str(e.root / "pkg") in backend_watches(watcher)
    # The backend forgets a stopped watch when the kernel confirms it, on its own thread.
    wait_until(lambda: not [p for p in backend_watches(watcher) if p.startswith(inside)])
    cache_writes()
    e.settle()
    assert not [ev for ev in seen if ev.src_path.startswith(inside)], seen
    # Made anew while the program runs, it is left out again once its making is seen (the
    # folder inside it may be reported after the folder itself: everything up to a later save
    # is seen once that save is).
    shutil.rmtree(e.root / ".tolvane")
    folder.mkdir(parents=True)
    e.settle()
    assert [ev for ev in seen if ev.event_type == "created" and ev.src_path == inside], seen
    wait_until(lambda: not [p for p in backend_watches(watcher) if p.startswith(inside)])
    made = len(seen)
    cache_writes()
    e.settle()
    assert not [ev for ev in seen[made:] if ev.src_path.startswith(inside)], seen[made:]
    assert all(not emitter._inotify._inotify._moved_from_events
               for emitter in watcher.observer.emitters)


def compile_into_cache(source):
    """Writes the compiled file of `source` as the interpreter does: through a temporary file."""
    source.write_text("x = 1\n")
    py_compile.compile(source, cfile=importlib.util.cache_from_source(source), doraise=True)


def in_compiled_folder(path):
    return "__pycache__" in pathlib.Path(path).parts


@pytest.mark.parametrize("watched, left_out", [
    (("**/*.py", "**/*.txt"), True),
    (("**/*.py", "**/*"), False),                   # "*" matches the compiled files
    (("**/*.py", "src/**/*.pyc"), False),
    (("**/*.py", "**/__pycache__/*.txt"), False),   # names the folder
])
def test_compiled_folders_are_watched_only_where_a_glob_reaches_them(engine, monkeypatch,
                                                                     watched, left_out):
    e = engine(watched=watched)
    (e.root / "pkg").mkdir()
    compile_into_cache(e.root / "pkg" / "a.py")
    seen = []
    dispatch = FileWatcher.dispatch
    monkeypatch.setattr(FileWatcher, "dispatch",
                        lambda self, event: (dispatch(self, event), seen.append(event)))
    watcher = e.start()
    compiled = lambda: [p for p in backend_watches(watcher) if in_compiled_folder(p)]
    assert str(e.root / "pkg") in backend_watches(watcher)
    if not left_out:
        assert compiled() == [str(e.root / "pkg" / "__pycache__")]
        return
    wait_until(lambda: not compiled())
    # A package compiled while the program runs: its new folder is left out once seen.
    (e.root / "new").mkdir()
    compile_into_cache(e.root / "new" / "b.py")
    e.settle()
    wait_until(lambda: not compiled())
    made = len(seen)
    compile_into_cache(e.root / "pkg" / "a.py")
    compile_into_cache(e.root / "new" / "b.py")
    e.settle()
    assert not [ev for ev in seen[made:] if in_compiled_folder(ev.src_path)], seen[made:]
    # A glob that reaches into them, added while the program runs, has them watched again.
    watcher.add_watched_glob("**/__pycache__/*.txt")
    assert sorted(compiled()) == [str(e.root / "new" / "__pycache__"),
                                  str(e.root / "pkg" / "__pycache__")]
    (e.root / "pkg" / "__pycache__" / "notes.txt").write_text("seen\n")
    e.wait_for(lambda: e.of("on_created") or e.of("on_other_modified"))


class LateEvents:
    """The inotify descriptor's reads, where the kernel delivers an event of a stopped watch after
    its IN_IGNORED (a write under way in the folder as the watch stops): while armed, each
    buffer that confirms a stop gets a rename of a compiled file into that folder behind it."""

    def __init__(self, os_module):
        self.os = os_module
        self.added = []
        self.armed = True

    def __getattr__(self, name):
        return getattr(self.os, name)

    def read(self, fd, size):
        data = self.os.read(fd, size)
        late, at = b"", 0
        while at + 16 <= len(data):
            wd, mask, _, length = struct.unpack_from("iIII", data, at)
            if self.armed and mask & inotify_c.InotifyConstants.IN_IGNORED:
                name = b"m.cpython-311.pyc".ljust(32, b"\0")
                late += struct.pack("iIII", wd, inotify_c.InotifyConstants.IN_MOVED_TO, 0,
                                    len(name)) + name
                self.added.append(wd)
            at += 16 + length
        return data + late


def test_an_event_of_a_stopped_compiled_folder_watch_after_its_stop_is_dropped(engine,
                                                                             monkeypatch):
    # The backend forgets a watch at its IN_IGNORED and, for an event of it that comes after,
    # found no folder: its reading thread ended with a KeyError, and no later save was seen.
    late = LateEvents(os)
    monkeypatch.setattr(inotify_c, "os", late)
    e = engine()
    module = e.register("pkg/a.py")
    compile_into_cache(e.root / "pkg" / "b.py")
    watcher = e.start()
    wait_until(lambda: late.added)
    e.settle()
    module.write_text("x = 2\n")
    e.wait_for(lambda: e.of("on_file_modified"))
    assert all(emitter._inotify.is_alive() for emitter in watcher.observer.emitters)
    # The watcher's own stop ends the root's watch, which the engine did not stop.
    late.armed = False


def test_a_root_inside_a_compiled_folder_is_watched(tmp_path, monkeypatch):
    root = tmp_path / "__pycache__" / "proj"
    (root / "pkg").mkdir(parents=True)
    monkeypatch.chdir(root)
    e = Engine(root)
    try:
        watcher = e.start()
        e.settle()  # a watch stopped at the start is forgotten before a later event is seen
        assert {str(root), str(root / "pkg")} <= backend_watches(watcher)
    finally:
        e.stop()


@pytest.mark.parametrize("asked", ["before the watcher", "before the start", "after the start"])
@pytest.mark.parametrize("linked", ["folder", "file"])
def test_a_module_loaded_through_a_link_is_reported_under_its_path(engine, tmp_path, linked,
                                                                   asked):
    e = engine()
    shared = tmp_path / "shared"
    shared.mkdir()
    (shared / "a.py").write_text("x = 1\n")
    (shared / "unloaded.py").write_text("y = 1\n")
    if linked == "folder":
        (e.root / "pkg").symlink_to(shared, target_is_directory=True)
        loaded = e.root / "pkg" / "a.py"
    else:
        loaded = e.root / "a.py"
        loaded.symlink_to(shared / "a.py")
    e.source_index.add(loaded, "pkg.a").preprocess()
    if asked == "before the watcher":           # an import while the watcher is being made
        e.path_filter = PathFilter(e)
        assert e.path_filter.is_watched(loaded)
    if asked == "before the start":             # an import while the observer comes up
        e.watcher = FileWatcher(e, e.callbacks())
        assert e.watcher.is_watched(loaded)
    watcher = e.start()
    assert watcher.is_watched(loaded)           # what the import hook asks
    wait_until(lambda: str(shared) in backend_watches(watcher))
    (shared / "a.py").write_text("x = 2\n")
    e.wait_for(lambda: e.of("on_file_modified"))
    assert e.of("on_file_modified") == [(loaded,)]
    # The folder's other files are nobody's modules and not watched.
    (shared / "unloaded.py").write_text("y = 2\n")
    e.settle()
    assert not [c for c in e.calls if "unloaded" in str(c)], e.calls


def test_stopping_from_a_callback_while_the_observer_waits_does_not_hang(engine):
    e = engine()
    module = e.register("a.py")
    stopped = threading.Event()

    def stop_while_busy(path):
        (e.root / "busy.txt").write_text("event for the observer to deliver\n")
        time.sleep(0.3)                  # the observer thread now waits for the merge pass
        e.watcher.stop()
        stopped.set()

    e.on_modified_hook = stop_while_busy
    e.start()
    module.write_text("x = 2\n")
    assert stopped.wait(TIMEOUT)
