"""Saves of big, class-heavy modules as the user feels them: the time from a save to the running
program's first output of the new code, beside the floor (`ast.parse` + `compile` of the saved
text in a fresh interpreter, measured in the same run), the collector on.

Usage: /usr/bin/python3 bench/class_saves.py [build-dir] [--before other-build-dir] [--runs N]
                                             [--only classes,star] [--classes N]

Rows (`--only` picks some):

- `classes`: a module of 2,000 small classes (a docstring, a class constant and two methods
  each, about 20,000 lines) whose save changes one function's result. Goal: the merge period +
  1.2 x the floor.
- `steps`: the same save applied in the benchmark's own process (the module update as the
  patcher runs it, parsing and compiling included, nothing read ahead), beside `ast.parse` +
  `compile` of the text; rounds of each build in a process of its own, taking turns.
- `star`: a constant of a module that 40 modules bind by `from base import *`, saved with a new
  value, beside the same save with no star reader: what each reader adds.

With `--before`, each program also runs under the other build, and the saves of the two take
turns, so that a change in the machine's load falls on both alike. Figures are medians, in
milliseconds, at a merge period of 0.05 s.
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
from sources import CLASS  # noqa: E402

args = sys.argv[1:]


def option(name, default, convert=str):
    if name in args:
        i = args.index(name)
        value = convert(args[i + 1])
        del args[i:i + 2]
        return value
    return default


runs = option("--runs", 7, int)
only = option("--only", None, lambda v: set(v.split(",")))
before = option("--before", None, lambda v: pathlib.Path(v).resolve())
count = option("--classes", 2000, int)
child_steps = option("--child-steps", None, int)
build = pathlib.Path(args[0] if args else "build").resolve()
python = "/usr/bin/python3"
PERIOD = 0.05
TIMEOUT = 120.0
READERS = 40

# The loop is in a function: a save that changes what the main file's top level reads would
# run the statements above a top-level loop again.
APP = """\
import sys, time
import {modules}


def main():
    shown = None
    print("ready", flush=True)
    while True:
        now = {expression}
        if now != shown:
            shown = now
            sys.stdout.write(f"{{time.time()!r}} {{now}}\\n")
            sys.stdout.flush()
        time.sleep(0.0005)


if __name__ == "__main__":
    main()
"""




def classes_text(version):
    return f"def version():\n    return {version}\n\n\n" + "".join(
        CLASS.format(i=i) for i in range(count))


def base_text(version):
    return f"LIMIT = {version}\n\n\ndef helper(x):\n    return x + LIMIT\n"


READER = "from base import *\n\n\ndef limit():\n    return LIMIT\n"




class Program(LiveProgram):
    """A program under the engine of `build_dir` in its own temporary project."""

    def __init__(self, build_dir, files, modules, expression):
        super().__init__(build_dir, "tolvane-class-saves-", timeout=TIMEOUT)
        for name, text in files.items():
            (self.root / name).write_text(text)
        (self.root / "app.py").write_text(APP.format(modules=modules, expression=expression))
        self.start(PERIOD)

    def cpu(self):
        """The processor seconds the program has used, all its threads together."""
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def save_and_wait(self, path, text, shown):
        """Seconds from the save to the first output equal to `shown`; the processor seconds
        the program used meanwhile go to `self.used`."""
        after, notices = len(self.lines), len(self.errors)
        before = self.cpu()
        with open(self.root / path, "w") as f:
            f.write(text)
        saved = time.time()
        line = self.wait(lambda line: line.split()[1:] == [shown], after)
        self.used = self.cpu() - before
        # The first save of a file may say that the sources cache is being built.
        if any("Building cache" not in e for e in self.errors[notices:]):
            sys.exit("the program printed notices:\n" + "\n".join(self.errors[-30:]))
        try:
            return float(line.split()[0]) - saved
        except ValueError:
            sys.exit("odd line: " + repr(self.lines[-10:]) + repr(self.errors[-10:]))



def ms(seconds):
    return f"{seconds * 1000:8.1f} ms"


def builds():
    return [("this build", build)] + ([("before", before)] if before else [])


def paired(make, save, samples):
    """The latencies of `samples` saves in each build's program, taking turns, and the floors
    (of the first build's files) measured between them."""
    programs = [(label, make(directory)) for label, directory in builds()]
    figures = {label: [] for label, _ in programs}
    used = {label: [] for label, _ in programs}
    floors = []
    try:
        for version in range(1, samples + 2):
            # Each build goes first in turn.
            for label, program in (programs if version % 2 else programs[::-1]):
                seconds, paths = save(program, version)
                if version > 1:  # the first save also builds the model of the loaded text
                    figures[label].append(seconds)
                    used[label].append(program.used)
            floors.append(floor(paths))
    finally:
        for _, program in programs:
            program.close()
    return figures, statistics.median(floors), used


def classes_row():
    print(f"A save of a module of {count:,} small classes "
          f"({classes_text(0).count(chr(10)):,} lines), merge period {PERIOD:g} s")

    def make(directory):
        return Program(directory, {"many.py": classes_text(0)}, "many", "many.version()")

    def save(program, version):
        return (program.save_and_wait("many.py", classes_text(version), str(version)),
                [program.root / "many.py"])

    figures, fl, used = paired(make, save, runs)
    goal = PERIOD + 1.2 * fl
    for label, values in figures.items():
        value = statistics.median(values)
        print(f"  {label:<10}: {ms(value)}  (floor {ms(fl).strip()}, "
              f"{(value - PERIOD) / fl:.2f} x beyond the period, worst {ms(max(values)).strip()}; "
              f"goal <= {ms(goal).strip()}: {'met' if value <= goal else 'NOT met'}); "
              f"processor time {ms(statistics.median(used[label])).strip()}")


def star_row():
    print(f"A constant that {READERS} modules bind by `from base import *`, "
          f"merge period {PERIOD:g} s")
    results = {}
    for readers in (0, READERS):
        names = [f"reader{i}" for i in range(readers)]
        files = {"base.py": base_text(0), **{f"{n}.py": READER for n in names}}
        modules = ", ".join(["base"] + names)
        expression = " + ".join(["base.LIMIT"] + [f"{n}.limit()" for n in names])

        def make(directory):
            return Program(directory, files, modules, expression)

        def save(program, version):
            shown = str(version * (readers + 1))
            return (program.save_and_wait("base.py", base_text(version), shown),
                    [program.root / "base.py"])

        results[readers] = paired(make, save, runs)[0]
    for label, _ in builds():
        alone = statistics.median(results[0][label])
        read = statistics.median(results[READERS][label])
        print(f"  {label:<10}: no reader {ms(alone)}, {READERS} star readers {ms(read)}: "
              f"{(read - alone) / READERS * 1e3:.2f} ms a reader")


def child_steps_figures(samples):
    """In this process, with this build: the median milliseconds of the module update of a
    save and of `ast.parse` + `compile` of its text, taking turns; printed as two numbers."""
    import ast
    import gc
    root = pathlib.Path(__file__).resolve().parents[1]
    sys.path[:0] = [str(build / "python"), str(root / "tests" / "fixtures" / "module")]
    from engine import Engine
    assert gc.isenabled()
    with tempfile.TemporaryDirectory(prefix="tolvane-class-steps-") as folder:
        folder = pathlib.Path(folder)
        path = folder / "many.py"
        path.write_text(classes_text(0))
        sys.path.insert(0, str(folder))
        engine = Engine(folder).publish()
        module, _ = engine.import_file(path, "many")
        updates, floors = [], []
        for version in range(1, samples + 2):
            text = classes_text(version)
            path.write_text(text)
            start = time.perf_counter()
            compile(ast.parse(text, str(path)), str(path), "exec")
            parsed = time.perf_counter()
            actions = engine.apply(path)
            done = time.perf_counter()
            assert [str(a) for a in actions] == ["Update Module: many",
                                                 "Update Function: many.version"], actions
            assert module.version() == version
            if version > 1:
                floors.append((parsed - start) * 1e3)
                updates.append((done - parsed) * 1e3)
        Engine.withdraw()
    print(statistics.median(updates), statistics.median(floors))


def steps_row():
    print(f"The module update of a save of the module of {count:,} classes, in process "
          f"(medians of {runs} saves a round)")
    figures = {label: ([], []) for label, _ in builds()}
    for round_ in range(3):
        for label, directory in (builds() if round_ % 2 == 0 else builds()[::-1]):
            out = subprocess.run([python, __file__, str(directory), "--child-steps", str(runs),
                                  "--classes", str(count)], capture_output=True, text=True)
            if out.returncode:
                sys.exit(out.stderr)
            update, fl = map(float, out.stdout.split())
            figures[label][0].append(update)
            figures[label][1].append(fl)
    for label, (updates, floors) in figures.items():
        print(f"  {label:<10}: update {min(updates):7.1f}-{max(updates):7.1f} ms, "
              f"parse + compile {min(floors):6.1f}-{max(floors):6.1f} ms, update beyond it "
              f"{statistics.median(u - f for u, f in zip(updates, floors)):6.1f} ms "
              f"(median of the rounds)")


if __name__ == "__main__" and child_steps is not None:
    child_steps_figures(child_steps)
elif __name__ == "__main__":
    for key, row in {"classes": classes_row, "steps": steps_row, "star": star_row}.items():
        if only is None or key in only:
            row()
