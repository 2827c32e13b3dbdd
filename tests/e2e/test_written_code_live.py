"""Code that tools and programs write rather than people (generated modules, files a formatter
rewrites, plugins a program writes and loads itself), edited while the program runs: what the
program shows after each save is what python3 shows for the saved files."""

from live_loop import LOOP

# What a message-class generator writes: every class lists its fields as a literal tuple, and
# the compiler makes all the equal tuples of the file one object.
MESSAGES = """\
KIND = ("id", "name")
SPARE = ("id", "name")


class Ping:
    FIELDS = {ping}


class Pong:
    FIELDS = ("id", "name")
"""


def test_a_literal_that_a_save_changes_leaves_the_equal_literals_of_other_names(project):
    messages = project.file("messages.py", MESSAGES.format(ping='("id", "name")'))
    project.file("main.py", LOOP.format(
        imports="import messages\nfrom messages import SPARE",
        expr='"fields", messages.KIND, messages.SPARE, messages.Ping.FIELDS, '
             'messages.Pong.FIELDS, SPARE'))
    program = project.run("main.py")
    both = "('id', 'name')"
    program.wait_for(f"fields {both} {both} {both} {both} {both}")
    # Only the edited class takes the new tuple; the names whose literal stayed keep theirs,
    # here and where another module imported one.
    program.save_until(messages, MESSAGES.format(ping='("id", "name", "flag")'),
                       f"fields {both} {both} ('id', 'name', 'flag') {both} {both}")
    program.save_until(messages, MESSAGES.format(ping='("id", "name")').replace(
        'KIND = ("id", "name")', 'KIND = ("id",)'),
        f"fields ('id',) {both} {both} {both} {both}")


# Enumerations as a generator writes them: made by calls, with no class body.
CODES = """\
import enum

Color = enum.Enum("Color", {colors})
Level = enum.Enum("Level", {levels})
"""


def test_the_members_of_an_enumeration_made_by_a_call_follow_the_save(project):
    codes = project.file("codes.py", CODES.format(colors='"RED GREEN"', levels='{"LOW": 1}'))
    project.file("main.py", LOOP.format(
        imports="import codes\nkept = codes.Color.RED\nlow = codes.Level.LOW",
        expr='"members", [m.name for m in codes.Color], kept is codes.Color.RED, '
             'hasattr(codes.Color, "GREEN"), low.value, codes.Level(low.value) is low'))
    program = project.run("main.py")
    program.wait_for("members ['RED', 'GREEN'] True True 1 True")
    # Members that the call adds, takes out or gives a new value to, as python3 makes the
    # saved module's class; the members the program holds stay its own.
    program.save_until(codes, CODES.format(colors='"RED GREEN BLUE"', levels='{"LOW": 1}'),
                       "members ['RED', 'GREEN', 'BLUE'] True True 1 True")
    program.save_until(codes, CODES.format(colors='"RED"', levels='{"LOW": 5}'),
                       "members ['RED'] True False 5 True")


# A table of records as a generator writes it: a named tuple made by a call, and its rows.
ROWS = """\
import collections

Row = collections.namedtuple("Row", {fields})
TABLE = [{rows}]
FIRST = Row({first})
"""


def test_a_named_tuple_made_by_a_call_stays_the_class_of_its_rows(project):
    rows = project.file("rows.py", ROWS.format(fields='"a b"', rows="Row(1, 2)", first="0, 0"))
    project.file("main.py", LOOP.format(
        imports="import rows",
        expr='"rows", rows.TABLE, all(type(r) is rows.Row for r in rows.TABLE + [rows.FIRST])'))
    program = project.run("main.py")
    program.wait_for("rows [Row(a=1, b=2)] True")
    # A row added makes an instance of the class, which stays the class of the rows kept.
    program.save_until(rows, ROWS.format(fields='"a b"', rows="Row(1, 2), Row(3, 4)",
                                         first="0, 0"),
                       "rows [Row(a=1, b=2), Row(a=3, b=4)] True")
    # New fields make a new class, whose rows are of it, as python3 makes them.
    program.save_until(rows, ROWS.format(fields='"a b c"', rows="Row(1, 2, 0), Row(3, 4, 0)",
                                         first="0, 0, 0"),
                       "rows [Row(a=1, b=2, c=0), Row(a=3, b=4, c=0)] True")


POINTS = """\
import dataclasses

Point = dataclasses.make_dataclass("Point", [{fields}])
ORIGIN = Point(0)
"""


def test_an_instance_made_anew_is_of_the_class_that_a_save_makes_anew_by_a_call(project):
    points = project.file("points.py", POINTS.format(fields='("x", int), ("y", int, '
                                                          'dataclasses.field(default=0))'))
    project.file("main.py", LOOP.format(
        imports="import points",
        expr='"origin", points.ORIGIN, isinstance(points.ORIGIN, points.Point)'))
    program = project.run("main.py")
    program.wait_for("origin Point(x=0, y=0) True")
    # New fields make the class anew, and the statement that reads it makes its instance anew,
    # of that class, as python3 does.
    program.save_until(points, POINTS.format(fields='("x", int), ("z", int, dataclasses.field('
                                                    'default=9))'),
                       "origin Point(x=0, z=9) True")


TABLE = """\
CODES = {{1: (1, "one"), 2: (2, {second})}}
"""


def test_a_table_of_tuples_takes_the_save_also_when_the_collector_no_longer_tracks_it(project):
    table = project.file("table.py", TABLE.format(second='"two"'))
    # After a collection the collector no longer tracks a dictionary of tuples of numbers and
    # texts, so no search of referrers finds it.
    project.file("main.py", LOOP.format(imports="import gc, table\ngc.collect()",
                                        expr='"codes", table.CODES, gc.is_tracked(table.CODES)'))
    program = project.run("main.py")
    program.wait_for("codes {1: (1, 'one'), 2: (2, 'two')} False")
    program.save_until(table, TABLE.format(second='"deux"'),
                       "codes {1: (1, 'one'), 2: (2, 'deux')} False")
