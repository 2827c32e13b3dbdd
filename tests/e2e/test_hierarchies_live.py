"""Class hierarchies that span modules, edited while the program runs: bases, subclasses and the
helpers that make their members live in different files, and what the program prints after a
save is what python3 prints for the saved files (instances made before the save included)."""
from live_loop import LOOP

HELPERS = """\
import functools


def shouting(fn):
    return property(lambda self: fn(self).upper())


def suffixed(fn):
    @functools.wraps(fn)
    def inner(self):
        return fn(self) + "!"
    return inner


def wrapped_property(fn):
    @functools.wraps(fn)
    def getter(self):
        return fn(self) + "?"
    return property(getter)
"""

MODEL = """\
import helpers


class Model:
    def __init__(self, name):
        self.name = name

    @helpers.shouting
    def loud(self):
        return "{v}-" + self.name

    @property
    @helpers.suffixed
    def marked(self):
        return "{v}-" + self.name

    @helpers.wrapped_property
    def asked(self):
        return "{v}-" + self.name
"""

SUB = """\
from model import Model


class Sub(Model):
    @property
    def marked(self):
        return "sub:" + super().marked
"""


def test_properties_that_decorators_of_another_module_wrap_take_the_edited_bodies(project):
    project.file("helpers.py", HELPERS)
    model = project.file("model.py", MODEL.format(v="a"))
    project.file("sub.py", SUB)
    project.file("main.py", LOOP.format(
        imports="import model, sub\nold = model.Model('x')\nkid = sub.Sub('y')",
        expr='"props", old.loud, old.marked, old.asked, kid.loud, kid.marked, '
             'model.Model("z").asked'))
    program = project.run("main.py")
    program.wait_for("props A-X a-x! a-x? A-Y sub:a-y! a-z?")
    # The getter on the class is the decorator's wrapper (a lambda, or a function that
    # functools.wraps made); the edited body is the function inside it, which the wrapper calls:
    # the instances made before the save, and the subclass's `super()`, read the new bodies.
    program.save_until(model, MODEL.format(v="b"), "props B-X b-x! b-x? B-Y sub:b-y! b-z?")
    # A decorator that a save adds under `@property` wraps the new getter, as python3's run does.
    added = MODEL.format(v="c").replace("    @property\n    @helpers.suffixed\n",
                                        "    @property\n    @helpers.suffixed\n    @helpers.suffixed\n")
    program.save_until(model, added, "props C-X c-x!! c-x? C-Y sub:c-y!! c-z?")


META = """\
BY_NAME = {}


class Meta(type):
    made = []

    def __new__(mcls, name, bases, ns):
        cls = super().__new__(mcls, name, bases, ns)
        BY_NAME[name] = cls
        mcls.made.append(cls)
        return cls
"""

THING = """\
import meta


class Thing(metaclass=meta.Meta):
    def a(self):
        return "a"
{more}
"""

OTHER = """\
from thing import Thing


class Other(Thing):
    pass
"""


def test_a_member_added_under_a_metaclass_of_another_module_leaves_its_registries_live(project):
    project.file("meta.py", META)
    thing = project.file("thing.py", THING.format(more=""))
    project.file("other.py", OTHER)
    project.file("main.py", LOOP.format(
        imports="import meta, thing, other\nheld = thing.Thing()",
        expr='"meta", sorted(meta.BY_NAME), meta.BY_NAME["Thing"] is thing.Thing, '
             '[c.__name__ for c in meta.Meta.made], meta.Meta.made[0] is thing.Thing, '
             'isinstance(meta.BY_NAME["Thing"](), thing.Thing), '
             'getattr(held, "b", lambda: "-")()'))
    program = project.run("main.py")
    program.wait_for("meta ['Other', 'Thing'] True ['Thing', 'Other'] True True -")
    # The new member is made by running the class statement again, whose metaclass registers
    # that run's class in its module and in its own class: both hold the live class, once.
    more = "\n    def b(self):\n        return 'b'\n"
    program.save_until(thing, THING.format(more=more),
                       "meta ['Other', 'Thing'] True ['Thing', 'Other'] True True b")
