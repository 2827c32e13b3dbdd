"""What usage reporting costs the user: the start-up of a program under the engine with a
reachable web service against the same start-up with none (the built-in address), the time each
reload adds on the reload thread, Ctrl-C while the service hangs, and the key derivation of the
account store.

Usage: /usr/bin/python3 bench/service.py [build-dir] [runs]

- Start-up: whole processes, `python3 -m tolvane run app.py` for a project of 30 modules with
  warm caches, timed from the spawn to the program's first line on standard output; the two
  kinds alternate, `runs` of each, medians compared. The service is a fake HTTPS service on
  127.0.0.1 (a test CA trusted through SSL_CERT_FILE), answering at once; the account exists
  already, as on every start after the first. Goal: at most 1.05x.
- Reload: inside one program, the engine's reload of a changed file (`Core.reload_file`, what the
  reload thread runs) timed `runs` times with the service and without; the difference is what
  reporting adds there (its event is sent from a thread of its own).
- Ctrl-C: a service that accepts and never answers; SIGINT once the registration waits for
  it, timed to the end of the process. Goal: at most 3.5 s.
- Key derivation: one read of a stored account (one PBKDF2-HMAC-SHA-256 of 100000 iterations,
  without the GIL), beside hashlib's for the same work.
"""
import os
import pathlib
import signal
import statistics
import subprocess
import sys
import tempfile
import textwrap
import time

STARTUP_GOAL = 1.05
CTRL_C_GOAL = 3.5

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "fixtures" /
                       "service"))
from fake_service import HANG, FakeService, make_certificates  # noqa: E402

args = [a for a in sys.argv[1:] if not a.startswith("--")]
build = pathlib.Path(args[0] if args else "build").resolve()
runs = int(args[1]) if len(args) > 1 else 15
python = "/usr/bin/python3"

ROUTES = {"user/new_user/": [(201, {"username": "anon"})],
          "token/": [(200, {"access": "A", "refresh": "R"})],
          "user/new_run/": [(201, {"uuid": "0123abcd-0000-4000-8000-0000000000ff"})],
          "user/new_reload/": [(201, {})], "user/new_log/": [(201, {})]}

CONFIG = """\
from tolvane.tolcore import constants
from tolvane.tolcore.config import BaseConfig
{line}

class Config(BaseConfig):
    pass
"""


def module_source(index):
    lines = [f"import m{index - 1:02}" if index else "import os", ""]
    for f in range(40):
        lines += [f"def function_{f}(a, b=1):", "    return a + b", ""]
    lines += [f"class Thing{index}:"] + [f"    def method_{m}(self, x):\n        return x * {m}\n"
                                         for m in range(20)]
    return "\n".join(lines) + "\n"


def make_project(folder):
    root, home = folder / "project", folder / "home"
    root.mkdir()
    home.mkdir()
    for i in range(30):
        (root / f"m{i:02}.py").write_text(module_source(i))
    (root / "helper.py").write_text("def value():\n    return 0\n")
    (root / "app.py").write_text("import m29\nprint('up', flush=True)\nimport time\n"
                                 "time.sleep(60)\n")
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZT_")}
    for name in ("PYTHONSAFEPATH", "PYTHONDONTWRITEBYTECODE", "PYTHONUNBUFFERED"):
        env.pop(name, None)
    env.update(PYTHONPATH=str(build / "python"), HOME=str(home), ZT_PRINTLOGO="False")
    return root, env


def configure(root, url):
    line = f"constants.SERVICE_BASE_URL = {url!r}" if url else ""
    (root / "tolvane_config.py").write_text(CONFIG.format(line=line))


def first_line(root, env, then=None):
    """Seconds from the spawn to the program's first line; `then(child)` before it is ended."""
    start = time.perf_counter()
    child = subprocess.Popen([python, "-m", "tolvane", "run", "app.py"], cwd=root, env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             start_new_session=True)
    line = child.stdout.readline()
    elapsed = time.perf_counter() - start
    if line.strip() != b"up":
        sys.exit(f"the program did not start: {line!r}")
    result = then(child) if then else None
    if child.poll() is None:
        os.killpg(child.pid, signal.SIGKILL)
    child.wait()
    return elapsed if then is None else result


def startup_row(root, env, service):
    configure(root, service.base_url)
    first_line(root, env)  # makes the account and fills the caches
    samples = {"service": [], "none": []}
    for _ in range(runs):
        for kind in samples:
            configure(root, service.base_url if kind == "service" else None)
            samples[kind].append(first_line(root, env))
    with_service, without = (statistics.median(samples[k]) for k in ("service", "none"))
    ratio = with_service / without
    print(f"start-up:     service {with_service * 1000:7.1f} ms   none {without * 1000:7.1f} ms"
          f"   ratio {ratio:.3f} (goal <= {STARTUP_GOAL})")
    return ratio <= STARTUP_GOAL


RELOADS = textwrap.dedent("""
    import builtins, pathlib, statistics, time
    core = builtins.__zt_core__
    core.startup_thread.join(10)
    path = pathlib.Path("helper.py").resolve()
    import helper
    samples = []
    for i in range({runs}):
        path.write_text(f"def value():\\n    return {{i + 1}}\\n")
        start = time.perf_counter()
        core.reload_file(path)
        samples.append(time.perf_counter() - start)
        if core.reload_event_thread is not None:
            core.reload_event_thread.join(10)
    print("reload", statistics.median(samples), core.run is not None, flush=True)
""")


def reload_row(root, env, service):
    (root / "reloads.py").write_text(RELOADS.format(runs=runs))
    medians = {}
    for kind, url in (("service", service.base_url), ("none", None)):
        configure(root, url)
        out = subprocess.run([python, "-m", "tolvane", "run", "reloads.py"], cwd=root, env=env,
                             capture_output=True, text=True, timeout=300)
        words = out.stdout.split()
        if out.returncode != 0 or "reload" not in words:
            sys.exit("the reload program failed:\n" + out.stdout + out.stderr)
        medians[kind] = float(words[words.index("reload") + 1])
        if (words[words.index("reload") + 2] == "True") != (kind == "service"):
            sys.exit(f"the run of {kind!r} was not registered as expected")
    added = medians["service"] - medians["none"]
    print(f"reload:       service {medians['service'] * 1000:7.2f} ms   none "
          f"{medians['none'] * 1000:7.2f} ms   reporting adds {added * 1000:.2f} ms on the reload "
          f"thread")


def ctrl_c_row(root, env, certificates):
    hanging = FakeService({path: [HANG] for path in ROUTES},
                          tls=certificates.server_context("good"))
    configure(root, hanging.base_url)

    def interrupt(child):
        while not hanging.requests:
            time.sleep(0.01)
        start = time.perf_counter()
        os.killpg(child.pid, signal.SIGINT)
        child.wait(30)
        return time.perf_counter() - start

    slowest = 0.0
    for _ in range(3):
        hanging.requests.clear()
        slowest = max(slowest, first_line(root, env, interrupt))
    took = slowest
    hanging.stop()
    print(f"Ctrl-C:       {took:5.2f} s with a hanging service (slowest of 3; goal <= "
          f"{CTRL_C_GOAL} s)")
    return took <= CTRL_C_GOAL


KEY_DERIVATION = textwrap.dedent("""
    import hashlib, pathlib, statistics, sys, tempfile, time
    from tolvane.tolcore.api import service_objects, user_store
    user_store.UserStore.path = pathlib.Path(tempfile.mkdtemp()) / "config.json"
    store = user_store.UserStore()
    store.set(service_objects.ServiceAccount({{"username": "u", "password": "p" * 33}}))
    def timed(f):
        samples = []
        for _ in range({runs}):
            start = time.perf_counter()
            f()
            samples.append(time.perf_counter() - start)
        return statistics.median(samples)
    print(timed(store.get), timed(lambda: hashlib.pbkdf2_hmac("sha256", b"k", b"s" * 16, 100000,
                                                              48)))
""")


def key_derivation_row():
    out = subprocess.run([python, "-c", KEY_DERIVATION.format(runs=runs)], capture_output=True,
                         text=True, env=dict(os.environ, PYTHONPATH=str(build / "python")),
                         timeout=300)
    if out.returncode != 0:
        sys.exit(out.stderr)
    store, hashlib_time = map(float, out.stdout.split())
    print(f"key derivation: a stored account read in {store * 1000:6.1f} ms (hashlib's PBKDF2 "
          f"alone {hashlib_time * 1000:.1f} ms)")


with tempfile.TemporaryDirectory() as folder:
    folder = pathlib.Path(folder)
    certificates = make_certificates(folder / "certs")
    root, env = make_project(folder)
    env["SSL_CERT_FILE"] = str(certificates.ca)
    service = FakeService(ROUTES, tls=certificates.server_context("good"))
    within = startup_row(root, env, service)
    reload_row(root, env, service)
    service.stop()
    within = ctrl_c_row(root, env, certificates) and within
    key_derivation_row()
print("within goal" if within else "OVER GOAL")
