"""Typed and declarative classes (named tuples, classes that a call makes, attrs classes,
abstract classes) edited while the program runs: what the program prints after a save is what
python3 prints for the saved files, for the instances it made before the save too."""
import pytest

from live_loop import LOOP

# A class that a call makes, with a method set on it and a class statement derived from it;
# `make()` gives an instance as the program makes them at run time.
MADE_BY_CALLS = {
    "named tuple": """\
import collections

Row = collections.namedtuple("Row", "a b"{options})
Row.total = lambda self: (self.a + self.b) * {factor}


def make():
    return Row(1, 2)


class Special(Row):
    pass
""",
    "type call": """\
def _total(self):
    return (self.a + self.b) * {factor}


Row = type("Row", (), {{"total": _total, "__init__": lambda self, a, b: vars(self).update(a=a, b=b)}}{options})


def make():
    return Row(1, 2)


class Special(Row):
    pass
""",
    "made dataclass": """\
import dataclasses

Row = dataclasses.make_dataclass("Row", [("a", int), ("b", int)]{options})
Row.__module__ = __name__
Row.total = lambda self: (self.a + self.b) * {factor}


def make():
    return Row(1, 2)


class Special(Row):
    pass
""",
}
OPTIONS = {"named tuple": ", defaults=[0]", "type call": "", "made dataclass": ", order=True"}

HELD = """\
import pickle
import records
from records import Row

HELD = []


def held():
    if not HELD:
        HELD.append(records.make())
    row = HELD[0]
    back = pickle.loads(pickle.dumps(row))
    return (isinstance(row, records.Row), isinstance(row, Row), row.total(), back.total(),
            type(back) is records.Row, issubclass(records.Special, records.Row),
            records.Special(2, 2).total())
"""

USER = """\
from records import Row

CHECK = Row(1, 2).total()
"""


@pytest.mark.parametrize("kind", list(MADE_BY_CALLS))
def test_instances_of_a_class_a_call_makes_anew_follow_it_and_pickle(project, kind):
    template = MADE_BY_CALLS[kind]
    records = project.file("records.py", template.format(options="", factor=1))
    project.file("held.py", HELD)
    project.file("user.py", USER)
    project.file("main.py", LOOP.format(imports="import held, user", expr='"held", *held.held()'))
    program = project.run("main.py")
    program.wait_for("held True True 3 3 True True 4")
    # The name binds the class the saved call made; the instance the program made before is an
    # instance of it, as in a fresh run: its method is the saved one, and pickle finds its class.
    # The class statement derived from it derives from the saved class.
    program.save_until(records, template.format(options=OPTIONS[kind], factor=10),
                       "held True True 30 30 True True 40")
    # A save that is rolled back (a module that reads the class fails with it) leaves the
    # instance of the class the program keeps.
    records.write_text(template.format(options="", factor="0 / 0"))
    program.wait_for_error("user.py: its new code raised ZeroDivisionError")
    program.wait_for("held True True 30 30 True True 40", after=len(program.lines))


TWO_FIELDS = """\
import collections

Row = collections.namedtuple("Row", "{fields}")


def make():
    return Row(1, 2)
"""


def test_instances_keep_their_class_when_the_class_a_call_makes_anew_has_other_fields(project):
    # The held pair has no third item that the new class would read: it stays what it is.
    records = project.file("records.py", TWO_FIELDS.format(fields="a b"))
    project.file("main.py", LOOP.format(
        imports="import records\nHELD = []\n"
                "def row():\n    HELD or HELD.append(records.make())\n    return HELD[0]",
        expr='"row", row(), len(row()), records.Row._fields'))
    program = project.run("main.py")
    program.wait_for("row Row(a=1, b=2) 2 ('a', 'b')")
    program.save_until(records, TWO_FIELDS.format(fields="a b c").replace("Row(1, 2)",
                                                                          "Row(1, 2, 3)"),
                       "row Row(a=1, b=2) 2 ('a', 'b', 'c')")


REGISTERING = """\
import abc

import forms

VALUE = {value}


class Shape(abc.ABC):
    pass


{decorator}class Local:
    pass


class Other:
    pass

{statements}"""
BOTH = "Shape.register(Local)\nforms.Form.register(Other)  # a form too\n"


def test_a_registration_statement_a_save_takes_out_is_refused(project):
    shapes = project.file("shapes.py", REGISTERING.format(value=1, decorator="", statements=BOTH))
    project.file("forms.py", "import abc\n\n\nclass Form(abc.ABC):\n    pass\n")
    project.file("main.py", LOOP.format(
        imports="import shapes, forms",
        expr='"registered", shapes.VALUE, issubclass(shapes.Local, shapes.Shape), '
             'issubclass(shapes.Other, forms.Form)'))
    program = project.run("main.py")
    program.wait_for("registered 1 True True")
    # The interpreter keeps a class registered while its abstract class lives: a fresh run
    # would answer false, so the save is refused whole, with the abstract class of the module
    # or of another module alike.
    for statements, name in (("forms.Form.register(Other)\n", "Local"),
                             ("Shape.register(Local)\n", "Other")):
        start = len(program.err)
        shapes.write_text(REGISTERING.format(value=2, decorator="", statements=statements))
        program.until(lambda: True if f"Registration taken out: shapes.{name}." in
                      "\n".join(program.err[start:]) else None, "the refusal", 30)
        program.wait_for("registered 1 True True", after=len(program.lines))
    # Moved into a decorator, the registration stays: the save applies.
    program.save_until(shapes, REGISTERING.format(value=3, decorator="@Shape.register\n",
                                                  statements="forms.Form.register(Other)\n"),
                       "registered 3 True True")


ATTRS_LAMBDAS = """\
import attrs
{blank}

@attrs.define
class Item:
    qty: int = attrs.field(default=1, converter=lambda v: v * {factor})
    tags: list = attrs.field(factory=lambda: [{tag!r}])

    def shown(self):
        return {shown!r}
"""


def test_an_attrs_field_whose_lambda_a_save_edits_is_refused(project):
    pytest.importorskip("attrs")
    models = project.file("models.py",
                          ATTRS_LAMBDAS.format(blank="", factor=2, tag="a", shown="one"))
    project.file("main.py", LOOP.format(imports="import models",
                                        expr='"item", models.Item(5), models.Item().shown()'))
    program = project.run("main.py")
    program.wait_for("item Item(qty=10, tags=['a']) one")
    # The generated constructor calls the lambdas the class was made with: a lambda whose
    # constant alone changes is another one, and the save cannot reach the constructor.
    for factor, tag in ((3, "a"), (2, "b")):
        start = len(program.err)
        models.write_text(ATTRS_LAMBDAS.format(blank="", factor=factor, tag=tag, shown="two"))
        program.until(lambda: True if "Changed fields: models.Item." in
                      "\n".join(program.err[start:]) else None, "the refusal", 30)
        program.wait_for("item Item(qty=10, tags=['a']) one", after=len(program.lines))
    # The same lambdas on other lines are the same fields: the method's edit applies.
    program.save_until(models, ATTRS_LAMBDAS.format(blank="\n", factor=2, tag="a", shown="two"),
                       "item Item(qty=10, tags=['a']) two")


PROTOCOLS = """\
import typing
from typing import Protocol, runtime_checkable

VALUE = {value}


{decorator}class Quacks(Protocol):
    def quack(self): ...


class Duck:
    def quack(self):
        return "quack"
"""


def test_runtime_checkable_that_a_save_adds_or_takes_out_marks_the_live_protocol(project):
    ducks = project.file("ducks.py", PROTOCOLS.format(value=1, decorator=""))
    project.file("main.py", LOOP.format(
        imports="import ducks",
        expr='"ducks", ducks.VALUE, isinstance(ducks.Duck(), ducks.Quacks), '
             'isinstance(1, ducks.Quacks)'))
    program = project.run("main.py")
    program.wait_for("error TypeError Instance and class checks can only be used with "
                     "@runtime_checkable protocols")
    # The decorator marks the class it returns: the live protocol takes the mark, and the save
    # applies as a fresh run has it, under either name; taken out, the checks raise again.
    for decorator, value in (("@runtime_checkable\n", 2), ("@typing.runtime_checkable\n", 3)):
        program.save_until(ducks, PROTOCOLS.format(value=value, decorator=decorator),
                           f"ducks {value} True False")
    program.save_until(ducks, PROTOCOLS.format(value=4, decorator=""),
                       "error TypeError Instance and class checks can only be used with "
                       "@runtime_checkable protocols")


ALIASED = """\
import collections

Row = collections.namedtuple("Row", "a b")
Spare = collections.namedtuple("Row", "a b")
Current = {current}
"""


def test_a_name_saved_to_bind_another_class_of_the_same_name_leaves_the_instances_alone(project):
    # Both classes are named `Row`: the program's rows stay rows, not of the class the alias
    # binds now.
    records = project.file("records.py", ALIASED.format(current="Row"))
    project.file("main.py", LOOP.format(
        imports="import records\nrow = records.Row(1, 2)",
        expr='"row", isinstance(row, records.Row), isinstance(row, records.Spare), '
             'records.Current is records.Spare'))
    program = project.run("main.py")
    program.wait_for("row True False False")
    program.save_until(records, ALIASED.format(current="Spare"), "row True False True")


KEYS = """\
Key = type("Key", (), {{
    "__init__": lambda self, v: setattr(self, "v", v),
    "__eq__": lambda self, other: self.v == other.v,
    "__hash__": lambda self: hash(self.v) + {salt},
}})
"""


def test_instances_that_follow_a_class_hashing_otherwise_are_found_in_sets_and_keys(project):
    records = project.file("records.py", KEYS.format(salt=0))
    # The set and the table are the program's, made at run time.
    project.file("main.py", LOOP.format(
        imports="import records\nHELD = []\n"
                "def held():\n"
                "    if not HELD:\n"
                "        key = records.Key(1)\n"
                "        HELD.extend([key, {key}, {key: 'one'}])\n"
                "    return HELD",
        expr='"keys", isinstance(held()[0], records.Key), held()[0] in held()[1], '
             'held()[2].get(held()[0]), records.Key(1) in held()[1], hash(held()[0])'))
    program = project.run("main.py")
    program.wait_for("keys True True one True 1")
    program.save_until(records, KEYS.format(salt=1), "keys True True one True 2")
    program.save_until(records, KEYS.format(salt=2), "keys True True one True 3")
