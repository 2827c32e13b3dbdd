"""Edit `message` while app.py runs, and save."""


def message(tick):
    return f"Hello from greeting.py (tick {tick})"
