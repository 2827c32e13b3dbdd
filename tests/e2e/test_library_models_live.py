"""A SQLAlchemy models module that a save gives a new model class, while the program's session
runs: a class on a table the program never made is refused, since its database has no such
table where a fresh run's `create_all` would have made one; a class on a table it has (a
subclass in its base's table) applies, as python3 runs it."""
import pytest

MODELS = """\
from sqlalchemy import Column, Integer, String, create_engine
from sqlalchemy.orm import declarative_base, Session

Base = declarative_base()


class User(Base):
    __tablename__ = "users"
    id = Column(Integer, primary_key=True)
    name = Column(String)
    kind = Column(String)
    __mapper_args__ = {"polymorphic_on": kind, "polymorphic_identity": "user"}

    def greet(self):
        return "GREETING " + self.name
ADDED

engine = create_engine("sqlite://")
Base.metadata.create_all(engine)
"""

def models_text(greeting, added):
    return MODELS.replace("GREETING", greeting).replace("ADDED", added)


TAG = """

class Tag(Base):
    __tablename__ = "tags"
    id = Column(Integer, primary_key=True)
"""

ADMIN = """

class Admin(User):
    __mapper_args__ = {"polymorphic_identity": "admin"}
"""

MAIN = """\
import time
import models
session = models.Session(models.engine)
session.add(models.User(name="ann"))
session.commit()
while True:
    def count(name):
        try:
            return session.query(getattr(models, name)).count()
        except Exception as e:
            return type(e).__name__
    print(session.query(models.User).first().greet(), count("Tag"), count("Admin"), flush=True)
    time.sleep(0.05)
"""


@pytest.mark.parametrize("added, notice, shown", [
    (TAG, "Mapped class added: models.Tag.", "hello ann AttributeError AttributeError"),
    (ADMIN, None, "hello ann AttributeError 0"),
], ids=["a model on a new table is refused", "a subclass in its base's table applies"])
def test_a_model_class_that_a_save_adds(project, added, notice, shown):
    pytest.importorskip("sqlalchemy")
    module = project.file("models.py", models_text("hi", ""))
    project.file("main.py", MAIN)
    program = project.run("main.py")
    program.wait_for("hi ann AttributeError AttributeError")
    saved = models_text("hello", added)
    if notice:
        # The whole save is rolled back: the edited method keeps its old code too.
        module.write_text(saved)
        program.wait_for_error(notice)
        start = len(program.lines)
        program.wait_for("hi ann AttributeError AttributeError", after=start)
        assert not any(line.startswith("hello") for line in program.lines[start:])
    else:
        program.save_until(module, saved, shown)
        assert "Traceback" not in program.stderr, program.describe()
