"""Two files saved together under `python3 -m tolvane run` with full reloads on: the supervisor
restarts the program once, and the restarted program runs both files' new code."""
import os
import textwrap


def write_in_place(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.utime(path)


def test_a_paired_change_with_full_reloads_restarts_the_program_once(project):
    project.file("tolvane_config.py", """\
        import sys
        from tolvane.tolcore.config import BaseConfig
        class Config(BaseConfig):
            def before_full_reload(self, path):
                sys.stdout.write(f"full reload {sorted(p.name for p in path)}\\n")
                sys.stdout.flush()
        """)
    project.file("mod.py", "def value():\n    return 'v1'\n")
    project.file("other.py", "def value():\n    return 'o1'\n")
    project.file("app.py", """\
        import os, sys, time
        import mod, other
        sys.stdout.write(f"start {os.getpid()}\\n")
        shown = None
        while True:
            now = f"values {mod.value()} {other.value()}"
            if now != shown:
                shown = now
                sys.stdout.write(now + "\\n")
                sys.stdout.flush()
            time.sleep(0.02)
        """)
    program = project.run("app.py", env={"ZT_FULLRELOADONDESYNC": "True"})
    try:
        first = program.wait_for("values v1 o1")
        write_in_place(project.root / "mod.py", textwrap.dedent("""\
            def value():
                return 'v2'
            """))
        write_in_place(project.root / "other.py", "def value():\n    return 'o2'\n")
        program.wait_for("full reload ['mod.py', 'other.py']", after=first)
        restarted = program.wait_for("values v2 o2", after=first)
        # The restarted program follows single saves again, in its own process.
        program.save_until(project.root / "mod.py", "def value():\n    return 'v3'\n",
                           "values v3 o2")
        starts = [line for line in program.lines if line.startswith("start ")]
        assert len(starts) == 2 and starts[0] != starts[1], program.describe()
        assert program.lines.index(starts[1]) < restarted
        program.interrupt()
        assert program.finish() == 0
    finally:
        program.stop()


def test_a_restart_for_a_deleted_file_names_it_before_the_program_restarts(project):
    # Alone, or in a rename saved together with the edit of the file that imported it: the red
    # notice names the file, and comes before the supervisor's line.
    core = "import gone\n\ndef value():\n    return gone.NAME + 'k'\n"
    for together in (False, True):
        project.file("gone.py", "NAME = 'g'\n")
        project.file("core.py", core)
        project.file("app.py", """\
            import time
            import core
            shown = None
            while True:
                if core.value() != shown:
                    shown = core.value()
                    print(shown, flush=True)
                time.sleep(0.02)
            """)
        program = project.run("app.py", env={"ZT_FULLRELOADONDESYNC": "True"})
        try:
            program.wait_for("gk")
            # The watcher is up once a save shows.
            program.save_until(project.root / "core.py", core.replace("'k'", "'k2'"), "gk2")
            if together:
                project.file("renamed.py", "NAME = 'g'\n")
            os.remove(project.root / "gone.py")
            if together:
                project.file("core.py", core.replace("gone", "renamed"))
            program.wait_for_error("Restarting the program")
            notice = [line for line in program.err if "so it is restarted" in line]
            assert len(notice) == 1 and "gone.py" in notice[0], program.describe()
            assert program.stderr.index(notice[0]) < program.stderr.index("Restarting"), \
                program.describe()
        finally:
            program.stop()
