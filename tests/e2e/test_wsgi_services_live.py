"""WSGI services (werkzeug's routing, wrappers, locals and middleware, served in threads) edited
while they serve: what the running program gives after each save is what a fresh python3 run of
the saved files gives, and the state it keeps (sessions, the values its requests set) stays."""
import textwrap

import pytest

from live_loop import LOOP

# A module of request-scoped values: an object whose class keeps what it was given in slots
# holds a function the save's run made (a proxy of werkzeug's, or one of the project's own).
SLOTTED_HOLDER = """\
    import threading

    _local = threading.local()


    class Holder:
        __slots__ = ("fn",)

        def __init__(self, fn):
            self.fn = fn


    current = Holder(lambda: f"{getattr(_local, 'user', None)} {mark}")
    """

PROXY_OF_CALLABLE = """\
    from werkzeug.local import Local, LocalProxy

    _local = Local()
    current = LocalProxy(lambda: f"{getattr(_local, 'user', None)} {mark}")
    """


@pytest.mark.parametrize("text, read", [
    (SLOTTED_HOLDER, "ctx.current.fn()"),
    (PROXY_OF_CALLABLE, "str(ctx.current)"),
], ids=["own-slotted-class", "werkzeug-proxy-of-a-callable"])
def test_a_value_made_anew_that_keeps_the_runs_function_in_a_slot_reads_the_live_module(
        project, text, read):
    if "werkzeug" in text:
        pytest.importorskip("werkzeug")
    text = textwrap.dedent(text)
    ctx = project.file("ctx.py", text.replace("{mark}", "one"))
    # The request's value is set on the program's `_local`, whose statement no save changes.
    project.file("main.py", LOOP.format(imports="import ctx\nctx._local.user = 'bo'",
                                        expr=f'"now", {read}'))
    program = project.run("main.py")
    program.wait_for("now bo one")
    program.save_until(ctx, text.replace("{mark}", "two"), "now bo two")
    assert "Traceback" not in program.stderr, program.describe()


# Routes whose endpoints are the view functions: the map that a save computes anew, because a
# view it holds was edited, keys its index by the endpoints its rules hold (in lists).
WERKZEUG_ROUTES = """\
    from werkzeug.routing import Map, Rule

    HITS = []


    def index():
        HITS.append(1)
        return f"{mark} {len(HITS)}"


    url_map = Map([Rule("/", endpoint=index)])


    def serve(path):
        endpoint, values = url_map.bind("localhost").match(path)
        return endpoint(**values)
    """

def test_a_route_map_made_anew_for_an_edited_view_keeps_its_rules_and_index_in_step(project):
    pytest.importorskip("werkzeug")
    text = textwrap.dedent(WERKZEUG_ROUTES)
    routes = project.file("routes.py", text.replace("{mark}", "one"))
    project.file("main.py", LOOP.format(imports="import routes", expr='"now", routes.serve("/")'))
    program = project.run("main.py")
    first = program.wait_for(lambda line: line.startswith("now one"))
    program.save_until(routes, text.replace("{mark}", "two"),
                       lambda line: line.startswith("now two"))
    # The edited view counts on in the program's list, as the first run's did.
    shown = [line for line in program.lines[first:] if line.startswith("now")]
    counts = [int(line.split()[-1]) for line in shown]
    assert counts == sorted(counts) and counts[-1] > 1, program.describe()
    assert all("error" not in line for line in program.lines[first:]), program.describe()
    assert "Traceback" not in program.stderr, program.describe()
