"""Closures and the functions that factories make, edited while the program runs: what the
program shows after each save is what python3 shows for the saved files."""

import pytest

from live_loop import LOOP

# A class body whose members are made by factories: a method and a property whose accessors
# close over the call's arguments.
ITEMS = """\
def make_runner(k):
    def run(self, x):
        return x * k
    return run


def scaled(name, factor):
    def get(self):
        return getattr(self, "_" + name) * factor{extra}

    def put(self, value):
        setattr(self, "_" + name, value)

    return property(get, put)


class Item:
    run = make_runner({k})
    price = scaled("price", {factor})

    def __init__(self, price):
        self.price = price


item = Item(2)
"""


def test_members_that_a_factory_call_makes_in_a_class_body_follow_its_arguments(project):
    items = project.file("items.py", ITEMS.format(k=2, factor=10, extra=""))
    project.file("main.py", LOOP.format(
        imports="import items\nheld = items.item",
        expr='"item", held.price, items.Item(3).price, held.run(1)'))
    program = project.run("main.py")
    program.wait_for("item 20 30 2")
    # An edit of the factory's inner function reaches the accessor the program holds.
    program.save_until(items, ITEMS.format(k=2, factor=10, extra=" + 1"), "item 21 31 2")
    # The call's arguments edited: the same code over other values, as python3 makes them.
    program.save_until(items, ITEMS.format(k=5, factor=100, extra=" + 1"), "item 201 301 5")
    program.save_until(items, ITEMS.format(k=5, factor=7, extra=" + 1"), "item 15 22 5")


# A shell's commands made by a factory that a block outside the model defines (a loop over the
# command names, an `else` branch), set on the class as the loop goes.
LOOPED_FACTORY = """\
class Shell:
    pass


for _name in ["alpha", "beta"]:
    def _make(name):
        def command(self, arg):
            return "{word} " + name + " " + arg
        return command
    setattr(Shell, "do_" + _name, _make(_name))
"""

BRANCH_FACTORY = """\
import sys


class Shell:
    pass


if sys.version_info < (3,):
    pass
else:
    def _make(name):
        def command(self, arg):
            return "{word} " + name + " " + arg
        return command
for _name in ["alpha", "beta"]:
    setattr(Shell, "do_" + _name, _make(_name))
"""


@pytest.mark.parametrize("text", [LOOPED_FACTORY, BRANCH_FACTORY], ids=["loop", "else branch"])
def test_the_commands_that_a_factory_outside_the_model_made_follow_its_edits(project, text):
    # The factory was bound anew, but the commands it had made before the save (on the class)
    # kept their old code: the shell answered as before, where python3 runs the saved text.
    shell = project.file("shell.py", text.format(word="ran"))
    project.file("main.py", LOOP.format(
        imports="import shell\nheld = shell.Shell()",
        expr='held.do_alpha("1"), held.do_beta("2")'))
    program = project.run("main.py")
    program.wait_for("ran alpha 1 ran beta 2")
    program.save_until(shell, text.format(word="did"), "did alpha 1 did beta 2")
    program.save_until(shell, text.format(word="made"), "made alpha 1 made beta 2")


# A factory whose branches each define a function of one name: three code objects of the same
# qualified name, `make.<locals>.handler`.
BRANCHES = {
    "match": """\
def make(kind):
    match kind:
        case "a":
            def handler(x):
                return "{a}%d" % x
        case "b":
            def handler(x):
                return "{b}%d" % x
        case _:
            def handler(x):
                return "{z}%d" % x
    return handler
""",
    "if": """\
def make(kind):
    if kind == "a":
        def handler(x):
            return "{a}%d" % x
    elif kind == "b":
        def handler(x):
            return "{b}%d" % x
    else:
        def handler(x):
            return "{z}%d" % x
    return handler
""",
}


@pytest.mark.parametrize("form", BRANCHES)
def test_the_functions_that_each_branch_of_a_factory_made_take_their_own_branch_edits(project,
                                                                                    form):
    # Each function the factory made before the save takes the new code of its own branch, not
    # that of the first definition of its name (which gave the others the "a" branch's code).
    # The module's names keep the functions the first run made while their branch is unchanged.
    text = BRANCHES[form] + "\n\nA = make('a')\nB = make('b')\nZ = make('q')\n"
    factory = project.file("factory.py", text.format(a="A", b="B", z="Z"))
    project.file("main.py", LOOP.format(
        imports="import factory",
        expr='"got", factory.A(1), factory.B(1), factory.Z(1)'))
    program = project.run("main.py")
    program.wait_for("got A1 B1 Z1")
    for a, b, z in (("A", "B2", "Z"), ("A3", "B2", "Z"), ("A4", "B2", "Z4")):
        program.save_until(factory, text.format(a=a, b=b, z=z), f"got {a}1 {b}1 {z}1")
