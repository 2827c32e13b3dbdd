"""Programs built on third-party libraries whose module is saved while they run, beside what
python3 prints for the saved files: a jinja2 environment whose filters a method call of one of
its attributes registers (`env.filters.update(shout=shout)`) keeps the program's environment
when a save edits such a filter, with the loader of the module's own class that it holds and
the globals the program gave it; a pyparsing grammar made anew by a save that edits one of its
elements holds the program's other elements, whose parse actions read the module's state; an
SQLAlchemy column given a function of the module (`default=new_status`) takes the edits of its
body, where the column itself is the mapping's and a save that changes it is refused; blinker
receivers connected by decorator (weakly, and strongly through `connect_via`) stay connected once
each when a save edits them or adds one, and a refused save leaves none of its code connected."""
import pytest

from live_loop import LOOP

VIEWS = """\
import jinja2

SNIPPETS = {{"page": "{page}"}}


class SnippetLoader(jinja2.BaseLoader):
    def get_source(self, environment, name):
        text = SNIPPETS[name]
        return text, None, lambda: SNIPPETS.get(name) == text


env = jinja2.Environment(loader=jinja2.ChoiceLoader([SnippetLoader()]))


def shout(s):
    return s.upper() + "{mark}"


env.filters.update(shout=shout)


def render():
    return env.get_template("page").render(name="ann")
"""

VIEWS_MAIN = """\
import time
import views
views.env.globals["user"] = "bob"
first = views.env
while True:
    print(views.render(), views.env is first, flush=True)
    time.sleep(0.05)
"""


def test_a_filter_registered_through_an_attributes_method_keeps_the_environment(project):
    pytest.importorskip("jinja2")
    values = dict(page="{{ name|shout }} {{ user }}", mark="!")
    module = project.file("views.py", VIEWS.format(**values))
    project.file("main.py", VIEWS_MAIN)
    program = project.run("main.py")
    program.wait_for("ANN! bob True")
    values.update(mark="?")
    program.save_until(module, VIEWS.format(**values), "ANN? bob True")
    # The loader still reads the module's live SNIPPETS: a save of them reaches the page.
    values.update(page="[{{ name|shout }}] {{ user }}")
    program.save_until(module, VIEWS.format(**values), "[ANN?] bob True")
    assert "Traceback" not in program.stderr, program.describe()


GRAMMAR = """\
import pyparsing as pp

TABLE = {table}
word = pp.Word(pp.alphas)
num = pp.Word(pp.nums)
word.set_parse_action(lambda t: TABLE.get(t[0], "?"))
num.set_parse_action(lambda t: int(t[0]) * {scale})
line = word + num
"""

GRAMMAR_MAIN = """\
import time
import grammar
while True:
    print(grammar.line.parse_string("b 7").as_list(), grammar.line.exprs[0] is grammar.word,
          flush=True)
    time.sleep(0.05)
"""


def test_a_grammar_made_anew_holds_the_elements_the_module_keeps(project):
    pytest.importorskip("pyparsing")
    values = dict(table='{"a": 1}', scale=1)
    module = project.file("grammar.py", GRAMMAR.format(**values))
    project.file("main.py", GRAMMAR_MAIN)
    program = project.run("main.py")
    program.wait_for("['?', 7] True")
    # `line` follows the edited `num`, and holds the program's `word`, not a copy of the run's.
    values.update(scale=2)
    program.save_until(module, GRAMMAR.format(**values), "['?', 14] True")
    values.update(table='{"a": 1, "b": 2}')
    program.save_until(module, GRAMMAR.format(**values), "[2, 14] True")
    assert "Traceback" not in program.stderr, program.describe()


MODELS = """\
from sqlalchemy import Column, Integer, String
from sqlalchemy.orm import declarative_base

Base = declarative_base()


def new_status():
    return "{status}"


class Ticket(Base):
    __tablename__ = "tickets"
    id = Column(Integer, primary_key=True)
    status = Column(String, default=new_status)

    def show(self):
        return "{mark}" + self.status
"""

MODELS_MAIN = """\
import time
from sqlalchemy import create_engine
from sqlalchemy.orm import Session
import models
engine = create_engine("sqlite://")
models.Base.metadata.create_all(engine)
session = Session(engine)
while True:
    ticket = models.Ticket()
    session.add(ticket)
    session.flush()
    print(ticket.show(), flush=True)
    session.rollback()
    time.sleep(0.05)
"""


def test_a_column_default_function_whose_body_a_save_edits_applies(project):
    pytest.importorskip("sqlalchemy")
    module = project.file("models.py", MODELS.format(status="new", mark="#"))
    project.file("main.py", MODELS_MAIN)
    program = project.run("main.py")
    program.wait_for("#new")
    program.save_until(module, MODELS.format(status="open", mark="*"), "*open")
    assert "Traceback" not in program.stderr and "rolled back" not in program.stderr, (
        program.describe())


HANDLERS = """\
from bus import placed


@placed.connect
def audit(sender, order):
    return "audit{audit}"


@placed.connect_via("shop")
def mail(sender, order):
    return "mail{mail}"
{extra}"""

SMS = """

@placed.connect
def sms(sender, order):
    return "sms"
"""


def test_signal_receivers_connected_by_decorator_stay_connected_once(project):
    pytest.importorskip("blinker")
    project.file("bus.py", "import blinker\nplaced = blinker.Namespace().signal('placed')\n")
    values = dict(audit=1, mail=1, extra="")
    module = project.file("handlers.py", HANDLERS.format(**values))
    project.file("main.py", LOOP.format(
        imports="import bus, handlers",
        expr='"got", sorted(r for _, r in bus.placed.send("shop", order=1)), '
             'len(bus.placed.receivers)'))
    program = project.run("main.py")
    program.wait_for("got ['audit1', 'mail1'] 2")
    # The save's run connected its own functions once more; the program's receivers take the
    # new code and are called once each.
    for change, shown in [(dict(mail=2), "got ['audit1', 'mail2'] 2"),
                          (dict(audit=2), "got ['audit2', 'mail2'] 2"),
                          (dict(extra=SMS), "got ['audit2', 'mail2', 'sms'] 3")]:
        values.update(change)
        program.save_until(module, HANDLERS.format(**values), shown)
    # A refused save (a receiver taken out) connects none of its functions.
    refused = HANDLERS.format(audit=3, mail=2, extra=SMS)
    refused = refused[:refused.index("@placed.connect_via")] + SMS
    start = len(program.lines)
    project.file("handlers.py", refused)
    program.wait_for_error("Function deleted: handlers.mail")
    program.wait_for("got ['audit2', 'mail2', 'sms'] 3", after=len(program.lines))
    assert all(line == "got ['audit2', 'mail2', 'sms'] 3" for line in program.lines[start:]), (
        program.describe())
