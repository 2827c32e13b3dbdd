"""Functions behind wrappers: decorated, cached, returned as objects by decorators, lambdas and
functions bound under another name."""
import functools
import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "values"))
from reloading import Reloader, described  # noqa: E402
from symbols import engine  # noqa: E402,F401 (fixture)

from tolvane.tolcore.core import errors  # noqa: E402
from tolvane.tolcore.objects import values  # noqa: E402

HELPERS = """\
import functools

def log(message):
    print(message)

def plain(fn):
    def wrapper(*args):
        return fn(*args)
    return wrapper

def with_callback(fn, on_call=log):
    # the wrapper's first cell holds the callback, not the decorated function
    def wrapper(*args):
        on_call("called")
        return fn(*args)
    return wrapper

def wraps(fn):
    @functools.wraps(fn)
    def wrapper(*args):
        return fn(*args)
    return wrapper

class Registered:
    def __init__(self, fn):
        self.handler = fn
    def __call__(self, *args):
        return self.handler(*args)
"""

# The decorators live in a module of their own, which the reloaded module imports from.
DECORATORS = "import functools\nfrom helpers import plain, with_callback, wraps, Registered\n"


@pytest.fixture(autouse=True)
def helpers(tmp_path, monkeypatch):
    (tmp_path / "helpers.py").write_text(HELPERS)
    monkeypatch.syspath_prepend(str(tmp_path))
    yield
    sys.modules.pop("helpers", None)


@pytest.mark.parametrize("decorators, kind", [
    ("@plain", "DecoratedFunction"), ("@with_callback", "DecoratedFunction"),
    ("@wraps", "DecoratedFunction"), ("@wraps\n@plain", "DecoratedFunction"),
    ("@plain\n@wraps", "DecoratedFunction"),
    # the cache forgets what the old code computed, on the update and on its rollback
    ("@functools.lru_cache", "CachedFunction"), ("@plain\n@functools.lru_cache", "DecoratedFunction"),
])
def test_a_decorated_body_is_patched_inside_the_live_wrapper(tmp_path, engine, decorators, kind):
    text = DECORATORS + f"\n{decorators}\ndef f(x):\n    return x + 1\n"
    mod = Reloader(tmp_path, text)
    wrapper = mod.module.f
    assert wrapper(1) == 2
    assert mod.tree()["f"].type_name == kind
    actions = mod.reload(text.replace("x + 1", "x + 2"))
    assert described(actions) == [f"Update {kind}: mod.f"]
    assert mod.module.f is wrapper and wrapper(1) == 3
    mod.rollback()
    assert wrapper(1) == 2




@pytest.mark.parametrize("decorators, copies", [
    # functools.wraps and the cache copy the docstring; a plain wrapper keeps its own
    ("@wraps", True), ("@functools.lru_cache", True), ("@wraps\n@wraps", True), ("@plain", False),
    ("@wraps\n@plain", False),  # it copied the plain wrapper's docstring: there is none
])
def test_a_wrapper_that_copied_the_docstring_takes_the_new_one(tmp_path, engine, decorators,
                                                                copies):
    text = DECORATORS + f'\n{decorators}\ndef f(x):\n    """old"""\n    return x\n'
    mod = Reloader(tmp_path, text)
    wrapper = mod.module.f
    own = wrapper.__doc__
    mod.reload(text.replace('"""old"""', '"""new"""'))
    assert wrapper.__doc__ == ("new" if copies else own)
    mod.rollback()
    assert wrapper.__doc__ == own


@pytest.mark.parametrize("decorators, kind, forgets", [
    # the cache forgets what it computed from the old constant
    ("@functools.lru_cache", "CachedFunction", ["Update CachedFunction: mod.f"]),
    ("@wraps", "DecoratedFunction", []),
])
def test_a_wrapped_function_that_a_save_moves_keeps_its_place_behind_the_wrapper(
        tmp_path, engine, decorators, kind, forgets):
    # A definition added above it moves it: the move gives it code of other lines, which the
    # search behind the wrapper must not lose, in the move and in its rollback.
    text = DECORATORS + f"RATE = 0\n\n{decorators}\ndef f(x):\n    return x + RATE\n"
    moved = text.replace("RATE = 0\n", "RATE = 0\n\ndef extra():\n    return 1\n")
    mod = Reloader(tmp_path, text)
    wrapper = mod.module.f
    assert described(mod.reload(moved)) == ["Add Function: mod.extra", f"Move {kind}: mod.f"]
    mod.rollback()
    assert mod.tree()["f"].type_name == kind and "__code__" not in vars(wrapper)
    assert described(mod.reload(moved)) == ["Add Function: mod.extra", f"Move {kind}: mod.f"]
    actions = mod.reload(moved.replace("RATE = 0", "RATE = 5"))
    assert described(actions) == ["Update Variable: mod.RATE"] + forgets
    assert mod.module.f is wrapper and wrapper(1) == 6


def test_an_object_returned_by_a_decorator_keeps_its_identity(tmp_path, engine):
    text = DECORATORS + "\n@Registered\ndef handle(x):\n    return x\n"
    mod = Reloader(tmp_path, text)
    holder = mod.module.handle
    node = mod.tree()["handle"]
    assert node.type_name == "DecoratedFunctionObject" and node.get_function() is holder.handler
    mod.reload(text.replace("return x\n", "return -x\n"))
    assert mod.module.handle is holder and holder(1) == -1


@pytest.mark.parametrize("value, kind", [
    ("42", "Variable"),                       # a decorator that returned a plain value
    ("object()", "Variable"),                 # an object that holds no function
    ("functools.lru_cache(len)", "Variable"),  # a cache of something that is not a function
])
def test_a_decorator_that_returns_no_function_leaves_the_tree_whole(tmp_path, engine, value, kind):
    text = f"import functools\n@(lambda fn: {value})\ndef f():\n    pass\nafter = 1\n"
    mod = Reloader(tmp_path, text)
    node = mod.tree()
    assert node["f"].type_name == kind and "after" in node.children
    assert "Update Variable: mod.after" in described(mod.reload(text.replace("after = 1",
                                                                            "after = 2")))


def test_a_changed_lambda_takes_the_new_code_in_place(tmp_path, engine):
    mod = Reloader(tmp_path, "scale = lambda x, k=2: x * k\n")
    scale = mod.module.scale
    assert mod.tree()["scale"].type_name == "Lambda"
    assert described(mod.reload("scale = lambda x, k=2: x * k\n")) == []
    actions = mod.reload("scale = lambda x, k=3: x * k + 1\n")
    assert described(actions) == ["Update Lambda: mod.scale"]
    assert mod.module.scale is scale and scale(1) == 4
    mod.rollback()
    assert scale(1) == 2


@pytest.mark.parametrize("text, get, args, action", [
    ("scale = lambda x: 1 / x\n", lambda m: m.scale, (0,), "Move Lambda: mod.scale"),
    ("class K:\n    scale = lambda self, x: 1 / x\n", lambda m: m.K.scale, (None, 0),
     "Move LambdaMethod: mod.K.scale"),
], ids=["module", "class"])
def test_a_lambda_whose_text_only_moved_takes_the_code_of_its_new_lines(tmp_path, engine, text,
                                                                          get, args, action):
    # Its tracebacks and `inspect.getsource` then show the lines the file holds now.
    mod = Reloader(tmp_path, text)
    scale = get(mod.module)
    first = scale.__code__.co_firstlineno
    assert described(mod.reload("# one\n# two\n" + text)) == [action]
    assert get(mod.module) is scale and scale.__code__.co_firstlineno == first + 2
    with pytest.raises(ZeroDivisionError) as raised:
        scale(*args)
    assert raised.traceback[-1].lineno + 1 == first + 2
    mod.rollback()
    assert scale.__code__.co_firstlineno == first


def test_a_lambda_that_became_a_def_binds_its_name_to_the_definition(tmp_path, engine):
    # As a definition that became a lambda does: the name and the references to the lambda
    # take the definition's function, and the rollback gives them the lambda back.
    mod = Reloader(tmp_path, "scale = lambda x: x\n")
    scale = mod.module.scale
    held = {"scale": scale}
    assert described(mod.reload("def scale(x):\n    return x * 3\n")) == [
        "DeepUpdate Lambda: mod.scale"]
    assert mod.module.scale.__name__ == "scale" and mod.module.scale(1) == 3
    assert held["scale"] is mod.module.scale
    mod.rollback()
    assert mod.module.scale is scale and held["scale"] is scale


def test_lambda_matching_takes_real_functions_only():
    assert values.Lambda.matches(key="k", py_obj=lambda: 0)
    assert not values.Lambda.matches(key="k", py_obj=staticmethod(lambda: 0))
    assert not values.Lambda.matches(key="k", py_obj=len)
    assert values.Lambda.match_weight() == 20


MOCKED = """\
def make():
    def inner():
        return 1
    return inner

handler = make()
"""


def test_a_function_under_another_name_is_rebound_only_when_it_differs(tmp_path, engine):
    mod = Reloader(tmp_path, MOCKED)
    handler = mod.module.handler
    assert mod.tree()["handler"].type_name == "MockedFunction"
    assert described(mod.reload(MOCKED)) == []
    assert mod.module.handler is handler
    mod.reload(MOCKED + "handler.tag = 'new'\n")
    assert mod.module.handler is not handler and mod.module.handler.tag == "new"
    mod.rollback()
    assert mod.module.handler is handler
    # New code is a new value too; the function bound is made over the live module's globals.
    mod.reload(MOCKED.replace("return 1", "return 2"))
    assert mod.module.handler() == 2 and mod.module.handler.__globals__ is vars(mod.module)


def test_which_function_kind_takes_a_value(tmp_path, engine):
    text = DECORATORS + """
@plain
def decorated():
    pass

@functools.lru_cache
def cached():
    pass

@Registered
def registered():
    pass

def plain_def():
    pass

lam = lambda: 0
alias = plain_def
make_lambda = (lambda f: (lambda: f()))(plain_def)
"""
    node = Reloader(tmp_path, text).tree()
    kinds = {name: node[name].type_name for name in (
        "decorated", "cached", "registered", "plain_def", "lam", "alias", "make_lambda")}
    assert kinds == {"decorated": "DecoratedFunction", "cached": "CachedFunction",
                     "registered": "DecoratedFunctionObject", "plain_def": "Function",
                     "lam": "Lambda", "alias": "Reference", "make_lambda": "DecoratedFunction"}
    assert node["make_lambda"].get_function() is node["plain_def"].py_obj
    assert [values.CachedFunction.match_weight(), values.DecoratedFunction.match_weight(),
            values.DecoratedFunctionObject.match_weight()] == [40, 30, 30]
    assert functools  # the cached kind checks functools._lru_cache_wrapper
