"""What a cheaper start keeps as it was. The file watcher comes up on a thread of its own once
the program's start has done its imports: a loaded module saved before its watches are in place
is reported once they are, and from then on every save is seen as it happens. A module kept
with the bytes it ran from, in any encoding the interpreter reads, records its imports as a
decoded one does."""
import pytest

# Prints the module's value at once and whenever it changes.
PROGRAM = """\
    import sys, time
    import mod
    shown = None
    while True:
        value = mod.value()
        if value != shown:
            shown = value
            sys.stdout.write(f"value {value}\\n")
            sys.stdout.flush()
        time.sleep(0.01)
    """


def source(value):
    return f"def value():\n    return {value!r}\n"


@pytest.mark.parametrize("saves", [1, 3])
def test_a_save_made_as_the_program_starts_is_applied_without_saving_again(project, saves):
    module = project.file("mod.py", source(0))
    project.file("app.py", PROGRAM)
    program = project.run("app.py")
    program.wait_for("value 0")
    # At once, likely before the watches are in place; no second save, whatever came first.
    for value in range(1, saves + 1):
        project.file("mod.py", source(value))
    program.wait_for(f"value {saves}")
    project.file("mod.py", source("later"))
    program.wait_for("value later")
    assert "Traceback" not in program.stderr, program.stderr
    assert module.read_text() == source("later")


# Goes on importing modules for a while after its first line: the watcher waits for the imports
# to end before it comes up.
IMPORTING = PROGRAM.replace("    shown = None\n", """\
    sys.stdout.write("started\\n")
    sys.stdout.flush()
    for index in range(40):
        __import__(f"part{index}")
        time.sleep(0.005)
    shown = None
""")


def test_a_save_made_while_the_program_still_imports_is_applied_once_it_is_done(project):
    project.file("mod.py", source(0))
    for index in range(40):
        project.file(f"part{index}.py", f"PART = {index}\n")
    project.file("app.py", IMPORTING)
    program = project.run("app.py")
    program.wait_for("started")
    project.file("mod.py", source(1))
    program.wait_for("value 1")
    program.save_until(project.root / "mod.py", source(2), "value 2")
    assert "Traceback" not in program.stderr, program.stderr


# A module kept with the bytes it ran from, in each form the interpreter reads: its imports are
# found in them as in UTF-8 text, so a save of the module it imports from updates it.
IMPORTER_MAIN = """\
    import sys, time
    import b
    shown = None
    while True:
        if b.g() != shown:
            shown = b.g()
            sys.stdout.write(f"{shown}\\n")
            sys.stdout.flush()
        time.sleep(0.01)
    """
KEPT_FORMS = {
    "utf-8": "from a import f\nS = 'é'\ndef g():\n    return f() + len(S)\n".encode(),
    "latin-1 cookie": b"# -*- coding: latin-1 -*-\nfrom a import f\nS = '\xe9'\n"
                      b"def g():\n    return f() + len(S)\n",
    "byte-order mark, CRLF": b"\xef\xbb\xbffrom a import f\r\nS = '\xc3\xa9'\r\n"
                             b"def g():\r\n    return f() + len(S)\r\n",
}


@pytest.mark.parametrize("form", KEPT_FORMS)
def test_a_kept_module_in_any_encoding_follows_the_module_it_imports_from(project, form):
    project.file("a.py", "def f():\n    return 10\n")
    (project.root / "b.py").write_bytes(KEPT_FORMS[form])
    project.file("app.py", IMPORTER_MAIN)
    program = project.run("app.py")
    program.wait_for("11")
    program.save_until(project.root / "a.py", "def f():\n    return 20\n", "21")
    assert "Traceback" not in program.stderr, program.stderr


# Forks at its first line, while the watcher is being made on its start thread; the child
# imports what that thread imports (watchdog brings logging) and ends as a program does.
FORKING = """\
    import os, sys
    pid = os.fork()
    if pid == 0:
        import logging, ctypes
        print("child", flush=True)
        sys.exit(0)
    os.waitpid(pid, 0)
    print("parent", flush=True)
    """


def test_a_fork_as_the_program_starts_leaves_the_child_able_to_import(project):
    project.file("app.py", FORKING)
    for _ in range(4):
        program = project.run("app.py")
        assert program.finish(timeout=20) == 0, program.describe()
        assert program.own_lines == ["child", "parent"]
