"""How soon a save reaches a program under `python3 -m tolvane run`, and what the engine's haste
leaves the program: the merge period is the only settling wait, a save written in parts within
it applies whole, and the program's code that a reload runs sees the collector as the program
set it."""
import statistics
import time

# Prints what `m.value()` gives whenever it changes, with the wall clock.
WATCHING = """\
    import sys, time
    {prelude}
    import m
    shown = None
    while True:
        now = m.value()
        if now != shown:
            shown = now
            sys.stdout.write(f"{{time.time()!r}} now {{now}}\\n")
            sys.stdout.flush()
        time.sleep(0.001)
    """


def watching(project, prelude="", env=None):
    project.file("app.py", WATCHING.format(prelude=prelude))
    program = project.run("app.py", env=env)
    program.wait_for(lambda line: line.endswith(" now 0"))
    return program


def value_module(value, prelude=""):
    return f"{prelude}def value():\n    return {value!r}\n"


def test_a_reload_waits_for_the_merge_period_only(project):
    project.file("m.py", value_module(0))
    program = watching(project, env={"ZT_MERGEEVENTSPERIOD": "0.01"})
    program.save_until(project.root / "m.py", value_module(1), lambda l: l.endswith(" now 1"))
    latencies = []
    for value in range(2, 9):
        start = len(program.lines)
        with open(project.root / "m.py", "w") as f:
            f.write(value_module(value))
        saved = time.time()
        found = program.wait_for(lambda line: line.endswith(f" now {value}"), after=start)
        latencies.append(float(program.lines[found].split()[0]) - saved)
    # The sandbox once waited 0.1 s for every file to settle, whatever the merge period.
    assert statistics.median(latencies) < 0.08, latencies


def test_a_save_written_in_parts_within_the_merge_period_applies_whole(project):
    project.file("m.py", value_module(0))
    program = watching(project)
    program.save_until(project.root / "m.py", value_module(1), lambda l: l.endswith(" now 1"))
    whole = value_module("whole", prelude="LIMIT = 10\n")
    start = len(program.lines)
    with open(project.root / "m.py", "w") as f:
        f.write(whole[:14])
        f.flush()
        time.sleep(0.03)
        f.write(whole[14:])
    program.wait_for(lambda line: line.endswith(" now whole"), after=start)
    time.sleep(0.3)  # a later reload of the same save would show now
    assert "Error" not in program.stderr and "Traceback" not in program.stderr, program.describe()


def test_the_code_a_reload_runs_sees_the_collector_as_the_program_set_it(project):
    for prelude, enabled in (("import gc", True), ("import gc; gc.disable()", False)):
        project.file("m.py", value_module(0))
        program = watching(project, prelude=prelude)
        # The new module body runs in the reload: it records what it sees.
        program.save_until(project.root / "m.py",
                           value_module(1, prelude="import gc\nSEEN = gc.isenabled()\n")
                           .replace("return 1", "return ('seen', SEEN)"),
                           lambda line: " now ('seen'," in line)
        assert program.lines[-1].endswith(f"now ('seen', {enabled})"), program.describe()
        program.stop()


def test_a_first_reload_s_imports_are_made_early_in_the_merge_period(project):
    project.file("m.py", value_module(0))
    project.file("app.py", """\
        import sys, time
        import m
        shown = None
        while True:
            now = (m.value(), "dataclasses" in sys.modules, "difflib" in sys.modules)
            if now != shown:
                shown = now
                print(repr(time.time()), "now", *now, flush=True)
            time.sleep(0.001)
        """)
    program = project.run("app.py", env={"ZT_MERGEEVENTSPERIOD": "0.5"})
    program.wait_for(lambda line: line.endswith("now 0 False False"))
    # Made after the period, they would delay the reload, which waits for them.
    program.save_until(project.root / "m.py", value_module(1), lambda l: " now 1 " in l)
    seen = {" ".join(line.split()[1:]): float(line.split()[0]) for line in program.lines}
    assert seen["now 1 True True"] - seen["now 0 True True"] > 0.25, program.describe()


# A module of many functions that every other module imports: a save that edits all of them.
HUB = "def value():\n    return {v}\n" + "".join(
    f"\n\ndef g{k}(x):\n    return x + {{v}}\n" for k in range(100))


# An importer of the hub, of some functions and a class.
USER = "import hub\n\n\nclass Shape:\n" + "".join(
    f"    def m{k}(self):\n        return hub.g{k}({k})\n\n" for k in range(8)) + "".join(
    f"\ndef f{k}():\n    return hub.value() * {k}\n\n" for k in range(8))


def hub_save_latency(project, folder, importers):
    """Median seconds from a save of all the hub's functions to the program's output of them,
    the hub imported by `importers` modules of the program."""
    project.file(f"{folder}/hub.py", HUB.format(v=0))
    for i in range(importers):
        project.file(f"{folder}/user{i}.py", USER)
    users = "".join(f"    import user{i}\n" for i in range(importers))
    project.file(f"{folder}/app.py", users + WATCHING.format(prelude="").replace(
        "    import m\n", "").replace("m.value()", "user0.hub.value()"))
    program = project.run(f"{folder}/app.py", env={"ZT_MERGEEVENTSPERIOD": "0.01"})
    program.wait_for(lambda line: line.endswith(" now 0"))
    path = project.root / folder / "hub.py"
    program.save_until(path, HUB.format(v=1), lambda l: l.endswith(" now 1"))
    latencies = []
    for value in range(2, 8):
        start = len(program.lines)
        with open(path, "w") as f:
            f.write(HUB.format(v=value))
        saved = time.time()
        found = program.wait_for(lambda line: line.endswith(f" now {value}"), after=start)
        latencies.append(float(program.lines[found].split()[0]) - saved)
    program.stop()
    return statistics.median(latencies)


def test_a_save_of_a_module_many_import_scans_the_others_once(project):
    few = hub_save_latency(project, "few", 5)
    many = hub_save_latency(project, "many", 300)
    # Each of the hub's functions once scanned every module that imports it, and what each
    # of those keeps of results: 60 ms more with 300 importers, where 300 modules' scan is 2 ms.
    assert many - few < 0.025, (few, many)
