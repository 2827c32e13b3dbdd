// The operations of the settings variables (BaseVar, FinalVar, Var, ComputedMixin) behind the
// classes that quillset.vars makes: their set-up, their value and the errors they report.
//
// A leaf variable is "ready" once its group has processed it (named, typed, initialised); from
// then on the group presents its value instead of the variable object. A computed variable is not
// ready while its getter or setter runs, so that the group hands those the variable object when
// they read its own name.
#pragma once

#include <pybind11/pybind11.h>

#include "tolcore/settings/quillset/lib.hpp"

namespace tolcore::settings::quillset {

namespace py = pybind11;

// BaseVar.__init__: no root, no parent, no name, not ready.
void base_init(py::handle self);
// FinalVar.__init__: BaseVar's, then no type, not optional, no value.
void final_init(py::handle self);
// Var.__init__: the default, or what default_factory makes when it is given.
void var_init(py::handle self, py::handle default_, py::handle default_factory);
// ComputedMixin.__init__: Var's (through the class's MRO), then the getter and setter.
void computed_init(const Lib& L, py::handle self, py::handle fget, py::handle fset);

// BaseVar._fullname: the dotted names from the root's child down to the variable.
py::object base_fullname(py::handle self);

// `obj` is a leaf variable that its group has processed.
bool is_ready_var(py::handle obj, const Lib& L);

// Var._from_str: the declared type made from the environment text ("True" alone is a true bool).
py::object var_from_str(py::object self, py::object env_value);
// Var._get_errors: no type, a required value that is None, or a value of another type.
py::list var_get_errors(py::object self, const Lib& L);

// ComputedMixin._get_value / _set_value / _get_errors.
py::object computed_get_value(py::object self);
void computed_set_value(py::object self, py::object new_value);
py::list computed_get_errors(py::object self, const Lib& L);

}  // namespace tolcore::settings::quillset
