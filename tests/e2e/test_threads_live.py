"""Threaded programs edited while they run: a queue or condition that a worker thread is
blocked in, or a lock whose `with` block it is inside, when a save edits its statement stays the
one the thread uses, so what the program hands it next still reaches it, and the next thread
still waits for the lock, as in a fresh python3 run of the saved files."""
import pytest

THREAD_QUEUE = """
import queue

Q = queue.Queue({edit})
DONE = queue.Queue()


def label():
    return "{word}"


def worker():
    while True:
        Q.get()
        DONE.put(label())
        Q.task_done()
"""

THREAD_QUEUE_MAIN = """
import threading
import time
import svc

for _ in range(3):
    threading.Thread(target=svc.worker, daemon=True).start()
while True:
    svc.Q.put(1)
    print("got", svc.DONE.get(), flush=True)
    time.sleep(0.03)
"""

THREAD_CONDITION = """
import threading

COND = threading.Condition({edit})
ITEMS = []


def label():
    return "{word}"


def consumer():
    while True:
        with COND:
            while not ITEMS:
                COND.wait()
            ITEMS.pop()
        print("got", label(), flush=True)


def produce():
    with COND:
        ITEMS.append(1)
        COND.notify()
"""

THREAD_CONDITION_MAIN = """
import threading
import time
import svc

threading.Thread(target=svc.consumer, daemon=True).start()
while True:
    svc.produce()
    time.sleep(0.05)
"""

# The holder is inside both blocks across the save, the inner one inside a `try`: each lock
# must be the one that the late caller waits for.
THREAD_LOCKS = """
import threading
import time

OUTER = threading.RLock()
LOCK = threading.Lock()
{edit}
INSIDE = []


def label():
    return "{word}"


def holder():
    with OUTER:
        try:
            with LOCK:
                INSIDE.append("holder")
                while label() == "one":
                    time.sleep(0.05)
                time.sleep(0.2)
                INSIDE.remove("holder")
        finally:
            pass


def late():
    with OUTER:
        outer = "beside the holder" if INSIDE else label()
    with LOCK:
        inner = "beside the holder" if INSIDE else label()
    print("got", outer, inner, flush=True)
"""

THREAD_LOCKS_MAIN = """
import threading
import time
import svc

threading.Thread(target=svc.holder).start()
while svc.label() == "one":
    print("tick", flush=True)
    time.sleep(0.05)
svc.late()
"""


# The holder took the lock by `acquire()`, outside any `with` block, and releases it in its
# `finally`: made anew, the lock would let the late caller in and fail the holder's release.
THREAD_ACQUIRED = """
import threading
import time

LOCK = threading.Lock()
{edit}
INSIDE = []


def label():
    return "{word}"


def holder():
    LOCK.acquire()
    INSIDE.append("holder")
    try:
        while label() == "one":
            time.sleep(0.05)
        time.sleep(0.2)
    finally:
        INSIDE.remove("holder")
        LOCK.release()


def late():
    with LOCK:
        print("got", "beside the holder" if INSIDE else label(), flush=True)
"""


@pytest.mark.parametrize("service, main, edit, shown, times", [
    # the workers are blocked in `Q.get()` between the items that the main thread puts in `svc.Q`
    (THREAD_QUEUE, THREAD_QUEUE_MAIN, "maxsize=100", "got two", 3),
    # a consumer waits in `COND.wait()`; the main thread notifies `svc.COND`
    (THREAD_CONDITION, THREAD_CONDITION_MAIN, "threading.Lock()", "got two", 3),
    # a thread holds both locks across the save; the main thread then takes each in turn
    (THREAD_LOCKS, THREAD_LOCKS_MAIN, "LOCK.locked()\nOUTER._is_owned()", "got two two", 1),
    # the same, with a lock that the holder took by `acquire()`
    (THREAD_ACQUIRED, THREAD_LOCKS_MAIN, "LOCK.locked()", "got two", 1),
    # a bounded semaphore and a condition that the holder took so, their statements edited:
    # made anew, the holder's release fails (`released too many times`, `un-acquired lock`)
    (THREAD_ACQUIRED.replace("threading.Lock()\n{edit}", "threading.BoundedSemaphore({edit}1)"),
     THREAD_LOCKS_MAIN, "value=", "got two", 1),
    (THREAD_ACQUIRED.replace("threading.Lock()\n{edit}", "threading.Condition({edit})"),
     THREAD_LOCKS_MAIN, "threading.RLock()", "got two", 1),
], ids=["queue", "condition", "held-locks", "acquired-lock", "acquired-semaphore",
        "acquired-condition"])
def test_what_a_thread_waits_in_or_holds_stays_when_a_save_edits_its_statement(
        project, service, main, edit, shown, times):
    module = project.file("svc.py", service.format(word="one", edit=""))
    project.file("main.py", main)
    program = project.run("main.py")
    program.wait_for("got one" if times > 1 else "tick")
    # Made anew, the value would be the module's while the waiting thread holds the old one:
    # no item or notice would ever reach it, and the late caller would take the new lock
    # beside the holder.
    start = program.save_until(module, service.format(word="two", edit=edit), shown)
    for _ in range(times - 1):
        start = program.wait_for(shown, after=start + 1)
    assert "Error" not in program.stderr, program.stderr


def test_a_value_whose_method_busy_threads_keep_calling_is_made_anew_by_a_save(project):
    # The threads are inside `CFG.value()` at almost every moment, but wait in nothing of it:
    # the saved `CFG` is the module's, as in a fresh run.
    module = project.file("svc.py", """
        class Cfg:
            def __init__(self, n):
                self.n = n

            def value(self):
                total = 0
                for i in range(200):
                    total += i
                return self.n


        CFG = Cfg(1)
    """)
    project.file("main.py", """
        import threading
        import time
        import svc


        def spin():
            while True:
                svc.CFG.value()


        def main():
            for _ in range(4):
                threading.Thread(target=spin, daemon=True).start()
            while True:
                print("cfg", svc.CFG.n, flush=True)
                time.sleep(0.05)


        if __name__ == "__main__":
            main()
    """)
    program = project.run("main.py")
    program.wait_for("cfg 1")
    for n in (2, 3):
        text = module.read_text().replace(f"Cfg({n - 1})", f"Cfg({n})")
        program.save_until(module, text, f"cfg {n}")
