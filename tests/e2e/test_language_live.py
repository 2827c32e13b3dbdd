"""The language's and the typing library's class forms edited while the program runs (typed
dictionaries, ...): what the program prints after a save is what python3 prints for the saved
files."""

from live_loop import LOOP

MOVIE = """\
from typing import NotRequired, TypedDict


class Movie(TypedDict):
    title: str
{more}
"""

FILM = """\
from movie import Movie


class Film(Movie):
    director: str
"""

CUT = """\
from film import Film
from movie import Movie


class Cut(Film):
    length: int


class Draft(Movie, total=False):
    notes: str


class Retitled(Movie):
    title: bytes


def keys(cls):
    return sorted(cls.__annotations__), sorted(cls.__required_keys__), sorted(cls.__optional_keys__)
"""


def test_typed_dictionaries_of_other_modules_follow_the_keys_of_their_base(project):
    movie = project.file("movie.py", MOVIE.format(more=""))
    project.file("film.py", FILM)
    project.file("cut.py", CUT)
    project.file("main.py", LOOP.format(
        imports="import cut, film",
        expr='"keys", cut.keys(film.Film), cut.keys(cut.Cut), cut.keys(cut.Draft), '
             'cut.keys(cut.Retitled)[0]'))
    program = project.run("main.py")
    program.wait_for("keys (['director', 'title'], ['director', 'title'], []) "
                     "(['director', 'length', 'title'], ['director', 'length', 'title'], []) "
                     "(['notes', 'title'], ['title'], ['notes']) ['title']")
    # As python3 makes them from the saved files: a typed dictionary merges its bases' keys into
    # its own tables as its class statement runs, so the ones derived from the base (in another
    # module, and from those in a third one, also one that annotates a key anew) gain the base's
    # new keys, required or not.
    program.save_until(movie, MOVIE.format(more="    year: NotRequired[int]\n    rating: float\n"),
                       "keys (['director', 'rating', 'title', 'year'], "
                       "['director', 'rating', 'title'], ['year']) "
                       "(['director', 'length', 'rating', 'title', 'year'], "
                       "['director', 'length', 'rating', 'title'], ['year']) "
                       "(['notes', 'rating', 'title', 'year'], ['rating', 'title'], "
                       "['notes', 'year']) ['rating', 'title', 'year']")
    # And lose the keys that the base loses.
    program.save_until(movie, MOVIE.format(more=""),
                       "keys (['director', 'title'], ['director', 'title'], []) "
                       "(['director', 'length', 'title'], ['director', 'length', 'title'], []) "
                       "(['notes', 'title'], ['title'], ['notes']) ['title']")


POINT = """\
import dataclasses


@dataclasses.{decorator}
class Point:
    x: int
    y: int
"""

MATCH = """\
from shapes import Point


def where(point):
    match point:
        case Point(x, y):
            return f"at {x} {y}"
        case Point(x=x):
            return f"x {x}"
"""


def test_a_dataclass_made_without_match_args_loses_its_positional_patterns(project):
    shapes = project.file("shapes.py", POINT.format(decorator="dataclass"))
    project.file("places.py", MATCH)
    project.file("main.py", LOOP.format(
        imports="import places, shapes",
        expr='"match", places.where(shapes.Point(1, 2)), '
             'getattr(shapes.Point, "__match_args__", None)'))
    program = project.run("main.py")
    program.wait_for("match at 1 2 ('x', 'y')")
    # As python3 makes the saved class: no `__match_args__`, so a positional pattern raises.
    program.save_until(shapes, POINT.format(decorator="dataclass(match_args=False)"),
                       "error TypeError Point() accepts 0 positional sub-patterns (2 given)")
    program.save_until(shapes, POINT.format(decorator="dataclass"),
                       "match at 1 2 ('x', 'y')")


PAGE = """\
import functools


class Page:
    def __init__(self, n):
        self.n = n
{members}

HELD = Page(2)
"""
WORDS = """
    @functools.cached_property
    def words(self):
        return self.n * 100
"""


def test_the_values_a_cached_property_stored_go_when_a_save_takes_it_out(project):
    pages = project.file("pages.py", PAGE.format(members=WORDS))
    project.file("main.py", LOOP.format(
        imports="import pages",
        expr='"page", pages.HELD.words, sorted(vars(pages.HELD))'))
    program = project.run("main.py")
    program.wait_for("page 200 ['n', 'words']")
    # As python3 makes the saved class's instances: no `words` to read, none kept in them.
    program.save_until(pages, PAGE.format(members=""),
                       "error AttributeError 'Page' object has no attribute 'words'")
    # Put back with other code, it computes anew.
    program.save_until(pages, PAGE.format(members=WORDS.replace("100", "7")),
                       "page 14 ['n', 'words']")


STUBS = """\
from typing import get_overloads, overload

{more}
@overload
def twice(x: int) -> int: ...
@overload
def twice(x: str) -> str: ...
def twice(x):
    return x * 2


class Text:
    @overload
    def cut(self, at: int) -> str: ...
    @overload
    def cut(self, at: slice) -> str: ...
    def cut(self, at):
        return "cut"


def stubs():
    return ([list(o.__annotations__.values())[0].__name__ for o in get_overloads(twice)],
            [list(o.__annotations__.values())[0].__name__ for o in get_overloads(Text.cut)])
"""
BYTES = "@overload\ndef twice(x: bytes) -> bytes: ...\n"


def test_get_overloads_lists_the_stubs_of_the_saved_text(project):
    stubs = project.file("stubs.py", STUBS.format(more=""))
    project.file("main.py", LOOP.format(imports="import stubs", expr='"stubs", *stubs.stubs()'))
    program = project.run("main.py")
    program.wait_for("stubs ['int', 'str'] ['int', 'slice']")
    # As python3 registers them from the saved file: each stub once, the moved ones at their new
    # lines only, in the order of the text.
    program.save_until(stubs, STUBS.format(more=BYTES),
                       "stubs ['bytes', 'int', 'str'] ['int', 'slice']")
    program.save_until(stubs, STUBS.format(more="\n\n"), "stubs ['int', 'str'] ['int', 'slice']")
    # A save that is rolled back leaves them as they were.
    stubs.write_text(STUBS.format(more=BYTES) + "\nraise RuntimeError('no')\n")
    program.wait_for_error("RuntimeError: no")
    program.wait_for("stubs ['int', 'str'] ['int', 'slice']", after=len(program.lines))


GLOBAL_ENUM = """\
import enum


@enum.global_enum
class Color(enum.IntEnum):
    RED = 1
    GREEN = 2
{more}

def names():
    return [name for name in ("RED", "GREEN", "BLUE") if name in globals()]


def label():
    return "{label}"
"""


def test_a_module_whose_enum_puts_its_members_in_it_takes_saves(project):
    colors = project.file("colors.py", GLOBAL_ENUM.format(more="", label="a"))
    project.file("main.py", LOOP.format(
        imports="import colors",
        expr='"colors", colors.label(), colors.names(), repr(colors.RED), '
             'getattr(colors, "BLUE", colors.RED) is getattr(colors.Color, "BLUE", colors.RED)'))
    program = project.run("main.py")
    program.wait_for("colors a ['RED', 'GREEN'] colors.RED True")
    # `enum.global_enum` binds the members in the module, as python3 runs the saved text: an
    # edit of another function applies, and so does a member added, whose name the module
    # gains with it, bound to the live enum's member.
    program.save_until(colors, GLOBAL_ENUM.format(more="", label="b"),
                       "colors b ['RED', 'GREEN'] colors.RED True")
    program.save_until(colors, GLOBAL_ENUM.format(more="    BLUE = 3\n", label="c"),
                       "colors c ['RED', 'GREEN', 'BLUE'] colors.RED True")
    program.save_until(colors, GLOBAL_ENUM.format(more="    BLUE = 3\n", label="d"),
                       "colors d ['RED', 'GREEN', 'BLUE'] colors.RED True")
