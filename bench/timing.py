"""Timing shared by the benchmarks."""
import statistics
import time


def median_seconds(fn, runs):
    """The median wall time of `runs` calls of `fn`."""
    samples = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        samples.append(time.perf_counter() - start)
    return statistics.median(samples)
