"""Implementations that a module registers with another module's single-dispatch function
(`@show.register` on a `def _`, over `from fmt import show`), edited while the program runs:
after each save the registry holds what a fresh python3 run of the saved files registers, and a
save that is refused leaves none of its code registered."""
import pytest

from live_loop import LOOP

NUMS = """\
from fmt import show


def helper():
    return 1


@show.register
def _(x: int):
    return "{int_text}" + str(x)
{others}"""

FLOAT = """

@show.register
def _(x: {kind}):
    return "num:" + str(x)
"""

SHOWN = ('"shown", fmt.show(3), fmt.show(2.5), fmt.show(b"x"), '
         'sorted(t.__name__ for t in fmt.show.registry)')


def nums(int_text="int:", others=FLOAT.format(kind="float"), helper=True):
    text = NUMS.format(int_text=int_text, others=others)
    return text if helper else text.replace("def helper():\n    return 1\n", "")


@pytest.fixture
def program(project):
    project.file("fmt.py", "import functools\n\n\n@functools.singledispatch\n"
                           "def show(x):\n    return 'obj:' + str(x)\n")
    project.file("nums.py", nums())
    project.file("main.py", LOOP.format(imports="import fmt, nums", expr=SHOWN))
    running = project.run("main.py")
    running.wait_for("shown int:3 num:2.5 obj:b'x' ['float', 'int', 'object']")
    return running


@pytest.mark.parametrize("text, shown", [
    # The last `_` registered for another type: the old type is no longer registered.
    (nums(others=FLOAT.format(kind="bytes")),
     "shown int:3 obj:2.5 num:b'x' ['bytes', 'int', 'object']"),
    # The last `_` taken out: its type goes, and does not take the code of the `_` left.
    (nums(others=""), "shown int:3 obj:2.5 obj:b'x' ['int', 'object']"),
    # The first `_`, which no name binds, registered for another type.
    (nums().replace("x: int", "x: bytes"),
     "shown obj:3 num:2.5 int:b'x' ['bytes', 'float', 'object']"),
], ids=["type-changed", "taken-out", "unbound-type-changed"])
def test_a_registration_that_a_save_changes_or_takes_out_leaves_the_registry(
        project, program, text, shown):
    program.save_until(project.root / "nums.py", text, shown)
    program.save_until(project.root / "nums.py", nums(),
                       "shown int:3 num:2.5 obj:b'x' ['float', 'int', 'object']")
    assert "Traceback" not in program.stderr, program.describe()


def test_a_refused_save_leaves_none_of_its_implementations_registered(project, program):
    start = len(program.lines)
    project.file("nums.py", nums(int_text="refused", others=FLOAT.format(kind="bytes"),
                                 helper=False))
    program.wait_for_error("Function deleted: nums.helper")
    program.wait_for(lambda line: True, after=len(program.lines))
    assert set(program.lines[start:]) == {
        "shown int:3 num:2.5 obj:b'x' ['float', 'int', 'object']"}, program.describe()
