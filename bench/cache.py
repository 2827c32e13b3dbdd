"""Cache lookups of unchanged entries against plain reading and unpickling of the same files.

Usage: /usr/bin/python3 bench/cache.py [build-dir]

A temporary project gets 1,000 source files and a "sources" cache holding an entry for each.
In this one run both sides go over the same 1,000 entry files: `Cache.get` for every source
path (key, read, restricted unpickling, entry rebuilt, validity checked by size and
modification time) and, as the baseline, `open(...).read()` plus `pickle.loads` of each entry
file. Figures are the median of several runs; the goal is a cache at most 1.5 times the
baseline.
"""
import pathlib
import pickle
import sys
import tempfile

build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
sys.path.insert(0, str(build / "python"))
sys.path.insert(0, str(pathlib.Path(__file__).parent))

from tolvane.tolcore.utils.cache import Cache, CacheEntry  # noqa: E402
from timing import median_seconds  # noqa: E402

RUNS = 9
FILES = 1_000


def timed(fn):
    return median_seconds(fn, RUNS)


with tempfile.TemporaryDirectory() as tmp:
    root = pathlib.Path(tmp)
    cache = Cache(root, "sources")
    sources = []
    for i in range(FILES):
        path = root / "pkg" / f"module_{i:04d}.py"
        path.parent.mkdir(exist_ok=True)
        path.write_text(f"def f_{i}(x):\n    return x + {i}\n" * 20)
        cache.put(CacheEntry(path))
        sources.append(path)
    entry_files = [cache.folder / (CacheEntry.hash_path(p) + ".pkl") for p in sources]

    def lookups():
        for path in sources:
            if cache.get(path) is None:
                raise SystemExit(f"cache miss for {path}")

    def baseline():
        for file in entry_files:
            with open(file, "rb") as f:
                pickle.loads(f.read())

    lookups()  # warm the file-system cache on both sides
    baseline()
    cache_time = timed(lookups)
    base_time = timed(baseline)

print(f"{FILES} unchanged entries, median of {RUNS} runs")
print(f"  Cache.get (read, unpickle, validate): {cache_time * 1e3:8.2f} ms "
      f"({cache_time / FILES * 1e6:.2f} us per entry)")
print(f"  open().read() + pickle.loads:         {base_time * 1e3:8.2f} ms "
      f"({base_time / FILES * 1e6:.2f} us per entry)")
ratio = cache_time / base_time
print(f"  ratio: {ratio:.2f}x (goal: at most 1.5x) -> {'met' if ratio <= 1.5 else 'NOT met'}")
