#include "tolcore/objects/base/user_values.hpp"

#include <cmath>
#include <string_view>
#include <vector>

#include "tolcore/compat.hpp"
#include "tolcore/pyutil/bytes_compare.hpp"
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

// Whether a comparison's answer holds one truth per element (an array of them, a frame): such
// an answer does not say that two values are equal, even when its own truth is defined (a
// one-element array's: `np.array([1]) == np.array([[1.0]])` is true).
bool answers_per_element(py::handle answer) {
    if (PyBool_Check(answer.ptr())) return false;
    if (PyObject_Size(answer.ptr()) >= 0) return true;
    forgive_user_failure();
    return false;
}

bool items_equal(py::handle a, py::handle b);

// Two lists or tuples of the same length whose items, pair by pair, pass `same`: each a snapshot
// taken before asking, since a comparison may run the program's code and change a list.
template <typename Same>
bool items_match(py::handle a, py::handle b, Same&& same) {
    auto mine = py::reinterpret_steal<py::object>(pyutil::require(PySequence_Tuple(a.ptr())));
    auto theirs = py::reinterpret_steal<py::object>(pyutil::require(PySequence_Tuple(b.ptr())));
    Py_ssize_t n = PyTuple_GET_SIZE(mine.ptr());
    if (n != PyTuple_GET_SIZE(theirs.ptr())) return false;
    for (Py_ssize_t i = 0; i < n; ++i)
        if (!same(PyTuple_GET_ITEM(mine.ptr(), i), PyTuple_GET_ITEM(theirs.ptr(), i))) return false;
    return true;
}

}  // namespace

bool user_values_equal(py::handle a, py::handle b) {
    // The same object is equal to itself without asking it, as PyObject_RichCompareBool holds.
    if (a.is(b)) return true;
    if (pyutil::bytes_never_equal(a, b)) return false;
    // The built-in containers ask their items in this sense too: their own == takes the truth
    // of each item's answer, which a one-element array gives.
    if (Py_TYPE(a.ptr()) == Py_TYPE(b.ptr()) &&
        (PyList_CheckExact(a.ptr()) || PyTuple_CheckExact(a.ptr()) || PyDict_CheckExact(a.ptr()))) {
        try {
            pyutil::RecursionGuard guard(" while comparing values");
            return items_equal(a, b);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            return false;
        }
    }
    PyObject* raw = PyObject_RichCompare(a.ptr(), b.ptr(), Py_EQ);
    if (!raw) {
        forgive_user_failure();
        return false;
    }
    auto answer = py::reinterpret_steal<py::object>(raw);
    if (answers_per_element(answer)) return false;
    int truth = PyObject_IsTrue(answer.ptr());
    if (truth >= 0) return truth == 1;
    forgive_user_failure();
    return false;
}

bool same_form(py::handle a, py::handle b) {
    if (a.is(b)) return true;
    PyTypeObject* type = Py_TYPE(a.ptr());
    if (type != Py_TYPE(b.ptr())) return false;
    if (type == &PyFloat_Type)
        return std::signbit(PyFloat_AS_DOUBLE(a.ptr())) == std::signbit(PyFloat_AS_DOUBLE(b.ptr()));
    if (type == &PyComplex_Type) {
        Py_complex x = PyComplex_AsCComplex(a.ptr()), y = PyComplex_AsCComplex(b.ptr());
        return std::signbit(x.real) == std::signbit(y.real) &&
               std::signbit(x.imag) == std::signbit(y.imag);
    }
    pyutil::RecursionGuard guard(" while comparing values");
    if (type == &PyList_Type || type == &PyTuple_Type)
        return items_match(a, b, [](py::handle x, py::handle y) { return same_form(x, y); });
    if (type == &PyDict_Type) {
        auto mine = py::reinterpret_steal<py::list>(pyutil::require(PyDict_Items(a.ptr())));
        auto theirs = py::reinterpret_steal<py::list>(pyutil::require(PyDict_Items(b.ptr())));
        if (mine.size() != theirs.size()) return false;
        for (size_t i = 0; i < mine.size(); ++i) {
            py::tuple x = mine[i], y = theirs[i];
            if (!same_form(x[0], y[0]) || !same_form(x[1], y[1])) return false;
        }
        return true;
    }
    // The standard library's C types, known by name: their text and attributes run no code of
    // the program's.
    const std::string_view name(type->tp_name);
    if (name == "decimal.Decimal") return py::str(a).equal(py::str(b));
    if (name == "datetime.datetime" || name == "datetime.time") {
        py::handle zone = pyutil::name<"tzinfo">(), fold = pyutil::name<"fold">();
        return user_values_equal(a.attr(zone), b.attr(zone)) &&
               user_values_equal(a.attr(fold), b.attr(fold));
    }
    return true;
}

bool user_method_true(py::handle value, const char* method, py::handle argument) {
    PyObject* raw = PyObject_CallMethod(value.ptr(), method, "O", argument.ptr());
    if (!raw) {
        forgive_user_failure();
        return false;
    }
    auto answer = py::reinterpret_steal<py::object>(raw);
    int truth = PyObject_IsTrue(answer.ptr());
    if (truth >= 0) return truth == 1;
    forgive_user_failure();
    return false;
}

namespace {

// Two dictionaries of one size whose values under each key `equal` answers true for, the
// first's entries taken as a snapshot: comparing two values may run the program's code and
// change either.
template <class Equal>
bool entries_match(py::handle mine, py::handle theirs, Equal&& equal) {
    if (PyDict_Size(mine.ptr()) != PyDict_Size(theirs.ptr())) return false;
    auto items = py::reinterpret_steal<py::list>(pyutil::require(PyDict_Items(mine.ptr())));
    for (py::handle item : items) {
        auto pair = py::reinterpret_borrow<py::tuple>(item);
        py::object other = pyutil::dict_entry(theirs, pair[0]);
        if (!other || !equal(pair[1], other)) return false;
    }
    return true;
}

// Two lists, tuples or dictionaries of one type: the same length and equal items (the same keys
// with equal values), each taken as a reference before asking it, since a comparison may run the
// program's code and change the container.
bool items_equal(py::handle a, py::handle b) {
    if (PyDict_CheckExact(a.ptr()))
        return entries_match(a, b,
                             [](py::handle x, py::handle y) { return user_values_equal(x, y); });
    return items_match(a, b, [](py::handle x, py::handle y) { return user_values_equal(x, y); });
}

}  // namespace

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

py::object defining_class(py::handle type, py::handle name) {
    if (!PyType_Check(type.ptr())) return py::object();
    PyObject* mro = compat::type_mro(reinterpret_cast<PyTypeObject*>(type.ptr()));
    if (!mro) return py::object();
    for (py::handle base : py::reinterpret_borrow<py::tuple>(mro))
        if (own_attribute(base, name)) return py::reinterpret_borrow<py::object>(base);
    return py::object();
}

void renew_slots(py::handle value, const std::function<py::object(py::handle)>& renew) {
    PyObject* mro = compat::type_mro(Py_TYPE(value.ptr()));
    if (!mro) return;
    std::vector<std::pair<PyMemberDef*, py::object>> filled;
    for (py::handle base : py::reinterpret_borrow<py::tuple>(mro)) {
        auto* type = reinterpret_cast<PyTypeObject*>(base.ptr());
        if (!PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE)) continue;
        compat::for_each_slot(type, [&](PyMemberDef* member) {
            PyObject* held = PyMember_GetOne(reinterpret_cast<const char*>(value.ptr()), member);
            if (held) {
                filled.emplace_back(member, py::reinterpret_steal<py::object>(held));
                return;
            }
            // An empty slot.
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
            PyErr_Clear();
        });
    }
    for (auto& [member, held] : filled)
        if (py::object live = renew(held))
            pyutil::require(
                PyMember_SetOne(reinterpret_cast<char*>(value.ptr()), member, live.ptr()));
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

bool same_held(py::handle a, py::handle b);

// A definition of a module or class body: its qualified name has no `<locals>`.
bool is_body_definition(py::handle qualname) {
    if (!PyUnicode_Check(qualname.ptr())) return false;
    Py_ssize_t at = PyUnicode_Find(qualname.ptr(), py::str("<locals>").ptr(), 0, PY_SSIZE_T_MAX, 1);
    if (at == -2) throw py::error_already_set();
    return at == -1;
}

bool same_function(py::handle a, py::handle b) {
    py::object name = user_attribute(a, pyutil::name<"__qualname__">());
    py::object other = user_attribute(b, pyutil::name<"__qualname__">());
    if (!name || !other || !user_values_equal(name, other) ||
        !user_values_equal(PyFunction_GetModule(a.ptr()), PyFunction_GetModule(b.ptr())))
        return false;
    if (is_body_definition(name)) return true;
    return user_values_equal(PyFunction_GET_CODE(a.ptr()), PyFunction_GET_CODE(b.ptr())) &&
           hold_same_values(a, b);
}

// A member of an enum of a module or class body, and its version made by another run of the
// text: the member of the same name and value of the enum of the same module and qualified name.
// Each run makes its own members, and an enum's members compare by identity.
bool same_member(py::handle a, py::handle b) {
    py::handle type = py::type::handle_of(a), other = py::type::handle_of(b);
    py::handle members = pyutil::name<"_member_map_">();
    if (!own_attribute(type, members) || !own_attribute(other, members)) return false;
    py::object name = user_attribute(type, pyutil::name<"__qualname__">());
    if (!name || !is_body_definition(name) || !same_type_name(a, b)) return false;
    for (py::handle field : {pyutil::name<"_name_">(), pyutil::name<"_value_">()}) {
        py::object mine = own_attribute(a, field), theirs = own_attribute(b, field);
        if (!mine || !theirs || !user_values_equal(mine, theirs)) return false;
    }
    return true;
}

bool same_held(py::handle a, py::handle b) {
    if (a.is(b)) return true;
    if (PyFunction_Check(a.ptr()) && PyFunction_Check(b.ptr())) return same_function(a, b);
    if (PyType_Check(a.ptr()) && PyType_Check(b.ptr())) {
        py::object name = user_attribute(a, pyutil::name<"__qualname__">());
        return name && is_body_definition(name) && same_type_name(a, b);
    }
    return user_values_equal(a, b) || same_member(a, b);
}

// Two defaults tuples or two keyword defaults dictionaries (either may be null: None).
bool same_defaults(const py::object& mine, const py::object& theirs) {
    if (!mine || !theirs) return mine.ptr() == theirs.ptr();
    if (PyTuple_Check(mine.ptr()) && PyTuple_Check(theirs.ptr())) {
        auto a = py::reinterpret_borrow<py::tuple>(mine),
             b = py::reinterpret_borrow<py::tuple>(theirs);
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!same_held(a[i], b[i])) return false;
        return true;
    }
    if (!PyDict_Check(mine.ptr()) || !PyDict_Check(theirs.ptr())) return false;
    return entries_match(mine, theirs, same_held);
}

}  // namespace

bool same_enum_member(py::handle a, py::handle b) {
    return same_member(a, b);
}

bool hold_same_values(py::handle function, py::handle other) {
    if (!PyFunction_Check(function.ptr()) || !PyFunction_Check(other.ptr()))
        return function.is(other);
    pyutil::RecursionGuard guard(" while comparing the values functions hold");
    // Each taken as a reference before anything that may run the program's code.
    py::object cells = py::reinterpret_borrow<py::object>(PyFunction_GetClosure(function.ptr()));
    py::object theirs = py::reinterpret_borrow<py::object>(PyFunction_GetClosure(other.ptr()));
    if (!cells != !theirs) return false;
    if (cells) {
        Py_ssize_t n = PyTuple_GET_SIZE(cells.ptr());
        if (n != PyTuple_GET_SIZE(theirs.ptr())) return false;
        for (Py_ssize_t i = 0; i < n; ++i) {
            py::object a =
                py::reinterpret_borrow<py::object>(PyCell_GET(PyTuple_GET_ITEM(cells.ptr(), i)));
            py::object b =
                py::reinterpret_borrow<py::object>(PyCell_GET(PyTuple_GET_ITEM(theirs.ptr(), i)));
            if (!a || !b) {
                if (a.ptr() != b.ptr()) return false;
                continue;
            }
            if (!same_held(a, b)) return false;
        }
    }
    py::object defaults =
        py::reinterpret_borrow<py::object>(PyFunction_GetDefaults(function.ptr()));
    py::object their_defaults =
        py::reinterpret_borrow<py::object>(PyFunction_GetDefaults(other.ptr()));
    if (!same_defaults(defaults, their_defaults)) return false;
    py::object keywords =
        py::reinterpret_borrow<py::object>(PyFunction_GetKwDefaults(function.ptr()));
    py::object their_keywords =
        py::reinterpret_borrow<py::object>(PyFunction_GetKwDefaults(other.ptr()));
    return same_defaults(keywords, their_keywords);
}

bool same_made_function(py::handle a, py::handle b) {
    if (a.is(b)) return true;
    return PyFunction_Check(a.ptr()) && PyFunction_Check(b.ptr()) &&
           user_values_equal(PyFunction_GET_CODE(a.ptr()), PyFunction_GET_CODE(b.ptr())) &&
           hold_same_values(a, b);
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
