"""A program that lowers the recursion limit at its start (`sys.setrecursionlimit(80)` as its
first lines) takes its saves, and the limit is still the program's: a save's top level that
recurses past it fails and the program runs on with its code, and a save nested deeper than the
compiler takes under that limit is refused, as python3 refuses the saved files."""
import pytest

LIMITS = [80, 40]

MAIN = """
import sys
sys.setrecursionlimit({limit})
import time
import m

while True:
    print(m.tag(), m.Greeter().name(), flush=True)
    time.sleep(0.05)
"""

MODULE = """
def tag():
    return "{tag}"


class Greeter:
    def name(self):
        return "{name}"
{extra}
"""

# How python3 runs the saved files: the same limit, then the module's import.
CHECK = """
import sys
sys.setrecursionlimit({limit})
import m
print(m.tag(), m.Greeter().name())
"""

DOWN = """

def down(n):
    return 0 if n == 0 else 1 + down(n - 1)


DEPTH = down({calls})
"""


def start(project, limit):
    module = project.file("m.py", MODULE.format(tag="one", name="a", extra=""))
    project.file("main.py", MAIN.format(limit=limit))
    project.file("check.py", CHECK.format(limit=limit))
    program = project.run("main.py")
    program.wait_for("one a")
    return program, module


def python3_gives(project):
    """The line python3 prints for the saved files, or the last line of its error."""
    run = project.python("check.py", env={"PYTHONDONTWRITEBYTECODE": "1"})
    run.finish()
    return run.lines[-1] if run.lines else run.err[-1]


@pytest.mark.parametrize("limit", LIMITS)
def test_a_program_with_a_low_limit_takes_saves_and_its_code_keeps_the_limit(project, limit):
    program, module = start(project, limit)
    # A function and a method.
    program.save_until(module, MODULE.format(tag="two", name="b", extra=""), "two b")
    # A top level that recurses within the program's limit runs as under python3.
    within = MODULE.format(tag="three", name="b", extra=DOWN.format(calls=limit // 2))
    program.save_until(module, within, "three b")
    assert python3_gives(project) == "three b"
    # One that recurses past it fails as under python3: the save is not applied.
    past = MODULE.format(tag="four", name="b", extra=DOWN.format(calls=limit))
    module.write_text(past)
    program.wait_for_error("RecursionError: maximum recursion depth exceeded")
    program.wait_for("three b", after=len(program.lines))
    assert python3_gives(project) == "RecursionError: maximum recursion depth exceeded"
    program.save_until(module, within.replace("three", "five").replace('"b"', '"c"'), "five c")
    assert "internal error" not in program.stderr, program.describe()
    assert "four" not in " ".join(program.lines)


# Expressions that python3 refuses to compile under the program's limit (the first also under
# the interpreter's default one).
NESTED = {
    "a sum of 3,500 terms": "X = " + "+".join(["1"] * 3500),
    "a sum of 300 terms": "X = " + "+".join(["1"] * 300),
    "300 nested negations": "X = " + "not " * 300 + "1",
}


@pytest.mark.parametrize("limit", LIMITS)
@pytest.mark.parametrize("case", NESTED)
def test_a_save_nested_deeper_than_the_limit_allows_is_refused(project, limit, case):
    program, module = start(project, limit)
    module.write_text(MODULE.format(tag="two", name="b", extra="\n" + NESTED[case] + "\n"))
    program.wait_for_error("RecursionError: maximum recursion depth exceeded during")
    program.wait_for("one a", after=len(program.lines))
    assert python3_gives(project) == (
        "RecursionError: maximum recursion depth exceeded during compilation")
    # Shown as the user's error; the program runs on and takes the next save.
    program.save_until(module, MODULE.format(tag="three", name="c", extra=""), "three c")
    assert "internal error" not in program.stderr, program.describe()
    assert "two b" not in program.lines
