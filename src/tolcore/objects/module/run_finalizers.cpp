/*
 * Pairs finalizers made by a save's run with those the program already held, by editing the
 * registry dictionary of `weakref.finalize` and the records in it directly. Settling returns the
 * pairs it changed along with the program's earlier arguments, and the rollback needs exactly that
 * list to restore them. Discarding a run needs only the run's finalizers. All three look the
 * registry up anew and do nothing when there is none.
 */
#include "tolcore/objects/module/run_finalizers.hpp"

#include <algorithm>
#include <unordered_set>

#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

namespace {

py::object finalize_class() {
    py::object weakref = pyutil::loaded_module("weakref");
    return weakref ? py::object(weakref.attr("finalize")) : py::object();
}

// The object a record watches, or None once it is gone.
py::object watched(py::handle info) {
    return info.attr("weakref")();
}

// The exit runs the finalizers by their records' order: a changed one is sorted anew.
void mark_order_changed() {
    if (py::object cls = finalize_class()) cls.attr("_dirty") = true;
}

}  // namespace

// Null also when the attribute is missing or is not an exact dict, since the callers pass the
// result straight to the `PyDict_*` functions.
py::object finalizer_registry() {
    py::object cls = finalize_class();
    if (!cls) return py::object();
    py::object registry = own_attribute(cls, py::str("_registry"));
    return registry && PyDict_CheckExact(registry.ptr()) ? registry : py::object();
}

std::vector<SettledFinalizer> settle_run_finalizers(py::handle live_namespace,
                                                    py::handle run_finalizers) {
    std::vector<SettledFinalizer> settled;
    py::object registry = finalizer_registry();
    if (!registry || py::len(run_finalizers) == 0 || !PyDict_Check(live_namespace.ptr()))
        return settled;
    // Membership goes by object identity, so the run's own finalizers are never taken as
    // candidates for the program's side of a pair.
    std::unordered_set<PyObject*> of_run;
    for (py::handle made : run_finalizers) of_run.insert(made.ptr());
    // The program's finalizers, oldest first: the first ones of a pair stand for the run's.
    std::vector<std::pair<py::object, py::object>> program;
    for (auto item : py::reinterpret_borrow<py::dict>(registry))
        if (!of_run.count(item.first.ptr()))
            program.emplace_back(py::reinterpret_borrow<py::object>(item.first),
                                 py::reinterpret_borrow<py::object>(item.second));
    // A lower `index` means an earlier registration. With program records 3 and 7 for one object
    // and function, the run's first match takes 3 and its second takes 7.
    std::stable_sort(program.begin(), program.end(), [](const auto& a, const auto& b) {
        return py::cast<long long>(a.second.attr("index")) <
               py::cast<long long>(b.second.attr("index"));
    });
    std::vector<py::object> made;
    for (py::handle one : run_finalizers) made.push_back(py::reinterpret_borrow<py::object>(one));
    for (py::object& run : made) {
        py::object run_info = pyutil::dict_entry(registry, run);
        // No record means that the finalizer has already run or was detached, so nothing is left
        // to pair.
        if (!run_info) continue;
        py::object target = watched(run_info);
        if (target.is_none()) continue;
        py::object function = py::object(run_info.attr("func"));
        auto paired = std::find_if(program.begin(), program.end(), [&](const auto& entry) {
            return entry.first && watched(entry.second).is(target) &&
                   py::object(entry.second.attr("func")).is(function);
        });
        if (paired == program.end()) continue;  // a finalizer that the save adds
        auto [kept, info] = *paired;
        paired->first = py::object();  // stands for this one alone
        // The record's arguments are saved before either branch below changes them; the rollback
        // has no other source for them.
        settled.push_back({kept, info, info.attr("args"), info.attr("kwargs"), run});
        if (pyutil::binds(live_namespace, run)) {
            // With the program's index 3 and the run's 9, the run's record gets 3 and keeps the
            // program's place in the exit order.
            run_info.attr("index") = info.attr("index");
            pyutil::require(PyDict_DelItem(registry.ptr(), kept.ptr()));
        } else {
            info.attr("args") = run_info.attr("args");
            info.attr("kwargs") = run_info.attr("kwargs");
            pyutil::require(PyDict_DelItem(registry.ptr(), run.ptr()));
        }
        mark_order_changed();
    }
    return settled;
}

void put_program_finalizers_back(const std::vector<SettledFinalizer>& settled) noexcept {
    // Holds an exception already in flight aside and restores it on return, so the Python calls
    // below start with no error set.
    py::error_scope in_flight;
    for (const SettledFinalizer& one : settled) {
        try {
            py::object registry = finalizer_registry();
            if (!registry) return;
            one.program_info.attr("args") = one.program_args;
            one.program_info.attr("kwargs") = one.program_kwargs;
            // The run's finalizer may already be gone, as in the branch that kept the program's,
            // and deleting a missing key would raise.
            if (PyDict_Contains(registry.ptr(), one.run.ptr()) == 1)
                pyutil::require(PyDict_DelItem(registry.ptr(), one.run.ptr()));
            // Re-entry puts the key last in the dictionary, but settling never changed this
            // record's `index`, so its place at the exit is the old one.
            pyutil::require(
                PyDict_SetItem(registry.ptr(), one.program.ptr(), one.program_info.ptr()));
            mark_order_changed();
        } catch (py::error_already_set& e) {
            // Caught for each entry, so one failure does not keep the remaining finalizers from
            // being put back.
            e.discard_as_unraisable("putting a finalizer back after a rollback");
        }
    }
}

void take_out_run_finalizers(py::handle run_finalizers) noexcept {
    py::error_scope in_flight;
    try {
        py::object registry = finalizer_registry();
        if (!registry) return;
        for (py::handle made : run_finalizers)
            if (PyDict_Contains(registry.ptr(), made.ptr()) == 1)
                pyutil::require(PyDict_DelItem(registry.ptr(), made.ptr()));
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("taking out the finalizers of a refused run");
    }
}

}  // namespace tolcore::objects
