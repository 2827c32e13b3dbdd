// The Django integration's reload context (`DjangoReloadContext`): while a save's new text runs
// (the integrations' reload scope), the model classes it defines register in a scratch
// application registry, the program's admin sites register nothing, and signals connect nothing
// and configured settings are not configured again on the thread that runs it.
//
// The new text runs beside the live module, so each of its models would register in the
// program's registry under the name of the live one (Django warns that reloading models is not
// advised, and `apps.get_model` then gives the new text's class), and its relations would resolve
// against the live models, giving them reverse accessors that lead to the new text's class. For
// the scope, new models take a registry of their own (the program's applications, none of its
// models); leaving puts the program's registry back. An admin module's new text registers its
// model admins again, which a live site refuses as registered already: for the scope, each site's
// `register` and `unregister` do nothing, so the site keeps the model admins it has, whose
// classes get the new code. Its `@receiver(...)` functions would be connected beside the live
// ones, which keep their connections and take the new code: for the scope, `Signal.connect`
// connects nothing on the scope's thread (a receiver that a save adds is connected by its
// definition's run over the live module, outside the scope). A file that configures the settings
// in code (`settings.configure(...)`) would have its save's run refused as configured already:
// for the scope, the settings once configured are not configured again on the scope's thread.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::integrations {

namespace py = pybind11;

// Makes the context class in the integration's module `m` and returns it.
py::object make_django_reload_context_class(py::module_& m);

}  // namespace tolcore::integrations
