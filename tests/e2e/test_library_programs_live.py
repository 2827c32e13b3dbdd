"""Programs built on third-party libraries whose module is saved while they run, beside what
python3 prints for the saved files: a jinja2 environment whose filters a method call of one of
its attributes registers (`env.filters.update(shout=shout)`) keeps the program's environment
when a save edits such a filter, with the loader of the module's own class that it holds and
the globals the program gave it."""
import pytest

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
