"""`make demo`: a live reload from start to end, without a terminal to type in.

Usage: python3 examples/demo.py BUILD_DIR

Copies examples/greeter into BUILD_DIR/demo, runs it under the engine (`python3 -m tolvane run
app.py`, with the interpreter and the package of the build), saves one edit of greeting.py once
the program has printed its first line, waits until the program prints the new text, then ends
it with SIGINT (what Ctrl-C sends), puts the original text of greeting.py back (so BUILD_DIR/demo
is ready to try by hand) and exits 0. Any step that does not happen in time ends the demo with
exit code 1 and says which.
"""
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import threading
import time

TIMEOUT = 30
OLD = 'f"Hello from greeting.py (tick {tick})"'
NEW = 'f"Hello again: this line comes from the code you just saved (tick {tick})"'
MARK = "Hello again"
# The demo's own lines and the program's lines are printed by two threads: one line at a time.
OUTPUT = threading.Lock()


def say(text):
    with OUTPUT:
        print(f"\033[38;2;0;225;225m[demo] {text}\033[0m", flush=True)


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
    source = pathlib.Path(__file__).resolve().parent / "greeter"
    folder = build / "demo"
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(source, folder)
    env = dict(os.environ, PYTHONPATH=str(build / "python"), PYTHONUNBUFFERED="1")
    env.pop("PYTHONSAFEPATH", None)
    say(f"running: {sys.executable} -m tolvane run app.py   (in {folder})")
    child = subprocess.Popen([sys.executable, "-m", "tolvane", "run", "app.py"], cwd=folder,
                             env=env, stdout=subprocess.PIPE, text=True,
                             start_new_session=True)
    lines = []
    seen = threading.Condition()

    def pump():
        for line in child.stdout:
            with OUTPUT:
                print(line, end="", flush=True)
            with seen:
                lines.append(line)
                seen.notify_all()
        with seen:
            seen.notify_all()

    reader = threading.Thread(target=pump, daemon=True)
    reader.start()

    def wait_for(test, what):
        deadline = time.monotonic() + TIMEOUT
        with seen:
            while not any(test(line) for line in lines):
                if child.poll() is not None or time.monotonic() > deadline:
                    stop(child)
                    sys.exit(f"demo failed: no {what} "
                             f"({'the program ended' if child.poll() is not None else 'timeout'})")
                seen.wait(0.1)

    greeting = folder / "greeting.py"
    original = greeting.read_text()
    try:
        wait_for(lambda line: "Hello from greeting.py" in line, "first output")
        say("saving an edit of message() in greeting.py while the program runs")
        greeting.write_text(original.replace(OLD, NEW))
        wait_for(lambda line: MARK in line, "output from the edited code")
        time.sleep(1)
        say("the running program uses the new code; ending it with Ctrl-C (SIGINT)")
        os.killpg(child.pid, signal.SIGINT)
        try:
            code = child.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            stop(child)
            sys.exit("demo failed: the program did not end after SIGINT")
    finally:
        # Once the program has ended: the folder is left as it was copied, to try by hand.
        greeting.write_text(original)
    reader.join(TIMEOUT)
    if code != 0:
        sys.exit(f"demo failed: the program ended with exit code {code}")
    say("done: the program ended with exit code 0; greeting.py has its original text again")


def stop(child):
    try:
        os.killpg(child.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    child.wait(TIMEOUT)


if __name__ == "__main__":
    main()
