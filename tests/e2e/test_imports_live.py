"""The import machinery's tricks in programs edited while they run: modules that stand another
object in `sys.modules` under their name, ...; what the program prints after a save is what
python3 prints for the saved files."""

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
