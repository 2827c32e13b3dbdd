"""Code-object fields and rebuild, the code-object tree, and quiet compile and execute."""
import ast
import dataclasses
import sys
import types

import pytest

from tolvane.tolcore.utils import ast_tools
from tolvane.tolcore.utils import code_objects as co
from tolvane.tolcore.utils.code_objects import CodeNode


def module_code(source, filename="m.py"):
    return compile(source, filename, "exec")


def test_module_surface():
    from tolvane.tolcore import utils
    assert (utils.ast_tools, utils.code_objects, utils.source_text) == (
        ast_tools, co, sys.modules["tolvane.tolcore.utils.source_text"])
    assert co.__all__ == ["CodeNode"]
    assert co.LINE_TABLE_ATTR == "co_linetable"
    # The positional order of the 3.11 code-object constructor.
    assert co.CODE_FIELDS[:3] == ["co_argcount", "co_posonlyargcount", "co_kwonlyargcount"]
    assert co.CODE_FIELDS[12:16] == ["co_qualname", "co_firstlineno", "co_linetable",
                                     "co_exceptiontable"]
    assert len(co.CODE_FIELDS) == 18
    args = co.CodeArgs(co_consts=(1,), co_name="n")
    assert type(args) is dict and args == {"co_consts": (1,), "co_name": "n"}
    assert list(co.CodeArgs.__annotations__) == co.CODE_FIELDS


def test_make_code_replaces_only_what_it_is_given():
    code = module_code("x = 1\ny = 'a'\n")
    same = co.make_code(code, co.CodeArgs())
    assert same == code
    rebuilt = co.make_code(code, co.CodeArgs(co_consts=code.co_consts + ("fingerprint",)))
    assert rebuilt.co_consts[-1] == "fingerprint"
    for name in ("co_linetable", "co_firstlineno", "co_name", "co_filename", "co_code"):
        assert getattr(rebuilt, name) == getattr(code, name)
    assert code.co_consts[-1] != "fingerprint"
    # On 3.11 the positional-only count is a real field.
    assert co.make_code(code, {"co_posonlyargcount": 0}) == code


@pytest.mark.parametrize("args, error", [
    ({"co_lnotab": b""}, ValueError),    # read-only on 3.11, no field of the constructor
    ({"co_bogus": 1}, ValueError),
    ({"co_consts": [1]}, TypeError),
    ({"co_nlocals": 99}, ValueError),
])
def test_make_code_failures(args, error):
    with pytest.raises(error):
        co.make_code(module_code("x = 1\n"), args)


def test_line_table_functions():
    code = module_code("a = 1\nb = 2\n")
    table = co.get_line_table(code)
    assert table == code.co_linetable
    args = co.line_table_args(table)
    assert args == {"co_linetable": table}
    assert co.make_code(code, args) == code
    assert list(co.line_table_pairs(b"")) == []
    assert list(co.line_table_pairs(b"\x01\xff\x02\x03")) == [(1, 255), (2, 3)]
    pairs = co.line_table_pairs(b"\x01\x02\x03")
    assert next(pairs) == (1, 2)
    with pytest.raises(IndexError):
        next(pairs)


def test_walk_code_children_before_parents():
    code = module_code("def f():\n    return lambda: 1\nclass C:\n    def m(self): pass\n")
    assert [c.co_name for c in co.walk_code(code)] == ["<lambda>", "f", "m", "C", "<module>"]
    leaf = module_code("x = 1\n")
    assert list(co.walk_code(leaf)) == [leaf]
    lazy = co.walk_code(42)  # fails at the first item, not at the call
    with pytest.raises(AttributeError):
        next(lazy)


# --- rebuild round trips ---------------------------------------------------------------------

def make_closure():
    factor = 3

    def scale(x, offset=1, *, extra=0):
        return x * factor + offset + extra
    return scale


def with_nested(n):
    def inner(k):
        def innermost():
            return k + n
        return innermost()
    return [inner(i) for i in range(n)]


def comprehensions(items):
    return ([i * 2 for i in items], {i: -i for i in items}, {i % 2 for i in items},
            sum(i for i in items))


def generator(n):
    total = 0
    for i in range(n):
        total += (yield i) or 0
    return total


async def coroutine(x):
    return x + 1


@pytest.mark.parametrize("func, call", [
    (make_closure(), lambda f: (f(2), f(2, 5, extra=1))),
    (with_nested, lambda f: f(3)),
    (comprehensions, lambda f: f([1, 2, 3])),
    (generator, lambda f: list(f(4))),
    (coroutine, lambda f: _run(f(1))),
])
def test_rebuilt_code_runs_like_the_original(func, call):
    expected = call(func)
    original = func.__code__
    try:
        func.__code__ = co.make_code(original, co.CodeArgs())
        assert func.__code__ == original
        fingerprinted = co.make_code(original, co.CodeArgs(
            co_consts=original.co_consts + ("__fingerprint__",)))
        func.__code__ = fingerprinted
        assert call(func) == expected
        assert [c.co_name for c in co.walk_code(fingerprinted)][-1] == original.co_name
    finally:
        func.__code__ = original


def _run(awaitable):
    try:
        awaitable.send(None)
    except StopIteration as stop:
        return stop.value


def test_rebuilt_generator_keeps_its_send_protocol():
    original = generator.__code__
    try:
        generator.__code__ = co.make_code(original, {"co_consts": original.co_consts + (None,)})
        gen = generator(2)
        assert next(gen) == 0 and gen.send(10) == 1
        with pytest.raises(StopIteration) as stop:
            gen.send(5)
        assert stop.value.value == 15
    finally:
        generator.__code__ = original


# --- the code-object tree ----------------------------------------------------------------------

TREE_SOURCE = """\
class C:
    def m(self):
        return [x for x in self]
    class D:
        pass
def f():
    def g():
        pass
    h = lambda: 0
    return g, h
"""


def test_full_names_over_a_module():
    top = CodeNode(module_code(TREE_SOURCE))
    names = [(n.full_name, n.start_line) for n in top.descendants.values()]
    assert names == [("C", 1), ("C.m", 2), ("C.m.<listcomp>", 3), ("C.D", 4), ("f", 6),
                     ("f.g", 7), ("f.<lambda>", 9)]
    assert all(node.root is top for node in top.descendants.values())
    assert (top.root, top.parent, top.full_name, repr(top)) == (top, None, "", "")
    c = next(n for n in top.children.values() if n.name == "C")
    assert c.parent is top and repr(c) == "C" and list(top.children) == [
        k for k in top.py_obj.co_consts if isinstance(k, types.CodeType)]


def test_tree_shape_rules():
    leaf = CodeNode(module_code("x = 1\n"))
    assert leaf.children == {} and leaf.descendants == {} and leaf.flatten() == {}

    same_line = CodeNode(module_code("def f(): return [i for i in y]\ndef g(): pass\n"))
    assert [n.full_name for n in same_line.descendants.values()] == ["f.<listcomp>", "f", "g"]

    twice = CodeNode(module_code("def f(): return 1\ndef f(): return 2\n"))
    assert [(n.full_name, n.start_line) for n in twice.descendants.values()] == [
        ("f", 1), ("f", 2)]


def test_equal_code_objects_share_one_child():
    module = module_code("def f(): pass\nx = 1\n")
    f_code = next(c for c in module.co_consts if isinstance(c, types.CodeType))
    twin = f_code.replace()
    assert twin == f_code and twin is not f_code
    doubled = module.replace(co_consts=(f_code, "between", twin))
    top = CodeNode(doubled)
    assert len(top.children) == 1
    (key, node), = top.children.items()
    assert key is f_code and node.py_obj is twin


def test_node_identity_hash_and_later_code():
    top = CodeNode(module_code("def f(): pass\n"))
    node = next(iter(top.children.values()))
    assert hash(node) == hash(node.py_obj)
    assert node != CodeNode(node.py_obj) and node == node
    assert node.get_line_table() == node.py_obj.co_linetable
    renamed = node.py_obj.replace(co_name="renamed", co_firstlineno=9)
    node.py_obj = renamed
    assert (node.name, node.start_line, node.full_name) == ("renamed", 9, "renamed")
    assert top.descendants[next(iter(top.children))] is node


def test_construction_failures():
    with pytest.raises(AttributeError):
        CodeNode(42)
    assert CodeNode.create_for(module_code("pass\n")).children == {}


@dataclasses.dataclass(eq=False, repr=False)
class Record(CodeNode):
    tag: str = "record"

    def __post_init__(self):
        super().__post_init__()
        self.seen = True

    @classmethod
    def create_for(cls, code, *args, **kwargs):
        if code.co_name.startswith("plain"):
            return CodeNode.create_for(code, *args, **kwargs)
        return super().create_for(code, *args, **kwargs)


def test_refinement_decides_the_class_of_each_node():
    source = "def rec():\n    def inner(): pass\ndef plain():\n    def below(): pass\n"
    top = Record(py_obj=module_code(source), tag="top")
    kinds = {n.full_name: type(n) for n in top.descendants.values()}
    assert kinds == {"rec": Record, "rec.inner": Record, "plain": CodeNode,
                     "plain.below": CodeNode}
    assert top.tag == "top" and top.seen
    assert all(n.root is top for n in top.descendants.values())


def test_refinement_errors_end_the_construction():
    class Failing(CodeNode):
        @classmethod
        def create_for(cls, code, *args, **kwargs):
            if code.co_name == "bad":
                raise RuntimeError("no node for bad")
            return super().create_for(code, *args, **kwargs)

    with pytest.raises(RuntimeError, match="no node for bad"):
        Failing(module_code("def ok():\n    def bad(): pass\n"))


# --- compile and execute -----------------------------------------------------------------------

def test_compile_source_text_and_trees():
    empty = co.compile_source("", filename="e.py", mode="exec")
    ns = {}
    co.load_code(empty, ns)
    assert set(ns) == {"__builtins__"}

    with pytest.raises(SyntaxError) as error:
        co.compile_source("def (:\n", filename="/p/bad.py", mode="exec")
    assert error.value.filename == "/p/bad.py"
    with pytest.raises(ValueError):
        co.compile_source("x = 1\0", filename="n.py", mode="exec")

    tree = ast_tools.set_line_numbers(ast_tools.parse("def f():\n    return 1\n"), 7)
    code = co.compile_source(tree, filename="t.py", mode="exec")
    assert code == compile(tree, "t.py", "exec")
    f_code = next(c for c in code.co_consts if isinstance(c, types.CodeType))
    assert (f_code.co_filename, f_code.co_firstlineno) == ("t.py", 7)


def test_compile_source_ignores_the_future_flags_of_its_caller():
    ns = {"compile_source": co.compile_source}
    exec(compile("from __future__ import barry_as_FLUFL\n"
                 "code = compile_source('x = 1 != 2', filename='c.py', mode='exec')\n",
                 "<caller>", "exec"), ns)
    out = {}
    exec(ns["code"], out)
    assert out["x"] is True


def test_load_code_binds_into_a_module():
    module = types.ModuleType("live")
    code = co.compile_source("def added():\n    return __name__\n", filename="live.py",
                             mode="exec")
    co.load_code(code, module.__dict__)
    assert module.added() == "live"
    local = {}
    co.load_code(co.compile_source("y = 5", filename="l.py", mode="exec"), {}, local)
    assert local == {"y": 5}
    with pytest.raises(TypeError):
        co.load_code(code)


def test_load_code_runs_untraced_and_restores_the_trace():
    seen = []

    def tracer(frame, event, arg):
        return None

    code = co.compile_source("import sys\nseen.append(sys.gettrace())\n", filename="tr.py",
                             mode="exec")
    failing = co.compile_source("import sys\nseen.append(sys.gettrace())\nbound = 1\n"
                                "raise KeyError('after binding')\n", filename="f.py", mode="exec")
    old = sys.gettrace()
    sys.settrace(tracer)
    try:
        co.load_code(code, {"seen": seen})
        after_ok = sys.gettrace()
        ns = {"seen": seen}
        with pytest.raises(KeyError, match="after binding"):
            co.load_code(failing, ns)
        after_error = sys.gettrace()
    finally:
        sys.settrace(old)
    assert seen == [None, None]
    assert after_ok is tracer and after_error is tracer
    assert ns["bound"] == 1


def test_compile_source_keeps_its_own_warnings_off_stderr(python):
    code = ("import warnings\nwarnings.simplefilter('always')\n"
            "from tolvane.tolcore.utils.code_objects import compile_source\n"
            "compile_source('x = 1\\nif x is 1: pass\\n', '<engine>', 'exec')\n"
            "compile('if x is 1: pass', '<user>', 'exec')\n")
    out = python(code)
    assert out.returncode == 0, out.stderr
    assert "<user>:1: SyntaxWarning" in out.stderr
    assert "<engine>" not in out.stderr
