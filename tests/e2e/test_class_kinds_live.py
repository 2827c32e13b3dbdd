"""Classes of the standard library's and installed libraries' kinds (dataclasses, enums, abstract
classes) edited while the program runs: what the program prints after a save is what python3
prints for the saved files."""
import pytest

from live_loop import LOOP

BASE = """\
import dataclasses


@dataclasses.dataclass
class Base:
    a: int = 0
{more}
"""

SUB = """\
import dataclasses

from base import Base


@dataclasses.dataclass
class Sub(Base):
    b: int = 1
"""

LEAF = """\
import dataclasses

import sub


@dataclasses.dataclass(order=True)
class Leaf(sub.Sub):
    c: int = 2
"""


def test_dataclasses_of_other_modules_follow_the_fields_and_post_init_of_their_base(project):
    base = project.file("base.py", BASE.format(more=""))
    project.file("sub.py", SUB)
    project.file("leaf.py", LEAF)
    project.file("main.py", LOOP.format(
        imports="import sub, leaf\nold = sub.Sub(5)",
        expr='"classes", old, sub.Sub(), sub.Sub(1, 2), leaf.Leaf(), sub.Sub.__match_args__'))
    program = project.run("main.py")
    program.wait_for("classes Sub(a=5, b=1) Sub(a=0, b=1) Sub(a=1, b=2) Leaf(a=0, b=1, c=2) "
                     "('a', 'b')")
    # As python3 makes them from the saved files: the base's field comes before the subclass's
    # own, in the constructor, the text and the match order; the instance made before the save
    # reads the new field's default through its class.
    program.save_until(base, BASE.format(more="    z: int = 9\n"),
                       "classes Sub(a=5, z=9, b=1) Sub(a=0, z=9, b=1) Sub(a=1, z=2, b=1) "
                       "Leaf(a=0, z=9, b=1, c=2) ('a', 'z', 'b')")
    # A base field's new default reaches the subclasses' constructors too.
    program.save_until(base, BASE.format(more="    z: int = 4\n"),
                       "classes Sub(a=5, z=4, b=1) Sub(a=0, z=4, b=1) Sub(a=1, z=2, b=1) "
                       "Leaf(a=0, z=4, b=1, c=2) ('a', 'z', 'b')")
    # A `__post_init__` that the base gains is called by the subclasses' constructors too.
    post_init = "    z: int = 4\n\n    def __post_init__(self):\n        self.a += 100\n"
    program.save_until(base, BASE.format(more=post_init),
                       "classes Sub(a=5, z=4, b=1) Sub(a=100, z=4, b=1) Sub(a=101, z=2, b=1) "
                       "Leaf(a=100, z=4, b=1, c=2) ('a', 'z', 'b')")
    # A base that python3 would refuse to derive the subclass from fails the subclass's module:
    # the save is rolled back whole, and the program goes on with the classes it had.
    frozen = BASE.format(more=post_init).replace("@dataclasses.dataclass",
                                                 "@dataclasses.dataclass(frozen=True)")
    start = len(program.lines)
    base.write_text(frozen)
    program.wait_for_error("cannot inherit non-frozen dataclass from a frozen one")
    program.wait_for_error("sub.py: its new code raised TypeError")
    program.wait_for("classes Sub(a=5, z=4, b=1) Sub(a=100, z=4, b=1) Sub(a=101, z=2, b=1) "
                     "Leaf(a=100, z=4, b=1, c=2) ('a', 'z', 'b')", after=start)


ATTRS = """\
import attr
import attrs


@attrs.define
class Slotted:
    x: int
{slotted_hook}

@attr.s
class Plain:
    x = attr.ib()
{plain_hook}
"""
HOOK = "\n    def __attrs_post_init__(self):\n        self.x += {step}\n"


def attrs_models(slotted_step=None, plain_step=None):
    def hook(step):
        return "" if step is None else HOOK.format(step=step)
    return ATTRS.format(slotted_hook=hook(slotted_step), plain_hook=hook(plain_step))


def test_an_attrs_constructor_hook_added_or_removed_is_refused_and_an_edited_one_applies(project):
    models = project.file("models.py", attrs_models(plain_step=1))
    project.file("main.py", LOOP.format(imports="import models",
                                        expr='"attrs", models.Slotted(1), models.Plain(1)'))
    program = project.run("main.py")
    program.wait_for("attrs Slotted(x=1) Plain(x=2)")
    # An edit of the hook the class has applies.
    program.save_until(models, attrs_models(plain_step=5), "attrs Slotted(x=1) Plain(x=6)")
    # The constructor that attrs generated calls `__attrs_post_init__` only where the class had
    # one as it was made: a hook that a save adds or removes cannot reach it.
    for text, name in ((attrs_models(slotted_step=100, plain_step=5), "Slotted"),
                       (attrs_models(), "Plain")):
        models.write_text(text)
        program.wait_for_error(f"Changed constructor hooks: models.{name}.")
        program.wait_for("attrs Slotted(x=1) Plain(x=6)", after=len(program.lines))


OWN_METHODS = """\
    def __repr__(self):
        return "my point"

    def __eq__(self, other):
        return False
"""
POINT = """\
import dataclasses


@dataclasses.dataclass
class Point:
    x: int
{methods}
"""


def test_methods_a_dataclass_body_takes_out_give_way_to_the_generated_ones(project):
    shapes = project.file("shapes.py", POINT.format(methods=OWN_METHODS))
    project.file("main.py", LOOP.format(
        imports="import shapes",
        expr='"point", repr(shapes.Point(1)), shapes.Point(1) == shapes.Point(1)'))
    program = project.run("main.py")
    program.wait_for("point my point False")
    # Without its own `__repr__` and `__eq__` the class has the generated ones, as under python3.
    program.save_until(shapes, POINT.format(methods=""), "point Point(x=1) True")
    # And the body's own again, when a save puts them back.
    program.save_until(shapes, POINT.format(methods=OWN_METHODS), "point my point False")


ATTRS_TAG = """\
import attrs


@attrs.define
class Tag:
    name: str
{methods}
"""
TUPLE_TAG = """\
from typing import NamedTuple


class Tag(NamedTuple):
    name: str
{methods}
"""


@pytest.mark.parametrize("template", [ATTRS_TAG, TUPLE_TAG], ids=["attrs", "named tuple"])
def test_a_method_taken_out_where_the_library_generates_one_is_refused(project, template):
    tags = project.file("tags.py", template.format(methods=OWN_METHODS.replace("point", "tag")))
    project.file("main.py", LOOP.format(imports="import tags",
                                        expr='"tag", repr(tags.Tag("a"))'))
    program = project.run("main.py")
    program.wait_for("tag my tag")
    program.save_until(tags, template.format(methods=OWN_METHODS.replace("my point", "your tag")),
                       "tag your tag")
    # attrs and namedtuple generated `__repr__` and `__eq__` for the new class only: the live
    # one keeps its own until the program restarts, and the save says so.
    tags.write_text(template.format(methods=""))
    program.wait_for_error("Method replaced by a generated one: tags.Tag.__repr__.")
    program.wait_for("tag your tag", after=len(program.lines))


NAMED = """\
import enum


class Named(enum.Enum):
    @staticmethod
    def _generate_next_value_(name, start, count, last_values):
        return {value}

    def describe(self):
        return "{word} " + self.value
"""
COLORS = """\
import enum

from named import Named


class Color(Named):
    RED = enum.auto()
    GREEN = enum.auto()
"""


def test_an_enum_of_another_module_takes_the_values_its_base_now_generates(project):
    named = project.file("named.py", NAMED.format(value="name.lower()", word="one"))
    project.file("colors.py", COLORS)
    project.file("main.py", LOOP.format(
        imports="import colors\nheld = colors.Color.RED",
        expr='"enum", list(colors.Color), held.describe(), held is colors.Color(held.value)'))
    program = project.run("main.py")
    program.wait_for("enum [<Color.RED: 'red'>, <Color.GREEN: 'green'>] one red True")
    # As python3 makes the subclass from the saved files; the program's members stay its members.
    program.save_until(named, NAMED.format(value='name.upper() + "!"', word="two"),
                       "enum [<Color.RED: 'RED!'>, <Color.GREEN: 'GREEN!'>] two RED! True")


PLANETS = """\
import enum


class Planet(enum.Enum):
    EARTH = (5, 6)
    MARS = (1, 2)

    def __init__(self, mass, radius):
        self.mass = mass{scale}
        self.radius = radius
"""


def test_an_edited_enum_init_gives_the_members_what_it_makes_of_their_values(project):
    planets = project.file("planets.py", PLANETS.format(scale=""))
    project.file("main.py", LOOP.format(
        imports="import planets\nheld = planets.Planet.EARTH",
        expr='"planets", [(p.name, p.mass, p.radius) for p in planets.Planet], '
             'held is planets.Planet((5, 6))'))
    program = project.run("main.py")
    program.wait_for("planets [('EARTH', 5, 6), ('MARS', 1, 2)] True")
    program.save_until(planets, PLANETS.format(scale=" * 100"),
                       "planets [('EARTH', 500, 6), ('MARS', 100, 2)] True")


OPS = """\
import enum


class Op(enum.Enum):
    @enum.member
    class Add:
        def run(self, a, b):
            return a {sign} b


HELD = []


def word():
    return "{word}"
"""


def test_an_enum_member_that_is_a_class_stays_the_programs_while_its_text_is_unchanged(project):
    # A save of another part of the file leaves the member's class, which the program holds (it
    # once took the run's new class at every save); an edit of the class gives the member the
    # new one.
    ops = project.file("ops.py", OPS.format(sign="+", word="one"))
    project.file("main.py", LOOP.format(
        imports="import ops",
        expr='"op", ops.Op.Add.value().run(2, 3), '
             '(ops.HELD or [ops.HELD.append(ops.Op.Add.value)] and ops.HELD)[0] '
             'is ops.Op.Add.value, ops.word()'))
    program = project.run("main.py")
    program.wait_for("op 5 True one")
    program.save_until(ops, OPS.format(sign="+", word="two"), "op 5 True two")
    start = len(program.lines)
    program.wait_for("op 5 True two", after=start + 2)
    program.save_until(ops, OPS.format(sign="*", word="two"),
                       lambda line: line.startswith("op 6 ") and line.endswith(" two"))


TOKENS = """\
import enum
import re


class Tok(enum.Enum):
    NUM = r"{num}"
    OP = r"[+*-]"
{more}

NAMES = [t.name for t in Tok]
LEXER = re.compile("|".join(f"(?P<{{t.name}}>{{t.value}})" for t in Tok))


def lex(text):
    return [(m.lastgroup, m.group()) for m in LEXER.finditer(text)]
"""


# A table that a top level builds by iterating an enum follows a save that adds a member or
# gives one another value, as a fresh run builds it.
def test_a_table_built_from_an_enums_members_follows_their_change(project):
    tokens = project.file("tokens.py", TOKENS.format(num=r"\d+", more=""))
    project.file("main.py", LOOP.format(imports="import tokens",
                                        expr='tokens.NAMES, tokens.lex("1.5+2")'))
    program = project.run("main.py")
    program.wait_for("['NUM', 'OP'] [('NUM', '1'), ('NUM', '5'), ('OP', '+'), ('NUM', '2')]")
    program.save_until(tokens, TOKENS.format(num=r"\d+(?:\.\d+)?", more='    DOT = r"[.]"'),
                       "['NUM', 'OP', 'DOT'] [('NUM', '1.5'), ('OP', '+'), ('NUM', '2')]")


FIELDS = """\
class Field:
    def __init__(self, default, kind=int):
        self.default, self.kind = default, kind

    def __set_name__(self, owner, name):
        self.name = name
{collect}


class Person:
    name = Field("")
    age = Field(0{age})
{more}
"""


@pytest.mark.parametrize("collect", [
    '        owner._fields = getattr(owner, "_fields", ()) + (name,)',
    # A list of the owner's that the hook makes once and appends to in place, which the program
    # holds (`kept`): the save's hook call appends to the live class's list.
    '        if "_fields" not in owner.__dict__:\n'
    '            owner._fields = []\n'
    '        owner._fields.append(name)',
], ids=["rebound", "in_place"])
def test_names_a_set_name_hook_collects_on_its_owner_stay_as_a_fresh_run_has_them(project,
                                                                                  collect):
    def text(age="", more=""):
        return FIELDS.format(collect=collect, age=age, more=more)
    fields = project.file("fields.py", text())
    project.file("main.py", LOOP.format(
        imports="import fields\nkept = fields.Person._fields",
        expr='"fields", tuple(fields.Person._fields), fields.Person.age.kind.__name__, '
             'kept is fields.Person._fields or tuple(kept)'))
    program = project.run("main.py")
    program.wait_for("fields ('name', 'age') int True")
    # The edited descriptor's hook runs on the live class, which holds its name already: the
    # collection stays as python3 makes it from the saved file.
    program.save_until(fields, text(age=", kind=float"), "fields ('name', 'age') float True")
    # An edit beside a descriptor added at the end of the body: each name once, in body order
    # (a list changed in place stays the one the program holds).
    kept = "True" if "append" in collect else "('name', 'age')"
    program.save_until(fields, text(more='    city = Field("")\n'),
                       f"fields ('name', 'age', 'city') int {kept}")


VERSIONS = """\
import functools


@functools.total_ordering
class Version:
    ROOT = "{root}"

    def __init__(self, n):
        self.n = n

    def __eq__(self, other):
        return self.n == other.n

    def __{root}__(self, other):
        return self.n {sign} other.n
{tail}"""


def test_the_comparisons_total_ordering_derives_follow_the_one_a_save_defines(project):
    versions = project.file("versions.py", VERSIONS.format(root="lt", sign="<", tail=""))
    project.file("main.py", LOOP.format(
        imports="import versions\na, b = versions.Version(1), versions.Version(2)",
        expr='"versions", versions.Version.ROOT, a < b, a <= b, a > b, a >= b, '
             '[v.n for v in sorted([b, versions.Version(0), a])]'))
    program = project.run("main.py")
    program.wait_for("versions lt True True False False [0, 1, 2]")
    # The body defines `__gt__` in place of `__lt__`: the decorator derives the other three from
    # it, as python3 makes the class of the saved file.
    program.save_until(versions, VERSIONS.format(root="gt", sign=">", tail=""),
                       "versions gt True True False False [0, 1, 2]")
    # A save rolled back (its top level raises) leaves the comparisons of the applied one.
    versions.write_text(VERSIONS.format(root="lt", sign=">", tail="\nraise RuntimeError('no')\n"))
    program.wait_for_error("RuntimeError: no")
    program.wait_for("versions gt True True False False [0, 1, 2]", after=len(program.lines))
    program.save_until(versions, VERSIONS.format(root="lt", sign=">", tail=""),
                       "versions lt False False True True [2, 1, 0]")
