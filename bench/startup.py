"""Start-up cost of `import tolvane.tolcore` against the interpreter's bare start-up.

Usage: /usr/bin/python3 bench/startup.py [build-dir] [runs]

Prints the self time of the package's own modules (standard-library imports excluded), as
`-X importtime` reports it, beside the wall time of `python3 -c pass`, both as the median of
several runs made in this one invocation. The two kinds of run alternate, so that a machine
that gets busier or quieter meanwhile shifts both alike.
"""
import os
import pathlib
import statistics
import subprocess
import sys
import time

build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 21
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


def spread(values):
    low, _, high = statistics.quantiles(values, n=4)
    return f"(quartiles {low / 1000:.2f} to {high / 1000:.2f})"


own, bare = [], []
for _ in range(runs):
    own.append(own_self_time_us())
    bare.append(bare_start_us())
own_median, bare_median = statistics.median(own), statistics.median(bare)
print(f"tolvane modules, self time: {own_median / 1000:.2f} ms {spread(own)}")
print(f"bare interpreter start-up:  {bare_median / 1000:.2f} ms {spread(bare)}")
print("within budget" if own_median < bare_median else "OVER BUDGET")
