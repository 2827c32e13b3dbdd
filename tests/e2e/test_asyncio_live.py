"""asyncio programs edited while their loop runs: the code that a running task, a queue's
workers, a task group, a context manager, a scheduled callback and a server's handler call next
is the saved code, while the tasks, the queue and the server go on."""

MAIN = """
import asyncio

import work


async def worker(queue):
    while True:
        item = await queue.get()
        print("worker", work.handle(item), flush=True)


async def client(port):
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    writer.write(b"ping\\n")
    await writer.drain()
    answer = (await reader.readline()).decode().strip()
    writer.close()
    await writer.wait_closed()
    return answer


async def main():
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()
    workers = [asyncio.create_task(worker(queue)) for _ in range(2)]
    server = await asyncio.start_server(work.serve, "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]

    def tick():
        print("tick", work.tick_word(), flush=True)
        loop.call_later(0.05, tick)

    loop.call_later(0.05, tick)
    n = 0
    async with server:
        while True:
            n += 1
            await queue.put(n)
            print("step", await work.step(), flush=True)
            async with work.Guard() as guard:
                print("guard", guard, flush=True)
            try:
                async with asyncio.timeout(0.2):
                    async with asyncio.TaskGroup() as group:
                        parts = [group.create_task(work.part(i)) for i in (1, 2)]
                print("group", [p.result() for p in parts], flush=True)
            except TimeoutError:
                print("group timed out", flush=True)
            print("server", await client(port), flush=True)
            await asyncio.sleep(0.05)


asyncio.run(main())
"""

WORK = """\
import asyncio


def handle(item):
    return "{word}"


async def step():
    await asyncio.sleep(0.01)
    return "{word}"


class Guard:
    async def __aenter__(self):
        return "{word}"

    async def __aexit__(self, *failure):
        return False


async def part(i):
    await asyncio.sleep({delay})
    return "{word}%d" % i


async def serve(reader, writer):
    line = await reader.readline()
    writer.write(b"{word} " + line)
    await writer.drain()
    writer.close()


def tick_word():
    return "{word}"
"""


def test_what_a_running_event_loop_calls_next_runs_the_saved_code(project):
    work = project.file("work.py", WORK.format(word="old", delay=0.01))
    project.file("main.py", MAIN)
    program = project.run("main.py")
    for line in ("worker old", "step old", "guard old", "group ['old1', 'old2']",
                 "server old ping", "tick old"):
        program.wait_for(line)
    # One save: the workers, the main task, the server and the callback were all waiting in the
    # loop. The slower parts now run past the timeout, as under python3.
    start = program.save_until(work, WORK.format(word="new", delay=0.5), "step new")
    for line in ("worker new", "guard new", "group timed out", "server new ping", "tick new"):
        program.wait_for(line, after=start)
    assert "error" not in program.stderr.lower(), program.stderr
