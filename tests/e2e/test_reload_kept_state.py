"""What a save keeps of a running program's state: a pool of threads goes on with its queue, its
events and its instances when an unrelated function or a method is edited, while a changed
constant still reaches the statements that read it, in its module and in the modules that use
it."""
import pytest

STORE = """
import queue
import threading

SIZE = 2


class Box:
    def __init__(self, name):
        self.name = name
        self.items = []

    def label(self):
        return "box"


def handle(job):
    return job + 1


def make_slots(size):
    return [Box("slot") for _ in range(size)]


jobs = queue.Queue()
backlog = queue.Queue()
stop = threading.Event()
boxes = [Box("a"), Box("b")]
SLOTS = make_slots(SIZE)
done = []


def work():
    while not stop.is_set():
        try:
            job = jobs.get(timeout=0.02)
        except queue.Empty:
            continue
        boxes[job % 2].items.append(job)
        done.append(handle(job))
"""

POOL = """
import os
import threading
import time

import store
from store import stop


def waiter():
    stop.wait()
    print("waiter woken", flush=True)


def main():
    first = (store.jobs, store.backlog, store.stop, store.boxes, *store.boxes)
    for n in range(3):
        store.backlog.put(n)
    threading.Thread(target=waiter, daemon=True).start()
    workers = [threading.Thread(target=store.work, daemon=True) for _ in range(3)]
    for worker in workers:
        worker.start()
    n = 0
    while not os.path.exists("halt"):
        n += 1
        store.jobs.put(n)
        time.sleep(0.05)
        now = (store.jobs, store.backlog, store.stop, store.boxes, *store.boxes)
        kept = all(a is b for a, b in zip(first, now))
        latest = store.done[-1] - n if store.done else 0
        print("tick", store.handle(0), store.boxes[0].label(), "kept" if kept else "replaced",
              store.backlog.qsize(), len(store.SLOTS), "worked" if latest > 50 else "idle",
              flush=True)
    store.stop.set()
    for worker in workers:
        worker.join(5)
    print("workers stopped", sum(len(box.items) for box in first[4:]) >= n - 3, flush=True)


if __name__ == "__main__":
    main()
"""


def test_a_thread_pool_keeps_its_queue_events_and_instances_across_saves(project):
    store = project.file("store.py", STORE)
    project.file("main.py", POOL)
    program = project.run("main.py")
    program.wait_for("tick 1 box kept 3 2 idle")
    # An unrelated function: the workers call the new code on the live queue.
    program.save_until(store, STORE.replace("return job + 1", "return job + 100"),
                       "tick 100 box kept 3 2 worked")
    # A method: the boxes the workers fill follow their class.
    program.save_until(store, STORE.replace("return job + 1", "return job + 100")
                       .replace('return "box"', 'return "crate"'),
                       "tick 100 crate kept 3 2 worked")
    # A constant: the statement that reads it runs again, nothing else does.
    program.save_until(store, STORE.replace("return job + 1", "return job + 100")
                       .replace('return "box"', 'return "crate"').replace("SIZE = 2", "SIZE = 4"),
                       "tick 100 crate kept 3 4 worked")
    (project.root / "halt").write_text("")
    program.wait_for("waiter woken")
    program.wait_for("workers stopped True")
    assert program.finish() == 0
    assert "replaced" not in "\n".join(program.lines)


@pytest.mark.parametrize("reader", [
    "TABLE = make_table(cfg.LIMIT)",
    "TABLE = make_table(LIMIT)",
], ids=["module attribute", "imported name"])
def test_a_changed_constant_of_another_module_reaches_the_statement_that_reads_it(project,
                                                                                  reader):
    config = project.file("cfg.py", "LIMIT = 2\n")
    project.file("shop.py", f"""
        import threading

        import cfg
        from cfg import LIMIT


        def make_table(limit):
            return [object() for _ in range(limit)]


        lock = threading.Lock()
        {reader}
    """)
    project.file("main.py", """
        import time

        import shop
        lock = shop.lock
        while True:
            print("table", len(shop.TABLE), shop.lock is lock, flush=True)
            time.sleep(0.05)
    """)
    program = project.run("main.py")
    program.wait_for("table 2 True")
    program.save_until(config, "LIMIT = 5\n", "table 5 True")


@pytest.mark.parametrize("before, after, imports, reader, shown", [
    ("NAMES = ['a', 'b']", "NAMES = ['a', 'b', 'c']", "from cfg import NAMES",
     "TABLE = [n.upper() for n in NAMES]", ("['A', 'B']", "['A', 'B', 'C']")),
    ("NAMES = ['a', 'b']", "NAMES = ['a', 'b', 'c']", "from cfg import *",
     "TABLE = [n.upper() for n in NAMES]", ("['A', 'B']", "['A', 'B', 'C']")),
    ("CFG = {'a': 1}", "CFG = {'a': 1, 'b': 2}", "from cfg import CFG as SETTINGS",
     "TABLE = sum(SETTINGS.values())", ("1", "3")),
    ("NAMES = ('a', 'b')", "NAMES = ('a', 'b', 'c')", "from cfg import NAMES",
     "TABLE = len(NAMES)", ("2", "3")),
    ("LIMIT = 2", "LIMIT = 3", "", "TABLE = cfg.LIMIT > 2", ("False", "True")),
    ("LIMIT = 2", "LIMIT = 3", "", "TABLE = f'{cfg.LIMIT} items'", ("'2 items'", "'3 items'")),
    ("NAMES = ['a']", "NAMES = ['a', 'b']", "", "TABLE = [n * 2 for n in cfg.NAMES]",
     ("['aa']", "['aa', 'bb']")),
], ids=["imported list", "star-imported list", "imported dict", "imported tuple",
        "attribute in a comparison", "attribute in an f-string", "attribute in a comprehension"])
def test_a_value_changed_in_place_or_read_inside_an_expression_reaches_its_reader(
        project, before, after, imports, reader, shown):
    # A list or dictionary that a save of cfg.py changes in place is the same object, which
    # `from cfg import NAMES` holds; a module attribute read in a comparison, an f-string or a
    # comprehension is read as the module runs. A fresh run of the saved files shows the new one.
    config = project.file("cfg.py", before + "\n")
    project.file("shop.py", f"""
        import cfg
        {imports}

        {reader}
    """)
    project.file("main.py", """
        import time

        import shop
        while True:
            print("table", repr(shop.TABLE), flush=True)
            time.sleep(0.05)
    """)
    program = project.run("main.py")
    program.wait_for(f"table {shown[0]}")
    program.save_until(config, after + "\n", f"table {shown[1]}")


def test_an_edited_function_of_another_module_remakes_the_values_its_callers_made(project):
    # A fresh run calls the new code at each top level that calls it, through the module
    # (`lib.build()`) or a name imported from it (`feed()`); a module that only calls it from a
    # function is not run again (its top-level print shows once).
    lib = project.file("lib.py", """
        def build():
            return "one"


        def feed():
            while True:
                yield "one"
    """)
    project.file("shop.py", """
        import lib
        from lib import feed

        TABLE = lib.build()
        FEED = feed()
        HELD = lib.feed()
    """)
    project.file("quiet.py", """
        from lib import build

        print("quiet ran", flush=True)


        def later():
            return build()
    """)
    project.file("main.py", """
        import time

        import quiet
        import shop

        while True:
            print("shop", shop.TABLE, next(shop.FEED), next(shop.HELD), quiet.later(), flush=True)
            time.sleep(0.05)
    """)
    program = project.run("main.py")
    program.wait_for("shop one one one one")
    program.save_until(lib, lib.read_text().replace('return "one"', 'return "two"')
                       .replace('yield "one"', 'yield "two"'), "shop two two two two")
    assert program.lines.count("quiet ran") == 1


def test_a_default_follows_the_constant_it_reads_and_a_filled_default_stays(project):
    # As a fresh run evaluates them: `n=LIMIT`, the names inside a tuple or an expression and the
    # method's `n=SIZE` take the saved constants; `seen={}`, which the program fills, and `n=7`
    # are left as they are.
    shop = project.file("shop.py", """
        LIMIT = 2


        def describe(n=LIMIT, *, unit=LIMIT):
            return f"{n}{unit}"


        def scaled(pair=(1, LIMIT), n=2 * LIMIT):
            return pair[1] * n


        def remember(key, seen={}, n=7):
            seen[key] = True
            return len(seen), n


        class Shelf:
            SIZE = 3

            def room(self, n=SIZE):
                return n
    """)
    project.file("main.py", """
        import time

        import shop
        for key in range(4):
            shop.remember(key)
        while True:
            print("shop", shop.describe(), shop.scaled(), shop.remember("x"), shop.Shelf().room(),
                  flush=True)
            time.sleep(0.05)
    """)
    program = project.run("main.py")
    program.wait_for("shop 22 8 (5, 7) 3")
    program.save_until(shop, shop.read_text().replace("LIMIT = 2", "LIMIT = 4")
                       .replace("SIZE = 3", "SIZE = 9"), "shop 44 32 (5, 7) 9")


def test_a_cache_forgets_results_of_a_constant_that_changed_and_keeps_the_others(project):
    # `rate` reads TAX, `Prices.of` reads cfg.FACTOR through its module: their results follow a
    # save of either; `plain`, which reads neither, keeps what it cached.
    config = project.file("cfg.py", "FACTOR = 2\n")
    shop = project.file("shop.py", """
        import functools

        import cfg

        TAX = 10
        calls = []


        @functools.lru_cache(maxsize=None)
        def rate(kind):
            return 100 + TAX


        @functools.lru_cache(maxsize=None)
        def plain(kind):
            calls.append(kind)
            return len(calls)


        class Prices:
            @functools.lru_cache(maxsize=None)
            def of(self, n):
                return n * cfg.FACTOR

            def __hash__(self):
                return 0
    """)
    project.file("main.py", """
        import time

        import shop
        while True:
            print("rate", shop.rate("book"), shop.plain("book"), shop.Prices().of(3), flush=True)
            time.sleep(0.05)
    """)
    program = project.run("main.py")
    program.wait_for("rate 110 1 6")
    program.save_until(shop, shop.read_text().replace("TAX = 10", "TAX = 20"), "rate 120 1 6")
    program.save_until(config, "FACTOR = 5\n", "rate 120 1 15")


@pytest.mark.parametrize("words_at_start", ["none", "on disk", "loaded"])
def test_a_module_first_imported_by_a_save_reaches_its_importer_when_saved(project,
                                                                           words_at_start):
    # The save of helpers.py imports words.py for the first time; a later save of words.py
    # reaches helpers' `from words import GREETING` as python3 would run it afresh.
    helpers = project.file("helpers.py", """
        def greet(name):
            return "hello " + name
    """)
    main_imports = "import helpers, words" if words_at_start == "loaded" else "import helpers"
    if words_at_start != "none":
        project.file("words.py", 'GREETING = "howdy"\n')
    project.file("main.py", f"""
        import time

        {main_imports}
        while True:
            print(helpers.greet("bob"), flush=True)
            time.sleep(0.05)
    """)
    program = project.run("main.py")
    program.wait_for("hello bob")
    words = project.file("words.py", 'GREETING = "howdy"\n')
    program.save_until(helpers, """
        from words import GREETING


        def greet(name):
            return GREETING + " " + name
    """, "howdy bob")
    program.save_until(words, 'GREETING = "hi there"\n', "hi there bob")


UNGUARDED = """
import os
import time

from words import WORD

n = 0
while not os.path.exists("halt"):
    n += 1
    print("count", n, WORD, flush=True)
    time.sleep(0.05)
"""


def counts(lines):
    return [int(line.split()[1]) for line in lines if line.startswith("count ")]


def test_a_running_top_level_loop_keeps_its_counter_when_its_module_is_updated(project):
    words = project.file("words.py", 'WORD = "one"\n')
    main = project.file("main.py", UNGUARDED)
    # A first run fills the caches, so that the second one knows what the main module imports
    # from its start, and updates it when the module it imports changes.
    (project.root / "halt").write_text("")
    assert project.run("main.py").finish() == 0
    (project.root / "halt").unlink()
    program = project.run("main.py", env={"ZT_VERBOSE": "True", "ZT_EVENTSGRACEPERIOD": "0"})
    program.wait_for("count 3 one")
    program.save_until(words, 'WORD = "two"\n', lambda line: line.endswith(" two"))
    # The running loop's own file: its statements are not run again, its counter goes on.
    main.write_text(UNGUARDED.replace("time.sleep(0.05)", "time.sleep(0.05)  # edited"))
    program.wait_for_error("Update Module: __main__")
    seen = len(program.lines)
    program.wait_for(lambda line: line.startswith("count "), after=seen)
    (project.root / "halt").write_text("")
    assert program.finish() == 0
    found = counts(program.lines)
    assert found == list(range(1, len(found) + 1)), found


def test_a_signal_handler_set_at_the_top_level_stays_and_takes_its_new_code(project):
    # Only the main thread may set a handler: the save's new text, run on the reload's thread,
    # leaves the program's handler in place, and the edited handler runs its new code.
    handler = """
        import signal, sys

        def on_term(signum, frame):
            print("term 1", flush=True)
            sys.exit(0)

        signal.signal(signal.SIGTERM, on_term)

        def value():
            return 1
        """
    module = project.file("handlers.py", handler)
    project.file("app.py", """
        import time
        import handlers
        while True:
            print("value", handlers.value(), flush=True)
            time.sleep(0.05)
        """)
    program = project.run("app.py")
    program.wait_for("value 1")
    edited = module.read_text().replace("term 1", "term 2").replace("return 1", "return 2")
    program.save_until(module, edited, "value 2")
    assert "Traceback" not in program.stderr, program.describe()
    program.proc.send_signal(15)
    program.wait_for("term 2")
    assert program.proc.wait(10) == 0


def test_a_module_that_takes_the_event_loop_at_its_top_level_keeps_it_across_saves(project):
    # Only the main thread has a loop without one being set: the save's new text, run on the
    # reload's thread, is lent one, and the live module keeps the loop that runs the program.
    tasks = """
        import asyncio, warnings
        warnings.simplefilter("ignore", DeprecationWarning)
        loop = asyncio.get_event_loop()

        def value():
            return 1

        async def main():
            while True:
                same = loop is asyncio.get_running_loop()
                print("value", value(), same, flush=True)
                await asyncio.sleep(0.05)
        """
    module = project.file("tasks.py", tasks)
    project.file("app.py", """
        import tasks
        tasks.loop.run_until_complete(tasks.main())
        """)
    program = project.run("app.py")
    program.wait_for("value 1 True")
    program.save_until(module, module.read_text().replace("return 1", "return 2"), "value 2 True")
    assert "Traceback" not in program.stderr, program.describe()
