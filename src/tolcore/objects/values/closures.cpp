#include "tolcore/objects/values/closures.hpp"

#include <string>

#include "tolcore/code_tools/code_objects.hpp"
#include "tolcore/objects/base/node.hpp"
#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/pyutil/recursion.hpp"

namespace tolcore::objects {

namespace {

// The function code objects below a code object, by qualified name. Comprehensions and class
// bodies make no function that outlives their run.
std::vector<std::pair<std::string, py::object>> nested_functions(py::handle code) {
    std::vector<std::pair<std::string, py::object>> out;
    for (py::object& nested : code_tools::nested_codes(code)) {
        std::string name = py::str(nested.attr("co_name"));
        if (!name.empty() && name[0] == '<' && name != "<lambda>") continue;
        out.emplace_back(py::str(nested.attr("co_qualname")), std::move(nested));
    }
    return out;
}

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
    if (!name || !other || !values_equal(name, other) ||
        !values_equal(PyFunction_GetModule(a.ptr()), PyFunction_GetModule(b.ptr())))
        return false;
    if (is_body_definition(name)) return true;
    return values_equal(PyFunction_GET_CODE(a.ptr()), PyFunction_GET_CODE(b.ptr())) &&
           hold_same_values(a, b);
}

bool same_held(py::handle a, py::handle b) {
    if (a.is(b)) return true;
    if (PyFunction_Check(a.ptr()) && PyFunction_Check(b.ptr())) return same_function(a, b);
    if (PyType_Check(a.ptr()) && PyType_Check(b.ptr())) {
        py::object name = user_attribute(a, pyutil::name<"__qualname__">());
        return name && is_body_definition(name) && same_type_name(a, b);
    }
    return user_values_equal(a, b);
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
    if (PyDict_Size(mine.ptr()) != PyDict_Size(theirs.ptr())) return false;
    // A snapshot: comparing two values may run the program's code.
    auto items = py::reinterpret_steal<py::list>(pyutil::require(PyDict_Items(mine.ptr())));
    for (py::handle item : items) {
        auto pair = py::reinterpret_borrow<py::tuple>(item);
        py::object held = pyutil::dict_entry(theirs, pair[0]);
        if (!held || !same_held(pair[1], held)) return false;
    }
    return true;
}

}  // namespace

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

std::vector<std::pair<py::weakref, py::object>> update_made_functions(py::handle old_code,
                                                                      py::handle new_code,
                                                                      py::handle globals) {
    std::vector<std::pair<std::string, py::object>> before = nested_functions(old_code);
    if (before.empty()) return {};
    std::vector<std::pair<std::string, py::object>> after = nested_functions(new_code);
    // The old code objects that changed, each with its successor (by identity: equal code
    // objects of other functions are not these).
    std::vector<std::pair<py::object, py::object>> successors;
    py::list olds;
    for (auto& [name, old] : before) {
        for (auto& [new_name, fresh] : after) {
            if (new_name != name) continue;
            if (!values_equal(old, fresh) &&
                values_equal(old.attr("co_freevars"), fresh.attr("co_freevars"))) {
                successors.emplace_back(old, fresh);
                olds.append(old);
            }
            break;
        }
    }
    if (successors.empty()) return {};
    py::list holders = pyutil::import_module("gc").attr("get_referrers")(*olds);
    std::vector<std::pair<py::weakref, py::object>> changed;
    for (auto holder : holders) {
        if (!PyFunction_Check(holder.ptr())) continue;
        if (PyFunction_GetGlobals(holder.ptr()) != globals.ptr()) continue;
        py::object code = holder.attr("__code__");
        for (auto& [old, fresh] : successors) {
            if (!code.is(old)) continue;
            holder.attr("__code__") = fresh;
            changed.emplace_back(py::weakref(holder), code);
            break;
        }
    }
    return changed;
}

}  // namespace tolcore::objects
