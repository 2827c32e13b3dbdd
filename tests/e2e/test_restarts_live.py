"""Supervised runs (`ZT_FULLRELOADONDESYNC=True`) edited as a developer refactors while the
program runs: what the supervisor does with the signals that come around a restart."""
import os
import textwrap

import pytest

# In the supervisor alone (its child has ZT_RUN), the start of the second child is preceded by
# the signal a user sends at that moment: it comes after the pause before the restart has
# passed, before the new child exists.
SIGNAL_AT_RESTART = """\
    import os, signal, subprocess
    from tolvane.tolcore.config import BaseConfig

    if "ZT_RUN" not in os.environ:
        real_popen = subprocess.Popen
        starts = []

        def popen(*args, **kwargs):
            starts.append(1)
            if len(starts) == 2:
                {send}
            return real_popen(*args, **kwargs)

        subprocess.Popen = popen

    class Config(BaseConfig):
        pass
    """

APP = """\
    import time
    import mod
    print("start", flush=True)
    while True:
        print("value", mod.value(), flush=True)
        time.sleep(0.05)
    """


def supervised_until_refused(project, app=APP):
    """The program under its supervisor, its watcher up (a save applied in place), then given a
    save that deletes a function, which restarts it."""
    project.file("mod.py", "def value():\n    return 1\n\ndef gone():\n    pass\n")
    project.file("app.py", app)
    program = project.run("app.py", env={"ZT_FULLRELOADONDESYNC": "True"})
    program.wait_for("value 1")
    program.save_until(project.root / "mod.py",
                       "def value():\n    return 2\n\ndef gone():\n    pass\n", "value 2")
    project.file("mod.py", "def value():\n    return 3\n")
    return program


@pytest.mark.parametrize("send, codes", [
    # Ctrl-C at a terminal, which reaches the whole group: here the supervisor alone.
    ("os.killpg(0, signal.SIGINT)", (0, 1, 130)),
    ("os.kill(os.getpid(), signal.SIGTERM)", (143,)),
], ids=["ctrl-c", "sigterm"])
def test_a_signal_while_the_next_child_starts_ends_the_program(project, send, codes):
    project.file("tolvane_config.py",
                 textwrap.dedent(SIGNAL_AT_RESTART).replace("{send}", send))
    program = supervised_until_refused(project)
    try:
        program.wait_for_error("Restarting the program")
        # The restarted program does not run on: the signal reaches it as it starts.
        assert program.finish(timeout=10) in codes, program.describe()
    finally:
        program.stop()


def test_a_failing_before_full_reload_hook_is_shown_as_its_own_error(project):
    # Its traceback is the hook's alone: not chained to the engine's refusal, whose names are
    # the anonymised ones of the record. The restart goes on.
    project.file("tolvane_config.py", """\
        from tolvane.tolcore.config import BaseConfig
        class Config(BaseConfig):
            def before_full_reload(self, path):
                raise RuntimeError("hook broke")
        """)
    program = supervised_until_refused(project)
    try:
        program.wait_for("value 3")
        assert "RuntimeError: hook broke" in program.stderr, program.describe()
        assert "Function deleted: mod.gone." in program.stderr, program.describe()
        assert "ReloadFailure" not in program.stderr, program.describe()
        assert "During handling" not in program.stderr, program.describe()
        program.interrupt()
        assert program.finish() == 0
    finally:
        program.stop()


def process_runs(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def test_a_restart_ends_the_daemonic_processes_the_program_started(project):
    # As python3's exit terminates them: the restarted program starts its own, and the first
    # run's helper does not run on beside it.
    program = supervised_until_refused(project, """\
        import multiprocessing, time
        import mod

        def helper():
            while True:
                time.sleep(0.05)

        if __name__ == "__main__":
            worker = multiprocessing.Process(target=helper, daemon=True)
            worker.start()
            print("helper", worker.pid, flush=True)
            while True:
                print("value", mod.value(), flush=True)
                time.sleep(0.05)
        """)
    try:
        program.wait_for("value 3")
        first, second = [int(line.split()[1]) for line in program.lines
                         if line.startswith("helper ")]
        assert not process_runs(first), program.describe()
        assert process_runs(second), program.describe()
        program.interrupt()
        assert program.finish() == 0
    finally:
        program.stop()
        for line in program.lines:
            if line.startswith("helper "):
                try:
                    os.kill(int(line.split()[1]), 9)
                except ProcessLookupError:
                    pass
