"""Simulations and state machines tuned while they run under `python3 -m tolvane run`: the
tables they step through take a save's new rules at once, and the engine's account of the save
names what it changed."""

MACHINE = """
    import enum


    class State(enum.Enum):
        IDLE = 1
        RUN = 2
        STOP = 3


    NEXT = {{State.IDLE: State.RUN, State.RUN: State.IDLE{extra}}}
    ON = {{(State.IDLE, "go"): State.RUN, (State.RUN, "go"): State.IDLE{extra_pair}}}
"""
MAIN = """
    import time
    import machine

    while True:
        live = all(v is machine.State[v.name] for v in machine.NEXT.values())
        print(len(machine.NEXT), len(machine.ON), live, flush=True)
        time.sleep(0.05)
"""


def test_a_transition_added_to_a_table_of_enum_members_lists_only_itself(project):
    # The entries that hold members of the file's enum are the same values after the save (the
    # run's members stand for the live ones): only the added entries are listed.
    machine = project.file("machine.py", MACHINE.format(extra="", extra_pair=""))
    project.file("main.py", MAIN)
    program = project.run("main.py", env={"ZT_VERBOSE": "True"})
    program.wait_for("2 2 True")
    program.save_until(machine, MACHINE.format(extra=", State.STOP: State.IDLE",
                                               extra_pair=', (State.STOP, "go"): State.IDLE'),
                       "3 3 True")
    program.wait_for_error('machine.ON.(<State_STOP: 3>, "go")')
    assert "NEXT.<State_STOP: 3>" in program.stderr
    assert "<State_IDLE: 1>" not in program.stderr, program.stderr
    assert "<State_RUN: 2>" not in program.stderr, program.stderr
