"""Rebuilds link/startup-functions.txt, the order in which the linker lays out the extension's
functions: those a start calls first, in the order of their first call, then those of a first
reload, then all others where the linker puts them.

Every start maps the pages of code it runs, in blocks of the kernel's fault-around window
(64 KiB); code a start needs, spread over the whole extension, maps nearly all of it. Laid out
together, it maps a fraction.

Usage: /usr/bin/python3 link/startup_order.py [build-dir]

The build folder (default `build`) holds a current build of the extension; its symbol table
tells which names the list may hold. The script builds an instrumented copy of the extension
in `<build-dir>/call-order` (compiled with -finstrument-functions and linked with
link/record_calls.c), runs an empty program, a project of 100 modules cold and warm, and a
save of one function under it, and writes the names of the functions entered, first calls
first. Names the list holds that a later change removed are passed over by the linker; rerun
the script after changes to what a start does.
"""
import collections
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parent
LIST = HERE / "startup-functions.txt"
PYTHON = "/usr/bin/python3"

sys.path.insert(0, str(SOURCE / "bench"))
import startup_rows  # noqa: E402

DUMP = ("import ctypes, os, sys\n"
        "ctypes.CDLL(sys.modules['tolvane.tolcore'].__file__)"
        ".record_calls_dump(os.environ['CALLS_OUT'].encode())\n")

RELOAD_PROGRAM = """import time
import greeting
print("ready", flush=True)
deadline = time.monotonic() + 30
while greeting.greet() == "old" and time.monotonic() < deadline:
    time.sleep(0.02)
""" + DUMP

# The suffixes the compiler gives a function's specialised copies; a cold part stays apart.
CLONE = re.compile(r"\.(?:constprop|isra|part)\.\d+")


def run(*argv, **kwargs):
    subprocess.run(argv, check=True, **kwargs)


def build_instrumented(build):
    folder = build / "call-order"
    folder.mkdir(parents=True, exist_ok=True)
    recorder = folder / "record_calls.o"
    run("cc", "-O2", "-fPIC", "-c", str(HERE / "record_calls.c"), "-o", str(recorder))
    run("cmake", "-S", str(SOURCE), "-B", str(folder), "-G", "Ninja",
        f"-DPython_EXECUTABLE={PYTHON}", "-DCMAKE_CXX_FLAGS=-finstrument-functions",
        f"-DCMAKE_MODULE_LINKER_FLAGS={recorder}", stdout=subprocess.DEVNULL)
    run("ninja", "-C", str(folder), "tolcore")
    return folder / "python"


def symbols(extension):
    """{address: [names]} of the functions in an extension's symbol table."""
    table = collections.defaultdict(list)
    out = subprocess.run(["nm", "--defined-only", str(extension)], capture_output=True,
                         text=True, check=True).stdout
    for line in out.splitlines():
        words = line.split()
        if len(words) == 3 and words[1] in "tTwW":
            table[int(words[0], 16)].append(words[2])
    return table


def record(python_dir, project):
    """The offsets of the functions entered, in the order of their first call, over the runs."""
    env = dict(os.environ, PYTHONPATH=str(python_dir), ZT_PRINTLOGO="False",
               HOME=str(project / "home"))
    for name in ("PYTHONDONTWRITEBYTECODE", "PYTHONSAFEPATH", "ZT_RUN"):
        env.pop(name, None)
    calls = []

    def program(name, text=None, before=None):
        out = project / f"{name}.calls"
        if text is not None:
            (project / f"{name}.py").write_text(text)
        child = subprocess.Popen([PYTHON, "-m", "tolvane", "run", f"{name}.py"], cwd=project,
                                 env=dict(env, CALLS_OUT=str(out)), stdout=subprocess.PIPE,
                                 text=True)
        if before:
            before(child)
        child.communicate(timeout=300)
        calls.extend(int(line, 16) for line in out.read_text().split())

    (project / "home").mkdir()
    program("empty", DUMP)
    modules = "".join(f"import m{i:03}\n" for i in range(startup_rows.MODULES))
    for i in range(startup_rows.MODULES):
        (project / f"m{i:03}.py").write_text(startup_rows.module_source(i))
    program("modules", modules + DUMP)  # cold: nothing cached yet
    program("modules")  # warm

    def save(child):
        child.stdout.readline()
        time.sleep(0.5)
        (project / "greeting.py").write_text('def greet():\n    return "new"\n')

    (project / "greeting.py").write_text('def greet():\n    return "old"\n')
    program("reload", RELOAD_PROGRAM, before=save)
    return calls


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
    extension = next((build / "python" / "tolvane").glob("tolcore*.so"))
    python_dir = build_instrumented(build)
    instrumented = symbols(next((python_dir / "tolvane").glob("tolcore*.so")))
    with tempfile.TemporaryDirectory() as folder:
        calls = record(python_dir, pathlib.Path(folder))

    # The extension's own names, and the specialised copies of each function.
    known = {name for names in symbols(extension).values() for name in names}
    clones = collections.defaultdict(list)
    for name in sorted(known):
        base = CLONE.split(name)[0]
        if base != name and not name.endswith(".cold"):
            clones[base].append(name)

    order, listed = [], set()
    for offset in calls:
        for name in instrumented.get(offset, ()):
            for each in [name] + clones.get(name, []):
                if each in known and each not in listed:
                    listed.add(each)
                    order.append(each)
    LIST.write_text("".join(name + "\n" for name in order))
    print(f"{LIST}: {len(order)} functions")


if __name__ == "__main__":
    main()
