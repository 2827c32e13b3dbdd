"""Module-level functions across reloads: edited, moved, given new defaults, decorated anew,
rebound, added and deleted, each change rolled back with the identities it had."""
import pathlib
import sys
import traceback

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "module"))
sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "values"))
from engine import crash_reports, project, write  # noqa: E402,F401 (fixtures)
from reloading import Reloader, described  # noqa: E402
from symbols import engine  # noqa: E402,F401 (fixture)

from tolvane.tolcore.core import errors  # noqa: E402
from tolvane.tolcore.objects import values  # noqa: E402
from tolvane.tolcore.utils.anonymizer import anonymizer  # noqa: E402

BASE = """\
COUNT = 0

def helper():
    return "old helper"

def f(x, y=1, *, k=10):
    \"\"\"old doc\"\"\"
    return x + y + k

def caller():
    total = 0
    for i in range(50):
        total += f(i)
    return total
"""


@pytest.fixture
def mod(tmp_path, engine):
    return Reloader(tmp_path, BASE)


def test_an_edited_body_runs_in_the_same_function_object(mod):
    m = mod.module
    f, taken = m.f, m.f
    for _ in range(20):  # let the interpreter specialise the call site in caller()
        m.caller()
    code = f.__code__
    actions = mod.reload(BASE.replace("return x + y + k", "return x * 100"))
    assert described(actions) == ["Update Function: mod.f"]
    assert type(actions[0]) is values.Function.Update
    assert m.f is f is taken and taken(2) == 200
    assert m.caller() == sum(i * 100 for i in range(50))
    mod.rollback()
    assert m.f is f and f.__code__ is code and taken(2) == 13
    assert m.caller() == sum(i + 11 for i in range(50))


@pytest.mark.parametrize("edit, expected", [
    # the function's text unchanged, its code moved down two lines
    (lambda t: "\n\n" + t, ["Move Function: mod.helper", "Move Function: mod.f",
                            "Move Function: mod.caller"]),
    # lines added below f: only caller moves
    (lambda t: t.replace("def caller", "\n\ndef caller"), ["Move Function: mod.caller"]),
    # a comment inside the body is a change of text
    (lambda t: t.replace('    return "old helper"', '    # note\n    return "old helper"'),
     ["Update Function: mod.helper", "Move Function: mod.f", "Move Function: mod.caller"]),
    (lambda t: t, []),
])
def test_what_an_edit_yields(mod, edit, expected):
    assert described(mod.reload(edit(BASE))) == expected


def test_a_definition_the_program_rebound_to_another_modules_function_is_left_alone(mod):
    # A plugin's patch (`mod.helper = plugin.helper`): the save edits the definition, which no
    # longer holds the name; the plugin's function keeps its own code, and the patch stays.
    m = mod.module
    namespace = {}
    exec("def helper():\n    return 'patched'\n", namespace)
    m.helper = patched = namespace["helper"]
    code = patched.__code__
    actions = mod.reload(BASE.replace('"old helper"', '"new helper"'))
    assert described(actions) == []
    assert m.helper is patched and patched.__code__ is code and m.helper() == "patched"


def test_a_move_takes_the_new_line_numbers_and_gives_them_back(mod):
    f = mod.module.f
    first = f.__code__.co_firstlineno
    actions = mod.reload("\n\n" + BASE)
    assert type(actions[1]) is values.Function.Move
    assert f.__code__.co_firstlineno == first + 2
    mod.rollback()
    assert f.__code__.co_firstlineno == first



MOVED = """\
LIMIT = 3

def top():
    return 1

def remember(key, seen={}, *, order=[]):
    seen[key] = True
    order.append(key)
    return len(seen)

def limited(n=LIMIT):
    return n
"""


@pytest.mark.parametrize("edit, limit", [
    (lambda t: t.replace("return 1", "x = 1\n    return x"), 3),
    # a name the defaults read was rebound as well: the moved definition takes the new default
    (lambda t: t.replace("return 1", "x = 1\n    return x").replace("LIMIT = 3", "LIMIT = 4"), 4),
])
def test_a_moved_definition_keeps_the_defaults_the_program_filled(tmp_path, engine, edit, limit):
    mod = Reloader(tmp_path, MOVED)
    m = mod.module
    m.remember("a")
    seen, order = m.remember.__defaults__[0], m.remember.__kwdefaults__["order"]
    actions = mod.reload(edit(MOVED))
    assert "Move Function: mod.remember" in described(actions)
    assert m.remember.__defaults__[0] is seen and m.remember.__kwdefaults__["order"] is order
    assert m.remember("b") == 2 and m.limited() == limit
    mod.rollback()
    assert m.remember.__defaults__[0] is seen and m.limited() == 3


SENTINELS = """\
import enum
import functools

_MISSING = object()
LIMIT = 3


class S(enum.Enum):
    A = 1
    B = 2


def logged(fn):
    @functools.wraps(fn)
    def wrapper(*args, **kwargs):
        return fn(*args, **kwargs)
    return wrapper


def get(key, default=_MISSING, *, fallback=_MISSING):
    return "old"


def remember(key, seen={}):
    seen[key] = True
    return "old"


def step(state=S.A):
    return "old"


def limited(n=LIMIT):
    return "old"


@logged
def fetch(key, default=_MISSING):
    return "old"


pick = lambda key, default=_MISSING: "old"


class Store:
    def get(self, key, default=_MISSING):
        return "old"
"""


def live_defaults(m):
    """Which defaults are the live module's own values."""
    return {"get": m.get.__defaults__[0] is m.get.__kwdefaults__["fallback"] is m._MISSING,
            "step": m.step.__defaults__[0] is m.S.A,
            "fetch": m.fetch.__wrapped__.__defaults__[0] is m._MISSING,
            "pick": m.pick.__defaults__[0] is m._MISSING,
            "method": m.Store.get.__defaults__[0] is m._MISSING}


def with_parameter(text):
    for header in ("key, default=_MISSING, *", "seen={}", "state=S.A", "n=LIMIT",
                   "fetch(key, default=_MISSING", "self, key, default=_MISSING"):
        text = text.replace(header, header + ", extra=0")
    return text.replace("default=_MISSING: ", "default=_MISSING, extra=0: ")


@pytest.mark.parametrize("edit, seen_kept, limit", [
    # only the bodies: the live defaults stay, the dictionary the program filled too
    (lambda t: t.replace('"old"', '"new"'), True, 3),
    # a name the header reads is rebound: the new default comes, the others stay
    (lambda t: t.replace('"old"', '"new"').replace("LIMIT = 3", "LIMIT = 4"), True, 4),
    # a parameter added to each header: the new defaults, those read from the module's names
    # being its live values (a literal is the new run's, as in a fresh run)
    (lambda t: with_parameter(t).replace('"old"', '"new"'), False, 3),
])
def test_an_edited_function_takes_the_live_values_of_the_names_its_defaults_read(
        tmp_path, engine, edit, seen_kept, limit):
    mod = Reloader(tmp_path, SENTINELS)
    m = mod.module
    m.remember("a")
    seen = m.remember.__defaults__[0]
    actions = described(mod.reload(edit(SENTINELS)))
    assert actions.count("Update Function: mod.limited") == 1
    assert (m.get("k"), m.fetch("k"), m.pick("k"), m.Store().get("k")) == ("new",) * 4
    assert live_defaults(m) == dict.fromkeys(live_defaults(m), True)
    assert (m.remember.__defaults__[0] is seen, m.limited.__defaults__[0]) == (seen_kept, limit)
    mod.rollback()
    assert m.get("k") == "old" and live_defaults(m) == dict.fromkeys(live_defaults(m), True)
    assert m.remember.__defaults__[0] is seen and m.limited.__defaults__ == (3,)


LAMBDAS = """\
LIMIT = 3
limited = lambda n=LIMIT: n
keyword = lambda *, n=LIMIT: n


class Box:
    size = lambda self, n=LIMIT: n
"""


def test_lambdas_take_the_defaults_a_rebound_name_gives_them(tmp_path, engine):
    # Evaluated as their statements ran, as a definition's defaults are; in place, so that a
    # lambda the program holds follows too.
    mod = Reloader(tmp_path, LAMBDAS)
    m = mod.module
    held = m.limited
    mod.reload(LAMBDAS.replace("LIMIT = 3", "LIMIT = 4"))
    assert (m.limited(), m.keyword(), m.Box().size(), held()) == (4, 4, 4, 4)
    assert m.limited is held
    mod.rollback()
    assert (m.limited(), m.keyword(), m.Box().size()) == (3, 3, 3)


def test_defaults_docstring_and_annotations_follow_the_code(mod):
    f = mod.module.f
    before = (f.__defaults__, f.__kwdefaults__, f.__doc__, f.__annotations__)
    mod.reload(BASE.replace("def f(x, y=1, *, k=10):", "def f(x: int, y=2, *, k=20) -> int:")
               .replace("old doc", "new doc"))
    assert mod.module.f is f
    assert (f(1), f.__defaults__, f.__kwdefaults__, f.__doc__) == (23, (2,), {"k": 20}, "new doc")
    assert f.__annotations__ == {"x": int, "return": int}
    mod.rollback()
    assert (f.__defaults__, f.__kwdefaults__, f.__doc__, f.__annotations__) == before
    assert f(1) == 12


OVERLOADED = """\
import typing
from typing import overload


@overload
def conv(x: int) -> str: ...
@typing.overload
def conv(x: str) -> int:
    \"\"\"A stub.\"\"\"
    ...
def conv(x, base=10):
    \"\"\"old doc\"\"\"
    return str(x) + str(base)


class Parser:
    @overload
    def parse(self, x: int) -> int: ...
    @overload
    def parse(self, x: str) -> str: ...
    def parse(self, x, scale=1):
        return x * scale


def other():
    return 1
"""


def test_an_overloaded_function_is_its_implementation_below_the_stubs(tmp_path, engine):
    # The stubs of `typing.overload` define nothing: the name is the implementation's, whose
    # edits of its defaults and docstring apply, and which an edit elsewhere leaves alone.
    mod = Reloader(tmp_path, OVERLOADED)
    m = mod.module
    conv, parse = m.conv, m.Parser.parse
    edited = OVERLOADED.replace("base=10", "base=16").replace("old doc", "new doc").replace(
        "scale=1", "scale=3")
    assert sorted(described(mod.reload(edited))) == ["Update Function: mod.conv",
                                                     "Update Method: mod.Parser.parse"]
    assert m.conv is conv and (conv(1), conv.__doc__) == ("116", "new doc")
    assert m.Parser.parse is parse and m.Parser().parse(2) == 6
    assert described(mod.reload(edited.replace("return 1", "return 2"))) == [
        "Update Function: mod.other"]


def test_a_deleted_function_fails_the_reload_with_its_anonymised_name(mod):
    with pytest.raises(errors.ReloadFailure) as failure:
        mod.reload(BASE.replace("def helper():\n    return \"old helper\"\n", ""))
    assert failure.value.info == {"reason": "Function deleted",
                                  "function": str(anonymizer.anonymize_dotted("mod.helper"))}
    assert "helper" not in failure.value.info["function"]
    assert mod.module.helper() == "old helper"


def test_new_code_with_other_free_variables_is_refused_before_anything_changes(tmp_path, engine):
    text = """\
    def make():
        y = 1
        def thing():
            return y
        return thing
    thing = make()
    def other():
        return 1
    """
    mod = Reloader(tmp_path, text)
    changed = text.replace("y = 1", "y, z = 1, 2").replace("return y", "return y + z")
    with pytest.raises(errors.ReloadFailure) as failure:
        mod.compare(changed.replace("return 1", "return 2"))
    assert failure.value.info["reason"] == "Changed closure"
    assert failure.value.info["function"] == str(anonymizer.anonymize_dotted("mod.thing"))
    assert mod.module.thing() == 1 and mod.module.other() == 1


DECORATED = BASE.replace("def f(", "@trace\ndef f(").replace("COUNT = 0", """\
COUNT = 0

def trace(fn):
    def traced(*args, **kwargs):
        traced.calls += 1
        return fn(*args, **kwargs)
    traced.calls = 0
    return traced
""")


def test_a_new_decorator_binds_a_value_made_in_the_live_module(tmp_path, engine):
    counting = "    global COUNT\n    COUNT += 1\n    return helper()"
    mod = Reloader(tmp_path, BASE.replace("    return x + y + k", counting))
    m = mod.module
    kept = [m.f]  # a list: the deep update rewrites dictionaries and frame locals, not lists
    elsewhere = {"f": m.f}
    decorated = DECORATED.replace("    return x + y + k", counting)
    actions = mod.reload(decorated)
    assert "DeepUpdate Function: mod.f" in described(actions)
    assert m.f is not kept[0] and elsewhere["f"] is m.f
    assert m.f.__globals__ is vars(m)  # made in the live module, not in the sandbox
    mod.rollback()
    assert m.f is kept[0] and elsewhere["f"] is kept[0]
    # Again, then an edit of helper: f sees it, and its global writes reach the live module.
    mod.reload(decorated)
    mod.reload(decorated.replace('"old helper"', '"new helper"'))
    assert m.f(1) == "new helper" and m.COUNT == 1 and m.f.calls == 1


@pytest.mark.parametrize("replacement, check", [
    ("f = 5\n", lambda value: value == 5),
    ("class f:\n    pass\n", lambda value: isinstance(value, type)),
])
def test_a_name_that_no_longer_holds_a_function_is_replaced_everywhere(mod, replacement, check):
    m = mod.module
    kept = [m.f]
    holder = {"f": m.f}
    start = BASE.index("def f(")
    end = BASE.index("def caller")
    actions = mod.reload(BASE[:start] + replacement + "\n" + BASE[end:])
    assert described(actions)[0] == "DeepUpdate Function: mod.f"
    assert check(m.f) and holder["f"] is m.f
    if isinstance(m.f, type):
        assert m.f is not mod.sandbox.f  # made in the live module
    mod.rollback()
    assert m.f is kept[0] and holder["f"] is kept[0]


REBOUND = """\
COUNT = [0]


def tick():
    return "tick"


def fast():
    COUNT[0] += 1
    return "fast"
"""


@pytest.mark.parametrize("edit", [
    # a later statement rebinds the defined name; or the statement takes its definition's place
    lambda t: t + "\n\ntick = fast\n",
    lambda t: t.replace('def tick():\n    return "tick"\n\n\n', "") + "\n\ntick = fast\n",
])
def test_a_name_saved_to_hold_another_function_of_its_module_holds_the_live_one(project, tmp_path,
                                                                                edit):
    path = write(tmp_path, "jobs.py", REBOUND)
    module, _ = project.import_file(path, "jobs")
    held = {"run": module.tick}
    path.write_text(edit(REBOUND))
    project.apply(path)
    # As a fresh run binds it: the module's other function, on the module's own state.
    assert module.tick() == "fast" and module.COUNT == [1]
    assert module.tick is module.fast and held["run"] is module.fast
    assert module.tick.__globals__ is vars(module)


ADDED = BASE + """
@register
def g(a: Undefined) -> None:
    raise ValueError(a)
"""


def test_an_added_function_is_made_in_the_live_module_with_the_files_line_numbers(tmp_path,
                                                                                   engine):
    header = "from __future__ import annotations\nREGISTRY = []\ndef register(fn):\n" \
             "    REGISTRY.append(fn)\n    return fn\n"
    mod = Reloader(tmp_path, header + BASE)
    m = mod.module
    actions = mod.reload(header + ADDED)
    assert described(actions) == ["Add Function: mod.g"]
    assert type(actions[0]) is values.Function.Add
    assert m.g.__globals__ is vars(m) and m.REGISTRY == [m.g]
    assert m.g.__annotations__ == {"a": "Undefined", "return": "None"}
    with pytest.raises(ValueError) as raised:
        m.g(1)
    frame = traceback.extract_tb(raised.value.__traceback__)[-1]
    assert frame.filename == str(mod.path) and frame.line == "raise ValueError(a)"
    assert frame.lineno == (header + ADDED).splitlines().index("    raise ValueError(a)") + 1
    mod.rollback()
    assert not hasattr(m, "g")


def test_an_added_function_whose_decorator_fails_rolls_back_cleanly(mod):
    with pytest.raises(NameError):
        mod.reload(ADDED)
    assert not hasattr(mod.module, "g")


def test_the_kind_of_a_function(mod):
    node = mod.tree()
    f = node["f"]
    assert type(f) is values.Function and f.get_function() is mod.module.f
    assert f.orig_code is mod.module.f.__code__ and f.function_code() is f.orig_code
    assert (values.Function.type_name, values.Function.match_weight()) == ("Function", 10)
    assert values.Function.container_class() == [type(node)]
    assert values.Function.container_class() is not values.Function.container_class()
    import functools
    matches = [values.Function.matches(key="k", py_obj=v) for v in
               (len, mod.module.f, lambda: 0, functools.partial(mod.module.f), str, "x".upper)]
    assert matches == [False, True, True, False, False, False]
    assert f.holds_value("f", mod.module.f) and not f.holds_value("f", mod.module.helper)
    assert f.patched_attributes() == ["__code__", "__defaults__", "__kwdefaults__", "__doc__",
                                      "__annotations__"]
    assert f.public_view().fullname == "mod.f" and type(f.public_view()).__name__ == "Function"


MAKER = """\
def logged(fn):
    def wrapper(*args):
        return "L" + fn(*args)
    return wrapper

def counter(start):
    def step():
        return start + 1
    return step

@logged
def greet(name):
    return "hi " + name
"""


@pytest.mark.parametrize("edit, greeting, step", [
    # a decorator's wrapper made before the save runs the new wrapper's code
    (lambda t: t.replace('"L" + fn', '"LL" + fn'), "LLhi x", 11),
    # a closure the program made from a factory, too
    (lambda t: t.replace("start + 1", "start + 2"), "Lhi x", 12),
    # other free variables: the closure made before keeps its code
    (lambda t: t.replace("return start + 1", "extra = 5\n        return extra"), "Lhi x", 11),
])
def test_functions_made_before_the_save_take_their_new_code(tmp_path, engine, edit, greeting,
                                                            step):
    mod = Reloader(tmp_path, MAKER)
    m = mod.module
    made = m.counter(10)
    wrapper_code, step_code = m.greet.__code__, made.__code__
    mod.reload(edit(MAKER))
    assert (m.greet("x"), made()) == (greeting, step)
    mod.rollback()
    assert m.greet.__code__ is wrapper_code and made.__code__ is step_code
    assert (m.greet("x"), made()) == ("Lhi x", 11)


TWO_MADE = """\
def make(start):
    def shout():
        return "a"
    def step():
        return start + 1
    return step, shout
"""


@pytest.mark.parametrize("first", [
    # the factory's other nested function changed
    lambda t: t.replace('"a"', '"b"'),
    # only the factory's own body changed
    lambda t: t.replace("return step, shout", "return (step, shout) if start else (step, shout)"),
])
def test_functions_made_before_two_saves_take_the_second_saves_code(tmp_path, engine, first):
    # the first save leaves `step` as it was: the closure made before it follows the second
    mod = Reloader(tmp_path, TWO_MADE)
    step, _ = mod.module.make(10)
    once = first(TWO_MADE)
    mod.reload(once)
    assert step() == 11
    mod.reload(once.replace("start + 1", "start + 3"))
    assert step() == 13
    mod.rollback()
    assert step() == 11


LOCAL_CLASS = """\
class Base:
    def hi(self):
        return "base "

    @classmethod
    def kind(cls):
        return "base kind "


def make(tag):
    class Local(Base):
        def hi(self):
            return tag + "1"

        @classmethod
        def kind(cls):
            return "k1"
    return Local
"""


@pytest.mark.parametrize("edit, hi, kind", [
    # a method of a class that the function made before the save
    (lambda t: t.replace('tag + "1"', 'tag + "2"'), "x2", "k1"),
    # its new text calls super(): its cells are kept and the class is the one the program has
    (lambda t: t.replace('tag + "1"', 'super().hi() + tag'), "base x", "k1"),
    (lambda t: t.replace('"k1"', 'super().kind() + cls.__name__'), "x1", "base kind Local"),
])
def test_the_methods_of_a_class_a_function_made_take_their_new_code(tmp_path, engine, edit, hi,
                                                                    kind):
    mod = Reloader(tmp_path, LOCAL_CLASS)
    local = mod.module.make("x")
    made = local()
    before = (local.__dict__["hi"].__closure__, local.__dict__["kind"].__func__.__closure__)
    mod.reload(edit(LOCAL_CLASS))
    assert (made.hi(), local.kind()) == (hi, kind)
    mod.rollback()
    assert (made.hi(), local.kind()) == ("x1", "k1")
    assert (local.__dict__["hi"].__closure__,
            local.__dict__["kind"].__func__.__closure__) == before


FACTORY = """\
OWNER = object()


def make(greeting, owner=OWNER):
    def greet(name):
        return greeting + ", " + name if owner else "?"
    return greet


def make_lambda(greeting):
    return lambda name: greeting + ", " + name


def make_method(greeting):
    def greet(cls, name):
        return greeting + ", " + name
    return greet


GREET = make("hello")
greet = make("hello")
SHOUT = make_lambda("hello")
TABLE = {"hi": make("hello")}
OTHER = 1


class View:
    static = staticmethod(make("hello"))
    klass = classmethod(make_method("hello"))
    plain = make("hello")
"""


def greetings(m):
    return [m.GREET("bob"), m.greet("bob"), m.SHOUT("bob"), m.TABLE["hi"]("bob"),
            m.View.static("bob"), m.View.klass("bob"), m.View.plain("bob")]


def made_values(m):
    view = vars(m.View)
    return [m.GREET, m.greet, m.SHOUT, m.TABLE["hi"], view["static"], view["klass"],
            view["plain"]]


def made_functions(m):
    return [getattr(value, "__func__", value) for value in made_values(m)]


@pytest.mark.parametrize("edit, greeting, kept", [
    # the statements call the factories with another argument: the names take the new closures
    (lambda t: t.replace('("hello")', '("hi")'), "hi, bob", False),
    # another statement changed: the closures the program holds stay, though their cells hold
    # values that each run makes anew (the factory's default `OWNER`)
    (lambda t: t.replace("OTHER = 1", "OTHER = 2"), "hello, bob", True),
])
def test_a_closure_a_factory_made_follows_its_statement(tmp_path, engine, edit, greeting, kept):
    # Also in a class body, bare or inside a static or class method object.
    mod = Reloader(tmp_path, FACTORY)
    m = mod.module
    before = made_values(m)
    mod.reload(edit(FACTORY))
    assert greetings(m) == [greeting] * 7
    assert [a is b for a, b in zip(made_values(m), before)] == [kept] * 7
    assert all(f.__globals__ is vars(m) for f in made_functions(m))  # made over the live module
    mod.rollback()
    assert greetings(m) == ["hello, bob"] * 7
    assert [a is b for a, b in zip(made_values(m), before)] == [True] * 7


NESTED_DEFAULTS = """\
_MISSING = object()


def outer(tag):
    def inner(x=_MISSING, *, y=_MISSING):
        return tag + ("-" if x is _MISSING else x) + ("-" if y is _MISSING else y)
    return inner


INNER = outer("a")
inner = outer("a")
HANDLERS = [outer("a")]
"""


@pytest.mark.parametrize("edit, result", [
    # only the factory's body: the names hold the new run's closures
    (lambda t: t.replace('"-"', '"."'), "a.."),
    # another argument in the statements
    (lambda t: t.replace('outer("a")', 'outer("b")'), "b--"),
])
def test_a_closure_a_factory_makes_anew_has_the_live_sentinel_as_its_default(tmp_path, engine,
                                                                              edit, result):
    # A fresh run's closure holds its own module's sentinel: the program's here, not the run's.
    mod = Reloader(tmp_path, NESTED_DEFAULTS)
    m = mod.module
    sentinel = m._MISSING
    mod.reload(edit(NESTED_DEFAULTS))
    made = [m.INNER, m.inner, m.HANDLERS[0]]
    assert [f() for f in made] == [result] * 3
    assert all(f.__defaults__ == (sentinel,) and f.__kwdefaults__["y"] is sentinel for f in made)
    assert m._MISSING is sentinel
    mod.rollback()
    assert [f() for f in (m.INNER, m.inner, m.HANDLERS[0])] == ["a--"] * 3


OTHERS = """\
import functools

def logged(fn):
    @functools.wraps(fn)
    def wrapper():
        return "L" + fn()
    return wrapper

def on_click():
    return "click"

def on_key():
    return "key"

handler = logged(on_click)

class View:
    static = staticmethod(on_click)
"""


@pytest.mark.parametrize("edit, check", [
    # a wrapper of another definition, saved to wrap a third one
    (lambda t: t.replace("logged(on_click)", "logged(on_key)"),
     lambda m: m.handler() == "Lkey" and m.handler.__wrapped__ is not m.on_click),
    # a class member that is another definition
    (lambda t: t.replace("staticmethod(on_click)", "staticmethod(on_key)"),
     lambda m: m.View.static() == "key" and m.View.static is m.on_key),
])
def test_a_name_saved_to_hold_another_definition_leaves_the_old_one_its_code(tmp_path, engine,
                                                                            edit, check):
    mod = Reloader(tmp_path, OTHERS)
    m = mod.module
    mod.reload(edit(OTHERS))
    assert check(m)
    assert (m.on_click(), m.on_key()) == ("click", "key")
    mod.rollback()
    assert (m.handler(), m.View.static(), m.on_click(), m.on_key()) == ("Lclick", "click", "click",
                                                                         "key")
