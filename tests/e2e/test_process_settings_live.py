"""Settings of the process that a module's top level makes (the random numbers' seed, the
recursion limit, the working folder, the decimal context, ...), beside what python3 gives for the
saved files: a save whose run makes them again leaves the program's own settings, and an edited
statement sets them as a fresh run would."""
import random
import time

import pytest


SEEDED = """
import random
SEED = {seed}
random.seed(SEED)

def tag():
    return "{tag}"
"""

DRAWS = """
import random, time
import seeded
n = 0
while True:
    print(seeded.tag(), n, random.randint(0, 10**9), flush=True)
    n += 1
    time.sleep(0.02)
"""


def draws(seed, count):
    made = random.Random(seed)
    return [made.randint(0, 10**9) for _ in range(count)]


def test_an_unrelated_edit_keeps_the_programs_random_sequence_and_a_new_seed_seeds(project):
    # python3 seeds once, as the module is imported: the n-th number the program draws is the
    # n-th of seed 1's sequence, whatever the module's functions say. An edit of `tag` does not
    # take the program back to the start of the sequence; an edited seed (the name that the
    # seeding line reads) seeds, as a fresh run of the saved text does, and the program draws
    # seed 2's numbers from there on.
    module = project.file("seeded.py", SEEDED.format(seed=1, tag="a"))
    project.file("main.py", DRAWS)
    program = project.run("main.py")
    program.wait_for(lambda line: line.startswith("a 12 "))
    start = program.save_until(module, SEEDED.format(seed=1, tag="b"),
                               lambda line: line.startswith("b "))
    program.wait_for(lambda line: line.startswith("b "), after=start + 10)
    expected = draws(1, 10_000)
    drawn = [(tag, int(n), int(value)) for tag, n, value in map(str.split, program.lines)]
    assert [(n, value) for tag, n, value in drawn[:13] if value != expected[n]] == [], \
        program.describe()
    # A number that the program draws while the save's run runs may be drawn again once the
    # run has ended (its seeding is undone then): the sequence goes on from where it was.
    later = [value for tag, n, value in drawn[start + 2:]]
    at = expected.index(later[0])
    assert start - 1 <= at <= start + 2 and later == expected[at:at + len(later)], \
        program.describe()
    start = program.save_until(module, SEEDED.format(seed=2, tag="c"),
                               lambda line: line.startswith("c "))
    program.wait_for(lambda line: line.startswith("c "), after=start + 20)
    second = draws(2, 200)
    values = [int(line.split()[2]) for line in program.lines]
    assert second[0] in values, program.describe()
    after = values[values.index(second[0]):]
    assert after[:20] == second[:20], program.describe()


def test_a_seed_read_under_another_spelling_of_the_edited_name_seeds(project):
    # `ＳＥＥＤ` is the name `SEED` (identifiers are read in their normal form): the seeding line
    # reads the edited statement's name, as a fresh run of the saved text shows.
    text = SEEDED.replace("random.seed(SEED)", "random.seed(\uff33\uff25\uff25\uff24)")
    module = project.file("seeded.py", text.format(seed=1, tag="a"))
    project.file("main.py", DRAWS)
    program = project.run("main.py")
    program.wait_for(lambda line: line.startswith("a 3 "))
    start = program.save_until(module, text.format(seed=2, tag="c"),
                               lambda line: line.startswith("c "))
    program.wait_for(lambda line: line.startswith("c "), after=start + 20)
    second = draws(2, 200)
    values = [int(line.split()[2]) for line in program.lines]
    assert second[0] in values, program.describe()
    after = values[values.index(second[0]):]
    assert after[:20] == second[:20], program.describe()


SETTINGS = """
import locale, logging, os, signal, socket, sys, threading, time
sys.setrecursionlimit({limit})
sys.set_int_max_str_digits(5000)
sys.dont_write_bytecode = True
sys.path.insert(0, "extra-folder")
socket.setdefaulttimeout(5.0)
logging.disable(logging.INFO)
threading.stack_size(1 << 20)
os.umask(0o077)
locale.setlocale(locale.LC_ALL, "C")
os.environ["MODE"] = "module"
os.environ["TZ"] = "AAA3"
time.tzset()
signal.alarm(100)
os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), "first"))

def tag():
    return "{tag}"
"""

PROGRAM = """
import locale, logging, os, signal, socket, sys, threading, time
os.makedirs("first", exist_ok=True)
os.makedirs("later", exist_ok=True)
import settings
started = time.monotonic()
sys.setrecursionlimit(3000)
sys.set_int_max_str_digits(7000)
sys.dont_write_bytecode = False
socket.setdefaulttimeout(9.0)
logging.disable(logging.NOTSET)
threading.stack_size(0)
os.umask(0o022)
locale.setlocale(locale.LC_NUMERIC, "C.UTF-8")
os.environ["MODE"] = "program"
os.environ["TZ"] = "BBB-2"
time.tzset()
os.chdir("../later")
def umask():
    with open("/proc/self/status") as status:
        return next(line.split()[1] for line in status if line.startswith("Umask:"))

def stack_size():
    size = threading.stack_size()  # which sets the default size
    threading.stack_size(size)
    return size

while True:
    # The alarm that the import set runs down from then on.
    left = signal.getitimer(signal.ITIMER_REAL)[0]
    print(settings.tag(), sys.getrecursionlimit(), sys.get_int_max_str_digits(),
          sys.dont_write_bytecode, sys.path.count("extra-folder"), socket.getdefaulttimeout(),
          logging.root.manager.disable, stack_size(), umask(),
          locale.setlocale(locale.LC_NUMERIC), os.environ["MODE"], time.tzname[0],
          abs(100 - left - (time.monotonic() - started)) < 0.3, os.path.basename(os.getcwd()),
          flush=True)
    time.sleep(0.05)
"""

PROGRAMS_OWN = "3000 7000 False 1 9.0 0 0 0022 C.UTF-8 program BBB True later"


def test_settings_the_program_changed_later_stay_and_an_edited_one_takes_effect(project):
    # A fresh run of the saved files sets them at the import and then as the program's code
    # says: a save of the module in an unrelated function leaves what the program set later; a
    # save that edits the recursion limit's statement sets that limit, and only that one.
    module = project.file("settings.py", SETTINGS.format(limit=5000, tag="a"))
    project.file("main.py", PROGRAM)
    program = project.run("main.py")
    program.wait_for("a " + PROGRAMS_OWN)
    program.wait_for(lambda line: line.startswith("a "), after=10)  # the alarm runs down
    start = program.save_until(module, SETTINGS.format(limit=5000, tag="b"),
                               lambda line: line.startswith("b "))
    program.wait_for(lambda line: line.startswith("b "), after=start + 3)
    assert {line for line in program.lines[start:]} == {"b " + PROGRAMS_OWN}, \
        program.describe()
    start = program.save_until(module, SETTINGS.format(limit=6000, tag="c"),
                               lambda line: line.startswith("c "))
    program.wait_for(lambda line: line.startswith("c "), after=start + 3)
    assert {line for line in program.lines[start:] if line.startswith("c ")} == \
        {"c " + PROGRAMS_OWN.replace("3000", "6000")}, program.describe()


ARITHMETIC = """
import decimal
decimal.setcontext(decimal.Context(prec={prec}))

def tag():
    return "{tag}"
"""


def test_a_saved_decimal_context_reaches_the_main_thread_and_an_unchanged_one_does_not(project):
    # A fresh run's `decimal.setcontext(...)` sets the context that the main thread computes
    # with; the program then sets its own precision. An edit of `tag` leaves that precision,
    # and an edit of the statement sets the new context's, as a fresh run of the saved text
    # does, although the save's run is on another thread.
    module = project.file("arith.py", ARITHMETIC.format(prec=5, tag="a"))
    project.file("main.py", """
        import decimal, time
        import arith
        decimal.getcontext().prec = 12
        while True:
            print(arith.tag(), len(str(decimal.Decimal(1) / decimal.Decimal(3))) - 2, flush=True)
            time.sleep(0.05)
    """)
    program = project.run("main.py")
    program.wait_for("a 12")
    start = program.save_until(module, ARITHMETIC.format(prec=5, tag="b"), "b 12")
    program.wait_for(lambda line: line.startswith("b "), after=start + 3)
    assert {line for line in program.lines[start:]} == {"b 12"}, program.describe()
    start = program.save_until(module, ARITHMETIC.format(prec=8, tag="c"),
                               lambda line: line.startswith("c "))
    program.wait_for(lambda line: line.startswith("c "), after=start + 3)
    assert {line for line in program.lines[start:] if line.startswith("c ")} == {"c 8"}, \
        program.describe()


NUMPY_SEEDED = """
import numpy
numpy.random.seed(7)

def tag():
    return "{tag}"
"""


def test_an_unrelated_edit_keeps_numpys_global_random_sequence(project):
    # As with the `random` module: numpy's global generator is seeded once, at the import, in a
    # fresh run; a save of an unrelated function does not take it back to the seed's start.
    numpy = pytest.importorskip("numpy")
    module = project.file("npseeded.py", NUMPY_SEEDED.format(tag="a"))
    project.file("main.py", """
        import time
        import numpy
        import npseeded
        while True:
            print(npseeded.tag(), numpy.random.randint(0, 10**9), flush=True)
            time.sleep(0.02)
    """)
    program = project.run("main.py")
    program.wait_for(lambda line: line.startswith("a "), after=5)
    start = program.save_until(module, NUMPY_SEEDED.format(tag="b"),
                               lambda line: line.startswith("b "))
    program.wait_for(lambda line: line.startswith("b "), after=start + 10)
    expected = list(numpy.random.RandomState(7).randint(0, 10**9, size=10_000))
    values = [int(line.split()[1]) for line in program.lines]
    later = values[start + 2:]
    at = expected.index(later[0])
    assert start - 1 <= at <= start + 2 and later == expected[at:at + len(later)], \
        program.describe()


DIAGNOSED = """
import faulthandler, gc, sys, tracemalloc
sys.setswitchinterval(0.01)
gc.set_threshold(900, 9, 9)
tracemalloc.start({frames})
faulthandler.enable()

def tag():
    return "{tag}"
"""


def test_the_collectors_thresholds_memory_tracing_and_faulthandler_stay_as_the_program_set(
        project):
    # The save's run set the switch interval and the thresholds back to the module's, started
    # the tracing of memory blocks that the program had stopped (which slows it and holds
    # memory) and enabled faulthandler again; an edited `tracemalloc.start(7)` starts it with 7 frames, as a fresh
    # run of the saved text does.
    module = project.file("diagnosed.py", DIAGNOSED.format(frames=5, tag="a"))
    project.file("main.py", """
        import faulthandler, gc, sys, time, tracemalloc
        import diagnosed
        sys.setswitchinterval(0.02)
        gc.set_threshold(1000, 10, 10)
        tracemalloc.stop()
        faulthandler.disable()
        while True:
            print(diagnosed.tag(), *gc.get_threshold(), tracemalloc.is_tracing(),
                  tracemalloc.get_traceback_limit(), faulthandler.is_enabled(), flush=True)
            # The engine lowers it while it reloads: shown apart.
            print("interval", sys.getswitchinterval(), flush=True)
            time.sleep(0.05)
    """)
    program = project.run("main.py")
    program.wait_for("a 1000 10 10 False 5 False")
    start = program.save_until(module, DIAGNOSED.format(frames=5, tag="b"),
                               lambda line: line.startswith("b "))
    program.wait_for(lambda line: line.startswith("b "), after=start + 6)
    assert {line for line in program.lines[start:] if line.startswith("b ")} == \
        {"b 1000 10 10 False 5 False"}, program.describe()
    shown = [line for line in program.lines if line.startswith("interval")]
    assert shown[-1] == "interval 0.02", program.describe()
    start = program.save_until(module, DIAGNOSED.format(frames=7, tag="c"),
                               lambda line: line.startswith("c "))
    program.wait_for(lambda line: line.startswith("c "), after=start + 3)
    assert {line for line in program.lines[start:] if line.startswith("c ")} == \
        {"c 1000 10 10 True 7 False"}, program.describe()


WATCHED = """
import faulthandler, sys
faulthandler.dump_traceback_later({timeout}, file=sys.stdout)

def tag():
    return "{tag}"
"""


def test_faulthandlers_timer_runs_on_through_saves_and_an_edited_one_starts_anew(project):
    # The save's run started the timer again, so that a program saved every few seconds never
    # had its tracebacks dumped; a fresh run of the saved files dumps them 4 s after the start.
    # An edited timeout sets the timer as the edited statement does in a fresh run.
    module = project.file("watched.py", WATCHED.format(timeout=4.0, tag="a"))
    project.file("main.py", """
        import time
        started = time.monotonic()
        import watched
        while True:
            print(watched.tag(), round(time.monotonic() - started, 1), flush=True)
            time.sleep(0.1)
    """)
    program = project.run("main.py")
    program.wait_for(lambda line: line.startswith("a "))
    for tag in "bcd":
        time.sleep(0.5)
        program.save_until(module, WATCHED.format(timeout=4.0, tag=tag),
                           lambda line, tag=tag: line.startswith(tag + " "))
    dumped = program.wait_for(lambda line: line.startswith("Timeout"))
    shown = [line.split() for line in program.lines[:dumped] if line[:1] in "abcd"]
    assert float(shown[-1][1]) < 5.0, program.describe()
    start = program.save_until(module, WATCHED.format(timeout=1.0, tag="e"),
                               lambda line: line.startswith("e "))
    program.wait_for("Timeout (0:00:01)!", after=start)


FROZEN = """
import gc
TABLE = [[n] for n in range(2000)]
gc.freeze()

def tag():
    return "{tag}"
"""


def test_a_top_level_freeze_of_the_collector_freezes_nothing_more_at_a_save(project):
    # The save's run froze what was alive then, its own objects and the engine's among them,
    # which the collector then never freed: a few thousand objects more at each save.
    module = project.file("frozen.py", FROZEN.format(tag="a"))
    project.file("main.py", """
        import gc, time
        import frozen
        base = gc.get_freeze_count()
        while True:
            print(frozen.tag(), gc.get_freeze_count() - base, flush=True)
            time.sleep(0.05)
    """)
    program = project.run("main.py")
    program.wait_for(lambda line: line.startswith("a "), after=5)
    start = program.save_until(module, FROZEN.format(tag="b"), lambda line: line.startswith("b "))
    program.wait_for(lambda line: line.startswith("b "), after=start + 3)
    # Frozen objects that the program lets go leave the count.
    before = int(program.lines[start - 1].split()[1])
    assert max(int(line.split()[1]) for line in program.lines[start:]) <= before, \
        program.describe()
