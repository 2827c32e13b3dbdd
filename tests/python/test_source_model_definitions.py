"""Definitions in the source model: full names, kinds and the line model of their spans."""
import pytest

from source_model_helpers import build_fixture, walk
from tolvane.tolcore import source_model as sm

DEFS = "fixture.definitions"

# full name: kind, start, def, body start, end, one line
LINE_MODEL = {
    "decorated": ("Function", 5, 9, 10, 10, False),
    "multi_line_header": ("Function", 13, 13, 17, 18, False),
    "one_line": ("Function", 22, 22, 22, 22, True),
    "continued": ("Function", 25, 25, 27, 27, False),
    "colon_late": ("Function", 30, 30, 30, 31, True),
    "braces": ("Function", 34, 34, 36, 36, False),
    "tricky": ("Function", 39, 39, 40, 40, False),
    "Outer": ("Class", 43, 43, 44, 53, False),
    "Outer.Inner": ("Class", 46, 46, 47, 50, False),
    "Outer.Inner.method": ("Function", 47, 47, 48, 50, False),
    "Outer.Inner.method.nested": ("Function", 48, 48, 49, 49, False),
    "Outer.after": ("Function", 52, 52, 53, 53, False),
    "outer_function": ("Function", 62, 62, 63, 69, False),
    "outer_function.level_one": ("Function", 64, 64, 65, 66, False),
    # `async def` statements are functions like the others.
    "coroutine": ("Function", 58, 58, 59, 59, False),
    "Service.serve": ("Function", 73, 74, 75, 77, False),
    "Service.serve.nested": ("Function", 75, 75, 76, 76, False),
    "Service.stream": ("Function", 79, 79, 80, 80, False),
    # Definitions in a `with` block belong to the scope around it, as those in an `if` do.
    "in_with": ("Function", 84, 85, 86, 86, False),
    "Guarded.method": ("Function", 91, 91, 92, 92, False),
}


@pytest.fixture(scope="module")
def definitions():
    return build_fixture("definitions")


@pytest.mark.parametrize("path", LINE_MODEL)
def test_line_model_of_each_definition(definitions, path):
    kind, start, def_line, body_start, end, one_line = LINE_MODEL[path]
    symbol = definitions.symbol.get(path)
    assert symbol.full_name == f"{DEFS}.{path}"
    assert symbol.kind == kind
    span = symbol.span
    assert (span.start_line, span.def_line, span.body_start_line, span.end_line, span.one_line) == (
        start, def_line, body_start, end, one_line)


def test_the_model_holds_exactly_the_definitions_outside_nested_blocks(definitions):
    assert list(definitions.symbol.descendants) == [f"{DEFS}.{p}" for p in (
        "decorated", "multi_line_header", "one_line", "continued", "colon_late", "braces",
        "tricky", "Outer", "Outer.Inner", "Outer.Inner.method", "Outer.Inner.method.nested",
        "Outer.after", "coroutine", "outer_function", "outer_function.level_one", "Service",
        "Service.serve", "Service.serve.nested", "Service.stream", "in_with", "Guarded",
        "Guarded.method")]


def test_header_body_and_decorator_texts(definitions):
    get = definitions.symbol.get
    decorated = get("decorated").span
    assert decorated.header_source == "def decorated(a, b):"
    assert decorated.body_source == "    return a + b"
    assert decorated.decorator_lines == ["@decorator\n", "@factory(1,\n", "         2)\n",
                                         "# a comment between the decorators and the keyword\n"]
    assert decorated.decorators == ("@decorator\n@factory(1,\n         2)\n"
                                    "# a comment between the decorators and the keyword")
    assert decorated.full_source.startswith("@decorator\n") and decorated.full_source.endswith("a + b")

    header = get("multi_line_header").span
    assert header.header_lines == ["def multi_line_header(\n", "        first,\n",
                                   "        second=(1, 2),\n", ") -> dict:\n"]
    # A comment opening the body gives the body's key; trailing comments are not part of it.
    assert header.body_source == "    # leading comment\n    return {}"
    assert (header.header_key, header.body_key) == ("", "    ")
    assert "trailing" not in header.full_source

    one = get("one_line").span
    assert one.header_source == one.body_source == "def one_line(x): return x"
    assert one.header_lines == one.body_lines == ["def one_line(x): return x\n"]
    assert (one.header_key, one.body_key) == ("", "")
    assert one.line_offsets == {(0, 26): 22}

    after = get("Outer.after").span
    assert after.header_key == "    " and after.body_key == "        "
    assert after.full_source == "    def after(self, *args, key=None, **kw):\n        pass"
    assert after.decorator_lines == [] and after.decorators == ""


def test_parameter_names(definitions):
    after = definitions.symbol.get("Outer.after").span
    assert (after.args, after.kwargs, after.kwarg_name) == (["*args", "self"], ["key"], "kw")
    tricky = definitions.symbol.get("tricky").span
    assert (tricky.args, tricky.kwargs, tricky.kwarg_name) == (["x"], ["k"], None)


def test_character_offsets_map_back_to_body_lines(definitions):
    span = definitions.symbol.get("Outer.Inner").span
    lines = span.body_lines
    assert list(span.line_offsets.values()) == [47, 48, 49, 50]
    first_end = len(lines[0])
    assert list(span.line_offsets)[0] == (0, first_end)
    assert span.lines_in_char_range(0, first_end) == [47]
    assert span.lines_in_char_range(0, 2) == []
    assert span.lines_in_char_range(0, len("".join(lines))) == [47, 48, 49, 50]


def test_symbols_have_the_node_classes_symbol_types(definitions):
    get = definitions.symbol.get
    assert type(get("decorated")) is sm.FunctionNode.SymbolType
    assert type(get("Outer")) is sm.ClassNode.SymbolType
    assert type(get("decorated").span) is sm.FunctionNode.SpanType
    assert type(get("Outer").span) is sm.ClassNode.SpanType
    assert isinstance(get("decorated").span, sm.DecoratedNode.SpanType)
    assert isinstance(get("decorated").span, sm.BlockNode.SpanType)


def test_nodes_below_functions(definitions):
    by_name = {getattr(n, "name", None): n for n in definitions.children}
    outer_function = by_name["outer_function"]
    # Only the def directly in a function body is a node, and it makes no children.
    assert [type(c).__name__ for c in outer_function.children] == ["FunctionNode"]
    assert outer_function.children[0].children == []
    # An async def is a function node too, in a function's body as well.
    assert type(by_name["coroutine"]) is sm.FunctionNode and by_name["coroutine"].children == []
    [serve, stream] = by_name["Service"].children
    assert [type(c).__name__ for c in serve.children] == ["FunctionNode"]
    assert stream.span.args == ["self"] and serve.span.args == ["port"]
    assert not [n for n in definitions.children if isinstance(n, sm.UnknownSyntax)]
    docstring = definitions.children[0]
    assert type(docstring).__name__ == "ExprNode"
    assert (docstring.span.start_line, docstring.end_line) == (1, 2)


def test_decorator_nodes(definitions):
    decorated = next(n for n in definitions.children if getattr(n, "name", "") == "decorated")
    assert [type(d).__name__ for d in decorated.decorators] == ["NameNode", "CallNode"]
    assert [d.name for d in decorated.decorators] == ["decorator", "factory"]
    assert all(d not in decorated.children for d in decorated.decorators)


PROPS = "fixture.properties.C"


def test_properties_group_their_accessors():
    table = build_fixture("properties").symbol
    c = table.get("C")
    kinds = {name: (s.kind, list(s.children)) for name, s in c.children.items()}
    assert kinds == {
        "x": ("Property", ["fget", "fset", "fdel"]),
        "cached": ("Function", []),
        "y": ("Function", ["fget"]),
        "guarded": ("Property", ["fget"]),
        "my_property": ("Property", ["fset"]),
        "odd": ("Function", []),
    }
    x = c.children["x"]
    assert x.full_name == f"{PROPS}.x" and type(x) is sm.Symbol
    assert x.span.start_line == 2
    assert [(s.full_name, s.kind, s.span.start_line) for s in x.children.values()] == [
        (f"{PROPS}.x.fget", "Function", 2), (f"{PROPS}.x.fset", "Function", 6),
        (f"{PROPS}.x.fdel", "Function", 10)]
    assert c.get("y.fget").span.def_line == 22


def test_class_with_only_a_docstring(tmp_path):
    from source_model_helpers import build_text
    node = build_text(tmp_path, 'class C:\n    """Only a docstring."""\n')
    c = node.children[0]
    assert [type(ch).__name__ for ch in c.children] == ["ExprNode"]
    assert c.symbol.children == {}


def test_every_node_has_its_module(definitions):
    assert all(n.module is definitions for n in walk(definitions))


def test_last_line_without_line_end(tmp_path):
    from source_model_helpers import build_text
    with_end = build_text(tmp_path, "def f():\n    return 1\n", module_name="a").symbol.get("f").span
    without = build_text(tmp_path, "def f():\n    return 1", module_name="b").symbol.get("f").span
    assert (without.start_line, without.body_start_line, without.end_line) == (1, 2, 2)
    assert without.body_source == with_end.body_source == "    return 1"
    assert list(without.line_offsets) == [(0, 12)] and list(with_end.line_offsets) == [(0, 13)]
