"""Abstract classes and protocols edited while the program runs: what `isinstance` and
`issubclass` answer after a save, and what the classes registered with them are, is what
python3 gives for the saved files, also for the instances and classes made before the save."""
from live_loop import LOOP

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


class Shape(abc.ABC):
    pass


class Local:
    pass
{registered}
"""


def test_a_registration_a_save_adds_holds_classes_the_run_did_not_make(project):
    shapes = project.file("shapes.py", SHAPES.format(registered=""))
    project.file("other.py", "class Far:\n    pass\n")
    project.file("main.py", LOOP.format(
        imports="import fractions, shapes, other",
        expr='"shapes", *(issubclass(c, shapes.Shape) for c in '
             '(int, other.Far, shapes.Local, fractions.Fraction)), isinstance(3, shapes.Shape)'))
    program = project.run("main.py")
    program.wait_for("shapes False False False False False")
    # A built-in class, another module's and the standard library's are registered with the
    # live class, as with the module's own class.
    program.save_until(shapes, SHAPES.format(
        registered="Shape.register(int)\nShape.register(other.Far)\nShape.register(Local)\n"),
        "shapes True True True False True")
    program.save_until(shapes, SHAPES.format(
        registered="Shape.register(int)\nShape.register(other.Far)\nShape.register(Local)\n"
                   "Shape.register(fractions.Fraction)\n"),
        "shapes True True True True True")
