// The plug-in interface (tolvane.tolcore.integrations.base): `Plugin`, the base of every
// framework integration, and `PluginMemento`, the base of the states they save for a frame.
//
// A plug-in is a dataclass with the field `manager` (the PluginManager that activated it) and
// its `logger` (the engine logger's child for the class constant `name`, the framework's
// top-level package). Its hooks do nothing by default: `enable`, `on_import(module)`,
// `on_before_reload(path)`, `on_after_reload(path, actions)`, `on_after_rollback(path, actions)`
// (the actions a rolled-back burst undid), `on_other_modified(path)`,
// `equality_comparers()` (a new empty list), the three memento hooks (None) and
// `reload_context(first, second)`, a context whose entry gives back the pair. Plug-ins are equal
// only to themselves.
#pragma once

#include <pybind11/pybind11.h>

#include "tolcore/pyutil/classes.hpp"

namespace tolcore::integrations {

namespace py = pybind11;

// The body of tolvane.tolcore.integrations.base (the package declares it), and the module,
// made when first asked for.
void base_body(py::module_& m);
py::module_ base_module();
py::object plugin_class();
py::object plugin_memento_class();

// The object has a text `__name__` equal to `name` (the full dotted name).
bool is_module(py::handle module, const char* name);

// Whether the attached debugger holds a breakpoint in the instrumented function now being
// entered (the innermost Python frame, or its caller when a plug-in written in Python asks):
// one that names that function, or one that names none and lies on its lines. False at once
// without a debugger.
bool find_user_frame(py::handle plugin);

// The builder of a record of the integrations (a plug-in, a memento, the refresher): a dataclass
// derived from `base` whose instances are equal only to themselves and show as plain objects.
pyutil::ClassBuilder record_builder(py::handle module, const char* name, py::handle base,
                                    const char* doc);

// A dataclass field that the constructor does not take: it starts as `value` (a new list when
// `value` is a list, so that instances share none).
py::object later_field(py::object value);
// typing.Any, the annotation of every field.
py::object any_type();

// The reload context of the base: entry gives back (first, second), leaving does nothing.
py::object pair_context(py::object first, py::object second);

// Makes the reload context class `name` of a plug-in in its module `m` and returns it: made with
// the pair (first, second), which its entry gives back; `enter` and `leave`, given the context, do
// the plug-in's work, and keep what they replace in its attribute `saved` (None at first).
// `leave` runs when the scope is left, also after an error inside it, and after an `enter` that
// raised midway. `settle`, when given, runs after `leave` when the scope ends without an error:
// what it raises (a refusal of what the new text did) ends the scope with that error.
using ContextStep = void (*)(py::handle context);
py::object make_reload_context_class(py::module_& m, const char* name, const char* doc,
                                     ContextStep enter, ContextStep leave,
                                     ContextStep settle = nullptr);

}  // namespace tolcore::integrations
