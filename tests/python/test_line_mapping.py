"""Mapping a line of an old block to its place in the new block, on real source files."""
import ast
import math
import re

import pytest

from tolvane.tolcore.source_index.line_mapping import map_line

BREAK = re.compile(r"\r\n|\r|\n")


def file_lines(text):
    """The file's lines with their ends, split where the syntax tree splits."""
    lines, start = [], 0
    for m in BREAK.finditer(text):
        lines.append(text[start:m.end()])
        start = m.end()
    if start < len(text):
        lines.append(text[start:])
    return lines


class BlockSpan:
    """A block span as the source model describes it: body lines, body text, line offsets."""

    def __init__(self, lines, body_start_line, end_line):
        self.body_start_line = body_start_line
        body = lines[body_start_line - 1:end_line]
        self.body_source = "".join(body).rstrip()
        self.line_offsets = {}
        start = 0
        for i, line in enumerate(body):
            self.line_offsets[(start, start + len(line))] = body_start_line + i
            start += len(line)

    def lines_in_char_range(self, start, end):
        return [line for (s, e), line in self.line_offsets.items()
                if start < math.floor((s + e) / 2.0) <= end]


def function_span(path, name):
    text = path.read_bytes().decode("utf-8")
    tree = ast.parse(text)
    node = next(n for n in ast.walk(tree) if isinstance(n, ast.FunctionDef) and n.name == name)
    return BlockSpan(file_lines(text), node.body[0].lineno, node.end_lineno)


def write(tmp_path, name, text):
    path = tmp_path / name
    path.write_bytes(text.encode("utf-8"))
    return path



BODY = "    a = 1\n    b = 2\n    c = 3\n    return a + b + c\n"


def f_of(body, before=""):
    return before + "def f():\n" + body


# (old body of f, new source, old line, new line)
CASES = [
    # moved down by three lines: every body line keeps its place in the body
    (BODY, f_of(BODY, "\n\n\n"), 2, 5),
    (BODY, f_of(BODY, "\n\n\n"), 5, 8),
    # a line added above the mapped line, one removed above it
    (BODY, f_of("    z = 0\n" + BODY), 4, 5),
    (BODY, f_of(BODY.replace("    a = 1\n", "")), 4, 3),
    # the mapped line deleted: where the following text begins now
    (BODY, f_of(BODY.replace("    b = 2\n", "")), 3, 3),
    # the mapped line replaced: where the replacement ends
    (BODY.replace("b = 2", "zzzzzzzzzzzz"), f_of(BODY.replace("b = 2", "qqqqqq\n    wwwwww")), 3, 4),
    # a small edit inside the line comes out as pieces around it: the line keeps its place
    (BODY, f_of(BODY.replace("b = 2", "result = compute_everything()\n    extra_line_here()")),
     3, 3),
    # the header line maps to the new body's start
    (BODY, f_of(BODY, "\n\n"), 1, 4),
    # a line after the body maps to the new body's last line
    (BODY, f_of(BODY.replace("    return", "    d = 4\n    return")), 9, 6),
]


@pytest.mark.parametrize("old_body, new_source, line, expected", CASES)
def test_maps_lines_between_versions(tmp_path, old_body, new_source, line, expected):
    old = function_span(write(tmp_path, "old.py", f_of(old_body)), "f")
    new = function_span(write(tmp_path, "new.py", new_source), "f")
    assert map_line(old, new, line) == expected


def test_an_empty_first_body_line_maps_to_the_new_body_start(tmp_path):
    old_text = "x = 0\n\ny = 1\nz = 2\n"
    new_text = "w = 5\nx = 0\n\ny = 1\nz = 2\n"
    old = BlockSpan(file_lines(old_text), 2, 4)
    new = BlockSpan(file_lines(new_text), 3, 5)
    assert old.line_offsets[(0, 1)] == 2
    assert map_line(old, new, 2) == 3
    assert map_line(old, new, 4) == 5


@pytest.mark.parametrize("ending", ["\r\n", "\r"])
def test_other_line_ends_map_like_line_feeds(tmp_path, ending):
    new_source = "\n\n\n" + f_of(BODY)
    expected = {line: map_line(function_span(write(tmp_path, "o.py", f_of(BODY)), "f"),
                               function_span(write(tmp_path, "n.py", new_source), "f"), line)
                for line in range(2, 6)}
    old = function_span(write(tmp_path, "old.py", f_of(BODY).replace("\n", ending)), "f")
    new = function_span(write(tmp_path, "new.py", new_source.replace("\n", ending)), "f")
    assert {line: map_line(old, new, line) for line in range(2, 6)} == expected


def test_characters_that_split_text_lines_do_not_split_source_lines(tmp_path):
    # A form feed inside a comment ends a text line for str.splitlines, not a source line.
    old_source = "def f():\n    a = 1  # \x0c page\n    b = 2\n    return a + b\n"
    new_source = "def f():\n    z = 0\n    a = 1  # \x0c page\n    b = 2\n    return a + b\n"
    old = function_span(write(tmp_path, "old.py", old_source), "f")
    new = function_span(write(tmp_path, "new.py", new_source), "f")
    assert [map_line(old, new, line) for line in (2, 3, 4)] == [3, 4, 5]


def test_mapping_changes_neither_span(tmp_path):
    old = function_span(write(tmp_path, "old.py", f_of(BODY)), "f")
    new = function_span(write(tmp_path, "new.py", "\n" + f_of(BODY)), "f")
    before = (vars(old).copy(), vars(new).copy())
    map_line(old, new, 3)
    assert (vars(old), vars(new)) == before


def test_spans_of_the_source_model_map_decorated_definitions(tmp_path):
    from source_model_helpers import build_text
    old_text = "@decorator\n@factory(1,\n         2)\ndef f():\n    a = 1\n    b = 2\n    return a\n"
    new_text = "import os\n\n" + old_text.replace("    b = 2\n", "    z = 0\n    b = 2\n")
    old = build_text(tmp_path, old_text, module_name="old").symbol.get("f").span
    new = build_text(tmp_path, new_text, module_name="new").symbol.get("f").span
    assert (old.start_line, old.def_line, old.body_start_line) == (1, 4, 5)
    # Decorator and def lines are header lines: they map to the new body's start.
    assert [map_line(old, new, line) for line in (1, 3, 4)] == [7, 7, 7]
    assert [map_line(old, new, line) for line in (5, 6, 7)] == [7, 9, 10]


SCRIPT = '''import time
import click
import jobs

@click.group()
def cli():
    pass

@cli.command()
@click.option("--size", default=3)
@click.option("--unit", default="kb")
def measure(size, unit):
    click.echo(f"measure {size}{unit}", nl=False)

@cli.command()
@click.argument("who", default="ann")
def greet(who):
    click.echo(f" greet {who}", nl=False)

@cli.command()
def serve():
    i = 0
    while True:
        click.echo(f"tick={i} | ", nl=False)
        for words in jobs.SCHEDULE:
            cli.main(words, standalone_mode=False)
        click.echo(f" {jobs.extra()}")
        i += 1
        time.sleep(0.2)

if __name__ == "__main__":
    cli()
'''
ADDED = '''@cli.command()
def ping():
    click.echo(" pong", nl=False)

'''


@pytest.mark.parametrize("new_text, line, expected", [
    # a command added above the main guard: the guard's call is still the guard's call, not a
    # line of the added body, whose characters the matcher of a long text counts as junk
    (SCRIPT.replace("if __name__", ADDED + "if __name__"), 32, 36),
    (SCRIPT.replace("@cli.command()\ndef serve", ADDED + "@cli.command()\ndef serve"), 25, 29),
    # a line that the save rewrote maps to its rewritten line
    (SCRIPT.replace("    cli()", "    cli(obj={})\n    print('done')"), 32, 32),
])
def test_lines_of_a_long_module_map_to_their_new_places(new_text, line, expected):
    old_lines, new_lines = file_lines(SCRIPT), file_lines(new_text)
    old = BlockSpan(old_lines, 1, len(old_lines))
    new = BlockSpan(new_lines, 1, len(new_lines))
    assert map_line(old, new, line) == expected
