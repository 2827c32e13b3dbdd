"""Command-line programs edited while they run, beside plain python3 on the saved files: the
hooks that a module's top level hands to the line editor (`readline.set_completer(...)`), and a
standard error whose reader went away while the engine shows its reload lines."""
import os
import subprocess
import time

import pytest

from conftest import PYTHON, TIMEOUT, environment

COMPLETION = """\
import readline

TAG = "{tag}"
SEEN = []


def complete(text, state):
    found = [w for w in SEEN if w.startswith(text)]
    return found[state] if state < len(found) else None


def shout(text, state):
    found = [w.upper() for w in SEEN if w.startswith(text)]
    return found[state] if state < len(found) else None


readline.set_completer({completer})
"""

# The program fills the module's list, and may set a completer of its own after the import (as
# a `cmd.Cmd` loop does); it shows the line editor's completer and what it offers for "ze".
COMPLETING = """\
import readline, sys, time
import words
words.SEEN.append("zebra")


def own(text, state):
    return [w + "!" for w in words.SEEN if w.startswith(text)][state]


if sys.argv[1:] == ["own"]:
    readline.set_completer(own)
while True:
    held = readline.get_completer()
    print(words.TAG, held.__name__, held is getattr(words, held.__name__, own), held("ze", 0),
          flush=True)
    time.sleep(0.05)
"""


@pytest.mark.parametrize("words, completer, shown", [
    ([], "complete", "b complete True zebra"),
    ([], "shout", "b shout True ZEBRA"),
    (["own"], "complete", "b own True zebra!"),
], ids=["statement kept", "statement changed", "the program's own completer"])
def test_a_completer_that_a_modules_top_level_sets_is_the_live_modules(project, words,
                                                                       completer, shown):
    # The save's run handed the line editor its own function, which reads the run's empty list
    # (nothing completed any more), also where the program had set a completer of its own since.
    module = project.file("words.py", COMPLETION.format(tag="a", completer="complete"))
    project.file("main.py", COMPLETING)
    program = project.run("main.py", *words)
    program.wait_for(lambda line: line.startswith("a "))
    saved = COMPLETION.format(tag="b", completer=completer)
    program.save_until(module, saved, lambda line: line.startswith("b "))
    plain = project.python("main.py", *words)
    plain.wait_for(shown)
    start = len(program.own_lines)
    program.wait_for(lambda line: True, after=start + 3)
    assert set(program.own_lines[start:]) == {shown}, program.describe()


UNTIL_SAVED = """\
import sys, time
import mod
while True:
    print("value", mod.value(), flush=True)
    if mod.value() == 2:
        break
    time.sleep(0.05)
print("end", flush=True)
sys.stdin.read()
"""


def test_a_standard_error_whose_reader_went_away_leaves_the_program_as_python_runs_it(project):
    # The engine's reload lines met a closed pipe: the SIGPIPE of each write made the logger's
    # signal handler flush standard error again on the program's main thread, which raised
    # SIGPIPE once more, deeper at each turn, until the program failed with RecursionError. And
    # the lines that standard error could not take stayed in its buffer, so that the program's
    # end, which cannot flush it, gave 120, where python3 gives the program's 0.
    module = project.file("mod.py", "def value():\n    return 1\n")
    project.file("main.py", UNTIL_SAVED)
    read_end, write_end = os.pipe()
    os.close(read_end)
    program = subprocess.Popen([PYTHON, "-m", "tolvane", "run", "main.py"], cwd=project.root,
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=write_end,
                               env=environment(project.home, {"ZT_VERBOSE": "True"}))
    os.close(write_end)
    lines = []
    try:
        lines.append(program.stdout.readline())
        for attempt in range(2):
            # A save made while the watcher was still starting may go unseen: saved again once.
            time.sleep(1)
            module.write_text("def value():\n    return 2\n")
            if attempt == 0:
                time.sleep(1)
        for line in iter(program.stdout.readline, b""):
            if line == b"end\n":
                break
            lines.append(line)
        program.stdin.close()
        code = program.wait(TIMEOUT)
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
    assert set(lines[:-1]) == {b"value 1\n"} and lines[-1] == b"value 2\n", lines[-5:]
    assert code == 0


STREAMS = """\
import io, sys
sys.stdout = {stream}
TAG = "{tag}"
"""

PRINTING = """\
import sys, time
import out
while True:
    print("tag", out.TAG, sys.stdout.closed, flush=True)
    time.sleep(0.05)
"""


@pytest.mark.parametrize("stream", [
    'io.TextIOWrapper(sys.stdout.buffer, encoding="utf-8", line_buffering=True)',
    'open(sys.stdout.fileno(), "w")',
], ids=["text wrapper", "file of the descriptor"])
def test_a_standard_stream_that_a_save_makes_anew_over_the_same_file_keeps_it_open(project,
                                                                                 stream):
    # The program's stream, which the save's one replaced, closed the shared buffer as it was
    # let go: every later print failed with "I/O operation on closed file".
    module = project.file("out.py", STREAMS.format(stream=stream, tag="a"))
    project.file("main.py", PRINTING)
    program = project.run("main.py")
    program.wait_for("tag a False")
    program.save_until(module, STREAMS.format(stream=stream, tag="b"), "tag b False")
    start = len(program.own_lines)
    program.wait_for("tag b False", after=start + 3)
    assert "closed file" not in program.stderr, program.describe()


STREAM_PROBE = """\
import sys
for name in ("stdin", "stdout", "stderr"):
    s = getattr(sys, name)
    print(name, s.name, s.mode, s.encoding, s.errors, s.line_buffering, s.write_through,
          type(s.buffer).__name__, s is getattr(sys, "__" + name + "__"))
"""


@pytest.mark.parametrize("flags", [[], ["-u"]], ids=["buffered", "unbuffered"])
def test_the_standard_streams_are_those_python_makes(project, flags):
    # Under -u the engine left standard input as the buffered start made it, where python3 -u
    # makes it write through.
    project.file("probe.py", STREAM_PROBE)
    plain, engine = project.python(*flags, "probe.py"), project.run(*flags, "probe.py")
    assert [plain.finish(), engine.finish()] == [0, 0], engine.describe()
    assert engine.own_lines == plain.own_lines
    assert plain.own_lines[0].split()[-3:] == [str(flags == ["-u"]), "BufferedReader", "True"]


ENDS_AS_SAVED = """\
import threading, time
import mod
start = threading.Thread.start


def held_start(self):
    # The engine's merge thread comes up late: the program ends meanwhile.
    if self.name.startswith("tolvane-merge"):
        time.sleep(1)
    start(self)


threading.Thread.start = held_start
time.sleep(1.5)
with open("mod.py", "w") as saved:
    saved.write("def value():\\n    return 2\\n")
time.sleep(0.5)
print("value", mod.value(), flush=True)
"""


def test_a_save_that_comes_as_the_program_ends_leaves_its_end_alone(project):
    # The exit handler joined the merge thread that the save's arrival was starting, before it
    # had started: "Exception ignored in atexit callback" and "RuntimeError: cannot join thread
    # before it is started", where python3 shows nothing.
    project.file("mod.py", "def value():\n    return 1\n")
    project.file("main.py", ENDS_AS_SAVED)
    program = project.run("main.py")
    assert program.finish() == 0, program.describe()
    assert program.own_lines == ["value 1"]
    assert "Exception" not in program.stderr, program.describe()
