"""Saves in a big generated project, as the user feels them: the time from a save to the running
program's first output of the new code, beside the floor (`ast.parse` + `compile` of the saved
text in a fresh interpreter) and the same save in a 10-module project, measured in the same run.

Usage: /usr/bin/python3 bench/big_project.py [build-dir] [SIZES]   (SIZES: 10,400,800 by default)

Each project has a package of SIZES modules in ten subpackages; modules import one another, and
(from 400 modules on, fixed counts) `pkg.core` is imported by 200 of them, the constant
`pkg.consts.C` read by 100 through `from pkg.consts import C`, and `pkg.base.Base` subclassed by
200. The program prints, whenever they change, a leaf module's function, C as a reader returns
it, a subclass's inherited method and a function of core as an importer calls it. Rows: a
function body of the leaf, the constant, the base class's method, core's function (with
CORE_FUNCS=N, core has N more functions, all edited by each save). Then, in the largest project,
STREAK saves of the leaf in a row (STREAK_KIND=consts,leaf: those in turn; MIX=1: the
four kinds in turn): the first and last quarter's
median time and the program's resident memory before and after. RUNS saves a row (median).
The garbage collector stays on; the merge period is 0.05 s.
"""
import os, pathlib, statistics, sys, time

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from live_program import LiveProgram, floor  # noqa: E402

build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
SIZES = [int(s) for s in (sys.argv[2] if len(sys.argv) > 2 else "10,400,800").split(",")]
RUNS = int(os.environ.get("RUNS", "5"))
STREAK = int(os.environ.get("STREAK", "100"))

def core_text(v):
    count = int(os.environ.get("CORE_FUNCS", "0"))
    many = "".join(f"\n\ndef g{k}(x):\n    return x + {v}\n" for k in range(count))
    return f"def value():\n    return {v}\n\n\ndef helper(x):\n    return x + 1\n" + many

def consts_text(v):
    return f"C = {v}\nOTHER = 'other'\nLIMIT = 10\n"

def base_text(v):
    return (f"class Base:\n    kind = 'base'\n\n"
            f"    def __init__(self, x=0):\n        self.x = x\n\n"
            f"    def tag(self):\n        return {v}\n")

def leaf_text(v):
    return f"import pkg.core\n\n\ndef value():\n    return {v}\n"

def module_text(i, n):
    """Module i of n: imports a few others, classes, constants, functions."""
    lines = []
    if (i % 2 == 0 and i < 400) or n <= 10:
        lines.append("from pkg import core")
    if (i % 3 == 0 and i < 300) or n <= 10:
        lines.append("from pkg.consts import C")
    if (i % 2 == 1 and i < 400) or n <= 10:
        lines.append("from pkg.base import Base")
    for j in (i - 1, i // 2):
        if 0 <= j < i:
            lines.append(f"from pkg.g{j % 10} import m{j}")
    lines.append("")
    lines.append(f"LIMIT_{i} = {i}")
    lines.append(f"NAMES_{i} = {[f'n{k}' for k in range(5)]!r}")
    lines.append("")
    base = "Base" if ("from pkg.base import Base" in lines) else "object"
    lines.append(f"class K{i}({base}):\n    size = {i}\n\n"
                 f"    def grow(self, y):\n        return y * {i}\n")
    lines.append(f"class P{i}:\n    def __init__(self):\n        self.items = list(range(3))\n\n"
                 f"    def total(self):\n        return sum(self.items) + LIMIT_{i}\n")
    for k in range(6):
        lines.append(f"def f{i}_{k}(x, y=1):\n    total = 0\n    for s in range(y):\n"
                     f"        total += s * x\n    return total + {k}\n")
    if "from pkg.consts import C" in lines:
        lines.append("def get_c():\n    return C\n")
    if "from pkg import core" in lines:
        lines.append("def via_core():\n    return core.value()\n")
    return "\n".join(lines) + "\n"

def make_project(root, n):
    pkg = root / "pkg"
    pkg.mkdir(parents=True)
    (pkg / "__init__.py").write_text("")
    (pkg / "core.py").write_text(core_text(0))
    (pkg / "consts.py").write_text(consts_text(0))
    (pkg / "base.py").write_text(base_text(0))
    (pkg / "leaf.py").write_text(leaf_text(0))
    for g in range(10):
        (pkg / f"g{g}").mkdir()
        (pkg / f"g{g}" / "__init__.py").write_text("")
    for i in range(n):
        (pkg / f"g{i % 10}" / f"m{i}.py").write_text(module_text(i, n))
    imports = "\n".join(f"from pkg.g{i % 10} import m{i}" for i in range(n))
    # the modules that read C, that subclass Base, that import core
    cread = next(i for i in range(n - 1, -1, -1) if "get_c" in module_text(i, n))
    csub = next(i for i in range(n - 1, -1, -1) if "(Base)" in module_text(i, n))
    ccore = next(i for i in range(n - 1, -1, -1) if "via_core" in module_text(i, n))
    (root / "app.py").write_text(f"""\
import sys, time
import pkg.leaf, pkg.core
{imports}
shown = None
print("ready", flush=True)
while True:
    now = (pkg.leaf.value(), m{cread}.get_c(), m{csub}.K{csub}().tag(), m{ccore}.via_core())
    if now != shown:
        shown = now
        sys.stdout.write(f"{{time.time()!r}} {{' '.join(map(str, now))}}\\n")
        sys.stdout.flush()
    time.sleep(0.0005)
""")
    counts = {"core": sum("from pkg import core" in module_text(i, n) for i in range(n)),
              "consts": sum("from pkg.consts import C" in module_text(i, n) for i in range(n)),
              "base": sum("(Base)" in module_text(i, n) for i in range(n))}
    return counts


def rss_kib(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])

class Program(LiveProgram):
    def __init__(self, n):
        super().__init__(build, "tolvane-big-")
        self.counts = make_project(self.root, n)
        self.start(0.05, dropped=("PYTHONDONTWRITEBYTECODE",))
        self.state = {"leaf": 0, "consts": 0, "base": 0, "core": 0}

    def save(self, what):
        self.state[what] += 1
        v = self.state[what]
        path, text = {"leaf": ("pkg/leaf.py", leaf_text), "consts": ("pkg/consts.py", consts_text),
                      "base": ("pkg/base.py", base_text), "core": ("pkg/core.py", core_text)}[what]
        want = [str(self.state[k]) for k in ("leaf", "consts", "base", "core")]
        after = len(self.lines)
        with open(self.root / path, "w") as f:
            f.write(text(v))
        saved = time.time()
        line = self.wait(lambda l: l.split()[1:] == want, after)
        return float(line.split()[0]) - saved, self.root / path

def ms(s):
    return f"{s*1000:.1f} ms"

results = {}
for n in SIZES:
    p = Program(n)
    try:
        row = {}
        for what in os.environ.get("ROWS", "leaf,consts,base,core").split(","):
            p.save(what)  # first save: builds models
            lat, fl = [], []
            for _ in range(RUNS):
                t, path = p.save(what)
                lat.append(t); fl.append(floor([path]))
            row[what] = (statistics.median(lat), max(lat), statistics.median(fl))
        results[n] = row
        print(f"{n} modules (core imported by {p.counts['core']}, C read by {p.counts['consts']}, "
              f"Base subclassed by {p.counts['base']}):", flush=True)
        for what, (med, worst, fl) in row.items():
            print(f"  {what:7}: {ms(med):>9}  worst {ms(worst):>9}  floor {ms(fl)}", flush=True)
        if STREAK and n == max(SIZES):
            rss0 = rss_kib(p.proc.pid)
            times = []
            for k in range(STREAK):
                kinds = (("leaf", "consts", "base", "core") if os.environ.get("MIX")
                         else tuple(os.environ.get("STREAK_KIND", "leaf").split(",")))
                t, _ = p.save(kinds[k % len(kinds)])
                times.append(t)
            rss1 = rss_kib(p.proc.pid)
            q = len(times) // 4
            print(f"  {STREAK} saves in a row: first quarter median "
                  f"{ms(statistics.median(times[:q]))}, last quarter "
                  f"{ms(statistics.median(times[-q:]))}; resident {rss0 / 1024:.1f} -> "
                  f"{rss1 / 1024:.1f} MiB", flush=True)
    finally:
        p.close()
