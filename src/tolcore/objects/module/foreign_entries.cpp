#include "tolcore/objects/module/foreign_entries.hpp"

#include <unordered_map>
#include <unordered_set>

#include "tolcore/objects/base/action.hpp"
#include "tolcore/objects/base/foreigner.hpp"
#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/objects/module/module_services.hpp"
#include "tolcore/objects/values/kept_values.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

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

// The namespaces of the watched modules the program loaded, by identity.
std::unordered_set<PyObject*> watched_namespaces() {
    std::unordered_set<PyObject*> found;
    py::object registry;
    try {
        registry = module_services::module_registry();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return found;  // no engine runs: no module is watched
    }
    if (!registry || registry.is_none()) return found;
    py::object modules = registry.attr("modules");
    for (py::handle table : py::list(modules.attr("values")()))
        for (py::handle node : py::list(table.attr("values")())) {
            auto module = py::cast<std::shared_ptr<Module>>(node);
            if (!module || !PyModule_Check(module->py_obj.ptr())) continue;
            if (py::object names = attribute_mapping(module->py_obj)) found.insert(names.ptr());
        }
    return found;
}

// The namespace of the module that a name's value belongs to: the module itself, a function's
// globals, a class's module by its `__module__`; null for another value.
py::object home_namespace(py::handle value, py::handle modules) {
    if (PyModule_Check(value.ptr())) return attribute_mapping(value);
    if (PyFunction_Check(value.ptr()))
        return py::reinterpret_borrow<py::object>(PyFunction_GET_GLOBALS(value.ptr()));
    if (!PyType_Check(value.ptr()) || !PyDict_Check(modules.ptr())) return py::object();
    py::object name = own_attribute(value, py::str("__module__"));
    if (!name || !PyUnicode_Check(name.ptr())) return py::object();
    py::object module = pyutil::dict_entry(modules, name);
    return module && PyModule_Check(module.ptr()) ? attribute_mapping(module) : py::object();
}

// Whether `value` is what the code of the module named `name` made: one of its functions or
// classes, or an instance of one of its classes.
bool made_by_module(py::handle value, py::handle name) {
    py::handle owner = value;
    if (!PyFunction_Check(value.ptr()) && !PyType_Check(value.ptr())) {
        if (!is_program_object(value)) return false;
        owner = reinterpret_cast<PyObject*>(Py_TYPE(value.ptr()));
    }
    py::object module = PyFunction_Check(owner.ptr()) ? py::getattr(owner, "__module__", py::none())
                                                      : own_attribute(owner, py::str("__module__"));
    return module && PyUnicode_Check(module.ptr()) && module.equal(name);
}

}  // namespace

void ForeignEntries::read(Module& live) {
    entries_.clear();
    reaches_.clear();
    reached_.clear();
    module_name_ = py::getattr(live.py_obj, "__name__", py::none());
    py::object own = attribute_mapping(live.py_obj);
    std::unordered_set<PyObject*> watched;
    bool watched_read = false;
    py::object modules = pyutil::import_module("sys").attr("modules");
    // Each dictionary reached, with the names that reach it, in the order first reached.
    std::vector<py::object> dicts;
    std::vector<std::vector<Reach>> reached;
    std::unordered_map<PyObject*, size_t> index;
    py::list class_dicts;
    auto reach = [&](py::handle dict, const Reach& by) {
        auto [at, added] = index.emplace(dict.ptr(), dicts.size());
        if (added) {
            dicts.push_back(py::reinterpret_borrow<py::object>(dict));
            reached.emplace_back();
        }
        reached[at->second].push_back(by);
    };
    for (const auto& [name, child] : live.children) {
        py::handle value = child->py_obj;
        if (std::dynamic_pointer_cast<Foreigner>(child) && PyDict_Check(value.ptr())) {
            reach(value, {name, false});
            continue;
        }
        const bool module = PyModule_Check(value.ptr());
        if (!module && !std::dynamic_pointer_cast<Foreigner>(child)) continue;
        py::object home = home_namespace(value, modules);
        if (!home || !PyDict_Check(home.ptr()) || home.is(own)) continue;
        if (!watched_read) {
            watched = watched_namespaces();
            watched_read = true;
        }
        if (!watched.count(home.ptr())) continue;
        // A snapshot: no borrowed value is kept while the next ones are read.
        for (py::handle held : py::list(py::reinterpret_borrow<py::dict>(home).attr("values")()))
            if (PyDict_Check(held.ptr())) reach(held, {name, true});
        // A class's own dictionaries, a registry that its `__init_subclass__` fills
        // (`Base.kinds[kind] = cls`), are looked at only for the keys a rollback takes out.
        if (PyType_Check(value.ptr()))
            if (py::object names = attribute_mapping(value); names && PyDict_Check(names.ptr()))
                for (py::handle held :
                     py::list(py::reinterpret_borrow<py::dict>(names).attr("values")()))
                    if (PyDict_Check(held.ptr())) class_dicts.append(held);
    }
    for (size_t i = 0; i < dicts.size(); ++i) {
        size_t first = reaches_.size();
        reaches_.insert(reaches_.end(), reached[i].begin(), reached[i].end());
        // A snapshot: no borrowed entry is kept while the keys are compared.
        auto items = py::reinterpret_steal<py::list>(pyutil::require(PyDict_Items(dicts[i].ptr())));
        reached_.push_back({dicts[i], py::reinterpret_steal<py::object>(
                                          pyutil::require(PySet_New(dicts[i].ptr())))});
        for (py::handle item : items) {
            py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
            if (!is_program_object(pair[1])) continue;
            entries_.push_back({first, reached[i].size(), dicts[i], pair[0], pair[1]});
        }
    }
    std::unordered_set<PyObject*> seen;
    for (py::handle dict : class_dicts)
        if (!index.count(dict.ptr()) && seen.insert(dict.ptr()).second)
            reached_.push_back(
                {py::reinterpret_borrow<py::object>(dict),
                 py::reinterpret_steal<py::object>(pyutil::require(PySet_New(dict.ptr())))});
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
    // Whether each name that reaches a dictionary binds the same object in the run and keeps
    // its statements; asked once for each name.
    std::unordered_map<std::string, bool> kept;
    auto keeps = [&](const Reach& by) {
        auto [at, added] = kept.emplace(by.name, false);
        if (!added) return at->second;
        NodePtr mine = live.children.find(by.name);
        NodePtr theirs = sandbox.children.find(by.name);
        at->second = mine && theirs && theirs->py_obj.is(mine->py_obj) &&
                     source_keeps_value(as_object(*mine), as_object(*theirs), by.decorates);
        return at->second;
    };
    for (const Entry& entry : entries_) {
        bool all = true;
        for (size_t i = entry.reach; all && i < entry.reach + entry.reaches; ++i)
            all = keeps(reaches_[i]);
        if (all) put_back(entry);
    }
}

void ForeignEntries::take_out_added_keys() {
    if (!module_name_ || !PyUnicode_Check(module_name_.ptr())) return;
    for (const Reached& reached : reached_) {
        // A snapshot: no borrowed entry is kept while the values are looked at.
        auto items =
            py::reinterpret_steal<py::list>(pyutil::require(PyDict_Items(reached.dict.ptr())));
        for (py::handle item : items) {
            py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
            if (pyutil::require(PySet_Contains(reached.keys.ptr(), pair[0].ptr())) ||
                !made_by_module(pair[1], module_name_))
                continue;
            pyutil::require(PyDict_CheckExact(reached.dict.ptr())
                                ? PyDict_DelItem(reached.dict.ptr(), pair[0].ptr())
                                : PyObject_DelItem(reached.dict.ptr(), pair[0].ptr()));
        }
    }
}

void ForeignEntries::restore() {
    take_out_added_keys();
    for (const Entry& entry : entries_) put_back(entry);
    entries_.clear();
    reaches_.clear();
    reached_.clear();
}

}  // namespace tolcore::objects
