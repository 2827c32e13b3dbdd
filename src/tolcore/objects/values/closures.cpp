#include "tolcore/objects/values/closures.hpp"

#include <algorithm>
#include <map>
#include <string>

#include "tolcore/code_tools/code_objects.hpp"
#include "tolcore/compat.hpp"
#include "tolcore/objects/base/node.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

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

// The free variables of a code object other than `__class__`, and whether it has that one.
std::vector<std::string> free_variables(py::handle code, bool& class_cell) {
    std::vector<std::string> names;
    class_cell = false;
    for (py::handle name : code.attr("co_freevars")) {
        std::string text = py::str(name);
        if (text == "__class__")
            class_cell = true;
        else
            names.push_back(std::move(text));
    }
    return names;
}

// An old code object and its successor; `class_cell`: the successor's free variables differ
// from the old ones by `__class__` alone, so a function taking it needs a closure made anew.
struct Successor {
    py::object old;
    py::object fresh;
    bool class_cell = false;
};

// The closure for `fresh` of a function whose closure `closure` serves `old`: the old cells by
// name, and `owner` in a new cell for `__class__` where the old closure has none.
py::object closure_for(py::handle closure, py::handle old, py::handle fresh, py::handle owner) {
    py::tuple old_names = old.attr("co_freevars");
    py::tuple new_names = fresh.attr("co_freevars");
    if (new_names.empty()) return py::none();
    py::tuple cells(new_names.size());
    for (size_t i = 0; i < new_names.size(); ++i) {
        py::object cell;
        for (size_t j = 0; j < old_names.size(); ++j)
            if (old_names[j].equal(new_names[i])) {
                cell = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(closure.ptr(), j));
                break;
            }
        if (!cell)
            cell = py::reinterpret_steal<py::object>(pyutil::require(PyCell_New(owner.ptr())));
        cells[i] = cell;
    }
    return cells;
}

// Gives `function` its code and closure (the closure first: the code must fit it).
void take(py::handle function, py::handle closure, py::handle code) {
    pyutil::require(PyFunction_SetClosure(function.ptr(), closure.ptr()));
    py::setattr(function, "__code__", code);
}

// The value of a class namespace's entry that holds `function`: itself, or the static method,
// class method or property that wraps it.
bool wraps(py::handle value, py::handle function) {
    if (value.is(function)) return true;
    PyTypeObject* type = Py_TYPE(value.ptr());
    if (type == &PyStaticMethod_Type || type == &PyClassMethod_Type)
        return py::getattr(value, "__func__", py::none()).is(function);
    if (type == &PyProperty_Type)
        for (const char* accessor : {"fget", "fset", "fdel"})
            if (py::getattr(value, accessor, py::none()).is(function)) return true;
    return false;
}

// The classes whose namespaces hold `functions` (directly or wrapped), by position; None where
// none does. Three walks of the collector's objects: to the namespaces and wrappers, from the
// wrappers to their namespaces, from the namespaces to their classes.
std::vector<py::object> owning_classes(const std::vector<py::object>& functions) {
    py::object referrers = pyutil::import_module("gc").attr("get_referrers");
    auto all_of = [](const std::vector<py::object>& items) {
        py::tuple out(items.size());
        for (size_t i = 0; i < items.size(); ++i) out[i] = items[i];
        return out;
    };
    std::vector<py::object> namespaces, wrappers;
    auto note = [&](py::handle holder) {
        if (PyDict_Check(holder.ptr()))
            namespaces.push_back(py::reinterpret_borrow<py::object>(holder));
        else if (Py_IS_TYPE(holder.ptr(), &PyStaticMethod_Type) ||
                 Py_IS_TYPE(holder.ptr(), &PyClassMethod_Type) ||
                 Py_IS_TYPE(holder.ptr(), &PyProperty_Type))
            wrappers.push_back(py::reinterpret_borrow<py::object>(holder));
    };
    for (py::handle holder : referrers(*all_of(functions))) note(holder);
    if (!wrappers.empty())
        for (py::handle holder : referrers(*all_of(wrappers)))
            if (PyDict_Check(holder.ptr()))
                namespaces.push_back(py::reinterpret_borrow<py::object>(holder));
    std::vector<py::object> owners(functions.size(), py::none());
    if (namespaces.empty()) return owners;
    for (py::handle holder : referrers(*all_of(namespaces))) {
        if (!PyType_Check(holder.ptr())) continue;
        PyObject* own = compat::type_dict(holder);
        if (!own) continue;
        auto items = py::reinterpret_steal<py::list>(pyutil::require(PyDict_Items(own)));
        for (py::handle item : items) {
            py::handle value = PyTuple_GET_ITEM(item.ptr(), 1);
            for (size_t i = 0; i < functions.size(); ++i)
                if (owners[i].is_none() && wraps(value, functions[i]))
                    owners[i] = py::reinterpret_borrow<py::object>(holder);
        }
    }
    return owners;
}

}  // namespace

std::vector<MadeFunction> update_made_functions(py::handle old_code, py::handle new_code,
                                                py::handle globals) {
    std::vector<std::pair<std::string, py::object>> before = nested_functions(old_code);
    if (before.empty()) return {};
    std::vector<std::pair<std::string, py::object>> after = nested_functions(new_code);
    // The old code objects, each with its successor (by identity: equal code objects of other
    // functions are not these). One whose text did not change passes on too: the new code makes
    // its functions from the successor, and a later save finds the functions made before this
    // one only through the code object they hold.
    // Several definitions of one name (a function's `match` cases or `if` branches each defining
    // `handler`) pass on in their order, the k-th old one to the k-th new one, when both codes
    // have as many; when their numbers differ, which new one follows which old one is unknown,
    // and they keep their old code.
    auto count_of = [](const auto& codes, const std::string& name) {
        return std::count_if(codes.begin(), codes.end(),
                             [&](const auto& entry) { return entry.first == name; });
    };
    std::map<std::string, std::ptrdiff_t> seen;
    std::vector<Successor> successors;
    py::list olds;
    for (auto& [name, old] : before) {
        std::ptrdiff_t place = seen[name]++;
        if (count_of(before, name) != count_of(after, name)) continue;
        for (auto& [new_name, fresh] : after) {
            if (new_name != name || place-- > 0) continue;
            bool old_class = false, new_class = false;
            if (!old.is(fresh) &&
                free_variables(old, old_class) == free_variables(fresh, new_class)) {
                successors.push_back({old, fresh, old_class != new_class});
                olds.append(old);
            }
            break;
        }
    }
    if (successors.empty()) return {};
    py::list holders = pyutil::import_module("gc").attr("get_referrers")(*olds);
    std::vector<MadeFunction> changed;
    // Those that need the class they belong to, with their successors: looked for together.
    std::vector<py::object> classless;
    std::vector<const Successor*> classless_successors;
    for (auto holder : holders) {
        if (!PyFunction_Check(holder.ptr())) continue;
        if (PyFunction_GetGlobals(holder.ptr()) != globals.ptr()) continue;
        py::object code = holder.attr("__code__");
        for (const Successor& successor : successors) {
            if (!code.is(successor.old)) continue;
            if (successor.class_cell) {
                classless.push_back(py::reinterpret_borrow<py::object>(holder));
                classless_successors.push_back(&successor);
                break;
            }
            holder.attr("__code__") = successor.fresh;
            changed.push_back({py::weakref(holder), code, py::object()});
            break;
        }
    }
    if (classless.empty()) return changed;
    std::vector<py::object> owners = owning_classes(classless);
    for (size_t i = 0; i < classless.size(); ++i) {
        // A function that no class holds has no class for `super()`: it keeps its old code.
        if (owners[i].is_none()) continue;
        const Successor& successor = *classless_successors[i];
        py::object closure = classless[i].attr("__closure__");
        py::object fresh_closure = closure_for(closure, successor.old, successor.fresh, owners[i]);
        take(classless[i], fresh_closure, successor.fresh);
        changed.push_back({py::weakref(classless[i]), successor.old, closure});
    }
    return changed;
}

void restore_made_functions(const std::vector<MadeFunction>& made) {
    for (const MadeFunction& entry : made) {
        py::object function = entry.function();
        if (function.is_none()) continue;
        if (entry.closure)
            take(function, entry.closure, entry.code);
        else
            function.attr("__code__") = entry.code;
    }
}

}  // namespace tolcore::objects
