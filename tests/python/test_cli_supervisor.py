"""The process supervisor with fake child programs: restarts, exit codes and signals."""
import json
import os
import signal
import subprocess
import textwrap
import time

import pytest

from conftest import BUILD, PYTHON

# One child: `exit N`, `kill` (SIGKILL to itself) or `wait SIGNAME N DELAY` (prints "ready",
# then on that signal prints "got SIGNAME" and exits with N after DELAY seconds).
CHILD = textwrap.dedent("""
    import os, signal, sys, time
    mode, *rest = sys.argv[1:]
    if mode == "exit":
        sys.exit(int(rest[0]))
    if mode == "kill":
        os.kill(os.getpid(), signal.SIGKILL)
    name, code, delay = rest[0], int(rest[1]), float(rest[2])
    def handler(signum, frame):
        print("got", name, flush=True)
        time.sleep(delay)
        os._exit(code)
    signal.signal(getattr(signal, name), handler)
    print("ready", os.getpid(), flush=True)
    time.sleep(30)
    sys.exit(99)
""")

SUPERVISOR = textwrap.dedent("""
    import json, signal, subprocess, sys, time
    import tolvane.tolcore.cli as cli
    children = json.loads(sys.argv[1])
    starts = []

    class Supervisor(cli.ProcessSupervisor):
        def start_child(self):
            starts.append(time.monotonic())
            return subprocess.Popen([sys.executable, "-c", %r, *children.pop(0)])

    code = Supervisor(command=None).supervise()
    kept = [signal.getsignal(s) == signal.SIG_DFL
            for s in (signal.SIGSEGV, signal.SIGBUS, signal.SIGILL, signal.SIGFPE)]
    forwarding = signal.getsignal(signal.SIGTERM).__name__
    print(json.dumps({"code": code, "starts": starts, "defaults_kept": all(kept),
                      "forwarding": forwarding}), flush=True)
""" % CHILD)


def supervisor(children):
    env = dict(os.environ, PYTHONPATH=str(BUILD / "python"), PYTHONSAFEPATH="1")
    # A group of its own, as a program started at a terminal: Ctrl-C reaches the whole group.
    return subprocess.Popen([PYTHON, "-c", SUPERVISOR, json.dumps(children)], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            start_new_session=True)


def finish(proc):
    out, err = proc.communicate(timeout=60)
    lines = out.splitlines()
    assert proc.returncode == 0, err
    return json.loads(lines[-1]), lines[:-1], err


@pytest.mark.parametrize("children, code, starts", [
    ([["exit", "0"]], 0, 1),
    ([["exit", "3"], ["exit", "3"], ["exit", "3"], ["exit", "0"]], 0, 4),
    ([["exit", "3"], ["exit", "7"]], 7, 2),
    ([["kill"]], -9, 1),
])
def test_children_are_restarted_while_they_end_with_3(children, code, starts):
    result, _, err = finish(supervisor(children))
    assert result["code"] == code and len(result["starts"]) == starts
    restarts = [line for line in err.splitlines() if "Restarting the program" in line]
    assert len(restarts) == starts - 1
    gaps = [b - a for a, b in zip(result["starts"], result["starts"][1:])]
    assert all(gap >= 0.5 for gap in gaps), gaps
    assert result["defaults_kept"] and result["forwarding"] == "forward_signal"


def wait_ready(proc):
    line = proc.stdout.readline()
    assert line.startswith("ready"), line + proc.stderr.read()


@pytest.mark.parametrize("children, signum, code", [
    # SIGTERM is passed on; the supervisor returns what the child then does.
    ([["wait", "SIGTERM", "5", "0"]], signal.SIGTERM, 5),
    # Ctrl-C reaches the whole process group once: the supervisor does not pass it on a second
    # time, and waits for the child however long it takes to end.
    ([["wait", "SIGINT", "0", "0.7"]], signal.SIGINT, 0),
    # After a restart the signal reaches the new child.
    ([["exit", "3"], ["wait", "SIGUSR1", "9", "0"]], signal.SIGUSR1, 9),
])
def test_handled_signals_reach_the_current_child(children, signum, code):
    proc = supervisor(children)
    wait_ready(proc)
    sent = time.monotonic()
    if signum == signal.SIGINT:
        os.killpg(proc.pid, signum)
    else:
        proc.send_signal(signum)
    result, lines, _ = finish(proc)
    assert lines == ["got " + signal.Signals(signum).name]
    assert result["code"] == code
    if signum == signal.SIGINT:
        assert time.monotonic() - sent >= 0.7
