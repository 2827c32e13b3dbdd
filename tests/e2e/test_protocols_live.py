"""Classes whose special methods a save adds, edits or takes away while their instances live in
the program's containers (sets, dictionary keys, a `defaultdict`): what the program prints after
a save is what python3 prints for the saved files. Saves alternate between writing the file in
place and replacing it (`os.replace` of a finished temporary file, as many editors save)."""

import pytest

from live_loop import LOOP, replace_until


KEY = """\
class Base:
    def __hash__(self):
        return 5


class Key(Base):
    def __init__(self, n):
        self.n = n
{hash}
"""
OWN_HASH = "\n    def __hash__(self):\n        return {value}\n"


@pytest.mark.parametrize("first", [None, 77], ids=["added", "taken out"])
def test_a_hash_that_a_save_adds_or_takes_out_finds_the_instances_in_sets_and_keys(project,
                                                                                    first):
    def keys(value):
        return KEY.format(hash="" if value is None else OWN_HASH.format(value=value))

    module = project.file("keys.py", keys(first))
    project.file("main.py", LOOP.format(
        imports="import keys\nA = keys.Key(1)\nS = {A}\nD = {A: 'a'}\nW = {(A, 2): 'w'}",
        expr='"found", A in S, D.get(A), W.get((A, 2)), hash(A)'))
    program = project.run("main.py")
    program.wait_for(f"found True a w {5 if first is None else 77}")
    # The instance hashes by the class's new `__hash__` (its own, or its base's once its own is
    # gone): the set and the dictionaries that hold it find it, as those of a fresh run do.
    second = 78 if first is None else None
    program.save_until(module, keys(second), f"found True a w {5 if second is None else 78}")
    replace_until(program, module, keys(first), f"found True a w {5 if first is None else 77}")


COUNTS = """\
import collections

LIMIT = 3


def zero():
    return 0


class Bucket(list):
    pass


COUNTS = collections.defaultdict({factory})
COUNTS["seed"]


def factory_is_live():
    made = COUNTS.default_factory
    return made in (zero, Bucket, list) or getattr(made, "__globals__", None) is globals()
"""


def test_a_defaultdict_saved_with_another_factory_makes_its_missing_entries_with_it(project):
    module = project.file("counts.py", COUNTS.format(factory="zero"))
    project.file("main.py", LOOP.format(
        imports="import counts",
        expr='"counts", repr(counts.COUNTS["new"]), type(counts.COUNTS["x"]).__name__, '
             'sorted(counts.COUNTS), counts.factory_is_live()'))
    program = project.run("main.py")
    program.wait_for("counts 0 int ['new', 'seed', 'x'] True")
    # As a fresh run of the saved statement makes it: the entries it makes, and those the program
    # asks for afterwards, come from the new factory (a lambda over the program's module, the
    # module's own class, a built-in).
    program.save_until(module, COUNTS.format(factory="lambda: LIMIT"),
                       "counts 3 int ['new', 'seed', 'x'] True")
    replace_until(program, module, COUNTS.format(factory="Bucket"),
                  "counts [] Bucket ['new', 'seed', 'x'] True")
    program.save_until(module, COUNTS.format(factory="list"),
                       "counts [] list ['new', 'seed', 'x'] True")


COLORS = """\
import enum


class Color(str, enum.Enum):
    RED = "red"
{color}

class Size(enum.StrEnum):
    BIG = "big"
{size}
"""
OWN_STR = '\n    def __str__(self):\n        return "own " + self.value\n'
OWN_FORMAT = '\n    def __format__(self, how):\n        return "formatted"\n'


def test_an_enum_method_a_save_takes_out_gives_way_to_the_one_enum_gives_the_class(project):
    module = project.file("colors.py", COLORS.format(color=OWN_STR, size=OWN_FORMAT))
    project.file("main.py", LOOP.format(
        imports="import colors",
        expr='"enums", str(colors.Color.RED), f"{colors.Color.RED}", f"{colors.Size.BIG}"'))
    program = project.run("main.py")
    program.wait_for("enums own red own red formatted")
    # As python3 makes the classes from the saved files: without a `__str__` of its own, the
    # mixed-in enum has `Enum.__str__` (not `str.__str__`), and the string enum formats as its
    # value.
    program.save_until(module, COLORS.format(color="", size=""), "enums Color.RED Color.RED big")
    replace_until(program, module, COLORS.format(color=OWN_STR, size=OWN_FORMAT),
                  "enums own red own red formatted")


TAGS = """\
class Tag:
    def __init__(self, name, n):
        self.name, self.n = name, n

    def __hash__(self):
        return hash(self.name)

    def __eq__(self, other):
        return {equal}


def version():
    return {version}
"""
BY_BOTH = "isinstance(other, Tag) and (self.name, self.n) == (other.name, other.n)"
BY_NAME = "isinstance(other, Tag) and self.name == other.name"


def test_keys_that_an_edited_eq_finds_equal_join_as_in_a_fresh_run(project):
    module = project.file("tags.py", TAGS.format(equal=BY_BOTH, version=1))
    project.file("main.py", LOOP.format(
        imports="import tags\n"
                "S = {tags.Tag('a', 1)}\nS.add(tags.Tag('a', 2))\n"
                "D = {tags.Tag('a', 1): 'one'}\nD[tags.Tag('a', 2)] = 'two'\n"
                "M = {'a': 'text'}\nM[tags.Tag('a', 1)] = 'tag'",
        expr='"tags", tags.version(), len(S), sorted(D.values()), len(M)'))
    program = project.run("main.py")
    program.wait_for("tags 1 2 ['one', 'two'] 2")
    # The tags that the new `__eq__` finds equal are one, as python3 makes the set and the
    # dictionary from the saved files: the first key stays, with the last value.
    program.save_until(module, TAGS.format(equal=BY_NAME, version=2), "tags 2 1 ['two'] 2")
    # An `__eq__` that raises against another key of the same hash (the text "a") cannot place
    # that dictionary's keys: it keeps its entries as they were, and the save applies.
    replace_until(program, module, TAGS.format(equal="self.name == other.name", version=3),
                  "tags 3 1 ['two'] 2")
