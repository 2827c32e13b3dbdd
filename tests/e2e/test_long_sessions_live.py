"""Long editing sessions under `python3 -m tolvane run`: the saves a developer makes over an
afternoon (edit and undo, a failed save and its fix, two files in turn) leave the program as a
fresh python3 run of the saved files would be."""
import pytest

MAIN = """
    import time
    import a, b
    last = None
    while True:
        now = (a.fa(), b.fb())
        if now != last:
            print(*now, flush=True)
            last = now
        time.sleep(0.02)
"""
A = "def fa():\n    return 'a1'\n\ndef gone():\n    return 0\n"

# A save of `a.py` that fails, made right after a good save of `b.py`: the two are one burst,
# rolled back whole, and `b.py`'s change waits for the next save.
FAILED_SAVES = {
    "syntax error": A + "def oops(:\n",
    "exception at the top level": A + "raise RuntimeError('boom')\n",
    "refused change": "def fa():\n    return 'a1'\n",
}


@pytest.mark.parametrize("failed", FAILED_SAVES.values(), ids=FAILED_SAVES.keys())
def test_undo_of_a_failed_save_applies_the_change_it_held_back(project, failed):
    a = project.file("a.py", A)
    b = project.file("b.py", "def fb():\n    return 'b1'\n")
    project.file("main.py", MAIN)
    program = project.run("main.py", env={"ZT_EVENTSGRACEPERIOD": "3"})
    program.wait_for("a1 b1")
    program.save_until(b, "def fb():\n    return 'b2'\n", "a1 b2")
    a.write_text(failed)
    program.wait_for("a1 b1")
    program.wait_for_error("saved together")
    # Back to the text the program runs: python3 would now show b2, the text b.py holds.
    at = len(program.lines)
    a.write_text(A)
    program.wait_for("a1 b2", after=at)


REG = """
    REGISTRY = {}

    def register(name):
        def add(made):
            REGISTRY[name] = made
            return made
        return add
"""
PLUG = "import reg\n\n@reg.register('a')\ndef a():\n    return {v}\n"

# What a save's run registers in another module's dictionary before its top level raises.
REGISTERED_BEFORE_FAILING = {
    "function": "@reg.register('b')\ndef b():\n    return 0\n",
    "class": "@reg.register('b')\nclass B:\n    pass\n",
    "instance": "class B:\n    pass\n\nreg.REGISTRY['b'] = B()\n",
}


@pytest.mark.parametrize("registered", REGISTERED_BEFORE_FAILING.values(),
                         ids=REGISTERED_BEFORE_FAILING.keys())
def test_a_failed_save_leaves_no_registration_of_its_own(project, registered):
    project.file("reg.py", REG)
    plug = project.file("plug.py", PLUG.format(v=1))
    project.file("main.py", """
        import time
        import reg, plug
        last = None
        while True:
            now = (sorted(reg.REGISTRY), reg.REGISTRY["a"]())
            if now != last:
                print(*now, flush=True)
                last = now
            time.sleep(0.02)
    """)
    program = project.run("main.py")
    program.wait_for("['a'] 1")
    plug.write_text(PLUG.format(v=1) + registered + "raise RuntimeError('boom')\n")
    program.wait_for_error("RuntimeError: boom")
    # The fixed file, as python3 runs it: only `a` is registered.
    program.save_until(plug, PLUG.format(v=2), lambda line: line.endswith(" 2"))
    assert program.lines[-1] == "['a'] 2", program.describe()


CENSUS_MAIN = """
    import gc, os, sys, time, types
    import leaf, r0, r1, r2

    def stale_copies():
        gc.collect()
        return sum(1 for o in gc.get_objects() if isinstance(o, types.ModuleType)
                   and getattr(o, "__name__", None) in ("r0", "r1", "r2")
                   and sys.modules.get(o.__name__) is not o)

    last = None
    while True:
        if os.path.exists("census"):
            os.remove("census")
            print("stale", stale_copies(), flush=True)
        now = (leaf.value(), r0.get_c(), r1.K1().tag(), r2.get_c())
        if now != last:
            print(*now, flush=True)
            last = now
        time.sleep(0.02)
"""
READER = """
    from consts import C

    class K{i}:
        def tag(self):
            return C

    def get_c():
        return C
"""


# A constant read by several modules and another file, saved in turn: the saves follow one
# another within the grace period, so they are one burst, whose applies are kept for its
# rollback. The readers' sandbox copies (their classes, functions, module objects) go once each
# update has applied; before, every save of the constant kept one copy of each reader.
def test_saves_in_turn_keep_no_copies_of_the_modules_that_read_a_saved_constant(project):
    consts = project.file("consts.py", "C = 0\n")
    leaf = project.file("leaf.py", "def value():\n    return 0\n")
    for i in range(3):
        project.file(f"r{i}.py", READER.format(i=i))
    project.file("main.py", CENSUS_MAIN)
    program = project.run("main.py", env={"ZT_EVENTSGRACEPERIOD": "5"})
    program.wait_for("0 0 0 0")
    for v in range(1, 6):
        program.save_until(consts, f"C = {v}\n", f"{v - 1} {v} {v} {v}")
        program.save_until(leaf, f"def value():\n    return {v}\n", f"{v} {v} {v} {v}")
    at = len(program.lines)
    (project.root / "census").write_text("")
    line = program.lines[program.wait_for(lambda l: l.startswith("stale"), after=at)]
    # At most the last save's copies, which go once the program runs on.
    assert int(line.split()[1]) <= 3, line
