"""String-literal-aware source scanning and multi-line string splitting."""
import dataclasses

import pytest

from tolvane.tolcore.utils import source_text as st

TD = '"""'
TS = "'''"


@pytest.mark.parametrize("chars, depth", [
    ("", 0), ("((", 2), ("(()", 1), (")", -1), ("x[]{", 0), ("(a)(b)", 0),
])
def test_bracket_counter(chars, depth):
    counter = st.BracketCounter("(", ")")
    for c in chars:
        counter.advance(c)
    assert counter.depth == depth
    assert counter.balanced is (depth == 0)


def test_bracket_counter_record():
    a, b = st.BracketCounter("(", ")"), st.BracketCounter("(", ")")
    b.advance("(")
    assert hash(a) == hash(b) == hash(("(", ")"))
    assert a != b and a == st.BracketCounter("(", ")")
    assert repr(b) == "BracketCounter(opener='(', closer=')', depth=1)"
    assert [f.name for f in dataclasses.fields(a)] == ["opener", "closer", "depth"]
    with pytest.raises(TypeError):
        st.BracketCounter("(", ")", 3)
    # Tokens, not only characters, are compared.
    square = st.BracketCounter("[", "]")
    square.advance("[[")
    assert square.balanced


@pytest.mark.parametrize("text, indent", [
    ("\n\n    code\n", "    "),
    ("", ""),
    ("  \n\t \n", ""),
    ("\tdef f():\n  pass", "\t"),
    ("x", ""),
    ("   \r\n  y", "  "),
    # The form feed does not end a line for the tokenizer: it is whitespace of this line.
    ("\x0c    x = 1\n", "\x0c    "),
])
def test_leading_indent(text, indent):
    assert st.leading_indent(text) == indent


def scan(delimiter, lines):
    state = st.StringScanState(delimiter)
    for line in lines:
        state.feed(line)
    return state.in_string, state.in_leading_string


@pytest.mark.parametrize("delimiter, lines, flags", [
    (TD, [], (False, False)),
    (TD, [f"x = {TD}start\n"], (True, False)),
    (TD, [f"x = {TD}start\n", f"end{TD}\n"], (False, False)),
    # While inside, quote characters before the closing delimiter do not matter.
    (TD, [f"x = {TD}start\n", f"it's' done{TD}\n"], (False, False)),
    (TD, [f"x = {TD}one line{TD}\n"], (False, False)),
    (TD, [f"    {TD}Doc\n"], (False, True)),
    (TD, [f"    {TD}Doc\n", "more\n", "x = 1\n"], (False, True)),
    (TD, [f"    {TD}Doc\n", "more\n", f"{TD}\n"], (False, False)),
    (TD, [f"    {TD}Doc{TD}\n"], (False, False)),
    (TD, [f"x = '{TD}'\n"], (False, False)),
    (TD, [f"y = 1  # it's\n", f"z = {TD}\n"], (True, False)),
    (TD, [f"y = 1  # it's {TD}\n"], (False, False)),
    (TD, [f"s = r{TD}raw\n"], (True, False)),
    (TD, [f"r{TD}raw\n"], (True, False)),
    (TS, [f"x = {TS}a\n"], (True, False)),
    (TS, [f"x = {TD}a\n"], (False, False)),
    (TD, ["no end of line"], (False, False)),
])
def test_string_scan_state(delimiter, lines, flags):
    assert scan(delimiter, lines) == flags


def test_string_scan_state_record():
    state = st.StringScanState(TD)
    assert (state.delimiter, state.in_string, state.in_leading_string) == (TD, False, False)
    with pytest.raises(TypeError):
        st.StringScanState(TD, True)
    with pytest.raises(TypeError):
        state.feed(b"x")
    with pytest.raises(ValueError):
        st.StringScanState("").feed("x")


def test_indent_of_empty_input():
    assert st.indent_lines([], "  ") == ["  "]
    assert st.indent_source("", "  ") == "  "


def test_indent_keeps_a_literal_continued_at_column_zero():
    source = f"def f():\n    x = {TS}first\nsecond{TS}\n    return x\n"
    assert st.indent_source(source, "  ") == (
        f"  def f():\n      x = {TS}first\nsecond{TS}\n      return x\n")


def test_indent_lines_prefixes_docstrings_and_blank_lines():
    lines = [f"def f():\n", f"    {TD}Doc\n", "\n", f"    {TD}\n", f"    s = {TD}a\n", "b\n",
             f"c{TD}\n", "    pass\n"]
    before = list(lines)
    out = st.indent_lines(lines, "> ")
    assert lines == before
    assert out == ["> def f():\n", f">     {TD}Doc\n", "> \n", f">     {TD}\n",
                   f">     s = {TD}a\n", "b\n", f"c{TD}\n", ">     pass\n"]
    with pytest.raises(TypeError):
        st.indent_lines(["x\n", 3], "  ")


@pytest.mark.parametrize("text, expected", [
    ("a\r\nb\rc", "  a\r\n  b\r  c"),
    ("a\n\nb\n", "  a\n  \n  b\n"),
    # Characters that str.splitlines splits at, but the tokenizer does not: no prefix inside.
    ('s = "a\u2028b"\n', '  s = "a\u2028b"\n'),
    ('s = "a\x0cb\x0bc\x1cd\x85e"\n', '  s = "a\x0cb\x0bc\x1cd\x85e"\n'),
    ("x = 1  # caf\u00e9 \U0001F600\n", "  x = 1  # caf\u00e9 \U0001F600\n"),
    ("s = '\udcff'\n", "  s = '\udcff'\n"),
])
def test_indent_source_splits_lines_like_the_tokenizer(text, expected):
    assert st.indent_source(text, "  ") == expected


def test_indented_literal_keeps_its_value():
    source = f"def f():\n    x = {TS}a\n  b\n{TS}\n    return x, {TD}c\nd{TD}\n"
    ns_before, ns_after = {}, {}
    exec(source, ns_before)
    exec("if True:\n" + st.indent_source(source, "    "), ns_after)
    assert ns_after["f"]() == ns_before["f"]() == ("a\n  b\n", "c\nd")


# --- multi-line string splitting ---------------------------------------------------------------

def split(lines):
    lines = list(lines)
    st.split_multiline_strings(lines)
    return lines


def test_split_worked_example():
    assert split([f"x = {TS}abc\n", "def\n", f"ghi{TS} + y\n"]) == [
        f"x = ({TS}abc\\n{TS}\n", f"{TS}def\\n{TS}\n", f"{TS}ghi{TS}) + y\n"]


@pytest.mark.parametrize("lines", [
    [],
    [f"x = {TD}one line{TD}\n"],
    [f"    {TD}Docstring\n", "    text\n", f"    {TD}\n"],
    [f"{TS}bare\n", "statement\n", f"{TS}\n", "x = 1\n"],
    ["\n", "x = 1\n"],
    [f"x = '{TD}'\n", f'y = "{TS}"\n'],
])
def test_split_leaves_lines_alone(lines):
    assert split(lines) == lines


@pytest.mark.parametrize("lines, expected", [
    # An empty opening piece and a closing line that starts with the delimiter.
    ([f"x = {TD}\n", "a\n", f"{TD}\n"], [f"x = ({TD}\\n{TD}\n", f"{TD}a\\n{TD}\n", ")\n"]),
    ([f"x = {TD}a\n", "\n", f"b{TD}\n"],
     [f"x = ({TD}a\\n{TD}\n", f"{TD}\\n{TD}\n", f"{TD}b{TD})\n"]),
    # The tokenizer reads "\r\n" as one line end: no carriage return goes into the pieces.
    ([f"x = {TS}a\r\n", "b\r\n", f"c{TS}\r\n"],
     [f"x = ({TS}a\\n{TS}\n", f"{TS}b\\n{TS}\n", f"{TS}c{TS})\r\n"]),
    # Inside the string, an apostrophe and the other triple quote are text.
    ([f"x = {TD}a\n", f"isn't {TS} it\n", f"done{TD}\n", "y = 2\n"],
     [f"x = ({TD}a\\n{TD}\n", f"{TD}isn't {TS} it\\n{TD}\n", f"{TD}done{TD})\n", "y = 2\n"]),
    # A string left open keeps its rewritten lines; nothing is closed for it.
    ([f"x = {TD}a\n", "b\n"], [f"x = ({TD}a\\n{TD}\n", f"{TD}b\\n{TD}\n"]),
])
def test_split_rewrites(lines, expected):
    assert split(lines) == expected


SPLIT_PROGRAMS = [
    f"x = {TS}abc\ndef\nghi{TS} + 'y'\n",
    f"x = max({TD}\n  one\n\n two {TD}, 'a')\n",
    f"def g():\n    {TD}Doc.{TD}\n    return {TS}it's\n  \"quoted\"\nend{TS}\nx = g()\n",
    f"x = {TD}a\r\nb\r\n\r\nc{TD}\r\n",
    f"x = {TD}tab\\t and isn't\nlast{TD}\ny = x * 2\n",
]


@pytest.mark.parametrize("source", SPLIT_PROGRAMS)
def test_split_keeps_values_and_line_numbers(source):
    lines = source.splitlines(keepends=True)
    rewritten = split(lines)
    assert len(rewritten) == len(lines)
    before, after = {}, {}
    exec(source, before)
    exec("".join(rewritten), after)
    assert {k: v for k, v in after.items() if k != "__builtins__" and not callable(v)} == {
        k: v for k, v in before.items() if k != "__builtins__" and not callable(v)}


def test_split_keeps_unchanged_items_and_refuses_non_lists():
    lines = ["x = 1\n", f"y = {TD}a\n", f"b{TD}\n"]
    first = lines[0]
    st.split_multiline_strings(lines)
    assert lines[0] is first
    with pytest.raises(TypeError):
        st.split_multiline_strings(("x\n",))
    with pytest.raises(TypeError):
        st.split_multiline_strings([b"x\n"])
