// The public views that user hooks receive: one view per live object concerned and one per
// applied action. Views are plain dataclasses with a generated constructor and equality and a
// hand-written text form; they are built just before a hook call and never updated.
#pragma once

#include <pybind11/pybind11.h>

#include <string_view>

namespace tolcore::public_api {

namespace py = pybind11;

// tolvane.tolcore.public
py::module_ public_module();

// The view class named `class_name` ("Object", "Function", "Module", "Update", ...), as the
// module binds it at the time of the call. The module makes each view class (its bases first)
// when it is first asked for, from Python through the module's __getattr__ or from here, on the
// same path. Raises ValueError for a name that is not a view class.
py::object view_class(std::string_view class_name);

// How the engine builds every view: calls the view class with `fields` as keywords.
// Object views take py_obj, module, name, fullname, namespace; the Module view takes py_obj,
// name, fullname, namespace, path (not module); action views take obj. The generated
// constructor converts nothing and raises TypeError for a missing or unknown field.
//
// Views are never compared in C++: their generated equality compares the live values, which
// may run user code or raise, and belongs to the hooks that ask for it.
py::object make_view(py::handle view_class, const py::dict& fields);
py::object make_view(std::string_view class_name, const py::dict& fields);

}  // namespace tolcore::public_api
