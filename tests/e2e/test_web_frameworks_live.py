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



# Django configured in code, in the file that holds the views and the URL patterns: each save
# of that file runs `settings.configure(...)` again, which Django refuses once configured.
ONE_FILE_SITE = """\
    import django
    from django.conf import settings
    from django.http import HttpResponse
    from django.urls import path

    settings.configure(SECRET_KEY="only-for-this-test", ALLOWED_HOSTS=["*"],
                       ROOT_URLCONF=__name__, MIDDLEWARE=[])
    django.setup()


    def index(request):
        return HttpResponse("one")


    urlpatterns = [path("", index)]
    """

SERVE_SITE = """\
    import sys, time
    from django.test import Client
    shown = None
    while True:
        now = Client().get("/").content.decode()
        if now != shown:
            shown = now
            sys.stdout.write(f"now {now}\\n")
            sys.stdout.flush()
        time.sleep(0.02)
    """


@pytest.mark.parametrize("layout", ["main file", "imported module"])
def test_a_django_site_configured_in_code_takes_the_saves_of_its_file(project, layout):
    pytest.importorskip("django")
    site_text, serve = textwrap.dedent(ONE_FILE_SITE), textwrap.dedent(SERVE_SITE)
    if layout == "main file":
        site = project.file("app.py", site_text + "\n\nif __name__ == '__main__':\n" +
                            textwrap.indent(serve, "    "))
    else:
        site = project.file("site_conf.py", site_text.replace("ROOT_URLCONF=__name__",
                                                              'ROOT_URLCONF="site_conf"'))
        project.file("app.py", "import site_conf\n" + serve)
    program = project.run("app.py")
    program.wait_for("now one")
    program.save_until(site, site.read_text().replace('"one"', '"two"'), "now two")
    assert "already configured" not in program.stderr, program.describe()


ADMIN_MODELS = """\
    from django.db import models


    class Item(models.Model):
        name = models.CharField(max_length=20)


    class Box(models.Model):
        code = models.CharField(max_length=20)
    """

ADMIN = """\
    from django.contrib import admin
    from .models import Item


    @admin.register(Item)
    class ItemAdmin(admin.ModelAdmin):
        pass
    """

ADMIN_SITE = """\
    import sys, time
    import django
    from django.conf import settings
    settings.configure(
        SECRET_KEY="only-for-this-test", ALLOWED_HOSTS=["*"], ROOT_URLCONF="urls",
        INSTALLED_APPS=["django.contrib.admin", "django.contrib.auth",
                        "django.contrib.contenttypes", "django.contrib.sessions",
                        "django.contrib.messages", "shop"],
        MIDDLEWARE=["django.contrib.sessions.middleware.SessionMiddleware",
                    "django.contrib.auth.middleware.AuthenticationMiddleware",
                    "django.contrib.messages.middleware.MessageMiddleware"])
    django.setup()
    from django.urls import resolve, reverse
    shown = None
    while True:
        # What the admin's own catch-all does not answer (it sends a visitor who is not logged
        # in to its login page, whatever the page).
        now = [resolve(f"/admin/shop/{name}/").url_name for name in ("item", "box")]
        now.append(reverse("admin:app_list", args=["shop"]))
        if now != shown:
            shown = now
            sys.stdout.write(f"now {now}\\n")
            sys.stdout.flush()
        time.sleep(0.02)
    """


def test_a_model_admin_that_a_save_registers_has_its_pages_served(project):
    pytest.importorskip("django")
    project.file("shop/__init__.py", "")
    project.file("shop/models.py", ADMIN_MODELS)
    admin = project.file("shop/admin.py", ADMIN)
    project.file("urls.py", "from django.contrib import admin\nfrom django.urls import path\n"
                            "urlpatterns = [path('admin/', admin.site.urls)]\n")
    project.file("app.py", ADMIN_SITE)
    program = project.run("app.py")
    program.wait_for("now ['shop_item_changelist', None, '/admin/shop/']")
    added = textwrap.dedent(ADMIN).replace("import Item", "import Box, Item") + (
        "\n\n@admin.register(Box)\nclass BoxAdmin(admin.ModelAdmin):\n    pass\n")
    program.save_until(admin, added,
                       "now ['shop_item_changelist', 'shop_box_changelist', '/admin/shop/']")
    assert "Traceback" not in program.stderr, program.describe()
