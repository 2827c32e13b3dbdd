"""Literal-aware source scanning against the interpreter's tokenizer, on one 50,000-line file.

Usage: /usr/bin/python3 bench/scanning.py [build-dir]

Both sides read the same text in this one run: `indent_source` (one pass of the triple-quote
trackers over every line, re-indenting as it goes) and `tokenize.generate_tokens` consumed to
the end. Also shown: feeding the lines one by one to a `StringScanState` from Python. Figures
are the median of several runs; the goal is a scanner at least 20 times faster.
"""
import io
import pathlib
import sys
import tokenize

build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
sys.path.insert(0, str(build / "python"))
sys.path.insert(0, str(pathlib.Path(__file__).parent))

from tolvane.tolcore.utils import source_text  # noqa: E402
from timing import median_seconds  # noqa: E402

RUNS = 7
LINES = 50_000

# A block of ordinary code with the literals the scanner has to get right; repeated to size.
BLOCK = '''\
class Widget{n}(Base):
    """A widget.

    It has a docstring over several lines, with 'quotes' and "quotes".
    """
    template = \'\'\'<div class="w">
  {{ name }} isn't here
</div>\'\'\'

    def render(self, items, *, sep=", "):
        # A comment with a stray ' apostrophe and a """ triple quote.
        parts = [str(i) for i in items if i is not None]
        text = f"{{self.name}}: " + sep.join(parts)
        return text.replace("\\t", "    ")  # done
'''


def make_source():
    lines = []
    n = 0
    block_lines = BLOCK.count("\n")
    while len(lines) + block_lines <= LINES:
        lines.extend(BLOCK.format(n=n).splitlines(keepends=True))
        n += 1
    lines.extend(["x = 0\n"] * (LINES - len(lines)))
    return "".join(lines)


def timed(fn):
    return median_seconds(fn, RUNS)


def scan_indent(text):
    source_text.indent_source(text, "    ")


def scan_feed(lines):
    single, double = source_text.StringScanState("'''"), source_text.StringScanState('"""')
    for line in lines:
        single.feed(line)
        double.feed(line)


def tokenize_all(text):
    for _ in tokenize.generate_tokens(io.StringIO(text).readline):
        pass


text = make_source()
lines = text.splitlines(keepends=True)
compile(text, "bench", "exec")  # the file is valid Python
assert len(lines) == LINES

t_indent = timed(lambda: scan_indent(text))
t_feed = timed(lambda: scan_feed(lines))
t_tokenize = timed(lambda: tokenize_all(text))

print(f"{LINES} lines, {len(text)} characters, median of {RUNS} runs")
print(f"tokenize.generate_tokens:        {t_tokenize * 1000:9.2f} ms")
print(f"indent_source (literal-aware):   {t_indent * 1000:9.2f} ms   "
      f"{t_tokenize / t_indent:7.1f}x faster")
print(f"StringScanState.feed per line:   {t_feed * 1000:9.2f} ms   "
      f"{t_tokenize / t_feed:7.1f}x faster")
print("goal met (>= 20x)" if t_tokenize / t_indent >= 20 else "GOAL MISSED (< 20x)")
