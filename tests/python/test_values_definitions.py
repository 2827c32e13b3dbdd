"""Definitions beyond a plain `def` in the first column: coroutines, async methods and async
generators take their new code in place like functions; definitions added in a block at module
level (an `if`, a `try`) are made in the live module at the file's own lines and columns; a
function added in a branch that the model leaves out runs with the live module's globals."""
import asyncio
import pathlib
import sys
import traceback

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "values"))
from reloading import Reloader, described  # noqa: E402
from symbols import engine  # noqa: E402,F401 (fixture)

from tolvane.tolcore.core import errors  # noqa: E402

ASYNC = """\
import asyncio
import functools

def logged(fn):
    @functools.wraps(fn)
    async def wrapper(*args):
        return await fn(*args)
    return wrapper

async def fetch(x):
    await asyncio.sleep(0)
    return x + 1

@logged
async def decorated():
    return "old"

async def ticks(n):
    for i in range(n):
        yield i

class Client:
    async def get(self):
        return "old"

    async def stream(self):
        yield "old"
"""

NEW_ASYNC = (ASYNC.replace("return x + 1", "return x + 100")
             .replace('return "old"', 'return "new"').replace('yield "old"', 'yield "new"')
             .replace("yield i", "yield -i"))


def run(coroutine):
    return asyncio.run(coroutine)


async def collect(generator):
    return [item async for item in generator]


def results(m, client):
    return (run(m.fetch(1)), run(m.decorated()), run(collect(m.ticks(3))), run(client.get()),
            run(collect(client.stream())))


def test_coroutines_async_methods_and_async_generators_take_their_new_code_in_place(tmp_path,
                                                                                   engine):
    mod = Reloader(tmp_path, ASYNC)
    m = mod.module
    held = (m.fetch, m.decorated, m.ticks, m.Client.get, m.Client.stream)
    client = m.Client()
    # Started before the save: a running coroutine or generator keeps the code it started with.
    running = m.ticks(3)
    assert run(running.__anext__()) == 0
    assert results(m, client) == (2, "old", [0, 1, 2], "old", ["old"])

    actions = mod.reload(NEW_ASYNC)
    assert sorted(described(actions)) == [
        "Update DecoratedFunction: mod.decorated", "Update Function: mod.fetch",
        "Update Function: mod.ticks", "Update Method: mod.Client.get",
        "Update Method: mod.Client.stream"]
    assert (m.fetch, m.decorated, m.ticks, m.Client.get, m.Client.stream) == held
    assert results(m, client) == (101, "new", [0, -1, -2], "new", ["new"])
    assert run(collect(running)) == [1, 2]

    mod.rollback()
    assert results(m, client) == (2, "old", [0, 1, 2], "old", ["old"])


CLOSURE = ASYNC + """
def make():
    y = 1
    async def inner():
        return y
    return inner

inner = make()
"""


@pytest.mark.parametrize("edit, reason", [
    (lambda t: t.replace("async def fetch(x):\n    await asyncio.sleep(0)\n    return x + 1\n",
                         ""), "Function deleted"),
    # The new code of an async closure reads another variable of its function.
    (lambda t: t.replace("y = 1", "y, z = 1, 2").replace("return y", "return y + z"),
     "Changed closure"),
])
def test_async_functions_are_refused_where_functions_are(tmp_path, engine, edit, reason):
    mod = Reloader(tmp_path, CLOSURE)
    with pytest.raises(errors.ReloadFailure) as failure:
        mod.reload(edit(CLOSURE))
    assert failure.value.info["reason"] == reason
    assert run(mod.module.inner()) == 1 and run(mod.module.fetch(1)) == 2


def test_an_added_coroutine_is_made_in_the_live_module(tmp_path, engine):
    mod = Reloader(tmp_path, ASYNC)
    m = mod.module
    actions = mod.reload(ASYNC + "\nasync def added():\n    return await fetch(2)\n")
    assert described(actions) == ["Add Function: mod.added"]
    assert m.added.__globals__ is vars(m) and run(m.added()) == 3
    mod.rollback()
    assert not hasattr(m, "added")


BLOCKS = """\
import sys

if sys.platform:
    def f():
        return 1

try:
    import json
except ImportError:
    json = None
"""

# Added in the if block: a function whose nested function raises, with a multi-line string
# whose lines are indented less than the definition; in the try block, a class.
ADDED_IN_BLOCKS = BLOCKS.replace("        return 1\n", '''\
        return 1

    def g(a):
        def inner():
            return a / 0
        text = """first
second"""
        return text, inner
''').replace("    import json\n", '''\
    import json

    class Reader:
        def read(self):
            return "read"
''')


def line_of(text, line):
    return text.splitlines().index(line) + 1


def test_definitions_added_in_blocks_run_at_the_files_lines_and_columns(tmp_path, engine):
    mod = Reloader(tmp_path, BLOCKS)
    m = mod.module
    actions = mod.reload(ADDED_IN_BLOCKS)
    assert sorted(described(actions)) == ["Add Class: mod.Reader", "Add Function: mod.g"]
    assert m.g.__globals__ is vars(m) and m.Reader().read() == "read"
    text, inner = m.g(1)
    assert text == "first\nsecond"
    with pytest.raises(ZeroDivisionError) as raised:
        inner()
    frame = traceback.extract_tb(raised.value.__traceback__)[-1]
    raising = "            return a / 0"
    assert frame.filename == str(mod.path)
    assert (frame.lineno, frame.colno, frame.end_colno) == (
        line_of(ADDED_IN_BLOCKS, raising), raising.index("a / 0"), len(raising))
    assert m.g.__code__.co_firstlineno == line_of(ADDED_IN_BLOCKS, "    def g(a):")
    lines = {line for code in (m.g.__code__, inner.__code__)
             for _, _, line in code.co_lines() if line}
    assert min(lines) == m.g.__code__.co_firstlineno
    assert max(lines) == line_of(ADDED_IN_BLOCKS, "        return text, inner")
    assert m.Reader.read.__code__.co_firstlineno == line_of(ADDED_IN_BLOCKS,
                                                            "        def read(self):")
    mod.rollback()
    assert not hasattr(m, "g") and not hasattr(m, "Reader")


def test_a_decorator_added_to_a_definition_in_a_block_binds_a_value_made_in_the_live_module(
        tmp_path, engine):
    text = BLOCKS.replace("import sys\n", "import sys\n\ndef twice(fn):\n"
                          "    return lambda: 2 * fn()\n")
    mod = Reloader(tmp_path, text)
    m = mod.module
    kept = {"f": m.f}
    actions = mod.reload(text.replace("    def f():", "    @twice\n    def f():"))
    assert "DeepUpdate Function: mod.f" in described(actions)
    assert m.f() == 2 and kept["f"] is m.f and m.f.__globals__ is vars(m)
    mod.rollback()
    assert m.f() == 1 and kept["f"] is m.f


ELSE = """\
import sys

COUNT = [0]

if not sys.platform:
    pass
else:
    def base():
        return 1
"""

# The model leaves else branches out: the new function is the sandbox's own, made anew.
ADDED_IN_ELSE = ELSE + '''\
    def extra(step=1, *, scale=2):
        """Counts."""
        return COUNT[0] * scale + step
    extra.tag = "kept"
'''


def test_a_function_added_in_a_branch_left_out_of_the_model_runs_with_the_live_globals(
        tmp_path, engine):
    mod = Reloader(tmp_path, ELSE)
    m = mod.module
    actions = mod.reload(ADDED_IN_ELSE)
    assert described(actions) == ["Add Foreigner: mod.extra"]
    m.COUNT[0] = 5
    assert m.extra() == 11 and m.extra.__globals__ is vars(m)
    assert (m.extra.__doc__, m.extra.__defaults__, m.extra.__kwdefaults__, m.extra.tag,
            m.extra.__qualname__, m.extra.__module__) == ("Counts.", (1,), {"scale": 2}, "kept",
                                                          "extra", "mod")
    mod.rollback()
    assert not hasattr(m, "extra")


IMPORTING = """\
import json
from os import path as os_path

def other():
    return 1
"""


@pytest.mark.parametrize("added, made", [
    ("def g():\n    return json.dumps(os_path.sep)\n", "Add Function: mod.g"),
    ("if True:\n    def g():\n        return json.dumps(os_path.sep)\n", "Add Function: mod.g"),
    ("class G:\n    def get(self):\n        return json.dumps(os_path.sep)\n", "Add Class: mod.G"),
])
def test_a_definition_made_in_the_live_module_is_compiled_as_the_whole_file_is(
        tmp_path, engine, added, made):
    # The compiler calls a method of a module that the file imports as an attribute load: the
    # definition compiled alone must know the file's imports, or the next save, which compiles
    # the whole file, finds its code changed and lists it again ("Move Function: mod.g").
    mod = Reloader(tmp_path, IMPORTING)
    text = IMPORTING + added
    assert described(mod.reload(text)) == [made]
    assert described(mod.reload(text.replace("return 1", "return 2"))) == [
        "Update Function: mod.other"]
