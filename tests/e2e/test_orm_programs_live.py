"""Database programs edited while they run: SQLAlchemy models, their event listeners and queries,
and sqlite3 connections with the functions they call, each save compared with what a fresh
python3 run of the saved files does (the rows the program stored are its own)."""
import textwrap
import time

import pytest

from live_loop import LOOP, replace_until

# A module of models whose top level adds event listeners: through `listens_for`'s decorator,
# and through `event.listen` with a lambda. `fire()` inserts, loads and rolls back, and lists
# the listeners that ran.
LISTENERS = """\
    from sqlalchemy import Column, Integer, String, create_engine, event
    from sqlalchemy.orm import Session, declarative_base

    Base = declarative_base()
    CALLS = []


    class User(Base):
        __tablename__ = "users"
        id = Column(Integer, primary_key=True)
        name = Column(String)


    ENGINE = create_engine("sqlite://")
    Base.metadata.create_all(ENGINE)


    @event.listens_for(User, "before_insert")
    def on_user(mapper, connection, target):
        CALLS.append("user")


    event.listen(User, "load", lambda target, ctx: CALLS.append("load"))


    def fire():
        del CALLS[:]
        with Session(ENGINE) as s:
            s.add(User(name="a"))
            s.flush()
            s.expunge_all()
            s.query(User).all()
            s.rollback()
        return CALLS
    """


def test_event_listeners_follow_each_save_of_their_lines(project):
    pytest.importorskip("sqlalchemy")
    text = textwrap.dedent(LISTENERS)
    models = project.file("models.py", text)
    project.file("main.py", LOOP.format(imports="import models", expr='"now", models.fire()'))
    program = project.run("main.py")
    program.wait_for("now ['user', 'load']")
    # Each save and what a fresh run of its text lists: the lambda's new code runs in its
    # place, an edited event listens on that event alone (the old one's function, with its old
    # code, no longer runs), and a line taken out adds no listener.
    steps = [
        ([('CALLS.append("load")', 'CALLS.append("LOAD")')], "now ['user', 'LOAD']"),
        ([('"before_insert"', '"after_insert"'), ('CALLS.append("user")', 'CALLS.append("after")')],
         "now ['after', 'LOAD']"),
        ([('CALLS.append("after")', 'CALLS.append("AFTER")')], "now ['AFTER', 'LOAD']"),
        ([('event.listen(User, "load"', 'event.listen(User, "refresh"')], "now ['AFTER']"),
        ([('event.listen(User, "refresh", lambda target, ctx: CALLS.append("LOAD"))',
           'event.listen(User, "load", lambda t, c: CALLS.append("l2"))')],
         "now ['AFTER', 'l2']"),
    ]
    for edits, shown in steps:
        for old, new in edits:
            assert old in text, old
            text = text.replace(old, new)
        replace_until(program, models, text, shown)
        time.sleep(0.3)
        assert program.lines[-1] == shown, program.describe()
    assert "Traceback" not in program.stderr, program.describe()
    fresh = project.python("-c", "import models; print('now', models.fire())")
    assert fresh.finish() == 0 and fresh.lines == ["now ['AFTER', 'l2']"], fresh.describe()
    # An event the target has not fails the save, as it fails a fresh run.
    models.write_text(text.replace('event.listen(User, "load"', 'event.listen(User, "lod"'))
    program.wait_for_error("No such event 'lod'")
    time.sleep(0.3)
    assert program.lines[-1] == "now ['AFTER', 'l2']", program.describe()


def test_listeners_of_a_burst_that_is_rolled_back_are_the_programs_again(project):
    pytest.importorskip("sqlalchemy")
    text = textwrap.dedent(LISTENERS)
    models = project.file("models.py", text)
    project.file("other.py", "X = 1\n")
    project.file("main.py", LOOP.format(imports="import models, other",
                                        expr='"now", models.fire(), other.X'))
    program = project.run("main.py")
    before = "now ['user', 'load'] 2"
    program.save_until(project.root / "other.py", "X = 2\n", before)
    time.sleep(1.0)     # past the grace period: the saves below are a burst of their own
    changed = text.replace('"before_insert"', '"after_insert"').replace('"load"', '"refresh"')
    (project.root / "models.py").write_text(changed)
    time.sleep(0.3)
    (project.root / "other.py").write_text("X = 1 / 0\n")
    program.wait_for_error("saved together")
    time.sleep(0.5)
    assert program.lines[-1] == before, program.describe()
    # The program's listeners are as its text had them: a later save pairs with them.
    (project.root / "other.py").write_text("X = 2\n")
    time.sleep(1.0)
    replace_until(program, models, text.replace('"load"))', '"LOAD"))'),
                  "now ['user', 'LOAD'] 2")
    time.sleep(0.3)
    assert program.lines[-1] == "now ['user', 'LOAD'] 2", program.describe()



def test_a_static_method_listener_moved_to_another_event_takes_later_edits(project):
    # `Audit.on` is the class's function: the listener that the edited line adds is that live
    # function, which the next save of its body edits in place.
    pytest.importorskip("sqlalchemy")
    text = textwrap.dedent(LISTENERS).replace("\n\ndef fire():", """


class Audit:
    @staticmethod
    def on(mapper, connection, target):
        CALLS.append("audit")


event.listen(User, "before_insert", Audit.on)


def fire():""")
    models = project.file("models.py", text)
    project.file("main.py", LOOP.format(
        imports="import models\nfrom sqlalchemy import event",
        expr='"now", models.fire(), event.contains(models.User, "after_insert", models.Audit.on)'))
    program = project.run("main.py")
    program.wait_for("now ['user', 'audit', 'load'] False")
    text = text.replace('event.listen(User, "before_insert", Audit.on)',
                        'event.listen(User, "after_insert", Audit.on)')
    replace_until(program, models, text, "now ['user', 'audit', 'load'] True")
    text = text.replace('CALLS.append("audit")', 'CALLS.append("AUDIT")')
    replace_until(program, models, text, "now ['user', 'AUDIT', 'load'] True")
    time.sleep(0.3)
    assert program.lines[-1] == "now ['user', 'AUDIT', 'load'] True", program.describe()


# A lambda listener that appends to a list of its module: the list is the program's, filled as
# it ran, and the main file's top level makes the table and a row of an in-memory database.
LOADED = """\
    from sqlalchemy import Column, Integer, String, create_engine, event
    from sqlalchemy.orm import declarative_base

    Base = declarative_base()
    LOADED = []


    class User(Base):
        __tablename__ = "users"
        id = Column(Integer, primary_key=True)
        name = Column(String)


    ENGINE = create_engine("sqlite://")
    event.listen(User, "load", lambda target, ctx: LOADED.append(target.name))
    """

LOADING_MAIN = """\
from sqlalchemy.orm import Session
import models
models.Base.metadata.create_all(models.ENGINE)
with Session(models.ENGINE) as s:
    s.add(models.User(name="ann"))
    s.commit()
calls = []


def load():
    calls.append(1)
    with Session(models.ENGINE) as s:
        s.query(models.User).all()
    return models.LOADED[-1], len(models.LOADED) == len(calls)
"""


def test_a_lambda_listener_edited_keeps_the_list_it_fills(project):
    # The lambda's body runs when the event comes, not with the module: its edit makes neither
    # the list anew (a fresh run would start it empty, but the rows it noted are the program's)
    # nor the main file's top level run again, which would make its table on the engine's own
    # thread.
    pytest.importorskip("sqlalchemy")
    text = textwrap.dedent(LOADED)
    models = project.file("models.py", text)
    project.file("main.py", LOOP.format(imports=LOADING_MAIN, expr='"now", *load()'))
    program = project.run("main.py")
    program.wait_for("now ann True")
    replace_until(program, models, text.replace("target.name)", "target.name.upper())"),
                  "now ANN True")
    time.sleep(0.3)
    assert program.lines[-1] == "now ANN True", program.describe()
    assert "Traceback" not in program.stderr, program.describe()


# A hybrid property with a setter and an expression, each a `def total` of its own.
HYBRID = """\
    from sqlalchemy import Column, Integer, create_engine, select
    from sqlalchemy.ext.hybrid import hybrid_property
    from sqlalchemy.orm import Session, declarative_base

    Base = declarative_base()


    class Item(Base):
        __tablename__ = "items"
        id = Column(Integer, primary_key=True)
        cents = Column(Integer)

        @hybrid_property
        def total(self):
            return self.cents // 100

        @total.setter
        def total(self, value):
            self.cents = value * 100

        @total.expression
        def total(cls):
            return cls.cents / 100


    ENGINE = create_engine("sqlite://")
    Base.metadata.create_all(ENGINE)
    with Session(ENGINE) as s:
        s.add_all([Item(cents=150), Item(cents=450)])
        s.commit()


    def read():
        with Session(ENGINE) as s:
            big = s.scalars(select(Item.id).where(Item.total > 2).order_by(Item.id)).all()
        item = Item()
        item.total = 3
        return big, item.cents
    """


def test_a_hybrid_propertys_setter_and_expression_take_their_edits(project):
    pytest.importorskip("sqlalchemy")
    text = textwrap.dedent(HYBRID)
    models = project.file("models.py", text)
    project.file("main.py", LOOP.format(imports="import models", expr='"now", *models.read()'))
    program = project.run("main.py")
    program.wait_for("now [2] 300")
    text = text.replace("return cls.cents / 100", "return cls.cents / 10")
    replace_until(program, models, text, "now [1, 2] 300")
    text = text.replace("self.cents = value * 100", "self.cents = value * 10")
    replace_until(program, models, text, "now [1, 2] 30")
    time.sleep(0.3)
    assert program.lines[-1] == "now [1, 2] 30", program.describe()
    fresh = project.python("-c", "import models; print('now', *models.read())")
    assert fresh.finish() == 0 and fresh.lines == [program.lines[-1]], fresh.describe()
