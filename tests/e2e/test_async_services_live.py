"""Asyncio services edited while they run: a queue or an event that a task is waiting in, or a lock
whose block it is inside, when a save edits its statement stays the one it uses, so what the
program hands it next still reaches it, as in a fresh python3 run of the saved files."""
import pytest

TASK_QUEUE = """
import asyncio

Q = asyncio.Queue({edit})
SEEN = []


def label():
    return "{word}"


async def producer():
    n = 0
    while True:
        n += 1
        await Q.put(n)
        await asyncio.sleep(0.05)
        # Printed here: the consumer does no output of its own, so it never holds the loop between
        # two waits in `Q.get()` (a save then would find it outside the queue's method).
        if SEEN:
            print("got", SEEN.pop(), flush=True)


async def consumer():
    while True:
        item = await Q.get()
        SEEN.append(label())
"""

TASK_QUEUE_MAIN = """
import asyncio
import svc


async def main():
    await asyncio.gather(svc.producer(), svc.consumer())


asyncio.run(main())
"""

TASK_EVENT = """
import asyncio

GO = asyncio.Event()
{edit}

def label():
    return "{word}"


async def waiter():
    await GO.wait()
    print("got", label(), flush=True)
"""

TASK_EVENT_MAIN = """
import asyncio
import svc


async def main():
    waiting = asyncio.create_task(svc.waiter())
    while not waiting.done():
        # Set once the save is applied: the waiter must be the one released.
        if svc.label() == "two":
            svc.GO.set()
        print("tick", svc.label(), flush=True)
        await asyncio.sleep(0.05)
    while True:
        await asyncio.sleep(1)


asyncio.run(main())
"""

TASK_LOCK = """
import asyncio

LOCK = asyncio.Lock()
{edit}
INSIDE = []


def label():
    return "{word}"


async def holder():
    async with LOCK:
        INSIDE.append("holder")
        while label() == "one":
            await asyncio.sleep(0.05)
        await asyncio.sleep(0.2)
        INSIDE.remove("holder")


async def late():
    async with LOCK:
        print("got", "beside the holder" if INSIDE else label(), flush=True)
"""

TASK_LOCK_MAIN = """
import asyncio
import svc


async def main():
    holding = asyncio.create_task(svc.holder())
    while svc.label() == "one":
        print("tick", svc.label(), flush=True)
        await asyncio.sleep(0.05)
    await svc.late()
    while True:
        await asyncio.sleep(1)


asyncio.run(main())
"""


@pytest.mark.parametrize("service, main, edit, times", [
    # a consumer task waits in `await Q.get()`; the producer task puts in `svc.Q`
    (TASK_QUEUE, TASK_QUEUE_MAIN, "maxsize=100", 3),
    # a task waits in `await GO.wait()`; the main task sets `svc.GO` after the save
    (TASK_EVENT, TASK_EVENT_MAIN, "GO.clear()", 1),
    # a task holds `LOCK` across the save, inside its `async with`; the next task must wait
    (TASK_LOCK, TASK_LOCK_MAIN, "LOCK.locked()", 1),
], ids=["queue", "event", "held-lock"])
def test_what_a_task_waits_in_stays_when_a_save_edits_its_statement(
        project, service, main, edit, times):
    module = project.file("svc.py", service.format(word="one", edit=""))
    project.file("main.py", main)
    program = project.run("main.py")
    if times > 1:
        program.wait_for("got one")
    else:
        program.wait_for("tick one")
    # Made anew, the value would be the module's while the waiting call holds the old one: no
    # item, and no release, would ever reach it, and the next task would take the new lock.
    start = program.save_until(module, service.format(word="two", edit=edit), "got two")
    for _ in range(times - 1):
        start = program.wait_for("got two", after=start + 1)
    assert "Error" not in program.stderr, program.stderr


def test_a_value_that_a_waiting_task_was_only_given_follows_the_save(project):
    # The task waits in `asyncio.sleep(INTERVAL)`, a function given the value, not a method of
    # it: the saved `INTERVAL` is the module's, as in a fresh run.
    module = project.file("svc.py", """
        import asyncio

        INTERVAL = 0.25


        async def beat():
            while True:
                await asyncio.sleep(INTERVAL)
    """)
    project.file("main.py", """
        import asyncio
        import svc


        async def main():
            asyncio.create_task(svc.beat())
            while True:
                print("interval", svc.INTERVAL, flush=True)
                await asyncio.sleep(0.05)


        asyncio.run(main())
    """)
    program = project.run("main.py")
    program.wait_for("interval 0.25")
    program.save_until(module, module.read_text().replace("0.25", "0.5"), "interval 0.5")
