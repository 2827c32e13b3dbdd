"""Programs that patch their own modules while they run (unittest.mock's patchers, a function
put in place of another), edited while the patches are in force: what the program shows after
each save is what python3 shows for the saved files."""

import pytest

SERVICE = """\
def fetch():
    return "f{n}"


def load():
    return "l{n}"


def helper():
    return "h{n}"


def use():
    return fetch() + load() + helper()
"""

# The patches end once the file `end` exists (a file the engine does not watch).
PATCHING = """\
import os
import time
from unittest import mock

import service

real_helper = service.helper


def stub():
    return "stub"


service.helper = stub
patches = [mock.patch.object(service, "fetch", return_value="mf"),
           mock.patch.object(service, "load", autospec=True, return_value="ml")]
for patch in patches:
    patch.start()
ended = False
while True:
    if not ended and os.path.exists("end"):
        for patch in patches:
            patch.stop()
        service.helper = real_helper
        ended = True
    print(ended, service.use(), real_helper(), len(mock._patch._active_patches), flush=True)
    time.sleep(0.05)
"""


def test_a_patched_function_takes_the_save_and_the_patch_stays_until_it_ends(project):
    service = project.file("service.py", SERVICE.format(n=1))
    project.file("main.py", PATCHING)
    program = project.run("main.py")
    program.wait_for("False mfmlstub h1 2")
    # While patched, the names keep the program's values, and the functions the patches hold
    # (and the program's own reference to one) take the saved code; the patches are not made
    # again.
    program.save_until(service, SERVICE.format(n=2), "False mfmlstub h2 2")
    start = len(program.lines)
    (project.root / "end").write_text("")
    program.wait_for("True f2l2h2 h2 0", after=start)


CLIENT = """\
class Client:
    def hello(self):
        return "hi{n}"

    def other(self):
        return "o{n}"
"""

PATCHED_METHOD = """\
import os
import time
from unittest import mock

import client

patch = mock.patch.object(client.Client, "hello", {how})
patch.start()
ended = False
while True:
    if not ended and os.path.exists("end"):
        patch.stop()
        ended = True
    print(ended, client.Client().hello(), client.Client().other(), flush=True)
    time.sleep(0.05)
"""


@pytest.mark.parametrize("how", ['return_value="m"', 'new=lambda self: "m"',
                                 'autospec=True, return_value="m"'])
def test_a_patched_method_takes_the_save_and_the_patch_stays_until_it_ends(project, how):
    client = project.file("client.py", CLIENT.format(n=1))
    project.file("main.py", PATCHED_METHOD.format(how=how))
    program = project.run("main.py")
    program.wait_for("False m o1")
    # The save applies (no change of the member's kind is refused), the patch stays in force.
    program.save_until(client, CLIENT.format(n=2), "False m o2")
    start = len(program.lines)
    (project.root / "end").write_text("")
    program.wait_for("True hi2 o2", after=start)
    assert "Changed kind" not in program.stderr


WRAPPED = """\
import functools


def tagged(function):
    @functools.wraps(function)
    def wrapper(x):
        return "t" + function(x)

    return wrapper


@functools.lru_cache(maxsize=None)
def cached(x):
    return x + "c{n}"


@tagged
def marked(x):
    return x + "m{n}"


def version():
    return {n}
"""

PATCHED_WRAPPERS = """\
import os
import time
from unittest import mock

import wrapped

print("warm", wrapped.cached("a"), flush=True)
patches = [mock.patch.object(wrapped, "cached", return_value="mc"),
           mock.patch.object(wrapped, "marked", return_value="mm")]
for patch in patches:
    patch.start()
ended = False
while True:
    if not ended and os.path.exists("end"):
        for patch in patches:
            patch.stop()
        ended = True
    print(ended, wrapped.version(), wrapped.cached("a"), wrapped.marked("a"), flush=True)
    time.sleep(0.05)
"""


def test_a_patched_function_under_a_wrapper_takes_the_save_and_forgets_its_results(project):
    module = project.file("wrapped.py", WRAPPED.format(n=1))
    project.file("main.py", PATCHED_WRAPPERS)
    program = project.run("main.py")
    program.wait_for("False 1 mc mm")
    program.save_until(module, WRAPPED.format(n=2), "False 2 mc mm")
    start = len(program.lines)
    (project.root / "end").write_text("")
    # The cache the patch binds back computes anew, with the saved code.
    program.wait_for("True 2 ac2 tam2", after=start)


ACCESSORS = """\
class Client:
    @staticmethod
    def static():
        return "s{n}"

    @classmethod
    def create(cls):
        return "c{n}"

    @property
    def prop(self):
        return "p{n}"

    def other(self):
        return "o{n}"
"""

PATCHED_ACCESSOR = """\
import os
import time
from unittest import mock

import client

patch = mock.patch.object(client.Client, "{name}", {how})
patch.start()
ended = False
while True:
    if not ended and os.path.exists("end"):
        patch.stop()
        ended = True
    print(ended, {read}, client.Client().other(), flush=True)
    time.sleep(0.05)
"""


# A patched staticmethod, classmethod or property does not refuse the saves of its class: the
# save applies, the patch stays, and what the patch binds back as it ends runs the saved code.
@pytest.mark.parametrize("name, how, read", [
    ("static", 'return_value="m"', "client.Client.static()"),
    ("create", 'return_value="m"', "client.Client.create()"),
    ("prop", 'new_callable=mock.PropertyMock, return_value="m"', "client.Client().prop"),
    ("prop", 'new="m"', "client.Client().prop"),
])
def test_a_patched_accessor_takes_the_save_and_the_patch_stays_until_it_ends(project, name, how,
                                                                             read):
    client = project.file("client.py", ACCESSORS.format(n=1))
    project.file("main.py", PATCHED_ACCESSOR.format(name=name, how=how, read=read))
    program = project.run("main.py")
    program.wait_for("False m o1")
    program.save_until(client, ACCESSORS.format(n=2), "False m o2")
    start = len(program.lines)
    (project.root / "end").write_text("")
    program.wait_for(f"True {name[0]}2 o2", after=start)
    assert "Changed kind" not in program.stderr


SETTINGS = """\
LIMIT = {limit}


class Client:
    name = "{name}"


def version():
    return {limit}
{tail}"""

PATCHED_VALUES = """\
import os
import time
from unittest import mock

import settings

patches = [mock.patch.object(settings, "LIMIT", 99),
           mock.patch("settings.Client.name", new="x")]
for patch in patches:
    patch.start()
ended = False
while True:
    if not ended and os.path.exists("end"):
        for patch in patches:
            patch.stop()
        ended = True
    print(ended, settings.version(), settings.LIMIT, settings.Client.name,
          len(mock._patch._active_patches), flush=True)
    time.sleep(0.05)
"""


# A module or class variable that a started patch holds, whose statement a save changes: the
# patch stays in force, and as it ends it binds back the saved value, as after a fresh run; a
# save that is rolled back leaves the patcher the value it held.
def test_a_patched_variable_takes_the_saved_value_once_the_patch_ends(project):
    module = project.file("settings.py", SETTINGS.format(limit=10, name="a", tail=""))
    project.file("main.py", PATCHED_VALUES)
    program = project.run("main.py")
    program.wait_for("False 10 99 x 2")
    program.save_until(module, SETTINGS.format(limit=20, name="b", tail=""), "False 20 99 x 2")
    program.save_until(module, SETTINGS.format(limit=30, name="c", tail="raise RuntimeError\n"),
                       "False 20 99 x 2")
    program.wait_for_error("RuntimeError")
    start = len(program.lines)
    (project.root / "end").write_text("")
    program.wait_for("True 20 20 b 0", after=start)
