"""Variables, lists, dictionaries and tuples across reloads: what changes, what keeps its
identity, what a reload leaves as the program made it, and every change rolled back."""
import collections
import gc
import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "values"))
from reloading import Reloader, described  # noqa: E402
from symbols import engine  # noqa: E402,F401 (fixture)

from tolvane.tolcore.objects import values  # noqa: E402

POINTS = """\
class Point:
    def __init__(self, x):
        self.x = x

POINTS = [Point(1), Point(2)]
"""


def test_a_changed_list_is_refilled_in_place_and_rolled_back(tmp_path, engine):
    mod = Reloader(tmp_path, "ITEMS = [1, 2]\n")
    items = mod.module.ITEMS
    holder = {"items": items}
    actions = mod.reload("ITEMS = [1, 2, 3]\n")
    assert described(actions) == ["Update List: mod.ITEMS"]
    assert type(actions[0]) is values.List.Update and actions[0].saved_items == [1, 2]
    assert mod.module.ITEMS is items is holder["items"] and items == [1, 2, 3]
    mod.rollback()
    assert mod.module.ITEMS is items and items == [1, 2]


SUBCLASSES = """\
class Names(list):
    pass


class Plain:
    def __init__(self, v):
        self.v = v


NAMES = Names([1, 2])
PLAIN = Plain(4)
"""


def test_a_list_subclass_whose_items_changed_is_refilled_and_an_equal_instance_stays(tmp_path,
                                                                                   engine):
    # The subclass's instance dictionary is empty in both versions: its items tell.
    mod = Reloader(tmp_path, SUBCLASSES)
    names, plain = mod.module.NAMES, mod.module.PLAIN
    actions = mod.reload(SUBCLASSES.replace("[1, 2]", "[1, 2, 3]"))
    assert described(actions) == ["Update List: mod.NAMES"]
    assert mod.module.NAMES is names and names == [1, 2, 3] and type(names) is mod.module.Names
    assert mod.module.PLAIN is plain
    mod.rollback()
    assert names == [1, 2]


def test_new_items_are_instances_of_the_live_classes(tmp_path, engine):
    mod = Reloader(tmp_path, POINTS)
    live_point = mod.module.Point
    mod.reload(POINTS.replace("Point(2)]", "Point(2), Point(3)]"))
    assert [p.x for p in mod.module.POINTS] == [1, 2, 3]
    assert all(type(p) is live_point for p in mod.module.POINTS)


def test_a_list_that_holds_itself_still_does_after_a_reload(tmp_path, engine):
    mod = Reloader(tmp_path, "LOOP = [1]\nLOOP.append(LOOP)\n")
    loop = mod.module.LOOP
    mod.reload("LOOP = [2]\nLOOP.append(LOOP)\n")
    assert loop[0] == 2 and loop[1] is loop and len(loop) == 2


def test_a_changed_dict_is_patched_entry_by_entry(tmp_path, engine):
    mod = Reloader(tmp_path, 'CONF = {"a": 1, "b": {"c": 2}, "gone": 0}\nSAME = CONF\n')
    conf = mod.module.CONF
    actions = mod.reload('CONF = {"a": 5, "b": {"c": 3}, "new": 1}\nSAME = CONF\n')
    assert sorted(described(actions)) == sorted([
        'Add DictionaryItem: mod.CONF."new"', 'Delete DictionaryItem: mod.CONF."gone"',
        'Update DictionaryItem: mod.CONF."a"', 'Update DictionaryItem: mod.CONF."b"."c"'])
    assert mod.module.CONF is conf is mod.module.SAME
    assert conf == {"a": 5, "b": {"c": 3}, "new": 1}
    mod.rollback()
    assert mod.module.CONF is conf and conf == {"a": 1, "b": {"c": 2}, "gone": 0}


def test_entries_are_written_under_the_live_key(tmp_path, engine):
    text = "class Key:\n    pass\n\nBY_CLASS = {Key: 1}\n"
    mod = Reloader(tmp_path, text)
    table = mod.module.BY_CLASS
    live_key = [mod.module.Key]
    mod.reload(text.replace(": 1}", ": 2}"))
    # The new source's Key is another object; the live entry is the one that changes.
    assert list(table.items()) == [(live_key[0], 2)]
    mod.rollback()
    assert list(table.items()) == [(live_key[0], 1)]


KEYED = """\
import enum


class Color(enum.Enum):
    RED = 1


def on_a():
    return "{body}"
{extra}

TABLE = {table}
"""
ON_B = "\n\ndef on_b():\n    return 'b'\n"


def holds(table, expected):
    """The same entries, and each key that is no text the very object expected."""
    return table == expected and all(any(k is e for e in expected) for k in table
                                     if not isinstance(k, str))


@pytest.mark.parametrize("old, new, after, before", [
    # An unrelated edit: the keys stay the program's function and enum member.
    (dict(table='{on_a: "first", Color.RED: "red"}'),
     dict(table='{on_a: "first", Color.RED: "red"}', body="edited"),
     lambda m: {m.on_a: "first", m.Color.RED: "red"}, None),
    (dict(table='{on_a: "first", Color.RED: "red"}'),
     dict(table='{on_a: "second", Color.RED: "blue"}'),
     lambda m: {m.on_a: "second", m.Color.RED: "blue"},
     lambda m: {m.on_a: "first", m.Color.RED: "red"}),
    # An added entry under a function of the module, and under one the same save adds.
    (dict(table='{"k": 1}', extra=ON_B), dict(table='{"k": 1, on_a: 2, on_b: 3}', extra=ON_B),
     lambda m: {"k": 1, m.on_a: 2, m.on_b: 3}, lambda m: {"k": 1}),
    (dict(table="{on_a: 1}"), dict(table="{on_a: 1, on_b: 2}", extra=ON_B),
     lambda m: {m.on_a: 1, m.on_b: 2}, lambda m: {m.on_a: 1}),
    # Keys whose entry names collide, or are alike without the keys being equal.
    (dict(table='{"a.b": 1, "a_b": 2}'), dict(table='{"a.b": 1}'),
     lambda m: {"a.b": 1}, lambda m: {"a.b": 1, "a_b": 2}),
    (dict(table='{"a_b": 1}'), dict(table='{"a.b": 2}'),
     lambda m: {"a.b": 2}, lambda m: {"a_b": 1}),
    (dict(table='{"it\'s": 1, \'it"s\': 2}'), dict(table='{\'it"s\': 3}'),
     lambda m: {'it"s': 3}, lambda m: {"it's": 1, 'it"s': 2}),
])
def test_entries_are_told_apart_by_their_keys(tmp_path, engine, old, new, after, before):
    version = dict(body="a", extra="")
    mod = Reloader(tmp_path, KEYED.format(**{**version, **old}))
    m = mod.module
    table = m.TABLE
    start = (before or after)(m)
    assert holds(table, start)
    mod.reload(KEYED.format(**{**version, **new}))
    assert m.TABLE is table and holds(table, after(m))
    mod.rollback()
    assert m.TABLE is table and holds(table, start)


@pytest.mark.parametrize("key, name", [
    ("a", '"a"'), ("a.b", '"a_b"'), ("1", '"1"'), (1, "1"), (1.5, "1_5"), ((1, "x"), '(1, "x")'),
    ("it's", '"it"s"'), (None, "None"),
])
def test_entry_names(key, name):
    assert values.DictionaryItem.sanitise_key(key) == name


def test_entry_names_never_collide(tmp_path, engine):
    mod = Reloader(tmp_path, 'NAMES = {"a.b": 1, "a_b": 2, 1: 3, "1": 4}\n')
    node = mod.tree()["NAMES"]
    assert list(node.children) == ['"a_b"#\'a.b\'', '"a_b"#\'a_b\'', "1", '"1"']
    # Names do not depend on the order: the same entries in another order pair up.
    actions = mod.reload('NAMES = {"a_b": 2, "a.b": 10, "1": 4, 1: 3}\n')
    assert described(actions) == ["Update DictionaryItem: mod.NAMES.\"a_b\"#'a.b'"]
    assert mod.module.NAMES == {"a.b": 10, "a_b": 2, 1: 3, "1": 4}


def test_dictionary_kinds_of_other_mappings(tmp_path, engine):
    mod = Reloader(tmp_path, "import collections\nD = collections.defaultdict(int, a=1)\n"
                             "O = collections.OrderedDict(b=2)\n")
    node = mod.tree()
    assert node["D"].type_name == node["O"].type_name == "Dictionary"
    live = mod.module.D
    mod.reload("import collections\nD = collections.defaultdict(int, a=2)\n"
               "O = collections.OrderedDict(b=2)\n")
    assert mod.module.D is live and live == {"a": 2} and isinstance(live, collections.defaultdict)


def test_a_tuple_is_replaced_only_when_its_values_changed(tmp_path, engine):
    mod = Reloader(tmp_path, POINTS + "PAIR = (1, 2)\nAT = (Point(0),)\n")
    m = mod.module
    pair = m.PAIR
    imported = {"PAIR": pair}  # as a module that did `from mod import PAIR` holds it

    def tuples(actions):
        return [a for a in described(actions) if "Tuple" in a]
    assert tuples(mod.reload(POINTS + "PAIR = (1, 2)\nAT = (Point(0),)\n")) == []
    assert m.PAIR is pair
    actions = [a for a in mod.reload(POINTS + "PAIR = (1, 3)\nAT = (Point(5),)\n")
               if "Tuple" in str(a)]
    assert described(actions) == ["DeepUpdate Tuple: mod.PAIR", "DeepUpdate Tuple: mod.AT"]
    assert type(actions[0]) is values.Tuple.DeepUpdate
    assert m.PAIR == (1, 3) and imported["PAIR"] is m.PAIR
    # The new items point at the live class (the one the live tree holds under the name).
    assert type(m.AT[0]) is mod.live_node["Point"].py_obj is not mod.sandbox.Point
    mod.rollback()
    assert m.PAIR is pair and imported["PAIR"] is pair


def test_a_tuple_of_a_dictionary_that_the_collector_does_not_track_is_replaced_and_put_back(
        tmp_path, engine):
    text = 'CODES = {1: (1, "one"), 2: (2, "two")}\n'
    mod = Reloader(tmp_path, text)
    codes = mod.module.CODES
    old = codes[2]
    gc.collect()
    assert not gc.is_tracked(codes)
    mod.reload(text.replace('"two"', '"deux"'))
    assert mod.module.CODES is codes and codes[2] == (2, "deux")
    mod.rollback()
    assert codes[2] is old


def test_a_named_tuple_stays_one_of_the_live_class(tmp_path, engine):
    text = "import collections\nPos = collections.namedtuple('Pos', 'x y')\nHOME = (Pos(0, 0),)\n"
    mod = Reloader(tmp_path, text)
    mod.reload(text.replace("Pos(0, 0)", "Pos(1, 0)"))
    assert type(mod.module.HOME[0]) is mod.module.Pos and mod.module.HOME[0].x == 1


@pytest.mark.parametrize("old, new, expected", [
    ("X = [1]\n", "X = (1,)\n", ["Delete List: mod.X", "Add Tuple: mod.X"]),
    ("X = (1,)\n", "X = {1: 1}\n", ["Delete Tuple: mod.X", "Add Dictionary: mod.X"]),
    ("X = {1: 1}\n", "X = 5\n", ["Delete Dictionary: mod.X", "Add Variable: mod.X"]),
    ("X = 5\n", "X = [5]\n", ["Update Variable: mod.X"]),
])
def test_a_value_of_another_kind_replaces_the_old_one(tmp_path, engine, old, new, expected):
    mod = Reloader(tmp_path, old)
    before = mod.module.X
    assert described(mod.reload(new)) == expected
    assert mod.module.X == eval(new.split("=")[1])
    mod.rollback()
    assert mod.module.X is before


def test_variables_are_rebound_and_restored(tmp_path, engine):
    text = "import types\nRATE = 1\nCONF = types.SimpleNamespace(a=1)\n"
    mod = Reloader(tmp_path, text)
    conf = mod.module.CONF
    actions = mod.reload(text.replace("RATE = 1", "RATE = 2"))
    # An instance whose attributes are equal is the same value: the name keeps the live one.
    assert described(actions) == ["Update Variable: mod.RATE"]
    assert mod.module.RATE == 2 and mod.module.CONF is conf
    mod.rollback()
    assert mod.module.RATE == 1


def test_aliases_of_lists_and_dicts_keep_sharing_the_live_object(tmp_path, engine):
    mod = Reloader(tmp_path, "A = [1]\nB = A\nD = {'k': 1}\nE = D\n")
    m = mod.module
    a, d = m.A, m.D
    mod.reload("A = [1, 2]\nB = A\nD = {'k': 2}\nE = D\n")
    assert m.A is m.B is a and a == [1, 2]
    assert m.D is m.E is d and d == {"k": 2}
    mod.rollback()
    assert m.A is m.B is a and a == [1]


KEPT = """\
counter = 0
ITEMS = [1, 2, 3]
clients = set()
A = 1
B = A * 10

def count():
    global counter
    counter += 1
"""


@pytest.mark.parametrize("edit, check", [
    # The program counted, appended and registered; the source of those names is unchanged.
    (lambda t: t.replace("counter += 1", "counter += 2"),
     lambda m, items: m.counter == 5 and m.ITEMS is items and items == [1, 2, 3, 9]
     and m.clients == {"c"}),
    # A name whose statement reads another name follows its new value.
    (lambda t: t.replace("A = 1", "A = 2"), lambda m, items: m.B == 20 and m.A == 2),
    # A new statement that mentions the name: the list follows the source, in the same object.
    (lambda t: t.replace("clients = set()", "clients = set()\nITEMS.append(4)"),
     lambda m, items: m.ITEMS is items and items == [1, 2, 3, 4]),
    (lambda t: t.replace("ITEMS = [1, 2, 3]", "ITEMS = [1, 2, 3, 4]"),
     lambda m, items: m.ITEMS is items and items == [1, 2, 3, 4] and m.counter == 5),
])
def test_a_reload_keeps_what_the_program_did_with_unchanged_values(tmp_path, engine, edit, check):
    mod = Reloader(tmp_path, KEPT)
    m = mod.module
    items = m.ITEMS
    for _ in range(5):
        m.count()
    items.append(9)
    m.clients.add("c")
    mod.reload(edit(KEPT))
    assert check(m, items)


def test_functions_that_a_reload_puts_into_the_live_program_use_the_live_globals(tmp_path,
                                                                                  engine):
    text = "def helper():\n    return 1\n\nHOOKS = [lambda: helper()]\nTABLE = {'k': lambda: helper()}\n"
    mod = Reloader(tmp_path, text)
    m = mod.module
    hooks = m.HOOKS
    mod.reload(text.replace("[lambda: helper()]", "[lambda: helper() + 10]")
               .replace("{'k': lambda: helper()}", "{'k': lambda: helper() + 20}"))
    assert m.HOOKS is hooks and m.HOOKS[0].__globals__ is vars(m)
    assert m.TABLE["k"].__globals__ is vars(m)
    mod.reload(text.replace("[lambda: helper()]", "[lambda: helper() + 10]")
               .replace("{'k': lambda: helper()}", "{'k': lambda: helper() + 20}")
               .replace("return 1", "return 2"))
    assert (m.HOOKS[0](), m.TABLE["k"]()) == (12, 22)


def test_a_class_body_keeps_what_the_program_registered(tmp_path, engine):
    text = "class Plugins:\n    registry = {}\n    count = 0\n\n    def add(self, name):\n" \
           "        self.registry[name] = 1\n"
    mod = Reloader(tmp_path, text)
    plugins = mod.module.Plugins
    registry = plugins.registry
    plugins().add("a")
    plugins.count = 3
    mod.reload(text.replace("= 1\n", "= 2\n"))
    assert mod.module.Plugins is plugins and plugins.registry is registry
    assert (registry, plugins.count) == ({"a": 1}, 3)
    plugins().add("b")
    assert registry == {"a": 1, "b": 2}


PARTIAL = """\
import functools

def scale(x, factor):
    return x * factor

double = functools.partial(scale, factor=2)
"""


def test_a_partial_given_other_arguments_calls_the_live_function(tmp_path, engine):
    mod = Reloader(tmp_path, PARTIAL)
    m = mod.module
    before = m.double
    # Its arguments are outside its attribute mapping: an unchanged partial stays as it is.
    assert described(mod.reload(PARTIAL + "\nLIMIT = 1\n")) == ["Add Variable: mod.LIMIT"]
    five = PARTIAL.replace("factor=2", "factor=5") + "\nLIMIT = 1\n"
    assert described(mod.reload(five)) == ["Update Variable: mod.double"]
    assert m.double(3) == 15 and m.double.func is m.scale
    mod.rollback()
    assert m.double is before and m.double(3) == 6
    # A later save of the function reaches the new partial.
    mod.reload(five)
    mod.reload(five.replace("x * factor", "x * factor + 1"))
    assert m.double(3) == 16


ALIASES = """\
def on_json():
    return "json"

def on_xml():
    return "xml"

HANDLER = on_json
TABLE = {"a": on_json, "b": on_xml}
"""


def test_an_alias_of_another_name_takes_that_names_live_value(tmp_path, engine):
    # Two functions' attribute mappings are alike: the aliased names tell them apart.
    mod = Reloader(tmp_path, ALIASES)
    m = mod.module
    table = m.TABLE
    mod.reload(ALIASES.replace("HANDLER = on_json", "HANDLER = on_xml")
               .replace('{"a": on_json, "b": on_xml}', '{"a": on_xml, "b": on_json}'))
    assert m.HANDLER is m.on_xml and m.TABLE is table
    assert table["a"] is m.on_xml and table["b"] is m.on_json
    mod.rollback()
    assert m.HANDLER is m.on_json and table["a"] is m.on_json and table["b"] is m.on_xml


STRATEGIES = """\
class Fast:
    def name(self):
        return "fast"

class Slow:
    def name(self):
        return "slow"

STRATEGY = Fast()
"""


def test_an_instance_of_another_class_is_another_value(tmp_path, engine):
    # Neither keeps attributes of its own: their classes tell them apart.
    mod = Reloader(tmp_path, STRATEGIES)
    m = mod.module
    assert described(mod.reload(STRATEGIES.replace("Fast()", "Slow()"))) == [
        "Update Variable: mod.STRATEGY"]
    assert type(m.STRATEGY) is m.Slow and m.STRATEGY.name() == "slow"
    assert described(mod.reload(STRATEGIES.replace("Fast()", "Slow()") + "\nX = 1\n")) == [
        "Add Variable: mod.X"]


FOLLOWED = """\
class P:
    def __init__(self, x):
        self.x = x

A = P(1)
B = A
"""


def test_an_alias_keeps_a_kept_target_and_follows_a_rebound_one(tmp_path, engine):
    mod = Reloader(tmp_path, FOLLOWED)
    m = mod.module
    a = m.A
    assert described(mod.reload(FOLLOWED + "X = 1\n")) == ["Add Variable: mod.X"]
    assert m.A is a and m.B is a
    mod.reload(FOLLOWED.replace("P(1)", "P(2)") + "X = 1\n")
    assert m.A.x == 2 and m.B is m.A and type(m.B) is m.P
