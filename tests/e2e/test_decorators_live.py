"""Decorators and wrappers that return something other than what they take, edited while the
program runs: what the program shows after each save is what python3 shows for the saved
files."""

from live_loop import LOOP

# A class decorator of another module that returns a subclass it makes and names after the
# class, overriding a method of the body through `super()`.
REGISTER = """\
def register(cls):
    class Wrapped(cls):
        def describe(self):
            return "log<" + super().describe() + ">"
    Wrapped.__name__ = cls.__name__
    Wrapped.__qualname__ = cls.__qualname__
    return Wrapped
"""

SHAPES = """\
from register import register


class Base:
    def describe(self):
        return "base"


@register
class Shape(Base):
    kind = "{kind}"

    def describe(self):
        return "shape/" + self.kind + "/" + super().describe(){more}


class Outer:
    @register
    class Inner:
        def describe(self):
            return "{inner}"
{late}"""

LATE = """

@register
class Late:
    def describe(self):
        return "{late}"
"""

SQUARE = """\
from shapes import Shape


class Square(Shape):
    def describe(self):
        return "sq:" + super().describe()
"""

MORE = """

    def more(self):
        return "{more}\""""


def shapes(kind="k", inner="in", more=None, late=None):
    return SHAPES.format(kind=kind, inner=inner, more="" if more is None else MORE.format(more=more),
                         late="" if late is None else LATE.format(late=late))


def test_a_class_a_decorator_wraps_in_a_subclass_named_after_it_takes_its_body_edits(project):
    project.file("register.py", REGISTER)
    module = project.file("shapes.py", shapes())
    project.file("square.py", SQUARE)
    project.file("main.py", LOOP.format(
        imports="import shapes, square\nheld = shapes.Shape()\ninner = shapes.Outer.Inner()",
        expr='"shapes", held.describe(), square.Square().describe(), inner.describe(), '
             'getattr(held, "more", lambda: "-")(), '
             'hasattr(shapes, "Late") and shapes.Late().describe(), type(held) is shapes.Shape'))
    program = project.run("main.py")
    program.wait_for("shapes log<shape/k/base> sq:log<shape/k/base> log<in> - False True")
    # The body's variable and method edited: the class the statement made (the wrapper's base)
    # takes them, so instances made before and a subclass of another module run them.
    program.save_until(module, shapes(kind="K"),
                       "shapes log<shape/K/base> sq:log<shape/K/base> log<in> - False True")
    program.save_until(module, shapes(kind="K", inner="IN"),
                       "shapes log<shape/K/base> sq:log<shape/K/base> log<IN> - False True")
    # A method added to the body, then edited.
    program.save_until(module, shapes(kind="K", inner="IN", more="m"),
                       "shapes log<shape/K/base> sq:log<shape/K/base> log<IN> m False True")
    program.save_until(module, shapes(kind="K", inner="IN", more="M"),
                       "shapes log<shape/K/base> sq:log<shape/K/base> log<IN> M False True")
    # A class that a save adds under the decorator takes the edits of later saves too.
    program.save_until(module, shapes(kind="K", inner="IN", more="M", late="l"),
                       "shapes log<shape/K/base> sq:log<shape/K/base> log<IN> M log<l> True")
    program.save_until(module, shapes(kind="K", inner="IN", more="M", late="L"),
                       "shapes log<shape/K/base> sq:log<shape/K/base> log<IN> M log<L> True")


BOUND = """\
import functools


def bind(fn):
    return functools.partial(fn, {first})


@bind
def scale(a, b):
    return a * 10 + b + {extra}
"""


def test_a_function_a_decorator_returns_inside_a_partial_takes_its_body_edits(project):
    module = project.file("bound.py", BOUND.format(first=1, extra=0))
    project.file("main.py", LOOP.format(
        imports="import bound\nfrom bound import scale",
        expr='"scale", bound.scale(2), scale(2), scale is bound.scale'))
    program = project.run("main.py")
    program.wait_for("scale 12 12 True")
    # The body edited: the function inside the partial takes it, and the partial that the
    # program holds stays.
    program.save_until(module, BOUND.format(first=1, extra=5), "scale 17 17 True")
    # The decorator's partial given another argument is made anew, and a later body edit
    # reaches the new one.
    program.save_until(module, BOUND.format(first=3, extra=5).replace(
        "partial(fn, 3)", "partial(fn, 1 + 2)"), "scale 37 37 True")
    program.save_until(module, BOUND.format(first=3, extra=7).replace(
        "partial(fn, 3)", "partial(fn, 1 + 2)"), "scale 39 39 True")


# Class decorators that bind the class's name to another object that keeps the class: a proxy
# of another module, a factory function, and the one instance of a singleton.
KEEPERS = """\
import functools

from proxy import Proxy


@Proxy
class Thing:
    def area(self):
        return "thing{edit}"
{more}

def factory(cls):
    @functools.wraps(cls, updated=())
    def make(*args):
        return cls(*args)
    return make


@factory
class Made:
    def area(self):
        return "made{edit}"


def singleton(cls):
    return cls()


@singleton
class Config:
    def get(self):
        return "config{edit}"
"""

PROXY = """\
class Proxy:
    def __init__(self, cls):
        self._cls = cls

    def __call__(self, *args):
        return self._cls(*args)
"""


def test_a_class_that_a_decorator_keeps_inside_another_object_takes_its_body_edits(project):
    project.file("proxy.py", PROXY)
    module = project.file("keepers.py", KEEPERS.format(edit="", more=""))
    project.file("main.py", LOOP.format(
        imports="import keepers\nthing = keepers.Thing()\nmade = keepers.Made()\n"
                "config = keepers.Config",
        expr='"kept", thing.area(), keepers.Thing().area(), made.area(), config.get(), '
             'getattr(thing, "more", lambda: "-")(), config is keepers.Config'))
    program = project.run("main.py")
    program.wait_for("kept thing thing made config - True")
    # The instances made before the save run the new bodies, as those a fresh run makes do; the
    # objects that the names bind stay.
    program.save_until(module, KEEPERS.format(edit="!", more=""),
                       "kept thing! thing! made! config! - True")
    more = "\n    def more(self):\n        return 'more'\n"
    program.save_until(module, KEEPERS.format(edit="!", more=more),
                       "kept thing! thing! made! config! more True")
    program.save_until(module, KEEPERS.format(edit="!", more=more.replace("'more'", "'MORE'")),
                       "kept thing! thing! made! config! MORE True")


HELD = """\
import functools


class Memo:
    def __init__(self, fn):
        self.fn = fn

    def __call__(self, *args):
        return self.fn(*args)


def bind(fn):
    return functools.partial(fn, 1)


class Tools:
    @staticmethod
    @bind
    def scale(a, b):
        return a * 10 + b + {extra}

    @classmethod
    @Memo
    def name(cls):
        return cls.__name__ + "{mark}"
"""


def test_a_static_or_class_method_over_an_object_holding_the_function_takes_its_edits(project):
    module = project.file("tools.py", HELD.format(extra=0, mark=""))
    project.file("main.py", LOOP.format(
        imports="import tools\nheld = tools.Tools()",
        expr='"tools", tools.Tools.scale(2), held.scale(2), tools.Tools.name(), held.name()'))
    program = project.run("main.py")
    program.wait_for("tools 12 12 Tools Tools")
    # The function inside the partial and inside the callable instance takes the edit.
    program.save_until(module, HELD.format(extra=5, mark="!"), "tools 17 17 Tools! Tools!")
    program.save_until(module, HELD.format(extra=6, mark="?"), "tools 18 18 Tools? Tools?")


SHOWN = """\
def shown(cls):
    def __repr__(self):
        return "shown " + cls.__name__
    cls.__repr__ = __repr__
    return cls


@shown
class Item:
    size = 1
{own}"""

OWN_REPR = """
    def __repr__(self):
        return "own"
"""


def test_a_member_a_class_decorator_sets_over_the_body_stays_when_the_body_drops_it(project):
    module = project.file("items.py", SHOWN.format(own=OWN_REPR))
    project.file("main.py", LOOP.format(
        imports="import items\nheld = items.Item()",
        expr='"item", repr(held), repr(items.Item()), items.Item.size'))
    program = project.run("main.py")
    program.wait_for("item shown Item shown Item 1")
    # The body's own `__repr__` taken out (with the size edited in the same save): the
    # decorator's, which python3 gives as well, stays.
    program.save_until(module, SHOWN.format(own="").replace("size = 1", "size = 2"),
                       "item shown Item shown Item 2")
    program.save_until(module, SHOWN.format(own="").replace("size = 1", "size = 3"),
                       "item shown Item shown Item 3")
    assert not [line for line in program.lines if "object at" in line]
