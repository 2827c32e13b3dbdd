"""Saves made the way editors and tools make them, repeated while one program runs: each save
reaches the program once, and no notice names a change that did not happen."""
import os
import subprocess
import tempfile
import time

import pytest

MAIN = """
import time
import m
while True:
    print("value", m.f(), flush=True)
    time.sleep(0.03)
"""


def source(value):
    return f"def f():\n    return {value}\n"


def removed_and_written_anew(path, text):
    # A checkout: the file goes, and comes back a moment later, after a merge pass.
    path.unlink()
    time.sleep(0.15)
    path.write_text(text)


def vim(path, text):
    # Its probe of the folder, its swap file, and the old file renamed to the backup while the
    # new one is written (backupcopy=no), the backup removed after.
    swap, backup, probe = (path.with_name(name) for name in
                           (f".{path.name}.swp", path.name + "~", "4913"))
    swap.write_bytes(b"b0VIM 9.0\0")
    probe.touch()
    probe.unlink()
    os.rename(path, backup)
    with open(path, "w") as f:
        f.write(text)
        f.flush()
        os.fsync(f.fileno())
    backup.unlink()
    swap.unlink()


def emacs(path, text):
    # Its lock, a dangling link, and the backup made by renaming the file at the first save.
    lock, backup = path.with_name(".#" + path.name), path.with_name(path.name + "~")
    os.symlink("user@host.4242:1700000000", lock)
    if not backup.exists():
        os.rename(path, backup)
    path.write_text(text)
    lock.unlink()


def jetbrains(path, text):
    # Safe write: a temporary file, the old file renamed away, the temporary renamed into
    # place, the old one removed; a merge pass falls between the two renames.
    temporary = path.with_name(path.name + "___jb_tmp___")
    old = path.with_name(path.name + "___jb_old___")
    temporary.write_text(text)
    os.rename(path, old)
    time.sleep(0.1)
    os.rename(temporary, path)
    old.unlink()


def sed_in_place(path, text):
    # sed -i writes a temporary file beside the file and renames it over it.
    old = path.read_text().splitlines()[-1].split()[-1]
    subprocess.run(["sed", "-i", f"s/return {old}$/{text.splitlines()[-1].strip()}/", path.name],
                   cwd=path.parent, check=True)


def through_another_folder(path, text):
    # An editor's temporary file in a folder of its own, outside the project, renamed across.
    folder = tempfile.mkdtemp(dir=path.parent.parent)
    temporary = os.path.join(folder, path.name)
    with open(temporary, "w") as f:
        f.write(text)
    os.replace(temporary, path)
    os.rmdir(folder)


@pytest.mark.parametrize("save", [removed_and_written_anew, vim, emacs, jetbrains, sed_in_place,
                                  through_another_folder])
def test_saves_repeated_in_one_run_each_apply_and_notice_nothing(project, save):
    module = project.file("m.py", source(1))
    project.file("main.py", MAIN)
    program = project.run("main.py", env={"ZT_MERGEEVENTSPERIOD": "0.05",
                                          "ZT_FULLRELOADONDESYNC": "True"})
    program.wait_for("value 1")
    time.sleep(0.3)
    for value in (2, 3, 4):
        start = len(program.lines)
        save(module, source(value))
        program.wait_for(f"value {value}", after=start)
        # Past the wait that a missing file's deletion is held for.
        time.sleep(0.8)
    assert "File Deleted" not in program.stderr
    assert "Restarting" not in program.stderr


def renamed_into_place(path, text):
    # A new file written the safe way: a temporary file beside it, renamed to its name.
    temporary = path.with_name(path.name + "___jb_tmp___")
    temporary.write_text(text)
    os.rename(temporary, path)


def hidden_temporary_renamed(path, text):
    temporary = path.with_name(f".{path.name}.tmp")
    temporary.write_text(text)
    os.replace(temporary, path)


@pytest.mark.parametrize("save", [renamed_into_place, hidden_temporary_renamed])
def test_an_init_file_renamed_into_an_imported_namespace_package_restarts_it(project, save):
    # The watcher sees the rename as a change of a file that no module comes from; a fresh run
    # makes the folder a regular package and runs the file.
    project.file("nsp/alpha.py", "A = 1\n")
    project.file("main.py", """
        import time
        import nsp.alpha
        while True:
            print("value", getattr(nsp, "X", "none"), flush=True)
            time.sleep(0.05)
    """)
    program = project.run("main.py", env={"ZT_FULLRELOADONDESYNC": "True"})
    program.wait_for("value none")
    time.sleep(0.3)
    save(project.root / "nsp" / "__init__.py", "X = 'x'\n")
    program.wait_for_error("Namespace package given an __init__.py: nsp/__init__.py. This change "
                           "cannot be applied to the running program, so it is restarted.")
    program.wait_for("value x")
