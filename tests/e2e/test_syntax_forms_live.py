"""The language's syntax as a user writes it, edited while the program runs: what the program
prints after a save is what python3 prints for the saved files (comment-only edits that move
the definitions below them, ...)."""

import pytest

from live_loop import LOOP

WRAPPED = """\
import traceback
{above}

def deco(f):
    def wrapper(*args):
        return f(*args)
    return wrapper


class Base:
    def name(self):
        return "base"


class Kid(Base):
    @deco
    def name(self):
        return "{word} " + super().name()


@deco
def plain(n):
    return "{word}" if n else 1 / n


def lines():
    try:
        plain(0)
    except ZeroDivisionError as error:
        return [frame.lineno for frame in traceback.extract_tb(error.__traceback__)[1:]]
"""


def line_of(text, start):
    return next(n for n, line in enumerate(text.splitlines(), 1) if line.startswith(start))


@pytest.mark.parametrize("onto", ["    @deco", "@deco"], ids=["method", "function"])
@pytest.mark.parametrize("word", ["kid", "child"], ids=["comments only", "and an edit"])
def test_comments_that_move_a_wrapper_onto_the_old_lines_of_what_it_wraps(project, onto, word):
    # The comments saved above the decorator move its wrapper's code onto the lines where the
    # decorated definition stood before the save: the definition is still the function that the
    # wrapper holds, not the wrapper (a method's whose `super()` needs its class cell).
    text = WRAPPED.format(above="", word="kid")
    shift = line_of(text, onto) - line_of(text, "    def wrapper")
    wrapper, returns = line_of(text, "        return f("), line_of(text, "    return \"")
    module = project.file("m.py", text)
    project.file("main.py", LOOP.format(imports="import m",
                                        expr='"got", m.Kid().name(), m.plain(1), m.lines()'))
    program = project.run("main.py")
    program.wait_for(f"got kid base kid [{wrapper}, {returns}]")
    program.save_until(module, WRAPPED.format(above="# a note\n" * shift, word=word),
                       f"got {word} base {word} [{wrapper + shift}, {returns + shift}]")
    assert "internal error" not in program.stderr


DELETED = """\
def _helper():
    return "{word}"


def _make():
    class Kind:
        def hello(self):
            return "{word}"
    return Kind


VALUE = _helper()
Kind = _make()
del _helper, _make
"""


def test_values_made_by_definitions_the_module_deletes_follow_their_edits(project):
    # Neither the program's module nor the saved text's run holds `_helper` or `_make` once the
    # body has run: the statements that called them run again, as python3 runs the saved file.
    module = project.file("m.py", DELETED.format(word="one"))
    project.file("main.py", LOOP.format(
        imports="import m", expr='"made", m.VALUE, m.Kind().hello(), "_make" in vars(m)'))
    program = project.run("main.py")
    program.wait_for("made one one False")
    program.save_until(module, DELETED.format(word="two"), "made two two False")


OUTSIDE = """\
import sys
import traceback
{above}

def line(fn):
    try:
        fn()
    except ZeroDivisionError as error:
        return traceback.extract_tb(error.__traceback__)[-1].lineno


if not sys.platform:
    pass
else:
    def in_else():
        return 1 / 0

    class InElse:
        def method(self):
            return 1 / 0

match sys.platform:
    case _:
        def in_case():
            return 1 / 0

while True:
    def in_while():
        return 1 / 0
    break

for _ in range(1):
    def in_loop():
        return 1 / 0

SEEN = []
"""

NAMES = ["in_else", "in_case", "in_while", "in_loop"]
CALLED = [f"{name}()" for name in NAMES] + ["method(self)"]


def test_functions_of_blocks_outside_the_model_take_the_lines_that_comments_move_them_to(project):
    # An `else` branch, a `match` case, a `while` and a `for` loop at the top level: their
    # statements are unchanged, so the functions stay the program's (what it put in `SEEN` too),
    # and so do the methods of a class there, with the code of their new lines, as python3
    # compiles the saved file.
    module = project.file("m.py", OUTSIDE.format(above=""))
    project.file("main.py", LOOP.format(
        imports="import m\nm.SEEN.append(m.in_loop)",
        expr=f'"lines", *[m.line(getattr(m, name)) for name in {NAMES}], '
             'm.line(m.InElse().method), m.SEEN[0] is m.in_loop'))
    text = OUTSIDE.format(above="")
    # The line below each definition's, where it raises.
    lines = [text.splitlines().index(next(line for line in text.splitlines()
                                          if line.strip() == f"def {name}:")) + 2
             for name in CALLED]
    program = project.run("main.py")
    program.wait_for("lines " + " ".join(map(str, lines)) + " True")
    program.save_until(module, OUTSIDE.format(above="# one\n# two\n# three\n"),
                       "lines " + " ".join(str(n + 3) for n in lines) + " True")
    # A save that fails gives them back the code they had.
    program.save_until(module, OUTSIDE.format(above="# one\n") + "raise LookupError('no')\n",
                       lambda line: True)
    program.wait_for_error("LookupError: no")
    start = len(program.lines)
    program.wait_for("lines " + " ".join(str(n + 3) for n in lines) + " True", after=start)


GROUPS = """\
class Handler:
    try:
        raise ExceptionGroup("start", [KeyError("k")])
    except* KeyError:
        def on_key(self):
            return "{word}"
    except* ValueError:
        def on_value(self):
            return "value"


def handle():
    try:
        raise ExceptionGroup("run", [KeyError("k")])
    except* KeyError as group:
        got = f"{word} {{len(group.exceptions)}}"
    return got
"""


def test_members_that_a_class_body_defines_in_except_star_handlers_take_their_edits(project):
    # A `try` with `except*` handlers is a try statement of 3.11: the methods its handlers define
    # in a class body are the class's members, edited as those of an `except` handler are.
    module = project.file("m.py", GROUPS.format(word="one"))
    project.file("main.py", LOOP.format(imports="import m",
                                        expr='"got", m.Handler().on_key(), m.handle()'))
    program = project.run("main.py")
    program.wait_for("got one one 1")
    program.save_until(module, GROUPS.format(word="two"), "got two two 1")
