"""Seeded random edits of classes spread over several modules, each reduced from a run where the
program showed something else than python3 shows for the saved files."""

import pytest

from live_loop import LOOP

# A class whose `__hash__` reads a class variable, and a frozen dataclass whose field, added by a
# save, its instances read through the class: a save of that value moves the instances' hashes,
# and the dictionary and set of another module that hold them must find them again.
SALTED = """\
class Key:
    SALT = {salt}

    def __init__(self, a):
        self.a = a

    def __eq__(self, other):
        return isinstance(other, Key) and self.a == other.a

    def __hash__(self):
        return hash((self.a, self.SALT))


KEY = Key(1)
"""

FIELDED = """\
import dataclasses


@dataclasses.dataclass(frozen=True)
class Key:
    a: int
{field}

KEY = Key(1)
"""

HOLDER = """\
import keys

BY = {keys.KEY: "found"}
IN = {keys.KEY}
"""


@pytest.mark.parametrize("first, steps", [
    (SALTED.format(salt=1), [SALTED.format(salt=2), SALTED.format(salt=3)]),
    (FIELDED.format(field=""), [FIELDED.format(field="    tag: int = 1\n"),
                                FIELDED.format(field="    tag: int = 2\n")]),
], ids=["class-variable", "dataclass-field-default"])
def test_a_saved_value_that_the_hash_reads_keeps_the_instances_found(project, first, steps):
    keys = project.file("keys.py", first)
    project.file("holder.py", HOLDER)
    project.file("main.py", LOOP.format(
        imports="import keys, holder",
        expr='"lookup", holder.BY.get(keys.KEY), keys.KEY in holder.IN, hash(keys.KEY) % 1000'))
    program = project.run("main.py")
    program.wait_for(lambda line: line.startswith("lookup found True"))
    for text in steps:
        program.save_until(keys, text, f"lookup found True {hash_of_key(text) % 1000}")


def hash_of_key(text):
    """The hash that a fresh run of `keys.py` gives its KEY (a tuple of numbers: the same in
    every process)."""
    namespace = {}
    exec(compile(text, "keys.py", "exec"), namespace)
    return hash(namespace["KEY"])


def test_a_base_variable_that_a_subclass_hash_reads_keeps_its_instances_found(project):
    base = project.file("base.py", "class Base:\n    SALT = 1\n\n    def __init__(self, a):\n"
                                   "        self.a = a\n")
    project.file("sub.py", """\
import base


class Key(base.Base):
    def __eq__(self, other):
        return isinstance(other, Key) and self.a == other.a

    def __hash__(self):
        return hash((self.a, self.SALT))


KEY = Key(1)
BY = {KEY: "found"}
""")
    project.file("main.py", LOOP.format(
        imports="import sub", expr='"lookup", sub.BY.get(sub.KEY), hash(sub.KEY) % 1000'))
    program = project.run("main.py")
    program.wait_for(f"lookup found {hash((1, 1)) % 1000}")
    program.save_until(base, base.read_text().replace("SALT = 1", "SALT = 2"),
                       f"lookup found {hash((1, 2)) % 1000}")
