"""Web-framework programs under `python3 -m tolvane run`, edited while they serve: what the
running program gives after each save is what a fresh python3 run of the saved files gives."""
import textwrap

import pytest

# A method that another module's class decorator wrapped (Django's `method_decorator(...,
# name="dispatch")`, or a helper of the project's own): the class holds that module's wrapper,
# and a save of the method's body reaches the method inside it.
DJANGO_VIEW = """\
    from django.http import HttpResponse
    from django.utils.decorators import method_decorator
    from django.views import View
    from django.views.decorators.csrf import csrf_exempt


    @method_decorator(csrf_exempt, name="dispatch")
    class Page(View):
        def dispatch(self, request, *args, **kwargs):
            response = super().dispatch(request, *args, **kwargs)
            response["X-Step"] = "one"
            return response

        def get(self, request):
            return HttpResponse("page")
    """

DJANGO_CALL = """\
    import django
    from django.conf import settings
    settings.configure(SECRET_KEY="only-for-this-test", ALLOWED_HOSTS=["*"])
    django.setup()
    from django.test import RequestFactory
    import views
    page = views.Page.as_view()

    def step():
        return page(RequestFactory().get("/"))["X-Step"]
    """

HELPERS = """\
    def wrap_method(name):
        def decorate(cls):
            method = getattr(cls, name)

            def wrapper(self, *args, **kwargs):
                return method(self, *args, **kwargs)

            wrapper.__wrapped__ = method
            setattr(cls, name, wrapper)
            return cls
        return decorate
    """

OWN_VIEW = """\
    from helpers import wrap_method


    class Base:
        def dispatch(self):
            return "base"


    @wrap_method("dispatch")
    class Page(Base):
        def dispatch(self):
            return "one " + super().dispatch()
    """

OWN_CALL = """\
    import views

    def step():
        return views.Page().dispatch()
    """

LOOP = """\
    import sys, time
    shown = None
    while True:
        now = step()
        if now != shown:
            shown = now
            sys.stdout.write(f"now {now}\\n")
            sys.stdout.flush()
        time.sleep(0.02)
    """


@pytest.mark.parametrize("view, call, first, edited", [
    (DJANGO_VIEW, DJANGO_CALL, "now one", "now two"),
    (OWN_VIEW, OWN_CALL, "now one base", "now two base"),
], ids=["django-method-decorator", "own-class-decorator"])
def test_a_method_that_another_modules_class_decorator_wrapped_takes_its_edit(
        project, view, call, first, edited):
    if view is DJANGO_VIEW:
        pytest.importorskip("django")
    project.file("helpers.py", HELPERS)
    views = project.file("views.py", view)
    project.file("app.py", textwrap.dedent(call) + textwrap.dedent(LOOP))
    program = project.run("app.py")
    program.wait_for(first)
    program.save_until(views, textwrap.dedent(view).replace('"one', '"two'), edited)
    assert "Traceback" not in program.stderr, program.describe()

