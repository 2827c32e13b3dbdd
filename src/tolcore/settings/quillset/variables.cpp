#include "tolcore/settings/quillset/variables.hpp"

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"

namespace tolcore::settings::quillset {

using namespace pybind11::literals;
using pyutil::name;
using pyutil::truth;

namespace {

py::object fullname_of(py::handle var) {
    return var.attr(name<"_fullname">());
}

// A union (Union[int, str], int | str) is never type-checked, whichever way it is spelt: the
// instance test accepts both on this interpreter, but `int | str` has no name to report.
bool is_union(py::handle type) {
    py::object typing = pyutil::import_module("typing");
    if (py::isinstance(type, pyutil::import_module("types").attr("UnionType"))) return true;
    try {
        return typing.attr("get_origin")(type).is(typing.attr("Union"));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return false;
    }
}

// While either accessor of a computed variable runs, the variable is not ready. The flag comes
// back even when the call fails (otherwise the group would present the variable object from then
// on), and storing it never disturbs an error that is pending.
class NotReadyWhile {
public:
    explicit NotReadyWhile(py::handle var) : var_(var) {
        raw_set(var_, name<"_ready">(), py::bool_(false));
    }
    NotReadyWhile(const NotReadyWhile&) = delete;
    NotReadyWhile& operator=(const NotReadyWhile&) = delete;
    ~NotReadyWhile() {
        py::error_scope pending;
        if (PyObject_GenericSetAttr(var_.ptr(), name<"_ready">().ptr(), Py_True) != 0)
            PyErr_Clear();
    }

private:
    py::handle var_;
};

}  // namespace

void base_init(py::handle self) {
    // Plain stores: on a group they pass its assignment hook, which stores them as new fields.
    py::setattr(self, name<"_root">(), py::none());
    py::setattr(self, name<"_parent">(), py::none());
    py::setattr(self, name<"_name">(), py::str(""));
    py::setattr(self, name<"_ready">(), py::bool_(false));
}

void final_init(py::handle self) {
    base_init(self);
    py::setattr(self, name<"_type_">(), py::none());
    py::setattr(self, name<"_optional">(), py::bool_(false));
    py::setattr(self, name<"_value">(), py::none());
}

void var_init(py::handle self, py::handle default_, py::handle default_factory) {
    final_init(self);
    py::setattr(self, name<"_default_factory">(), default_factory);
    py::setattr(self, name<"_default">(), default_);
    if (truth(default_factory))
        py::setattr(self, name<"_default">(),
                    py::reinterpret_borrow<py::object>(default_factory)());
}

void computed_init(const Lib& L, py::handle self, py::handle fget, py::handle fset) {
    super_attr(L.ComputedMixin, self, "__init__")();
    py::setattr(self, name<"_fget">(), fget);
    py::setattr(self, name<"_fset">(), fset);
}

py::object base_fullname(py::handle self) {
    py::object parent = self.attr(name<"_parent">());
    if (truth(parent))
        return py::str("{}.{}").format(py::str(parent.attr(name<"_fullname">())),
                                       py::str(self.attr(name<"_name">())));
    return self.attr(name<"_name">());
}

bool is_ready_var(py::handle obj, const Lib& L) {
    if (!is_instance(obj, L.FinalVar)) return false;
    return truth(py::getattr(obj, name<"_ready">(), py::bool_(false)));
}

py::object var_from_str(py::object self, py::object env_value) {
    py::object type = self.attr(name<"_type_">());
    if (type.is(py::handle(reinterpret_cast<PyObject*>(&PyBool_Type))))
        return py::bool_(env_value.equal(py::str("True")));
    return type(env_value);
}

py::list var_get_errors(py::object self, const Lib& L) {
    py::list own;
    py::object type = self.attr(name<"_type_">());
    if (!truth(type)) {
        py::list only;
        only.append(L.NoTypeError("var_name"_a = fullname_of(self)));
        return only;
    }
    bool checked = false;
    if (!truth(self.attr(name<"_optional">()))) {
        if (self.attr(name<"_get_value">())().is_none()) {
            own.append(L.NoValueError("type_"_a = type, "var_name"_a = fullname_of(self)));
            checked = true;
        }
    }
    if (!checked && !is_union(type)) {
        // The instance test refuses declared types such as List[int]: such a variable is not
        // type-checked.
        try {
            if (!self.attr(name<"_get_value">())().is_none()) {
                if (!py::isinstance(self.attr(name<"_get_value">())(), type)) {
                    py::object got = py::type::of(self.attr(name<"_get_value">())());
                    own.append(L.WrongTypeError("type_"_a = type, "var_name"_a = fullname_of(self),
                                                "got_type"_a = got));
                }
            }
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_TypeError)) throw;
        }
    }
    py::list result = py::list(super_attr(L.Var, self, "_get_errors")());
    for (auto error : own) result.append(error);
    return result;
}

py::object computed_get_value(py::object self) {
    NotReadyWhile guard(self);
    py::object fget = self.attr(name<"_fget">());
    if (truth(fget)) return fget(self.attr(name<"_root">()));
    return self.attr(name<"_value">());
}

void computed_set_value(py::object self, py::object new_value) {
    NotReadyWhile guard(self);
    py::object fset = self.attr(name<"_fset">());
    if (truth(fset))
        fset(self.attr(name<"_root">()), new_value);
    else
        py::setattr(self, name<"_value">(), new_value);
}

py::list computed_get_errors(py::object self, const Lib& L) {
    try {
        self.attr(name<"_get_value">())();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        py::object exception = exception_object(e);
        py::list only;
        only.append(
            L.ComputedVarError("var_name"_a = fullname_of(self), "exception"_a = exception));
        return only;
    }
    return py::list(super_attr(L.ComputedMixin, self, "_get_errors")());
}

}  // namespace tolcore::settings::quillset
