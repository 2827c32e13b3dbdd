// What the modules of the settings library share: the classes of the current initialisation and
// a few attribute helpers.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::settings::quillset {

namespace py = pybind11;

// The library's classes. Methods capture the instance that was current when they were made: a
// package initialisation that runs again after a failure gets a new one, and the classes of the
// failed run keep theirs. Instances are never freed (no Python object may be released after the
// interpreter is finalised).
struct Lib {
    // exceptions
    py::object QuillsetError, RedefinedVarError, WrongTypeError, NoTypeError, NoValueError,
        ComputedVarError, UndefinedVarError, ValidationErrors;
    // vars
    py::object VarType, BaseVar, FinalVar, Var, ComputedMixin, VarGroup;
    // environ
    py::object EnvVar, EnvGroup;
    // secrets
    py::object SecretVar;
    // ctx
    py::object CtxVar;
};

// Starts a new set of classes (the library package does this when its body starts).
void new_lib();
// The current set.
Lib& lib();

// object.__getattribute__ / object.__setattr__: no group hook runs. Names are interned
// (pyutil::name<"...">()), so the lookups hit the interpreter's attribute cache.
py::object raw_get(py::handle obj, py::handle name);
void raw_set(py::handle obj, py::handle name, py::handle value);

// super(cls, self).<name>
py::object super_attr(py::handle cls, py::handle self, const char* name);

// The exception object of a caught Python error, with its traceback attached.
py::object exception_object(py::error_already_set& e);

// type_.__name__ where it has one, else repr(type_): for messages about declared types.
py::str type_name(py::handle type);

// isinstance(obj, cls) for the library's classes, which are ABCs: an instance of a real subclass
// is answered without the ABC machinery's Python frame (it would answer yes as well); anything
// else asks it, so virtual subclasses count as they always did.
bool is_instance(py::handle obj, py::handle cls);

// A class's `__annotations__` table from name/annotation pairs, in order.
py::dict annotations(std::initializer_list<std::pair<const char*, py::object>> items);

}  // namespace tolcore::settings::quillset
