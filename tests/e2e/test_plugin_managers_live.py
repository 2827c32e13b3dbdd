"""A pluggy plugin module that registers an object of its own with the program's plugin
manager at its top level (`pm.register(TAX)`), saved while the program runs: each hook
implementation is called once, as in a fresh python3 run of the saved files, and a refused save
leaves none of its objects registered."""
import pytest

from live_loop import LOOP

HOOKS = """\
import pluggy

declare = pluggy.HookspecMarker("shop")
hookimpl = pluggy.HookimplMarker("shop")


class ShopHooks:
    @declare
    def price(self, item):
        \"\"\"A price adjustment.\"\"\"
"""

HOST = """\
import pluggy
import hooks

pm = pluggy.PluginManager("shop")
pm.add_hookspecs(hooks.ShopHooks)
"""

PLUG = """\
from hooks import hookimpl
from host import pm


def helper():
    return 1


class Tax:
    rate = {rate}

    @hookimpl
    def price(self, item):
        return self.rate


{registration}
"""
BOUND = "TAX = Tax()\n{extra}pm.register(TAX)"


def plug(rate=3, extra="", helper=True, registration=BOUND):
    text = PLUG.format(rate=rate, registration=registration.format(extra=extra))
    return text if helper else text.replace("def helper():\n    return 1\n", "")


def set_up(project):
    pytest.importorskip("pluggy")
    project.file("hooks.py", HOOKS)
    project.file("host.py", HOST)
    project.file("main.py", LOOP.format(
        imports="import host, plug",
        expr='"prices", host.pm.hook.price(item="pear"), len(host.pm.get_plugins())'))


def refuse(project, program, text, shown):
    start = len(program.lines)
    project.file("plug.py", text)
    program.wait_for_error("Function deleted: plug.helper")
    program.wait_for(lambda line: True, after=len(program.lines))
    assert set(program.lines[start:]) == {shown}, program.describe()


def test_a_plugin_that_its_module_registers_is_called_once_after_a_save(project):
    set_up(project)
    module = project.file("plug.py", plug())
    program = project.run("main.py")
    program.wait_for("prices [3] 1")
    # The program's object stays registered, and its class takes the edit.
    program.save_until(module, plug(rate=4), "prices [4] 1")
    # A statement that changes the object's makes it anew: the new object takes the place.
    program.save_until(module, plug(rate=4, extra="TAX.rate = 7\n"), "prices [7] 1")
    refuse(project, program, plug(rate=4, extra="TAX.rate = 9\n", helper=False), "prices [7] 1")


def test_a_plugin_that_no_name_binds_is_called_once_after_a_save(project):
    set_up(project)
    module = project.file("plug.py", plug(registration="pm.register(Tax())"))
    program = project.run("main.py")
    program.wait_for("prices [3] 1")
    program.save_until(module, plug(rate=4, registration="pm.register(Tax())"), "prices [4] 1")
    refuse(project, program, plug(rate=5, registration="pm.register(Tax())", helper=False),
           "prices [4] 1")
