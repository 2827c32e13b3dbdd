"""Programs that run their work through timers and process pools, edited while they run: a timer
that the module's top level arms, and that arms the next one as it goes off, keeps one chain of
ticks across saves, as a fresh python3 run of the saved files has one; a timer that a save adds
goes off once, one of a save that fails does not go off, and one whose statement a save edits
goes off once; a pool that the top level makes again ends as the save applies."""
import pytest

# Each chain carries the token its top level drew: a second chain, started again by a save's
# run of the unchanged `arm(CHAIN)`, shows another token.
TICKING = """
import os
import threading

CHAIN = os.urandom(4).hex()


def word():
    return "{word}"


def tick(chain):
    print("tick", word(), chain, flush=True)
    arm(chain)


def arm(chain):
    global TIMER
    TIMER = threading.Timer(0.05, tick, args=(chain,))
    TIMER.daemon = True
    TIMER.start()


arm(CHAIN{suffix})
{more}
"""

TICKING_MAIN = """
import time
import ticking

while True:
    time.sleep(0.05)
"""


def chains_after(program, start, word, ticks=12):
    """The tokens of the chains that tick `word` in the `ticks` ticks after line `start`."""
    end = start
    for _ in range(ticks):
        end = program.wait_for(lambda line: line.startswith(f"tick {word} "), after=end) + 1
    return {line.split()[2] for line in program.lines[start:end]
            if line.startswith(f"tick {word} ")}


def test_a_timer_that_the_top_level_arms_ticks_in_one_chain_after_saves(project):
    module = project.file("ticking.py", TICKING.format(word="one", more="", suffix=""))
    project.file("main.py", TICKING_MAIN)
    program = project.run("main.py")
    program.wait_for(lambda line: line.startswith("tick one "))
    (first,) = chains_after(program, 0, "one", ticks=3)
    start = program.save_until(module, TICKING.format(word="two", more="", suffix=""),
                               lambda line: line.startswith("tick two "))
    assert chains_after(program, start, "two") == {first}, program.describe()
    program.save_until(module, TICKING.format(word="three", more="", suffix=""),
                       lambda line: line.startswith("tick three "))
    # The program's timer is the one that the module binds, as in a fresh run.
    assert chains_after(program, start, "three") == {first}, program.describe()
    assert "Update Foreigner" not in program.stderr, program.stderr


@pytest.mark.parametrize("more, shown", [
    # a timer that the save adds goes off, once, as in a fresh run of the saved text
    ("threading.Timer(0.05, print, args=('added',), kwargs={'flush': True}).start()", True),
    # the same in a save whose run then fails: the save is not applied, nothing goes off
    ("threading.Timer(0.05, print, args=('added',), kwargs={'flush': True}).start()\n"
     "raise RuntimeError('broken save')", False),
], ids=["added", "failed"])
def test_a_timer_that_a_save_adds_goes_off_as_the_save_is_applied_or_not(project, more, shown):
    module = project.file("ticking.py", TICKING.format(word="one", more="", suffix=""))
    project.file("main.py", TICKING_MAIN)
    program = project.run("main.py")
    program.wait_for(lambda line: line.startswith("tick one "))
    if shown:
        start = program.save_until(module, TICKING.format(word="two", more=more, suffix=""), "added")
    else:
        module.write_text(TICKING.format(word="two", more=more, suffix=""))
        program.wait_for_error("broken save")
        start = len(program.lines)
    start = program.save_until(module, TICKING.format(word="three", more="", suffix=""),
                               lambda line: line.startswith("tick three "))
    chains_after(program, start, "three", ticks=4)
    assert program.lines.count("added") == (1 if shown else 0), program.describe()


def test_a_timer_that_the_top_level_waits_for_lets_an_unchanged_statement_run_on(project):
    # The save's run does not start the unchanged `WARM`, and its `join()` ends at once: the
    # save applies, and the program's timer went off once, at the start.
    more = "WARM = threading.Timer(0.01, print, args=('warm',), kwargs={'flush': True})\n" \
           "WARM.start()\nWARM.join()"
    module = project.file("ticking.py", TICKING.format(word="one", more=more, suffix=""))
    project.file("main.py", TICKING_MAIN)
    program = project.run("main.py")
    program.wait_for(lambda line: line.startswith("tick one "))
    start = program.save_until(module, TICKING.format(word="two", more=more, suffix=""),
                               lambda line: line.startswith("tick two "))
    chains_after(program, start, "two", ticks=4)
    assert program.lines.count("warm") == 1, program.describe()
    assert "RuntimeError" not in program.stderr, program.stderr


def test_a_save_that_edits_the_statement_arming_the_chain_keeps_one_chain(project):
    # The edited `arm(CHAIN + "-b")` starts the saved text's chain, as a fresh run does, and the
    # module binds its timer: the program's chain, whose timer `TIMER` bound, ends there.
    module = project.file("ticking.py", TICKING.format(word="one", more="", suffix=""))
    project.file("main.py", TICKING_MAIN)
    program = project.run("main.py")
    program.wait_for(lambda line: line.startswith("tick one "))
    (first,) = chains_after(program, 0, "one", ticks=3)
    start = program.save_until(module, TICKING.format(word="two", more="", suffix=' + "-b"'),
                               lambda line: line.startswith("tick two "))
    (chain,) = chains_after(program, start, "two")
    assert chain != first and chain.endswith("-b"), program.describe()
    # Later ticks too: the program's chain does not come back.
    assert chains_after(program, start, "two", ticks=24) == {chain}, program.describe()


def test_a_burst_refused_after_the_chain_statement_was_edited_keeps_the_programs_chain(project):
    # The chain's module applies before the other file of its burst fails: the rollback ends
    # the saved text's chain, and the program's goes on.
    module = project.file("ticking.py", TICKING.format(word="one", more="", suffix=""))
    other = project.file("other.py", "VALUE = 1\n")
    project.file("main.py", "import other\n" + TICKING_MAIN)
    program = project.run("main.py")
    program.wait_for(lambda line: line.startswith("tick one "))
    (first,) = chains_after(program, 0, "one", ticks=3)
    program.save_until(other, "VALUE = 2\n", lambda line: True)
    module.write_text(TICKING.format(word="two", more="", suffix=' + "-b"'))
    other.write_text("VALUE = 3\n1 / 0\n")
    program.wait_for_error("ZeroDivisionError")
    assert chains_after(program, len(program.lines), "one", ticks=12) == {first}, \
        program.describe()


ONE_SHOT = """
import threading

WORD = "{word}"


def ring():
    print("ring", WORD, flush=True)


DUE = threading.Timer({delay}, ring)
DUE.daemon = True
DUE.start()
"""

ONE_SHOT_MAIN = """
import time
import due

while True:
    print("tick", flush=True)
    time.sleep(0.1)
"""


def test_a_timer_whose_statement_a_save_edits_goes_off_once(project):
    # The module keeps the program's timer, whose thread waits in it, with the saved code: the
    # run's, made by the edited statement, went off too, before it.
    module = project.file("due.py", ONE_SHOT.format(word="one", delay=1.5))
    project.file("main.py", ONE_SHOT_MAIN)
    program = project.run("main.py")
    program.wait_for("tick")
    program.save_until(module, ONE_SHOT.format(word="two", delay=0.1), "ring two")
    start = program.wait_for("ring two")
    for _ in range(20):  # past the program's delay
        start = program.wait_for("tick", after=start + 1)
    assert [line for line in program.lines if line.startswith("ring")] == ["ring two"], \
        program.describe()


POOLED = """
import multiprocessing


def word():
    return "{word}"


POOL = multiprocessing.Pool(1)
"""

POOLED_MAIN = """
import multiprocessing
import time
import pooled

if __name__ == "__main__":
    while True:
        print(pooled.word(), "kids", len(multiprocessing.active_children()),
              pooled.POOL.apply(abs, (-1,)), flush=True)
        time.sleep(0.05)
"""


def test_a_pool_that_the_top_level_makes_again_ends_as_the_save_applies(project):
    # Each save's run of the unchanged `POOL = multiprocessing.Pool(1)` started a pool of its own,
    # which stayed until the cyclic collector let the run go: one more worker per save.
    module = project.file("pooled.py", POOLED.format(word="one"))
    project.file("main.py", POOLED_MAIN)
    program = project.run("main.py")
    program.wait_for("one kids 1 1")
    for word in ("two", "three", "four"):
        start = program.save_until(module, POOLED.format(word=word),
                                   lambda line, word=word: line.startswith(word + " "))
    start = program.wait_for("four kids 1 1", after=start)
    for _ in range(10):
        start = program.wait_for(lambda line: line.startswith("four "), after=start + 1)
        assert program.lines[start] == "four kids 1 1", program.describe()

