"""What the framework integrations cost where the program feels it.

Usage: /usr/bin/python3 bench/integrations.py [build-dir]

Three rows, each a ratio against a baseline measured in this same run:
- an import statement of a loaded module through the engine's import function with the
  integrations' manager (no plug-in active, then the Flask plug-in active), against the same
  import function with a manager that does nothing, as the engine had before the integrations
  (goal <= 1.2x);
- a 50 KB HTML page served by Flask with the page script put in, against the same page served
  without (goal <= 1.1x);
- under the engine, with the page open in headless Chromium: the time from a save of the view to
  the browser's reload reaching the server, against the time from the save to the new text
  being served to a client that asks every 5 ms (goal <= 1.2x). Skipped without Chromium.
"""
import builtins
import os
import pathlib
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import textwrap
import time
import types
import urllib.request

build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
sys.path.insert(0, str(build / "python"))
sys.path.insert(0, str(pathlib.Path(__file__).parent))

from timing import median_seconds  # noqa: E402
from tolvane.tolcore.core import import_hooks  # noqa: E402
from tolvane.tolcore.integrations.manager import PluginManager  # noqa: E402

RUNS = 9
IMPORTS = 200_000


def row(label, baseline, measured, goal, unit="us", scale=1e6):
    ratio = measured / baseline
    print(f"{label:<58} {baseline * scale:9.2f} {unit} {measured * scale:9.2f} {unit} "
          f"{ratio:6.2f}x (goal <= {goal}x)")


def import_rows():
    class DoesNothing:
        # A builtin that takes the module and does nothing with it, as the stand-in did.
        on_import = staticmethod(id)

    core = types.SimpleNamespace(debugger=None, watcher=None, type_registry=None,
                                 is_ready=lambda: False, run=None, on_exit=lambda: None)
    core.integrations = DoesNothing()
    builtins.__zt_core__ = core
    import_hooks.install_import_hooks()
    code = compile("import json\n" * 100, "<imports>", "exec")
    namespace = {}

    def imports():
        for _ in range(IMPORTS // 100):
            exec(code, namespace)

    baseline = median_seconds(imports, RUNS) / IMPORTS
    core.integrations = PluginManager(core)
    idle = median_seconds(imports, RUNS) / IMPORTS
    import flask  # noqa: F401  (activates the Flask plug-in through the hook)
    active = median_seconds(imports, RUNS) / IMPORTS
    import_hooks.restore_import()
    del builtins.__zt_core__
    row("import of a loaded module, no plug-in active", baseline, idle, 1.2)
    row("import of a loaded module, the Flask plug-in active", baseline, active, 1.2)
    return core.integrations


def page_row(manager):
    import flask
    page = "<html><head><title>t</title></head><body>" + "<p>text</p>" * 4500 + "</body></html>"
    app = flask.Flask("bench")
    app.route("/")(lambda: page)
    client = app.test_client()

    def requests():
        for _ in range(200):
            client.get("/")

    baseline = median_seconds(requests, RUNS) / 200
    plugin = manager.plugins[0]
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1] - 4512
    plugin.page_refresher = plugin.create_page_refresher(port)
    assert b"Tolvane page reloader" in client.get("/").get_data()
    injected = median_seconds(requests, RUNS) / 200
    row(f"a {len(page) // 1000} KB HTML page with the script, Flask test client", baseline,
        injected, 1.1)


VIEWS = """
import time
from web import app

@app.route("/")
def index():
    print("GET", "{word}", time.time(), flush=True)
    return "<html><head></head><body>{word}</body></html>"
"""


def browser_row():
    chromium = os.environ.get("TOLVANE_CHROMIUM") or shutil.which("chromium")
    if not chromium:
        print("save to the browser's reload: skipped (no chromium)")
        return
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1] - 4512
        (root / "web.py").write_text("import flask\napp = flask.Flask('web')\n")
        (root / "views.py").write_text(VIEWS.format(word="w0"))
        (root / "app.py").write_text(f"from web import app\nimport views\napp.run(port={port})\n")
        env = dict(os.environ, PYTHONPATH=str(build / "python"), HOME=tmp, ZT_PRINTLOGO="False",
                   ZT_VERBOSE="False", ZT_PAGERELOADONSTART="False")
        env.pop("PYTHONSAFEPATH", None)
        program = subprocess.Popen([sys.executable, "-m", "tolvane", "run", "app.py"], cwd=root,
                                   env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   text=True, start_new_session=True)
        flags = ["--headless=new", f"--user-data-dir={root / 'chromium'}",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-quic", "--no-first-run", "--disable-gpu"]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            flags.append("--no-sandbox")
        url = f"http://127.0.0.1:{port}/"
        browser = None
        try:
            fetch(url, "w0", time.monotonic() + 30)
            browser = subprocess.Popen([chromium, *flags, url], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, start_new_session=True)
            seen = browser_get(program, "w0")
            time.sleep(1.0)  # the page connects back to the refresher
            served, reloaded = [], []
            for round_ in range(1, 8):
                word = f"w{round_}"
                saved = time.time()
                (root / "views.py").write_text(VIEWS.format(word=word))
                served.append(fetch(url, word, time.monotonic() + 30) - saved)
                reloaded.append(browser_get(program, word) - saved)
                time.sleep(0.3)
            row("save to the browser's reload (against: to the new text served)",
                statistics.median(served), statistics.median(reloaded), 1.2, "ms", 1e3)
            del seen
        finally:
            for process in (browser, program):
                if process:
                    os.killpg(process.pid, 9)
                    process.wait()


def fetch(url, word, deadline):
    """The wall time at which `url` first serves `word`, asking every 5 ms."""
    while True:
        try:
            with urllib.request.urlopen(url, timeout=5) as response:
                if word.encode() in response.read():
                    return time.time()
        except OSError:
            if time.monotonic() > deadline:
                raise
        time.sleep(0.005)


def browser_get(program, word):
    """The server's time of the next GET that served `word` to the browser."""
    for line in program.stdout:
        parts = line.split()
        if parts[:2] == ["GET", word] and len(parts) == 3:
            return float(parts[2])
    raise SystemExit("the program ended")


print(f"{'row':<58} {'baseline':>12} {'measured':>12} ratio")
manager = import_rows()
page_row(manager)
browser_row()
