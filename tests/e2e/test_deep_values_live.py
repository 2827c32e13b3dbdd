"""Values nested far deeper than the interpreter's recursion limit (a list of a list ... thousands
of levels down, a chain of objects) are the program's own data: a module that holds them takes
its saves as python3 runs the saved file, whether the live module holds them, the saved text
builds them, or the save changes them, and no internal error is announced."""
import pytest

# Each kind of nesting: how one level wraps the next, and what the module binds at the top.
NESTINGS = {
    "lists": ("[deep]", "deep"),
    "dictionaries": ('{"k": deep}', "deep"),
    "tuples": ("(deep,)", "deep"),
    "a set of frozen sets": ("frozenset([deep])", "{deep}"),
    "objects through their attributes": ("Node(deep)", "deep"),
}

MODULE = """
class Node:
    def __init__(self, child):
        self.child = child

    def __eq__(self, other):
        return isinstance(other, Node) and self.child == other.child

    __hash__ = object.__hash__


def build(levels):
    deep = None
    for _ in range(levels):
        deep = {wrap}
    return {top}


DEEP = build({depth})
{extra}

class Holder:
    DEEP = build({depth})


def tag():
    return "{tag}"
"""

MAIN = """
import time
import m


def depth(value):
    levels = 0
    while value is not None:
        if isinstance(value, m.Node):
            value = value.child
        elif isinstance(value, dict):
            value = value["k"]
        else:
            value = next(iter(value))
        levels += 1
    return levels


while True:
    print(m.tag(), depth(m.DEEP), depth(m.Holder.DEEP), flush=True)
    time.sleep(0.05)
"""

# (depth before, depth after, what the save's text adds): python3 runs the saved text afresh.
SAVES = {
    "the live module holds deep data and the save edits a function": (3000, 3000, ""),
    "the saved text makes shallow data deep": (2, 3000, ""),
    "the saved text makes deep data deeper": (3000, 4000, ""),
    "the saved text makes deep data shallow": (3000, 2, ""),
    "the saved text puts deep data into a dictionary": (3000, 3000, "TABLE = {'deep': DEEP}"),
}


@pytest.mark.parametrize("nesting", NESTINGS)
@pytest.mark.parametrize("save", SAVES)
def test_a_module_holding_deep_data_takes_its_saves(project, nesting, save):
    before, after, extra = SAVES[save]
    wrap, top = NESTINGS[nesting]
    more = 0 if top == "deep" else 1
    module = project.file("m.py", MODULE.format(depth=before, wrap=wrap, top=top, extra="",
                                                tag="one"))
    project.file("main.py", MAIN)
    program = project.run("main.py")
    program.wait_for(f"one {before + more} {before + more}")
    program.save_until(module, MODULE.format(depth=after, wrap=wrap, top=top, extra=extra,
                                             tag="two"), f"two {after + more} {after + more}")
    assert "internal error" not in program.stderr
    assert "rolled back" not in program.stderr


KEYS_MODULE = """
class Key:
    def __init__(self, n):
        self.n = n

    def __hash__(self):
        return {hash}

    def __eq__(self, other):
        return isinstance(other, Key) and self.n == other.n


def build(levels):
    deep = Key(1)
    for _ in range(levels):
        deep = (deep,)
    return deep


KEY = build(3000)
TABLE = {{KEY: "found"}}
SEEN = {{KEY}}


def tag():
    return "{tag}"
"""

KEYS_MAIN = """
import time
import m

while True:
    print(m.tag(), m.TABLE.get(m.KEY), m.KEY in m.SEEN, flush=True)
    time.sleep(0.05)
"""

# What the save edits, besides `tag`: a key of the dictionary and the set is a tuple nested
# deeper than the recursion limit, whose hash reads an instance of the module's class.
KEY_SAVES = {
    "a function beside them": "hash(self.n)",
    "the hash of the instance at their bottom": "hash(self.n) + 1",
}


@pytest.mark.parametrize("save", KEY_SAVES)
def test_a_module_keyed_by_deep_tuples_takes_its_saves(project, save):
    module = project.file("m.py", KEYS_MODULE.format(hash="hash(self.n)", tag="one"))
    project.file("main.py", KEYS_MAIN)
    program = project.run("main.py")
    program.wait_for("one found True")
    program.save_until(module, KEYS_MODULE.format(hash=KEY_SAVES[save], tag="two"),
                       "two found True")
    assert "internal error" not in program.stderr
    assert "rolled back" not in program.stderr


UNSHOWN_KEY = """
class Bad:
    def __repr__(self):
        raise ValueError("no repr")


TABLE = {{Bad(): "found"}}


def tag():
    return "{tag}"
"""


def test_a_dictionary_keyed_by_a_value_without_a_repr_takes_its_saves(project):
    # The key's repr fails as a deep tuple's does, here by the program's own code.
    module = project.file("m.py", UNSHOWN_KEY.format(tag="one"))
    project.file("main.py", "import time\nimport m\nwhile True:\n"
                            "    print(m.tag(), *m.TABLE.values(), flush=True)\n"
                            "    time.sleep(0.05)\n")
    program = project.run("main.py")
    program.wait_for("one found")
    program.save_until(module, UNSHOWN_KEY.format(tag="two"), "two found")
    assert "internal error" not in program.stderr
