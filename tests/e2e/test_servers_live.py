"""Long-running servers and worker pools edited while they serve: what a request, a job or a
forked child runs next is the saved code, as in a fresh python3 run of the saved files, and the
server goes on without a stray error."""
import urllib.error
import urllib.request

import pytest

ROUTED = """
import functools
from http.server import ThreadingHTTPServer, BaseHTTPRequestHandler

ROUTES = {{}}
ORDER = []


def route(path):
    def register(fn):
        ROUTES[path] = fn
        ORDER.append(fn)
        return fn
    return register


def framed(path):
    def register(fn):
        ROUTES[path] = fn

        @functools.wraps(fn)
        def wrapper(self):
            return "[" + fn(self) + "]"
        return wrapper
    return register


class Handler(BaseHTTPRequestHandler):
    @route("/a")
    def a(self):
        return "a {word}"

    @staticmethod
    @route("/s")
    def s(handler):
        return "s {word}"

    @framed("/f")
    def f(self):
        return "f {word}"
{more}
    def do_GET(self):
        if self.path == "/order":
            text = " ".join(fn.__name__ for fn in ORDER)
        elif self.path in ROUTES:
            text = ROUTES[self.path](self)
        else:
            self.send_error(404)
            return
        body = text.encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print("PORT", server.server_address[1], flush=True)
server.serve_forever()
"""

ADDED = """
    @route("/b")
    def b(self):
        return "b {word}"
"""


def served(port, path):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=10) as answer:
            return answer.read().decode()
    except urllib.error.HTTPError as error:
        return error.code


def served_until(program, port, path, wanted, timeout=30):
    """Asks until the answer is `wanted` (a save applies between two requests)."""
    return program.until(lambda: True if served(port, path) == wanted else None,
                         f"{path} answering {wanted!r}", timeout)


def save_served(program, file, text, port, path, wanted):
    """Saves `file` and asks until `path` answers `wanted`; a save made while the watcher was
    still starting may go unseen, so it is saved again once, as a user would."""
    file.write_text(text)
    try:
        served_until(program, port, path, wanted, timeout=5)
    except pytest.fail.Exception:
        file.write_text(text)
        served_until(program, port, path, wanted)


def test_routes_that_method_decorators_registered_serve_their_edits_after_a_save_adds_a_method(
        project):
    main = project.file("main.py", ROUTED.format(word="one", more=""))
    program = project.run("main.py")
    port = int(program.lines[program.wait_for(lambda line: line.startswith("PORT"))].split()[1])
    assert served(port, "/a") == "a one"
    # The added method is made by the class statement run anew, whose decorators register every
    # method again (`framed` the method inside its wrapper); the registry must go on holding the
    # methods that later saves edit, each once.
    save_served(program, main, ROUTED.format(word="one", more=ADDED.format(word="two")), port,
                "/b", "b two")
    main.write_text(ROUTED.format(word="three", more=ADDED.format(word="three")))
    for path in ("/a", "/s", "/f", "/b"):
        served_until(program, port, path, path[1] + " three")
    assert served(port, "/order") == "a s b"
    assert "Error" not in program.stderr, program.stderr


FORKING = """
import os
import time

# Forks from the first line on, while the engine's start threads still import what they use.
started = time.monotonic()
while time.monotonic() - started < 1.5:
    pid = os.fork()
    if pid == 0:
        os._exit(0)
    os.waitpid(pid, 0)
import logging
logging.getLogger("child").warning("logged")
print("forked", flush=True)
"""


def test_a_program_that_forks_as_it_starts_shows_no_error_of_the_fork_hooks(project):
    project.file("main.py", FORKING)
    program = project.run("main.py")
    program.wait_for("forked")
    assert program.finish() == 0, program.describe()
    assert "Exception ignored" not in program.stderr, program.stderr
    assert "logged" in program.stderr


SCHEDULED = """
import sched
import time

S = sched.scheduler(time.monotonic, time.sleep)


def beat():
    print("beat {word}", flush=True)
    S.enter(0.05, 1, beat)


S.enter({first}, 1, beat)
S.run()
"""

QUEUED = """
import queue
import threading
import time

Q = queue.Queue({size})


def label(item):
    return "got {word}"


def produce():
    n = 0
    while True:
        n += 1
        Q.put(n)
        time.sleep(0.05)


threading.Thread(target=produce, daemon=True).start()
while True:
    item = Q.get()
    print(label(item), flush=True)
"""


@pytest.mark.parametrize("text, shown, first, second", [
    # the running `S.run()` holds the scheduler; `beat` enters its next event in `S`
    (SCHEDULED, "beat", dict(word="one", first=0), dict(word="two", first=0.01)),
    # the main loop waits in `Q.get()`; the producer puts its items in `Q`
    (QUEUED, "got", dict(word="one", size=""), dict(word="two", size="maxsize=100")),
], ids=["scheduler", "queue"])
def test_a_save_that_edits_the_statements_of_what_the_running_top_level_calls_keeps_it_running(
        project, text, shown, first, second):
    main = project.file("main.py", text.format(**first))
    program = project.run("main.py")
    program.wait_for(f"{shown} one")
    start = program.save_until(main, text.format(**second), f"{shown} two")
    # Python3 goes on with the saved text: the program's value must still be the one that the
    # running call uses, or the next event, or the next item, never comes.
    for _ in range(3):
        start = program.wait_for(f"{shown} two", after=start + 1)


THREAD_SERVED = """
import threading
from http.server import ThreadingHTTPServer, BaseHTTPRequestHandler


class Handler(BaseHTTPRequestHandler):
    def do_GET(self):
        body = "{word}".encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = {daemons}
threading.Thread(target=server.serve_forever, daemon=True).start()
"""

SHOWS_ITS_SERVER = """
import os
import time
import web
while not os.path.exists("stop"):
    print("PORT", web.server.server_address[1], flush=True)
    time.sleep(0.05)
web.server.shutdown()
web.server.server_close()
print("stopped", flush=True)
"""


def test_a_server_that_serves_on_a_thread_stays_the_modules_when_a_save_edits_its_handler(
        project):
    # A save that edits a statement that configures the server made it anew: the module's name
    # then bound the server of the save's run, on another port, so that the program's
    # `shutdown()` stopped that one while its thread went on serving the first one.
    web = project.file("web.py", THREAD_SERVED.format(word="one", daemons=True))
    project.file("main.py", SHOWS_ITS_SERVER)
    program = project.run("main.py")
    port = program.lines[program.wait_for(lambda line: line.startswith("PORT"))]
    number = int(port.split()[1])
    assert served(number, "/") == "one"
    save_served(program, web, THREAD_SERVED.format(word="two", daemons=False), number, "/",
                "two")
    program.wait_for(lambda line: True, after=len(program.lines) + 3)
    assert set(program.lines) == {port}, program.describe()
    (project.root / "stop").write_text("")
    program.wait_for("stopped", timeout=10)
    with pytest.raises(urllib.error.URLError):
        served(number, "/")
    assert "Error" not in program.stderr, program.stderr
