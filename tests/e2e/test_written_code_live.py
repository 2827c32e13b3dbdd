"""Code that tools and programs write rather than people (generated modules, files a formatter
rewrites, plugins a program writes and loads itself), edited while the program runs: what the
program shows after each save is what python3 shows for the saved files."""

from live_loop import LOOP

# What a message-class generator writes: every class lists its fields as a literal tuple, and
# the compiler makes all the equal tuples of the file one object.
MESSAGES = """\
KIND = ("id", "name")
SPARE = ("id", "name")


class Ping:
    FIELDS = {ping}


class Pong:
    FIELDS = ("id", "name")
"""


def test_a_literal_that_a_save_changes_leaves_the_equal_literals_of_other_names(project):
    messages = project.file("messages.py", MESSAGES.format(ping='("id", "name")'))
    project.file("main.py", LOOP.format(
        imports="import messages\nfrom messages import SPARE",
        expr='"fields", messages.KIND, messages.SPARE, messages.Ping.FIELDS, '
             'messages.Pong.FIELDS, SPARE'))
    program = project.run("main.py")
    both = "('id', 'name')"
    program.wait_for(f"fields {both} {both} {both} {both} {both}")
    # Only the edited class takes the new tuple; the names whose literal stayed keep theirs,
    # here and where another module imported one.
    program.save_until(messages, MESSAGES.format(ping='("id", "name", "flag")'),
                       f"fields {both} {both} ('id', 'name', 'flag') {both} {both}")
    program.save_until(messages, MESSAGES.format(ping='("id", "name")').replace(
        'KIND = ("id", "name")', 'KIND = ("id",)'),
        f"fields ('id',) {both} {both} {both} {both}")
