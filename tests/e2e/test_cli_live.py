"""Command-line programs edited while they run, beside plain python3 on the saved files: the
hooks that a module's top level hands to the line editor (`readline.set_completer(...)`)."""
import pytest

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
