"""Classes across reloads: method bodies, members added and removed, zero-argument super(),
nested classes, properties, class and static methods, enums and dataclasses, each change rolled
back with the identities it had; the changes that cannot be applied refused with their reason."""
import pathlib
import sys
import traceback

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "classes"))
from instrumenting import Instrumenter  # noqa: E402
from projects import TRACE, described, project  # noqa: E402,F401 (fixture)

from tolvane.tolcore.core import errors  # noqa: E402
from tolvane.tolcore.objects import classes  # noqa: E402
from tolvane.tolcore.utils.anonymizer import anonymizer  # noqa: E402


def anonymised(name):
    return str(anonymizer.anonymize_dotted(name))


def refused(mod, text):
    """The reason dictionary of a reload that is refused; nothing of it applied."""
    with pytest.raises(errors.ReloadFailure) as failure:
        mod.reload(text)
    return failure.value.info


SHAPES = """\
class Base:
    def __init__(self):
        self.base_ran = True

    def hello(self):
        return "base"


class Shape(Base):
    sides = 0

    def __init__(self):
        self.size = 1

    def area(self, scale=1):
        return self.size * scale

    class Inner:
        def deep(self):
            return "deep"
"""


@pytest.fixture
def shapes(project):
    return project(SHAPES)


def test_a_method_body_change_reaches_instances_made_before(shapes):
    m = shapes.module
    Shape, area, old = m.Shape, m.Shape.area, m.Shape()
    code = area.__code__
    actions = shapes.reload(SHAPES.replace("return self.size * scale", "return 100 * scale")
                            .replace('return "deep"', 'return "deeper"'))
    assert described(actions) == ["Update Method: mod.Shape.area",
                                  "Update Method: mod.Shape.Inner.deep"]
    assert m.Shape is Shape and m.Shape.area is area and old.area(2) == 200
    assert m.Shape.Inner().deep() == "deeper"
    shapes.rollback()
    assert m.Shape.area is area and area.__code__ is code and old.area(2) == 2



def test_containers_keyed_by_instances_follow_an_edited_hash_and_its_rollback(project):
    text = """\
import collections
import weakref


class Key:
    def __init__(self, k):
        self.k = k

    def __eq__(self, other):
        return self.k == other.k

    def __hash__(self):
        return hash(self.k)


TABLE = {Key(1): "one", Key(2): "two"}
ORDERED = collections.OrderedDict([(Key(2), "b"), (Key(1), "a")])
COUNTS = collections.Counter({Key(1): 3, Key(2): 5})
PAIRS = {(Key(1), ("x", Key(2))): "pair"}
SEEN = {Key(1)}
FROZEN = frozenset([Key(1)])
KEPT = Key(3)
# Their weak references to the instances remember the hash they were first given.
WEAK = weakref.WeakKeyDictionary({KEPT: "kept"})
WEAK_SET = weakref.WeakSet([KEPT])
"""
    mod = project(text)
    m = mod.module
    table, ordered, seen = m.TABLE, m.ORDERED, m.SEEN
    mod.reload(text.replace("return hash(self.k)", "return hash(self.k) + 1"))
    assert m.TABLE is table and table[m.Key(1)] == "one" and list(table.values()) == ["one", "two"]
    assert m.ORDERED is ordered and ordered[m.Key(1)] == "a" and list(ordered.values()) == ["b", "a"]
    assert m.SEEN is seen and m.Key(1) in seen
    assert m.WEAK.get(m.Key(3)) == "kept" and m.Key(3) in m.WEAK_SET
    assert list(m.COUNTS.values()) == [3, 5] and m.COUNTS[m.Key(1)] == 3
    assert m.PAIRS.get((m.Key(1), ("x", m.Key(2)))) == "pair"
    mod.rollback()
    assert table[m.Key(2)] == "two" and ordered[m.Key(2)] == "b" and m.Key(1) in seen
    assert m.WEAK.get(m.Key(3)) == "kept" and m.Key(3) in m.WEAK_SET
    assert list(m.COUNTS.values()) == [3, 5] and m.COUNTS[m.Key(2)] == 5
    assert m.PAIRS.get((m.Key(1), ("x", m.Key(2)))) == "pair"

KEYED_BY_A_MEMBER = """\
class Model:
    def __init__(self, name):
        self.name = name

    def __eq__(self, other):
        return type(self) is type(other) and self.key() == other.key()

    def __hash__(self):
        return hash(self.key())


class Admin(Model):
    def key(self):
        return "admin:" + self.name


TABLE = {Admin("bob"): "found"}
SEEN = {Admin("bob")}
"""


@pytest.mark.parametrize("text", [
    KEYED_BY_A_MEMBER,
    # A property's getter that the hash reads is edited as the method is.
    KEYED_BY_A_MEMBER.replace(".key()", ".key").replace(
        "    def key(self):", "    @property\n    def key(self):"),
], ids=["method", "property"])
def test_containers_follow_an_edited_member_that_the_hash_reads(project, text):
    # `Model.__hash__` hashes what `key` returns: an edit of a subclass's `key` places the
    # instances elsewhere, as an edit of `__hash__` itself does.
    mod = project(text)
    m = mod.module
    table, seen = m.TABLE, m.SEEN
    mod.reload(text.replace('"admin:"', '"adm:"'))
    assert m.TABLE is table and table.get(m.Admin("bob")) == "found" and m.Admin("bob") in seen
    mod.rollback()
    assert table.get(m.Admin("bob")) == "found" and m.Admin("bob") in seen


def test_an_added_method_is_made_for_the_live_class(project):
    future = "from __future__ import annotations\n"
    shapes = project(future + SHAPES)
    m = shapes.module
    old = m.Shape()
    added = future + SHAPES.replace("    sides = 0\n", """\
    sides = 0

    def greet(self) -> Undefined:
        return super().hello() + " " + __class__.__name__ + " " + helper()
""") + "\n\ndef helper():\n    return 'live'\n"
    actions = shapes.reload(added)
    assert described(actions)[:2] == ["Add Function: mod.helper", "Add Method: mod.Shape.greet"]
    assert type(actions[1]) is classes.Method.Add
    greet = vars(m.Shape)["greet"]
    # super() and __class__ are those of the live class; globals are the live module's.
    assert old.greet() == "base Shape live"
    assert greet.__globals__ is vars(m) and greet.__qualname__ == "Shape.greet"
    assert greet.__code__.co_firstlineno == added.splitlines().index(
        "    def greet(self) -> Undefined:") + 1
    shapes.rollback()
    assert "greet" not in vars(m.Shape) and not hasattr(m, "helper")


PRIVATE = """\
class Vault:
    __secret = 1

    def __check(self):
        return "checked 1"

    def open(self):
        return self.__secret, self.__check()


class _Hidden:
    def __peek(self):
        return "peek 1"

    def look(self):
        return self.__peek()
"""


def test_private_names_stored_under_their_mangled_names_follow_the_save(project):
    # `__check` of `Vault` lives in the class as `_Vault__check`, of `_Hidden` as `_Hidden__peek`.
    mod = project(PRIVATE)
    m = mod.module
    held = m.Vault()._Vault__check
    check = vars(m.Vault)["_Vault__check"]
    actions = mod.reload(PRIVATE.replace(" 1", " 2"))
    assert sorted(described(actions)) == ["Update Method: mod.Vault._Vault__check",
                                          "Update Method: mod._Hidden._Hidden__peek",
                                          "Update Variable: mod.Vault._Vault__secret"]
    assert m.Vault().open() == (2, "checked 2") and m._Hidden().look() == "peek 2"
    # The method took its new code in place: one bound before the save runs it too.
    assert vars(m.Vault)["_Vault__check"] is check and held() == "checked 2"
    mod.rollback()
    assert m.Vault().open() == (1, "checked 1") and m._Hidden().look() == "peek 1"


def test_a_removed_method_is_deleted_from_the_live_class(shapes):
    m = shapes.module
    area = m.Shape.area
    actions = shapes.reload(SHAPES.replace(
        "    def area(self, scale=1):\n        return self.size * scale\n\n", ""))
    assert described(actions) == ["Delete Method: mod.Shape.area",
                                  "Move Method: mod.Shape.Inner.deep"]
    assert not hasattr(m.Shape, "area")
    shapes.rollback()
    assert m.Shape.area is area


def test_starting_and_stopping_a_super_call_rebinds_the_method(shapes):
    m = shapes.module
    init = vars(m.Shape)["__init__"]
    calling = SHAPES.replace("        self.size = 1",
                             "        super().__init__()\n        self.size = 2")
    actions = shapes.reload(calling)
    assert described(actions) == ["Update Method: mod.Shape.__init__",
                                  "Move Method: mod.Shape.area", "Move Method: mod.Shape.Inner.deep"]
    assert type(actions[0]) is classes.Method.Rebind
    made = m.Shape()
    assert (made.size, made.base_ran) == (2, True)
    assert vars(m.Shape)["__init__"].__qualname__ == "Shape.__init__"
    shapes.rollback()
    assert vars(m.Shape)["__init__"] is init and not hasattr(m.Shape(), "base_ran")
    # And taken away again, from a module that calls it.
    shapes.reload(calling)
    rebound = vars(m.Shape)["__init__"]
    shapes.reload(SHAPES)
    assert not hasattr(m.Shape(), "base_ran") and m.Shape().size == 1
    shapes.rollback()
    assert vars(m.Shape)["__init__"] is rebound and m.Shape().base_ran


def test_an_added_nested_class_is_the_new_class_with_its_qualified_name(project):
    text = SHAPES + "\n\nclass Extra:\n    pass\n"
    mod = project(text)
    m = mod.module
    added = text.replace('            return "deep"\n', '''\
            return "deep"

    class Extra(Inner):
        def who(self):
            return __class__.__qualname__ + " " + super().deep()
''')
    actions = mod.reload(added)
    assert described(actions) == ["Add Class: mod.Shape.Extra"]
    extra = vars(m.Shape)["Extra"]
    # Not the module-level namesake; its base is the enclosing class's attribute.
    assert extra is not m.Extra and extra.__bases__ == (m.Shape.Inner,)
    assert extra.__qualname__ == "Shape.Extra" and extra().who() == "Shape.Extra deep"
    assert extra.who.__qualname__ == "Shape.Extra.who"
    assert extra.who.__code__.co_firstlineno == added.splitlines().index(
        "        def who(self):") + 1
    mod.rollback()
    assert "Extra" not in vars(m.Shape) and m.Extra.__qualname__ == "Extra"


def test_an_added_module_level_class_runs_in_the_live_module(project):
    before = "from __future__ import annotations\n" + SHAPES + """
REGISTRY = []


def register(cls):
    REGISTRY.append(cls)
    return cls
"""
    added = before + """

@register
class Fresh(Shape):
    def boom(self, x: Undefined):
        raise ValueError(x)
"""
    shapes = project(before)
    m = shapes.module
    actions = shapes.reload(added)
    assert described(actions) == ["Add Class: mod.Fresh"]
    assert type(actions[0]) is classes.Class.Add and actions[0].obj.py_obj is m.Fresh
    assert m.REGISTRY == [m.Fresh] and m.Fresh.__bases__ == (m.Shape,)
    assert m.Fresh.__module__ == "mod" and m.Fresh.boom.__annotations__ == {"x": "Undefined"}
    with pytest.raises(ValueError) as raised:
        m.Fresh().boom(1)
    frame = traceback.extract_tb(raised.value.__traceback__)[-1]
    assert frame.filename == str(shapes.path) and frame.line == "raise ValueError(x)"
    assert frame.lineno == added.splitlines().index("        raise ValueError(x)") + 1
    shapes.rollback()
    assert not hasattr(m, "Fresh")


TRAP = "    globals().get('__trap__', lambda: None)()\n"


@pytest.mark.parametrize("failing", [
    SHAPES + "\n\nclass Broken:\n" + TRAP,
    SHAPES.replace("    sides = 0\n", "    sides = 0\n" + TRAP + "    def added(self):\n"
                   "        pass\n"),
])
def test_an_addition_whose_class_statement_fails_is_a_user_error_and_rolls_back(shapes, capfd,
                                                                                 failing):
    m = shapes.module
    m.__trap__ = lambda: 1 / 0  # only the live module has it: the sandbox runs the class
    shape = vars(m.Shape).copy()
    with pytest.raises(errors.UserError) as raised:
        shapes.reload(failing)
    assert isinstance(raised.value.exception, ZeroDivisionError)
    assert "ZeroDivisionError" in capfd.readouterr().err
    # The rollback of an addition that bound nothing went through with the others.
    assert not hasattr(m, "Broken") and vars(m.Shape) == shape


def test_aliases_and_instances_that_a_save_adds_are_the_live_programs(shapes):
    m = shapes.module
    old = m.Shape()
    added = SHAPES.replace("    class Inner:", """\
    measure = area

    def extra(self):
        return super().hello()

    also_extra = extra

    class Inner:""") + "\n\nclass Fresh(Shape):\n    pass\n\n\nMADE = [Fresh()]\nBY = {'f': Fresh()}\n"
    shapes.reload(added)
    live = vars(m.Shape)
    # The live class's own functions, not the new class statement's copies.
    assert live["measure"] is live["area"] and live["also_extra"] is live["extra"]
    assert (old.measure(3), old.also_extra(), m.Shape().also_extra()) == (3, "base", "base")
    assert all(type(made) is m.Fresh for made in [*m.MADE, *m.BY.values()])
    shapes.rollback()
    assert not {"measure", "extra", "also_extra"} & set(vars(m.Shape)) and not hasattr(m, "Fresh")


def test_a_changed_base_class_is_refused(shapes):
    for text in (SHAPES.replace("class Shape(Base):", "class Shape:"),
                 SHAPES.replace("class Shape(Base):", "class Shape(Base, dict):")):
        assert refused(shapes, text) == {"reason": "Changed base class",
                                         "class": anonymised("mod.Shape")}
    assert refused(shapes, SHAPES.replace("    class Inner:", "    class Inner(Base):")) == {
        "reason": "Changed base class", "class": anonymised("mod.Shape.Inner")}


def test_a_base_given_other_type_arguments_is_refused(project):
    text = """\
from typing import Generic, TypeVar

T = TypeVar("T")
U = TypeVar("U")


class Stack(Generic[T]):
    def peek(self):
        return 1


class Ints(Stack[int]):
    pass
"""
    stacks = project(text)
    for old, new, name in [("Stack[int]", "Stack[str]", "mod.Ints"),
                           ("Generic[T]", "Generic[U]", "mod.Stack")]:
        assert refused(stacks, text.replace(old, new)) == {"reason": "Changed base class",
                                                           "class": anonymised(name)}
    assert stacks.module.Ints.__orig_bases__ == (stacks.module.Stack[int],)
    # The same arguments, with a member edited, apply.
    assert described(stacks.reload(text.replace("return 1", "return 2"))) == [
        "Update Method: mod.Stack.peek"]



HASHED = """\
\"\"\"Module doc one.\"\"\"


class P:
    \"\"\"Class doc one.\"\"\"

    def __init__(self, x):
        self.x = x

    def __hash__(self):
        return self.x
"""
EQ = "\n    def __eq__(self, other):\n        return self.x == other.x\n"


def hashable(cls):
    try:
        hash(cls(1))
        return True
    except TypeError:
        return False


@pytest.mark.parametrize("old, new, expected", [
    # __eq__ without __hash__ makes the class unhashable, as a fresh run of the text does
    (HASHED.replace("    def __hash__(self):\n        return self.x\n", ""),
     HASHED.replace("    def __hash__(self):\n        return self.x\n", EQ), False),
    (HASHED.replace("    def __hash__(self):\n        return self.x\n", EQ),
     HASHED.replace("    def __hash__(self):\n        return self.x\n", ""), True),
    (HASHED + EQ, HASHED.replace("    def __hash__(self):\n        return self.x\n", EQ), False),
])
def test_the_hash_that_a_class_body_implies_follows_the_save(project, old, new, expected):
    mod = project(old)
    P = mod.module.P
    before = hashable(P)
    actions = mod.reload(new)
    assert "UpdateImplicit Class: mod.P" in described(actions)
    assert mod.module.P is P and hashable(P) is expected
    mod.rollback()
    assert hashable(P) is before


def test_docstrings_of_a_class_and_a_module_follow_the_save(project):
    mod = project(HASHED)
    P = mod.module.P
    actions = mod.reload(HASHED.replace("doc one", "doc two"))
    assert described(actions) == ["UpdateImplicit Class: mod.P", "UpdateImplicit Module: mod"]
    assert (P.__doc__, mod.module.__doc__) == ("Class doc two.", "Module doc two.")
    mod.rollback()
    assert (P.__doc__, mod.module.__doc__) == ("Class doc one.", "Module doc one.")
    mod.reload(HASHED.replace('    """Class doc one."""\n', ""))
    assert P.__doc__ is None and hashable(P)


ANNOTATED = """\
import typing


class Account:
    pass


class Plain:
    title: str
    owner: Account
    n: int = 0


class Movie(typing.TypedDict):
    title: str


class Options(typing.TypedDict, total=False):
    limit: int
"""


def test_the_annotations_of_a_class_body_follow_the_save(project):
    # An annotation binds nothing, and a TypedDict finds its keys in the annotations.
    import typing
    mod = project(ANNOTATED)
    m = mod.module
    Plain, Movie, Options = m.Plain, m.Movie, m.Options

    def seen():
        return (list(typing.get_type_hints(Plain)), sorted(Movie.__required_keys__),
                sorted(Options.__optional_keys__))

    assert seen() == (["title", "owner", "n"], ["title"], ["limit"])
    # Unchanged annotations of the module's own classes are no change.
    text = ANNOTATED.replace("    pass\n", "    x = 1\n")
    assert described(mod.reload(text)) == ["Add Variable: mod.Account.x"]
    actions = mod.reload(
        text.replace("    owner: Account\n", "    owner: Account\n    year: int\n")
        .replace("    title: str\n\n\nclass", "    title: str\n    year: int\n\n\nclass")
        .replace("    limit: int\n", "    limit: int\n    page: int\n"))
    assert sorted(described(actions)) == ["UpdateImplicit Class: mod.Movie",
                                          "UpdateImplicit Class: mod.Options",
                                          "UpdateImplicit Class: mod.Plain"]
    assert seen() == (["title", "owner", "year", "n"], ["title", "year"], ["limit", "page"])
    assert typing.get_type_hints(Plain)["owner"] is m.Account
    mod.rollback()
    assert seen() == (["title", "owner", "n"], ["title"], ["limit"])


ABSTRACT = """\
import abc


class Shape(abc.ABC):
    @abc.abstractmethod
    def area(self):
        ...


class Square(Shape):
    def __init__(self, side):
        self.side = side
"""


def test_the_abstract_methods_follow_what_the_classes_define(project):
    mod = project(ABSTRACT)
    Square = mod.module.Square
    with pytest.raises(TypeError):
        Square(2)
    implemented = ABSTRACT + "\n    def area(self):\n        return self.side ** 2\n"
    mod.reload(implemented)
    assert Square.__abstractmethods__ == frozenset() and Square(2).area() == 4
    # The base gains one more: the subclass is abstract again.
    more = implemented.replace("        ...\n", "        ...\n\n    @abc.abstractmethod\n"
                               "    def name(self):\n        ...\n")
    mod.reload(more)
    assert Square.__abstractmethods__ == {"name"}
    mod.rollback()
    assert Square(3).area() == 9


def test_an_abstract_method_added_with_its_implementation_in_one_save_leaves_the_subclass_concrete(
        project):
    # The base's action runs before the subclass gains the method: the subclass's abstract
    # methods are found once both have.
    implemented = ABSTRACT + "\n    def area(self):\n        return self.side ** 2\n"
    mod = project(implemented)
    Square = mod.module.Square
    both = (implemented.replace("        ...\n", "        ...\n\n    @abc.abstractmethod\n"
                                "    def name(self):\n        ...\n")
            + "\n    def name(self):\n        return 'square'\n")
    mod.reload(both)
    assert Square.__abstractmethods__ == frozenset() and Square(2).name() == "square"
    assert mod.module.Shape.__abstractmethods__ == {"area", "name"}
    mod.rollback()
    assert Square.__abstractmethods__ == frozenset() and not hasattr(Square(2), "name")


def test_subclasses_elsewhere_follow_the_abstract_methods_of_their_base(project):
    # Subclasses that no save touches (here defined outside the saved module, one of them two
    # levels down) are found anew from their bases, as their class statements found them.
    mod = project(ABSTRACT)
    Shape = mod.module.Shape

    class Circle(Shape):
        pass

    class Ring(Circle):
        def area(self):
            return 0

    concrete = ABSTRACT.replace("    @abc.abstractmethod\n    def area(self):\n        ...\n",
                                "    def area(self):\n        return -1\n")
    mod.reload(concrete)
    assert Circle.__abstractmethods__ == Ring.__abstractmethods__ == frozenset()
    assert Circle().area() == -1
    mod.rollback()
    assert Circle.__abstractmethods__ == {"area"} and Ring.__abstractmethods__ == frozenset()
    with pytest.raises(TypeError):
        Circle()


CHECKS = """\
import abc
import typing


@typing.runtime_checkable
class HasArea(typing.Protocol):
    def area(self):
        ...


class Measured(abc.ABC):
    @classmethod
    def __subclasshook__(cls, other):
        return hasattr(other, "area")


class Square:
    def area(self):
        return 4

    def __iter__(self):
        return iter(())
"""


def test_subclass_checks_answer_anew_after_a_save_changes_what_they_read(project):
    # The abstract classes remember what they answered: a protocol that gains a member, an
    # edited subclass hook and a class that loses `__iter__` are asked anew.
    import collections.abc
    mod = project(CHECKS)
    m = mod.module

    def answers():
        return (isinstance(m.Square(), m.HasArea), issubclass(m.Square, m.Measured),
                isinstance(m.Square(), collections.abc.Iterable))

    assert answers() == (True, True, True)
    mod.reload(CHECKS.replace("        ...\n", "        ...\n\n    def perimeter(self):\n"
                                               "        ...\n")
                     .replace('"area"', '"volume"')
                     .replace("\n    def __iter__(self):\n        return iter(())\n", "\n"))
    assert answers() == (False, False, False)
    # The answers asked after the save are remembered too: its rollback gives the members
    # back, and the checks answer as before it.
    mod.rollback()
    assert answers() == (True, True, True)


REGISTRATIONS = """\
import abc
import collections.abc


class Shape(abc.ABC):
    pass


class Blob:
    pass


class Other:
    pass


Shape.register(Blob)
"""


def test_a_registration_with_an_abstract_class_that_a_save_adds_registers_the_live_class(
        project):
    # The save's run registers its own `Other`: with its own `Shape`, and with the library's
    # `Sized` that it reaches through `collections`.
    import collections.abc
    mod = project(REGISTRATIONS)
    m = mod.module
    other = m.Other()
    assert not isinstance(other, m.Shape) and not isinstance(other, collections.abc.Sized)
    mod.reload(REGISTRATIONS + "Shape.register(Other)\ncollections.abc.Sized.register(Other)\n")
    assert isinstance(other, m.Shape) and isinstance(other, collections.abc.Sized)
    assert isinstance(m.Blob(), m.Shape)


DISPATCH_ON_ABSTRACT = """\
import collections.abc
import functools


@functools.singledispatch
def fmt(x):
    return "object"


@fmt.register(collections.abc.Sized)
def _(x):
    return "sized"


class Bag:
    pass


class Box:
    def __len__(self):
        return 2
"""


def test_single_dispatch_on_an_abstract_class_chooses_anew_after_such_a_save(project):
    # `fmt` chose for each class by what `Sized` answered: Bag gains `__len__`, Box loses it.
    mod = project(DISPATCH_ON_ABSTRACT)
    m = mod.module
    bag, box = m.Bag(), m.Box()
    assert (m.fmt(bag), m.fmt(box)) == ("object", "sized")
    sized_bag = "class Bag:\n    def __len__(self):\n        return 5\n"
    plain_box = DISPATCH_ON_ABSTRACT.replace("    def __len__(self):\n        return 2\n",
                                             "    pass\n")
    mod.reload(plain_box.replace("class Bag:\n    pass\n", sized_bag))
    assert (m.fmt(bag), m.fmt(box)) == ("sized", "object")


FIELDS = """\
class Field:
    def __set_name__(self, owner, name):
        self.owner = owner
        owner.columns = getattr(owner, "columns", ()) + (name,)


class Row:
    id = Field()
"""


def test_an_added_descriptor_learns_its_name_on_the_live_class(project):
    mod = project(FIELDS)
    Row = mod.module.Row
    mod.reload(FIELDS + "    title = Field()\n")
    assert Row.columns == ("id", "title") and Row.__dict__["title"].owner is Row


KEYWORDS = """\
class Plugin:
    def __init_subclass__(cls, kind="plain", **options):
        cls.kind = kind


@(lambda c: c)  # class Loud(Plugin, kind="x"):
class Loud(Plugin, kind="loud"):  # the keyword goes to __init_subclass__
    def shout(self):
        return "loud"
"""


@pytest.mark.parametrize("old, new, refuses", [
    ('kind="loud"', 'kind="very loud"', True),
    ('kind="loud"', 'kind="loud", extra=1', True),
    ('(Plugin, kind="loud")', '(Plugin, kind="loud", metaclass=type)', True),
    # The same keywords, written otherwise, or a change elsewhere in the statement.
    ('(Plugin, kind="loud")', '(\n    Plugin,\n    kind = "loud",  # still loud\n)', False),
    ('return "loud"', 'return "louder"', False),
    ('# class Loud(Plugin, kind="x"):', '# class Loud(Plugin, kind="y"):', False),
])
def test_a_class_statement_that_passes_other_keywords_is_refused(project, old, new, refuses):
    mod = project(KEYWORDS)
    text = KEYWORDS.replace(old, new)
    if refuses:
        assert refused(mod, text) == {"reason": "Changed class keywords",
                                      "class": anonymised("mod.Loud")}
        assert mod.module.Loud.kind == "loud"
    else:
        mod.reload(text)
        assert mod.module.Loud().shout() == ("louder" if "louder" in new else "loud")


def test_deleted_classes(shapes):
    m = shapes.module
    assert refused(shapes, SHAPES.replace("class Base:", "Base = object\nclass Unused:")) == {
        "reason": "Class Deleted", "class": anonymised("mod.Base")}
    inner = m.Shape.Inner
    nested = SHAPES[:SHAPES.index("    class Inner")]
    assert described(shapes.reload(nested)) == ["Delete Class: mod.Shape.Inner"]
    assert not hasattr(m.Shape, "Inner")
    shapes.rollback()
    assert m.Shape.Inner is inner


INNER = "    class Inner:\n        def deep(self):\n            return \"deep\"\n"
AREA = "    def area(self, scale=1):\n        return self.size * scale\n"


@pytest.mark.parametrize("name, old, new, kinds", [
    ("area", AREA, "    @property\n    def area(self):\n        return self.size\n",
     ("Method", "Property")),
    ("area", AREA, "    area = 5\n", ("Method", "Variable")),
    ("area", AREA, "    area = lambda self, scale=1: 1\n", ("Method", "LambdaMethod")),
    ("Inner", INNER, "    def Inner(self):\n        pass\n", ("Class", "Method")),
    ("Inner", INNER, "    Inner = 3\n", ("Class", "Variable")),
    ("sides", "    sides = 0\n", "    def sides(self):\n        return 0\n",
     ("Variable", "Method")),
])
def test_a_member_that_changes_its_kind_is_refused(shapes, name, old, new, kinds):
    info = refused(shapes, SHAPES.replace(old, new))
    assert info == {"reason": "Changed kind", "object": anonymised("mod.Shape." + name),
                    "old": kinds[0], "new": kinds[1]}


TAGGED = """\
def tagged(*names):
    def deco(cls):
        cls.tags = names
        return cls
    return deco


@tagged("a")
class Leaf:
    class Inner:
        pass
"""


# A plain class went through its decorators once, as it was made: a save that changes them
# cannot apply them in place. Only their syntax counts.
@pytest.mark.parametrize("old, new, refused_class", [
    ('@tagged("a")', '@tagged("a", "b")', "Leaf"),
    ('@tagged("a")\n', "", "Leaf"),
    ("    class Inner:", "    @tagged()\n    class Inner:", "Leaf.Inner"),
    ('@tagged("a")', "@tagged(\n    'a',  # the first\n)", None),
])
def test_a_plain_class_whose_decorators_change_is_refused(project, old, new, refused_class):
    mod = project(TAGGED)
    if refused_class is None:
        mod.reload(TAGGED.replace(old, new))
    else:
        assert refused(mod, TAGGED.replace(old, new)) == {
            "reason": "Changed class decorators", "class": anonymised("mod." + refused_class)}
    assert mod.module.Leaf.tags == ("a",)


def test_a_lambda_in_a_class_that_becomes_a_def_is_refused(project):
    text = "class K:\n    f = lambda self: 1\n"
    info = refused(project(text), "class K:\n    def f(self):\n        return 1\n")
    assert (info["reason"], info["old"], info["new"]) == ("Changed kind", "LambdaMethod", "Method")


PROPERTIES = """\
class Doc(property):
    pass


class Box:
    def __init__(self):
        self._w = 1

    @Doc
    def w(self):
        "the width"
        return self._w
"""
SETTER = """
    @w.setter
    def w(self, value):
        self._w = value * 10
"""
DELETER = """
    @w.deleter
    def w(self):
        self._w = None
"""


@pytest.fixture
def boxes(project):
    return project(PROPERTIES)


def test_a_setter_and_a_deleter_added_in_one_save_both_apply(boxes):
    m = boxes.module
    prop, box = vars(m.Box)["w"], m.Box()
    actions = boxes.reload(PROPERTIES + SETTER + DELETER)
    assert described(actions) == ["Add PropertySet: mod.Box.w.fset",
                                  "Add PropertyDel: mod.Box.w.fdel"]
    assert [type(a) for a in actions] == [classes.PropertySet.Add, classes.PropertyDel.Add]
    rebuilt = vars(m.Box)["w"]
    # Rebuilt from the property on the class: its type, its getter and its documentation stay.
    assert type(rebuilt) is m.Doc and rebuilt.fget is prop.fget and rebuilt.__doc__ == "the width"
    assert rebuilt.fset.__globals__ is vars(m)
    box.w = 3
    assert box.w == 30
    del box.w
    assert box._w is None
    assert actions[0].saved_property is prop
    boxes.rollback()
    assert vars(m.Box)["w"] is prop


def test_accessors_removed_and_edited_in_one_save(project):
    mod = project(PROPERTIES + SETTER + DELETER)
    m = mod.module
    prop = vars(m.Box)["w"]
    getter = prop.fget
    actions = mod.reload(PROPERTIES.replace("return self._w", "return self._w + 1"))
    assert described(actions) == ["Update PropertyGet: mod.Box.w.fget",
                                  "Delete PropertySet: mod.Box.w.fset",
                                  "Delete PropertyDel: mod.Box.w.fdel"]
    rebuilt = vars(m.Box)["w"]
    assert (rebuilt.fset, rebuilt.fdel) == (None, None) and rebuilt.fget is getter
    assert m.Box().w == 2
    # Named as the class statement names it, in the error of an assignment.
    with pytest.raises(AttributeError, match="^property 'w' of 'Box' object has no setter$"):
        m.Box().w = 3
    mod.rollback()
    assert vars(m.Box)["w"] is prop and m.Box().w == 1 and prop.fget is getter


@pytest.mark.parametrize("decorator, follows", [
    ("@Doc", True),                                     # a property subclass: its own __doc__
    ("@property", True),
    ("@functools.partial(property, doc='its own')", False),
], ids=["subclass", "property", "own documentation"])
def test_a_propertys_documentation_taken_from_its_getter_follows_the_getters(project, decorator,
                                                                               follows):
    text = "import functools\n" + PROPERTIES.replace("@Doc", decorator)
    mod = project(text)
    prop = vars(mod.module.Box)["w"]
    before = prop.__doc__
    assert described(mod.reload(text.replace('"the width"', '"the new width"'))) == [
        "Update PropertyGet: mod.Box.w.fget"]
    assert vars(mod.module.Box)["w"] is prop
    assert prop.__doc__ == ("the new width" if follows else "its own")
    mod.rollback()
    assert prop.__doc__ == before


WRAPPED_DOCS = """\
import functools


class Tools:
    @functools.cached_property
    def cp(self):
        "cp"
        return 1

    @classmethod
    def make(cls):
        return cls

    @staticmethod
    def double(x):
        "double"
        return x * 2
"""


def test_members_that_took_their_functions_documentation_take_the_new_one(project):
    mod = project(WRAPPED_DOCS)
    members = vars(mod.module.Tools)
    names = ["cp", "make", "double"]
    before = [members[name].__doc__ for name in names]
    text = WRAPPED_DOCS.replace('"cp"', '"cp 2"').replace('"double"', '"double 2"').replace(
        "def make(cls):", 'def make(cls):\n        "made"')
    fresh = {}
    exec(text, fresh)
    mod.reload(text)
    assert [members[name].__doc__ for name in names] == [
        vars(fresh["Tools"])[name].__doc__ for name in names] == ["cp 2", "made", "double 2"]
    mod.rollback()
    assert [members[name].__doc__ for name in names] == before


def test_an_accessor_that_starts_calling_super_is_made_anew(project):
    text = "class Top:\n    def width(self):\n        return 5\n\n\n" + PROPERTIES.replace(
        "class Box:", "class Box(Top):") + SETTER
    mod = project(text)
    m = mod.module
    prop = vars(m.Box)["w"]
    actions = mod.reload(text.replace("return self._w", "return super().width()"))
    assert described(actions) == ["Update PropertyGet: mod.Box.w.fget"]
    assert type(actions[0]) is classes.PropertyMethod.Rebind
    assert m.Box().w == 5 and vars(m.Box)["w"].fset is prop.fset
    mod.rollback()
    assert vars(m.Box)["w"] is prop


def test_an_added_property_is_made_for_the_live_class(boxes):
    m = boxes.module
    actions = boxes.reload(PROPERTIES + """
    @property
    def h(self):
        return type(self) is __class__
""")
    assert described(actions) == ["Add Property: mod.Box.h"]
    h = vars(m.Box)["h"]
    assert m.Box().h is True and h.fget.__globals__ is vars(m)
    boxes.rollback()
    assert "h" not in vars(m.Box)


METHODS = """\
import functools


class Tools:
    @classmethod
    def make(cls, tag="old"):
        return tag + " " + cls.__name__

    @staticmethod
    def double(x):
        return x * 2

    @staticmethod
    @functools.lru_cache
    def cached(x):
        return x + 1
"""


def test_class_and_static_methods_take_their_new_code_in_place(project):
    mod = project(METHODS)
    m = mod.module
    before = dict(vars(m.Tools))
    functions = [before["make"].__func__, before["double"].__func__]
    codes = [f.__code__ for f in functions]
    actions = mod.reload(METHODS.replace('tag="old"', 'tag="new"').replace("x * 2", "x * 3"))
    assert described(actions) == ["Update ClassMethod: mod.Tools.make",
                                  "Update StaticMethod: mod.Tools.double"]
    assert all(vars(m.Tools)[n] is before[n] for n in ("make", "double", "cached"))
    assert (m.Tools.make(), m.Tools.double(2)) == ("new Tools", 6)
    mod.rollback()
    assert [f.__code__ for f in functions] == codes and m.Tools.make() == "old Tools"


ATTRS_SLOTTED = """\
import attrs


def clean(text):
    return text.strip()


@attrs.define
class Box:
    name: str = attrs.field(converter=clean)
    price: float = attrs.field(default=0.0, converter=float)
    tags: list = attrs.field(factory=list)

    def get(self):
        return 1
"""


def test_a_slotted_attrs_class_keeps_its_slots_when_a_converter_is_edited(project):
    # The statements of its fields bind the slots' descriptors, the layout of its own instances:
    # never those of the new text's class.
    pytest.importorskip("attrs")
    box = project(ATTRS_SLOTTED)
    m = box.module
    made = m.Box(" a ", "1.5")
    actions = box.reload(ATTRS_SLOTTED.replace("text.strip()", "text.strip().upper()"))
    assert described(actions) == ["Update Function: mod.clean"]
    assert repr(made) == "Box(name='a', price=1.5, tags=[])"
    assert repr(m.Box(" b ", 2)) == "Box(name='B', price=2.0, tags=[])"


@pytest.mark.parametrize("source, old, new, reason", [
    pytest.param("class Box:\n    __slots__ = ('a',)\n\n    def get(self):\n        return 1\n",
                 "('a',)", "('a', 'b')", "Changed slots", id="slots"),
    pytest.param("import typing\n\n\nclass Box(typing.NamedTuple):\n    a: int\n\n"
                 "    def get(self):\n        return 1\n",
                 "    a: int\n", "    a: int\n    b: int = 0\n", "Changed fields", id="named tuple"),
    pytest.param("import attr\n\n\n@attr.s(auto_attribs=True)\nclass Box:\n    a: int = 0\n\n"
                 "    def get(self):\n        return 1\n",
                 "    a: int = 0\n", "    a: int = 0\n    b: int = 0\n", "Changed fields", id="attrs"),
    # A plain default is the generated constructor's too.
    pytest.param("import typing\n\n\nclass Box(typing.NamedTuple):\n    a: int = 0\n\n"
                 "    def get(self):\n        return 1\n",
                 "a: int = 0", "a: int = 5", "Changed fields", id="named tuple default"),
    pytest.param("import attr\n\n\n@attr.s(auto_attribs=True)\nclass Box:\n    a: str = 'x'\n\n"
                 "    def get(self):\n        return 1\n",
                 "a: str = 'x'", "a: str = 'y'", "Changed fields", id="attrs default"),
    # What the generated constructor calls for a field: its converter, its default's factory.
    pytest.param(ATTRS_SLOTTED, "converter=float", "converter=lambda v: round(float(v), 1)",
                 "Changed fields", id="attrs converter"),
    pytest.param(ATTRS_SLOTTED, "factory=list", "factory=dict", "Changed fields",
                 id="attrs factory"),
    # A slotted attrs class that gains a field gains a slot too: the field says what changed.
    pytest.param(ATTRS_SLOTTED, "    tags: list = attrs.field(factory=list)\n",
                 "    tags: list = attrs.field(factory=list)\n    count: int = 0\n",
                 "Changed fields", id="slotted attrs field added"),
])
def test_a_change_of_what_instances_are_made_of_is_refused_and_other_changes_apply(
        project, source, old, new, reason):
    # Instances made before the save, and the constructor the class's creation generated, keep
    # the old layout: applied, the new field would be missing from both.
    if "import attr" in source:
        pytest.importorskip("attr")
    box = project(source)
    assert refused(box, source.replace(old, new)) == {"reason": reason,
                                                     "class": anonymised("mod.Box")}
    assert described(box.reload(source.replace("return 1", "return 2"))) == [
        "Update Method: mod.Box.get"]


ENUMS = """\
import enum


class Color(enum.Enum):
    RED = 1
    BLUE = 2

    def label(self):
        return self.name.lower()


class Level(enum.IntEnum):
    LOW = 1
"""


@pytest.fixture
def colors(project):
    return project(ENUMS)


def test_an_enum_members_value_changes_in_place_with_its_lookup(colors):
    m = colors.module
    red = m.Color.RED
    actions = colors.reload(ENUMS.replace("RED = 1", "RED = 10"))
    assert described(actions) == ["Update EnumAttr: mod.Color.RED"]
    assert actions[0].saved_value == 1
    assert m.Color.RED is red and red.value == 10 and m.Color(10) is red
    with pytest.raises(ValueError):
        m.Color(1)
    colors.rollback()
    assert red.value == 1 and m.Color(1) is red
    with pytest.raises(ValueError):
        m.Color(10)
    # An equal value is no change.
    assert described(colors.reload(ENUMS.replace("RED = 1", "RED = 1.0"))) == []


def test_what_an_enums_init_made_of_a_members_value_follows_the_new_value(project):
    text = """\
import enum


class Planet(enum.Enum):
    EARTH = (5.9, 6.3)

    def __init__(self, mass, radius):
        self.mass = mass
        self.radius = radius
"""
    mod = project(text)
    m = mod.module
    earth = m.Planet.EARTH
    earth.visits = 3  # what the program set on the member itself stays
    actions = mod.reload(text.replace("5.9", "6.0"))
    assert described(actions) == ["Update EnumAttr: mod.Planet.EARTH"]
    assert m.Planet.EARTH is earth and earth.value == (6.0, 6.3)
    assert (earth.mass, earth.radius, earth.visits) == (6.0, 6.3, 3)
    mod.rollback()
    assert (earth.value, earth.mass, earth.visits) == ((5.9, 6.3), 5.9, 3)


def test_members_added_and_removed_reach_the_live_class_in_the_sources_order(colors):
    m = colors.module
    Color, Level, red, blue = m.Color, m.Level, m.Color.RED, m.Color.BLUE
    added = ENUMS.replace("    RED = 1\n", "    RED = 1\n    GREEN = 3\n    CRIMSON = 1\n")
    added = added.replace("    LOW = 1\n", "    LOW = 1\n    HIGH = 9\n")
    actions = colors.reload(added)
    assert described(actions) == ["Add EnumAttr: mod.Color.GREEN", "Add EnumAttr: mod.Color.CRIMSON",
                                  "Move Method: mod.Color.label", "Add EnumAttr: mod.Level.HIGH"]
    green = Color.GREEN
    assert m.Color is Color and list(Color) == [red, green, blue]
    assert type(green) is Color and green.name == "GREEN" and Color(3) is green
    assert green in Color and green.label() == "green" and Color["GREEN"] is green
    # An equal value makes an alias of the live member, listed where the body defines it.
    assert Color.CRIMSON is red and Color["CRIMSON"] is red and Color(1) is red
    assert list(Color.__members__) == ["RED", "GREEN", "CRIMSON", "BLUE"]
    assert Level.HIGH == 9 and Level(9) is Level.HIGH and isinstance(Level.HIGH, int)
    colors.rollback()
    assert list(Color) == [red, blue] and list(Color.__members__) == ["RED", "BLUE"]
    assert not hasattr(Color, "GREEN") and not hasattr(Color, "CRIMSON") and list(Level) == [Level.LOW]
    with pytest.raises(ValueError):
        Color(3)
    assert green not in Color

    actions = colors.reload(ENUMS.replace("    BLUE = 2\n", ""))
    assert described(actions)[0] == "Delete EnumAttr: mod.Color.BLUE"
    assert list(Color) == [red] and not hasattr(Color, "BLUE") and blue not in Color
    with pytest.raises(ValueError):
        Color(2)
    colors.rollback()
    assert Color.BLUE is blue and list(Color) == [red, blue] and Color(2) is blue

    # An alias removed leaves its member as it was.
    aliased = ENUMS.replace("    BLUE = 2\n", "    BLUE = 2\n    CRIMSON = 1\n")
    colors.reload(aliased)
    assert described(colors.reload(ENUMS))[0] == "Delete EnumAttr: mod.Color.CRIMSON"
    assert not hasattr(Color, "CRIMSON") and Color(1) is red and Color["RED"] is red
    assert list(Color.__members__) == ["RED", "BLUE"]
    colors.rollback()
    assert Color.CRIMSON is red and list(Color.__members__) == ["RED", "BLUE", "CRIMSON"]


SHADES = """\
import enum


class Color(enum.Enum):
    RED = enum.auto()
    GREEN = enum.auto()
    SCARLET = 1

    def label(self):
        return self.name.lower()
"""


def fresh_class(text):
    namespace = {}
    exec(text, namespace)
    return namespace["Color"]


def tables(cls):
    """What a program sees of an enum: its members in order, its member map with the aliases,
    its lookup by value, and each value found."""
    return ([(m.name, m.value) for m in cls], [(k, m.name) for k, m in cls.__members__.items()],
            {v: m.name for v, m in cls._value2member_map_.items()}, list(cls._member_names_),
            {m.value: cls(m.value).name for m in cls}, [m.label() for m in cls])


@pytest.mark.parametrize("old, new", [
    pytest.param("    GREEN", "    AMBER = enum.auto()\n    GREEN", id="inserted with auto"),
    pytest.param("RED = enum.auto()", "CRIMSON = enum.auto()", id="renamed"),
    pytest.param("RED = enum.auto()\n    GREEN = enum.auto()", "RED = 2\n    GREEN = 1",
                 id="values swapped"),
    pytest.param("    SCARLET", "    BLUE = enum.auto()\n    SCARLET", id="added at the end"),
    pytest.param("    RED = enum.auto()\n", "", id="removed, its alias passing on"),
    pytest.param("SCARLET = 1", "SCARLET = 2", id="alias moved"),
    pytest.param("RED = enum.auto()\n    GREEN = enum.auto()", "GREEN = 2\n    RED = 1",
                 id="members reordered, values kept"),
])
def test_edits_that_move_values_between_members_give_what_a_fresh_run_gives(project, old, new):
    edited = SHADES.replace(old, new)
    colors = project(SHADES)
    Color = colors.module.Color
    held = dict(Color.__members__)
    colors.reload(edited)
    assert colors.module.Color is Color and tables(Color) == tables(fresh_class(edited))
    # A name that stays is the member the program holds; an old value no longer found raises.
    assert all(getattr(Color, name) is held[name] for name in held
               if name in fresh_class(edited)._member_names_)
    for gone in {m.value for m in held.values()} - {m.value for m in fresh_class(edited)}:
        with pytest.raises(ValueError):
            Color(gone)
    colors.rollback()
    assert tables(Color) == tables(fresh_class(SHADES)) and dict(Color.__members__) == held
    # Saved again, then undone by a later save: each applies.
    colors.reload(edited)
    colors.reload(SHADES)
    assert tables(Color) == tables(fresh_class(SHADES)) and Color.GREEN is held["GREEN"]


def test_members_that_only_change_places_take_the_new_order(project):
    text = SHADES.replace("RED = enum.auto()\n    GREEN = enum.auto()", "RED = 1\n    GREEN = 2")
    colors = project(text)
    Color = colors.module.Color
    red, green = Color.RED, Color.GREEN
    moved = text.replace("    RED = 1\n    GREEN = 2\n", "    GREEN = 2\n    RED = 1\n")
    assert described(colors.reload(moved)) == ["UpdateOrder Enum: mod.Color"]
    assert list(Color) == [green, red] and tables(Color) == tables(fresh_class(moved))
    colors.rollback()
    assert list(Color) == [red, green] and list(Color.__members__) == ["RED", "GREEN", "SCARLET"]


def test_an_enum_property_takes_its_edits_in_place(project):
    text = """\
import enum

SUFFIX = "."


class Switch(enum.Enum):
    ON = 1

    @enum.property
    def word(self):
        return self.name.lower() + SUFFIX
"""
    switches = project(text)
    m = switches.module
    word = vars(m.Switch)["word"]
    edited = text.replace("self.name.lower()", "self.name.title()")
    assert described(switches.reload(edited)) == ["Update PropertyGet: mod.Switch.word.fget"]
    m.SUFFIX = "!"
    assert vars(m.Switch)["word"] is word and m.Switch.ON.word == "On!"
    switches.rollback()
    assert m.Switch.ON.word == "on!"


def test_a_member_whose_value_is_a_function_reads_the_programs_names(project):
    text = """\
import enum

OFFSET = 1


class Op(enum.Enum):
    ADD = enum.member(lambda a, b: a + b + OFFSET)
    MUL = enum.member(lambda a, b: a * b)


def set_offset(n):
    global OFFSET
    OFFSET = n
"""
    ops = project(text)
    m = ops.module
    add, mul = m.Op.ADD.value, m.Op.MUL.value
    # A save that leaves the members' text alone leaves their functions alone.
    text = text.replace("OFFSET = n", "OFFSET = n * 2")
    assert described(ops.reload(text)) == ["Update Function: mod.set_offset"]
    assert m.Op.ADD.value is add and m.Op.MUL.value is mul
    # An edited one reads the live module's names, as a fresh run's reads its module's.
    edited = text.replace("a * b)", "a * b * 10)")
    assert described(ops.reload(edited)) == ["Update EnumAttr: mod.Op.MUL"]
    m.set_offset(5)
    assert m.Op.MUL.value(2, 3) == 60 and m.Op.MUL.value.__globals__ is vars(m)
    assert m.Op.ADD.value(2, 3) == 15
    ops.rollback()
    assert m.Op.MUL.value is mul
    grown = text.replace("    MUL =", "    SUB = enum.member(lambda a, b: a - b - OFFSET)\n    MUL =")
    ops.reload(grown)
    m.OFFSET = 7
    assert m.Op.SUB.value(10, 1) == 2 and list(m.Op) == [m.Op.ADD, m.Op.SUB, m.Op.MUL]


@pytest.mark.parametrize("old, new, reason, member", [
    ("GREEN = enum.auto()", "GREEN = 1", "Enum member became an alias", "Color.GREEN"),
    ("SCARLET = 1", "SCARLET = 7", "Enum alias became a member", "Color.SCARLET"),
    ("RED = enum.auto()", "ROSE = 1\n    RED = 1", "Enum member became an alias", "Color.RED"),
])
def test_a_name_that_passes_between_member_and_alias_is_refused(project, old, new, reason, member):
    colors = project(SHADES)
    Color = colors.module.Color
    assert refused(colors, SHADES.replace(old, new)) == {"reason": reason,
                                                        "member": anonymised("mod." + member)}
    assert tables(Color) == tables(fresh_class(SHADES))
    inserted = SHADES.replace("    GREEN", "    AMBER = enum.auto()\n    GREEN")
    colors.reload(inserted)
    assert tables(Color) == tables(fresh_class(inserted))


FLAGS = """\
import enum


class Perm(enum.Flag):
    R = 1
    W = 2


class Made(enum.Enum):
    A = (1, "a")

    def __new__(cls, value, label):
        member = object.__new__(cls)
        member._value_ = value
        member.label = label
        return member
"""


@pytest.mark.parametrize("old, new, reason, member", [
    ("    LOW = 1\n", "    LOW = 5\n", "Enum member value cannot change in place", "Level.LOW"),
])
def test_enum_changes_that_cannot_be_applied_are_refused(colors, old, new, reason, member):
    assert refused(colors, ENUMS.replace(old, new)) == {"reason": reason,
                                                        "member": anonymised("mod." + member)}
    assert colors.module.Color.BLUE.value == 2 and colors.module.Level.LOW == 1


@pytest.mark.parametrize("old, new, reason, member", [
    ("    W = 2\n", "    W = 2\n    X = 4\n", "Enum member added", "Perm.X"),
    ("    W = 2\n", "", "Enum member deleted", "Perm.W"),
    ('    A = (1, "a")\n', '    A = (1, "a")\n    B = (2, "b")\n', "Enum member added", "Made.B"),
])
def test_member_changes_a_flag_or_an_own_constructor_forbid_are_refused(
        project, old, new, reason, member):
    flags = project(FLAGS)
    assert refused(flags, FLAGS.replace(old, new)) == {"reason": reason,
                                                      "member": anonymised("mod." + member)}
    m = flags.module
    assert list(m.Perm) == [m.Perm.R, m.Perm.W]
    assert list(m.Made.__members__) == ["A"]


DATA = """\
import dataclasses


@dataclasses.dataclass
class Point:
    x: int = 0

    def norm(self):
        return abs(self.x)


class Plain(Point):
    pass
"""


@pytest.fixture
def points(project):
    return project(DATA)


def test_a_field_added_to_a_dataclass_reaches_its_generated_methods(points):
    m = points.module
    Point = m.Point
    saved = {n: vars(Point)[n] for n in ("__init__", "__repr__", "__eq__", "__match_args__",
                                         "__dataclass_fields__", "__dataclass_params__",
                                         "__annotations__")}
    actions = points.reload(DATA.replace("    x: int = 0\n", "    x: int = 0\n    y: int = 7\n"))
    assert described(actions) == ["Add Variable: mod.Point.y", "Move Method: mod.Point.norm",
                                  "Update WrapperDescriptor: mod.Point.__init__",
                                  "Update WrapperDescriptor: mod.Point.__repr__",
                                  # the docstring the decorator wrote names the fields
                                  "UpdateImplicit DataClass: mod.Point",
                                  "UpdateAttrs DataClass: mod.Point"]
    assert type(actions[-1]) is classes.DataClass.UpdateAttrs
    assert Point.__doc__ == "Point(x: int = 0, y: int = 7)"
    assert m.Point is Point and repr(Point(1)) == "Point(x=1, y=7)"
    assert Point(1, 2) == Point(1, 2) != Point(1, 3) and Point.__match_args__ == ("x", "y")
    assert list(Point.__dataclass_fields__) == ["x", "y"]
    # The subclass holds none of these itself and takes them from its base.
    assert "__dataclass_fields__" not in vars(m.Plain) and repr(m.Plain(2)) == "Plain(x=2, y=7)"
    points.rollback()
    assert {n: vars(Point)[n] for n in saved} == saved and repr(Point(1)) == "Point(x=1)"


def test_a_changed_default_reaches_init_and_options_reach_the_class(points):
    m = points.module
    points.reload(DATA.replace("x: int = 0", "x: int = 5"))
    assert m.Point().x == 5
    points.rollback()
    actions = points.reload(DATA.replace("@dataclasses.dataclass",
                                         "@dataclasses.dataclass(order=True, frozen=True)"))
    assert "UpdateAttrs DataClass: mod.Point" in described(actions)
    assert m.Point(1) < m.Point(2) and hash(m.Point(1)) == hash(m.Point(1))
    with pytest.raises(dataclasses_module().FrozenInstanceError):
        m.Point(1).x = 2  # the frozen guard knows the live class
    points.rollback()
    p = m.Point(1)
    p.x = 2
    assert "__lt__" not in vars(m.Point) and "__setattr__" not in vars(m.Point)


def test_an_edited_default_factory_lambda_reaches_init(project):
    factory = "    tags: list = dataclasses.field(default_factory=lambda: ['a'])\n"
    text = DATA.replace("    x: int = 0\n", "    x: int = 0\n" + factory)
    mod = project(text)
    m = mod.module
    actions = mod.reload(text.replace("['a']", "['a', 'b']"))
    assert "Update WrapperDescriptor: mod.Point.__init__" in described(actions)
    assert m.Point().tags == ["a", "b"]
    mod.rollback()
    assert m.Point().tags == ["a"]


def dataclasses_module():
    import dataclasses
    return dataclasses


@pytest.mark.parametrize("options, fields", [
    ("", ""), ("(repr=False, init=False)", ""),
    # What each run generates anew: a frozen class's `__hash__`, a field's factory lambda.
    ("(frozen=True)", ""),
    ("", "    tags: list = dataclasses.field(default_factory=lambda: ['a'])\n"),
    # A default that is a member of the module's enum: each run has its own members.
    ("", "    tone: Tone = Tone.LOW\n"), ("", "    perm: Perm = Perm.R | Perm.W\n"),
])
def test_unchanged_generated_methods_make_no_action(project, options, fields):
    enums = ("import enum\nclass Tone(enum.Enum):\n    LOW = 1\n"
             "class Perm(enum.Flag):\n    R = 1\n    W = 2\n")
    text = enums + DATA.replace("@dataclasses.dataclass", "@dataclasses.dataclass" + options).replace(
        "    x: int = 0\n", "    x: int = 0\n" + fields)
    mod = project(text)
    assert described(mod.reload(text.replace("abs(self.x)", "self.x"))) == [
        "Update Method: mod.Point.norm"]


def test_the_instances_of_a_hashable_dataclass_that_gains_a_field_are_found_where_they_are_kept(
        project):
    # Its generated `__hash__` reads the new field too (the instances made before read the
    # class's default): the sets and dictionaries that hold them are filled anew.
    text = DATA.replace("@dataclasses.dataclass", "@dataclasses.dataclass(frozen=True)")
    mod = project(text)
    m = mod.module
    held, named = {m.Point(1), m.Point(2)}, {m.Point(1): "one"}
    mod.reload(text.replace("    x: int = 0\n", "    x: int = 0\n    y: int = 0\n"))
    assert m.Point(1) in held and named.get(m.Point(1)) == "one" and len(held) == 2
    mod.rollback()
    assert m.Point(1) in held and named.get(m.Point(1)) == "one"


def test_a_dataclass_without_fields_that_gains_one(project):
    text = "import dataclasses\n\n\n@dataclasses.dataclass\nclass Empty:\n    pass\n"
    mod = project(text)
    assert type(mod.tree()["Empty"]) is classes.DataClass
    actions = mod.reload(text.replace("    pass", "    a: int = 4"))
    assert described(actions)[-1] == "UpdateAttrs DataClass: mod.Empty"
    assert repr(mod.module.Empty()) == "Empty(a=4)"


@pytest.mark.parametrize("edit, reason", [
    # At module level a change of kind replaces the class, which cannot be deleted.
    (lambda t: t.replace("@dataclasses.dataclass\n", ""), "Class Deleted"),
    (lambda t: t.replace("@dataclasses.dataclass", "@dataclasses.dataclass(slots=True)"),
     "Changed slots"),
])
def test_dataclass_changes_that_cannot_be_applied_are_refused(points, edit, reason):
    assert refused(points, edit(DATA))["reason"] == reason


WRAPPED = """\
import functools


""" + TRACE + """

class Base:
    def who(self):
        return "base"


class Wrapped(Base):
    @trace
    def decorated(self):
        return 1

    @functools.lru_cache
    def cached(self):
        return 1

    lam = lambda self: 1  # noqa: E731

    @classmethod
    @trace
    def traced_cm(cls):
        return 1

    @staticmethod
    @functools.lru_cache
    def cached_sm():
        return 1

    def plain(self):
        return 1
"""


@pytest.fixture
def wrapped(project):
    return project(WRAPPED)


def test_methods_behind_wrappers_take_their_new_code_inside_the_wrapper(wrapped):
    m = wrapped.module
    before = dict(vars(m.Wrapped))
    w = m.Wrapped()
    assert w.cached() == 1 and m.Wrapped.cached_sm() == 1  # results now cached
    actions = wrapped.reload(WRAPPED.replace("return 1", "return 2").replace(
        "lambda self: 1", "lambda self: 2"))
    assert described(actions) == [
        "Update DecoratedMethod: mod.Wrapped.decorated", "Update CachedMethod: mod.Wrapped.cached",
        "Update LambdaMethod: mod.Wrapped.lam",
        "Update DecoratedClassMethod: mod.Wrapped.traced_cm",
        "Update CachedStaticMethod: mod.Wrapped.cached_sm", "Update Method: mod.Wrapped.plain"]
    assert all(vars(m.Wrapped)[name] is value for name, value in before.items())
    # The caches forgot the results the old code computed.
    assert (w.decorated(), w.cached(), w.lam(), m.Wrapped.traced_cm(), m.Wrapped.cached_sm(),
            w.plain()) == (2,) * 6
    wrapped.rollback()
    assert all(vars(m.Wrapped)[name] is value for name, value in before.items())
    assert (w.decorated(), w.cached(), w.lam(), m.Wrapped.cached_sm()) == (1,) * 4


CACHED_PROPERTY = """\
import functools

SCALE = 3


class Circle:
    def __init__(self, r):
        self.r = r

    @functools.cached_property
    def area(self):
        return SCALE * self.r


class Own(Circle):
    @functools.cached_property
    def area(self):
        return -1
"""


@pytest.mark.parametrize("old, new, action", [
    ("return SCALE * self.r", "return 300 * self.r",
     "Update DecoratedMethodObject: mod.Circle.area"),
    # An unchanged function whose code reads a name the save rebinds.
    ("SCALE = 3", "SCALE = 300", "Update Variable: mod.SCALE"),
])
def test_the_values_a_cached_property_stored_are_computed_anew_by_its_new_code(project, old, new,
                                                                               action):
    mod = project(CACHED_PROPERTY)
    m = mod.module
    c, sub, own = m.Circle(2), type("Sub", (m.Circle,), {})(2), m.Own(2)
    c.other = "kept"
    assert (c.area, sub.area, own.area) == (6, 6, -1)
    actions = mod.reload(CACHED_PROPERTY.replace(old, new))
    assert action in described(actions)
    # A subclass's own property stored what its own function computed.
    assert (c.area, sub.area, own.area) == (600, 600, -1) and c.other == "kept"
    mod.rollback()
    assert (c.area, sub.area, own.area) == (6, 6, -1)


COUNTED = """\
class Counted:
    def __init__(self, fn):
        self.fn = fn
        self.count = 0

    def __get__(self, obj, owner=None):
        self.count += 1
        return self.fn(obj)


class Box:
    @Counted
    def size(self):
        return 3

    def other(self):
        return 1


@Counted
def free(x):
    return x
"""


def test_a_descriptor_of_a_class_of_the_module_keeps_what_it_holds(project):
    # The run of the new text makes its `Counted` objects of its own `Counted` class: the live
    # ones, of the live class, stay, with their counts, and their functions take the new code.
    mod = project(COUNTED)
    m = mod.module
    held, free = vars(m.Box)["size"], m.free
    assert m.Box().size == 3 and held.count == 1
    edited = COUNTED.replace("return 1", "return 2")
    assert described(mod.reload(edited)) == ["Update Method: mod.Box.other"]
    assert vars(m.Box)["size"] is held and m.free is free and held.count == 1
    assert described(mod.reload(edited.replace("return 3", "return 4"))) == [
        "Update DecoratedMethodObject: mod.Box.size"]
    assert vars(m.Box)["size"] is held and m.Box().size == 4 and held.count == 2


def test_a_decorator_added_to_a_method_binds_a_member_made_for_the_live_class(wrapped):
    m = wrapped.module
    kept = [m.Wrapped.plain]  # a list: the deep update rewrites dictionaries and frame locals
    held = {"plain": kept[0]}
    actions = wrapped.reload(WRAPPED.replace(
        "    def plain(self):\n        return 1",
        "    @trace\n    def plain(self):\n        return super().who()"))
    assert described(actions) == ["DeepUpdate Method: mod.Wrapped.plain"]
    assert type(actions[0]) is classes.Method.DeepUpdate
    made = vars(m.Wrapped)["plain"]
    assert made is not kept[0] and held["plain"] is made
    assert made.__globals__ is vars(m) and m.Wrapped().plain() == "base"
    wrapped.rollback()
    assert vars(m.Wrapped)["plain"] is kept[0] and held["plain"] is kept[0]


def test_added_members_behind_wrappers(wrapped):
    m = wrapped.module
    actions = wrapped.reload(WRAPPED + """
    @trace
    def calling(self):
        return super().who() + "!"

    @classmethod
    def build(cls):
        return cls.__name__
""")
    assert described(actions) == ["Add DecoratedMethod: mod.Wrapped.calling",
                                  "Add ClassMethod: mod.Wrapped.build"]
    # The __class__ cell of the function inside the wrapper is the live class's.
    assert m.Wrapped().calling() == "base!"
    assert type(vars(m.Wrapped)["build"]) is classmethod and m.Wrapped.build() == "Wrapped"
    wrapped.rollback()
    assert "calling" not in vars(m.Wrapped) and "build" not in vars(m.Wrapped)


def test_an_added_class_reaches_the_modules_that_star_import_its_module(project):
    mod = project(SHAPES)
    user_path = mod.folder / "user.py"
    user_path.write_text("from mod import *\n")
    user, _ = mod.engine.import_file(user_path, "user")
    actions = mod.reload(SHAPES + "\n\nclass Fresh:\n    pass\n")
    assert described(actions) == ["Add Class: mod.Fresh", "Add Foreigner: user.Fresh"]
    assert user.Fresh is mod.module.Fresh


def test_with_frame_reloading_a_member_made_anew_is_instrumented_and_fingerprinted(project):
    instrumenter = Instrumenter()
    mod = project(SHAPES, instrumenter=instrumenter)
    mod.reload(SHAPES.replace("    sides = 0\n", "    sides = 0\n\n    def added(self):\n"
                                                  "        return 1\n"))
    code = vars(mod.module.Shape)["added"].__code__
    assert "__zt_mode__" in code.co_varnames and instrumenter.instrumented == 1
    assert code.co_consts[-1] == ("fingerprint", "mod.Shape.added")
    assert mod.module.Shape().added() == 1
