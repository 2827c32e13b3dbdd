"""The edits that an IDE's refactorings and a developer's daily work make, saved while the
program runs: what the program prints after each save is what python3 prints for the saved
files."""

import os

import pytest

from live_loop import LOOP

USE = """\
from keys import key


def first():
    return key(5)
"""


def test_a_lambda_that_becomes_a_definition_of_its_name_takes_the_save(project):
    keys = project.file("keys.py", "key = lambda x: -x\n")
    project.file("use.py", USE)
    project.file("main.py", LOOP.format(
        imports="import keys, use",
        expr='"key", keys.key(1), keys.key.__name__, use.first()'))
    program = project.run("main.py")
    program.wait_for("key -1 <lambda> -5")
    # An IDE's "convert lambda to def": the name is bound to the definition's function, also in
    # the module that imported it by name, as python3 binds it.
    program.save_until(keys, "def key(x):\n    return x * 2\n", "key 2 key 10")
    # And back, written as an editor that saves through a temporary file does.
    temporary = keys.with_name(".keys.py.tmp")
    temporary.write_text("key = lambda x: x + 100\n")
    os.replace(temporary, keys)
    program.wait_for("key 101 <lambda> 105", after=len(program.lines))


def test_an_alias_saved_as_a_definition_of_its_own_binds_the_new_function(project):
    text = "def scale(x):\n    return x * 3\n\n{resize}"
    tasks = project.file("tasks.py", text.format(resize="\nresize = scale\n"))
    project.file("main.py", LOOP.format(
        imports="import tasks",
        expr='"alias", tasks.resize(1), tasks.resize.__name__, tasks.scale(1), '
             'tasks.resize is tasks.scale'))
    program = project.run("main.py")
    program.wait_for("alias 3 scale 3 True")
    # Undoing a rename that kept the old name as an alias: the name is its own function again,
    # and later edits of it apply.
    defined = "\ndef resize(x):\n    return x * {factor}\n"
    program.save_until(tasks, text.format(resize=defined.format(factor=5)),
                       "alias 5 resize 3 False")
    program.save_until(tasks, text.format(resize=defined.format(factor=6)),
                       "alias 6 resize 3 False")


PLAIN = """\
def show(x):
    return "any"
"""

DISPATCHED = """\
import functools


@functools.singledispatch
def show(x):
    return "any"


@show.register
def _(x: int):
    return "int"


@show.register(float)
def _float(x):
    return "float {}".format(x)
"""

SHOWN = """\
from shapes import show


def all_kinds():
    return show(1), show(1.5), show("s")
"""


def test_a_function_that_becomes_single_dispatch_takes_its_implementations_in_one_save(project):
    shapes = project.file("shapes.py", PLAIN)
    project.file("shown.py", SHOWN)
    project.file("main.py", LOOP.format(
        imports="import shown, shapes",
        expr='"show", shown.all_kinds(), shapes.show(2)'))
    program = project.run("main.py")
    program.wait_for("show ('any', 'any', 'any') any")
    # The implementations are registered below the definition that made the dispatcher: each is
    # registered with it, as a fresh run registers them, and the module that imported `show`
    # calls the dispatcher.
    program.save_until(shapes, DISPATCHED, "show ('int', 'float 1.5', 'any') int")
    program.save_until(shapes, DISPATCHED.replace('"int"', '"an int"'),
                       "show ('an int', 'float 1.5', 'any') an int")
    # Back to a plain function (keeping the implementations' names: a deleted function is
    # refused): the name holds it again, and so does the importing module's.
    program.save_until(shapes, PLAIN.replace("any", "plain") + "\n\ndef _(x):\n    return 0\n"
                       "\n\ndef _float(x):\n    return 1\n",
                       "show ('plain', 'plain', 'plain') plain")


UNTYPED = """\
LIMIT = 5


def clip(x, n=LIMIT):
    return min(x, n)
"""

TYPED = """\
from typing import Optional

LIMIT: int = 5
NAME: Optional[str]


def clip(x: int, n: int = LIMIT) -> int:
    return min(x, n)
"""


def test_type_hints_added_to_a_module_are_its_annotations(project):
    limits = project.file("limits.py", UNTYPED)
    project.file("main.py", LOOP.format(
        imports="import typing, limits",
        expr='"hints", typing.get_type_hints(limits), sorted(limits.clip.__annotations__)'))
    program = project.run("main.py")
    program.wait_for("hints {} []")
    # "Add type hints": the module's annotated names are in its table, as python3 makes it, and
    # so are the function's.
    program.save_until(limits, TYPED, "hints {'LIMIT': <class 'int'>, 'NAME': "
                       "typing.Optional[str]} ['n', 'return', 'x']")
    program.save_until(limits, UNTYPED, "hints {} []")


GREET = """\
import functools


def loud(fn):
    @functools.wraps(fn)
    def wrapper(*args):
        return fn(*args).upper()
    return wrapper


def greet(name):
    return "hi " + name
{more}"""


def test_a_name_that_a_save_binds_to_a_wrapper_of_a_function_holds_the_wrapper(project):
    greetings = project.file("greetings.py", GREET.format(more=""))
    project.file("main.py", LOOP.format(
        imports="import greetings",
        expr='"greet", greetings.greet("a"), getattr(greetings, "shout", str)("b"), '
             'hasattr(getattr(greetings, "cached", None), "cache_info")'))
    program = project.run("main.py")
    program.wait_for("greet hi a b False")
    # The wrappers carry the wrapped function's name (`functools.wraps`): each new name holds
    # its wrapper, as python3 binds it, not the function it wraps.
    more = "\n\nshout = loud(greet)\ncached = functools.lru_cache(greet)\n"
    program.save_until(greetings, GREET.format(more=more), "greet hi a HI B True")
    # The wrapper that save made runs the decorator's new inner code after an edit of it, as one
    # that the first run made does.
    program.save_until(greetings, GREET.format(more=more).replace(".upper()", ".upper() + '!'"),
                       "greet hi a HI B! True")


MAKERS = """\
import functools


def loud(fn):
    def wrapper(*args):
        return fn(*args).upper() + "!"
    return wrapper


def titled(fn):
    @functools.wraps(fn)
    def wrapper(*args):
        return fn(*args).title() + "!"
    return wrapper


def greet(name):
    return "hi " + name


def bye(name):
    return "bye " + name
{shout}"""

SHOWN_WRAPPER = """\
import makers


def shown():
    shout = getattr(makers, "shout", None)
    if shout is None:
        return ("none",)
    wrapped = getattr(shout, "__wrapped__", None)
    live = "-" if wrapped is None else wrapped is getattr(makers, wrapped.__name__)
    return shout("b"), live
"""


@pytest.mark.parametrize("first, saved, edit, shown", [
    # A statement that the save edits to wrap another function.
    ("shout = loud(greet)", "shout = loud(bye)", ('+ "!"', '+ "?"'),
     ["HI B! -", "BYE B! -", "BYE B? -"]),
    ("shout = titled(greet)", "shout = titled(bye)", ('.title() + "!"', '.title() + "?"'),
     ["Hi B! True", "Bye B! True", "Bye B? True"]),
    ("shout = functools.lru_cache(greet)", "shout = functools.lru_cache(bye)",
     ('"bye "', '"ciao "'), ["hi b True", "bye b True", "ciao b True"]),
    # One that the save adds.
    ("", "shout = titled(greet)", ('.title() + "!"', '.title() + "?"'),
     ["none", "Hi B! True", "Hi B? True"]),
    ("", "shout = functools.lru_cache(bye)", ('"bye "', '"ciao "'),
     ["none", "bye b True", "ciao b True"]),
], ids=["closure", "functools.wraps", "lru_cache", "added functools.wraps", "added lru_cache"])
def test_a_wrapper_that_a_save_makes_follows_later_edits(project, first, saved, edit, shown):
    makers = project.file("makers.py", MAKERS.format(shout="\n" + first + "\n"))
    project.file("main.py", LOOP.format(imports="from shown import shown",
                                        expr='"shout", *shown()'))
    project.file("shown.py", SHOWN_WRAPPER)
    program = project.run("main.py")
    program.wait_for("shout " + shown[0])
    # The wrapper that the save made runs the live function on the module's state, records the
    # live function in `__wrapped__`, and a later edit of its maker's inner function (or of the
    # function a cache calls) reaches it, as python3 runs the saved files.
    text = MAKERS.format(shout="\n" + saved + "\n")
    program.save_until(makers, text, "shout " + shown[1])
    program.save_until(makers, text.replace(*edit), "shout " + shown[2])
