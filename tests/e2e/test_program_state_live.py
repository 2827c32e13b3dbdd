"""State that a running program builds up in objects its modules' top levels made (files it
holds open, counters, ...), across saves of those modules: a save keeps what the program wrote
and counted, as a user who edits one function expects, and what a fresh python3 run of the saved
files shows for the rest."""

import re

LOGS = """\
import logging
import pathlib

log = logging.getLogger("app")
log.setLevel(logging.INFO)
log.addHandler(logging.FileHandler("handler.log", mode="w"))
OUT = open("out.log", "w"{options})
OUT.write("header\\n")
PATH = pathlib.Path("path.log").open("w+")


def write(line):
    log.info(line)
    for file in (OUT, PATH):
        file.write(line + "\\n")
        file.flush()


def label():
    return "{label}"
"""


# A save's run of the module's text opens the logs again: the program's files are not emptied
# (nor left with NUL bytes where the program's own objects go on writing), also where the save
# edits the statement that opens one, whose new object goes on after the program's lines.
def test_a_save_leaves_the_files_the_program_writes_whole(project):
    module = project.file("logs.py", LOGS.format(options="", label="v0"))
    project.file("main.py", """
        import os, time
        import logs
        n = 0
        while not os.path.exists("halt"):
            n += 1
            logs.write(f"tick {n}")
            print(logs.label(), flush=True)
            time.sleep(0.02)
        """)
    program = project.run("main.py")
    program.wait_for("v0")
    program.save_until(module, LOGS.format(options="", label="v1"), "v1")
    program.save_until(module, LOGS.format(options="", label="v2"), "v2")
    program.save_until(module, LOGS.format(options=", buffering=1", label="v3"), "v3")
    (project.root / "halt").write_text("")
    assert program.finish() == 0, program.describe()
    for name in ("handler.log", "out.log", "path.log"):
        data = (project.root / name).read_bytes()
        assert b"\0" not in data, name
        ticks = [int(n) for n in re.findall(rb"^tick (\d+)$", data, re.M)]
        # (While a save's run adds its handler again, until it is taken out as the run ends, a
        # record the program logs then may reach the file twice.)
        if name == "handler.log":
            ticks = sorted(set(ticks))
        assert ticks == list(range(1, len(program.lines) + 1)), (name, ticks[-5:])
    assert (project.root / "out.log").read_text().startswith("header\ntick 1\n")


IDS = """\
import itertools


def fmt(i):
    return "{prefix}" + str(i)


def keep(i):
    return i % 2 == 1


IDS = map(fmt, itertools.count(1))
ODD = filter(keep, itertools.count(1))
PAIRS = itertools.starmap(lambda a, b: a + b, zip(itertools.count(1), itertools.count(1)))
TABLE = list(map(fmt, range(2)))
"""


# An iterator that a top-level statement made over a function calls the function as it is
# advanced: an edit of the function's code alone gives the program's iterator the new code, and
# it goes on from where it is (no id is handed out twice); a value the statement computed by
# calling the function follows the edit.
def test_a_lazy_iterator_over_an_edited_function_goes_on_from_where_it_is(project):
    module = project.file("ids.py", IDS.format(prefix="A-"))
    project.file("main.py", """
        import os, time
        import ids
        while not os.path.exists("halt"):
            print(next(ids.IDS), next(ids.ODD), next(ids.PAIRS), *ids.TABLE, flush=True)
            time.sleep(0.02)
        """)
    program = project.run("main.py")
    program.wait_for("A-3 5 6 A-0 A-1")
    program.save_until(module, IDS.format(prefix="B-"), lambda line: line.endswith("B-0 B-1"))
    (project.root / "halt").write_text("")
    assert program.finish() == 0, program.describe()
    rows = [line.split() for line in program.lines if len(line.split()) == 5]
    ids = [int(row[0][2:]) for row in rows]
    assert ids == list(range(1, len(ids) + 1)), ids
    assert [int(row[1]) for row in rows] == list(range(1, 2 * len(rows), 2)), program.describe()
    assert [int(row[2]) for row in rows] == list(range(2, 2 * len(rows) + 1, 2))
    first_new = next(i for i, row in enumerate(rows) if row[0].startswith("B-"))
    assert all(row[0].startswith("B-") for row in rows[first_new:]), rows
