"""Typing at run time and class-building code (annotations, enums) edited while the
program runs: what the program prints after a save is what python3 prints for the saved files."""
from live_loop import LOOP

HINTS = """\
import typing

Vector = {vector}


class Account:
    pass


class Cfg:
    owner: Account
    n: {n} = 0


def scale(v: Vector, by: Account = None, pair: {pair} = None) -> Vector:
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
              'hints.Cfg.__annotations__["n"].__name__, '
              'hints.Account in [a for x in typing.get_args(hints.scale.__annotations__["pair"]) '
              'for a in typing.get_args(x)]')


def test_annotations_follow_the_names_they_read_and_name_the_live_classes(project):
    hints = project.file("hints.py",
                         HINTS.format(vector="list[float]", n="int", body="v", pair="int"))
    project.file("main.py", LOOP.format(imports="import typing\nimport hints", expr=HINTS_EXPR))
    program = project.run("main.py")
    program.wait_for("hints list[float] [2] list[float] True True True int False")
    # The definitions' text is unchanged, but their annotations read the alias anew as a fresh
    # run evaluates them.
    program.save_until(hints, HINTS.format(vector="list[int]", n="int", body="v", pair="int"),
                       "hints list[int] [2] list[int] True True True int False")
    # An edited function, and a class whose other annotation changes, keep naming the program's
    # class, not the one the save's run made, also in an annotation the save writes.
    program.save_until(hints, HINTS.format(vector="list[int]", n="float", body="v * 2",
                                           pair="list[Account] | None"),
                       "hints list[int] [2, 2] list[int] True True True float True")


FLAGS = """\
import enum


class Perm(enum.Flag):
{members}


HELD = Perm.R | Perm.X
"""


def test_a_flag_whose_members_a_save_reorders_keeps_the_combinations_it_made(project):
    # The combination the program holds is the one the class hands out for its value, as in a
    # fresh run, where the engine's new tables once dropped it and made another.
    perm = project.file("perm.py", FLAGS.format(members="    R = 4\n    W = 2\n    X = 1"))
    project.file("main.py", LOOP.format(
        imports="import perm",
        expr='"perm", [m.name for m in perm.Perm], perm.HELD is perm.Perm(5), '
             'perm.HELD is perm.Perm.R | perm.Perm.X, perm.Perm(6).value'))
    program = project.run("main.py")
    program.wait_for("perm ['R', 'W', 'X'] True True 6")
    program.save_until(perm, FLAGS.format(members="    X = 1\n    W = 2\n    R = 4"),
                       "perm ['X', 'W', 'R'] True True 6")
