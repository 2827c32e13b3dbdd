"""Saved definitions of every form reach the running program: an asyncio service's coroutines,
async methods and async generators, definitions added in blocks at module level (also in blocks
that the engine does not model, where they still run with the live module's globals), a
definition's name that the text rebinds to another function, a name bound to a function of that
name by a statement that is no definition, and the notice of a save that
deletes a function or a class."""

SERVICE = """
import asyncio
import functools

def logged(fn):
    @functools.wraps(fn)
    async def wrapper(*args):
        return await fn(*args)
    return wrapper

async def handle():
    await asyncio.sleep(0)
    return 1

@logged
async def decorated():
    return 1

async def ticks():
    while True:
        yield 1

class Worker:
    async def step(self):
        return 1

    async def stream(self):
        yield 1
"""

SERVICE_MAIN = """
import asyncio
import service

async def first(generator):
    async for item in generator:
        return item

async def main():
    # Taken once, at the start, and used ever after.
    handle, ticks = service.handle, service.ticks
    worker = service.Worker()
    step = worker.step
    running = service.ticks()
    while True:
        values = [await service.handle(), await handle(), await service.decorated(),
                  await worker.step(), await step(), await first(worker.stream()),
                  await first(ticks()), await running.__anext__()]
        print("value", *values, flush=True)
        await asyncio.sleep(0.05)

asyncio.run(main())
"""


def test_an_asyncio_service_picks_up_edited_coroutines_and_async_generators(project):
    module = project.file("service.py", SERVICE)
    project.file("main.py", SERVICE_MAIN)
    program = project.run("main.py")
    program.wait_for("value 1 1 1 1 1 1 1 1")
    # New calls run the new code; the generator that was running goes on with the code it
    # started with.
    program.save_until(module, SERVICE.replace("1", "2"), "value 2 2 2 2 2 2 2 1")
    assert program.proc.poll() is None


BLOCKS = """
import sys

def twice(fn):
    return lambda: 2 * fn()

if sys.platform:
    def f():
        return 1

try:
    import json
except ImportError:
    json = None
"""

# Added in the if block: a function that tells its line, and a decorator on f; in the try block,
# a class.
ADDED_IN_BLOCKS = BLOCKS.replace("""    def f():
        return 1
""", """    @twice
    def f():
        return 1

    def where():
        return sys._getframe().f_lineno
""").replace("    import json\n", """    import json

    class Reader:
        def read(self):
            return 3
""")

LOOP = """
import time
import {module}

while True:
    print("value", {values}, flush=True)
    time.sleep(0.05)
"""


def test_definitions_added_in_if_and_try_blocks_reach_the_running_program(project):
    module = project.file("m.py", BLOCKS)
    values = 'm.f(), getattr(m, "where", int)(), hasattr(m, "Reader") and m.Reader().read()'
    project.file("main.py", LOOP.format(module="m", values=values))
    program = project.run("main.py")
    program.wait_for("value 1 0 False")
    line = ADDED_IN_BLOCKS.splitlines().index("        return sys._getframe().f_lineno") + 1
    program.save_until(module, ADDED_IN_BLOCKS, f"value 2 {line} 3")
    assert "Error" not in program.stderr


# The program sets lib.COUNT each tick and asks each function it names whether it reads that
# value: a function run with another module's globals reads a stale copy of COUNT.
TICKS = """
import time
import lib

held = lib.base
tick = 0
while True:
    tick += 1
    lib.COUNT[0] = tick
    found = [getattr(lib, name, None) for name in {names}]
    print("value", held(), *[f and f(tick) for f in found], flush=True)
    time.sleep(0.05)
"""

IN_WITH = """
import contextlib

COUNT = [0]

with contextlib.suppress(Exception):
    def base():
        return "base"
"""

ADDED_IN_WITH = IN_WITH + """
with contextlib.suppress(Exception):
    def extra(expected):
        return COUNT[0] == expected
"""

EDITED_IN_WITH = ADDED_IN_WITH.replace('"base"', '"edited"').replace(
    "return COUNT[0] == expected", 'return "edited" if COUNT[0] == expected else "stale"')


def test_functions_added_and_edited_in_with_blocks_run_in_the_live_module(project):
    module = project.file("lib.py", IN_WITH)
    project.file("main.py", TICKS.format(names=["extra"]))
    program = project.run("main.py")
    program.wait_for("value base None")
    program.save_until(module, ADDED_IN_WITH, "value base True")
    # The function the program took at its start gets the new code too.
    program.save_until(module, EDITED_IN_WITH, "value edited edited")
    assert "Error" not in program.stderr


IN_ELSE = """
import sys

COUNT = [0]

if not sys.platform:
    pass
else:
    def base():
        return "base"
"""

# An else branch and a top-level loop, which the engine leaves out of its model of the file.
ADDED_IN_ELSE = IN_ELSE + """
    def extra(expected):
        return COUNT[0] == expected

for _ in range(1):
    def looped(expected):
        return COUNT[0] == expected
"""


def test_functions_added_in_blocks_left_out_of_the_model_run_with_the_live_globals(project):
    module = project.file("lib.py", IN_ELSE)
    project.file("main.py", TICKS.format(names=["extra", "looped"]))
    program = project.run("main.py")
    program.wait_for("value base None None")
    program.save_until(module, ADDED_IN_ELSE, "value base True True")
    assert "Error" not in program.stderr


REBOUND = """
SUFFIX = ""

def fast():
    return "{text}" + SUFFIX

def faster():
    return "faster"

tick = {binding}faster
"""

REBOUND_MAIN = """
import time

import lib

lib.SUFFIX = "!"
while True:
    print("value", lib.tick(), lib.fast(), lib.fast is lib.faster, flush=True)
    time.sleep(0.05)
"""


def test_a_name_the_text_rebinds_to_another_function_follows_saves_of_its_binding(project):
    # As a fresh run binds them: the definition's own function once `fast = faster` is gone,
    # running in the live module (the program's SUFFIX), then edited in place; and the other
    # function again when the rebinding comes back.
    module = project.file("lib.py", REBOUND.format(text="fast", binding="fast = "))
    project.file("main.py", REBOUND_MAIN)
    program = project.run("main.py")
    program.wait_for("value faster faster True")
    program.save_until(module, REBOUND.format(text="fast", binding=""), "value faster fast! False")
    program.save_until(module, REBOUND.format(text="quick", binding=""),
                       "value faster quick! False")
    program.save_until(module, REBOUND.format(text="quick", binding="fast = "),
                       "value faster faster True")
    assert "Error" not in program.stderr


ALIASED = """
import helpers

SUFFIX = "{suffix}"

def make():
    def handler():
        return "made" + SUFFIX
    return handler

def value():
    return {body}
{added}"""

ALIASED_MAIN = """
import time

import lib

while True:
    print("value", lib.value(), flush=True)
    time.sleep(0.05)
"""


def test_a_name_a_save_binds_to_a_function_of_that_name_without_defining_it_is_added(project):
    # `helper = helpers.helper` and `handler = make()` (whose function is named `handler`) are
    # no definitions of the file to run: the name takes the value as a fresh run binds it, the
    # made one reading the live module's names, and follows later saves.
    project.file("helpers.py", "def helper():\n    return 'helped'\n")
    module = project.file("lib.py", ALIASED.format(suffix="", body="'v1'", added=""))
    project.file("main.py", ALIASED_MAIN)
    program = project.run("main.py")
    program.wait_for("value v1")
    added = "helper = helpers.helper\nhandler = make()\n"
    program.save_until(module, ALIASED.format(suffix="", body="helper() + handler()", added=added),
                       "value helpedmade")
    program.save_until(module, ALIASED.format(suffix="!", body="helper() + handler()", added=added),
                       "value helpedmade!")
    program.save_until(project.root / "helpers.py", "def helper():\n    return 'aided'\n",
                       "value aidedmade!")
    assert "error" not in program.stderr.lower(), program.describe()


SHOP = """
def helper():
    return 1

def total():
    return helper() + 1

class Cart:
    pass
"""



def test_a_save_that_deletes_a_function_or_a_class_names_it_in_the_notice(project):
    module = project.file("shop.py", SHOP)
    project.file("main.py", LOOP.format(module="shop", values="shop.total()"))
    program = project.run("main.py")
    program.wait_for("value 2")
    without_helper = SHOP.replace("def helper():\n    return 1\n", "").replace(
        "helper() + 1", "10")
    project.file("shop.py", without_helper)
    program.wait_for_error("Function deleted: shop.helper. ")
    program.wait_for("value 2", after=len(program.lines))
    project.file("shop.py", SHOP.replace("class Cart:\n    pass\n", ""))
    program.wait_for_error("Class Deleted: shop.Cart. ")
    assert program.stderr.count("rolled back") == 2
    # A save that can be applied after both.
    program.save_until(module, SHOP.replace("helper() + 1", "helper() + 5"), "value 6")
