"""Generators that a module's top level makes from methods and classes, as saves edit them: the
program's generator is made anew, as a fresh run makes it, over the live classes and the
program's module variables."""


MAIN = """
    import asyncio

    import feeds


    async def main():
        while True:
            feeds.COUNTER += 1
            print(*feeds.pull(), await feeds.AFEED.__anext__(), flush=True)
            await asyncio.sleep(0.05)


    asyncio.run(main())
"""


def test_a_generator_of_an_edited_method_is_made_anew_and_goes_on_otherwise(project):
    # `FEED = Bag().items()`, `IT = iter(Bag())` and `AFEED = Bag().aitems()` read only `Bag`,
    # which a save updates in place. A save that only moves the methods, or edits another one
    # (`label`), leaves them going on with what they counted; one that edits `items` (which
    # calls `super()`), `__iter__` and `aitems` makes them anew, each over a new instance of the
    # live class whose methods read the program's `COUNTER`, as a fresh run starts them.
    feeds = project.file("feeds.py", """
        COUNTER = 0


        class Labelled:
            def label(self):
                return "a"


        class Bag(Labelled):
            def __init__(self):
                self.n = 0

            def items(self):
                while True:
                    self.n += 1
                    yield f"one {type(self) is Bag} {self.n} {COUNTER} {super().label()}"

            def __iter__(self):
                while True:
                    yield f"it-one {type(self) is Bag}"

            async def aitems(self):
                while True:
                    yield f"a-one {type(self) is Bag} {COUNTER}"


        FEED = Bag().items()
        IT = iter(Bag())
        AFEED = Bag().aitems()


        def pull():
            return next(FEED), next(IT)
    """)
    project.file("main.py", MAIN)
    program = project.run("main.py")
    program.wait_for("one True 3 3 a it-one True a-one True 3")
    text = feeds.read_text()
    moved = "# feeds of bags\n\n\n" + text.replace('"a"', '"b"')
    at = program.save_until(feeds, moved, lambda line: line.endswith(" b it-one True a-one True "
                                                                     + line.split()[3]))
    n, count = program.lines[at].split()[2:4]
    assert n == count, program.lines[at]
    edited = moved.replace('f"one', 'f"two').replace('f"it-one', 'f"it-two') \
        .replace('f"a-one', 'f"a-two')
    at = program.save_until(feeds, edited, lambda line: line.startswith("two "))
    program.wait_for(lambda line: True, after=at + 1)
    for offset in range(2):
        line = program.lines[at + offset]
        count = int(line.split()[3])
        assert line == f"two True {offset + 1} {count} b it-two True a-two True {count}", line


def test_a_remade_generator_is_given_the_live_classes_the_run_gave_it(project):
    # `PF = produce(Bag())` and `CF = Maker.feed()` follow an edit of `produce` and of `feed`:
    # the instance and the class that the save's run gave them are the live class's (`type(bag)
    # is Bag`, `cls is Maker`), as in a fresh run, and what they call is the live code. `AFEED =
    # BAG.aitems()` and `IT = iter(BAG)`, made anew for the edits of `aitems` and `__iter__`, go
    # over the program's `BAG`, which the save keeps with the things the program put in it.
    feeds = project.file("feeds.py", """
        COUNTER = 0


        class Bag:
            def __init__(self):
                self.things = []

            def label(self):
                return f"a{COUNTER}"

            def __iter__(self):
                while True:
                    yield f"one {len(self.things)}"

            async def aitems(self):
                while True:
                    yield f"one {self is BAG} {len(self.things)}"


        class Maker:
            @classmethod
            def feed(cls):
                while True:
                    yield f"one {cls is Maker}"


        def produce(bag):
            while True:
                yield f"one {type(bag) is Bag} {bag.label()}"


        BAG = Bag()
        PF = produce(Bag())
        CF = Maker.feed()
        AFEED = BAG.aitems()
        IT = iter(BAG)


        def pull():
            BAG.things.append(COUNTER)
            return next(PF), next(CF), next(IT)
    """)
    project.file("main.py", MAIN)
    program = project.run("main.py")
    program.wait_for("one True a3 one True one 3 one True 3")
    at = program.save_until(feeds, feeds.read_text().replace('f"one', 'f"two'),
                            lambda line: line.startswith("two "))
    word, flag, label, *rest = program.lines[at].split()
    count = int(label[1:])
    assert count > 3, label  # the program's COUNTER, not the run's
    assert (word, flag, rest) == ("two", "True", ["two", "True", "two", str(count), "two",
                                                  "True", str(count)]), rest
