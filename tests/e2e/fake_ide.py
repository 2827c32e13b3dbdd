"""A small fake IDE for programs run under the real debugger back end (pydevd).

The IDE listens on 127.0.0.1; pydevd, started with `--client 127.0.0.1 --port <port>`, connects
to it (once per debugged process: a child followed with `--multiprocess` connects anew). The IDE
speaks pydevd's line protocol: it sends raw tab-separated commands (`id<TAB>seq<TAB>text`) and
reads pydevd's messages, whose texts come URL-quoted.

    with FakeIde() as ide:
        program = project.run(*ide.proxy_words(), "app.py", command=ide.proxy_command())
        debugger = ide.accept()
        debugger.version("LINE")
        debugger.set_breakpoint(project.root / "app.py", 3)
        debugger.run()
        stop = debugger.wait_suspend()
        debugger.resume(stop.thread_id)

Every wait has a deadline; nothing here sleeps a fixed time.
"""
import importlib.util
import os
import pathlib
import socket
import sys
import threading
import time
import urllib.parse
import xml.etree.ElementTree as ElementTree
from dataclasses import dataclass, field

TIMEOUT = float(os.environ.get("TOLVANE_E2E_TIMEOUT", "30"))
PYTHON = os.environ.get("TOLVANE_PYTHON", sys.executable)

CMD_RUN = 101
CMD_THREAD_CREATE = 103
CMD_THREAD_SUSPEND = 105
CMD_THREAD_RUN = 106
CMD_STEP_INTO = 107
CMD_STEP_OVER = 108
CMD_SET_BREAK = 111
CMD_REMOVE_BREAK = 112
CMD_ADD_EXCEPTION_BREAK = 122
CMD_VERSION = 501


def pydevd_path():
    """The debugger back end's entry script, found without importing it."""
    spec = importlib.util.find_spec("pydevd")
    if spec is None or spec.origin is None:
        raise RuntimeError("pydevd is not installed (scripts/setup.sh installs python3-pydevd)")
    return spec.origin


# What a program under the fake IDE needs in its environment: no check of frozen modules (it
# prints four lines at every start otherwise).
ENVIRONMENT = {"PYDEVD_DISABLE_FILE_VALIDATION": "1"}


@dataclass
class Frame:
    name: str
    file: str
    line: int


@dataclass
class Suspend:
    """One CMD_THREAD_SUSPEND: the held thread and its stack as the IDE shows it, innermost
    frame first."""
    thread_id: str
    stop_reason: str
    frames: list = field(default_factory=list)

    @property
    def top(self):
        return self.frames[0]

    def where(self):
        return [(frame.name, pathlib.Path(frame.file).name, frame.line) for frame in self.frames]


def parse_suspend(text):
    root = ElementTree.fromstring(text)
    thread = root.find("thread")
    frames = [Frame(element.get("name"), urllib.parse.unquote(element.get("file")),
                    int(element.get("line")))
              for element in thread.findall("frame")]
    return Suspend(thread.get("id"), thread.get("stop_reason"), frames)


class DebuggerConnection:
    """One pydevd connected to the IDE: commands out, messages in."""

    def __init__(self, sock):
        self.sock = sock
        self.messages = []  # (command id, sequence, unquoted text), in arrival order
        self.changed = threading.Condition()
        self.closed = False
        self.seq = -1
        self._suspends_seen = 0
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        pending = b""
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    break
                pending += chunk
                *lines, pending = pending.split(b"\n")
                with self.changed:
                    for raw in lines:
                        cmd, seq, text = raw.decode("utf-8", "replace").split("\t", 2)
                        self.messages.append((int(cmd), int(seq), urllib.parse.unquote_plus(text)))
                    self.changed.notify_all()
        except OSError:
            pass
        with self.changed:
            self.closed = True
            self.changed.notify_all()

    def send(self, cmd_id, text):
        """Sends one command as the IDE writes it: raw text, its own odd sequence number."""
        self.seq += 2
        self.sock.sendall(f"{cmd_id}\t{self.seq}\t{text}\n".encode("utf-8"))

    def version(self, breakpoints_by="LINE"):
        """CMD_VERSION; `breakpoints_by` "LINE" or "ID" is how breakpoints are named."""
        self.send(CMD_VERSION, f"1.1\tUNIX\t{breakpoints_by}")
        self.breakpoints_by = breakpoints_by

    def set_breakpoint(self, file, line, *, func_name="None", condition="None",
                       expression="None", breakpoint_id=None, suspend_policy="NONE",
                       logpoint=False):
        """CMD_SET_BREAK in the form the version command chose (by id: `breakpoint_id`, else the
        line); `suspend_policy` "ALL" stops every thread when one hits it; a `logpoint` (by id
        only) shows its `expression` and never stops."""
        if getattr(self, "breakpoints_by", "LINE") == "ID":
            ident = line if breakpoint_id is None else breakpoint_id
            text = (f"{ident}\tpython-line\t{file}\t{line}\t{func_name}\t{condition}\t"
                    f"{expression}\tNone\t{logpoint}\t{suspend_policy}")
        else:
            text = (f"python-line\t{file}\t{line}\t{func_name}\t{suspend_policy}\t{condition}"
                    f"\t{expression}")
        self.send(CMD_SET_BREAK, text)

    def remove_breakpoint(self, file, ident):
        self.send(CMD_REMOVE_BREAK, f"python-line\t{file}\t{ident}")

    def exception_breakpoint(self, name, *, handled=True, unhandled=False, ignore_libraries=False):
        """CMD_ADD_EXCEPTION_BREAK for exceptions of the class `name` (`ignore_libraries`: not
        where the interpreter's or installed libraries raise and catch one)."""
        self.send(CMD_ADD_EXCEPTION_BREAK, f"{name}\tNone\tNone\t{int(handled)}\t{int(unhandled)}"
                                           f"\t{int(ignore_libraries)}")

    def run(self):
        """CMD_RUN: the program starts (pydevd waits for it after connecting)."""
        self.send(CMD_RUN, "")

    def resume(self, thread_id):
        self.send(CMD_THREAD_RUN, thread_id)

    def step_over(self, thread_id):
        self.send(CMD_STEP_OVER, thread_id)

    def step_into(self, thread_id):
        self.send(CMD_STEP_INTO, thread_id)

    def wait_for(self, test, what, timeout=TIMEOUT):
        """The first message received that satisfies `test(cmd, text)`, waiting for it; fails
        when the time is up or pydevd went away."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                for cmd, seq, text in self.messages:
                    if test(cmd, text):
                        return cmd, text
                left = deadline - time.monotonic()
                if self.closed or left <= 0:
                    raise AssertionError(f"waited for {what}: " +
                                         ("pydevd went away" if self.closed else "timed out"))
                self.changed.wait(min(left, 0.1))

    def wait_suspend(self, timeout=TIMEOUT):
        """The next CMD_THREAD_SUSPEND not yet returned."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                suspends = [text for cmd, _, text in self.messages if cmd == CMD_THREAD_SUSPEND]
                if len(suspends) > self._suspends_seen:
                    self._suspends_seen += 1
                    return parse_suspend(suspends[self._suspends_seen - 1])
                left = deadline - time.monotonic()
                if self.closed or left <= 0:
                    raise AssertionError("waited for a suspended thread: " +
                                         ("pydevd went away" if self.closed else "timed out"))
                self.changed.wait(min(left, 0.1))

    def suspends_so_far(self):
        with self.changed:
            return sum(1 for cmd, _, _ in self.messages if cmd == CMD_THREAD_SUSPEND)

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class FakeIde:
    """The IDE's listening socket on 127.0.0.1, and the connections pydevd makes to it."""

    def __init__(self):
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(4)
        self.port = self.server.getsockname()[1]
        self.connections = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def pydevd_options(self):
        """The back end's options that make it connect here."""
        return ["--client", "127.0.0.1", "--port", str(self.port)]

    def proxy_command(self, *options):
        """`python3 -m tolvane pydev_proxy <pydevd.py> <options> --file`: the target and its
        arguments follow."""
        return [PYTHON, "-m", "tolvane", "pydev_proxy", pydevd_path(), *self.pydevd_options(),
                *options, "--file"]

    def accept(self, timeout=TIMEOUT):
        """The next pydevd that connects."""
        self.server.settimeout(timeout)
        try:
            sock, _ = self.server.accept()
        except socket.timeout:
            raise AssertionError("no debugger connected to the IDE") from None
        sock.settimeout(None)
        connection = DebuggerConnection(sock)
        self.connections.append(connection)
        return connection

    def close(self):
        for connection in self.connections:
            connection.close()
        self.server.close()


def debugged(project, ide, *words, breakpoints_by="LINE"):
    """The program started as the IDE starts it, with the back end connected and its version
    command sent."""
    program = project.run(*words, command=ide.proxy_command(), env=ENVIRONMENT)
    debugger = ide.accept()
    debugger.version(breakpoints_by)
    return program, debugger


def held_at(debugger, file, line):
    """Runs the program to the IDE's breakpoint at `line` of `file`, which the IDE then takes
    away again: the thread stays held there."""
    debugger.set_breakpoint(file, line)
    debugger.run()
    stop = debugger.wait_suspend()
    assert stop.top.line == line, stop.where()
    debugger.remove_breakpoint(file, line)
    return stop
