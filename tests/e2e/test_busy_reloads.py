"""Saves in busy programs under `python3 -m tolvane run`: threads that compute all along, or an
asyncio loop that never waits, get their reloads within seconds (a reload used to wait for the
busy threads for many seconds), and the program's own switch interval is what it set once the
reloads are done."""
import os
import textwrap

# Eight threads compute all along; the main thread shows the module's value and the program's
# switch interval whenever either changes.
THREADS = """\
    import sys, threading, time
    import mod
    sys.setswitchinterval(0.003)
    def spin():
        n = 0
        while True:
            n += 1
    for _ in range(8):
        threading.Thread(target=spin, daemon=True).start()
    shown = None
    while True:
        now = (mod.version(), sys.getswitchinterval())
        if now != shown:
            shown = now
            sys.stdout.write(f"version {now[0]} interval {now[1]:g}\\n")
            sys.stdout.flush()
        time.sleep(0.001)
    """

# One loop, eight tasks that compute and give way only to each other.
ASYNCIO = """\
    import asyncio, sys
    import mod
    shown = None
    async def work(i):
        global shown
        n = 0
        while True:
            for _ in range(10000):
                n += 1
            if i == 0 and mod.version() != shown:
                shown = mod.version()
                sys.stdout.write(f"version {shown}\\n")
                sys.stdout.flush()
            await asyncio.sleep(0)
    async def main():
        await asyncio.gather(*(work(i) for i in range(8)))
    asyncio.run(main())
    """

MODULE = """\
    def version():
        return {version}
    """

# Far beyond what a reload in a busy program takes now (a fraction of a second), far below what
# it took when a reload waited for the busy threads.
DEADLINE = 10


def save_replacing(path, text):
    """Saves as editors that write a temporary file and rename it over the module."""
    temporary = path.with_name("." + path.name + ".tmp")
    temporary.write_text(textwrap.dedent(text))
    os.replace(temporary, path)


def test_busy_threads_get_their_reloads_and_keep_their_switch_interval(project):
    mod = project.file("mod.py", MODULE.format(version=0))
    project.file("app.py", THREADS)
    program = project.run("app.py")
    program.wait_for("version 0 interval 0.003")
    program.save_until(mod, MODULE.format(version=1), lambda line: line.startswith("version 1"),
                       timeout=DEADLINE)
    start = len(program.lines)
    save_replacing(mod, MODULE.format(version=2))
    program.wait_for(lambda line: line.startswith("version 2"), after=start, timeout=DEADLINE)
    # The engine's shorter and longer intervals end with its work on the saves.
    program.wait_for("version 2 interval 0.003", after=start, timeout=DEADLINE)


def test_a_busy_asyncio_loop_gets_its_reload(project):
    mod = project.file("mod.py", MODULE.format(version=0))
    project.file("app.py", ASYNCIO)
    program = project.run("app.py")
    program.wait_for("version 0")
    program.save_until(mod, MODULE.format(version=1), "version 1", timeout=DEADLINE)
