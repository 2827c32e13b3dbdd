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
link/record_calls.c), runs an empty program and a project of 100 modules, each cold and warm,
and a save of one function under it, and lists the functions entered, first calls first. Then,
with `perf`, it settles the list on the build itself: what a start runs that no record shows
(the C++ library's functions, which are not instrumented) is found from the pages of code a
start faults in before the program's first line, added, and the extension relinked, until a
start faults in no page outside the list. Names the list holds that a later change removed are
passed over by the linker; rerun the script after changes to what a start does.
"""
import bisect
import collections
import os
import pathlib
import re
import shutil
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

# What the engine's threads do beside the program's start is part of the start: the record is
# written a second later.
DUMP = ("import ctypes, os, sys, time\n"
        "time.sleep(1)\n"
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


def symbol_spans(extension):
    """{(address, size): [names]} of the functions in an extension's symbol table."""
    table = collections.defaultdict(list)
    out = subprocess.run(["nm", "-S", "--defined-only", str(extension)], capture_output=True,
                         text=True, check=True).stdout
    for line in out.splitlines():
        words = line.split()
        if len(words) == 4 and words[2] in "tTwW":
            table[(int(words[0], 16), int(words[1], 16))].append(words[3])
    return table


def symbols(extension):
    """{address: [names]} of the functions in an extension's symbol table."""
    table = collections.defaultdict(list)
    for (start, _), names in symbol_spans(extension).items():
        table[start].extend(names)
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
    program("empty", DUMP)  # cold: nothing cached yet
    program("empty")  # warm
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


# The program's first line touches a page of its own and prints its address: the faults before
# that one are the start's.
MARK = ("import ctypes, mmap\n"
        "page = mmap.mmap(-1, 4096)\n"
        "page[0] = 1\n"
        "print(hex(ctypes.addressof(ctypes.c_char.from_buffer(page))), flush=True)\n")


def start_faults(build, project, program):
    """The names of the functions whose code faulted a page in before `program`'s first line."""
    data = project / "faults.data"
    env = dict(os.environ, PYTHONPATH=str(build / "python"), ZT_PRINTLOGO="False",
               HOME=str(project / "home"))
    for name in ("PYTHONDONTWRITEBYTECODE", "PYTHONSAFEPATH", "ZT_RUN"):
        env.pop(name, None)
    out = subprocess.run(["perf", "record", "-q", "-e", "page-faults", "-c", "1", "-d", "-o",
                          str(data), PYTHON, "-m", "tolvane", "run", program], cwd=project,
                         env=env, capture_output=True, text=True, check=True).stdout
    mark = int(out.split()[0], 16)
    extension = next((build / "python" / "tolvane").glob("tolcore*.so"))
    spans = sorted(symbol_spans(extension).items())
    starts = [start for (start, _), _ in spans]
    events = subprocess.run(["perf", "script", "-i", str(data), "-F", "addr,ip",
                             "--show-mmap-events"], capture_output=True, text=True,
                            check=True).stdout
    base = None
    names = []
    for line in events.splitlines():
        words = line.split()
        if line.startswith("PERF_RECORD_MMAP"):
            # The file's first mapping, at offset 0, is where it is loaded.
            if base is None and extension.name in line and "@ 0 " in line:
                base = int(line.split("[")[1].split("(")[0], 16)
            continue
        if len(words) != 2:
            continue
        address, ip = (int(word, 16) for word in words)
        if address == mark:
            break
        if base is None or address != ip:  # a fault of code on its own page
            continue
        offset = address - base
        at = bisect.bisect_right(starts, offset) - 1
        if at >= 0:
            (start, size), here = spans[at]
            if offset < start + size:
                names.extend(here)
    return names


def settle(build, order):
    """Adds to `order` what a start of the built extension runs outside it, relinking until
    nothing is left."""
    if not shutil.which("perf"):
        print("perf not found: the list is not settled on the build")
        return order
    listed = set(order)
    with tempfile.TemporaryDirectory() as folder:
        project = pathlib.Path(folder)
        (project / "home").mkdir()
        (project / "empty.py").write_text(MARK)
        for i in range(startup_rows.MODULES):
            (project / f"m{i:03}.py").write_text(startup_rows.module_source(i))
        (project / "modules.py").write_text(
            MARK + "".join(f"import m{i:03}\n" for i in range(startup_rows.MODULES)))
        for round in range(1, 31):
            LIST.write_text("".join(name + "\n" for name in order))
            run("ninja", "-C", str(build), "tolcore", stdout=subprocess.DEVNULL)
            found = []
            for program in ("empty.py", "modules.py"):
                start_faults(build, project, program)  # the caches are warm after it
                found += start_faults(build, project, program)
            new = [name for name in dict.fromkeys(found) if name not in listed]
            print(f"settling, round {round}: {len(new)} functions added")
            if not new:
                break
            listed.update(new)
            order += new
    return order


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

    # The static initialisers (ours and the C++ library's) run as the extension is loaded.
    order = sorted(name for name in known if name.startswith("_GLOBAL__sub_I_"))
    listed = set(order)
    for offset in calls:
        for name in instrumented.get(offset, ()):
            for each in [name] + clones.get(name, []):
                if each in known and each not in listed:
                    listed.add(each)
                    order.append(each)
    order = settle(build, order)
    LIST.write_text("".join(name + "\n" for name in order))
    run("ninja", "-C", str(build), "tolcore", stdout=subprocess.DEVNULL)
    print(f"{LIST}: {len(order)} functions")


if __name__ == "__main__":
    main()
