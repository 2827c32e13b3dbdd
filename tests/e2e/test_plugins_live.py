"""Programs that load their code by name, edited while they run: a plugin folder that the
program scans with `pkgutil.iter_modules` and loads with `importlib.import_module`, and the
registries that the plugins fill as they load; what the program shows after a save is what
python3 shows for the saved files."""

import time

import pytest

from live_loop import LOOP

KINDS = """\
class Base:
    kinds = {}

    def __init_subclass__(cls, kind=None, **rest):
        super().__init_subclass__(**rest)
        if kind:
            Base.kinds[kind] = cls
"""

PLUGIN = """\
from kinds import Base


class Alpha(Base, kind="{kind}"):
    def show(self):
        return "{shown}"
{tail}"""

HOST = """\
import importlib
import pkgutil
import kinds


def scan():
    for found in pkgutil.iter_modules(["plugins"]):
        importlib.import_module("plugins." + found.name)
    return " ".join(f"{k}:{c().show()}" for k, c in sorted(kinds.Base.kinds.items()))
"""


@pytest.mark.parametrize("change", [
    # The class's keywords are refused: its base registered the run's class under the new kind.
    ({"kind": "a2", "shown": "a1", "tail": ""}, "rolled back"),
    # The new text fails after a class it adds registered under a kind of its own.
    ({"kind": "a", "shown": "a2",
      "tail": '\n\nclass Extra(Base, kind="extra"):\n    pass\n\n\nraise RuntimeError("half")\n'},
     "half"),
], ids=["refused", "failed"])
def test_a_save_that_is_rolled_back_takes_its_classes_out_of_a_base_classs_registry(
        project, change):
    project.file("kinds.py", KINDS)
    project.file("plugins/__init__.py", "")
    plugin = project.file("plugins/alpha.py", PLUGIN.format(kind="a", shown="a1", tail=""))
    project.file("host.py", HOST)
    project.file("main.py", LOOP.format(imports="import host", expr='"kinds", host.scan()'))
    program = project.run("main.py")
    program.wait_for("kinds a:a1")
    fields, shown = change
    plugin.write_text(PLUGIN.format(**fields))
    program.wait_for_error(shown)
    # The failure is shown as the rollback begins: the lines a moment later come after it.
    time.sleep(0.5)
    program.wait_for(lambda line: True, after=len(program.lines))
    assert program.lines[-1] == "kinds a:a1"
    program.save_until(plugin, PLUGIN.format(kind="a", shown="a3", tail=""), "kinds a:a3")
