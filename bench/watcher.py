"""File watching against bare watchdog and fnmatch, side by side in one run.

Usage: /usr/bin/python3 bench/watcher.py [build-dir]

1. Latency from os.replace of a watched module to the engine's modified callback, median of
   20 saves, with ZT_MERGEEVENTSPERIOD=0.01, beside a bare watchdog observer (a handler that
   only notes the time) on the same folder at the same time. Goal: at most the merge period
   plus 5 ms over the bare observer.
2. Glob matching of 100,000 paths against 20 globs (normalised texts, as the path filter
   passes them) with glob_match, against fnmatch.fnmatch of the same paths and globs.
   Goal: no slower.
3. The watcher's construction and start on a project of 10,000 files, beside a bare observer
   scheduled and started on the same project: time and inotify watches used.
4. The process's CPU time while the watcher sits idle on that project for 10 s. Goal: under
   1% of a core.
The garbage collector stays on.
"""
import fnmatch
import os
import pathlib
import statistics
import sys
import tempfile
import threading
import time
from types import SimpleNamespace

os.environ["ZT_MERGEEVENTSPERIOD"] = "0.01"   # read once, when the package is imported
build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
sys.path.insert(0, str(build / "python"))
sys.path.insert(0, str(pathlib.Path(__file__).parent))

from watchdog.events import FileSystemEventHandler  # noqa: E402
from watchdog.observers import Observer  # noqa: E402

from tolvane.tolcore.source_index import SourceIndex  # noqa: E402
from tolvane.tolcore.watcher import EventMerger, FileWatcher  # noqa: E402
from tolvane.tolcore.watcher.globmatch import glob_match  # noqa: E402
from timing import median_seconds  # noqa: E402

SAVES = 20
FIELDS = ["on_file_modified", "on_other_modified", "on_created", "on_deleted",
          "on_paired_change", "on_moved", "on_any_event"]


class Engine:
    """The watcher's view of the engine; the modified callback notes the time and reloads
    (registers the module again), as the engine would."""

    def __init__(self, root):
        self.root = root
        self.config = SimpleNamespace(watched_paths=["**/*.py"], ignored_paths=[])
        self.source_index = SourceIndex()
        self.modified = []
        self.arrived = threading.Event()

    def on_file_modified(self, path):
        self.modified.append(time.perf_counter())
        self.arrived.set()
        self.source_index.add(path, "app").preprocess()

    def callbacks(self):
        handlers = {name: (lambda *args: None) for name in FIELDS}
        handlers["on_file_modified"] = self.on_file_modified
        return FileWatcher.Callbacks(**handlers)


class BareHandler(FileSystemEventHandler):
    def __init__(self, target):
        self.target = target
        self.arrived = threading.Event()
        self.times = []

    def on_moved(self, event):
        if event.dest_path == self.target:
            self.times.append(time.perf_counter())
            self.arrived.set()


def inotify_watches():
    """Watches held by the process's inotify instances."""
    count = 0
    for fd in os.listdir("/proc/self/fd"):
        try:
            if os.readlink(f"/proc/self/fd/{fd}") != "anon_inode:inotify":
                continue
            with open(f"/proc/self/fdinfo/{fd}") as info:
                count += sum(1 for line in info if line.startswith("inotify wd:"))
        except OSError:
            pass
    return count


def latency(tmp):
    root = pathlib.Path(tmp, "latency")
    root.mkdir()
    os.chdir(root)
    module = root / "app.py"
    module.write_text("x = 0\n")
    engine = Engine(root)
    engine.source_index.add(module, "app").preprocess()
    watcher = FileWatcher(engine, engine.callbacks())
    watcher.start()
    bare = BareHandler(str(module))
    observer = Observer()
    observer.daemon = True
    observer.schedule(bare, str(root), recursive=True)
    observer.start()
    ours, theirs = [], []
    for i in range(1, SAVES + 1):
        temporary = root / ".app.py.tmp"
        temporary.write_text(f"x = {i}\n")
        engine.arrived.clear()
        bare.arrived.clear()
        start = time.perf_counter()
        os.replace(temporary, module)
        if not (engine.arrived.wait(5) and bare.arrived.wait(5)):
            raise SystemExit(f"save {i} was not reported")
        ours.append(engine.modified[-1] - start)
        theirs.append(bare.times[-1] - start)
        time.sleep(0.05)    # one save per burst
    watcher.stop()
    observer.stop()
    observer.join()
    return statistics.median(ours), statistics.median(theirs)


def glob_matching():
    prefix = "start/home/u/proj/"
    patterns = ["**/.*", ".**/*", "**/venv/*", "**/*~", "**/__pycache__", "**/tolvane_config.py",
                "**/*.html", "src/**/*.pyi", "**/test_*.txt", "docs/*.md", "build/**",
                "**/migrations/*.json", "**/*.cfg", "data/**/*.json", "**/node_modules/**",
                "**/*.tmp", "pkg?/*.txt", "**/[abc]*.rst", "**/*.ini", "**/*.py"]
    globs = [prefix + g for g in patterns]
    suffixes = [".py", ".py", ".py", ".txt", ".html", ".pyc", ".json", ".md"]
    paths = [f"{prefix}pkg{i % 50}/sub{i % 7}/mod{i}{suffixes[i % len(suffixes)]}"
             for i in range(100_000)]

    def ours():
        return sum(1 for p in paths if glob_match(p, globs))

    def theirs():
        return sum(1 for p in paths if any(fnmatch.fnmatch(p, g) for g in globs))

    ours(), theirs()    # compiled patterns cached on both sides
    return median_seconds(ours, 5), median_seconds(theirs, 5)


def project_start(tmp):
    root = pathlib.Path(tmp, "big")
    for d in range(500):
        folder = root / f"pkg{d // 25}" / f"sub{d % 25}"
        folder.mkdir(parents=True)
        for f in range(20):
            (folder / f"mod{f}.py").write_text("x = 1\n")
    os.chdir(root)

    before = inotify_watches()
    start = time.perf_counter()
    observer = Observer()
    observer.daemon = True
    observer.schedule(FileSystemEventHandler(), str(root), recursive=True)
    observer.start()
    bare_time = time.perf_counter() - start
    bare_watches = inotify_watches() - before
    observer.stop()
    observer.join()

    before = inotify_watches()
    engine = Engine(root)
    start = time.perf_counter()
    watcher = FileWatcher(engine, engine.callbacks())
    watcher.start()
    our_time = time.perf_counter() - start
    our_watches = inotify_watches() - before
    return watcher, our_time, our_watches, bare_time, bare_watches


def idle_cpu(seconds=10):
    wall, cpu = time.perf_counter(), time.process_time()
    time.sleep(seconds)
    return (time.process_time() - cpu) / (time.perf_counter() - wall)


with tempfile.TemporaryDirectory() as tmp:
    ours, theirs = latency(tmp)
    period = EventMerger.merge_period
    print(f"latency os.replace -> callback, median of {SAVES} saves "
          f"(merge period {period * 1e3:.0f} ms)")
    print(f"  file watcher:         {ours * 1e3:7.2f} ms")
    print(f"  bare watchdog:        {theirs * 1e3:7.2f} ms")
    print(f"  over bare:            {(ours - theirs) * 1e3:7.2f} ms "
          f"(goal <= {(period + 0.005) * 1e3:.0f} ms)")

    ours, theirs = glob_matching()
    print("glob matching, 100,000 paths x 20 globs, median of 5 runs")
    print(f"  glob_match:           {ours * 1e3:7.1f} ms")
    print(f"  fnmatch.fnmatch:      {theirs * 1e3:7.1f} ms")
    print(f"  ratio:                {ours / theirs:7.2f} (goal <= 1.00)")

    watcher, our_time, our_watches, bare_time, bare_watches = project_start(tmp)
    print("start on a project of 10,000 files in 500 folders")
    print(f"  file watcher:         {our_time * 1e3:7.1f} ms, {our_watches} inotify watches")
    print(f"  bare watchdog:        {bare_time * 1e3:7.1f} ms, {bare_watches} inotify watches")

    share = idle_cpu()
    print(f"idle CPU over 10 s:     {share * 100:7.3f} % of a core (goal < 1 %)")
    watcher.stop()
