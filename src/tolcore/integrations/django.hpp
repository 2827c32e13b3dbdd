// The Django integration (tolvane.tolcore.integrations.django): `DjangoPlugin`, active once the
// program imports django, and its memento `DjangoTransaction`.
//
// - The development server: `runserver`'s command (however Django loads it: an import, or
//   `import_module` from `load_command_class`) gets wrapped `handle` and `get_handler`. The
//   server then runs in the engine's process (Django's own reloader off), a page refresher
//   starts for its port and the open pages reload two seconds later when the setting asks.
//   Once a refresher exists, `BaseHandler.get_response` is wrapped so the pages carry the page
//   script (web_framework.hpp says which).
// - After each applied change, the admin sites' URL patterns follow the model admins they
//   register (django_admin_urls.hpp) and Django's URL caches are cleared (the next request reads
//   the live patterns, and the names `reverse` finds, anew), then the open pages reload.
// - The project's HTML files are watched: a saved template resets Django's template loaders (as
//   Django's own reloader does, so that a cached loader serves its new text), then reloads the
//   open pages.
// - While the debugger holds a breakpoint in a function (and DJANGO_SETTINGS_MODULE is set),
//   each entry opens an atomic block on the default database: a restart of the frame rolls it
//   back, with every block the abandoned run left open inside it, innermost first; the frame's
//   end commits it. Either happens once.
// - While a save's new text runs, its models register apart from the program's
//   (django_registry.hpp), the admin sites register nothing and its signal receivers are not
//   connected; a model's fields stay as the live model has them (django_fields.hpp).
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::integrations {

namespace py = pybind11;

// The module's body (the package declares it).
void django_body(py::module_& m);
py::object django_plugin_class();

}  // namespace tolcore::integrations
