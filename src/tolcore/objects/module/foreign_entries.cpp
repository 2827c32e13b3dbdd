#include "tolcore/objects/module/foreign_entries.hpp"

#include "tolcore/objects/base/action.hpp"
#include "tolcore/objects/base/foreigner.hpp"
#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/objects/values/kept_values.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/errors.hpp"

namespace tolcore::objects {

namespace {

// An object of a class of the program's: what the program may have given state since.
bool is_program_object(py::handle value) {
    PyTypeObject* type = Py_TYPE(value.ptr());
    return PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE) && !PyType_Check(value.ptr()) &&
           !PyFunction_Check(value.ptr()) && !PyModule_Check(value.ptr()) &&
           !PyMethod_Check(value.ptr());
}

// Whether an action changes a name of the module's top level: a class updated in place keeps
// its name's object, and a move changes only lines.
bool rebinds_a_module_name(const Actions& own, const Module& live) {
    for (const ActionPtr& action : own) {
        if (!action->obj || action->obj->parent().get() != &live) continue;
        if (PyType_Check(action->obj->py_obj.ptr()) || action->name() == "Move") continue;
        return true;
    }
    return false;
}

}  // namespace

void ForeignEntries::read(Module& live) {
    entries_.clear();
    for (const auto& [name, child] : live.children) {
        if (!std::dynamic_pointer_cast<Foreigner>(child) || !PyDict_Check(child->py_obj.ptr()))
            continue;
        py::handle dict = child->py_obj;
        // A snapshot: no borrowed entry is kept while the keys are compared.
        auto items = py::reinterpret_steal<py::list>(pyutil::require(PyDict_Items(dict.ptr())));
        for (py::handle item : items) {
            py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
            if (!is_program_object(pair[1])) continue;
            entries_.push_back({name, py::reinterpret_borrow<py::object>(dict), pair[0], pair[1]});
        }
    }
}

void ForeignEntries::put_back(const Entry& entry) {
    py::object now = pyutil::dict_entry(entry.dict, entry.key);
    if (!now || now.is(entry.value) || !same_type_name(now, entry.value)) return;
    // A mapping of the library (an OrderedDict) keeps its order through its own protocol.
    pyutil::require(PyDict_CheckExact(entry.dict.ptr())
                        ? PyDict_SetItem(entry.dict.ptr(), entry.key.ptr(), entry.value.ptr())
                        : PyObject_SetItem(entry.dict.ptr(), entry.key.ptr(), entry.value.ptr()));
}

void ForeignEntries::keep(const Module& live, const Module& sandbox, const Actions& own) {
    if (entries_.empty() || rebinds_a_module_name(own, live)) return;
    for (const Entry& entry : entries_) {
        NodePtr mine = live.children.find(entry.name);
        NodePtr theirs = sandbox.children.find(entry.name);
        if (!mine || !theirs || !theirs->py_obj.is(entry.dict)) continue;
        if (!source_keeps_value(as_object(*mine), as_object(*theirs))) continue;
        put_back(entry);
    }
}

void ForeignEntries::restore() {
    for (const Entry& entry : entries_) put_back(entry);
    entries_.clear();
}

}  // namespace tolcore::objects
