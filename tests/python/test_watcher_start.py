"""The watcher made on its start thread: the path filter answers for it before, hands what was
asked of it over, and a stop that comes first leaves it unmade or unstarted. A run reaches the
program without watchdog on its main thread."""
import os
import pathlib
import subprocess
import threading
from types import SimpleNamespace

import pytest

from conftest import BUILD, PYTHON
from tolvane.tolcore.watcher import FileWatcher, PathFilter

TIMEOUT = 10


@pytest.fixture
def core(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    config = SimpleNamespace(watched_paths=["**/*.py"], ignored_paths=["[z-a]"])
    return SimpleNamespace(root=tmp_path, config=config, source_index=None)


def join_start_thread():
    for thread in threading.enumerate():
        if thread.name == "tolvane-watcher-start":
            thread.join(TIMEOUT)
            assert not thread.is_alive()


def test_the_watcher_takes_over_what_was_asked_of_the_filter(core, capfd):
    page = core.root / "templates" / "page.html"
    core.path_filter = PathFilter(core)
    core.path_filter.add_watched_glob("**/*.html")
    assert core.path_filter.is_watched(page)
    watcher = FileWatcher(core, callbacks=None)
    assert core.path_filter.watcher is watcher
    assert watcher.watched_globs is core.path_filter.watched_globs
    assert watcher.is_watched(page)
    watcher.add_ignored_glob("templates/*")          # one list, whichever adds to it
    assert not core.path_filter.is_watched(page)
    # The bad glob was shown when the filter was made, not again by the watcher.
    assert capfd.readouterr().err.count("[z-a]") == 1
    # A filter that has its watcher is not taken again.
    other = FileWatcher(core, callbacks=None)
    assert core.path_filter.watcher is watcher and other.watched_globs == ["**/*.py"]


def test_the_watcher_is_made_once_whoever_asks_first(core):
    entered, release, made = threading.Event(), threading.Event(), []
    core.path_filter = PathFilter(core)

    def make():
        made.append(threading.current_thread().name)
        assert core.path_filter.make_watcher(make) is None    # asked again from within
        entered.set()
        assert release.wait(TIMEOUT)
        return FileWatcher(core, callbacks=None)

    core.path_filter.start_watcher(make)
    assert entered.wait(TIMEOUT)
    core.path_filter.stop_watcher()              # while it is made: it stays unstarted
    got = []
    reader = threading.Thread(target=lambda: got.append(core.path_filter.make_watcher(make)))
    reader.start()
    release.set()
    reader.join(TIMEOUT)
    join_start_thread()
    assert made == ["tolvane-watcher-start"]
    assert got == [core.path_filter.watcher] and got[0] is not None
    assert got[0].observer is None and not got[0].observer_ready.is_set()


def test_a_stop_before_the_start_leaves_the_watcher_unmade(core):
    made = []
    core.path_filter = PathFilter(core)
    core.path_filter.stop_watcher()
    core.path_filter.start_watcher(lambda: made.append(1))
    join_start_thread()
    assert not made and core.path_filter.watcher is None


def test_a_failed_making_is_made_again_at_the_next_ask(core):
    core.path_filter = PathFilter(core)

    def failing():
        raise OSError("no watcher")

    with pytest.raises(OSError):
        core.path_filter.make_watcher(failing)
    made = core.path_filter.make_watcher(lambda: FileWatcher(core, callbacks=None))
    assert made is core.path_filter.watcher is not None


# The modules first imported on the main thread until the program's first line, and what the
# program then finds of the watcher.
RUN_WATCHING_IMPORTS = """
import sys, threading
main, first = threading.get_ident(), []
def hook(event, args):
    if event == "import" and threading.get_ident() == main and args[0] not in sys.modules:
        first.append(args[0])
sys.addaudithook(hook)
import builtins
builtins.first_imports = first
sys.argv = ["tolvane", "run", "prog.py"]
from tolvane.__main__ import main as run
run()
"""
PROGRAM = """\
import builtins
print(*sorted(set(builtins.first_imports)))
print(type(builtins.__zt_core__.watcher).__name__)
"""


def test_a_run_reaches_the_program_without_watchdog_on_its_main_thread(tmp_path):
    (tmp_path / "watching.py").write_text(RUN_WATCHING_IMPORTS)
    (tmp_path / "prog.py").write_text(PROGRAM)
    (tmp_path / "home").mkdir()
    env = dict(os.environ, PYTHONPATH=str(BUILD / "python"), HOME=str(tmp_path / "home"),
               ZT_PRINTLOGO="False", ZT_VERBOSE="False")
    for name in ("PYTHONSAFEPATH", "ZT_RUN"):
        env.pop(name, None)
    done = subprocess.run([PYTHON, "watching.py"], cwd=tmp_path, env=env, capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    imported, kind = done.stdout.splitlines()
    assert "tolvane.tolcore" in imported.split()
    assert not {"watchdog", "watchdog.events"} & set(imported.split())
    assert kind == "FileWatcher"
