"""The import machinery's tricks in programs edited while they run: modules that stand another
object in `sys.modules` under their name, or give themselves a class of their own (with
properties, or one that keeps their names read-only); what the program prints after a save is
what python3 prints for the saved files."""

import pytest

from live_loop import LOOP

# A module that puts an instance of its own class in its place, and one that puts a module of
# its own subclass there, which reads the module it wraps through `sys.modules`.
STAND_INS = {
    "instance": """\
import sys


class _Settings:
    def url(self):
        return "{url}"


sys.modules[__name__] = _Settings()
""",
    "wrapper": """\
import sys
import types

_real = sys.modules[__name__]


class _Wrapper(types.ModuleType):
    def __getattr__(self, name):
        return getattr(_real, name)


def url():
    return "{url}"


sys.modules[__name__] = _Wrapper(__name__)
""",
}


@pytest.mark.parametrize("shape", sorted(STAND_INS))
def test_a_module_that_stands_another_object_in_its_place_keeps_it_across_saves(project, shape):
    settings = project.file("settings.py", STAND_INS[shape].format(url="a"))
    project.file("main.py", LOOP.format(
        imports="import sys\nimport settings",
        expr='"url", settings.url(), sys.modules["settings"] is settings'))
    program = project.run("main.py")
    program.wait_for("url a True")
    # The save's run of the text reads the module it runs beside where python3's run reads the
    # module being run, and the object it puts in `sys.modules` does not replace the one that
    # the program imported: the program's object takes the new code, and an import made after
    # the save gets that same object.
    program.save_until(settings, STAND_INS[shape].format(url="b"), "url b True")
    program.save_until(settings, STAND_INS[shape].format(url="c"), "url c True")


MODULE_CLASS = """\
import sys
import types

calls = []


def hit():
    calls.append(1)
{subclass}"""

SUBCLASS = """

class _Module(types.ModuleType):
    @property
    def count(self):
        return len(calls) * {scale}


sys.modules[__name__].__class__ = _Module
"""


@pytest.mark.parametrize("first", ["", SUBCLASS.format(scale=1)], ids=["added", "kept"])
def test_a_module_keeps_the_live_class_that_its_text_gives_it(project, first):
    conf = project.file("conf.py", MODULE_CLASS.format(subclass=first))
    project.file("main.py", LOOP.format(
        imports="import conf\nfor _ in range(3):\n    conf.hit()",
        expr='"count", getattr(conf, "count", "-"), type(conf).__name__, '
             'type(conf) is getattr(conf, "_Module", None)'))
    program = project.run("main.py")
    program.wait_for("count 3 _Module True" if first else "count - module False")
    # The save's run gives the live module its own class, whose property reads the run's
    # namespace: the live module keeps (or, where the save adds the assignment, takes) the live
    # class, whose property reads the calls the program made, and whose edits apply.
    program.save_until(conf, MODULE_CLASS.format(subclass=SUBCLASS.format(scale=1)) + "\n",
                       "count 3 _Module True")
    program.save_until(conf, MODULE_CLASS.format(subclass=SUBCLASS.format(scale=10)),
                       "count 30 _Module True")


FROZEN = """\
import sys
import types

LIMIT = 6


class _Frozen(types.ModuleType):
    def __setattr__(self, name, value):
        raise AttributeError(name + " is read-only")


sys.modules[__name__].__class__ = _Frozen
"""


def test_a_save_that_freezes_a_module_gives_it_the_live_class(project):
    consts = project.file("consts.py", "LIMIT = 5\n")
    project.file("main.py", LOOP.format(
        imports="import consts",
        expr='"limit", consts.LIMIT, type(consts) is getattr(consts, "_Frozen", None)'))
    program = project.run("main.py")
    program.wait_for("limit 5 False")
    # The class that the run gives the live module refuses the engine's taking it back as much
    # as the program's writes: the live module still gets the live class.
    program.save_until(consts, FROZEN, "limit 6 True")


READ_ONLY = """\
import sys
import types
{more}
LIMIT = {limit}


class _ReadOnly(types.ModuleType):
    def __setattr__(self, name, value):
        if name != "__class__" and getattr(self, "_ready", False):
            raise AttributeError(name + " is read-only")
        super().__setattr__(name, value)


sys.modules[__name__].__class__ = _ReadOnly
_ready = True
"""


def test_a_module_that_keeps_its_names_read_only_takes_saves(project):
    consts = project.file("consts.py", READ_ONLY.format(more="", limit=5))
    project.file("main.py", LOOP.format(
        imports="import consts",
        expr='"limit", consts.LIMIT, getattr(consts, "codec", consts).__name__, '
             'getattr(consts, "twice", lambda: "-")()'))
    program = project.run("main.py")
    program.wait_for("limit 5 consts -")
    # The module's class refuses the program's writes, not its text's: the engine binds the
    # saved names in the module's dictionary, as a fresh run's assignments do.
    program.save_until(consts, READ_ONLY.format(more="", limit=6), "limit 6 consts -")
    more = "import json as codec\n\n\ndef twice():\n    return LIMIT * 2\n"
    program.save_until(consts, READ_ONLY.format(more=more, limit=7), "limit 7 json 14")
