"""Class-building code at run time (decorators that return another class, generics, enums,
registries) edited while the program runs: what the program prints after a save is what python3
prints for the saved files."""
from live_loop import LOOP

TRACED = """\
def traced(cls):
    class Wrapped(cls):
        def run(self):
            return "T:" + super().run()

    Wrapped.__name__ = cls.__name__
    return Wrapped


@traced
class Job:
    def run(self):
        return "{word}"
{more}
"""


def test_a_class_that_a_decorator_returns_in_place_of_the_statements_takes_its_edits(project):
    # The decorator returns a subclass that a function made, renamed after the class it wraps:
    # the module's `Job` is not the statement's class, whose methods are its base's. A save
    # makes it anew, as a fresh run does, where the engine once took it for the statement's
    # class and changed nothing.
    jobs = project.file("jobs.py", TRACED.format(word="j1", more=""))
    project.file("main.py", LOOP.format(
        imports="import jobs",
        expr='"job", jobs.Job().run(), jobs.Job.__name__, '
             'getattr(jobs.Job(), "extra", lambda: "-")()'))
    program = project.run("main.py")
    program.wait_for("job T:j1 Job -")
    program.save_until(jobs, TRACED.format(word="j2", more=""), "job T:j2 Job -")
    extra = "\n    def extra(self):\n        return 'x'\n"
    program.save_until(jobs, TRACED.format(word="j2", more=extra), "job T:j2 Job x")


HINTS = """\
import typing

Vector = {vector}


class Account:
    pass


class Cfg:
    owner: Account
    n: {n} = 0


def scale(v: Vector, by: Account = None) -> Vector:
    return {body}


class Mover:
    def move(self, to: Vector) -> Account:
        return None
"""

HINTS_EXPR = ('"hints", hints.scale.__annotations__["v"], hints.scale([2]), '
              'hints.Mover.move.__annotations__["to"], '
              'hints.scale.__annotations__["by"] is hints.Account, '
              'typing.get_type_hints(hints.Mover.move)["return"] is hints.Account, '
              'typing.get_type_hints(hints.Cfg)["owner"] is hints.Account, '
              'hints.Cfg.__annotations__["n"].__name__')


def test_annotations_follow_the_names_they_read_and_name_the_live_classes(project):
    hints = project.file("hints.py", HINTS.format(vector="list[float]", n="int", body="v"))
    project.file("main.py", LOOP.format(imports="import typing\nimport hints", expr=HINTS_EXPR))
    program = project.run("main.py")
    program.wait_for("hints list[float] [2] list[float] True True True int")
    # The definitions' text is unchanged, but their annotations read the alias anew as a fresh
    # run evaluates them.
    program.save_until(hints, HINTS.format(vector="list[int]", n="int", body="v"),
                       "hints list[int] [2] list[int] True True True int")
    # An edited function, and a class whose other annotation changes, keep naming the program's
    # class, not the one the save's run made.
    program.save_until(hints, HINTS.format(vector="list[int]", n="float", body="v * 2"),
                       "hints list[int] [2, 2] list[int] True True True float")
