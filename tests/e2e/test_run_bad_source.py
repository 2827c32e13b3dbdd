"""Deep or bad source never stops the program: code nested as deeply as python3 runs it applies
when saved, a save that python3 would refuse is shown as the user's error and the program runs
on with its code, and a watched module that fails to import reaches the importing code as under
python3."""
import pytest

MAIN = """
import time
import m
while True:
    print("value", m.f(), flush=True)
    time.sleep(0.05)
"""


def start(project):
    module = project.file("m.py", "def f():\n    return 1\n")
    project.file("main.py", MAIN)
    program = project.run("main.py")
    program.wait_for("value 1")
    return program, module


def arms(count):
    """A function whose `elif` chain has `count` arms, picking the last one."""
    chain = "".join(f"    elif x == {i}:\n        return {i}\n" for i in range(1, count))
    return f"def pick(x):\n    if x == 0:\n        return 0\n{chain}"


DEEP = {
    "a sum of 1,000 terms": ("total = " + "+".join(["1"] * 1000) + "\n"
                             "def f():\n    return total\n", "value 1000"),
    "an elif chain of 2,900 arms": (arms(2900) + "def f():\n    return pick(2899)\n",
                                    "value 2899"),
    "lambdas nested 1,000 deep": ("g = " + "lambda: " * 1000 + "7\n"
                                  "def f():\n    return g" + "()" * 1000 + "\n", "value 7"),
}


@pytest.mark.parametrize("case", DEEP)
def test_a_save_of_deep_code_applies(project, case):
    text, shown = DEEP[case]
    program, module = start(project)
    program.save_until(module, text, shown)
    assert "Traceback" not in program.stderr and "error" not in program.stderr.lower()


DEEP_MAIN = """\
import time
total = """ + "+".join(["1"] * 1000) + """
def f():
    return total + {}
if __name__ == "__main__":
    print("started", flush=True)
    while True:
        print("value", f(), flush=True)
        time.sleep(0.05)
"""


def test_deep_code_in_the_main_file_applies_without_running_its_main_block(project):
    main = project.file("main.py", DEEP_MAIN.format(1))
    program = project.run("main.py")
    program.wait_for("value 1001")
    program.save_until(main, DEEP_MAIN.format(2), "value 1002")
    assert program.lines.count("started") == 1, program.describe()
    assert "Traceback" not in program.stderr


# (saved bytes, what the error shown for it says): python3 refuses each of these files.
BAD = {
    "a NUL byte": (b"def f():\n    return 2\0\n",
                   "ValueError: source code string cannot contain null bytes"),
    "nesting beyond the compiler": (b"x = " + b"+".join([b"1"] * 3000) + b"\n",
                                    "RecursionError: maximum recursion depth exceeded"),
    "size beyond the parser": (b"x = " + b"-" * 100000 + b"1\n", "MemoryError"),
    "an undecodable byte": (b"def f():\n    return 2\ns = '\xff'\n",
                            "SyntaxError: (unicode error) 'utf-8' codec can't decode byte 0xff"),
    # A Latin-1 text whose coding line was removed: the decoding fails on the first two lines,
    # where the tokenize library raises its own error while it handles the codec's.
    "a Latin-1 byte without its coding line": (b"s = 'caf\xe9'\ndef f():\n    return 2\n",
                                               "SyntaxError: (unicode error) 'utf-8' codec can't "
                                               "decode byte 0xe9"),
    "a coding cookie naming no codec": (b"# -*- coding: no-such-codec -*-\nx = 1\n",
                                        "SyntaxError: unknown encoding: no-such-codec"),
    # A byte-order mark says UTF-8: the tokenize library refuses the coding line with an error
    # of its own, which has no line.
    "a byte-order mark before a Latin-1 coding line": (
        b"\xef\xbb\xbf# coding: latin-1\ndef f():\n    return 2\n",
        "SyntaxError: encoding problem: iso-8859-1 with BOM"),
    "return outside a function": (b"def f():\n    return 2\nreturn 3\n",
                                  "SyntaxError: 'return' outside function"),
}


@pytest.mark.parametrize("case", BAD)
def test_a_save_python_refuses_is_shown_and_the_program_runs_on(project, case):
    data, shown = BAD[case]
    program, module = start(project)
    module.write_bytes(data)
    program.wait_for_error(shown)
    program.wait_for("value 1", after=len(program.lines))
    # Shown as the user's error: no internal error, nothing rolled back as unappliable, and
    # one error as python3 gives it, not the engine's decoding of the text.
    assert "internal error" not in program.stderr and "fatal" not in program.stderr
    assert "rolled back" not in program.stderr
    assert "During handling" not in program.stderr and "tokenize.py" not in program.stderr
    program.save_until(module, "def f():\n    return 3\n", "value 3")
    assert program.proc.poll() is None


IMPORTER = """
import sys
for name in sys.argv[1:]:
    try:
        module = __import__(name)
    except Exception as e:
        # A syntax error's message too: the undecodable files say python3's.
        print(name, type(e).__name__, *([e.msg] if isinstance(e, SyntaxError) else []), flush=True)
    else:
        print(name, module.x, flush=True)
try:
    import nul
except ValueError:
    print("carried on", flush=True)
"""

IMPORTED = {
    "nul.py": b"x = 1\0\n",
    "deep.py": b"x = " + b"+".join([b"1"] * 3000) + b"\n",
    "large.py": b"x = " + b"-" * 100000 + b"1\n",
    "undecodable.py": b"x = '\xff'\n",
    "undecodable_later.py": b"x = 1\ny = 2\ns = '\xff'\n",
    "latin.py": b"s = 'caf\xe9'\nx = 1\n",
    "cookie.py": b"# -*- coding: no-such-codec -*-\nx = 1\n",
    "marked_latin.py": b"\xef\xbb\xbf# coding: latin-1\nx = 1\n",
    "parentheses.py": b"x = " + b"(" * 300 + b"1" + b")" * 300 + b"\n",
    "valid.py": b"x = " + b"+".join([b"1"] * 1000) + b"\n",
}


def test_a_module_that_fails_to_import_reaches_the_importer_as_under_python(project):
    for name, data in IMPORTED.items():
        (project.root / name).write_bytes(data)
    project.file("main.py", IMPORTER)
    names = [name[:-3] for name in IMPORTED]
    runs = [project.python("main.py", *names), project.run("main.py", *names)]
    for run in runs:
        assert run.finish() == 0, run.describe()
    plain, engine = (run.own_lines for run in runs)
    assert engine == plain, runs[1].describe()
    assert plain[0] == "nul ValueError" and plain[-2:] == ["valid 1000", "carried on"]
