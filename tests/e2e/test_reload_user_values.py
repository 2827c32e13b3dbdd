"""Values of the program that the engine cannot look into or compare (a web framework's request
proxy, arrays, a lazy proxy that refuses every attribute) are the program's own: a module that
holds them reloads like any other, and no internal error is announced."""
import pytest

pytest.importorskip("flask")
pytest.importorskip("numpy")

MODULE = """
import numpy as np
from flask import request


class Lazy:
    # A proxy that is not set up yet: every attribute (__class__ and __dict__ included) and
    # every comparison asks what it stands for, and raises.
    __slots__ = ()

    def __getattribute__(self, name):
        raise RuntimeError("the proxy is not set up yet")

    def __eq__(self, other):
        raise RuntimeError("the proxy is not set up yet")

    __hash__ = object.__hash__


class Holder:
    def __init__(self):
        self.weights = np.zeros(3)


class View:
    source = request
    backend = Lazy()

    def answer(self):
        return {value}


lazy = Lazy()
holder = Holder()
table = np.arange({size})
pairs = (np.ones(2), np.ones(2))
named = {{"weights": np.zeros(2), "request": request}}
{extra}

def f():
    return {value}
"""

MAIN = """
import time
import flask
import m
view = m.View()
while True:
    print("value", m.f(), view.answer(), m.request is flask.request, m.table.tolist(),
          "extra" in vars(m), flush=True)
    time.sleep(0.05)
"""


def test_a_module_holding_values_it_cannot_compare_reloads(project):
    module = project.file("m.py", MODULE.format(value=1, size=2, extra=""))
    project.file("main.py", MAIN)
    program = project.run("main.py")
    program.wait_for("value 1 1 True [0, 1] False")
    program.save_until(module, MODULE.format(value=2, size=3, extra="extra = Lazy()"),
                       "value 2 2 True [0, 1, 2] True")
    assert "internal error" not in program.stderr
    assert "has been sent" not in program.stderr
