"""What a reload leaves for later under `python3 -m tolvane run`: the stored table of the saved
text reaches the "sources" cache once the program shows the new code, for the next start."""
import textwrap

APP = """\
    import sys, time
    import m
    shown = None
    while True:
        now = m.value()
        if now != shown:
            shown = now
            sys.stdout.write(f"now {now}\\n")
            sys.stdout.flush()
        time.sleep(0.02)
    """

# Asks, in a process of its own, for the stored table of m.py as the next start would: only a
# table of the text the file holds now is taken.
STORED = """\
    import pathlib, types
    from tolvane.tolcore import source_index
    index = source_index.SourceIndex(types.SimpleNamespace(root=pathlib.Path.cwd()))
    node = index.add(pathlib.Path.cwd() / "m.py", "m")
    node.preprocess()
    print("stored", node.symbol.from_cache, sorted(node.symbol.children))
    """


def stored_table(project):
    reader = project.python("-c", textwrap.dedent(STORED))
    assert reader.finish() == 0, reader.describe()
    return next(line for line in reader.lines if line.startswith("stored"))


def test_a_saved_text_leaves_its_stored_table_for_the_next_start(project):
    project.file("m.py", "def value():\n    return 'm1'\n")
    project.file("app.py", APP)
    program = project.run("app.py")
    program.wait_for("now m1")
    # Saved twice, in place and with a second function: the table of each text in turn.
    for version, names in ((2, ["added", "value"]), (3, ["added", "more", "value"])):
        text = "def value():\n    return 'm%d'\n\n\ndef added():\n    return 2\n" % version
        if version == 3:
            text += "\n\ndef more():\n    return 3\n"
        program.save_until(project.root / "m.py", text, f"now m{version}")
        expected = f"stored True {names!r}"
        program.until(lambda: expected if stored_table(project) == expected else None,
                      "the stored table of the saved text", 10)
    assert "Traceback" not in program.stderr, program.describe()
