"""Saving the models of an SQLAlchemy or a Django program under `python3 -m tolvane run`: the
save's new text defines its classes apart from the running program's registries, so the live
tables, rows and relations stay as they were and the edited methods apply; a new column or field
is refused."""
import textwrap
import time

DB = """\
    from sqlalchemy import create_engine
    from sqlalchemy.orm import declarative_base
    Base = declarative_base()
    ENGINE = create_engine("sqlite://")
    """

MODELS = """\
    from sqlalchemy import Column, ForeignKey, Integer, String
    from sqlalchemy.orm import relationship
    from db import Base


    class User(Base):
        __tablename__ = "users"
        id = Column(Integer, primary_key=True)
        name = Column(String)
        addresses = relationship("Address", back_populates="user")

        def display(self):
            return "user:" + self.name


    class Address(Base):
        __tablename__ = "addresses"
        id = Column(Integer, primary_key=True)
        user_id = Column(ForeignKey("users.id"))
        user = relationship("User", back_populates="addresses")
    """

APP = """\
    import sys, time, warnings
    from sqlalchemy.orm import Session
    from db import Base, ENGINE
    import models
    warnings.simplefilter("error")
    Base.metadata.create_all(ENGINE)
    with Session(ENGINE) as s:
        s.add(models.User(name="ann", addresses=[models.Address()]))
        s.commit()
    shown = None
    while True:
        with Session(ENGINE) as s:
            now = [(u.display(), len(u.addresses), u.addresses[0].user is u)
                   for u in s.query(models.User)]
        if now != shown:
            shown = now
            sys.stdout.write(f"now {now}\\n")
            sys.stdout.flush()
        time.sleep(0.02)
    """


def test_a_models_module_saved_with_an_edited_and_an_added_method_applies(project):
    project.file("db.py", DB)
    project.file("models.py", MODELS)
    project.file("app.py", APP)
    program = project.run("app.py")
    program.wait_for("now [('user:ann', 1, True)]")
    edited = textwrap.dedent(MODELS).replace('return "user:" + self.name',
                                             'return "USER:" + self.name')
    program.save_until(project.root / "models.py", edited, "now [('USER:ann', 1, True)]")
    added = edited.replace("    def display(self):", "    def shout(self):\n"
                           "        return self.name.upper()\n\n    def display(self):")
    added = added.replace('return "USER:" + self.name', 'return "USER:" + self.shout()')
    program.save_until(project.root / "models.py", added, "now [('USER:ANN', 1, True)]")
    # The live registry never saw the new text's classes (a second class of a name, a second
    # table, would have warned or failed), and the program's rows are the ones it made.
    assert "Traceback" not in program.stderr and "cannot" not in program.stderr, program.describe()
    assert "SAWarning" not in program.stderr, program.describe()
    # A new column cannot join the live table: the save is refused and the models stay as the
    # live mapper has them.
    column = added.replace("    name = Column(String)\n",
                           "    name = Column(String)\n    email = Column(String)\n")
    (project.root / "models.py").write_text(column)
    program.wait_for_error("Mapped attribute added: models.User.email.")
    time.sleep(0.3)
    assert program.proc.poll() is None and program.lines[-1] == "now [('USER:ANN', 1, True)]"
    # A new base would map none of the models: a statement of the base changed is refused (a
    # save of its own, past the time that pairs it with the last one).
    time.sleep(1.0)
    (project.root / "db.py").write_text(textwrap.dedent(DB) + 'Base.metadata.info["v"] = 2\n')
    program.wait_for_error("Declarative base changed: db.Base.")
    time.sleep(0.3)
    assert program.proc.poll() is None and program.lines[-1] == "now [('USER:ANN', 1, True)]"


STATES = """\
    import enum


    class State(enum.Enum):
        NEW = "new"
        DONE = "done"
    """

ENUM_APP = """\
    import sys, time
    from sqlalchemy import Column, Enum, Integer, create_engine
    from sqlalchemy.orm import Session, declarative_base
    import states
    Base = declarative_base()


    class Job(Base):
        __tablename__ = "jobs"
        id = Column(Integer, primary_key=True)
        state = Column(Enum(states.State))


    ENGINE = create_engine("sqlite://")
    Base.metadata.create_all(ENGINE)
    shown = None
    while True:
        with Session(ENGINE) as s:
            try:
                s.add(Job(state=list(states.State)[-1]))
                s.commit()
                now = sorted({j.state.name for j in s.query(Job)})
            except Exception as e:  # LookupError, wrapped in a StatementError
                now = type(e).__name__
        if now != shown:
            shown = now
            sys.stdout.write(f"now {now}\\n")
            sys.stdout.flush()
        time.sleep(0.02)
    """


def test_an_enum_column_takes_the_members_that_a_save_adds_to_its_enum(project):
    # SQLAlchemy's Enum type lists its enum's members once, as it is made: a fresh run of the
    # saved files stores the new member, and so does the running program.
    project.file("states.py", STATES)
    project.file("app.py", ENUM_APP)
    program = project.run("app.py")
    program.wait_for("now ['DONE']")
    added = textwrap.dedent(STATES) + '    FAILED = "failed"\n'
    program.save_until(project.root / "states.py", added, "now ['DONE', 'FAILED']")
    assert not any("Error" in line for line in program.lines), program.describe()


ROLLED_BACK_APP = """\
    import sys, time
    from sqlalchemy import Column, Enum, Integer
    from sqlalchemy.orm import declarative_base
    import other, states
    Base = declarative_base()


    class Job(Base):
        __tablename__ = "jobs"
        id = Column(Integer, primary_key=True)
        state = Column(Enum(states.State))


    shown = None
    while True:
        now = (Job.__table__.c.state.type.enums, [m.name for m in states.State], other.X)
        if now != shown:
            shown = now
            sys.stdout.write(f"now {now}\\n")
            sys.stdout.flush()
        time.sleep(0.02)
    """


def test_an_enum_column_gives_back_the_member_of_a_burst_that_is_rolled_back(project):
    # states.py applies in a merge pass of its own, other.py then fails within the grace
    # period: the whole burst goes back, and the Enum type lists the old members again.
    project.file("states.py", STATES)
    project.file("other.py", "X = 1\n")
    project.file("app.py", ROLLED_BACK_APP)
    program = project.run("app.py")
    before = "now (['NEW', 'DONE'], ['NEW', 'DONE'], 1)"
    program.wait_for(before)
    program.save_until(project.root / "other.py", "X = 2\n", before.replace("1)", "2)"))
    time.sleep(1.0)     # past the grace period: the saves below are a burst of their own
    (project.root / "states.py").write_text(textwrap.dedent(STATES) + '    FAILED = "failed"\n')
    time.sleep(0.3)
    (project.root / "other.py").write_text("X = 1 / 0\n")
    program.wait_for_error("saved together")
    time.sleep(0.5)
    assert program.lines[-1] == before.replace("1)", "2)"), program.describe()


REGISTRY_DB = """\
    from sqlalchemy import MetaData, create_engine
    from sqlalchemy.orm import registry
    metadata = MetaData()
    mapper_registry = registry()
    ENGINE = create_engine("sqlite://")
    """

REGISTRY_MODELS = """\
    from sqlalchemy import Column, Integer, String, Table, select
    from db import ENGINE, mapper_registry, metadata

    notes = Table("notes", metadata, Column("id", Integer, primary_key=True),
                  Column("body", String))


    @mapper_registry.mapped
    class Tag:
        __tablename__ = "tags"
        id = Column(Integer, primary_key=True)
        name = Column(String)

        def show(self):
            return "#" + self.name


    def bodies():
        with ENGINE.connect() as c:
            return [row.body for row in c.execute(select(notes))]
    """

REGISTRY_APP = """\
    import sys, time, warnings
    from sqlalchemy import insert, select
    from sqlalchemy.orm import Session
    from db import ENGINE, mapper_registry, metadata
    import models
    warnings.simplefilter("error")
    metadata.create_all(ENGINE)
    mapper_registry.metadata.create_all(ENGINE)
    with ENGINE.begin() as c:
        c.execute(insert(models.notes).values(body="one"))
    with Session(ENGINE) as s:
        s.add(models.Tag(name="x"))
        s.commit()
    shown = None
    while True:
        with Session(ENGINE) as s:
            now = [t.show() for t in s.scalars(select(models.Tag))] + models.bodies()
        if now != shown:
            shown = now
            sys.stdout.write(f"now {now}\\n")
            sys.stdout.flush()
        time.sleep(0.02)
    """


def test_a_module_of_tables_and_classes_on_another_modules_metadata_and_registry_applies(
        project):
    # The new text defines its table and maps its class again on the live metadata and registry,
    # which refuse a second table of a name: they are made in scratch ones, as a declarative
    # base's are, so that edits and added methods apply.
    project.file("db.py", REGISTRY_DB)
    models = project.file("models.py", REGISTRY_MODELS)
    project.file("app.py", REGISTRY_APP)
    program = project.run("app.py")
    program.wait_for("now ['#x', 'one']")
    edited = textwrap.dedent(REGISTRY_MODELS).replace("row.body for", "row.body.upper() for")
    program.save_until(models, edited, "now ['#x', 'ONE']")
    added = edited.replace("    def show(self):", "    def mark(self):\n        return \"@\"\n\n"
                           "    def show(self):").replace('return "#" + self.name',
                                                         'return self.mark() + self.name')
    program.save_until(models, added, "now ['@x', 'ONE']")
    assert "Traceback" not in program.stderr and "SAWarning" not in program.stderr, \
        program.describe()
    column = added.replace("    name = Column(String)\n",
                           "    name = Column(String)\n    color = Column(String)\n")
    models.write_text(column)
    program.wait_for_error("Mapped attribute added: models.Tag.color.")
    time.sleep(0.3)
    assert program.proc.poll() is None and program.lines[-1] == "now ['@x', 'ONE']"


ASSOCIATION_MODELS = """\
    from sqlalchemy import Column, ForeignKey, Integer, String, Table
    from sqlalchemy.orm import relationship
    from db import Base, metadata

    post_tags = Table("post_tags", metadata, Column("post_id", ForeignKey("posts.id")),
                      Column("tag_id", ForeignKey("tags.id")))


    class Post(Base):
        __tablename__ = "posts"
        id = Column(Integer, primary_key=True)
        tags = relationship("Tag", secondary=post_tags)


    class Tag(Base):
        __tablename__ = "tags"
        id = Column(Integer, primary_key=True)
        name = Column(String)

        def show(self):
            return "#" + self.name
    """

ASSOCIATION_APP = """\
    import sys, time, warnings
    from sqlalchemy.orm import Session
    from db import Base, ENGINE
    import models
    warnings.simplefilter("error")
    Base.metadata.create_all(ENGINE)
    with Session(ENGINE) as s:
        s.add(models.Post(tags=[models.Tag(name="a")]))
        s.commit()
    shown = None
    while True:
        with Session(ENGINE) as s:
            now = [t.show() for p in s.query(models.Post) for t in p.tags]
        if now != shown:
            shown = now
            sys.stdout.write(f"now {now}\\n")
            sys.stdout.flush()
        time.sleep(0.02)
    """


def test_a_models_module_with_an_association_table_on_its_bases_metadata_applies(project):
    # `metadata` is the base's live metadata, reached without the base: the new text's table
    # is made beside the new text's classes, in the base's scratch metadata.
    project.file("db.py", DB.rstrip(" ") + "    metadata = Base.metadata\n")
    models = project.file("models.py", ASSOCIATION_MODELS)
    project.file("app.py", ASSOCIATION_APP)
    program = project.run("app.py")
    program.wait_for("now ['#a']")
    program.save_until(models, textwrap.dedent(ASSOCIATION_MODELS).replace('"#"', '"@"'),
                       "now ['@a']")
    assert "Traceback" not in program.stderr and "SAWarning" not in program.stderr, \
        program.describe()


DJANGO_MODELS = """\
    from django.db import models


    class Owner(models.Model):
        class Meta:
            app_label = "shop"

        def tag(self):
            return "owner"


    class Item(models.Model):
        owner = models.ForeignKey(Owner, on_delete=models.CASCADE)
        name = models.CharField(max_length=20)

        class Meta:
            app_label = "shop"

        def display(self):
            return "item:" + self.name
    """

DJANGO_APP = """\
    import sys, time, warnings
    warnings.simplefilter("error", RuntimeWarning)
    import django
    from django.conf import settings
    settings.configure(INSTALLED_APPS=["shop"], DATABASES={"default": {
        "ENGINE": "django.db.backends.sqlite3", "NAME": ":memory:"}})
    django.setup()
    from django.apps import apps
    from django.db import connection
    from shop import models
    with connection.schema_editor() as editor:
        editor.create_model(models.Owner)
        editor.create_model(models.Item)
    models.Item.objects.create(name="ann", owner=models.Owner.objects.create())
    shown = None
    while True:
        owner = models.Owner.objects.get()
        now = ([i.display() for i in owner.item_set.all()],
               [type(i) is models.Item for i in owner.item_set.all()],
               apps.get_model("shop", "Item") is models.Item)
        if now != shown:
            shown = now
            sys.stdout.write(f"now {now}\\n")
            sys.stdout.flush()
        time.sleep(0.02)
    """


def test_a_django_models_module_saved_with_an_edited_and_an_added_method_applies(project):
    project.file("shop/__init__.py", "")
    project.file("shop/models.py", DJANGO_MODELS)
    project.file("app.py", DJANGO_APP)
    program = project.run("app.py")
    program.wait_for("now (['item:ann'], [True], True)")
    edited = textwrap.dedent(DJANGO_MODELS).replace('"item:" + self.name', '"ITEM:" + self.name')
    program.save_until(project.root / "shop" / "models.py", edited,
                       "now (['ITEM:ann'], [True], True)")
    added = edited.replace("    def display(self):", "    def shout(self):\n"
                           "        return self.name.upper()\n\n    def display(self):")
    added = added.replace('"ITEM:" + self.name', '"ITEM:" + self.shout()')
    program.save_until(project.root / "shop" / "models.py", added,
                       "now (['ITEM:ANN'], [True], True)")
    # Django's registry and the owner's reverse accessor still lead to the live class, and no
    # warning of a model registered twice was raised (the program turns it into an error).
    assert "Traceback" not in program.stderr and "cannot" not in program.stderr, program.describe()
    field = added.replace("    name = models.CharField(max_length=20)\n",
                          "    name = models.CharField(max_length=20)\n"
                          "    email = models.CharField(max_length=20, default='e')\n")
    (project.root / "shop" / "models.py").write_text(field)
    program.wait_for_error("Model field added: shop.models.Item.email.")
    time.sleep(0.3)
    assert program.proc.poll() is None and program.lines[-1] == "now (['ITEM:ANN'], [True], True)"


DJANGO_ADMIN = """\
    from django.contrib import admin
    from django.contrib.auth.admin import GroupAdmin
    from django.contrib.auth.models import Group

    from shop.models import Item


    @admin.register(Item)
    class ItemAdmin(admin.ModelAdmin):
        list_display = ("name",)

        def shown(self):
            return "one"


    class TeamAdmin(GroupAdmin):
        def shown(self):
            return "team"


    admin.site.unregister(Group)
    admin.site.register(Group, TeamAdmin)
    """

DJANGO_ADMIN_APP = """\
    import sys, time
    import django
    from django.conf import settings
    settings.configure(SECRET_KEY="only-for-this-test", INSTALLED_APPS=[
        "django.contrib.admin", "django.contrib.auth", "django.contrib.contenttypes",
        "django.contrib.messages", "shop"])
    django.setup()
    from django.contrib import admin
    from django.contrib.auth.models import Group
    from shop import admin as shop_admin, models
    shown = None
    while True:
        item, team = admin.site._registry[models.Item], admin.site._registry[Group]
        now = (type(item) is shop_admin.ItemAdmin, item.list_display, item.shown(),
               type(team) is shop_admin.TeamAdmin, team.shown())
        if now != shown:
            shown = now
            sys.stdout.write(f"now {now}\\n")
            sys.stdout.flush()
        time.sleep(0.02)
    """


def test_a_django_admin_module_saved_keeps_the_sites_model_admins_and_gives_them_the_new_code(
        project):
    # The new text registers its model admins again (and unregisters one of the library's
    # first): the live site, which holds them already, keeps its own, whose classes follow.
    project.file("shop/__init__.py", "")
    project.file("shop/models.py", DJANGO_MODELS)
    admin = project.file("shop/admin.py", DJANGO_ADMIN)
    project.file("app.py", DJANGO_ADMIN_APP)
    program = project.run("app.py")
    program.wait_for("now (True, ('name',), 'one', True, 'team')")
    edited = textwrap.dedent(DJANGO_ADMIN).replace('"one"', '"two"').replace('"team"', '"crew"')
    program.save_until(admin, edited, "now (True, ('name',), 'two', True, 'crew')")
    program.save_until(admin, edited.replace('("name",)', '("name", "id")'),
                       "now (True, ('name', 'id'), 'two', True, 'crew')")
    assert "Traceback" not in program.stderr, program.describe()
    # The site registered the class its first run decorated: another registration of it is
    # refused, and comes with a restart.
    admin.write_text(edited.replace("@admin.register(Item)",
                                    "@admin.register(Item, site=admin.site)"))
    program.wait_for_error("Changed class decorators: shop.admin.ItemAdmin.")


DJANGO_RECEIVERS = """\
    from django.dispatch import receiver

    from shop.hooks import ping


    @receiver(ping)
    def on_ping(sender, **kw):
        return "one"
    """

DJANGO_SIGNAL_APP = """\
    import sys, time
    from shop import hooks, receivers
    shown = None
    while True:
        now = [answer for _, answer in hooks.ping.send(None)]
        if now != shown:
            shown = now
            sys.stdout.write(f"now {now}\\n")
            sys.stdout.flush()
        time.sleep(0.02)
    """


def test_a_saved_module_of_django_receivers_leaves_the_signal_with_the_live_ones(project):
    # The new text's `@receiver` connects nothing: the signal calls the live receiver once, with
    # its new code, at each save; a receiver that a save adds is connected once.
    project.file("shop/__init__.py", "")
    project.file("shop/hooks.py", "from django.dispatch import Signal\n\nping = Signal()\n")
    receivers = project.file("shop/receivers.py", DJANGO_RECEIVERS)
    project.file("app.py", DJANGO_SIGNAL_APP)
    program = project.run("app.py")
    program.wait_for("now ['one']")
    text = textwrap.dedent(DJANGO_RECEIVERS)
    program.save_until(receivers, text.replace('"one"', '"two"'), "now ['two']")
    program.save_until(receivers, text.replace('"one"', '"three"'), "now ['three']")
    added = text.replace('"one"', '"three"') + (
        "\n\n@receiver(ping)\ndef on_ping_too(sender, **kw):\n    return 'too'\n")
    program.save_until(receivers, added, "now ['three', 'too']")
    time.sleep(0.3)
    assert program.lines[-1] == "now ['three', 'too']", program.describe()
    assert "Traceback" not in program.stderr, program.describe()
