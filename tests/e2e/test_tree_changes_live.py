"""Many files of a project changed at once while it runs, as a checkout, a stash or a copied
tree changes them: what the program holds after a change that is rolled back is what it held
before, and a change that applies gives what python3 gives for the files."""
import os
import time

import pytest

from live_loop import LOOP

FOOD = """\
from .base import Item


class Food(Item):
    kind = "food"
{fruit}"""

FRUIT = """

class Fruit(Food):
    kind = "fruit"
"""


def replaced(path, text):
    """A file written as a checkout writes it: a new file renamed over the old one."""
    temporary = path.with_name(f".{path.name}.new")
    temporary.write_text(text)
    os.replace(temporary, path)


def test_a_class_moved_to_a_new_module_and_rolled_back_leaves_the_instances_of_the_live_class(
        project):
    # The checkout moves Fruit to fruit.py and imports it from there: food.py loses the class,
    # which cannot be applied, so the burst is rolled back. The catalogue's fruit, made at the
    # start, stays an instance of the class the program runs.
    project.file("pkg/__init__.py", "from .food import Food, Fruit\n")
    project.file("pkg/base.py", "class Item:\n    kind = 'item'\n")
    food = project.file("pkg/food.py", FOOD.format(fruit=FRUIT))
    project.file("pkg/catalog.py", "from . import Fruit\n\nITEMS = [Fruit()]\n")
    project.file("main.py", LOOP.format(
        imports="import pkg\nfrom pkg import catalog\ncatalog.ITEMS[0].mark = 'start'",
        expr='"fruit", type(catalog.ITEMS[0]).__module__, catalog.ITEMS[0].mark, '
             'isinstance(catalog.ITEMS[0], pkg.Fruit)'))
    program = project.run("main.py")
    program.wait_for("fruit pkg.food start True")
    time.sleep(0.5)     # the watcher is up
    replaced(project.root / "pkg" / "fruit.py",
             "from .food import Food\n" + FRUIT)
    replaced(food, FOOD.format(fruit=""))
    replaced(project.root / "pkg" / "__init__.py",
             "from .food import Food\nfrom .fruit import Fruit\n")
    program.wait_for_error("Class Deleted: pkg.food.Fruit")
    time.sleep(0.5)
    assert "none of them is" in program.stderr, program.describe()
    assert program.lines[-1] == "fruit pkg.food start True", program.describe()
    # Checked out back: the files as the program runs them; fruit.py goes.
    replaced(food, FOOD.format(fruit=FRUIT))
    replaced(project.root / "pkg" / "__init__.py", "from .food import Food, Fruit\n")
    (project.root / "pkg" / "fruit.py").unlink()
    program.wait_for_error("File Deleted: pkg/fruit.py")
    time.sleep(0.5)
    assert program.lines[-1] == "fruit pkg.food start True", program.describe()


SUBCLASS_HOOK = """\
KINDS = {}


class Item:
    kind = "item"

    def __init_subclass__(cls, **kw):
        super().__init_subclass__(**kw)
        KINDS[cls.kind] = cls
"""

METACLASS = """\
KINDS = {}


class Kinds(type):
    def __init__(cls, *args):
        super().__init__(*args)
        KINDS[cls.kind] = cls


class Item(metaclass=Kinds):
    kind = "item"
"""

EBOOK = 'from .book import Book\n\n\nclass Ebook(Book):\n    kind = "ebook"\n'


@pytest.mark.parametrize("registrar", [SUBCLASS_HOOK, METACLASS], ids=["init_subclass", "meta"])
@pytest.mark.parametrize("saved", [EBOOK + "# reviewed\n", EBOOK + "    pages = 1\n"],
                         ids=["comment", "member"])
def test_a_registry_of_a_base_in_another_module_holds_the_live_class_after_a_save(
        project, registrar, saved):
    # digital.py imports Book only; Book's base, in base.py, registers every subclass. The save's
    # run of digital.py registers its own Ebook there, as a fresh run registers the module's.
    project.file("pkg/__init__.py", "from .base import KINDS\nfrom .digital import Ebook\n")
    project.file("pkg/base.py", registrar)
    project.file("pkg/book.py", 'from .base import Item\n\n\nclass Book(Item):\n    kind = "book"\n')
    digital = project.file("pkg/digital.py", EBOOK)
    project.file("main.py", LOOP.format(
        imports="import pkg",
        expr='"ebook", pkg.KINDS["ebook"] is pkg.Ebook, getattr(pkg.Ebook, "pages", 0)'))
    program = project.run("main.py")
    program.wait_for("ebook True 0")
    program.save_until(digital, saved, f"ebook True {1 if 'pages' in saved else 0}")
    time.sleep(1)
    assert program.lines[-1].startswith("ebook True"), program.describe()


ONLINE = """\
FEE = {fee}


class Online:
    fee = FEE

    def total(self):
        return 10 + self.fee
"""


def test_a_checkout_that_deletes_a_module_using_an_edited_one_applies_the_edit(project):
    # A branch without extra.py, which imports the FEE that the branch changes: the update of
    # the users of online.py meets extra.py gone, which follows with the code it runs.
    project.file("shop/__init__.py", "from .online import Online\nfrom .extra import Express\n")
    online = project.file("shop/online.py", ONLINE.format(fee=4))
    project.file("shop/extra.py", "from .online import FEE, Online\n\n\nclass Express(Online):\n"
                                  "    fee = FEE + 11\n")
    project.file("main.py", LOOP.format(imports="import shop",
                                        expr='"total", shop.Online().total()'))
    program = project.run("main.py")
    program.wait_for("total 14")
    time.sleep(0.5)     # the watcher is up
    replaced(project.root / "shop" / "__init__.py", "from .online import Online\n")
    replaced(online, ONLINE.format(fee=5))
    (project.root / "shop" / "extra.py").unlink()
    program.wait_for("total 15", after=len(program.lines))
    program.wait_for_error("File Deleted: shop/extra.py")
    assert "internal error" not in program.stderr, program.describe()
