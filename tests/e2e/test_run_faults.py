"""What must not stop a program or make it run old code: caches that cannot be used (read-only,
full, broken), compiled files that may be older than their text, and modules reached through
symbolic links."""
import ctypes
import hashlib
import marshal
import os
import pathlib
import pwd
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pytest

from conftest import PYTHON, Project, environment, write

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "engine"))
from project import red_parts  # noqa: E402

MAIN = """
import time
import m
while True:
    print("value", m.f(), flush=True)
    time.sleep(0.05)
"""
OLD = "def f():\n    return 1\n"
NEW = "def f():\n    return 2\n"


def start(project, **kwargs):
    if not (project.root / "m.py").exists():
        project.file("m.py", OLD)
        project.file("main.py", MAIN)
    program = project.run("main.py", **kwargs)
    program.wait_for("value 1")
    return program


def stopped(program):
    program.interrupt()
    assert program.finish() == 0, program.describe()
    return program


def warm(project):
    """One run that fills the caches: a module's table is built, and stored, at the first save
    of its file, so m.py is saved and saved back."""
    program = start(project)
    program.save_until(project.root / "m.py", NEW, "value 2")
    program.save_until(project.root / "m.py", OLD, "value 1")
    stopped(program)
    assert entry_of(project, "m.py").is_file()


def entry_of(project, name):
    key = hashlib.md5(str(project.root / name).encode()).hexdigest()
    return project.root / ".tolvane" / "sources" / (key + ".pkl")


def notices(program):
    """The red lines of the run: (what could not be used, why)."""
    found = []
    for line in red_parts(program.stderr):
        if "running without the \"" in line:
            found.append((line.split("running without the \"")[1].split("\"")[0],
                          line.split(" (")[1].split("):")[0]))
        elif "The settings folder" in line:
            found.append(("settings", line.split(" (")[1].split("):")[0]))
        else:
            found.append(("other", line))
    return found


# -- what makes a cache unusable -------------------------------------------------------------

NOBODY = "nobody"


def can_switch_user():
    """Root, a user to switch to, and a build that this user can read."""
    try:
        pwd.getpwnam(NOBODY)
    except KeyError:
        return False
    if os.geteuid() != 0:
        return False
    with tempfile.TemporaryDirectory() as home:
        probe = subprocess.run([PYTHON, "-c", "import tolvane.tolcore"], cwd="/",
                               env=environment(home), capture_output=True, **as_nobody())
    return probe.returncode == 0


def as_nobody():
    return {"user": NOBODY, "group": pwd.getpwnam(NOBODY).pw_gid, "extra_groups": []}


def read_only(folder):
    for path in [folder, *folder.rglob("*")]:
        path.chmod(0o555 if path.is_dir() else 0o444)


def file_size_limit():
    """Every write into a file fails with EFBIG (CPython ignores SIGXFSZ; so does the child
    from its start)."""
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (0, 0))
    return {"preexec_fn": limit}


_libc = ctypes.CDLL(None, use_errno=True)
# Looked up here: the child after the fork only calls them.
_unshare, _mount = _libc.unshare, _libc.mount
CLONE_NEWNS, MS_REC, MS_PRIVATE = 0x20000, 0x4000, 0x40000


def full_file_system(folder):
    """The child sees `folder` as a small file system of its own, filled up: every write there
    fails with ENOSPC. The file system lives in the child's own mount namespace."""
    target = bytes(folder)

    def mount():
        if (_unshare(CLONE_NEWNS) != 0
                or _mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None) != 0
                or _mount(b"tmpfs", target, b"tmpfs", 0, b"size=8k") != 0):
            os._exit(97)
        fd = os.open(os.path.join(target, b"filler"), os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            while os.write(fd, b"\0" * 4096):
                pass
        except OSError:
            pass
        os.close(fd)
    return {"preexec_fn": mount}


def can_mount():
    with tempfile.TemporaryDirectory() as folder:
        probe = subprocess.run([PYTHON, "-c", "pass"], **full_file_system(pathlib.Path(folder)))
        return probe.returncode == 0


def cache_folder_file(project):
    (project.root / ".tolvane").write_text("not a folder\n")


def cache_own_folder_file(project):
    (project.root / ".tolvane").mkdir()
    (project.root / ".tolvane" / "sources").write_text("not a folder\n")


def entry_folder(project):
    warm(project)
    entry = entry_of(project, "m.py")
    entry.unlink()
    entry.mkdir()


def entry_garbage(project):
    warm(project)
    entry_of(project, "m.py").write_bytes(b"\x00garbage\xff")


def description_folder(project):
    (project.root / ".tolvane" / "sources" / "info.json").mkdir(parents=True)


def settings_folder_file(project):
    (project.home / ".tolvane").write_text("not a folder\n")


def full_at_start(project):
    return file_size_limit()


def full_while_running(project):
    warm(project)
    return file_size_limit()


def no_space_at_start(project):
    (project.root / ".tolvane").mkdir()
    return full_file_system(project.root / ".tolvane")


def read_only_cache(project):
    warm(project)
    read_only(project.root / ".tolvane")
    shutil.chown(project.home, NOBODY)
    return as_nobody()


def read_only_project(project):
    shutil.chown(project.home, NOBODY)
    return as_nobody()


def read_only_home(project):
    shutil.chown(project.root, NOBODY)
    return as_nobody()


NEEDS_OTHER_USER = pytest.mark.skipif(not can_switch_user(), reason="cannot run as another user")
NEEDS_MOUNT = pytest.mark.skipif(not can_mount(), reason="cannot mount a file system for the child")


# The "bytecode" cache is made on first use, which a run without frame reloading never has: its
# folder is never checked, and never named.
@pytest.mark.parametrize("prepare, expected", [
    (cache_folder_file, [("sources", "Not a directory")]),
    (cache_own_folder_file, [("sources", "Not a directory")]),
    (entry_folder, [("sources", "Is a directory")]),
    (entry_garbage, []),                       # a miss, rebuilt: no notice
    (description_folder, []),                  # the engine's own folder: emptied and made anew
    (settings_folder_file, [("settings", "File exists")]),
    (full_at_start, [("sources", "File too large")]),
    (full_while_running, [("sources", "File too large")]),
    pytest.param(no_space_at_start, [("sources", "No space left on device")], marks=NEEDS_MOUNT),
    pytest.param(read_only_cache, [("sources", "Permission denied")], marks=NEEDS_OTHER_USER),
    pytest.param(read_only_project, [("sources", "Permission denied")], marks=NEEDS_OTHER_USER),
    pytest.param(read_only_home, [("settings", "Permission denied")], marks=NEEDS_OTHER_USER),
], ids=lambda case: case.__name__ if callable(case) else None)
def test_a_cache_that_cannot_be_used_is_named_once_and_the_program_runs_and_reloads(
        open_project, prepare, expected):
    project = open_project()
    popen = prepare(project)
    program = start(project, popen=popen)
    program.save_until(project.root / "m.py", NEW, "value 2")
    # A second reload writes to the caches again: still no second notice.
    program.save_until(project.root / "m.py", "def f():\n    return 3\n", "value 3")
    stopped(program)
    assert sorted(notices(program)) == sorted(expected), program.describe()
    assert "Traceback" not in program.stderr, program.describe()


@pytest.fixture
def open_project():
    """A project in a folder that every user may enter (the tests' own temporary folders are
    private to their user)."""
    made = []

    def make():
        base = pathlib.Path(tempfile.mkdtemp(prefix="tolvane-faults-"))
        base.chmod(0o755)
        root, home = base / "project", base / "home"
        root.mkdir()
        home.mkdir()
        project = Project(root, home)
        made.append((base, project))
        return project

    yield make
    for base, project in made:
        for program in project.programs:
            program.stop()
        for path in [base, *base.rglob("*")]:
            if path.is_dir() and not path.is_symlink():
                path.chmod(0o755)
        shutil.rmtree(base)


def test_a_temporary_file_that_a_killed_write_left_is_removed_at_the_next_start(project):
    warm(project)
    folder = project.root / ".tolvane" / "sources"
    # What the writer leaves when its process dies between writing and renaming.
    left = folder / ("." + entry_of(project, "m.py").name + ".0123456789abcdef.tmp")
    left.write_bytes(b"half an entr")
    other = folder / "notes.tmp"                # not a name the writer makes
    other.write_text("kept\n")
    program = start(project)
    assert not left.exists() and other.exists()
    program.save_until(project.root / "m.py", NEW, "value 2")
    stopped(program)
    assert notices(program) == []


# -- compiled files ----------------------------------------------------------------------------

WRITES_BYTECODE = {"PYTHONDONTWRITEBYTECODE": ""}


@pytest.mark.parametrize("first_run", ["engine", "python3"])
def test_a_restarted_program_never_runs_code_compiled_from_an_older_text(project, first_run):
    project.file("main.py", 'import lib\nprint("lib", lib.VALUE, flush=True)\n')
    lib = project.file("lib.py", "VALUE = 'a'\n")
    # Saved in a second that has not ended when the file is compiled.
    second = int(time.time()) + 30
    os.utime(lib, (second + 0.1, second + 0.1))
    if first_run == "engine":
        first = project.run("main.py", env=WRITES_BYTECODE)
        first.wait_for("lib a")
    else:
        first = project.python("-c", "import lib", env=WRITES_BYTECODE)
    assert first.finish() == 0, first.describe()
    # Saved again within that second, with the same size: a timestamp header cannot tell.
    lib.write_text("VALUE = 'b'\n")
    os.utime(lib, (second + 0.5, second + 0.5))
    again = project.run("main.py", env=WRITES_BYTECODE)
    again.wait_for("lib b")
    assert again.finish() == 0, again.describe()


def test_compiled_files_are_written_as_python3_writes_them(project):
    project.file("main.py", 'import lib\nprint("lib", lib.VALUE, flush=True)\n')
    lib = project.file("lib.py", "VALUE = 'a'\n")
    os.utime(lib, (time.time() - 10, time.time() - 10))
    program = project.run("main.py", env=WRITES_BYTECODE)
    program.wait_for("lib a")
    assert program.finish() == 0, program.describe()
    # One for the imported module, none for the script.
    cached = sorted(p.name for p in (project.root / "__pycache__").iterdir())
    assert cached == [f"lib.{sys.implementation.cache_tag}.pyc"]
    # The next start takes it: a planted file of the same header runs instead of the text.
    pyc = project.root / "__pycache__" / cached[0]
    planted = compile("VALUE = 'from the compiled file'\n", str(lib), "exec")
    pyc.write_bytes(pyc.read_bytes()[:16] + marshal.dumps(planted))
    os.utime(pyc, (time.time() - 5, time.time() - 5))
    program = project.run("main.py", env=WRITES_BYTECODE)
    program.wait_for("lib from the compiled file")
    assert program.finish() == 0, program.describe()


# -- symbolic links ----------------------------------------------------------------------------

LINKED_MAIN = """
import time
import pkg.mod, single
while True:
    print("values", pkg.mod.f(), single.g(), flush=True)
    time.sleep(0.05)
"""


@pytest.mark.parametrize("where", ["outside the project", "inside the project"])
def test_modules_reached_through_symbolic_links_reload(project, tmp_path, where):
    shared = tmp_path / "shared" if where == "outside the project" else project.root / "real"
    write(shared / "pkg" / "__init__.py", "")
    write(shared / "pkg" / "mod.py", "def f():\n    return 1\n")
    write(shared / "pkg" / "unused.py", "X = 1\n")
    write(shared / "single.py", "def g():\n    return 1\n")
    (project.root / "pkg").symlink_to(shared / "pkg", target_is_directory=True)
    (project.root / "single.py").symlink_to(shared / "single.py")
    # Links that loop lead nowhere and stop nothing.
    (project.root / "loop").symlink_to(project.root / "loop")
    (project.root / "up").symlink_to(project.root, target_is_directory=True)
    project.file("main.py", LINKED_MAIN)
    # Saves of two files follow each other here faster than a person makes them.
    program = project.run("main.py", env={"ZT_EVENTSGRACEPERIOD": "0"})
    program.wait_for("values 1 1")
    # Saved through the link, and in the folder the link points to.
    program.save_until(project.root / "pkg" / "mod.py", "def f():\n    return 2\n", "values 2 1")
    program.save_until(shared / "single.py", "def g():\n    return 2\n", "values 2 2")
    # A file of the linked folder that nothing loaded changes nothing.
    (shared / "pkg" / "unused.py").write_text("X = 2\n")
    program.save_until(project.root / "pkg" / "mod.py", "def f():\n    return 3\n", "values 3 2")
    stopped(program)
    assert red_parts(program.stderr) == [], program.describe()


def replace_link_by_file(path, text):
    """`sed -i` on a link: a new file renamed over the link, which then is a file of its own."""
    temporary = path.parent / "sedX1b2c3"
    temporary.write_text(text)
    os.replace(temporary, path)


def test_a_linked_module_replaced_by_a_file_of_its_own_reloads(project, tmp_path):
    write(tmp_path / "shared" / "single.py", "def g():\n    return 1\n")
    project.file("pkg/__init__.py", "")
    project.file("pkg/mod.py", "def f():\n    return 1\n")
    (project.root / "single.py").symlink_to(tmp_path / "shared" / "single.py")
    project.file("main.py", LINKED_MAIN)
    program = project.run("main.py")
    program.wait_for("values 1 1")
    start = len(program.lines)
    replace_link_by_file(project.root / "single.py", "def g():\n    return 2\n")
    program.wait_for("values 1 2", after=start)
    program.save_until(project.root / "single.py", "def g():\n    return 3\n", "values 1 3")
    stopped(program)
    assert red_parts(program.stderr) == [], program.describe()
