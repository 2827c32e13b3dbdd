"""The main file of a program edited while it runs: it prints one expression over the modules it
imports every 50 ms, or the error that reading it raises, so that each line shows what the
program holds at that moment; and a save made as many editors make it."""
import os
import textwrap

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


def replace_until(program, path, text, wanted):
    """Saves `path` as an editor that writes a new file and renames it into place, and waits for
    the program to show `wanted`."""
    start = len(program.lines)
    temporary = path.with_name("." + path.name + ".new")
    temporary.write_text(textwrap.dedent(text))
    os.replace(temporary, path)
    return program.wait_for(wanted, after=start)
