"""Cost of a log call below the level, and of anonymising dotted names.

Usage: /usr/bin/python3 bench/logging_anonymizer.py [build-dir]

Side by side in one run: the engine logger's `debug` while its level is INFO against a disabled
`logging.getLogger(...).debug(...)`, each the best of many alternating timed loops; then the time to map
10,000 distinct dotted names with a fresh anonymiser, per name, best of several rounds.
"""
import logging
import pathlib
import sys
import time
import timeit

build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
sys.path.insert(0, str(build / "python"))

from tolvane.tolcore.utils.anonymizer import Anonymizer  # noqa: E402
from tolvane.tolcore.utils.logger_module import logger  # noqa: E402

CALLS = 200_000
REPEATS = 25
NAMES = 10_000
ROUNDS = 7

standard = logging.getLogger("bench.disabled")
standard.setLevel(logging.INFO)
assert not standard.isEnabledFor(logging.DEBUG) and logger.min_level > logging.DEBUG


# The two loops alternate, so that a busy moment of the machine hits both alike.
engine_timer = timeit.Timer('logger.debug("below the level", None)', globals={"logger": logger})
standard_timer = timeit.Timer('standard.debug("below the level", None)',
                              globals={"standard": standard})
engine_best = standard_best = float("inf")
for _ in range(REPEATS):
    engine_best = min(engine_best, engine_timer.timeit(CALLS))
    standard_best = min(standard_best, standard_timer.timeit(CALLS))
engine_ns = engine_best / CALLS * 1e9
standard_ns = standard_best / CALLS * 1e9

best_us = float("inf")
for round_number in range(ROUNDS):
    names = [f"project{i % 97}.package{i}.module{i % 13}.function_{round_number}_{i}"
             for i in range(NAMES)]
    anonymizer = Anonymizer()
    start = time.perf_counter()
    for name in names:
        anonymizer.anonymize_dotted(name)
    best_us = min(best_us, (time.perf_counter() - start) / NAMES * 1e6)

print(f"engine logger.debug below level:    {engine_ns:7.1f} ns a call")
print(f"logging.getLogger().debug disabled:  {standard_ns:7.1f} ns a call")
print("logger goal (no slower):", "met" if engine_ns <= standard_ns else "MISSED")
print(f"anonymize_dotted, {NAMES} distinct names: {best_us:5.2f} us a name")
print("anonymiser goal (< 2 us):", "met" if best_us < 2 else "MISSED")
