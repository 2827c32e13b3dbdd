"""Reload latency as the user feels it: the time from a save to the running program's first output
of the new code, beside the floor, `ast.parse` + `compile` of the same text in a fresh
interpreter, measured in the same run.

Usage: /usr/bin/python3 bench/reload_latency.py [build-dir] [--runs N] [--only ROW,...]

The program runs as a user runs it, `python3 -m tolvane run app.py`, and prints (with the wall
clock) what its watched modules give whenever that changes: its main thread polls every half
millisecond, or, in a busy program, the first of its busy threads looks every 10,000 steps. Each
save changes one function's result and is made both in place and with `os.replace` (a temporary
file renamed over the module, as many editors save); saves take turns with the floor's runs, so
that a change in the machine's load falls on both alike. Rows (`--only` picks some):

- `lines`: a one-function edit of modules of 200, 2,000 and 20,000 lines, at the default merge
  period (0.1 s) and at 0.01 s; the file's first save, made as soon as the program shows its
  first output (the watcher may not be up yet, and the model of the loaded text is built then),
  is shown on its own line and left out of the medians. Goals: 200 lines within the merge period + 10 ms, 2,000 within
  the merge period + 1.5 x the floor, 20,000 within the merge period + 1.2 x the floor.
- `definitions`: a small module saved as 2 MB of new functions. Goal: 2 x the floor.
- `busy`: the 200-line edit with 8 threads of the program busy computing (one of them shows the
  new code), beside the same program idle in the same run. Goal: 3 x the idle latency. Beside
  it, the program's own share, measured under plain python3 in the same run: the time from a
  change made by another of its threads to the busy thread's output of it (its turn).
- `burst`: 50 modules of 500 lines saved one right after the other (as a branch checkout writes
  them), to the output that shows all 50 new, from the first save and from the last, beside the
  notice lines each burst printed. The first burst is the files' first saves, which also build
  the models of the texts they were loaded from: it is shown on its own line, and the goal is
  read from the later bursts. Goal: all applied within the merge period + 1.5 x their summed
  floor after the last save, and at most one notice line.

Figures are medians, in milliseconds.
"""
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from live_program import LiveProgram, floor  # noqa: E402
from sources import CLASS, function  # noqa: E402

args = sys.argv[1:]
runs = 5
only = None
if "--runs" in args:
    i = args.index("--runs")
    runs = int(args[i + 1])
    del args[i:i + 2]
if "--only" in args:
    i = args.index("--only")
    only = set(args[i + 1].split(","))
    del args[i:i + 2]
build = pathlib.Path(args[0] if args else "build").resolve()
python = "/usr/bin/python3"

DEFAULT_PERIOD = 0.1
TIMEOUT = 120.0

APP = """\
import sys, threading, time
import {modules}

shown = None


def report():
    global shown
    now = ({expression},)
    if now != shown:
        shown = now
        sys.stdout.write(f"{{time.time()!r}} {{' '.join(map(str, now))}}\\n")
        sys.stdout.flush()


def spin(reporting):
    n = 0
    while True:
        n += 1
        if reporting and n % 10000 == 0:
            report()


for i in range({busy}):
    threading.Thread(target=spin, args=(i == 0,), daemon=True).start()
print("ready", flush=True)
while True:
    if not {busy}:
        report()
    time.sleep(0.0005)
"""





def module_text(lines, version):
    """`version()` giving `version`, then ten-line functions and classes of two methods, in
    turn, up to about `lines` lines."""
    parts = [f"def version():\n    return {version}\n\n\n"]
    count = parts[0].count("\n")
    i = 0
    while count < lines:
        parts.append(CLASS.format(i=i) if i % 2 else function(i))
        count += parts[-1].count("\n")
        i += 1
    return "".join(parts)


def definitions_text(size, version):
    """`version()` giving `version`, then new functions up to `size` bytes."""
    parts = [f"def version():\n    return {version}\n\n\n"]
    length = len(parts[0])
    i = 0
    while length < size:
        parts.append(f"def added_{i}(x, y=2):\n    total = x * y + {i}\n    return total\n\n\n")
        length += len(parts[-1])
        i += 1
    return "".join(parts)


def save(path, text, how):
    """Saves `text` as an editor does (`how`: "in place" or "replace"); the time it is done."""
    path = pathlib.Path(path)
    if how == "in place":
        with open(path, "w") as f:
            f.write(text)
    else:
        temporary = path.with_name("." + path.name + ".tmp")
        with open(temporary, "w") as f:
            f.write(text)
        os.replace(temporary, path)
    return time.time()




class Program(LiveProgram):
    """A program under the engine in its own temporary project."""

    def __init__(self, files, modules, expression, *, period=DEFAULT_PERIOD, busy=0):
        super().__init__(build, "tolvane-latency-", timeout=TIMEOUT)
        for name, text in files.items():
            (self.root / name).write_text(text)
        (self.root / "app.py").write_text(
            APP.format(modules=modules, expression=expression, busy=busy))
        self.start(period)

    def save_and_wait(self, path, text, how, shown):
        """Seconds from the save to the first output whose values equal `shown`."""
        after = len(self.lines)
        saved = save(self.root / path, text, how)
        line = self.wait(lambda line: line.split()[1:] == shown, after)
        return float(line.split()[0]) - saved



def ms(seconds):
    return f"{seconds * 1000:,.1f} ms"


def verdict(value, goal):
    return f"goal <= {ms(goal)}: {'met' if value <= goal else 'NOT met'}"


def edit_latencies(program, path, make_text, version, floor_paths, samples):
    """Runs `samples` saves of each kind, each followed by a floor run; the latencies by kind,
    the floors and the next version."""
    latencies = {"in place": [], "replace": []}
    floors = []
    for _ in range(samples):
        for how in latencies:
            version += 1
            latencies[how].append(
                program.save_and_wait(path, make_text(version), how, [str(version)]))
            floors.append(floor(floor_paths))
    return latencies, floors, version


def lines_rows():
    goals = {200: lambda period, fl: period + 0.010,
             2000: lambda period, fl: period + 1.5 * fl,
             20000: lambda period, fl: period + 1.2 * fl}
    print("One-function edit of a module (save to the program's first output of the new code)")
    for lines, goal_of in goals.items():
        for period in (DEFAULT_PERIOD, 0.01):
            program = Program({"mod.py": module_text(lines, 0)}, "mod", "mod.version()",
                              period=period)
            try:
                # The file's first save also builds the model of the text it was loaded from,
                # and may come before the watcher is up: shown on its own line.
                first = program.save_and_wait("mod.py", module_text(lines, 1), "in place", ["1"])
                latencies, floors, _ = edit_latencies(
                    program, "mod.py", lambda v: module_text(lines, v), 1,
                    [program.root / "mod.py"], runs)
            finally:
                program.close()
            fl = statistics.median(floors)
            goal = goal_of(period, fl)
            print(f"  {lines:>6,} lines, merge period {period:g} s, first save, right after "
                  f"the start: {ms(first)}")
            for how, values in latencies.items():
                value = statistics.median(values)
                print(f"  {lines:>6,} lines, merge period {period:g} s, {how:<8}: {ms(value):>11}"
                      f"  (floor {ms(fl)}, worst {ms(max(values))}; {verdict(value, goal)})")


def definitions_rows():
    print("A small module saved as 2 MB of new functions")
    size = 2 * 1024 * 1024
    latencies, floors = [], []
    # A fresh program for each save: taking the functions out again is a change that cannot be
    # applied (a deleted function).
    for _ in range(max(1, runs // 2)):
        program = Program({"mod.py": definitions_text(0, 0)}, "mod", "mod.version()")
        try:
            latencies.append(program.save_and_wait("mod.py", definitions_text(size, 1),
                                                   "in place", ["1"]))
            floors.append(floor([program.root / "mod.py"]))
        finally:
            program.close()
    fl = statistics.median(floors)
    value = statistics.median(latencies)
    print(f"  added: {ms(value):>11}  (floor {ms(fl)}, {value / fl:.2f} x; "
          f"{verdict(value, 2 * fl)})")


# The busy program under plain python3, its module changing its value every second from a thread
# of its own and saying when: the time to the busy thread's output of the value is the
# program's own share of a busy reload's latency, the turn that its busy thread waits for.
CHANGING = """\
import sys, threading, time
value = 0


def change():
    global value
    for v in range(1, {samples} + 1):
        time.sleep(1)
        changed = time.time()
        value = v
        sys.stderr.write(f"changed {{changed!r}} {{v}}\\n")
        sys.stderr.flush()
    time.sleep(1)  # the last change's turn
    sys.stderr.write("done\\n")
    sys.stderr.flush()


threading.Thread(target=change, daemon=True).start()
"""


def plain_busy_observations(samples):
    """Seconds from a change by another thread to the busy reporting thread's output of it,
    the program under plain python3."""
    with tempfile.TemporaryDirectory(prefix="tolvane-latency-") as folder:
        root = pathlib.Path(folder)
        (root / "changing.py").write_text(CHANGING.format(samples=samples))
        (root / "app.py").write_text(
            APP.format(modules="changing", expression="changing.value", busy=8))
        proc = subprocess.Popen([python, "app.py"], cwd=root, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        changed = {}
        for line in proc.stderr:
            words = line.split()
            if words == ["done"]:
                break
            changed[words[2]] = float(words[1])
        proc.kill()
        out, _ = proc.communicate()
    seen = {words[1]: float(words[0]) for words in map(str.split, out.splitlines())
            if len(words) == 2}
    return [seen[v] - changed[v] for v in changed if v in seen]


def busy_rows():
    print("The 200-line edit, the program idle and with 8 busy threads")
    figures = {}
    for busy in (0, 8, 0, 8):
        program = Program({"mod.py": module_text(200, 0)}, "mod", "mod.version()", busy=busy)
        try:
            latencies, _, _ = edit_latencies(program, "mod.py", lambda v: module_text(200, v), 0,
                                             [program.root / "mod.py"], max(2, runs // 2))
        finally:
            program.close()
        figures.setdefault(busy, []).extend(latencies["in place"] + latencies["replace"])
    plain = plain_busy_observations(max(8, len(figures[8])))
    idle = statistics.median(figures[0])
    value = statistics.median(figures[8])
    print(f"  idle:           {ms(idle):>11}")
    print(f"  8 busy threads: {ms(value):>11}  (worst {ms(max(figures[8]))}; "
          f"{value / idle:.1f} x idle; {verdict(value, 3 * idle)})")
    print(f"  of which the program's own wait, as under plain python3: "
          f"{ms(statistics.median(plain))} (worst {ms(max(plain))}; a change by another thread "
          f"to the busy thread's output)")


def burst_rows():
    count = 50
    print(f"A burst of {count} saved modules of 500 lines (saves to all {count} applied)")
    names = [f"m{i:02d}" for i in range(count)]
    files = {f"{name}.py": module_text(500, 0) for name in names}
    expression = " + ".join(f"{name}.version()" for name in names)
    program = Program(files, ", ".join(names), expression)
    # One list of (from the first save, from the last) per kind of burst.
    bursts = {"first": [], "later": []}
    floors, notices = [], []
    try:
        version = 0
        for how in ["in place"] + ["in place", "replace"] * max(1, runs // 2):
            version += 1
            text = module_text(500, version)
            after = len(program.lines)
            errors = len(program.errors)
            saved = [save(program.root / f"{name}.py", text, how) for name in names]
            line = program.wait(lambda line: line.split()[1:] == [str(version * count)], after)
            shown = float(line.split()[0])
            bursts["later" if version > 1 else "first"].append(
                (shown - saved[0], shown - saved[-1]))
            floors.append(floor([program.root / f"{name}.py" for name in names]))
            time.sleep(1.0)  # the next burst is a burst of its own
            notices.append(len(program.errors) - errors)
    finally:
        program.close()
    fl = statistics.median(floors)
    goal = DEFAULT_PERIOD + 1.5 * fl
    print(f"  first saves of the files (models of the loaded texts built too): "
          f"{ms(bursts['first'][0][0])} from the first save, {ms(bursts['first'][0][1])} from "
          f"the last")
    later = bursts["later"]
    for label, values in (("first save", [first for first, _ in later]),
                          ("last save", [last for _, last in later])):
        value = statistics.median(values)
        print(f"  from the {label:<10}: {ms(value):>11}  (summed floor {ms(fl)}, "
              f"{(value - DEFAULT_PERIOD) / fl:.2f} x after the merge period, "
              f"worst {ms(max(values))}; {verdict(value, goal)})")
    print(f"  notice lines per burst: {max(notices)} at most (goal <= 1: "
          f"{'met' if max(notices) <= 1 else 'NOT met'})")


if __name__ == "__main__":
    rows = {"lines": lines_rows, "definitions": definitions_rows, "busy": busy_rows,
            "burst": burst_rows}
    for key, row in rows.items():
        if only is None or key in only:
            row()
