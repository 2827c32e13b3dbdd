"""Start-up cost of `import tolvane.tolcore` against the interpreter's bare start-up.

Usage: /usr/bin/python3 bench/startup.py [build-dir]

Prints the self time of the package's own modules (standard-library imports excluded), as
`-X importtime` reports it, beside the wall time of `python3 -c pass`, both as the median of
several runs made in this one invocation.
"""
import os
import pathlib
import statistics
import subprocess
import sys
import time

RUNS = 15
build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
python = "/usr/bin/python3"
env = dict(os.environ, PYTHONPATH=str(build / "python"), PYTHONSAFEPATH="1")


def own_self_time_us():
    out = subprocess.run([python, "-X", "importtime", "-c", "import tolvane.tolcore"], env=env,
                         capture_output=True, text=True, check=True).stderr
    total = 0
    for line in out.splitlines():
        if not line.startswith("import time:") or "self [us]" in line:
            continue
        self_us, _cumulative, name = (part.strip() for part in line[len("import time:"):].split("|"))
        if name.split(".")[0] == "tolvane":
            total += int(self_us)
    return total


def bare_start_us():
    start = time.perf_counter()
    subprocess.run([python, "-c", "pass"], env=env, check=True)
    return (time.perf_counter() - start) * 1e6


own = statistics.median(own_self_time_us() for _ in range(RUNS))
bare = statistics.median(bare_start_us() for _ in range(RUNS))
print(f"tolvane modules, self time: {own / 1000:.2f} ms")
print(f"bare interpreter start-up:  {bare / 1000:.2f} ms")
print("within budget" if own < bare else "OVER BUDGET")
