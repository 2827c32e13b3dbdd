"""Spans and symbols: identity, the tree operations and the stored state."""
import pickle

import pytest

from tolvane.tolcore import source_index as si
from tolvane.tolcore import source_model as sm

LINES = ["class C:\n", "    def f(self):\n", "        pass\n"]


def span(line, cls=sm.SourceSpan, lines=None):
    s = cls(list(LINES) if lines is None else lines)
    s.start_line = line
    return s


def symbol(name, full_name, line=1, kind="Function", cls=sm.Symbol):
    return cls(name=name, full_name=full_name, span=span(line), kind=kind)


def test_spans_pickle_without_their_lines():
    block = sm.BlockNode.SpanType(list(LINES))
    block.start_line, block.def_line, block.body_start_line, block.end_line = 1, 1, 2, 3
    block.header_key, block.body_key = "", "    "
    state = block.__getstate__()
    assert state["file_lines"] == [] and state["body_key"] == "    "
    loaded = pickle.loads(pickle.dumps(block))
    assert type(loaded) is sm.BlockNode.SpanType
    assert loaded.file_lines == [] and block.file_lines == LINES
    assert (loaded.start_line, loaded.body_start_line, loaded.end_line) == (1, 2, 3)
    assert loaded.body_lines == [] and loaded.body_source == "" and loaded.full_source == ""
    loaded.file_lines = list(LINES)
    assert loaded == block and loaded.body_source == "    def f(self):\n        pass"


@pytest.mark.parametrize("cls", [
    sm.SourceSpan, sm.BaseAstNode.SpanType, sm.BlockNode.SpanType, sm.DecoratedNode.SpanType,
    sm.FunctionNode.SpanType, sm.ClassNode.SpanType, sm.LambdaNode.SpanType,
    si.ModuleNode.SpanType])
def test_every_span_class_pickles_as_itself(cls):
    loaded = pickle.loads(pickle.dumps(span(4, cls)))
    assert type(loaded) is cls and loaded.start_line == 4 and loaded.file_lines == []


def test_symbols_do_not_pickle():
    with pytest.raises(TypeError):
        pickle.dumps(symbol("f", "m.f"))


def test_span_identity_and_missing_start_line():
    with pytest.raises(AttributeError):
        sm.SourceSpan(list(LINES)).start_line
    assert span(1) == span(1) and span(1) is not span(1)
    assert span(1) != span(2)
    assert span(1) != span(1, sm.BaseAstNode.SpanType)
    with pytest.raises(TypeError):
        hash(span(1))
    lines = list(LINES)
    assert sm.SourceSpan(lines).file_lines is lines


def test_one_line_header_of_a_loaded_span_fails():
    block = sm.BlockNode.SpanType([])
    block.def_line = block.body_start_line = 1
    block.one_line = True
    with pytest.raises(IndexError):
        block.header_lines


def test_symbol_identity():
    a = symbol("f", "m.C.f")
    b = symbol("f", "m.C.f", line=9, kind="Class", cls=sm.FunctionNode.SymbolType)
    assert a == b and b == a and hash(a) == hash(b) and len({a, b}) == 1
    assert a != "m.C.f" and str(a) == "m.C.f"
    assert a.origin_name == "m.C.f"


def tree():
    m = symbol("m", "m", kind="Module")
    c = symbol("C", "m.C", kind="Class")
    f = symbol("f", "m.C.f", line=2)
    m.add_child(c)
    c.add_child(f)
    return m, c, f


def test_tree_queries():
    m, c, f = tree()
    assert m.get("C.f") is f and m.get("C") is c
    assert m.get("C.g") is None and m.get("") is None and m.get("x.f") is None
    assert list(m.flatten()) == ["m.C", "m.C.f"]
    assert list(m.flatten("x")) == ["x.C", "x.C.f"]
    assert f.flatten() == {}
    assert list(m.flatten_relative()) == ["C", "C.f"] == list(m.relative_descendants)
    assert f.relative_name == "C.f" and m.relative_name == ""
    assert f.root is m and f.parent is c and m.parent is None


def test_add_child_keeps_the_first_of_one_full_name():
    m, c, _ = tree()
    other = symbol("C", "m.C", kind="Constant")
    m.add_child(other)
    assert m.children["C"] is c and other.parent is None
    first = symbol("A", "m.A")
    m.add_child(first, first=True)
    m.add_child(symbol("Z", "m.Z"))
    assert list(m.children) == ["A", "C", "Z"]


def test_sort_children_is_stable_and_recursive():
    root = symbol("m", "m")
    for name, line in (("a", 12), ("b", 3), ("c", -1), ("d", 3)):
        root.add_child(symbol(name, f"m.{name}", line=line))
    inner = root.children["a"]
    inner.add_child(symbol("y", "m.a.y", line=20))
    inner.add_child(symbol("x", "m.a.x", line=14))
    root.sort_children()
    assert list(root.children) == ["c", "b", "d", "a"]
    assert list(inner.children) == ["x", "y"]


def test_sort_children_without_a_start_line_keeps_the_order():
    root = symbol("m", "m")
    root.add_child(symbol("b", "m.b", line=5))
    root.add_child(sm.Symbol(name="a", full_name="m.a", span=sm.SourceSpan([]), kind="X"))
    with pytest.raises(AttributeError):
        root.sort_children()
    assert list(root.children) == ["b", "a"]


def test_create_child_makes_an_unattached_foreign_copy():
    util = symbol("util", "lib.util", line=7)
    app = symbol("app", "app", kind="Module")
    copy = util.create_child(app, line=3, kind=sm.FOREIGNER_KIND)
    assert (copy.full_name, copy.kind, copy.span.start_line, copy.origin_name) == (
        "app.util", "Foreigner", 3, "lib.util")
    assert copy.parent is app and copy.children == {} and not copy.in_main_guard
    assert type(copy) is sm.Symbol and copy.is_foreign() and not util.is_foreign()
    assert "util" not in app.children
    assert copy.span.file_lines is util.span.file_lines
    again = copy.create_child(symbol("b", "b"), line=1, kind=sm.FOREIGNER_KIND)
    assert again.origin_name == "lib.util"


def test_set_file_lines_reaches_every_span():
    m, c, f = tree()
    lines = ["x\n"]
    m.set_file_lines(lines)
    assert all(s.span.file_lines is lines for s in (m, c, f))


def test_anonymized_fields_hold_no_name_in_the_clear():
    f = symbol("secret_function", "project.secret_function", cls=sm.FunctionNode.SymbolType)
    fields = f.anonymized_fields()
    assert set(fields) == {"fullname", "file"}
    assert "secret" not in fields["fullname"] and "project" not in fields["fullname"]
    assert fields["fullname"].count(".") == 1


def test_many_children_keep_the_same_rules():
    root = symbol("m", "m")
    for i in range(12):
        root.add_child(symbol(f"s{i}", f"m.s{i}", line=i))
    duplicate = symbol("other", "m.s3")
    root.add_child(duplicate)
    assert duplicate.parent is None and "other" not in root.children
    renamed = symbol("s5", "m.elsewhere.s5")
    root.add_child(renamed)
    assert list(root.children).index("s5") == 5 and root.children["s5"] is renamed
    root.add_child(symbol("front", "m.front", line=-1), first=True)
    assert list(root.children)[:2] == ["front", "s0"] and root.get("s11").full_name == "m.s11"
    root.children["s7"].name = "seven"
    assert root.get("seven").full_name == "m.s7" and root.get("s7") is None
