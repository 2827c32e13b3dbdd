"""Statements, expressions, lambdas and assignments, the build protocol and the registry."""
import ast
import builtins
import sys

import pytest

from source_model_helpers import build_fixture, build_text, new_index, walk
from tolvane.tolcore import source_index as si
from tolvane.tolcore import source_model as sm


def symbols(node):
    return {path: (s.kind, s.span.start_line, s.in_main_guard)
            for path, s in node.symbol.relative_descendants.items()}


def test_assignments_make_variables_of_their_values_kind():
    assert symbols(build_fixture("assignments")) == {
        "x": ("Constant", 1, False),
        "long": ("Call", 3, False),
        "a": ("Constant", 4, False), "b": ("Constant", 4, False),
        "c": ("Constant", 5, False), "d": ("Constant", 5, False),
        "e": ("Call", 6, False), "g": ("Call", 6, False),
        "h": ("Constant", 7, False), "i": ("Constant", 7, False),
        "m": ("Name", 8, False),
        "o": ("Constant", 9, False),
        "t": ("Constant", 12, False),
        "v": ("UnknownSyntax", 15, False),
        "w": ("Lambda", 16, False),
        "C": ("Class", 19, False), "C.y": ("Call", 20, False), "C.z": ("Constant", 21, False),
        "C.method": ("Function", 23, False),
        # The plain assignment is attached in the first pass, the annotated one in the second.
        "ann": ("Constant", 28, False),
        "data": ("Dict", 29, False),
        "items": ("Tuple", 30, False),
    }


def test_unpacking_pairs_elements_and_shares_a_single_value():
    module = build_fixture("assignments")
    assign = [n for n in module.children if isinstance(n, sm.AssignNode)]
    e_g = assign[4]
    assert [type(v).__name__ for v in e_g.children] == ["VariableNode", "VariableNode"]
    assert e_g.children[0].value_node is e_g.children[1].value_node
    nested = assign[6]  # (k, l), m = p, q
    assert [type(v.target_node).__name__ for v in nested.children] == ["TupleNode", "NameNode"]
    assert nested.children[0].symbol is None
    listed = assign[8]  # [r, s] = 1, 2
    assert len(listed.children) == 1 and listed.children[0].symbol is None
    attribute = assign[9]  # obj.attr = 1
    assert listed.children[0].target_node.processed and attribute.children[0].symbol is None
    bare = [n for n in module.children if isinstance(n, sm.AnnAssignNode)][1]  # u: int
    assert bare.children == []


def test_unpacked_elements_keep_the_tuples_they_came_from(tmp_path):
    # Each element names its tuple as parent, which the assignment keeps alive: walking up from
    # an attribute in an unpacked value (as collecting references does) reaches the module.
    module = build_text(tmp_path, "import threading\n"
                                  "a, b = threading.Event(), threading.Lock()\n"
                                  "(c, d), e = (1, 2), threading.Thread\n"
                                  "f, g = threading.Event()\n")
    for assign in (n for n in module.children if isinstance(n, sm.AssignNode)):
        for variable in assign.children:
            for part in (variable.target_node, variable.value_node):
                chain, node = [], part
                while node is not None:
                    chain.append(node)
                    node = node.parent
                assert chain[-1] is module and assign in chain
                parent = part.parent
                assert parent is assign or (isinstance(parent, sm.TupleNode)
                                            and any(c is part for c in parent.children))


def test_main_guards_and_statement_blocks():
    assert symbols(build_fixture("guards")) == {
        "os": ("Import", 1, False),
        "run": ("Function", 4, True), "x": ("Constant", 6, True), "z": ("Constant", 7, True),
        "not_main": ("Function", 10, False),
        "reversed_guard": ("Constant", 14, False),
        "joined": ("Constant", 17, False),
        "by_name": ("Constant", 20, False),
        "from_try": ("Constant", 25, False), "from_handler": ("Constant", 27, False),
        "from_else": ("Constant", 29, False), "from_finally": ("Constant", 31, False),
        # A with block's body is modelled; the names its items bind are not.
        "from_with": ("Constant", 34, False), "in_with": ("Function", 35, False),
    }


def test_try_children_come_handlers_first():
    module = build_fixture("guards")
    try_node = next(n for n in module.children if isinstance(n, sm.TryNode))
    lines = [c.span.start_line for c in try_node.children]
    assert lines == [27, 25, 29, 31]


def test_with_blocks_are_modelled_as_if_branches(tmp_path):
    module = build_text(tmp_path, (
        "with a as b, c:\n"
        "    def f(): pass\n"
        "if __name__ == '__main__':\n"
        "    with a:\n"
        "        def run(): pass\n"
        "def outer():\n"
        "    with a:\n"
        "        def inner(): pass\n"))
    # Within a main guard the flag passes on; in a function's body nothing below is modelled.
    assert symbols(module) == {"f": ("Function", 2, False), "run": ("Function", 5, True),
                               "outer": ("Function", 6, False)}
    with_node = module.children[0]
    assert type(with_node) is sm.WithNode
    assert [type(c).__name__ for c in with_node.children] == ["FunctionNode"]


def test_newer_syntax_becomes_unknown_syntax_with_its_lines():
    module = build_fixture("syntax311")
    table = module.symbol
    assert table.get("positional").span.args == ["a", "b", "c"]
    assert table.get("positional").span.kwargs == ["d"]
    unknown = [(n.span.start_line, type(n.node).__name__) for n in module.children
               if isinstance(n, sm.UnknownSyntax)]
    assert unknown == [(5, "Match")]
    # A try statement with `except*` handlers (ast.TryStar) is a try statement.
    tries = [type(n.node).__name__ for n in module.children if type(n) is sm.TryNode]
    assert tries == ["TryStar"]
    assert table.get("walrus_body").kind == "Name"
    handler = table.get("handler")
    assert (handler.kind, handler.span.start_line, handler.span.def_line) == ("Function", 20, 21)
    kinds = {name: table.get(name).kind for name in
             ("matrix", "item", "doc", "raw", "dots", "number", "label")}
    assert kinds == {"matrix": "Subscript", "item": "Subscript", "doc": "Constant",
                     "raw": "UnknownSyntax", "dots": "UnknownSyntax", "number": "Constant",
                     "label": "UnknownSyntax"}
    # A multi-line string starts on its first line.
    assert table.get("doc").span.start_line == 27


def test_subscripts_keep_index_slice_and_extended_slice_shapes():
    module = build_fixture("syntax311")
    values = {v.target_node.name: v.value_node for n in module.children
              if isinstance(n, sm.AssignNode) for v in n.children}
    matrix = values["matrix"]
    assert [type(c).__name__ for c in matrix.children] == ["NameNode", "UnknownSyntax"]
    assert matrix.children[1].span.start_line == 25
    item = values["item"]
    assert [type(c).__name__ for c in item.children] == ["NameNode", "IndexNode"]
    assert item.children[1].span.start_line == 26 and item.children[1].children == []


def expression(tmp_path, text):
    module = build_text(tmp_path, f"value = {text}\n")
    return module.children[0].children[0].value_node


@pytest.mark.parametrize("text, children", [
    ("{**base, 'k': v}", ["ConstantNode", "NameNode", "NameNode"]),
    ("f(a, *rest, key=g)", ["NameNode", "NameNode", "UnknownSyntax"]),
    ("x[1:2]", ["NameNode", "SliceNode"]),
    ("x or y or z", ["NameNode", "NameNode", "NameNode"]),
    ("-x", ["NameNode"]),
    ("a + b", ["NameNode", "NameNode"]),
    ("a if b else c", ["NameNode", "NameNode", "NameNode"]),
    ("[x for x in y]", []),
    ("lambda: a.b", []),
])
def test_expression_children(tmp_path, text, children):
    assert [type(c).__name__ for c in expression(tmp_path, text).children] == children


def test_slice_has_no_start_line(tmp_path):
    with pytest.raises(AttributeError):
        expression(tmp_path, "x[1:2]").children[1].span.start_line


@pytest.mark.parametrize("text, name", [
    ("a.b.c", "a.b.c"), ("f().x", "f.x"), ("items[0].x", ""), ("items[0].x.y", ".y"),
    ("items[0]().x", ".x"), ("f(x)", "f"), ("items[0]()", ""), ("(lambda: 0)()", ""),
])
def test_dotted_names_of_named_expressions(tmp_path, text, name):
    assert expression(tmp_path, text).name == name


def test_attribute_owner_chain(tmp_path):
    node = expression(tmp_path, "a.b.c")
    assert (node.attr_name, node.owner_node.name, node.owner_node.owner_node.name) == ("c", "a.b", "a")
    assert node.children == []


CHAINS = {
    "operators": lambda n: "+".join(["a"] * n),
    "attributes": lambda n: "a" + ".b" * n,
    "calls": lambda n: "f" + "(a)" * n,
    "subscripts": lambda n: "a" + "[0]" * n,
    "conditionals": lambda n: " if c else ".join(["a"] * n),
}


@pytest.mark.parametrize("chain", CHAINS)
def test_source_nested_as_deep_as_the_interpreter_compiles_is_built(tmp_path, chain):
    # The interpreter compiles expressions nested well past its recursion limit.
    text = f"value = {CHAINS[chain](2 * sys.getrecursionlimit())}\n"
    compile(text, "deep", "exec")
    module = build_text(tmp_path, text)
    assert list(module.symbol.children) == ["value"] and module.is_fully_processed()


def chain_tree(kind, levels):
    value = ast.Name(id="a", ctx=ast.Load())
    for _ in range(levels):
        if kind == "operators":
            value = ast.BinOp(left=value, op=ast.Add(), right=ast.Name(id="b", ctx=ast.Load()))
        elif kind == "attributes":
            value = ast.Attribute(value=value, attr="b", ctx=ast.Load())
        else:
            value = ast.Call(func=value, args=[], keywords=[])
    tree = ast.Module(body=[ast.Assign(targets=[ast.Name(id="x", ctx=ast.Store())], value=value)],
                      type_ignores=[])
    for node in ast.walk(tree):
        node.lineno = node.end_lineno = 1
        node.col_offset = node.end_col_offset = 0
    return tree


@pytest.mark.parametrize("kind", ["operators", "attributes", "calls"])
def test_a_tree_deeper_than_any_parse_raises_recursion_error(tmp_path, monkeypatch, kind):
    # Only a tree made by hand gets this deep; building it must not exhaust the C++ stack.
    tree = chain_tree(kind, 20_000)
    monkeypatch.setattr(builtins, "compile", lambda *args, **kwargs: tree)
    with pytest.raises(RecursionError):
        build_text(tmp_path, "x = 1\n")


@pytest.mark.parametrize("text, kind, value", [
    ("42", "ConstantNode", 42), ("'abc'", "ConstantNode", "abc"), ("True", "ConstantNode", True),
    ("None", "ConstantNode", None), ("1.5", "ConstantNode", 1.5),
    ("b'x'", "UnknownSyntax", None), ("...", "UnknownSyntax", None),
])
def test_constants_keep_their_value(tmp_path, text, kind, value):
    node = expression(tmp_path, text)
    assert type(node).__name__ == kind
    if kind == "ConstantNode":
        assert node.constant_value == value and type(node.constant_value) is type(value)


def test_lambda_texts_come_from_positions():
    module = build_fixture("lambdas")
    table = module.symbol
    handler = table.get("handler").span
    assert (handler.start_line, handler.full_source, handler.body_source) == (
        1, "handler = lambda event: event.name", "event.name")
    assert table.get("pick").span.body_source == "d['k'][1:]"
    wrapped = table.get("wrapped").span
    assert wrapped.full_source == "wrapped = (lambda x:\n     x + 1)"
    assert wrapped.body_source == "x + 1"
    first, second = table.get("first").span, table.get("second").span
    assert first.full_source == second.full_source
    assert (first.body_source, second.body_source) == ("1", "2")
    values = [v.value_node for n in module.children for v in n.children]
    entry = values[2].children[2]  # the lambda among the values of the table's dict
    assert entry.span.full_source == "    'a': lambda x: x + 1,"
    assert entry.span.body_source == "x + 1"
    inside = values[-1].children[1]  # its line starts inside a string of the line before
    assert inside.span.full_source == "\"\"\", lambda: 'inside')"
    assert inside.span.body_source == "'inside'"


def test_lambda_span_stored_state_holds_no_text():
    span = build_fixture("lambdas").symbol.get("handler").span
    state = span.__getstate__()
    assert state["file_lines"] == []
    assert not any(isinstance(v, str) and "event" in v for v in state.values())


# -- the build protocol -------------------------------------------------------------------


def test_build_twice_and_class_filters(tmp_path):
    module = build_text(tmp_path, "x: int = 0\ny = 1\ndef f(): pass\nimport os\n", process=False)
    kinds = [type(c).__name__ for c in module.children]
    assert kinds == ["AnnAssignNode", "AssignNode", "FunctionNode", "ImportNode"]
    # The first pass builds assignments, not annotated ones (exact classes).
    assert [c.processed for c in module.children] == [False, True, True, False]
    assert list(module.symbol.children) == ["y", "f"]
    assert not module.is_fully_processed()
    module.build([sm.AnnAssignNode])
    assert [c.processed for c in module.children] == [True, True, True, False]
    children = list(module.children)
    module.build([])
    assert module.children == children and module.is_fully_processed()
    assert list(module.symbol.children) == ["y", "f", "x", "os"]


def test_full_names_and_enclosing_scopes(tmp_path):
    module = build_text(tmp_path, """\
        if True:
            class C:
                def m(self):
                    pass
                if x:
                    y = 1
        """, module_name="pkg.mod")
    if_node = module.children[0]
    c = if_node.children[0]
    m = c.children[0]
    assert m.full_name == "pkg.mod.C.m"
    assert if_node.full_name == "pkg.mod"
    assert if_node.enclosing_scope() is module
    assert m.enclosing_scope() is c
    assert module.enclosing_scope() is module
    inner_if = c.children[1]
    assert inner_if.children[0].enclosing_scope() is c
    assert module.symbol.get("C.y").full_name == "pkg.mod.C.y"
    # A module without a name leaves the dot before the first part.
    unnamed = new_index().add(module.path, "")
    unnamed.preprocess()
    unnamed.process()
    assert unnamed.children[0].children[0].children[0].full_name == ".C.m"


def test_add_child_and_make_child(tmp_path):
    module = build_text(tmp_path, "if __name__ == '__main__':\n    x = 1\n")
    guard = module.children[0]
    assert guard.children[0].in_main_guard
    tree = ast.parse("z = 2").body[0]
    made = module.make_child(tree, guard)
    assert made.parent is guard and not made.in_main_guard
    assert made not in guard.children
    guard.add_child(made, first=True)
    guard.add_child(made)
    assert guard.children[0] is made and guard.children[-1] is made


def test_registry():
    assert sm.NODE_CLASSES[ast.FunctionDef] is sm.NODE_CLASSES[ast.AsyncFunctionDef] is sm.FunctionNode
    assert sm.NODE_CLASSES[ast.Constant] is sm.ConstantNode
    assert sm.NODE_CLASSES[ast.AST] is sm.UnknownSyntax
    assert sm.NODE_CLASSES[ast.Module] is si.ModuleNode
    assert sm.NODE_CLASSES[ast.Import] is si.ImportNode
    assert sm.NODE_CLASSES[ast.With] is sm.WithNode and sm.WithNode.type_name == "With"
    assert ast.AsyncWith not in sm.NODE_CLASSES and ast.For not in sm.NODE_CLASSES
    assert sm.FunctionNode.type_name == "Function" and sm.UnknownSyntax.type_name == "UnknownSyntax"
    assert not sm.UnknownNode() and sm.UnknownNode.type_name == "UnknownNode"


def test_unregistered_statements_become_unknown_syntax(tmp_path):
    module = build_text(tmp_path, "while a:\n    def f(): pass\nfor i in x:\n    y = 1\nx += 1\n")
    assert [type(c).__name__ for c in module.children] == ["UnknownSyntax"] * 3
    assert all(c.children == [] for c in module.children)
    assert module.symbol.children == {}


def test_set_parents_is_lazy():
    tree = ast.parse("x = y")
    walk_ = sm.set_parents(tree)
    first = next(walk_)
    assert isinstance(first, ast.Assign) and first.par is tree
    assert not hasattr(first.targets[0], "par")
    rest = list(walk_)
    assert all(hasattr(n, "par") for n in rest)
    assert rest[0].par is first
    assert list(sm.set_parents(ast.Name("x"))) == []


def test_walk_covers_every_node(tmp_path):
    module = build_text(tmp_path, "class C:\n    x = [1, 2]\n")
    assert [type(n).__name__ for n in walk(module)] == [
        "ModuleNode", "ClassNode", "AssignNode", "VariableNode", "NameNode", "ListNode",
        "ConstantNode", "ConstantNode"]


def test_conditional_expression_with_the_guard_shape_flags_its_children(tmp_path):
    module = build_text(tmp_path, "v = a if __name__ == '__main__' else b\nw = a if c else b\n")
    guarded, plain = (n.children[0].value_node for n in module.children)
    assert [c.in_main_guard for c in guarded.children] == [True, True, True]
    assert [c.in_main_guard for c in plain.children] == [False, False, False]
