"""A small program to watch tolvane at work.

Run it with `python3 -m tolvane run app.py` in this folder, then edit `message` in greeting.py
and save: the next line shows the new text. The loop below keeps running as it started (a
function that is running when its file changes finishes with the code it started with); what it
calls picks up your edits. Ctrl-C ends it.
"""
import time

import greeting


def main():
    tick = 0
    while True:
        tick += 1
        print(greeting.message(tick), flush=True)
        time.sleep(0.5)


if __name__ == "__main__":
    main()
