"""The main file of a program edited while it runs: it prints one expression over the modules it
imports every 50 ms, or the error that reading it raises, so that each line shows what the
program holds at that moment."""

LOOP = """
import time
{imports}
while True:
    try:
        print({expr}, flush=True)
    except Exception as error:
        print("error", type(error).__name__, error, flush=True)
    time.sleep(0.05)
"""
