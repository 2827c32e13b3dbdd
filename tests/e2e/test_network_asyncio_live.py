"""asyncio network programs edited while they serve, with a client connected all along: what the
program keeps of its connections stays through saves that change only how a statement is
written, as in the running python3 program that a fresh run of the saved files would become."""
import socket
import time

import pytest

HUB = """
import asyncio

CLIENTS{annotation} = set()


def message(tick):
    return "tick %d {word} %s" % (tick, globals().get("__annotations__", {{}}).get("CLIENTS"))


async def join(reader, writer):
    CLIENTS.add(writer)
    try:
        await reader.read()
    finally:
        CLIENTS.discard(writer)


async def broadcaster():
    tick = 0
    while True:
        tick += 1
        for writer in list(CLIENTS):
            writer.write(message(tick).encode() + b"\\n")
        await asyncio.sleep(0.05)
"""

HUB_CLASS = """
import asyncio


class Hub:
    clients{annotation} = set()

    def message(self, tick):
        noted = vars(Hub).get("__annotations__", {{}}).get("clients")
        return "tick %d {word} %s" % (tick, noted)

    async def join(self, reader, writer):
        self.clients.add(writer)
        try:
            await reader.read()
        finally:
            self.clients.discard(writer)

    async def broadcaster(self):
        tick = 0
        while True:
            tick += 1
            for writer in list(self.clients):
                writer.write(self.message(tick).encode() + b"\\n")
            await asyncio.sleep(0.05)


HUB = Hub()
"""

HUB_MAIN = """
import asyncio

import hub


async def main():
    server = await asyncio.start_server({on}join, "127.0.0.1", 0)
    print("PORT", server.sockets[0].getsockname()[1], flush=True)
    asyncio.create_task({on}broadcaster())
    await server.serve_forever()


asyncio.run(main())
"""


class Lines:
    """The lines a server sends on a connection, read with a timeout that leaves it usable (a
    socket file that timed out once reads no more)."""

    def __init__(self, port):
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.socket.settimeout(0.5)
        self.buffer = b""

    def next(self):
        """The next line, or None when none came in half a second."""
        while b"\n" not in self.buffer:
            try:
                data = self.socket.recv(4096)
            except TimeoutError:
                return None
            assert data, "the server closed the connection"
            self.buffer += data
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode()

    def close(self):
        self.socket.close()


def read_until(program, lines, path, text, word):
    """Saves `path` and reads the client's lines until one shows `word` (the third word); a save
    made while the watcher was still starting may go unseen: it is saved again once."""
    path.write_text(text)
    saved_again = False
    started = time.monotonic()
    while True:
        line = lines.next()
        if line and line.split()[2:3] == [word]:
            return line
        if not saved_again and time.monotonic() - started > 5:
            path.write_text(text)
            saved_again = True
        assert time.monotonic() - started < 30, f"no {word!r} line\n" + program.describe()


@pytest.mark.parametrize("hub, on", [(HUB, "hub."), (HUB_CLASS, "hub.HUB.")],
                         ids=["module", "class"])
def test_a_set_of_connections_stays_when_a_save_annotates_its_statement(project, hub, on):
    # The handlers put each connection's writer in `CLIENTS` (or `Hub.clients`) and wait in
    # `reader.read()`; a save that adds or changes the variable's annotation computes the same
    # `set()`: the connected client goes on receiving the broadcast (made anew, the set would be
    # empty and the client would hear nothing more), and `__annotations__` follows the save.
    module = project.file("hub.py", hub.format(annotation="", word="one"))
    project.file("main.py", HUB_MAIN.format(on=on))
    program = project.run("main.py")
    port = int(program.lines[program.wait_for(lambda line: line.startswith("PORT"))].split()[1])
    lines = Lines(port)
    try:
        first = next(filter(None, (lines.next() for _ in range(20))), "")
        assert first.split()[2:] == ["one", "None"], first
        for annotation, word, shown in ((": set", "two", "<class 'set'>"),
                                        (": set[asyncio.StreamWriter]", "three",
                                         "set[asyncio.streams.StreamWriter]")):
            line = read_until(program, lines, module, hub.format(annotation=annotation, word=word),
                              word)
            assert line.split(" ", 3)[3] == shown, line
    finally:
        lines.close()
    assert "Error" not in program.stderr, program.stderr


FIXED_PORT_LOOP = """
import asyncio
import sys


def reply(text):
    return "{word} " + text


async def handle(reader, writer):
    line = await reader.readline()
    writer.write(reply(line.decode().strip()).encode() + b"\\n")
    await writer.drain()
    writer.close()


loop = asyncio.new_event_loop()
asyncio.set_event_loop(loop)
server = loop.run_until_complete(asyncio.start_server(handle, "127.0.0.1", int(sys.argv[1])))
print("serving", flush=True)
loop.run_forever()
"""

FIXED_PORT_THREADS = """
import socketserver
import sys


def reply(text):
    return "{word} " + text


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        line = self.rfile.readline()
        self.wfile.write(reply(line.decode().strip()).encode() + b"\\n")


server = socketserver.ThreadingTCPServer(("127.0.0.1", int(sys.argv[1])), Handler)
print("serving", flush=True)
server.serve_forever()
"""


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def asked(port, text):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as client:
        client.sendall(text.encode() + b"\n")
        return client.makefile("r").readline().strip()


@pytest.mark.parametrize("text", [FIXED_PORT_LOOP, FIXED_PORT_THREADS], ids=["loop", "threads"])
def test_a_main_file_that_serves_on_a_fixed_port_takes_its_saves(project, text):
    # A save of the main file runs its statements above the running `loop.run_forever()` (or
    # `server.serve_forever()`) again, the server's among them, while the program's server holds
    # the port: that run's bind must not fail the save with `Address already in use`. The
    # program goes on serving on its port, with the saved `reply`, as python3 would after a
    # restart.
    port = free_port()
    main = project.file("main.py", text.format(word="one"))
    program = project.run("main.py", str(port))
    program.wait_for("serving")
    assert asked(port, "a") == "one a"
    for word in ("two", "three"):
        main.write_text(text.format(word=word))
        replied = lambda: True if asked(port, "a") == f"{word} a" else None  # noqa: E731
        try:
            program.until(replied, f"the {word!r} reply", 5)
        except pytest.fail.Exception:
            main.write_text(text.format(word=word))  # saved while the watcher was starting
            program.until(replied, f"the {word!r} reply", 30)
    assert "Error" not in program.stderr, program.stderr


def test_a_module_imported_inside_the_loop_that_starts_a_task_takes_its_saves(project):
    # `plugin` is imported by the running coroutine, and its top level asks for the running loop
    # to start its task: a save's run of it must find one as a fresh run inside the loop does
    # (not fail with `no running event loop`), and the task that run makes never runs: the
    # program's task goes on (its count goes on, no second `beat 1`), calling the saved code.
    plugin = project.file("plugin.py", """
        import asyncio


        def word():
            return "one"


        async def beat():
            n = 0
            while True:
                n += 1
                print("beat", n, word(), flush=True)
                await asyncio.sleep(0.05)


        TASK = asyncio.get_running_loop().create_task(beat())
    """)
    project.file("main.py", """
        import asyncio


        async def main():
            import plugin
            while True:
                print("main", plugin.word(), plugin.TASK.done(), flush=True)
                await asyncio.sleep(0.05)


        asyncio.run(main())
    """)
    program = project.run("main.py")
    program.wait_for("main one False")
    at = program.save_until(plugin, plugin.read_text().replace('"one"', '"two"'),
                            "main two False")
    program.wait_for(lambda line: line.startswith("beat ") and line.endswith(" two"), after=at)
    program.wait_for("main two False", after=program.wait_for("main two False", after=at) + 1)
    assert program.lines.count("beat 1 one") == 1
    assert not any(line.startswith("beat 1 ") for line in program.lines[at:]), program.describe()
    assert "Error" not in program.stderr, program.stderr
