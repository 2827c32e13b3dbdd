"""Programs whose classes and values have a C layout edited while they run: a save that changes a
ctypes structure's or union's layout is refused, as the instances the program holds are buffers of
the old one, while edits of their methods apply; the ctypes callbacks that a save's run hands to C
stay callable; and a value that a save gives another C type (an array's type code) is bound."""
from live_loop import LOOP

PROTO = """\
import ctypes


class Header(ctypes.LittleEndianStructure):
    _pack_ = {pack}
    _fields_ = [("kind", ctypes.c_uint8), ("seq", ctypes.c_uint32){more}]

    def describe(self):
        return f"{label} kind={{self.kind}} seq={{self.seq}}"


class Word(ctypes.Union):
    _fields_ = [("u", ctypes.c_uint32), ("b", {bytes_type})]


class Node(ctypes.Structure):
    pass


Node._fields_ = [("next", ctypes.POINTER(Node)), ("value", {value_type})]


def parse(data):
    header = Header.from_buffer_copy(data[:ctypes.sizeof(Header)])
    return header.describe(), list(Word(0x04030201).b), Node(None, 7).value
"""
DEFAULTS = dict(pack="1", more="", label="h", bytes_type="ctypes.c_uint8 * 4",
                value_type="ctypes.c_int")


def proto(**changes):
    return PROTO.format(**{**DEFAULTS, **changes})


def test_a_save_that_changes_a_ctypes_layout_is_refused_and_method_edits_apply(project):
    module = project.file("proto.py", proto())
    project.file("main.py", LOOP.format(
        imports="import ctypes, proto\nheld = proto.Header(1, 2)",
        expr='"proto", proto.parse(bytes(range(1, 9))), ctypes.sizeof(proto.Header), '
             'held.describe()'))
    program = project.run("main.py")
    shown = "proto ('h kind=1 seq=84148994', [1, 2, 3, 4], 7) 5 h kind=1 seq=2"
    program.wait_for(shown)
    # Each of these gives the class another layout under python3 (another size, offsets or
    # field types): the live class cannot take it, so the save is rolled back, never half
    # applied (the new method reading a field the class lacks, a `_pack_` that changes nothing).
    refusals = 0
    for changes, name in [(dict(more=', ("crc", ctypes.c_uint16)', label="crc={self.crc}"),
                           "Header"),
                          (dict(pack="4"), "Header"),
                          (dict(bytes_type="ctypes.c_uint16 * 2"), "Word"),
                          (dict(value_type="ctypes.c_int64"), "Node")]:
        start = len(program.lines)
        module.write_text(proto(**changes))
        refusals += 1
        program.until(lambda: True if program.stderr.count("Changed fields: ") >= refusals
                      else None, f"refusal {refusals}", 30)
        last = program.stderr.rsplit("Changed fields: ", 1)[1]
        assert last.startswith(f"proto.{name}. "), program.describe()
        program.wait_for(shown, after=start)
    # The same layout written otherwise, and an edited method, apply.
    program.save_until(module, proto(label="H").replace('("kind", ctypes.c_uint8)',
                                                        '("kind", ctypes.c_ubyte)'),
                       shown.replace("h kind", "H kind"))


HANDLERS = """\
import ctypes
import signal

import hits

libc = ctypes.CDLL(None)
HANDLER_T = ctypes.CFUNCTYPE(None, ctypes.c_int)
libc.signal.argtypes = [ctypes.c_int, HANDLER_T]
libc.signal.restype = ctypes.c_void_p
LABEL = "{label}"


def on_signal(signum):
    hits.COUNT[0] += 1


HANDLER = HANDLER_T(on_signal)
libc.signal(signal.SIGUSR1, HANDLER)
"""
SIGNALS_MAIN = """\
import gc
import os
import signal
import time

import handlers
import hits

last = 0
while True:
    os.kill(os.getpid(), signal.SIGUSR1)
    gc.collect()
    now = hits.COUNT[0]
    print("hits", handlers.LABEL, now > last, flush=True)
    last = now
    time.sleep(0.05)
"""


def test_a_c_callback_that_a_saved_top_level_hands_to_c_again_stays_callable(project):
    # Each save's run of the file makes its own callback and gives it to C (`libc.signal`),
    # while the module goes on binding the program's: C calls the run's callback from then on,
    # which must stay alive, or the next signal ends the process.
    module = project.file("handlers.py", HANDLERS.format(label="a"))
    project.file("hits.py", "COUNT = [0]\n")
    project.file("main.py", SIGNALS_MAIN)
    program = project.run("main.py")
    program.wait_for("hits a True")
    for label in "bcd":
        program.save_until(module, HANDLERS.format(label=label), f"hits {label} True")
    start = len(program.lines)
    program.wait_for("hits d True", after=start + 5)



BUFFERS = """\
import array

LEVEL = {level}
RAW = {raw}
CODES = array.array("{code}", [1, 2])


def store(value):
    CODES[0] = value
    return CODES.tolist()
"""


def test_an_equal_value_of_another_type_that_a_save_gives_a_variable_is_bound(project):
    # `1 == 1.0 == True`, `b"ab" == bytearray(b"ab")`, and arrays of other type codes compare
    # their items: the saved value is another value all the same, as python3 gives it (a buffer
    # the program can write into, an array that takes a larger item).
    module = project.file("bufs.py", BUFFERS.format(level="1", raw='b"ab"', code="B"))
    project.file("main.py", LOOP.format(
        imports="import bufs",
        expr='"bufs", type(bufs.LEVEL).__name__, type(bufs.RAW).__name__, bufs.CODES.typecode, '
             'bufs.store(300)'))
    program = project.run("main.py")
    program.wait_for("error OverflowError unsigned byte integer is greater than maximum")
    program.save_until(module, BUFFERS.format(level="1.0", raw='bytearray(b"ab")', code="H"),
                       "bufs float bytearray H [300, 2]")
    program.save_until(module, BUFFERS.format(level="True", raw='bytearray(b"ab")', code="H"),
                       "bufs bool bytearray H [300, 2]")


FORMS = """\
import datetime
from decimal import Decimal

PRICE = Decimal("{price}")
ZERO = {zero}
PAIR = (1, {two})
WHEN = datetime.time({hour}, tzinfo=datetime.timezone(datetime.timedelta(hours={hour} - 12)))


class Tariff:
    RATE = Decimal("{price}")
"""


def test_an_equal_value_written_otherwise_that_a_save_gives_a_variable_is_bound(project):
    # Of the same type and equal, yet shown otherwise: python3 gives the saved form.
    values = dict(price="1.0", zero="0.0", two="2", hour=12)
    module = project.file("forms.py", FORMS.format(**values))
    project.file("main.py", LOOP.format(
        imports="import forms",
        expr='"forms", forms.PRICE, forms.ZERO, forms.PAIR, forms.WHEN.isoformat(), '
             'forms.Tariff.RATE'))
    program = project.run("main.py")
    program.wait_for("forms 1.0 0.0 (1, 2) 12:00:00+00:00 1.0")
    values.update(price="1.00", zero="-0.0", two="2.0")
    program.save_until(module, FORMS.format(**values),
                       "forms 1.00 -0.0 (1, 2.0) 12:00:00+00:00 1.00")
    # The same time in another zone.
    values.update(hour=13)
    program.save_until(module, FORMS.format(**values),
                       "forms 1.00 -0.0 (1, 2.0) 13:00:00+01:00 1.00")
