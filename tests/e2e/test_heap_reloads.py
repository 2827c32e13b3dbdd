"""Saves in programs that hold big heaps, under `python3 -m tolvane run`: the time from a save to
the program's first output of the new code grows with what the save changes, not with what the
program filled since its modules ran (a module-level cache of many entries)."""
import statistics
import time

# `CACHE = {}` at the top level, filled by the program as it runs; `value()` is what saves edit.
CACHED = """\
CACHE = {{}}


def remember(key, value):
    CACHE[key] = value


def value():
    return {value}
"""

# Fills the cache with `entries` entries, timing it, then shows `cached.value()` whenever it
# changes, with the wall clock.
FILLING = """\
import sys, time
import cached
started = time.perf_counter()
for i in range({entries}):
    cached.remember(i, (i, "v"))
print("filled", time.perf_counter() - started, flush=True)
shown = None
while True:
    now = cached.value()
    if now != shown:
        shown = now
        sys.stdout.write(f"{{time.time()!r}} now {{now}}\\n")
        sys.stdout.flush()
    time.sleep(0.001)
"""


def save_latency(program, path, text):
    """Median seconds from a save of `text(value)` to the program's output of ` now {value}`,
    over four saves after a first one; the program is stopped then."""
    program.save_until(path, text(1), lambda l: l.endswith(" now 1"), timeout=60)
    latencies = []
    for value in range(2, 6):
        start = len(program.lines)
        with open(path, "w") as f:
            f.write(text(value))
        saved = time.time()
        found = program.wait_for(lambda line: line.endswith(f" now {value}"), after=start,
                                 timeout=60)
        latencies.append(float(program.lines[found].split()[0]) - saved)
    program.stop()
    return statistics.median(latencies)


def cache_save_latency(project, folder, entries):
    """Median seconds from a save of `value()` to the program's output of it, with the cache
    filled with `entries` entries; the seconds the program took to fill it."""
    path = project.file(f"{folder}/cached.py", CACHED.format(value=0))
    project.file(f"{folder}/app.py", FILLING.format(entries=entries))
    program = project.run(f"{folder}/app.py", env={"ZT_MERGEEVENTSPERIOD": "0.01"})
    program.wait_for(lambda line: line.endswith(" now 0"), timeout=60)
    filled = float(program.lines[0].split()[1])
    return save_latency(program, path, lambda value: CACHED.format(value=value)), filled


def test_a_kept_cache_of_many_entries_is_not_compared_entry_by_entry(project):
    small, _ = cache_save_latency(project, "small", 1000)
    big, filled = cache_save_latency(project, "big", 200_000)
    # The save keeps `CACHE` (its statement did not change): its entries against the run's
    # empty dict once made a deletion, a search for users and log records each, about twenty
    # times the program's own time to fill them; the reload still mirrors them.
    assert big - small < 12 * filled, (small, big, filled)


# A main file whose top level computes a table that differs from run to run, then shows
# `value()` whenever it changes; saves edit `value()`.
TABLE = """\
import random, sys, time
started = time.perf_counter()
NOISE = {{i: random.random() for i in range({entries})}}
made = time.perf_counter() - started


def value():
    return {value}


if __name__ == "__main__":
    print("made", made, flush=True)
    shown = None
    while True:
        now = value()
        if now != shown:
            shown = now
            sys.stdout.write(f"{{time.time()!r}} now {{now}}\\n")
            sys.stdout.flush()
        time.sleep(0.001)
"""


def table_save_latency(project, folder, entries):
    """Median seconds from a save of the main file's `value()` to the program's output of it,
    its top level computing a table of `entries` entries; the seconds that table took."""
    path = project.file(f"{folder}/app.py", TABLE.format(entries=entries, value=0))
    program = project.run(f"{folder}/app.py", env={"ZT_MERGEEVENTSPERIOD": "0.01"})
    program.wait_for(lambda line: line.endswith(" now 0"), timeout=60)
    made = float(program.lines[0].split()[1])
    return save_latency(program, path,
                        lambda value: TABLE.format(entries=entries, value=value)), made


def test_a_kept_table_of_many_entries_that_the_main_file_computes_again_is_not_compared(project):
    small, _ = table_save_latency(project, "small", 1000)
    big, made = table_save_latency(project, "big", 100_000)
    # The save runs the top level again (the table is made anew, as in a fresh run) and keeps
    # the program's `NOISE`: its entries, all different from the run's, once made an update
    # and a search for users each, about thirty times the time that the table takes to make.
    assert big - small < 16 * made, (small, big, made)
