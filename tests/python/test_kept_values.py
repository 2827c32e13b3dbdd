"""What a reload keeps of the values the program made: a statement whose text did not change keeps
the live values it bound, unless a name it reads was rebound by the same reload, in its module or
in another one; then it is computed anew, as a fresh run would."""
import copy
import importlib
import pathlib
import sys
import textwrap
import threading
import time
import types

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "module"))
sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "values"))
from engine import Engine, crash_reports, project, write  # noqa: E402,F401
from reloading import Reloader, described  # noqa: E402
from symbols import engine  # noqa: E402,F401 (fixture)

from tolvane.tolcore.core.errors import UserError  # noqa: E402
from tolvane.tolcore.objects.module import UpdateModule  # noqa: E402

STORE = """\
import dataclasses
import queue
import threading

LIMIT = 10
WEIGHTS = {"a": 1, "b": 2}


class Box:
    def __init__(self, size=1):
        self.size = size
        self.items = []

    def label(self):
        return "box"


@dataclasses.dataclass
class Spec:
    size: int = 1


class Registry:
    def __init__(self):
        self.names = []

    def add(self, function):
        self.names.append(function.__name__)
        return function


def make_table(limit):
    return [Box(i) for i in range(limit)]


def build_routes():
    return {"home": Box()}


def handle(job):
    return job


jobs = queue.Queue()
stop = threading.Event()
lock = threading.Lock()
boxes = [Box(), Box()]
spec = Spec()
registry = Registry()
TABLE = make_table(LIMIT)
ROUTES = build_routes()
GRID = [Box(LIMIT) for _ in range(2)]
ORDER = sorted(WEIGHTS, key=lambda name: -WEIGHTS[name])
A = Box(1)
B = Box(A.size * 2)
C = Box(B.size + 1)


@registry.add
def hook():
    return 1


class Api:
    @registry.add
    def get(self):
        return 1


class Pool:
    SIZE = 2
    guard = threading.Lock()
    slots = [Box() for _ in range(SIZE)]

    def run(self):
        return 1
"""


def touched(module):
    """What the running program did with the module's values since it was loaded."""
    module.jobs.put("queued")
    module.boxes[0].items.append("made")
    module.registry.names.append("made")
    for value in (module.TABLE, module.GRID, module.ROUTES["home"], module.A, module.B,
                  module.C, module.Pool.slots[0]):
        (value[0] if isinstance(value, list) else value).items.append("made")


def identities(module):
    m = module
    return {"jobs": m.jobs, "stop": m.stop, "lock": m.lock, "boxes": m.boxes,
            "box": m.boxes[0], "spec": m.spec, "registry": m.registry, "TABLE": m.TABLE[0], "ROUTES": m.ROUTES["home"],
            "GRID": m.GRID[0], "A": m.A, "B": m.B, "C": m.C,
            "guard": m.Pool.guard, "slots": m.Pool.slots[0]}


def described(actions):
    return [str(a) for a in actions]


@pytest.mark.parametrize("edit, followed", [
    # An edited function that no statement calls: everything keeps what the program made.
    (lambda t: t.replace("return job\n", "return job * 2\n"), set()),
    # A method of a class updated in place: its instances follow it, nobody is made anew.
    (lambda t: t.replace('return "box"', 'return "crate"'), set()),
    (lambda t: t.replace("    def run(self):\n        return 1", "    def run(self):\n"
                         "        return 2"), set()),
    # So is a class whose own docstring, or whose dataclass fields, change.
    (lambda t: t.replace("class Box:\n", 'class Box:\n    """Holds items."""\n'), set()),
    (lambda t: t.replace("    size: int = 1\n", "    size: int = 1\n    tag: str = 'x'\n"),
     set()),
    # A function moved by lines added above it is not changed code.
    (lambda t: t.replace("def handle(job):", "# handles one job\n\n\ndef handle(job):"), set()),
    # A decorated function or method whose decorator only mentions a kept value, also when its
    # signature changes: the decorator gives the value to a call, the parameters' names do not.
    (lambda t: t.replace("def hook():\n    return 1", "def hook():\n    return 2"), set()),
    (lambda t: t.replace("def get(self):\n        return 1", "def get(self):\n        return 2"),
     set()),
    (lambda t: t.replace("def get(self):", "def get(self, extra=None):"), set()),
    # A changed constant reaches the statements that read it, and theirs, in any scope.
    (lambda t: t.replace("LIMIT = 10", "LIMIT = 3"), {"TABLE", "GRID"}),
    (lambda t: t.replace('"b": 2}', '"b": 0}'), set()),
    (lambda t: t.replace("A = Box(1)", "A = Box(5)"), {"A", "B", "C"}),
    (lambda t: t.replace("    SIZE = 2", "    SIZE = 3"), {"slots"}),
    # An edited function that a statement calls: that statement runs again.
    (lambda t: t.replace('{"home": Box()}', '{"home": Box(), "away": Box()}'), {"ROUTES"}),
    # A changed statement binds its new value.
    (lambda t: t.replace("jobs = queue.Queue()", "jobs = queue.Queue(5)"), {"jobs"}),
    # Comments, spacing and line breaks change a statement's text, not what it runs (as a code
    # formatter rewrites a file).
    (lambda t: t.replace("jobs = queue.Queue()", "jobs=queue.Queue( )  # shared"), set()),
    (lambda t: t.replace("boxes = [Box(), Box()]", "boxes = [\n    Box(),\n    Box(),\n]"),
     set()),
])
def test_unchanged_statements_keep_their_values_unless_what_they_read_was_rebound(
        project, tmp_path, edit, followed):
    path = write(tmp_path, "store.py", STORE)
    module, _ = project.import_file(path, "store")
    touched(module)
    before = identities(module)
    path.write_text(edit(STORE))
    actions = project.apply(path)
    after = identities(module)
    assert {name for name in before if after[name] is not before[name]} == followed
    assert module.jobs.qsize() == (0 if "jobs" in followed else 1)
    assert module.boxes[0].items == ["made"]
    assert module.registry.names == ["hook", "get"] + ([] if "registry" in followed else ["made"])
    if followed:
        assert "Update Variable: store.C" in described(actions) or "A" not in followed
    if "TABLE" in followed:
        assert len(module.TABLE) == len(module.GRID[0].__dict__) + 1 == 3
        assert all(type(box) is module.Box for box in module.TABLE + module.GRID)
    # A list computed anew is refilled in place.
    assert module.ORDER == (["a", "b"] if module.WEIGHTS["b"] == 0 else ["b", "a"])
    if "A" in followed:
        assert (module.A.size, module.B.size, module.C.size) == (5, 10, 11)
    if "slots" in followed:
        assert len(module.Pool.slots) == 3


def test_a_changed_constant_of_another_module_reaches_its_readers_and_theirs(project, tmp_path):
    config = write(tmp_path, "cfg.py", "LIMIT = 2\nNAME = 'a'\n")
    write(tmp_path, "shop.py", """\
        import queue
        import cfg
        from cfg import LIMIT as CAP


        class Box:
            def __init__(self, size):
                self.size = size


        jobs = queue.Queue()
        TABLE = [Box(i) for i in range(cfg.LIMIT)]
        CAPPED = Box(CAP)
        NAMED = Box(cfg.NAME)
    """)
    write(tmp_path, "front.py", """\
        import shop
        from shop import jobs

        BOXES = list(shop.TABLE)
        SHOWN = [box.size for box in BOXES]
        WAITING = shop.Box(jobs)
    """)
    cfg, _ = project.import_file(config, "cfg")
    shop, _ = project.import_file(tmp_path / "shop.py", "shop")
    front, _ = project.import_file(tmp_path / "front.py", "front")
    jobs, named, waiting = shop.jobs, shop.NAMED, front.WAITING
    jobs.put("queued")

    config.write_text("LIMIT = 3\nNAME = 'a'\n")
    actions = []
    for update in UpdateModule.create_for(config):
        update.execute(actions)
    assert [box.size for box in shop.TABLE] == [0, 1, 2] and shop.CAPPED.size == 3
    assert front.SHOWN == [0, 1, 2]
    # What did not read the constant is what the program made, for the importers too.
    assert shop.jobs is jobs and front.jobs is jobs and jobs.qsize() == 1
    assert shop.NAMED is named and front.WAITING is waiting

    Engine.roll_back(actions)
    assert cfg.LIMIT == 2 and [box.size for box in shop.TABLE] == [0, 1]
    assert shop.CAPPED.size == 2 and front.SHOWN == [0, 1] and shop.jobs is jobs


def test_a_statement_that_reads_a_class_attribute_follows_its_change(project, tmp_path):
    # A class updated in place is not rebound, but the attribute a statement reads on it is,
    # in the class's own module and in those that import the class or its module.
    config = write(tmp_path, "cfg.py", "class Limits:\n    CAP = 2\n\n\nclass Narrow(Limits):\n"
                   "    pass\n\n\nDOUBLE = Limits.CAP * 2\n")
    write(tmp_path, "shop.py", """\
        import cfg
        from cfg import Limits

        BY_NAME = Limits.CAP + 1
        BY_PATH = cfg.Limits.CAP + 2
        INHERITED = cfg.Narrow.CAP + 3
        KEPT = [Limits]
    """)
    cfg, _ = project.import_file(config, "cfg")
    shop, _ = project.import_file(tmp_path / "shop.py", "shop")
    kept = shop.KEPT
    config.write_text(config.read_text().replace("CAP = 2", "CAP = 5"))
    actions = []
    for update in UpdateModule.create_for(config):
        update.execute(actions)
    assert (cfg.DOUBLE, shop.BY_NAME, shop.BY_PATH, shop.INHERITED) == (10, 6, 7, 8)
    assert shop.KEPT is kept and shop.Limits is cfg.Limits


def test_a_failed_reload_leaves_the_values_it_computed_anew_as_they_were(project, tmp_path):
    config = write(tmp_path, "cfg.py", "LIMIT = 2\n")
    write(tmp_path, "shop.py", "import cfg\n\nclass Box:\n    pass\n\nBOX = Box()\n"
                               "TABLE = list(range(cfg.LIMIT))\nDOUBLE = [TABLE] * 2\n")
    write(tmp_path, "front.py", "import shop\nSEEN = len(shop.TABLE)\n"
                                "if SEEN > 2:\n    raise RuntimeError('too many')\n")
    cfg, _ = project.import_file(config, "cfg")
    shop, _ = project.import_file(tmp_path / "shop.py", "shop")
    project.import_file(tmp_path / "front.py", "front")
    table, box = shop.TABLE, shop.BOX

    config.write_text("LIMIT = 3\n")
    actions = []
    with pytest.raises(UserError):
        for update in UpdateModule.create_for(config):
            update.execute(actions)
    assert shop.TABLE == [0, 1, 2] and shop.DOUBLE == [[0, 1, 2]] * 2
    Engine.roll_back(actions)
    assert cfg.LIMIT == 2 and shop.TABLE is table and table == [0, 1]
    assert shop.DOUBLE == [[0, 1]] * 2 and shop.BOX is box


def test_a_module_comparison_outside_a_reload_pass_settles_what_it_keeps(tmp_path, engine):
    text = textwrap.dedent("""\
        import threading
        N = 1
        EVENT = threading.Event()
        SIZES = [N, N * 2]
    """)
    mod = Reloader(tmp_path, text)
    event = mod.module.EVENT
    actions = mod.reload(text.replace("N = 1", "N = 2"))
    assert described(actions) == ["Update Variable: mod.N", "Update List: mod.SIZES"]
    assert mod.module.EVENT is event and mod.module.SIZES == [2, 4]


def test_relative_and_dotted_imports_read_the_module_they_name(project, tmp_path):
    write(tmp_path, "pkg/__init__.py", "")
    config = write(tmp_path, "pkg/cfg.py", "LIMIT = 2\n")
    write(tmp_path, "pkg/shop.py", "from .cfg import LIMIT\nTABLE = list(range(LIMIT))\n")
    write(tmp_path, "app.py", "import pkg.cfg\nTABLE = list(range(pkg.cfg.LIMIT))\n")
    package = importlib.import_module("pkg")
    # As the import system does for a submodule it imports.
    package.cfg, _ = project.import_file(config, "pkg.cfg", package="pkg")
    shop, _ = project.import_file(tmp_path / "pkg" / "shop.py", "pkg.shop", package="pkg")
    app, _ = project.import_file(tmp_path / "app.py", "app")
    config.write_text("LIMIT = 3\n")
    project.apply(config)
    assert shop.LIMIT == 3 and shop.TABLE == [0, 1, 2] and app.TABLE == [0, 1, 2]



def test_an_import_that_names_another_object_binds_it(tmp_path, engine):
    # Two functions of equal attributes (none) are two functions: the name follows the import.
    text = "from posixpath import basename as f\nfrom os.path import join\n"
    mod = Reloader(tmp_path, text)
    actions = mod.reload(text.replace("basename", "dirname"))
    assert described(actions) == ["Update Foreigner: mod.f"]
    assert mod.module.f("a/b") == "a"
    mod.rollback()
    assert mod.module.f("a/b") == "b"



def test_an_import_that_a_package_rebinds_reaches_the_modules_that_took_it_from_there(
        project, tmp_path):
    # `from pkg import greet` stands for pkg.a.greet; the package's save makes it pkg.b.greet.
    write(tmp_path, "pkg/__init__.py", "from .a import greet\n")
    write(tmp_path, "pkg/a.py", "def greet():\n    return 'a'\n")
    write(tmp_path, "pkg/b.py", "def greet():\n    return 'b'\n")
    write(tmp_path, "lib.py", "from pkg import greet\n")
    write(tmp_path, "star.py", "from pkg import *\n")
    init, _ = project.import_file(tmp_path / "pkg" / "__init__.py", "pkg", package="pkg")
    for name in ("a", "b"):
        project.import_file(tmp_path / "pkg" / f"{name}.py", f"pkg.{name}", package="pkg")
    lib, _ = project.import_file(tmp_path / "lib.py", "lib")
    star, _ = project.import_file(tmp_path / "star.py", "star")
    (tmp_path / "pkg" / "__init__.py").write_text("from .b import greet\n")
    project.apply(tmp_path / "pkg" / "__init__.py")
    assert (init.greet(), lib.greet(), star.greet()) == ("b", "b", "b")


OUTSIDE = """\
class Conn:
    def __init__(self):
        self.rows = []


class Session:
    def __init__(self, conn):
        self.conn = conn

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return None


def connect():
    return Conn()


def init():
    global MADE
    MADE = Conn()


ENGINE = connect()
with Session(ENGINE) as s:
    s.conn.rows.append("seed")
for i in range(2):
    last = i
"""


@pytest.mark.parametrize("edit, followed, gone", [
    # A session bound by `with`, a loop's target and a connection that the `with` reads keep
    # what the program made; so does a global that a function made at run time.
    (lambda t: t.replace("    MADE = Conn()", "    MADE = Conn()\n    MADE.rows.append(1)"),
     set(), set()),
    (lambda t: t.replace("range(2)", "range(3)"), {"i", "last"}, set()),
    (lambda t: t.replace('s.conn.rows.append("seed")', 's.conn.rows.append("other")'),
     {"s", "ENGINE"}, set()),
    # A statement the save removed takes its name with it (and the connection it mentioned runs
    # again, since the statements of its name changed).
    (lambda t: t.replace('with Session(ENGINE) as s:\n    s.conn.rows.append("seed")\n', ""),
     {"ENGINE"}, {"s"}),
])
def test_names_bound_where_the_model_does_not_look_keep_their_values(tmp_path, engine, edit,
                                                                       followed, gone):
    mod = Reloader(tmp_path, OUTSIDE)
    live = mod.module
    live.init()
    live.ENGINE.rows.append("made")
    before = {name: getattr(live, name) for name in ("ENGINE", "s", "i", "last", "MADE")}
    mod.reload(edit(OUTSIDE))
    after = {name: live.__dict__.get(name) for name in before}
    assert {name for name in before if after[name] is None} == gone
    changed = {name for name in before if after[name] is not before[name]} - gone
    if "i" in followed:  # numbers: compared by value
        changed |= {name for name in ("i", "last") if after[name] != before[name]}
    assert changed == followed
    assert live.MADE is before["MADE"]
    mod.rollback()
    assert all(live.__dict__.get(name) is value for name, value in before.items())


MENTIONS = """\
from collections import Counter

SEEN = []
SETTINGS = {"volume": 1}
TAGS = {"a"}
HITS = Counter(a=1)
_UNSET = object()


class Config:
    def __init__(self):
        self.asked = 0

    def get(self, key, default=None):
        self.asked += 1
        return default


CFG = Config()


def fill(values, n=1):
    values.setdefault("filled", n)


LIMIT = len(SEEN) + 5
PROFILES = {"default": SETTINGS}
FALLBACKS = {"x": _UNSET}
FOUND = [x for x in SEEN if x in SETTINGS and SETTINGS["volume"]]
VOL = SETTINGS.get("volume", 0)
TOTAL = sum(SETTINGS.values()) + len(SETTINGS.keys()) + len(SETTINGS.items())
COUNTED = SEEN.count(1) + len(SEEN.copy())
KNOWN = TAGS.union(SEEN) if TAGS.issubset(SETTINGS) else TAGS.intersection(SEEN)
TITLE = ", ".join(SETTINGS).upper()
TOP = HITS.most_common(1) + list(HITS.elements())
ASKED = CFG.get("volume")
SEEN.extend([])
fill(SETTINGS)
"""


@pytest.mark.parametrize("edit, followed", [
    # A statement that only reads a name (a call of a builtin that reads, a literal that holds
    # it, membership, iteration, an item read) is none of its statements.
    (lambda t: t.replace("len(SEEN) + 5", "len(SEEN) + 6"), set()),
    (lambda t: t.replace('{"default": SETTINGS}', '{"default": SETTINGS, "quiet": {}}'), set()),
    (lambda t: t.replace('{"x": _UNSET}', '{"x": _UNSET, "y": None}'), set()),
    (lambda t: t.replace("x in SETTINGS", "x not in SETTINGS"), set()),
    # Nor is a read-only method of a built-in container or string called on it, or given it.
    (lambda t: t.replace('get("volume", 0)', 'get("volume", 9)'), set()),
    (lambda t: t.replace("len(SETTINGS.items())", "len(SETTINGS.items()) + 1"), set()),
    (lambda t: t.replace("SEEN.count(1)", "SEEN.count(2)"), set()),
    (lambda t: t.replace("TAGS.union(SEEN)", "TAGS.union(SEEN, ())"), set()),
    (lambda t: t.replace(".upper()", ".title()"), set()),
    (lambda t: t.replace("most_common(1)", "most_common(2)"), set()),
    # One that may change its value is: a method called on it, a call it is given to.
    (lambda t: t.replace("SEEN.extend([])", "SEEN.extend([0])"), {"SEEN"}),
    (lambda t: t.replace("fill(SETTINGS)", "fill(SETTINGS, 2)"), {"SETTINGS"}),
    # A method of another object, whatever its name, and one called on what a read-only method
    # answers (a part of the value, or the value itself).
    (lambda t: t.replace('CFG.get("volume")', 'CFG.get("limit")'), {"CFG"}),
    (lambda t: t.replace('CFG.get("volume")', 'CFG.get("volume", SEEN)'), {"CFG", "SEEN"}),
    (lambda t: t.replace("fill(SETTINGS)", 'SETTINGS.get("filled", SETTINGS).update(filled=2)'),
     {"SETTINGS"}),
    # What holds a rebound name takes its new value.
    (lambda t: t.replace("_UNSET = object()", "_UNSET = type('Unset', (), {})()"), {"_UNSET"}),
])
def test_a_statement_that_only_reads_a_name_does_not_make_its_value(tmp_path, engine, edit,
                                                                    followed):
    mod = Reloader(tmp_path, MENTIONS)
    live = mod.module
    live.SEEN.append(1)
    live.SETTINGS["volume"] += 1
    live.TAGS.add("b")
    live.HITS["a"] += 1
    live.CFG.asked += 10
    names = ("SEEN", "SETTINGS", "TAGS", "HITS", "CFG", "_UNSET")
    before = {name: getattr(live, name) for name in names}

    def state(value):
        return dict(vars(value)) if hasattr(value, "asked") else value  # a Config

    counted = {name: copy.deepcopy(state(value)) for name, value in before.items()}
    fresh = {}
    exec(compile(edit(MENTIONS), "fresh", "exec"), fresh)
    actions = mod.reload(edit(MENTIONS))
    assert {name for name in names if getattr(live, name) is not before[name]} <= followed
    # What was not followed keeps what the program did with it; what was, is as a fresh run
    # makes it.
    for name in set(names) - {"_UNSET"}:
        assert state(getattr(live, name)) == (state(fresh[name]) if name in followed
                                              else counted[name]), name
    assert (live._UNSET is before["_UNSET"]) == ("_UNSET" not in followed)
    # What reads them holds the live values.
    assert live.PROFILES["default"] is live.SETTINGS and live.FALLBACKS["x"] is live._UNSET
    assert not any(f": mod.{name}" in " ".join(described(actions)) for name in
                   set(before) - followed)


RUNNING = """\
import time
import module_gate
SEEN = []
COUNTS = {}
OTHER = 1


def fmt(n):
    return f"seen {n}"


if __name__ == "__main__":
    COUNTS["main"] = fmt(0)
while not module_gate.finish.wait(0.01) and time.monotonic() < module_gate.deadline:
    SEEN.append(1)
    COUNTS[len(COUNTS)] = fmt(len(SEEN))
    module_gate.other = OTHER
    module_gate.started.set()
"""


def run_saving(project, path, text):
    """Imports `path` as the main file, whose top level loops until the gate finishes, while
    another thread saves `text` into it and applies it; (what the program had counted before the
    save, the save's actions, the module)."""
    gate = types.SimpleNamespace(started=threading.Event(), finish=threading.Event(),
                                 deadline=time.monotonic() + 10)
    sys.modules["module_gate"] = gate
    saved = []

    def save():
        try:
            if not gate.started.wait(10):
                raise TimeoutError("the loop did not start")
            counted = len(sys.modules["__main__"].SEEN)
            path.write_text(text)
            saved.extend([counted, project.apply(path)])
        except BaseException as failure:  # noqa: B036 (reported to the test)
            saved.append(failure)
        finally:
            gate.finish.set()

    thread = threading.Thread(target=save)
    thread.start()
    try:
        module, _ = project.import_file(path, "__main__")
    finally:
        gate.finish.set()
        thread.join(10)
    if isinstance(saved[-1], BaseException):
        raise saved[-1]
    return saved[0], saved[1], module


@pytest.mark.parametrize("edit, changed", [
    # The running loop (and the main block) did not run again in the save: what they mention,
    # and the functions they call, make no value of theirs.
    (lambda t: t.replace('f"seen {n}"', 'f"SEEN {n}"'), ["Update Function: __main__.fmt"]),
    (lambda t: t.replace("OTHER = 1", "OTHER = 2"), ["Update Variable: __main__.OTHER"]),
    (lambda t: t.replace("SEEN.append(1)", "SEEN.append(2)"), []),
])
def test_a_running_top_level_loop_keeps_what_it_fills(project, tmp_path, edit, changed):
    path = write(tmp_path, "main.py", RUNNING)
    counted, actions, module = run_saving(project, path, edit(RUNNING))
    assert described(actions) == ["Update Module: __main__"] + changed
    assert 0 < counted <= len(module.SEEN) and len(module.COUNTS) == len(module.SEEN) + 1
    assert module.COUNTS["main"] == "seen 0"


HOLDERS = """\
def tick():
    return "a"


def wrap(function):
    return {"run": function, "runs": 0}


JOB = {"run": tick, "runs": 0}
STEPS = {"run": [tick, (tick,)], "runs": 0}
PAIR = (tick, [])
WRAPPED = wrap(tick)


class Worker:
    jobs = {"run": tick, "runs": 0}
"""


@pytest.mark.parametrize("edit, followed", [
    # A function whose code changed in place is the same object: a value that only holds it
    # keeps what the program made; one it was given to (a call may read its code) is made anew.
    (lambda t: t.replace('return "a"', 'return "b"'), {"WRAPPED"}),
    (lambda t: t.replace("def tick():", "def tick(n=1):"), {"WRAPPED"}),
    # A function that the save binds to another object is a rebound name.
    (lambda t: t.replace("JOB =", 'tick = lambda: "c"\nJOB ='),
     {"JOB", "STEPS", "PAIR", "WRAPPED", "jobs"}),
])
def test_a_value_that_holds_an_edited_function_keeps_what_the_program_made(tmp_path, engine,
                                                                           edit, followed):
    mod = Reloader(tmp_path, HOLDERS)
    live = mod.module
    holders = {"JOB": live.JOB, "STEPS": live.STEPS, "WRAPPED": live.WRAPPED,
               "jobs": live.Worker.jobs}
    for holder in holders.values():
        holder["runs"] = 5
    live.PAIR[1].append("made")
    mod.reload(edit(HOLDERS))
    holders = {"JOB": live.JOB, "STEPS": live.STEPS, "WRAPPED": live.WRAPPED,
               "jobs": live.Worker.jobs}
    assert {name for name, holder in holders.items() if holder["runs"] == 0} | (
        set() if live.PAIR[1] == ["made"] else {"PAIR"}) == followed
    fresh = {}
    exec(compile(edit(HOLDERS), "fresh", "exec"), fresh)
    # What holds the function holds the live one, which runs the new code.
    assert live.JOB["run"] is live.STEPS["run"][0] is live.STEPS["run"][1][0] is live.tick
    assert live.PAIR[0] is live.Worker.jobs["run"] is live.tick
    assert live.tick.__code__.co_code == fresh["tick"].__code__.co_code


LIBRARY = """\
class Library:
    def __init__(self):
        self.filters = {}

    def filter(self, fn):
        self.filters[fn.__name__] = fn
        return fn


register = Library()


@register.filter
def stars(v):
    return "*" + v
"""


@pytest.mark.parametrize("added, made", [
    ("\n\n@register.filter\ndef lower(v):\n    return v.lower()\n", "Add Function: mod.lower"),
    ("\n\n@register.filter\nclass Lower:\n    pass\n", "Add Class: mod.Lower"),
])
def test_a_definition_added_with_a_registering_decorator_keeps_the_registry(tmp_path, engine,
                                                                          added, made):
    # The new definition's own run applies its decorators to the live registry, which the
    # program (Django's template engine, for a template library) holds: a registry made anew
    # would leave the program's without the definitions that later saves add.
    mod = Reloader(tmp_path, LIBRARY)
    live = mod.module
    registry = live.register
    assert described(mod.reload(LIBRARY + added)) == [made]
    assert live.register is registry and sorted(registry.filters) == sorted(
        ["stars", made.rsplit(".", 1)[1]])
    assert registry.filters[made.rsplit(".", 1)[1]] is getattr(live, made.rsplit(".", 1)[1])
    more = LIBRARY + added + "\n\n@register.filter\ndef rev(v):\n    return v[::-1]\n"
    assert described(mod.reload(more)) == ["Add Function: mod.rev"]
    assert live.register is registry and registry.filters["rev"] is live.rev
    mod.rollback()
    assert live.register is registry and not hasattr(live, "rev")
