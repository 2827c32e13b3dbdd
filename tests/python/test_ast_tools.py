"""Syntax-tree utilities: parse, parse_body, set_line_numbers."""
import ast
import builtins

import pytest

from tolvane.tolcore.utils import ast_tools


def test_parse_modes_and_empty_text():
    empty = ast_tools.parse("")
    assert isinstance(empty, ast.Module) and empty.body == []
    assert ast_tools.parse_body("") == []
    assert isinstance(ast_tools.parse("x", mode="eval"), ast.Expression)
    assert isinstance(ast_tools.parse("x = 1", mode="single"), ast.Interactive)
    body = ast_tools.parse_body("a = 1\nb = 2\n")
    assert [type(s) for s in body] == [ast.Assign, ast.Assign]
    assert ast.dump(ast_tools.parse("f(x)\n")) == ast.dump(ast.parse("f(x)\n"))


def test_syntax_errors_name_the_file():
    with pytest.raises(SyntaxError) as default:
        ast_tools.parse_body("def (:\n")
    assert default.value.filename == "<unknown>"
    with pytest.raises(SyntaxError) as named:
        ast_tools.parse("x = (", filename="/p/m.py")
    assert named.value.filename == "/p/m.py"


def test_parse_makes_one_compile_call_asking_for_a_tree(monkeypatch):
    calls = []
    real = builtins.compile

    def recording(*args, **kwargs):
        calls.append((args, kwargs))
        return real(*args, **kwargs)

    monkeypatch.setattr(builtins, "compile", recording)
    ast_tools.parse("x = 1", "f.py")
    assert calls == [(("x = 1", "f.py", "exec", ast.PyCF_ONLY_AST), {"dont_inherit": True})]


def test_parse_ignores_the_future_flags_of_its_caller():
    # Under this future import `!=` is a syntax error; an inherited flag would leak into parse.
    ns = {"parse": ast_tools.parse}
    exec(compile("from __future__ import barry_as_FLUFL\nresult = parse('1 != 2', mode='eval')\n",
                 "<caller>", "exec"), ns)
    assert isinstance(ns["result"].body, ast.Compare)


STAMP_SOURCES = [
    "if a:\n    b = 1\n",
    # A call that starts to the right of where it ends: the columns must stay a valid range.
    "def f():\n        foo(\n1)\n",
    "class C:\n    def m(self, x=[i for i in y]):\n        return lambda: {k: v for k, v in z}\n",
    "import os as o\nwith open(p) as fh:\n    x: int = fh.read()[1:2]\n",
]


@pytest.mark.parametrize("source", STAMP_SOURCES)
def test_stamped_trees_carry_one_line_and_still_compile(source):
    tree = ast_tools.parse(source)
    assert ast_tools.set_line_numbers(tree, 40) is tree
    for node in ast.walk(tree):
        assert node.lineno == 40, ast.dump(node)
        assert node.end_lineno == 40
        if isinstance(getattr(node, "col_offset", None), int):
            assert node.col_offset <= node.end_col_offset
    code = compile(tree, "stamped", "exec")
    # Line 0 is the module's own start instruction.
    assert {line for _, _, line in code.co_lines() if line} == {40}


def test_stamping_reaches_the_module_and_context_nodes():
    tree = ast_tools.parse("if a:\n    b = 1\n")
    ast_tools.set_line_numbers(tree, 40)
    target = tree.body[0].body[0].targets[0]
    assert (tree.lineno, target.ctx.lineno, tree.body[0].test.ctx.lineno) == (40, 40, 40)
    assert tree.body[0].col_offset == 0 and target.col_offset == 4


def test_stamping_with_zero_compiles_a_prologue():
    tree = ast_tools.set_line_numbers(ast_tools.parse("x = 1\ny = x + 1\n"), 0)
    ns = {}
    exec(compile(tree, "prologue", "exec"), ns)
    assert ns["y"] == 2
