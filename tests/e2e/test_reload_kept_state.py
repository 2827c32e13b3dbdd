"""What a save keeps of a running program's state: a pool of threads goes on with its queue, its
events and its instances when an unrelated function or a method is edited, while a changed
constant still reaches the statements that read it, in its module and in the modules that use
it."""
import re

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


def test_a_lock_given_to_a_decorator_stays_when_the_function_gains_a_parameter(project):
    # `@synchronized(LOCK)` gives the lock to a call, so an edit of that line makes it anew;
    # the rest of the header (`def inc():` saved as `def inc(step=2):`) gives it to nothing: the
    # threads and the new wrapper share the program's lock, as in a fresh run.
    counter = project.file("counter.py", """
        import functools, threading

        LOCK = threading.Lock()


        def synchronized(lock):
            def deco(fn):
                @functools.wraps(fn)
                def wrapper(*args, **kwargs):
                    with lock:
                        return fn(*args, **kwargs)
                wrapper.lock = lock
                return wrapper
            return deco


        @synchronized(LOCK)
        def inc():
            return 1
    """)
    project.file("main.py", """
        import threading, time

        import counter

        first = counter.LOCK
        while True:
            print("inc", counter.inc(), counter.LOCK is first, counter.inc.lock is first,
                  flush=True)
            time.sleep(0.05)
    """)
    program = project.run("main.py")
    program.wait_for("inc 1 True True")
    start = program.save_until(counter, counter.read_text().replace(
        "def inc():\n    return 1", "def inc(step=2):\n    return step"),
        lambda line: line.startswith("inc 2 "))
    assert program.lines[start] == "inc 2 True True", program.describe()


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


def test_a_value_made_through_a_helper_follows_the_helpers_edit(project):
    # `load` stays the same object when a save edits only `_hosts`, which it calls: a fresh run
    # computes SETTINGS with the new `_hosts`.
    module = project.file("settings.py", """
        def _hosts(raw):
            return [h for h in raw.split(",")]


        def _parse(raw):
            return {"hosts": _hosts(raw)}


        def load():
            return _parse("a, b")


        SETTINGS = load()
    """)
    project.file("main.py", """
        import time
        import settings
        while True:
            print("hosts", settings.SETTINGS["hosts"], flush=True)
            time.sleep(0.05)
    """)
    program = project.run("main.py")
    program.wait_for("hosts ['a', ' b']")
    program.save_until(module, module.read_text().replace("[h for", "[h.strip() for"),
                       "hosts ['a', 'b']")


SETTINGS_CLASS = """
import dataclasses
import os
DEBUG = False
LEVEL = "info"


class Base:
    def __init__(self):
        self.level = LEVEL


class Settings(Base):
    def __init__(self):
        super().__init__()
        self.debug = DEBUG
        self.home = os.environ.get("HOME_DIR", "/srv")

    def label(self):
        return "{label}"


@dataclasses.dataclass
class Limits:
    debug: bool = False

    def __post_init__(self):
        self.debug = DEBUG


SETTINGS = Settings()
LIMITS = Limits()
"""


def test_an_instance_made_at_import_follows_a_name_its_constructors_read(project):
    # `SETTINGS = Settings()` reads `DEBUG` through `Settings.__init__` (and `LEVEL` through its
    # base's): a fresh run of the saved text makes it with the new values, as it makes the value
    # of a function that reads them. The program's instance takes them in place, so the module
    # that imported it by name sees them; an edit of another method leaves it as it is.
    module = project.file("settings.py", SETTINGS_CLASS.format(label="a"))
    project.file("main.py", """
        import time
        import settings
        from settings import SETTINGS
        settings.SETTINGS.seen = "kept"
        while True:
            s = settings.SETTINGS
            print(s.label(), s.debug, s.level, getattr(s, "seen", "new"), settings.LIMITS.debug,
                  SETTINGS is s, type(s) is settings.Settings, flush=True)
            time.sleep(0.05)
    """)
    program = project.run("main.py")
    program.wait_for("a False info kept False True True")
    program.save_until(module, SETTINGS_CLASS.format(label="b"),
                       "b False info kept False True True")
    program.save_until(module, SETTINGS_CLASS.format(label="b").replace("DEBUG = False",
                                                                         "DEBUG = True"),
                       "b True info kept True True True")
    program.save_until(module, SETTINGS_CLASS.format(label="b").replace('"info"', '"warn"'),
                       "b False warn kept False True True")


def test_an_edited_method_of_another_modules_class_remakes_the_values_its_callers_made(project):
    # A static or class method of a class updated in place counts as a function does: through
    # the module (`lib.Maker.make()`) or an imported class (`Maker.build()`), also where a
    # subclass inherits it (`lib.Special.make()`, `Special.build()`), each module alone.
    lib = project.file("lib.py", """
        class Maker:
            @staticmethod
            def make():
                return "one"

            @classmethod
            def build(cls):
                return cls.__name__ + " one"


        class Special(Maker):
            pass
    """)
    project.file("shop.py", """
        import lib
        from lib import Maker

        TABLE = lib.Maker.make()
        BUILT = Maker.build()
    """)
    project.file("heir.py", """
        import lib

        TABLE = lib.Special.make()
    """)
    project.file("heir2.py", """
        from lib import Special

        BUILT = Special.build()
    """)
    project.file("main.py", """
        import time

        import heir
        import heir2
        import shop

        while True:
            print("shop", shop.TABLE, shop.BUILT, heir.TABLE, heir2.BUILT, flush=True)
            time.sleep(0.05)
    """)
    program = project.run("main.py")
    program.wait_for("shop one Maker one one Special one")
    program.save_until(lib, lib.read_text().replace('"one"', '"two"').replace('" one"', '" two"'),
                       "shop two Maker two two Special two")


def test_a_generator_made_anew_by_a_save_runs_on_the_live_module_names(project):
    # `FEED = produce()` is made again when a save edits `produce`: as in a fresh run, the new
    # generator (and the new asynchronous generator, and one called with arguments) reads the
    # program's `COUNTER` as the program moves it on and appends to the program's `SEEN`.
    feeds = project.file("feeds.py", """
        COUNTER = 0
        SEEN = []


        def bump():
            global COUNTER
            COUNTER += 1


        def produce():
            while True:
                SEEN.append(COUNTER)
                yield f"one {COUNTER}"


        def stepped(step, *more, tag="t", **extra):
            while True:
                yield f"{tag}{COUNTER * step}{len(more)}{len(extra)}"


        async def aproduce():
            while True:
                yield f"a{COUNTER}"


        FEED = produce()
        STEPPED = stepped(3, 1, tag="s", x=1)
        AFEED = aproduce()
    """)
    project.file("main.py", """
        import asyncio

        import feeds


        async def main():
            while True:
                feeds.bump()
                print(next(feeds.FEED), next(feeds.STEPPED), await feeds.AFEED.__anext__(),
                      f"at {feeds.COUNTER} seen {len(feeds.SEEN) == feeds.COUNTER}", flush=True)
                await asyncio.sleep(0.05)


        asyncio.run(main())
    """)
    program = project.run("main.py")
    program.wait_for(lambda line: line.startswith("one 3 "))
    first = program.save_until(feeds, feeds.read_text().replace('yield f"one', 'yield f"two')
                               .replace('yield f"{tag}', 'yield f"new{tag}')
                               .replace('yield f"a{', 'yield f"new-a{'),
                               lambda line: line.startswith("two "))
    program.wait_for(lambda line: line.startswith("two "), after=first + 2)
    for line in program.lines[first:first + 3]:
        n = int(line.split(" at ")[1].split()[0])
        assert line == f"two {n} news{n * 3}11 new-a{n} at {n} seen True", line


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


def test_a_module_variable_computed_anew_stays_new_beside_a_class_attribute_copying_it(project):
    # The save lists `Update Variable: chain.HEAD`: the module's name holds the new chain, which
    # an unchanged class body's copy (`class Holder: HEAD = HEAD`) does not take back to the old.
    chain = project.file("chain.py", """
        class Node:
            def __init__(self, child):
                self.child = child


        def build(length):
            node = None
            for _ in range(length):
                node = Node(node)
            return node


        def length(node):
            count = 0
            while node is not None:
                count, node = count + 1, node.child
            return count


        HEAD = build(2)


        class Holder:
            HEAD = HEAD
    """)
    project.file("main.py", """
        import time

        import chain
        while True:
            print("chain", chain.length(chain.HEAD), flush=True)
            time.sleep(0.05)
    """)
    program = project.run("main.py")
    program.wait_for("chain 2")
    program.save_until(chain, chain.read_text().replace("build(2)", "build(5)"), "chain 5")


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


def test_a_cache_forgets_results_of_another_modules_function_that_got_new_code(project):
    # A save of pricing.py gives `price` new code in place; the caches of shop.py that call it
    # (by its imported name, through the module, as a cached method, a cached property)
    # computed their results with the old code, as no fresh run would; `plain`, which calls
    # nothing of it, keeps its.
    pricing = project.file("pricing.py", """
        seen = []


        def price(item):
            seen.append(item)
            return 10


        def other():
            return 0
    """)
    project.file("shop.py", """
        import functools

        import pricing
        from pricing import price

        calls = []


        @functools.cache
        def total(item, n):
            return price(item) * n


        @functools.lru_cache(maxsize=None)
        def through(item):
            return pricing.price(item) + 1


        @functools.cache
        def plain(kind):
            calls.append(kind)
            return len(calls)


        class Till:
            @staticmethod
            @functools.cache
            def quote(n):
                return price("tea") + n

            @functools.cached_property
            def menu(self):
                return price("menu") * 2


        TILL = Till()
    """)
    project.file("main.py", """
        import time

        import pricing
        import shop
        while True:
            print("shop", shop.total("tea", 2), shop.through("tea"), shop.plain("x"),
                  shop.Till.quote(1), shop.TILL.menu, len(pricing.seen), pricing.other(),
                  flush=True)
            time.sleep(0.05)
    """)
    program = project.run("main.py")
    program.wait_for("shop 20 11 1 11 20 4 0")
    program.save_until(pricing, pricing.read_text().replace("return 10", "return 25"),
                       "shop 50 26 1 26 50 8 0")
    # A function that only moved computes what it did: the caches keep their results.
    moved = pricing.read_text().replace("seen = []\n", "seen = []\n\n\n")
    at = program.save_until(pricing, moved.replace("return 0", "return 1"),
                            "shop 50 26 1 26 50 8 1")
    program.wait_for("shop 50 26 1 26 50 8 1", after=at + 3)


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


def edited_then_terminated(project, module, main):
    """Runs `main` as app.py, saves `module` with its handler printing "term 2" and its
    `value()` returning 2, and sends the program SIGTERM once the edit shows."""
    project.file("app.py", main)
    program = project.run("app.py")
    program.wait_for("value 1")
    edited = module.read_text().replace("term 1", "term 2").replace("return 1", "return 2")
    program.save_until(module, edited, "value 2")
    assert "Traceback" not in program.stderr, program.describe()
    program.proc.send_signal(15)
    return program


def test_a_signal_handler_set_at_the_top_level_stays_and_takes_its_new_code(project):
    # Only the main thread may set a handler: the save's new text, run on the reload's thread,
    # leaves the program's handler in place, and the edited handler runs its new code.
    handler = """
        import os, signal, sys

        def on_term(signum, frame):
            # Not print: the signal may come inside the main loop's write to the same stream.
            os.write(1, b"term 1\\n")
            sys.exit(0)

        signal.signal(signal.SIGTERM, on_term)

        def value():
            return 1
        """
    module = project.file("handlers.py", handler)
    program = edited_then_terminated(project, module, """
        import time
        import handlers
        while True:
            print("value", handlers.value(), flush=True)
            time.sleep(0.05)
        """)
    program.wait_for("term 2")
    assert program.proc.wait(10) == 0


def test_an_event_loops_signal_handler_added_at_the_top_level_stays_and_takes_its_new_code(
        project):
    # `loop.add_signal_handler` points the wakeup fd at its loop first, which only the main thread
    # may do: the save's text, run on the reload's thread, is applied, and the program's loop keeps
    # its wakeup fd and its handler, whose edit runs its new code.
    module = project.file("service.py", """
        import asyncio, signal, warnings
        warnings.simplefilter("ignore", DeprecationWarning)
        loop = asyncio.get_event_loop()
        stop = asyncio.Event()

        def on_term():
            print("term 1", flush=True)
            stop.set()

        loop.add_signal_handler(signal.SIGTERM, on_term)

        def value():
            return 1

        async def main():
            while not stop.is_set():
                print("value", value(), flush=True)
                try:
                    await asyncio.wait_for(stop.wait(), 0.05)
                except asyncio.TimeoutError:
                    pass
            print("stopped", flush=True)
        """)
    program = edited_then_terminated(project, module, """
        import service
        service.loop.run_until_complete(service.main())
        """)
    program.wait_for("stopped")
    assert program.proc.wait(10) == 0
    assert "term 2" in program.lines, program.describe()


def test_a_handler_that_chains_to_the_one_it_replaced_keeps_it_after_an_edit(project):
    # `_previous = signal.signal(...)` holds the handler that the program had before: an edit of
    # `on_term` leaves it so (the save's run, which sets no handler, would answer `on_term`
    # itself, and the handler would call itself until the recursion limit).
    module = project.file("plugin.py", """
        import os, signal

        def on_term(signum, frame):
            # Not print: the signal may come inside the main loop's write to the same stream.
            os.write(1, f"term {VERSION}\\n".encode())
            if callable(_previous):
                _previous(signum, frame)

        _previous = signal.signal(signal.SIGTERM, on_term)
        VERSION = 1
        """)
    project.file("app.py", """
        import os, signal, sys, time

        def base(signum, frame):
            os.write(1, b"base\\n")
            sys.exit(0)

        signal.signal(signal.SIGTERM, base)
        import plugin
        while True:
            print("plugin", plugin.VERSION, "chains to base", plugin._previous is base, flush=True)
            time.sleep(0.05)
        """)
    program = project.run("app.py")
    program.wait_for("plugin 1 chains to base True")
    edited = module.read_text().replace('f"term {', 'f"handler 2 {')
    start = program.save_until(module, edited.replace("VERSION = 1", "VERSION = 2"),
                               lambda line: line.startswith("plugin 2 "))
    assert program.lines[start] == "plugin 2 chains to base True", program.describe()
    program.proc.send_signal(15)
    program.wait_for("base", after=start)
    assert program.proc.wait(10) == 0, program.describe()
    assert "handler 2 2" in program.lines[start:], program.describe()
    assert "RecursionError" not in program.stderr, program.describe()


@pytest.mark.parametrize("edit, shown", [
    (('"tick 1"', '"tick 2"'), "tick 2 0.05 "),
    (("INTERVAL = 0.05", "INTERVAL = 0.04"), "tick 1 0.04 "),
], ids=["action edited", "interval changed"])
def test_a_scheduler_keeps_its_events_when_the_action_or_a_value_it_was_given_changes(project,
                                                                                      edit, shown):
    # `S.enter(INTERVAL, 1, tick)` at the top level gives `tick` to the scheduler to call later:
    # an edit of `tick`, or a new `INTERVAL`, leaves `S` as the program's `S.run()` uses it (made
    # anew, it would hold the event that `tick` enters next, and the running scheduler would
    # end, and the program).
    jobs = project.file("jobs.py", """
        import sched, time

        S = sched.scheduler(time.monotonic, time.sleep)
        INTERVAL = 0.05


        def tick(n):
            print("tick 1", INTERVAL, n, flush=True)
            S.enter(INTERVAL, 1, tick, (n + 1,))


        S.enter(INTERVAL, 1, tick, (0,))
    """)
    project.file("main.py", """
        import jobs

        jobs.S.run()
        print("scheduler ended", flush=True)
    """)
    program = project.run("main.py")
    program.wait_for(lambda line: line.startswith("tick 1 "))
    start = program.save_until(jobs, jobs.read_text().replace(*edit),
                               lambda line: line.startswith(shown))
    program.wait_for(lambda line: line.startswith(shown), after=start + 3)
    assert "scheduler ended" not in program.lines, program.describe()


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


def test_a_module_that_runs_and_closes_a_loop_at_its_top_level_takes_every_save(project):
    # `loop.close()` after `run_until_complete` closes the loop a save's text was lent: the
    # next save is lent a new one, as a fresh run finds one, and does not fail with "Event loop
    # is closed".
    data = project.file("data.py", """
        import asyncio, warnings
        warnings.simplefilter("ignore", DeprecationWarning)

        async def load():
            await asyncio.sleep(0)
            return "v1"

        loop = asyncio.get_event_loop()
        DATA = loop.run_until_complete(load())
        loop.close()
        """)
    project.file("app.py", """
        import asyncio
        import data

        async def main():
            while True:
                print("data", data.DATA, flush=True)
                await asyncio.sleep(0.05)

        asyncio.run(main())
        """)
    program = project.run("app.py")
    program.wait_for("data v1")
    for old, new in (("v1", "v2"), ("v2", "v3")):
        program.save_until(data, data.read_text().replace(old, new), f"data {new}")
    assert "Traceback" not in program.stderr, program.describe()


def test_a_logging_configuration_at_the_top_level_leaves_the_programs_loggers_enabled(project):
    # `dictConfig` disables the loggers that exist when it runs: a fresh run makes the program's
    # loggers after it, while the save's run finds them made. They keep logging, with the
    # handler and format of the saved configuration, once, as after a restart.
    config = """
        import logging.config

        logging.config.dictConfig({
            "version": 1,
            "formatters": {"f": {"format": "A %(name)s %(message)s"}},
            "handlers": {"out": {"class": "logging.StreamHandler", "stream": "ext://sys.stdout",
                                 "formatter": "f"}},
            "root": {"level": "INFO", "handlers": ["out"]},
        })

        def value():
            return 1
        """
    module = project.file("logconf.py", config)
    project.file("app.py", """
        import logging, time
        import logconf
        log = logging.getLogger("svc")
        while True:
            log.info("value %d handlers %d", logconf.value(), len(logging.getLogger().handlers))
            time.sleep(0.05)
        """)
    program = project.run("app.py")
    program.wait_for("A svc value 1 handlers 1")
    edited = module.read_text().replace("return 1", "return 2")
    program.save_until(module, edited, "A svc value 2 handlers 1")
    program.save_until(module, edited.replace('"A %', '"B %'), "B svc value 2 handlers 1")
    assert "Traceback" not in program.stderr, program.describe()


LOG_SETUP = """
import logging, sys

log = logging.getLogger("svc")
log.setLevel(logging.INFO)
handler = logging.StreamHandler(sys.stdout)
handler.setFormatter(logging.Formatter("{form} %(message)s"))
log.addHandler(handler)
logging.getLogger().addHandler(logging.FileHandler("app.log"))
log.addFilter(lambda record: True)
{tail}

def value():
    return {value}
"""


def test_handlers_added_at_the_top_level_write_each_record_once_after_saves(project):
    # The save's run adds a handler of the same class and place (and a filter) to the program's
    # loggers once more: the program's stays, alone, unless the module binds the run's (its
    # formatter line edited), which takes its place. A run that fails leaves the loggers as they
    # were.
    module = project.file("logsetup.py", LOG_SETUP.format(form="A", tail="", value=1))
    project.file("app.py", """
        import logging, time
        import logsetup
        log = logging.getLogger("svc")
        n = 0
        while True:
            n += 1
            log.info("n%d value %d handlers %d %d %d", n, logsetup.value(), len(log.handlers),
                     len(logging.getLogger().handlers), len(log.filters))
            time.sleep(0.05)
        """)
    program = project.run("app.py")

    def shown(form, value):
        return lambda line: line.startswith(form + " n") and line.endswith(
            f"value {value} handlers 1 1 1")

    program.wait_for(shown("A", 1))
    program.save_until(module, LOG_SETUP.format(form="A", tail="", value=2), shown("A", 2))
    program.save_until(module, LOG_SETUP.format(form="B", tail="", value=2), shown("B", 2))
    failing = program.save_until(module, LOG_SETUP.format(form="C", tail="1 / 0", value=3),
                                 shown("B", 2))
    program.wait_for_error("ZeroDivisionError")
    program.save_until(module, LOG_SETUP.format(form="B", tail="", value=4), shown("B", 4))
    assert not any(line.startswith("C ") for line in program.lines[failing:])
    # While a save's new top level runs, the program's thread may log through the handler it
    # has just added, before the run's end takes the repeat out: such a record says so
    # ("handlers 2") and may be written twice. Every other record is written once.
    steady = [line for line in program.lines if line.endswith("handlers 1 1 1")]
    numbers = [line.split()[1] for line in steady]
    assert len(set(numbers)) == len(numbers), program.describe()
    records = [r for r in (project.root / "app.log").read_text().splitlines()
               if r.endswith("handlers 1 1 1")]
    assert len(set(records)) == len(records), "\n".join(records[-10:])


def test_a_rolled_back_save_gives_the_logger_the_programs_handler_again(project):
    # The save's handler took the program's place in the logger (the module binds it now), then
    # the importer's new run fails and the whole save is rolled back. Each record tells whether
    # the test had seen the rollback's notice before it was logged: from then on the logger
    # holds the program's handler alone.
    module = project.file("logsetup.py", LOG_SETUP.format(form="A", tail="LIMIT = 1", value=1))
    project.file("other.py", "from logsetup import LIMIT\nX = 1 / LIMIT\n")
    project.file("app.py", """
        import logging, os, time
        import logsetup, other
        log = logging.getLogger("svc")
        while True:
            after = os.path.exists("rolled-back")
            log.info("value %d same %s handlers %d after %s", logsetup.value(),
                     log.handlers == [logsetup.handler], len(log.handlers), after)
            time.sleep(0.05)
        """)
    program = project.run("app.py")
    program.wait_for("A value 1 same True handlers 1 after False")
    start = len(program.lines)
    project.file("logsetup.py", LOG_SETUP.format(form="B", tail="LIMIT = 0", value=2))
    # Shown at the end of the pass, once the save is rolled back.
    program.wait_for_error("the program keeps their old code")
    (project.root / "rolled-back").write_text("")
    back = program.wait_for(lambda line: line.endswith("after True"), after=start)
    settled = program.wait_for(lambda line: line.endswith("after True"), after=back + 3)
    assert [line for line in program.lines[back:settled + 1]
            if line != "A value 1 same True handlers 1 after True"] == [], program.describe()
    # Before it, the program's thread may log while the pass runs (a pass that runs for longer
    # than the raised switch interval on a loaded machine lets it in, and so does the new top
    # level's file opening), and see the logger and the module part-way: while the save's new
    # top level runs, through the program's handler and the run's repeat of it, both in the
    # logger then (a record written twice, as the README says); while the save applies or is
    # rolled back, through the program's handler or the save's, whichever of them the module
    # binds. The run's repeat is out of the logger before the save's code applies.
    transient = re.compile(r"[AB] value ([12] same (True|False) handlers 1|"
                           r"1 same (True|False) handlers 2) after False")
    assert [line for line in program.lines[start:back] if not transient.fullmatch(line)] == [], \
        program.describe()
    program.save_until(module, LOG_SETUP.format(form="A", tail="LIMIT = 1", value=3),
                       "A value 3 same True handlers 1 after True")


SHOP = """
import decimal
from ctxvars import USER

decimal.getcontext().prec = {prec}
GREETING = "{word} " + USER.get("nobody")
"""


def test_a_saved_top_level_reads_and_changes_the_main_threads_context(project):
    # A fresh run's top level runs in the main thread's context: it reads the context variables
    # the program set there, and sets the precision that the main thread's decimals use.
    module = project.file("shop.py", SHOP.format(prec=10, word="hi"))
    project.file("ctxvars.py", 'import contextvars\nUSER = contextvars.ContextVar("user")\n')
    project.file("app.py", """
        import decimal, time
        import ctxvars
        ctxvars.USER.set("ann")
        import shop
        while True:
            print(shop.GREETING, len(str(decimal.Decimal(1) / decimal.Decimal(3))) - 2, flush=True)
            time.sleep(0.05)
        """)
    program = project.run("app.py")
    program.wait_for("hi ann 10")
    program.save_until(module, SHOP.format(prec=12, word="hello"), "hello ann 12")
    assert "nobody" not in "\n".join(program.lines), program.describe()


def test_an_insert_left_uncommitted_at_the_top_level_does_not_lock_the_programs_database(
        project):
    # The save's run inserts in a connection of its own, which the reload's records hold until
    # the next save: its transaction is rolled back, so the program's writes go on, and so does
    # the next save, whose run inserts again. The program writes through a connection that
    # commits each statement, so that it holds no lock when a save's run comes.
    store = """
        import sqlite3
        conn = sqlite3.connect("notes.db", timeout=2)
        conn.execute("create table if not exists notes (t text)")
        conn.execute("insert into notes values ('boot')")

        def tag():
            return "a"
        """
    module = project.file("store.py", store)
    project.file("app.py", """
        import sqlite3, time
        import store
        store.conn.commit()
        writer = sqlite3.connect("notes.db", timeout=0.5, isolation_level=None)
        while True:
            try:
                writer.execute("insert into notes values (?)", (store.tag(),))
                print("wrote", store.tag(), flush=True)
            except Exception as error:
                print("failed", error, flush=True)
            time.sleep(0.05)
        """)
    program = project.run("app.py")
    program.wait_for("wrote a")
    start = program.save_until(module, store.replace('"a"', '"b"'), "wrote b")
    program.save_until(module, store.replace('"a"', '"c"'), "wrote c")
    assert not [line for line in program.lines[start:] if line.startswith("failed")], \
        program.describe()
    assert "Traceback" not in program.stderr, program.describe()


def test_a_generator_advanced_at_the_top_level_stays_the_programs_after_a_save(project):
    # `SINK = sink(); next(SINK)`: the save's run advances a generator of its own, over its own
    # names; bound in the live module, what the program sends would be stored where it never
    # looks. The live generator goes on, with the code it started with.
    sinks = """
        SEEN = []

        def sink():
            while True:
                item = yield
                SEEN.append(item)

        SINK = sink()
        next(SINK)

        def label():
            return "one"
        """
    module = project.file("sinks.py", sinks)
    project.file("app.py", """
        import time
        import sinks
        n = 0
        while True:
            n += 1
            sinks.SINK.send(n)
            print(sinks.label(), "kept" if sinks.SEEN[-1:] == [n] else "lost", flush=True)
            time.sleep(0.05)
        """)
    program = project.run("app.py")
    program.wait_for("one kept")
    edited = sinks.replace("SEEN.append(item)", "SEEN.append(item * 100)")
    start = program.save_until(module, edited.replace('"one"', '"two"'),
                               lambda line: line.startswith("two "))
    program.wait_for(lambda line: line.startswith("two "), after=start + 3)
    assert "two lost" not in program.lines[start:], program.describe()


def test_an_exit_handler_registered_at_the_top_level_runs_once_with_its_new_code(project):
    # What the save's run registered of its own functions is taken back: the program's handler,
    # given the new code in place, runs once at the end, on the program's values, as after a
    # restart; a module that the new text imports for the first time keeps its own handlers.
    handlers = """
        import atexit
        HITS = []

        @atexit.register
        def on_exit():
            print("bye 1", len(HITS), flush=True)

        def label():
            return "one"
        """
    module = project.file("handlers.py", handlers)
    project.file("fresh.py", """
        import atexit
        atexit.register(print, "fresh bye", flush=True)
        """)
    project.file("app.py", """
        import os, time
        import handlers
        while not os.path.exists("halt"):
            handlers.HITS.append(1)
            print(handlers.label(), flush=True)
            time.sleep(0.05)
        """)
    program = project.run("app.py")
    program.wait_for("one")
    program.save_until(module, handlers.replace('"one"', '"two"'), "two")
    edited = handlers.replace('"bye 1"', '"bye 2"').replace('"one"', '"three"')
    program.save_until(module, edited.replace("import atexit", "import atexit, fresh"), "three")
    (project.root / "halt").write_text("")
    assert program.finish() == 0, program.describe()
    byes = [line for line in program.lines if "bye" in line]
    # The last registered runs first.
    assert len(byes) == 2 and byes[0] == "fresh bye", program.describe()
    assert byes[1].startswith("bye 2 ") and int(byes[1].split()[2]) > 3, program.describe()


def test_a_registration_that_each_run_repeats_is_held_once(project):
    # A built-in function or a partial of one, registered with its arguments at the top level,
    # is registered again by each save's run, which cannot be told from the program's: a repeat
    # of one the program holds is taken back, one that a save adds stays, once. Two equal
    # registrations of the text are both held.
    handlers = """
        import atexit, functools
        atexit.register(print, "bye builtin", flush=True)
        atexit.register(print, "bye twice", flush=True)
        atexit.register(print, "bye twice", flush=True)
        atexit.register(functools.partial(print, "bye partial", flush=True))

        def label():
            return "one"
        """
    module = project.file("handlers.py", handlers)
    project.file("app.py", """
        import os, time
        import handlers
        while not os.path.exists("halt"):
            print(handlers.label(), flush=True)
            time.sleep(0.05)
        """)
    program = project.run("app.py")
    program.wait_for("one")
    program.save_until(module, handlers.replace('"one"', '"two"'), "two")
    added = handlers.replace('"one"', '"three"') + """
        atexit.register(print, "bye added", sep="-", flush=True)
        """
    program.save_until(module, added, "three")
    program.save_until(module, added.replace('"three"', '"four"'), "four")
    (project.root / "halt").write_text("")
    assert program.finish() == 0, program.describe()
    project.file("handlers.py", added)
    fresh = project.python("-c", "import handlers")
    assert fresh.finish() == 0, fresh.describe()
    byes = [line for line in program.lines if line.startswith("bye")]
    assert byes == ["bye added", "bye partial", "bye twice", "bye twice", "bye builtin"], (
        program.describe())
    assert byes == [line for line in fresh.lines if line.startswith("bye")], fresh.describe()


def run_exit_handlers(project, handlers):
    """Runs a program that loops over `handlers.py` (given as text) until a file named halt
    appears; a `LIMIT` that the module gains makes `check.py` refuse it when above 1."""
    module = project.file("handlers.py", handlers)
    project.file("check.py", """
        from handlers import LIMIT
        if LIMIT > 1:
            raise RuntimeError("too high")
        """)
    project.file("app.py", """
        import os, time
        import handlers
        while not os.path.exists("halt"):
            handlers.HITS.append(1)
            if hasattr(handlers, "LIMIT"):
                import check
            print(handlers.label(), flush=True)
            time.sleep(0.05)
        """)
    program = project.run("app.py")
    program.wait_for("one")
    return module, program


def exit_lines(program):
    return [line for line in program.lines if line.startswith(("bye", "stop", "tally", "lambda",
                                                                 "partial"))]


def test_exit_handlers_that_a_save_adds_or_makes_anew_are_registered_as_after_a_restart(project):
    # A function that the save registers for the first time is registered, live, at the end; a
    # lambda, a bound method and a partial that each run makes anew are registered once, and so
    # are those that a save adds, once it applies and not again at the next save; a save whose
    # update is rolled back registers nothing. At the end the program runs what a fresh run of
    # the saved files runs, on the program's own values.
    handlers = """
        import atexit, functools
        HITS = []

        class Tally:
            def report(self, flush=False):
                print("tally", len(HITS) > 3, flush, flush=True)

        def say(word):
            print(word, len(HITS) > 3, flush=True)

        TALLY = Tally()
        atexit.register(TALLY.report)
        atexit.register(lambda: print("lambda", len(HITS) > 3, flush=True))
        atexit.register(functools.partial(say, "partial"))

        @atexit.register
        def on_exit():
            print("bye", len(HITS) > 3, flush=True)

        def label():
            return "one"
        """
    module, program = run_exit_handlers(project, handlers)
    program.save_until(module, handlers.replace('"one"', '"two"'), "two")
    added = handlers.replace('"one"', '"three"') + """
        def on_stop():
            print("stop", len(HITS) > 3, flush=True)

        atexit.register(on_stop)
        atexit.register(lambda: print("lambda added", len(HITS) > 3, flush=True))
        atexit.register(functools.partial(say, "partial added"))
        atexit.register(functools.partial(lambda word: print(word, len(HITS) > 3, flush=True),
                                          "partial lambda"))
        atexit.register(TALLY.report, flush=True)
        LIMIT = 1
        """
    program.save_until(module, added, "three")
    added = added.replace('"three"', '"five"')
    program.save_until(module, added, "five")
    # The update of check.py, which uses LIMIT, fails: the save is rolled back.
    failing = added.replace("LIMIT = 1", "LIMIT = 2").replace('"five"', '"four"') + """
        def on_halt():
            print("stop halt", flush=True)

        atexit.register(on_halt)
        atexit.register(lambda: print("lambda halt", flush=True))
        atexit.register(functools.partial(say, "partial halt"))
        """
    project.file("handlers.py", failing)
    program.wait_for_error("too high")
    # The program's thread may print the rolled-back code's word while the pass runs on a loaded
    # machine (for longer than the raised switch interval); from the rollback on it prints the
    # program's again.
    back = program.wait_for("five", after=len(program.lines))
    (project.root / "halt").write_text("")
    assert program.finish() == 0, program.describe()
    assert "four" not in program.lines[back:], program.describe()
    project.file("handlers.py", added)
    fresh = project.python("-c", "import handlers; handlers.HITS.extend([1] * 5)")
    assert fresh.finish() == 0, fresh.describe()
    assert exit_lines(program) == exit_lines(fresh) and len(exit_lines(fresh)) == 9, (
        program.describe() + fresh.describe())


def test_an_exit_handler_whose_code_or_arguments_a_save_edits_runs_the_saved_one_in_its_place(
        project):
    # A lambda, a partial and a bound method that the program registered, whose code or
    # arguments the save edits, run as the save wrote them, in the program's order and on its
    # values; a save rolled back gives the program's registrations back.
    handlers = """
        import atexit, functools
        HITS = []

        class Tally:
            def report(self, word):
                print("tally", word, len(HITS) > 3, flush=True)

        def say(word):
            print("partial", word, len(HITS) > 3, flush=True)

        TALLY = Tally()
        atexit.register(lambda: print("lambda one", len(HITS) > 3, flush=True))
        atexit.register(functools.partial(say, "one"))

        @atexit.register
        def on_exit():
            print("bye", len(HITS) > 3, flush=True)

        atexit.register(TALLY.report, "one")

        def label():
            return "one"
        """
    module, program = run_exit_handlers(project, handlers)
    saved = handlers.replace('"lambda one"', '"lambda two"').replace('"one"', '"two"') + """
        LIMIT = 1
        """
    program.save_until(module, saved, "two")
    # The update of check.py, which uses LIMIT, fails: the save is rolled back.
    project.file("handlers.py", saved.replace("two", "three").replace("LIMIT = 1", "LIMIT = 2"))
    program.wait_for_error("too high")
    program.wait_for("two", after=len(program.lines))
    (project.root / "halt").write_text("")
    assert program.finish() == 0, program.describe()
    project.file("handlers.py", saved)
    fresh = project.python("-c", "import handlers; handlers.HITS.extend([1] * 5)")
    assert fresh.finish() == 0, fresh.describe()
    assert exit_lines(fresh) == ["tally two True", "bye True", "partial two True",
                                 "lambda two True"], fresh.describe()
    assert exit_lines(program) == exit_lines(fresh), program.describe() + fresh.describe()
