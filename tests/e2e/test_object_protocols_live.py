"""Registrations and caches that the object protocols build on, edited while the program runs: a
registry keyed by a module's class (copyreg's dispatch table, a dictionary of serializers in
another module) and an lru cache whose code reads a class's attributes give, after a save, what
python3 gives for the saved files."""

from live_loop import LOOP, replace_until


REGISTRY = """\
SERIALIZERS = {}
COUNTS = {}


def register(cls, fn):
    SERIALIZERS[cls] = fn
    COUNTS.setdefault(cls, 0)


def bump(cls):
    COUNTS[cls] += 1
    return COUNTS[cls]
"""
POINTS = """\
import copyreg

import reg


class Point:
    def __init__(self, x):
        self.x = x

    def __repr__(self):
        return f"P{{self.x}}"


def as_text(p):
    return f"text {{p.x}}"


def as_json(p):
    return {{"x": p.x}}


def reduce_plain(p):
    return (Point, (p.x,))


def reduce_scaled(p):
    return (Point, (p.x * 100,))


reg.register(Point, {serializer})
copyreg.pickle(Point, {reducer})
"""


def test_a_registration_keyed_by_the_modules_class_takes_the_function_a_save_gives_it(project):
    def points(serializer, reducer):
        return POINTS.format(serializer=serializer, reducer=reducer)

    project.file("reg.py", REGISTRY)
    module = project.file("pts.py", points("as_text", "reduce_plain"))
    project.file("main.py", LOOP.format(
        imports="import pickle\nimport reg, pts\nP = pts.Point(1)",
        expr='"reg", reg.SERIALIZERS[pts.Point](P), pickle.loads(pickle.dumps(P)), '
             'len(reg.SERIALIZERS), reg.bump(pts.Point) > 3'))
    program = project.run("main.py")
    program.wait_for("reg text 1 P1 1 True")
    # The save's run registers the other function under its own class, which is the live class:
    # the entries hold the new functions, as a fresh run's do, and the count the program keeps
    # under that class (no function of the module) stays the program's.
    program.save_until(module, points("as_json", "reduce_scaled"), "reg {'x': 1} P100 1 True")
    replace_until(program, module, points("as_text", "reduce_scaled"), "reg text 1 P100 1 True")
    program.save_until(module, points("as_text", "reduce_plain"), "reg text 1 P1 1 True")


WEAK_REGISTRY = """\
import weakref

SERIALIZERS = weakref.WeakKeyDictionary()
"""
WEAK_POINTS = """\
import reg


class Point:
    x = 1


def as_text(p):
    return f"text {{p.x}}"


def as_json(p):
    return {{"x": p.x}}


reg.SERIALIZERS[Point] = {serializer}
"""


def test_a_weakly_keyed_registration_takes_the_saved_function_and_lets_the_runs_class_go(project):
    project.file("reg.py", WEAK_REGISTRY)
    module = project.file("pts.py", WEAK_POINTS.format(serializer="as_text"))
    project.file("main.py", LOOP.format(
        imports="import reg, pts\nP = pts.Point()",
        expr='"weak", reg.SERIALIZERS[pts.Point](P), len(reg.SERIALIZERS)'))
    program = project.run("main.py")
    program.wait_for("weak text 1 1")
    # The registry holds the live class alone, with the saved function, as after a fresh run.
    program.save_until(module, WEAK_POINTS.format(serializer="as_json"), "weak {'x': 1} 1")
    replace_until(program, module, WEAK_POINTS.format(serializer="as_text"), "weak text 1 1")


RENDERERS = """\
import functools


@functools.singledispatch
def render(value):
    return "plain"
"""
SHAPES = """\
import renderers


class Square:
    side = 2


def as_text(shape):
    return f"square {{shape.side}}"


def as_markup(shape):
    return f"<square {{shape.side}}>"


renderers.render.register(Square, {renderer})
"""


def test_a_single_dispatch_registration_in_another_module_takes_the_saved_function(project):
    project.file("renderers.py", RENDERERS)
    module = project.file("shapes.py", SHAPES.format(renderer="as_text"))
    project.file("main.py", LOOP.format(
        imports="import renderers, shapes\nS = shapes.Square()",
        expr='"render", renderers.render(S), len(renderers.render.registry)'))
    program = project.run("main.py")
    program.wait_for("render square 2 2")
    # The dispatcher that shapes.py reaches through its module holds the saved function for the
    # live class, once, as after a fresh run.
    program.save_until(module, SHAPES.format(renderer="as_markup"), "render <square 2> 2")
    replace_until(program, module, SHAPES.format(renderer="as_text"), "render square 2 2")


LIMITS = """\
import functools

STEP = {step}


class Config:
    MAX = {most}

    @staticmethod
    @functools.cache
    def doubled():
        return Config.MAX * 2

    @classmethod
    @functools.lru_cache(maxsize=None)
    def stepped(cls):
        return STEP * 3


class Tuned(Config):
    pass


@functools.cache
def limit():
    return Config.MAX


@functools.lru_cache(maxsize=None)
def inherited():
    return Tuned.MAX + 1
"""


def test_a_cache_forgets_results_that_read_a_class_attribute_a_save_changes(project):
    limits = project.file("limits.py", LIMITS.format(most=10, step=1))
    project.file("main.py", LOOP.format(
        imports="import limits",
        expr='"caches", limits.limit(), limits.inherited(), limits.Config.doubled(), '
             'limits.Config.stepped()'))
    program = project.run("main.py")
    program.wait_for("caches 10 11 20 3")
    # The cached functions read the class attribute by the class's name (a base's through a
    # subclass too), and the cached static and class methods the names their code reads: their
    # results follow a save that changes them, as a fresh run computes them.
    program.save_until(limits, LIMITS.format(most=20, step=1), "caches 20 21 40 3")
    replace_until(program, limits, LIMITS.format(most=20, step=2), "caches 20 21 40 6")
    program.save_until(limits, LIMITS.format(most=30, step=5), "caches 30 31 60 15")


SETTINGS = """\
class Settings:
    def __init__(self):
        self._level = 1

    def _get(self):
        "the getter's own text"
        return self._level

    def _set(self, level):
        self._level = level * {scale}

    level = property(_get, _set, None, {doc})
"""


def test_the_documentation_given_to_a_property_follows_a_save(project):
    module = project.file("settings.py", SETTINGS.format(scale=1, doc='"the level"'))
    project.file("main.py", LOOP.format(
        imports="import settings\nS = settings.Settings()",
        expr='"doc", settings.Settings.level.__doc__, '
             '(setattr(S, "level", 2), S.level)[1]'))
    program = project.run("main.py")
    program.wait_for("doc the level 2")
    # The property is made anew with the saved documentation (and, once none is given, its
    # getter's), as the class statement of a fresh run makes it; its accessors stay at work.
    program.save_until(module, SETTINGS.format(scale=1, doc='"how loud it is"'),
                       "doc how loud it is 2")
    replace_until(program, module, SETTINGS.format(scale=10, doc='"how loud"'), "doc how loud 20")
    program.save_until(module, SETTINGS.format(scale=10, doc="None"),
                       "doc the getter's own text 20")
    program.save_until(module, SETTINGS.format(scale=1, doc='"the level"'), "doc the level 2")


RATES = """\
RATE = {rate}


class Defaults:
    TIMEOUT = {timeout}


def scale(n):
    return n * {rate}
"""
SHOP = """\
import functools

import settings
from settings import Defaults

calls = []


@functools.cache
def rate():
    return settings.RATE


@functools.lru_cache(maxsize=None)
def timeout():
    return Defaults.TIMEOUT


@functools.cache
def through_module():
    return settings.Defaults.TIMEOUT * 2


@functools.cache
def scaled():
    return settings.scale(10)


@functools.cache
def plain():
    calls.append(1)
    return len(calls)


class Cart:
    @functools.cached_property
    def fee(self):
        return settings.RATE * 100


CART = Cart()
"""


def test_caches_forget_results_that_read_what_a_save_of_another_module_changes(project):
    rates = project.file("settings.py", RATES.format(rate=1, timeout=5))
    project.file("shop.py", SHOP)
    project.file("main.py", LOOP.format(
        imports="import shop",
        expr='"shop", shop.rate(), shop.timeout(), shop.through_module(), shop.CART.fee, '
             'shop.scaled(), shop.plain()'))
    program = project.run("main.py")
    program.wait_for("shop 1 5 10 100 10 1")
    # shop.py reads the module's variable, its class's attribute and its function in the bodies
    # of its cached functions and of a cached property, through the module (which alone links
    # the two modules) or an imported name: their results follow a save of settings.py; `plain`
    # reads nothing of it and keeps its result.
    program.save_until(rates, RATES.format(rate=2, timeout=5), "shop 2 5 10 200 20 1")
    replace_until(program, rates, RATES.format(rate=2, timeout=7), "shop 2 7 14 200 20 1")
    program.save_until(rates, RATES.format(rate=3, timeout=9), "shop 3 9 18 300 30 1")
