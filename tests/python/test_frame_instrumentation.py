"""Instrumentation for frame restarts: where each prologue lands, what instrumented code does the
same as plain code, and the fingerprints that tie compiled code to its definition."""
import ast
import builtins
import pathlib
import pickle
import subprocess
import sys
import textwrap
import types

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "engine"))
from project import PYTHON, Project  # noqa: E402

from tolvane.tolcore import frame_reload  # noqa: E402

CodeFingerprint = frame_reload.CodeFingerprint


def fake_bridge():
    return types.SimpleNamespace(callbacks=types.SimpleNamespace(on_frame_exit=[]))


@pytest.fixture(scope="module")
def instrumenter():
    core = types.SimpleNamespace(integrations=types.SimpleNamespace(plugins=()))
    return frame_reload.FrameInstrumenter(core=core, debugger=fake_bridge())


PROVIDERS = {"__create_module_mementos__": "module", "__create_class_mementos__": "class",
             "__create_function_mementos__": "function"}


def prologue_in(body):
    """(kind, line, index) of the prologue that a body holds, or None."""
    for index, statement in enumerate(body):
        if isinstance(statement, ast.If) and ast.unparse(statement.test) in (
                "'__zt_mode__' in locals()", "__zt_restarted__ and '__zt_mode__' in locals()"):
            taker = statement.orelse[0] if statement.orelse else body[index + 1]
            return PROVIDERS[taker.value.func.id], statement.lineno, index
    return None


def own_body(node):
    """The statements a definition had: a class's are in its prologue's else branch."""
    found = prologue_in(node.body)
    if found and found[0] == "class":
        return node.body[:found[2]] + node.body[found[2]].orelse[1:]
    return node.body


def placements(tree):
    """Every definition by its dotted path, with the prologue it carries."""
    out = {"<module>": prologue_in(tree.body)}

    def walk(statements, prefix):
        for statement in statements:
            if isinstance(statement, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
                path = prefix + statement.name
                out[path] = prologue_in(statement.body)
                walk(own_body(statement), path + ".")
            else:
                for field in ("body", "orelse", "finalbody"):
                    walk(getattr(statement, field, []), prefix)

    walk(tree.body, "")
    return out


PLACEMENTS = [
    # One function, a class with two methods, a function in a statement-level if: each gets
    # its prologue once; a method's comes before its super statement.
    ("""\
     import os
     def f(): pass
     class C:
         def a(self): pass
         def b(self): pass
     if os:
         def g(): pass
     """, {"<module>": ("module", 1, 0), "f": ("function", 2, 0), "C": ("class", 3, 0),
           "C.a": ("function", 4, 0), "C.b": ("function", 5, 0), "g": ("function", 7, 0)}),
    # A class inside a function is an outer class; a function nested in a function is not
    # instrumented.
    ("""\
     def outer():
         def inner(): pass
         class K:
             def m(self): pass
     """, {"<module>": ("module", 1, 0), "outer": ("function", 1, 0), "outer.inner": None,
           "outer.K": ("class", 3, 0), "outer.K.m": ("function", 4, 0)}),
    # Nested classes: the inner class's body has no prologue, its methods do; a class defined
    # in a method gets nothing.
    ("""\
     class A:
         class B:
             def m(self): pass
         def n(self):
             class D:
                 def o(self): pass
     """, {"<module>": ("module", 1, 0), "A": ("class", 1, 0), "A.B": None,
           "A.B.m": ("function", 3, 0), "A.n": ("function", 4, 0), "A.n.D": None,
           "A.n.D.o": None}),
    # async def is walked through, never instrumented; a lambda gets nothing.
    ("""\
     async def co():
         def inner(): pass
         return lambda: 1
     """, {"<module>": ("module", 1, 0), "co": None, "co.inner": ("function", 2, 0)}),
    # Docstrings stay first, so the prologue follows them.
    ('''\
     """Module."""
     def f():
         """F."""
     class C:
         """C."""
         def m(self):
             """M."""
     ''', {"<module>": ("module", 1, 1), "f": ("function", 2, 1), "C": ("class", 4, 1),
           "C.m": ("function", 6, 1)}),
    # Future imports stay ahead of the module prologue, after the docstring.
    ('''\
     """Doc."""
     from __future__ import annotations
     from __future__ import division
     x = 1
     ''', {"<module>": ("module", 1, 3)}),
    # A decorated definition's prologue carries its first decorator's line, its code's first.
    ("""\
     import functools
     @functools.lru_cache
     @functools.wraps(len)
     def f(x):
         return x
     @staticmethod
     class K: pass
     """, {"<module>": ("module", 1, 0), "f": ("function", 2, 0), "K": ("class", 6, 0)}),
]


@pytest.mark.parametrize("source, expected", PLACEMENTS)
def test_prologue_placement(instrumenter, source, expected):
    tree = instrumenter.instrument_source(ast.parse(textwrap.dedent(source)))
    assert placements(tree) == expected
    compile(tree, "placed.py", "exec", dont_inherit=True)


def test_future_imports_and_a_docstring_stay_ahead_of_the_module_prologue(instrumenter):
    tree = instrumenter.instrument_source(ast.parse(PLACEMENTS[5][0].replace("     ", "")))
    kinds = [ast.unparse(s).splitlines()[0] for s in tree.body[:3]]
    assert kinds == ["'Doc.'", "from __future__ import annotations",
                     "from __future__ import division"]
    # They keep their order and their own lines; the prologue is stamped line 1.
    assert [s.lineno for s in tree.body[:4]] == [1, 2, 3, 1]


@pytest.mark.parametrize("signature, passed", [
    ("a, b", "[a, b], {}"),
    ("a, /, b=2, *args, c, d=4, **kw", '[a, b, *args], {"c": c, "d": d, **kw}'),
    ("*, c", '[], {"c": c}'),
    ("", "[], {}"),
    ("self, *rest", "[self, *rest], {}"),
])
def test_a_restarted_call_passes_every_parameter_kind(instrumenter, signature, passed):
    tree = ast.parse(f"def f({signature}):\n    pass\n")
    function = instrumenter.function_prologue(tree.body[0])
    call = function.body[0].body[0].body[0].value
    assert ast.unparse(call) == ast.unparse(ast.parse(
        f"__method_frame_reload_handler__({passed}, __mementos__)").body[0].value)


# Each case: a module's source and the expression the program prints of it. The program runs
# once plainly and once under the engine with a frame instrumenter, and prints the same.
EQUIVALENT = {
    "docstrings": ('''\
        """Module doc."""
        def f():
            """F doc."""
        class C:
            """C doc."""
            def m(self):
                """M doc."""
        ''', "(m.__doc__, m.f.__doc__, m.C.__doc__, m.C.m.__doc__)"),
    "future_annotations": ("""\
        from __future__ import annotations
        def f(a: int, b: "str" = "x") -> list[int]:
            return [a]
        class C:
            n: int = 1
        """, "(m.f.__annotations__, m.C.__annotations__, m.f(2))"),
    "parameter_kinds": ("""\
        import inspect
        def f(a, /, b=2, *args, c, d=4, **kw):
            return (a, b, args, c, d, kw)
        """, "(m.f(1, c=3), m.f(1, 5, 6, 7, c=8, d=9, z=10), str(m.inspect.signature(m.f)),"
             " m.f.__defaults__, m.f.__kwdefaults__)"),
    "generators": ("""\
        def gen(n):
            total = yield 0
            for i in range(n):
                total += yield i
            return total
        def run():
            g = gen(3)
            out = [next(g), g.send(10), g.send(1), g.send(2)]
            try:
                g.send(3)
            except StopIteration as stop:
                out.append(stop.value)
            return out
        def delegate():
            return (yield from gen(0))
        def run_delegate():
            g = delegate()
            first = next(g)
            try:
                g.send(5)
            except StopIteration as stop:
                return first, stop.value
        """, "(m.run(), m.run_delegate())"),
    "metaclasses": ("""\
        class Meta(type):
            def __new__(mcs, name, bases, ns, **kw):
                ns["made_by"] = "Meta"
                return super().__new__(mcs, name, bases, ns, **kw)
        class A(metaclass=Meta):
            x = 1
            def __init_subclass__(cls, flag=False, **kw):
                super().__init_subclass__(**kw)
                cls.flag = flag
            def own(self):
                return sorted(k for k in vars(type(self)) if not k.startswith("__"))
        class B(A, flag=True):
            y = 2
        """, "(type(m.B).__name__, m.B.made_by, m.B.flag, m.B().own(), m.A().own())"),
    "decorated_and_wrapped": ("""\
        import functools
        def deco(f):
            @functools.wraps(f)
            def wrapper(*a, **k):
                return ("wrapped", f(*a, **k))
            return wrapper
        @deco
        def g(x):
            "G doc."
            return x * 2
        @functools.lru_cache(maxsize=None)
        def cached(n):
            return n + 1
        class C:
            @property
            def p(self):
                return 5
            @classmethod
            def c(cls):
                return cls.__name__
            @staticmethod
            def s():
                return "s"
        """, "(m.g(3), m.g.__name__, m.g.__doc__, m.g.__wrapped__(3), m.cached(1),"
             " m.cached.cache_info().currsize, m.C().p, m.C.c(), m.C.s())"),
    "zero_argument_super": ("""\
        class Base:
            def who(self):
                return "base"
        class Child(Base):
            def who(self):
                return "child+" + super().who()
            def cls_name(self):
                return __class__.__name__
        class Plain:
            def m(self):
                return 1
        """, "(m.Child().who(), m.Child().cls_name(), m.Plain().m())"),
    "traceback_lines": ("""\
        import traceback
        def inner():
            raise ValueError("bad")
        def outer():
            return inner()
        def lines():
            try:
                outer()
            except ValueError as e:
                return [(f.lineno, f.name, f.line) for f in traceback.extract_tb(e.__traceback__)]
        """, "m.lines()"),
    "getsource": ("""\
        import inspect
        def f(x):
            # a comment
            return x
        class C:
            def m(self):
                pass
        """, "(m.inspect.getsource(m.f), m.inspect.getsource(m.C), m.inspect.getsourcelines(m.C.m)[1])"),
    "qualnames": ("""\
        def outer():
            def inner():
                pass
            class Local:
                def m(self):
                    pass
            return inner, Local
        class C:
            class D:
                def m(self):
                    pass
        """, "(m.outer()[0].__qualname__, m.outer()[1].__qualname__, m.outer()[1].m.__qualname__,"
             " m.C.D.m.__qualname__, m.C.D.__qualname__)"),
}

INSTRUMENTING_CONFIG = """\
    import builtins, types
    from tolvane.tolcore.config import BaseConfig
    class Config(BaseConfig):
        def on_start(self, argv):
            from tolvane.tolcore.frame_reload import FrameInstrumenter
            core = builtins.__zt_core__
            bridge = types.SimpleNamespace(callbacks=types.SimpleNamespace(on_frame_exit=[]))
            core.frame_instrumenter = FrameInstrumenter(core=core, debugger=bridge)
    """


@pytest.fixture(scope="module")
def equivalence_runs(tmp_path_factory):
    project = Project(tmp_path_factory.mktemp("equivalence"))
    lines = ["import sys"]
    for name, (source, expression) in EQUIVALENT.items():
        project.write(f"case_{name}.py", source)
        lines.append(f"import case_{name} as m")
        lines.append(f"print({name!r}, repr({expression}))")
    lines.append("import tolvane.tolcore.frame_reload as fr")
    lines.append("print('instrumented', fr.CodeFingerprint.load_from(sys.modules['case_generators'].gen.__code__)"
                 " is not None)")
    project.write("app.py", "\n".join(lines) + "\n")
    plain = subprocess.run([PYTHON, "app.py"], cwd=project.root, env=project.env({"PYTHONSAFEPATH": ""}),
                           capture_output=True, text=True, timeout=60)
    project.write("tolvane_config.py", INSTRUMENTING_CONFIG)
    instrumented = project.run()
    for done in (plain, instrumented):
        assert done.returncode == 0, done.stderr
    return [dict(line.split(" ", 1) for line in done.stdout.splitlines())
            for done in (plain, instrumented)]


def test_the_program_really_runs_instrumented(equivalence_runs):
    plain, instrumented = equivalence_runs
    assert (plain["instrumented"], instrumented["instrumented"]) == ("False", "True")


@pytest.mark.parametrize("case", sorted(EQUIVALENT))
def test_instrumented_code_does_what_plain_code_does(equivalence_runs, case):
    plain, instrumented = equivalence_runs
    assert instrumented[case] == plain[case]


# ---- fingerprints

def code_with(*constants):
    def f():
        pass
    return f.__code__.replace(co_consts=f.__code__.co_consts + constants)


def test_a_fingerprint_round_trips_and_the_last_one_wins():
    first, last = CodeFingerprint("m.f", "f"), CodeFingerprint("m.C.g", "C.g")
    assert CodeFingerprint.load_from(code_with(first.to_bytes())) == first
    assert CodeFingerprint.load_from(code_with(first.to_bytes(), last.to_bytes())) == last
    assert first.to_bytes().startswith(b"__zt_frame_metadata__")
    # Hashed by the full name alone, compared by both fields.
    assert hash(first) == hash(CodeFingerprint("m.f", "g")) and first != CodeFingerprint("m.f", "g")


def test_user_bytes_with_the_marker_are_no_fingerprint():
    marked = CodeFingerprint("m.f", "f").to_bytes()
    assert CodeFingerprint.load_from(code_with(b"x" + marked)) is None
    assert CodeFingerprint.load_from(code_with(b"__zt_frame_metadata__not a pickle")) is None
    assert CodeFingerprint.load_from(code_with(marked, b"__zt_frame_metadata__junk")) == \
        CodeFingerprint("m.f", "f")
    assert CodeFingerprint.load_from(code_with(bytearray(marked))) is None


class Planted:
    made = []

    def __init__(self):
        Planted.made.append(self)

    def __reduce__(self):
        return (Planted, ())


def test_a_pickle_of_another_class_is_refused():
    planted = pickle.dumps(Planted())
    Planted.made.clear()
    assert CodeFingerprint.load_from(code_with(CodeFingerprint.marker + planted)) is None
    assert Planted.made == []
    # A fingerprint of the right class name from another module is refused as well.
    forged = pickle.dumps(CodeFingerprint("m.f", "f")).replace(
        b"tolvane.tolcore.frame_reload", b"tolvane.tolcore.zzzzz_reload")
    assert CodeFingerprint.load_from(code_with(CodeFingerprint.marker + forged)) is None


def test_injected_code_carries_the_fingerprint_of_each_definition(tmp_path):
    project = Project(tmp_path)
    project.write("mod.py", """\
        def first():
            pass
        class C:
            def m(self):
                pass
            @staticmethod
            def s():
                pass
        def plain_nested():
            def nested():
                pass
            return nested
        import sys
        module_code = sys._getframe().f_code
        """)
    project.write("app.py", """\
        import mod
        from tolvane.tolcore.frame_reload import CodeFingerprint, FunctionRecord
        load = CodeFingerprint.load_from
        for code in (mod.module_code, mod.first.__code__, mod.C.m.__code__, mod.C.s.__code__,
                     mod.plain_nested().__code__):
            print(load(code))
        record = FunctionRecord(mod.module_code)
        print(sorted(type(c).__name__ for c in record.descendants.values()))
        """)
    project.write("tolvane_config.py", INSTRUMENTING_CONFIG)
    done = project.run()
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    # The module's first line starts `first`: the module's own fingerprint comes last and wins.
    assert lines[:5] == [
        "CodeFingerprint(fullname='mod', relative_name='')",
        "CodeFingerprint(fullname='mod.first', relative_name='first')",
        "CodeFingerprint(fullname='mod.C.m', relative_name='C.m')",
        "CodeFingerprint(fullname='mod.C.s', relative_name='C.s')",
        "None",
    ]
    assert lines[5] == str(sorted(["FunctionRecord"] * 5 + ["CodeNode"]))


def test_importing_the_module_places_the_handler_names_in_builtins():
    names = ["__function_frame_reload_handler__", "__method_frame_reload_handler__",
             "__module_frame_reload_handler__", "__class_frame_reload_handler__"]
    code = textwrap.dedent(f"""\
        import builtins, time
        import tolvane.tolcore.frame_reload as fr
        print([getattr(builtins, n).__name__ for n in {names!r}])
        print(builtins.__ReturnFromModule__.__mro__[1].__name__)
        print([hasattr(builtins, n) for n in ("__create_function_mementos__",
               "__create_module_mementos__", "__create_class_mementos__", "__zt_sys__")])
        start = time.monotonic()
        print(builtins.__zt_sleep__(), round(time.monotonic() - start, 1))
        print(fr.HandlerResult().ret, fr.HandlerResult().error, fr.HandlerResult(5).ret)
        m = fr.FrameInstrumenter.FrameMode
        print(m.RESTART, m.DROP, m.STALE, fr.UpdateFrame.name, fr.UpdateFrame.priority)
        a, b = (fr.FrameReloadManager(None, debugger=None, frame_instrumenter=None)
                for _ in range(2))
        print(a.actions is not b.actions, a.live_frames is not b.live_frames)
        """)
    done = subprocess.run([PYTHON, "-c", code], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [
        "['FunctionFrameReloadHandler', 'MethodFrameReloadHandler', 'ModuleFrameReloadHandler',"
        " 'ClassFrameReloadHandler']",
        "Exception",
        "[False, False, False, False]",
        "None 0.1",
        "None None 5",
        "Restart Drop Stale Update 100",
        "True True",
    ]


def test_the_instrumenter_sets_up_builtins_and_the_frame_exit_callback(instrumenter):
    assert builtins.__zt_sys__ is sys
    assert builtins.__create_class_mementos__() == []
    assert instrumenter.handle_frame_exit in instrumenter.debugger.callbacks.on_frame_exit
    code = compile("def f():\n    '__zt_mode__'\n", "x", "exec").co_consts[0]
    assert frame_reload.FrameInstrumenter.is_instrumented_code(code)
    assert not frame_reload.FrameInstrumenter.is_instrumented_code(code_with())


def test_comprehensions_become_eval_of_their_text_as_a_string_constant(instrumenter):
    source = 'x = [a for a in y if a != "q\\\\n"] + sorted({b: 1 for b in (c for c in y)})\n'
    tree = instrumenter.rewrite_comprehensions(ast.parse(source))
    calls = [n for n in ast.walk(tree) if isinstance(n, ast.Call) and
             getattr(n.func, "id", None) == "eval"]
    assert [ast.literal_eval(c.args[0]) for c in calls] == [
        "[a for a in y if a != 'q\\\\n']", "{b: 1 for b in (c for c in y)}"]
    namespace = {"y": ["q\\n", "r"]}
    exec(compile(tree, "r.py", "exec", dont_inherit=True), namespace)
    assert namespace["x"] == ["r", "q\\n", "r"]


def test_without_a_debugger_nothing_is_instrumented_and_the_debugger_is_not_imported(tmp_path):
    project = Project(tmp_path)
    project.write("mod.py", "def f():\n    return 1\n")
    project.write("app.py", """\
        import builtins, sys, mod
        core = builtins.__zt_core__
        print(core.debugger, core.frame_instrumenter, core.frame_reload_manager)
        print("__zt_mode__" in mod.f.__code__.co_consts,
              [m for m in ("pydevd", "tolvane.tolcore.frame_reload") if m in sys.modules])
        """)
    done = project.run()
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["None None None", "False []"]
