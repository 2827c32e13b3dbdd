"""Records the engine logs before its logger exists: kept with their own moment, handed over in
order when the logger is made, at the latest on the way out; the logging library is not loaded
for them.

Each case runs in a fresh interpreter, where nothing has made the logger yet. The mementos' hooks
are engine log calls reachable from Python that touch nothing else of the engine."""

# The logger is made when this reads a logger_module name; the logger's signal handler
# (priority 10) shows it exists without reading one.
PRELUDE = """
import builtins, sys, threading, time
import tolvane.tolcore
from tolvane.tolcore.core.memento import Memento
from tolvane.tolcore.utils import logger_module as lm
from tolvane.tolcore.utils.common import SignalDispatcher

def made():
    return 10 in [h.priority for h in SignalDispatcher.handlers]
"""


def run(python, body):
    out = python(PRELUDE + body)
    assert out.returncode == 0, out.stderr
    return out.stdout.splitlines()


def test_an_engine_record_before_the_logger_loads_no_logging_library(python):
    assert run(python, "Memento()\nprint('logging' in sys.modules, made())") == ["False False"]


KEPT_THEN_LIVE = """
memento = Memento()
worker = threading.Thread(target=memento.restore, name="worker")
worker.start()
worker.join()
kept_until = time.time()
time.sleep(0.05)
log = lm.logger
import logging
memento.cleanup()
for r in log.buffered_handler.buffer:
    print(r.msg, r.threadName, r.thread == (worker.ident if r.threadName == "worker"
                                            else threading.main_thread().ident),
          r.created <= kept_until, r.pathname, r.funcName.startswith("tolcore::core::"),
          r.msecs == int((r.created - int(r.created)) * 1000),
          round(r.relativeCreated - (r.created - logging._startTime) * 1000, 6) == 0)
print(len({r.lineno for r in log.buffered_handler.buffer}))
"""


def test_kept_records_reach_the_handlers_with_their_own_moment_in_order(python):
    lines = run(python, KEPT_THEN_LIVE)
    site = "tolcore/core/memento.cpp True True True"
    assert lines == [f"Creating memento MainThread True True {site}",
                     f"Restoring memento worker True True {site}",
                     f"Cleaning up memento MainThread True False {site}",
                     "3"]


EXIT = """
class Run:
    def new_log(self, records):
        print(*[r.msg for r in records], sep=", ")

class Engine:
    run = Run()
    def is_ready(self):
        return True
    def on_exit(self):
        print("made before the exit handler:", made())
        lm.logger.shutdown()

memento = Memento()
memento.restore()
builtins.__zt_core__ = Engine()
from tolvane.tolcore.utils.common import exit_process
exit_process(0)
"""


def test_the_exit_hands_kept_records_over_before_the_exit_handler_flushes(python):
    assert run(python, EXIT) == ["made before the exit handler: True",
                                 "Creating memento, Restoring memento"]


def test_without_a_registered_run_the_exit_makes_no_logger_for_kept_records(python):
    # The upload handler, the only one kept records wait for, would send nothing.
    body = EXIT.replace("return True", "return False").replace(
        "        lm.logger.shutdown()", "        print('logging' in sys.modules)")
    assert run(python, body) == ["made before the exit handler: False", "False"]


def test_the_records_kept_past_a_thousand_make_the_logger(python):
    # The upload buffer then keeps its own newest thousand.
    body = ("for _ in range(1000):\n"
            "    Memento()\n"
            "print(made())\n"
            "Memento()\n"
            "print(made(), len(lm.logger.buffered_handler.buffer))\n")
    assert run(python, body) == ["False", "True 1000"]


RACE = """
count = 600
started = threading.Event()

def keep_logging():
    started.set()
    for _ in range(count):
        Memento()
        time.sleep(0)  # lets the making thread in between any two records

worker = threading.Thread(target=keep_logging, name="worker")
worker.start()
started.wait()
log = lm.logger
worker.join()
mine = [r for r in log.buffered_handler.buffer if r.threadName == "worker"]
print(len(mine), len({id(r) for r in mine}),
      all(a.created <= b.created for a, b in zip(mine, mine[1:])))
"""


def test_records_kept_while_another_thread_makes_the_logger_are_neither_lost_nor_doubled(python):
    assert run(python, RACE) == ["600 600 True"]
