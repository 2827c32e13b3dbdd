/*
 * Shields entries of `sys.modules` from a save's run in three steps. The scope copies the
 * dictionary as it opens, and as it closes puts back replaced objects that no import gave, noting
 * each in the caller's vector, which must outlive the scope. From those notes the entries can then
 * be pointed at the live module's objects, and the pairs this returns let a rollback restore them.
 */
#include "tolcore/objects/module/sandbox_module_aliases.hpp"

#include <utility>

#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

namespace {

// Whether `value` is a module that an import loaded: one with its ModuleSpec.
bool imported_module(py::handle value) {
    if (!PyModule_Check(value.ptr())) return false;
    // A bare `types.ModuleType("cfg")` has `__spec__` set to None, so the key's presence alone
    // proves nothing.
    py::object found = pyutil::dict_entry(value.attr("__dict__"), py::str("__spec__"));
    return found && !found.is_none();
}

}  // namespace

ModuleAliasesKept::ModuleAliasesKept(py::str own, py::object run_namespace, ModuleAliases& aliases)
    : own_(std::move(own)), run_namespace_(std::move(run_namespace)), aliases_(aliases) {
    aliases_.clear();
    py::object modules = pyutil::import_module("sys").attr("modules");
    if (!PyDict_Check(modules.ptr())) return;
    // The copy's references keep the program's objects alive, so comparing by pointer at the end
    // is sound.
    before_ = pyutil::require_new(PyDict_Copy(modules.ptr()));
    modules_ = std::move(modules);
}

ModuleAliasesKept::~ModuleAliasesKept() {
    if (!modules_) return;
    py::error_scope in_flight;  // a failure of the run is still being raised
    try {
        auto names = py::reinterpret_borrow<py::dict>(run_namespace_);
        PyObject* key = nullptr;
        PyObject* program = nullptr;
        Py_ssize_t position = 0;
        // Walks the copy, so the writes to `sys.modules` below cannot disturb the iteration, and
        // keys that the run added are not met.
        while (PyDict_Next(before_.ptr(), &position, &key, &program)) {
            py::object now = pyutil::dict_entry(modules_, key);
            // The test is on the program's object: with `cfg` first A, then B from the run, A
            // returns if it has no spec, whatever B is.
            if (!now || now.ptr() == program || imported_module(program)) continue;
            if (PyUnicode_Check(key) && own_.equal(py::handle(key))) continue;
            ModuleAlias alias{py::reinterpret_borrow<py::object>(key),
                              pyutil::name_binding(names, now)};
            pyutil::require(PyDict_SetItem(modules_.ptr(), key, program));
            aliases_.push_back(std::move(alias));
        }
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("putting back the program's entries of sys.modules after a save");
    }
}

ModuleAliasesSet point_aliases_at_live(const ModuleAliases& aliases, py::handle live_namespace) {
    ModuleAliasesSet set;
    py::object modules = pyutil::import_module("sys").attr("modules");
    if (!PyDict_Check(modules.ptr()) || !PyDict_Check(live_namespace.ptr())) return set;
    for (const ModuleAlias& alias : aliases) {
        if (alias.bound_as.empty()) continue;
        py::object live = pyutil::dict_entry(live_namespace, py::str(alias.bound_as));
        py::object previous = pyutil::dict_entry(modules, alias.key);
        if (!live || !previous || live.is(previous)) continue;
        // Entries left unchanged are not recorded, so a rollback does not touch them.
        set.replaced.append(py::make_tuple(alias.key, previous));
        pyutil::require(PyDict_SetItem(modules.ptr(), alias.key.ptr(), live.ptr()));
    }
    return set;
}

void put_module_aliases_back(ModuleAliasesSet& set) noexcept {
    py::error_scope in_flight;
    try {
        // Emptying `set` first makes a second call do nothing.
        py::list replaced = std::exchange(set.replaced, py::list());
        py::object modules = pyutil::import_module("sys").attr("modules");
        for (Py_ssize_t i = py::len(replaced) - 1; i >= 0; --i) {
            py::tuple pair = replaced[i];
            pyutil::require(PyDict_SetItem(modules.ptr(), pair[0].ptr(), pair[1].ptr()));
        }
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("setting back the entries of sys.modules a save set");
    }
}

}  // namespace tolcore::objects
