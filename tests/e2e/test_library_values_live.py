"""Module values of third-party libraries while their module is saved, beside what python3
prints for the saved files: numpy arrays rebound with equal elements of another type, a jinja2
environment whose loader holds a module dictionary and whose filters are registered at the top
level, and PyYAML constructors and representers registered at the top level, which a save
neither registers a second time nor leaves with their old code, and a `yaml.YAMLObject` class
that a save gives a `to_yaml` of its own; and top-level instances of attrs
classes and dataclasses, made anew when a save edits a function that their generated constructor
calls (a converter, a factory, a post-init hook's helper)."""
import pytest

from live_loop import LOOP

ARRAYS = """\
import numpy as np

A = np.array({a})
B = A * 2
"""

ARRAYS_MAIN = """\
import time
import data
while True:
    print(data.A.dtype, data.A.tolist(), data.B.tolist(), flush=True)
    time.sleep(0.05)
"""


def test_an_array_saved_with_equal_elements_of_another_type_is_replaced(project):
    pytest.importorskip("numpy")
    module = project.file("data.py", ARRAYS.format(a="[1, 0, 1]"))
    project.file("main.py", ARRAYS_MAIN)
    program = project.run("main.py")
    program.wait_for("int64 [1, 0, 1] [2, 0, 2]")
    # Equal element by element to the live values, yet python3 gives other types.
    program.save_until(module, ARRAYS.format(a="[True, False, True]"),
                       "bool [True, False, True] [2, 0, 2]")
    program.save_until(module, ARRAYS.format(a="[1.0, 0.0, 1.0]"),
                       "float64 [1.0, 0.0, 1.0] [2.0, 0.0, 2.0]")


VIEWS = """\
import jinja2

TEMPLATES = {{"page": "{page}"}}
env = jinja2.Environment(loader=jinja2.DictLoader(TEMPLATES))


def shout(s):
    return s.upper() + "{mark}"


env.filters["shout"] = shout
env.globals["site"] = "{site}"


def render(name):
    return env.get_template("page").render(name=name)
"""

VIEWS_MAIN = """\
import time
import views
while True:
    print(views.render("ann"), flush=True)
    time.sleep(0.05)
"""


def test_a_jinja_environment_follows_its_templates_filters_and_globals(project):
    pytest.importorskip("jinja2")
    values = dict(page="{{ site }}: {{ name|shout }}", mark="!", site="Mine")
    module = project.file("views.py", VIEWS.format(**values))
    project.file("main.py", VIEWS_MAIN)
    program = project.run("main.py")
    program.wait_for("Mine: ANN!")
    for change, shown in [(dict(page="[{{ site }}] {{ name|shout }}"), "[Mine] ANN!"),
                          (dict(mark="!!"), "[Mine] ANN!!"),
                          (dict(site="Ours"), "[Ours] ANN!!")]:
        values.update(change)
        program.save_until(module, VIEWS.format(**values), shown)
    assert "Traceback" not in program.stderr, program.describe()


CONF = """\
import yaml


class Point:
    def __init__(self, x, y):
        self.x, self.y = x, y


def point_constructor(loader, node):
    x, y = loader.construct_sequence(node)
    return Point({built})


yaml.add_constructor("!point", point_constructor, Loader=yaml.SafeLoader)


def point_representer(dumper, p):
    return dumper.represent_sequence("!point", [{shown}])


yaml.add_representer(Point, point_representer, Dumper=yaml.SafeDumper)
"""

CONF_MAIN = """\
import time
import yaml
import conf
while True:
    p = yaml.safe_load("!point [1, 2]")
    print(type(p).__name__, p.x, p.y,
          yaml.safe_dump(conf.Point(1, 2), default_flow_style=True).strip(),
          len(yaml.SafeLoader.yaml_constructors), len(yaml.SafeDumper.yaml_representers),
          type(p) is conf.Point, flush=True)
    time.sleep(0.05)
"""


def test_yaml_registrations_at_the_top_level_keep_their_count_and_take_the_new_code(project):
    pytest.importorskip("yaml")
    import yaml
    counts = f"{len(yaml.SafeLoader.yaml_constructors) + 1} " \
             f"{len(yaml.SafeDumper.yaml_representers) + 1}"
    module = project.file("conf.py", CONF.format(built="x, y", shown="p.x, p.y"))
    project.file("main.py", CONF_MAIN)
    program = project.run("main.py")
    program.wait_for(f"Point 1 2 !point [1, 2] {counts} True")
    program.save_until(module, CONF.format(built="x * 10, y", shown="p.x, p.y"),
                       f"Point 10 2 !point [1, 2] {counts} True")
    program.save_until(module, CONF.format(built="x * 10, y", shown="p.y, p.x"),
                       f"Point 10 2 !point [2, 1] {counts} True")


STEPS = """\
import yaml


class Repeat(yaml.YAMLObject):
    yaml_tag = "!repeat"
    yaml_loader = yaml.SafeLoader
    yaml_dumper = yaml.SafeDumper

    def __init__(self, text):
        self.text = text
{own}"""

OWN = """
    @classmethod
    def to_yaml(cls, dumper, data):
        return dumper.represent_scalar(cls.yaml_tag, data.text{mark})"""


def test_a_yaml_object_takes_the_to_yaml_that_a_save_gives_it(project):
    pytest.importorskip("yaml")
    module = project.file("steps.py", STEPS.format(own=""))
    project.file("main.py", LOOP.format(imports="import yaml, steps", expr=(
        '"yaml", yaml.safe_dump(steps.Repeat("ab")).strip().replace("\\n", "/")')))
    program = project.run("main.py")
    program.wait_for("yaml !repeat/text: ab")
    # The class's representer was registered by its metaclass as a method of the class: the
    # one the save gives it replaces the inherited one, as in a fresh run.
    program.save_until(module, STEPS.format(own=OWN.format(mark="")), "yaml !repeat 'ab'")
    program.save_until(module, STEPS.format(own=OWN.format(mark=' + "!"')),
                       "yaml !repeat 'ab!'")
    assert "Traceback" not in program.stderr, program.describe()


RECORDS = """\
import dataclasses
import attrs


def to_int(v):
    return int(v) * {scale}


def make_tags():
    return [{tag!r}]


def extra():
    return {extra}


@attrs.define
class Order:
    qty: int = attrs.field(converter=to_int)
    tags: list = attrs.field(factory=make_tags)


@dataclasses.dataclass
class Draft:
    tags: list = dataclasses.field(default_factory=make_tags)


@attrs.define
class Post:
    n: int
    bonus: int = 0

    def __attrs_post_init__(self):
        self.bonus = extra()


ORDER = Order("3")
DRAFT = Draft()
POST = Post(1)
"""


def test_instances_follow_the_functions_their_generated_constructors_call(project):
    pytest.importorskip("attrs")
    values = dict(scale=1, tag="t", extra=1)
    module = project.file("records.py", RECORDS.format(**values))
    project.file("main.py", LOOP.format(imports="import records", expr=(
        '"made", records.ORDER, records.DRAFT.tags, records.POST.bonus')))
    program = project.run("main.py")
    program.wait_for("made Order(qty=3, tags=['t']) ['t'] 1")
    for change, shown in [(dict(scale=2), "made Order(qty=6, tags=['t']) ['t'] 1"),
                          (dict(tag="u"), "made Order(qty=6, tags=['u']) ['u'] 1"),
                          (dict(extra=5), "made Order(qty=6, tags=['u']) ['u'] 5")]:
        values.update(change)
        program.save_until(module, RECORDS.format(**values), shown)
    assert "Traceback" not in program.stderr, program.describe()
