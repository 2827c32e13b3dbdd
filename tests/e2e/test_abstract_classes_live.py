"""Abstract classes and protocols edited while the program runs: what `isinstance` and
`issubclass` answer after a save, and what the classes registered with them are, is what
python3 gives for the saved files, also for the instances and classes made before the save."""
from live_loop import LOOP
from test_run_bursts import save_together

HOOKS = """\
import abc

REQUIRED = {required}


def looks_like(other):
    return {helper}


class Quacker(abc.ABC):
    @classmethod
    def __subclasshook__(cls, other):
        if cls is Quacker:
            found = all(any(m in k.__dict__ for k in other.__mro__) for m in REQUIRED)
            return found or NotImplemented
        return NotImplemented


class WalkerMeta(abc.ABCMeta):
    def __instancecheck__(cls, obj):
        return looks_like(type(obj)) or super().__instancecheck__(obj)


class Walker(metaclass=WalkerMeta):
    pass
"""

BIRDS = """\
class Duck:
    def quack(self):
        return 1

    def walk(self):
        pass


class Goose:
    def honk(self):
        return 2
"""


def test_a_hook_answers_anew_when_a_save_changes_what_it_reads_of_its_module(project):
    hooks = project.file("hooks.py", HOOKS.format(required='("quack",)',
                                                  helper='hasattr(other, "walk")'))
    project.file("birds.py", BIRDS)
    project.file("main.py", LOOP.format(
        imports="import functools, hooks, birds\nd, g = birds.Duck(), birds.Goose()\n"
                "kind = functools.singledispatch(lambda x: 'other')\n"
                "kind.register(hooks.Quacker, lambda x: 'quacker')",
        expr='"birds", isinstance(d, hooks.Quacker), issubclass(birds.Goose, hooks.Quacker), '
             'kind(g), isinstance(d, hooks.Walker), isinstance(g, hooks.Walker)'))
    program = project.run("main.py")
    program.wait_for("birds True False other True False")
    # The hook reads the module's tuple: the answers it gave before, and the function that
    # dispatched by them, go by the new one, as python3 answers for the saved file.
    program.save_until(hooks, HOOKS.format(required='("honk",)', helper='hasattr(other, "walk")'),
                       "birds False True quacker True False")
    # A helper of the module that the metaclass's check calls.
    program.save_until(hooks, HOOKS.format(required='("honk",)', helper='hasattr(other, "honk")'),
                       "birds False True quacker False True")


PROTOCOL = """\
from typing import Protocol, runtime_checkable


@runtime_checkable
class Closer(Protocol):
    def close(self): ...
{more}
"""

FILES = """\
class File:
    def close(self):
        pass


class Named:
    name = "n"

    def close(self):
        pass
"""


def test_a_protocol_asks_for_the_annotated_members_a_save_gives_it(project):
    protocol = project.file("protocol.py", PROTOCOL.format(more=""))
    project.file("files.py", FILES)
    project.file("main.py", LOOP.format(
        imports="import protocol, files\nf, n = files.File(), files.Named()",
        expr='"closers", isinstance(f, protocol.Closer), isinstance(n, protocol.Closer)'))
    program = project.run("main.py")
    program.wait_for("closers True True")
    # A member given by its annotation alone: the file has none.
    program.save_until(protocol, PROTOCOL.format(more="    name: str\n"), "closers False True")
    program.save_until(protocol, PROTOCOL.format(more=""), "closers True True")


SHAPES = """\
import abc
import fractions

import other
import pkg.deep.forms


class Shape(abc.ABC):
    pass


class Local:
    pass
{registered}
"""

REGISTERED = "Shape.register(int)\nShape.register(other.Far)\nShape.register(Local)\n"


def test_a_registration_a_save_adds_holds_classes_the_run_did_not_make(project):
    shapes = project.file("shapes.py", SHAPES.format(registered=""))
    project.file("other.py", "class Far:\n    pass\n")
    project.file("pkg/__init__.py", "")
    project.file("pkg/deep/__init__.py", "")
    project.file("pkg/deep/forms.py", "import abc\n\n\nclass Form(abc.ABC):\n    pass\n")
    project.file("main.py", LOOP.format(
        imports="import fractions, shapes, other",
        expr='"shapes", *(issubclass(c, shapes.Shape) for c in '
             '(int, other.Far, shapes.Local, fractions.Fraction)), isinstance(3, shapes.Shape), '
             'issubclass(shapes.Local, shapes.pkg.deep.forms.Form)'))
    program = project.run("main.py")
    program.wait_for("shapes False False False False False False")
    # A built-in class, another module's and the standard library's are registered with the
    # live class, as with the module's own class.
    program.save_until(shapes, SHAPES.format(registered=REGISTERED),
                       "shapes True True True False True False")
    program.save_until(shapes, SHAPES.format(
        registered=REGISTERED + "Shape.register(fractions.Fraction)\n"),
        "shapes True True True True True False")
    # The module's class registered with an abstract class that it reaches through a package's
    # submodules.
    program.save_until(shapes, SHAPES.format(
        registered=REGISTERED + "Shape.register(fractions.Fraction)\n"
                                "pkg.deep.forms.Form.register(Local)\n"),
        "shapes True True True True True True")


SHAPE = """\
import abc


class Shape(abc.ABC):
    @abc.abstractmethod
    def area(self): ...
"""

MIXINS = """\
import abc


class AreaMixin:
{body}
"""

SQUARES = """\
import mixins
import shape


class Square(mixins.AreaMixin, shape.Shape):
    pass


class Cube({cube_base}):
    pass
"""

MADE = """\
def made(cls):
    try:
        cls()
    except TypeError as error:
        return str(error)
    return "made"
"""

AREA = "    def area(self):\n        return 4\n"
OTHER = "    def other(self):\n        return 4\n"


def test_a_mixins_member_decides_what_the_abstract_classes_below_it_leave_abstract(project):
    project.file("shape.py", SHAPE)
    mixins = project.file("mixins.py", MIXINS.format(body=AREA))
    squares = project.file("squares.py", SQUARES.format(cube_base="Square"))
    project.file("made.py", MADE)
    project.file("main.py", LOOP.format(
        imports="import made, squares",
        expr='"squares", made.made(squares.Square), made.made(squares.Cube)'))
    program = project.run("main.py")
    program.wait_for("squares made made")
    # The mixin's method implemented the abstract one for its subclass and the subclass's own:
    # as python3 makes them from the saved files, neither can be instantiated without it.
    abstract = ("squares Can't instantiate abstract class Square with abstract method area "
                "Can't instantiate abstract class Cube with abstract method area")
    program.save_until(mixins, MIXINS.format(body=OTHER), abstract)
    program.save_until(mixins, MIXINS.format(body=OTHER + AREA), "squares made made")
    # The mixin's method made abstract by its decorator.
    program.save_until(mixins, MIXINS.format(body=OTHER + "    @abc.abstractmethod\n" + AREA),
                       abstract)
    program.save_until(mixins, MIXINS.format(body=OTHER + AREA), "squares made made")
    # Saved with a file whose change is refused, a moment later: rolled back, the classes
    # are as they were.
    before = program.stderr.count("saved together")
    save_together((mixins, MIXINS.format(body=OTHER)),
                  (squares, SQUARES.format(cube_base="shape.Shape")), gap=0.3)
    program.until(lambda: True if program.stderr.count("saved together") > before else None,
                  "the burst's notice", 30)
    start = len(program.lines)
    program.wait_for("squares made made", after=start)


POINTS = """\
import dataclasses


@dataclasses.dataclass({options})
class Point:
    x: int = 0
"""


def test_hashable_answers_by_the_hash_a_dataclasss_new_options_make(project):
    points = project.file("points.py", POINTS.format(options=""))
    project.file("main.py", LOOP.format(
        imports="import collections.abc, points\np = points.Point()",
        expr='"hashable", isinstance(p, collections.abc.Hashable), '
             'issubclass(points.Point, collections.abc.Hashable)'))
    program = project.run("main.py")
    program.wait_for("hashable False False")
    # `frozen=True` with `eq` makes a `__hash__` for the class, as python3 makes it.
    program.save_until(points, POINTS.format(options="frozen=True"), "hashable True True")
    program.save_until(points, POINTS.format(options=""), "hashable False False")


REFUSED = """\
import abc


class Shape(abc.ABC):
    pass


class Local:
{local}
{registered}
"""


def test_a_refused_save_registers_nothing_with_the_modules_abstract_class(project):
    shapes = project.file("shapes.py", REFUSED.format(local="    def close(self):\n        pass\n",
                                                      registered=""))
    project.file("main.py", LOOP.format(
        imports="import shapes",
        expr='"registered", issubclass(shapes.Local, shapes.Shape), issubclass(int, shapes.Shape)'))
    program = project.run("main.py")
    program.wait_for("registered False False")
    # A method saved as a variable is refused: the program goes on with the code it ran, which
    # registered neither class.
    shapes.write_text(REFUSED.format(local="    close = None\n",
                                     registered="Shape.register(Local)\nShape.register(int)\n"))
    program.wait_for_error("Changed kind: shapes.Local.close")
    start = len(program.lines)
    program.wait_for(lambda line: True, after=start)
    assert program.lines[-1] == "registered False False", program.describe()


BLOBS = """\
import abc

import forms


class Shape(abc.ABC):
    @abc.abstractmethod
    def area(self): ...


{decorators}class Blob:
    def area(self):
        return 1
"""


def test_a_register_decorator_a_save_adds_registers_the_live_class(project):
    blobs = project.file("blobs.py", BLOBS.format(decorators=""))
    project.file("forms.py", "import abc\n\n\nclass Form(abc.ABC):\n    pass\n")
    project.file("main.py", LOOP.format(
        imports="import blobs, forms\nheld = blobs.Blob()",
        expr='"blobs", isinstance(held, blobs.Shape), issubclass(blobs.Blob, forms.Form), '
             'held.area()'))
    program = project.run("main.py")
    program.wait_for("blobs False False 1")
    # As python3 registers the class of the saved file: the instance made before the save is
    # one of the abstract class's, also of one reached through another module.
    program.save_until(blobs, BLOBS.format(decorators="@Shape.register\n"), "blobs True False 1")
    program.save_until(blobs, BLOBS.format(decorators="@Shape.register\n@forms.Form.register\n"),
                       "blobs True True 1")
    # A registration taken out cannot be undone in the running program, nor can another
    # decorator be applied to the live class: both are refused.
    for decorators in ("@forms.Form.register\n",
                       "@Shape.register\n@forms.Form.register\n@(lambda cls: cls)\n"):
        start = len(program.err)
        blobs.write_text(BLOBS.format(decorators=decorators))
        program.until(lambda: True if "Changed class decorators: blobs.Blob." in
                      "\n".join(program.err[start:]) else None, "the refusal", 30)
        program.wait_for("blobs True True 1", after=len(program.lines))
