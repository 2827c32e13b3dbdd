#include "tolcore/objects/base/user_values.hpp"

#include <vector>

#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/pyutil/recursion.hpp"

namespace tolcore::objects {

namespace {

// Drops the error being raised when it is of the Exception family; raises any other again.
void forgive_user_failure() {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
    PyErr_Clear();
}

}  // namespace

bool user_values_equal(py::handle a, py::handle b) {
    int equal = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (equal >= 0) return equal == 1;
    forgive_user_failure();
    // The same object never gets here: PyObject_RichCompareBool answers it without asking.
    return false;
}

py::object attribute_mapping(py::handle value) {
    PyObject* mapping = PyObject_GenericGetDict(value.ptr(), nullptr);
    if (mapping) return py::reinterpret_steal<py::object>(mapping);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return py::object();
}

py::object user_attribute(py::handle value, py::handle name) {
    PyObject* result = nullptr;
    if (_PyObject_LookupAttr(value.ptr(), name.ptr(), &result) < 0) {
        forgive_user_failure();
        return py::object();
    }
    return py::reinterpret_steal<py::object>(result);
}

bool has_builtin_equality(py::handle value) {
    py::handle eq = pyutil::name<"__eq__">();
    for (py::handle base : py::type::handle_of(value).attr("__mro__")) {
        if (!py::reinterpret_borrow<py::object>(base.attr("__dict__")).contains(eq)) continue;
        auto* type = reinterpret_cast<PyTypeObject*>(base.ptr());
        return type != &PyBaseObject_Type && !PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE);
    }
    return false;
}

py::object own_attribute(py::handle value, py::handle name) {
    py::object names = attribute_mapping(value);
    if (!names || !PyDict_Check(names.ptr())) return py::object();
    return pyutil::dict_entry(names, name);
}

py::object type_module(py::handle type) {
    return own_attribute(type, pyutil::name<"__module__">());
}

bool same_type_name(py::handle a, py::handle b) {
    py::handle first = py::type::handle_of(a), second = py::type::handle_of(b);
    if (first.is(second)) return true;
    auto qualname = [](py::handle type) {
        return py::reinterpret_steal<py::object>(
            pyutil::require(PyType_GetQualName(reinterpret_cast<PyTypeObject*>(type.ptr()))));
    };
    py::object first_module = type_module(first), second_module = type_module(second);
    return first_module && second_module && user_values_equal(first_module, second_module) &&
           user_values_equal(qualname(first), qualname(second));
}

namespace {

// Whether two generated values are the same: functions alike in code, defaults, keyword
// defaults and what their closures hold (a generated __repr__ wraps the function it made),
// values without code by identity, what the closures hold by equality.
bool same_generated(py::handle a, py::handle b, bool in_closure) {
    if (a.is(b)) return true;
    if (!PyFunction_Check(a.ptr()) || !PyFunction_Check(b.ptr()))
        return in_closure && user_values_equal(a, b);
    pyutil::RecursionGuard guard(" while comparing generated methods");
    if (!user_values_equal(a.attr(pyutil::name<"__code__">()), b.attr(pyutil::name<"__code__">())))
        return false;
    for (const char* name : {"__defaults__", "__kwdefaults__"})
        if (!user_values_equal(a.attr(name), b.attr(name))) return false;
    py::object mine = a.attr(pyutil::name<"__closure__">());
    py::object theirs = b.attr(pyutil::name<"__closure__">());
    if (mine.is_none() || theirs.is_none()) return mine.is_none() && theirs.is_none();
    auto x = py::reinterpret_borrow<py::tuple>(mine), y = py::reinterpret_borrow<py::tuple>(theirs);
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
        PyObject* held_a = PyCell_GET(x[i].ptr());
        PyObject* held_b = PyCell_GET(y[i].ptr());
        if (!held_a || !held_b) {
            if (held_a != held_b) return false;
            continue;
        }
        if (!same_generated(held_a, held_b, true)) return false;
    }
    return true;
}

}  // namespace

bool same_made_function(py::handle a, py::handle b) {
    return same_generated(a, b, false);
}

std::vector<py::object> live_subclasses(py::handle cls) {
    std::vector<py::object> found;
    py::set seen;
    std::vector<py::object> pending{py::reinterpret_borrow<py::object>(cls)};
    // type's own method, called with the class: a metaclass's attribute would need another.
    py::object subclasses =
        py::handle(reinterpret_cast<PyObject*>(&PyType_Type)).attr("__subclasses__");
    for (size_t next = 0; next < pending.size(); ++next) {
        for (py::handle sub : subclasses(pending[next])) {
            if (seen.contains(sub)) continue;
            seen.add(sub);
            found.push_back(py::reinterpret_borrow<py::object>(sub));
            pending.push_back(found.back());
        }
    }
    return found;
}

bool has_type(py::handle value, py::handle type) {
    return PyType_Check(type.ptr()) &&
           PyObject_TypeCheck(value.ptr(), reinterpret_cast<PyTypeObject*>(type.ptr()));
}

}  // namespace tolcore::objects
