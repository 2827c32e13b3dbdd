"""What a save's run of the new text leaves in the program's registries: a class decorator's
list, set and dictionaries, a function decorator's list, an application object's table, and an
alias of a value the live module keeps. Each holds the module's live values afterwards, once
each, as a fresh run would."""
import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "engine"))
from project import Project  # noqa: E402

REGISTRY = """\
    BY_NAME, ALL, SEEN, BY_CLASS, HANDLERS = {}, [], set(), {}, []

    class App:
        def __init__(self):
            self.routes = {}
        def route(self, name):
            def register(fn):
                self.routes[name] = fn
                return fn
            return register

    app = App()

    def plugin(cls):
        BY_NAME[cls.__name__] = cls
        ALL.append(cls)
        SEEN.add(cls)
        BY_CLASS[cls] = cls.__name__
        return cls

    def handler(fn):
        HANDLERS.append(fn)
        return fn
    """

PLUGINS = """\
from registry import app, handler, plugin

@plugin
class A:
    pass

@handler
@app.route("/")
def index():
    return "old"
"""

ADDED = PLUGINS.replace('"old"', '"new"') + """
@plugin
class B:
    pass
"""


def test_registries_hold_the_live_definitions_once_after_a_save(tmp_path):
    project = Project(tmp_path)
    project.write("registry.py", REGISTRY)
    project.write("plugins.py", PLUGINS)
    project.write("app.py", f"""\
        from scenario import save, say
        import registry as r, plugins as p
        def show():
            live = {{"A": p.A, "B": getattr(p, "B", None)}}
            say("names", {{k: v is live[k] for k, v in r.BY_NAME.items()}})
            say("all", [c is live[c.__name__] for c in r.ALL])
            say("seen", sorted(c.__name__ for c in r.SEEN), all(c is live[c.__name__] for c in r.SEEN))
            say("keys", [k is live[k.__name__] for k in r.BY_CLASS])
            say("handlers", [h is p.index for h in r.HANDLERS], r.app.routes["/"] is p.index,
                r.app.routes["/"]())
        save("plugins.py", {ADDED!r})
        show()
        save("plugins.py", {ADDED!r} + "\\nLIMIT = 1\\n")
        show()
        """)
    done = project.run()
    assert done.returncode == 0, done.stderr
    shown = [line for line in done.stdout.splitlines() if not line.startswith("Building")]
    once = ["names {'A': True, 'B': True}", "all [True, True]", "seen ['A', 'B'] True",
            "keys [True, True]", "handlers [True] True new"]
    assert shown == once + once


# What a decorator records with its priority and a path (a text each run makes anew): the
# function itself, or a wrapper it made; in a tuple or in a dictionary of text keys.
RECORDED = {"the function": "fn", "its wrapper": "functools.wraps(fn)(lambda: f'<{fn()}>')"}
RECORDS = {"tuple": '(priority, made, "/hooks/" + fn.__name__)',
           "dictionary": '{"priority": priority, "fn": made, "path": "/hooks/" + fn.__name__}'}


@pytest.mark.parametrize("record", RECORDS)
@pytest.mark.parametrize("recorded", RECORDED)
def test_a_registry_of_records_holds_each_definition_once_after_a_save(tmp_path, recorded,
                                                                       record):
    # The save's run records its own (priority, function) pair, which becomes the live
    # function's, already recorded by the first run: once, as after a fresh run.
    project = Project(tmp_path)
    project.write("hooks.py", f"""\
        import functools
        HOOKS = []
        def hook(priority):
            def deco(fn):
                made = {RECORDED[recorded]}
                HOOKS.append({RECORDS[record]})
                HOOKS.sort(key=lambda r: r[0] if isinstance(r, tuple) else r["priority"])
                return made
            return deco
        def pairs():
            return [r[:2] if isinstance(r, tuple) else (r["priority"], r["fn"]) for r in HOOKS]
        """)
    plugins = ("from hooks import hook\n"
               "@hook(2)\ndef late():\n    return 'late'\n"
               "@hook(1)\ndef early():\n    return 'v1'\n")
    project.write("plugins.py", plugins)
    project.write("app.py", f"""\
        from scenario import save, say
        import hooks, plugins as p
        save("plugins.py", {plugins.replace("'v1'", "'v2'")!r})
        say("hooks", [(n, f is getattr(p, f.__name__), f().strip("<>")) for n, f in hooks.pairs()])
        """)
    assert project.last_line() == "hooks [(1, True, 'v2'), (2, True, 'late')]"


def test_a_registry_of_plugin_instances_holds_one_of_each_class_after_a_save(tmp_path):
    # The decorator registers an instance of each class: the save's run makes one of its own
    # class, which would become a second instance of the live class.
    project = Project(tmp_path)
    project.write("reg.py", "INSTANCES = []\ndef register(cls):\n    INSTANCES.append(cls())\n"
                  "    return cls\n")
    plugins = ("from reg import register\n@register\nclass Alpha:\n    def run(self):\n"
               "        return 'a1'\n@register\nclass Beta:\n    pass\n")
    project.write("plugins.py", plugins)
    project.write("app.py", f"""\
        from scenario import save, say
        import reg, plugins as p
        first = list(reg.INSTANCES)
        save("plugins.py", {plugins.replace("'a1'", "'a2'")!r})
        say("instances", [type(i).__name__ for i in reg.INSTANCES], reg.INSTANCES == first,
            reg.INSTANCES[0].run())
        """)
    assert project.last_line() == "instances ['Alpha', 'Beta'] True a2"


def test_an_object_stored_in_another_modules_dictionary_keeps_its_state_while_its_statement_does(
        tmp_path):
    # `REGISTRY["x"] = Handler(LIMIT)` runs again on the live dictionary of `reg`: the program's
    # handler stays, with its count, while the statement and what it reads are unchanged, also
    # when the save fails; a new `LIMIT` or an edited statement makes the handler anew, as a
    # fresh run does.
    project = Project(tmp_path)
    project.write("reg.py", "REGISTRY = {}\n")
    handlers = ("from reg import REGISTRY\nLIMIT = 0\nclass Handler:\n"
                "    def __init__(self, count):\n        self.count = count\n"
                "    def handle(self):\n        return f'v1 {self.count}'\n"
                "REGISTRY['x'] = Handler(LIMIT)\n")
    edited = handlers.replace("'v1", "'v2")
    failing = edited + "raise RuntimeError('no')\n"
    limit = edited.replace("LIMIT = 0", "LIMIT = 7")
    remade = limit.replace("Handler(LIMIT)", "Handler(LIMIT + 1)")
    project.write("handlers.py", handlers)
    project.write("app.py", f"""\
        from scenario import save, say
        import reg, handlers as h
        first = reg.REGISTRY["x"]
        first.count = 5
        save("handlers.py", {edited!r})
        say("edited", reg.REGISTRY["x"] is first, reg.REGISTRY["x"].handle())
        save("handlers.py", {failing!r})
        say("failed", reg.REGISTRY["x"] is first)
        for text in ({limit!r}, {remade!r}):
            save("handlers.py", text)
            held = reg.REGISTRY["x"]
            say("remade", held is first, held.handle(), type(held) is h.Handler)
        """)
    done = project.run()
    shown = [line for line in done.stdout.splitlines() if not line.startswith("Building")]
    assert shown == ["edited True v2 5", "failed True", "remade False v2 7 True",
                     "remade False v2 8 True"], done.stderr


# How a module's top level stores its object in another module's dictionary: through that
# module, or through a class decorator of that module (`BY_NAME[cls.__name__] = cls(0)`), reached
# through the module or imported by name.
STORES = {
    "through its module": ("import reg\n", "", "reg.REGISTRY['x'] = Handler(LIMIT)\n", "x", 7),
    "by a decorator of its module": ("import reg\n", "@reg.register\n", "", "Handler", 0),
    "by a decorator imported by name": ("from reg import register\n", "@register\n", "",
                                        "Handler", 0),
}


@pytest.mark.parametrize("store", STORES)
def test_an_object_stored_through_another_module_keeps_its_state_while_its_statement_does(
        tmp_path, store):
    # As by a dictionary imported by name: the program's handler stays, with its count, when a
    # save edits a method or fails; a new `LIMIT` makes it anew, as a fresh run does.
    imports, decorator, statement, key, remade = STORES[store]
    project = Project(tmp_path)
    project.write("reg.py", "REGISTRY = {}\ndef register(cls):\n"
                  "    REGISTRY[cls.__name__] = cls(0)\n    return cls\n")
    handlers = (imports + "LIMIT = 0\n" + decorator + "class Handler:\n"
                "    def __init__(self, count):\n        self.count = count\n"
                "    def handle(self):\n        return f'v1 {self.count}'\n" + statement)
    edited = handlers.replace("'v1", "'v2")
    failing = edited + "raise RuntimeError('no')\n"
    limit = edited.replace("LIMIT = 0", "LIMIT = 7")
    project.write("handlers.py", handlers)
    project.write("app.py", f"""\
        from scenario import save, say
        import reg, handlers as h
        first = reg.REGISTRY[{key!r}]
        first.count = 5
        save("handlers.py", {edited!r})
        say("edited", reg.REGISTRY[{key!r}] is first, reg.REGISTRY[{key!r}].handle())
        save("handlers.py", {failing!r})
        say("failed", reg.REGISTRY[{key!r}] is first)
        save("handlers.py", {limit!r})
        held = reg.REGISTRY[{key!r}]
        say("remade", held is first, held.handle(), type(held) is h.Handler)
        """)
    done = project.run()
    shown = [line for line in done.stdout.splitlines() if not line.startswith("Building")]
    assert shown == ["edited True v2 5", "failed True", f"remade False v2 {remade} True"], (
        done.stderr)


def test_registries_of_the_library_mappings_hold_the_live_definitions_once(tmp_path):
    # An event bus's defaultdict of listener lists and an OrderedDict by name, filled by a
    # decorator of another module; a plain dictionary of lists the same way.
    project = Project(tmp_path)
    project.write("bus.py", """\
        from collections import defaultdict, OrderedDict
        LISTENERS, BY_NAME, BUCKETS = defaultdict(list), OrderedDict(), {"start": []}
        def on(event):
            def deco(fn):
                LISTENERS[event].append(fn)
                BY_NAME[fn.__name__] = fn
                BUCKETS[event].append(fn)
                return fn
            return deco
        """)
    plugins = "from bus import on\n@on('start')\ndef first():\n    return 1\n" \
              "@on('start')\ndef second():\n    return 'v1'\n"
    project.write("plugins.py", plugins)
    project.write("app.py", f"""\
        from scenario import save, say
        import bus, plugins as p
        save("plugins.py", {plugins.replace("'v1'", "'v2'")!r})
        live = [p.first, p.second]
        say("bus", [f is g for f, g in zip(bus.LISTENERS["start"], live)], len(bus.LISTENERS["start"]),
            list(bus.BY_NAME) == ["first", "second"] and list(bus.BY_NAME.values()) == live,
            bus.BUCKETS["start"] == live, type(bus.LISTENERS).__name__)
        """)
    assert project.last_line() == "bus [True, True] 2 True True defaultdict"


def test_a_method_of_a_kept_plugin_that_the_save_subscribes_again_is_held_once(tmp_path):
    # `bus.subscribe(PLUGIN.handle)` runs again with the save: its method becomes the live
    # plugin's, which the bus holds already (an equal method, not the same object).
    project = Project(tmp_path)
    # The same held in a record, `(event, handler)`.
    project.write("bus.py", "HANDLERS, EVENTS = [], []\ndef subscribe(fn):\n"
                  "    HANDLERS.append(fn)\n    EVENTS.append(('tick', fn))\n")
    plugin = ("import bus\nclass Plugin:\n    def handle(self):\n        return 'v1'\n"
              "PLUGIN = Plugin()\nbus.subscribe(PLUGIN.handle)\n")
    project.write("plugin.py", plugin)
    project.write("app.py", f"""\
        from scenario import save, say
        import bus, plugin as p
        save("plugin.py", {plugin.replace("'v1'", "'v2'")!r})
        say("handlers", [(h.__self__ is p.PLUGIN, h()) for h in bus.HANDLERS],
            [(e, h.__self__ is p.PLUGIN) for e, h in bus.EVENTS])
        """)
    assert project.last_line() == "handlers [(True, 'v2')] [('tick', True)]"


def test_an_alias_of_a_kept_sentinel_stays_the_live_sentinel(tmp_path):
    project = Project(tmp_path)
    project.write("consts.py", "MISSING = object()\nDEFAULT = MISSING\nCACHE = [MISSING]\n")
    project.write("app.py", """\
        from scenario import save, say
        import consts
        sentinel = consts.MISSING
        save("consts.py", "MISSING = object()\\nDEFAULT = MISSING\\nCACHE = [MISSING]\\nX = 1\\n")
        say("same", consts.MISSING is sentinel, consts.DEFAULT is sentinel, consts.CACHE[0] is sentinel)
        """)
    assert project.last_line() == "same True True True"



PATCHES = """\
import json, logging
import registry
CALLS = []
def _default(self, o):
    CALLS.append(o)
    return sorted(o)
def _trace(self, message):
    CALLS.append(message)
def _hook(self):
    return len(CALLS)
json.JSONEncoder.default = _default
logging.Logger.trace = _trace
registry.App.hook = _hook
def helper():
    return 1
"""


def test_a_patch_of_another_modules_class_is_the_live_function_after_a_save(tmp_path):
    # The save's run sets the library's and the other module's class attributes again, to its
    # own functions, which would count into its own CALLS.
    project = Project(tmp_path)
    project.write("registry.py", REGISTRY)
    project.write("patches.py", PATCHES)
    project.write("app.py", f"""\
        from scenario import save, say
        import json, logging
        import patches as p, registry as r
        save("patches.py", {PATCHES.replace("return 1", "return 2")!r})
        json.dumps({{1}})
        logging.getLogger("x").trace("hi")
        say("patched", json.JSONEncoder.default is p._default, logging.Logger.trace is p._trace,
            r.App.hook is p._hook, r.app.hook(), p.CALLS)
        """)
    assert project.last_line() == "patched True True True 2 [{1}, 'hi']"


def test_a_wrapper_that_a_save_retargets_calls_the_live_function(tmp_path):
    project = Project(tmp_path)
    text = """\
import functools
STATE = {"n": 0}
def logged(fn):
    @functools.wraps(fn)
    def inner():
        return "log:" + fn()
    return inner
def on_click():
    return "click"
def on_key():
    return "key" + str(STATE["n"])
handler = logged(on_click)
"""
    project.write("events.py", text)
    project.write("app.py", f"""\
        from scenario import save, say
        import events
        events.STATE["n"] = 5
        save("events.py", {text.replace("logged(on_click)", "logged(on_key)")!r})
        say("handler", events.handler(), events.handler.__wrapped__ is events.on_key)
        """)
    assert project.last_line() == "handler log:key5 True"


def test_a_method_bound_to_a_kept_value_is_the_live_values_method(tmp_path):
    project = Project(tmp_path)
    text = """\
class Greeter:
    def __init__(self, name):
        self.name = name
        self.calls = 0
    def hello(self):
        self.calls += 1
        return "hello " + self.name
    @classmethod
    def make(cls):
        return cls("made")
G = Greeter("ann")
HANDLERS = {"h": G.hello}
ORDER = [G.hello, Greeter.make]
"""
    edited = text.replace('{"h": G.hello}', '{"h": G.hello, "again": G.hello}').replace(
        "[G.hello, Greeter.make]", "[G.hello, Greeter.make, G.hello]")
    project.write("greet.py", text)
    project.write("app.py", f"""\
        from scenario import save, say
        import greet
        save("greet.py", {edited!r})
        h = greet.HANDLERS["h"]
        live = [h.__self__ is greet.G, h.__func__ is greet.Greeter.hello,
                greet.ORDER[1].__self__ is greet.Greeter, greet.ORDER[2].__self__ is greet.G]
        save("greet.py", {edited.replace('"hello "', '"hi "')!r})
        say("method", all(live), greet.HANDLERS["again"](), greet.G.calls)
        """)
    assert project.last_line() == "method True hi ann 1"


SHAPES = """\
import functools

@functools.singledispatch
def area(x):
    return "unknown"
"""

CIRCLE = """\
from shapes import area

class Circle:
    def __init__(self, r):
        self.r = r

@area.register
def _(c: Circle):
    return 3 * c.r * c.r
"""


def test_an_implementation_registered_with_another_modules_dispatcher_follows_its_edit(
        tmp_path):
    project = Project(tmp_path)
    project.write("shapes.py", SHAPES)
    project.write("circle.py", CIRCLE)
    edited = CIRCLE.replace("3 * c.r", "314 * c.r")
    project.write("app.py", f"""\
        from scenario import save, say
        import shapes, circle
        before = len(shapes.area.registry)
        save("circle.py", {edited!r})
        say("area", shapes.area(circle.Circle(2)), len(shapes.area.registry) == before,
            shapes.area.registry[circle.Circle] is circle._)
        """)
    assert project.last_line() == "area 1256 True True"


def test_instances_inside_a_value_computed_anew_are_of_the_live_classes(tmp_path):
    # `CFG = load(TEXT)` computed anew by a save holds the run's Server and Workers: they become
    # the live classes' instances, which the next save's class edit then reaches.
    project = Project(tmp_path)
    text = """\
import dataclasses

TEXT = "8080,a;b"


@dataclasses.dataclass
class Worker:
    name: str


@dataclasses.dataclass
class Server:
    port: int


@dataclasses.dataclass
class Config:
    server: Server
    workers: list


def load(text):
    port, names = text.split(",")
    return Config(Server(int(port)), [Worker(n) for n in names.split(";")])


CFG = load(TEXT)
"""
    rebound = text.replace("8080,a;b", "9090,a;b;c")
    timed = rebound.replace("    port: int\n", "    port: int\n    timeout: float = 2.5\n")
    project.write("config.py", text)
    project.write("app.py", f"""\
        from scenario import save, say
        import config
        save("config.py", {rebound!r})
        cfg = config.CFG
        live = [type(cfg.server) is config.Server,
                all(type(w) is config.Worker for w in cfg.workers), cfg == config.load(config.TEXT)]
        save("config.py", {timed!r})
        say("config", all(live), cfg.server.port, len(cfg.workers), cfg.server.timeout)
        """)
    assert project.last_line() == "config True 9090 3 2.5"


MACHINE = """\
import enum


class S(enum.Enum):
    IDLE = 1
    RUN = 2
    STOP = 3


class Lamp:
    class Mode(enum.Enum):
        ON = 1
        OFF = 2


class Machine:
    def __init__(self, state):
        self.state = state


TRANSITIONS = {(S.IDLE, "go"): S.RUN}
START = S.IDLE
MODES = [Lamp.Mode.ON]
"""


def test_enum_members_in_a_value_computed_anew_are_the_live_members(tmp_path):
    # The save's run makes members of its own enums; the table it computed holds the live ones,
    # in its keys, values, tuples, frozensets and lists (each place kept), and in the attributes
    # of the instances it made, in the enum's own module.
    project = Project(tmp_path)
    edited = MACHINE.replace(
        '{(S.IDLE, "go"): S.RUN}',
        '{(S.IDLE, "go"): S.RUN, (S.RUN, "halt"): S.STOP, "final": frozenset({S.STOP}),\n'
        '               "path": [S.IDLE, S.RUN, S.IDLE]}').replace(
        "START = S.IDLE", "START = S.IDLE if True else S.RUN\nMACHINES = [Machine(S.RUN)]").replace(
        "[Lamp.Mode.ON]", "[Lamp.Mode.ON, Lamp.Mode.OFF]")
    project.write("sm.py", MACHINE)
    project.write("app.py", f"""\
        from scenario import save, say
        import sm
        S = sm.S
        save("sm.py", {edited!r})
        t = sm.TRANSITIONS
        say("table", t[(S.IDLE, "go")] is S.RUN, t.get((S.RUN, "halt")) is S.STOP,
            S.STOP in t["final"], [s is S[s.name] for s in t["path"]],
            list(t) == [(S.IDLE, "go"), (S.RUN, "halt"), "final", "path"])
        say("names", sm.START is S.IDLE, sm.MACHINES[0].state is S.RUN,
            [m is sm.Lamp.Mode[m.name] for m in sm.MODES])
        """)
    done = project.run()
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[-2:] == ["table True True True [True, True, True] True",
                                             "names True True [True, True]"]


FACTORY = """\
import functools
import types


def make(store):
    def add(x, into=store):
        store.append(x)
        into.append(-x)
    return add


SEEN = []
"""

MADE_ANEW = [
    ("bound at the top level", "ADD = make(SEEN)", "m.ADD(2)"),
    ("in a dictionary", 'TABLE = {"add": make(SEEN)}', 'm.TABLE["add"](2)'),
    ("in a list", "HOOKS = [make(SEEN)]", "m.HOOKS[0](2)"),
    ("in a partial's arguments",
     "PUT = functools.partial(lambda add, x: add(x), make(SEEN))", "m.PUT(2)"),
    ("as a bound method's function", "ADD = types.MethodType(make(SEEN), 2)", "m.ADD()"),
]


@pytest.mark.parametrize("statement, call", [row[1:] for row in MADE_ANEW],
                         ids=[row[0] for row in MADE_ANEW])
def test_a_closure_a_save_makes_anew_holds_the_live_values(tmp_path, statement, call):
    # Editing `make` runs the statement anew, and `SEEN` with it (it is given to the call): the
    # live list is emptied in place, and the new closure appends to it, as a fresh run's does.
    project = Project(tmp_path)
    text = FACTORY + statement + "\n"
    project.write("m.py", text)
    project.write("app.py", f"""\
        from scenario import save, say
        import m
        def main():
            seen = m.SEEN
            save("m.py", {text.replace("store.append(x)", "store.append(x + 0)")!r})
            {call}
            say("seen", m.SEEN is seen, m.SEEN)
        main()
        """)
    assert project.last_line() == "seen True [2, -2]"


CLASS_BODIES = """\
import enum


class S(enum.Enum):
    A = 1
    B = 2


class Field:
    _UNSET = object()


class M:
    start = S.A
    pair = [S.A]
    fallbacks = {"x": Field._UNSET}


FALLBACKS = {"x": Field._UNSET}
"""

CLASS_VALUES = [
    ("a member in a class body", "    start = S.A\n", "    start = S.A if True else S.B\n",
     "m.M.start is m.S.A"),
    ("a class attribute in a module's dictionary", 'FALLBACKS = {"x": Field._UNSET}',
     'FALLBACKS = {"x": Field._UNSET, "y": None}', 'm.FALLBACKS["x"] is m.Field._UNSET'),
    ("a class attribute in a class body's dictionary", 'fallbacks = {"x": Field._UNSET}',
     'fallbacks = {"x": Field._UNSET, "y": None}', 'm.M.fallbacks["x"] is m.Field._UNSET'),
]


@pytest.mark.parametrize("old, new, check", [row[1:] for row in CLASS_VALUES],
                         ids=[row[0] for row in CLASS_VALUES])
def test_values_a_save_computes_anew_in_class_bodies_are_the_live_ones(tmp_path, old, new,
                                                                        check):
    # A member, or a class's sentinel, read by a statement the save runs anew, is the live one.
    project = Project(tmp_path)
    project.write("m.py", CLASS_BODIES)
    edited = CLASS_BODIES.replace(old, new)
    project.write("app.py", f"""\
        from scenario import save, say
        import m
        def main():
            save("m.py", {edited!r})
            say("live", {check})
            save("m.py", {edited.replace("pair = [S.A]", "pair = [S.A, S.B]")!r})
            say("live", {check}, m.M.pair[0] is m.S.A, m.M.pair[1] is m.S.B)
        main()
        """)
    done = project.run()
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[-2:] == ["live True", "live True True True"]



# A save that adds a member runs the class statement again over the live module, to make the
# member in a scratch class: its decorator and its base's `__init_subclass__` register that
# class too, which becomes the live class, held once. (added text, what shows it was applied)
MEMBER_ADDED = {
    "a method": ("    def added(self):\n        return 2\n", "hasattr(p.Alpha, 'added')"),
    "a dataclass field": ("    more: int = 2\n", "p.Alpha().more == 2"),
}


@pytest.mark.parametrize("added, applied", MEMBER_ADDED.values(), ids=list(MEMBER_ADDED))
def test_registries_hold_the_live_class_once_after_a_save_adds_a_member(tmp_path, added,
                                                                        applied):
    project = Project(tmp_path)
    project.write("reg.py", """\
        BY_NAME, ALL = {}, []
        def register(cls):
            BY_NAME[cls.__name__] = cls
            ALL.append(cls)
            return cls
        class Plugin:
            subclasses = []
            def __init_subclass__(cls, **kw):
                super().__init_subclass__(**kw)
                Plugin.subclasses.append(cls)
        """)
    plugins = ("import dataclasses\nfrom reg import Plugin, register\n"
               "@register\n@dataclasses.dataclass\nclass Alpha(Plugin):\n    size: int = 1\n")
    project.write("plugins.py", plugins)
    project.write("app.py", f"""\
        from scenario import save, say
        import reg, plugins as p
        save("plugins.py", {plugins + added!r})
        say("registered", reg.BY_NAME["Alpha"] is p.Alpha, [c is p.Alpha for c in reg.ALL],
            [c is p.Alpha for c in reg.Plugin.subclasses], {applied})
        """)
    assert project.last_line() == "registered True [True] [True] True"
