/*
 * Swaps one module's copyreg registrations between the program's set and the run's. The scope
 * takes the program's out, then notes the run's and puts the program's back;
 * settle_pickle_extensions later makes the opposite swap, and put_pickle_extensions_back reverses
 * that. The PickleExtensions pair carries the triples between these steps and is held by
 * reference, so it must outlive the scope.
 */
#include "tolcore/objects/module/sandbox_pickle_extensions.hpp"

#include <utility>

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

namespace {

// The registrations of `module_name`'s names, as (module, name, code) triples.
py::list registrations_of(py::handle copyreg, const py::str& module_name) {
    // Matches are gathered in a separate list because remove_extension changes the registry, which
    // must not happen while it is being iterated.
    py::list found;
    py::object registry = copyreg.attr("_extension_registry");
    if (!PyDict_Check(registry.ptr())) return found;
    for (auto item : py::reinterpret_borrow<py::dict>(registry)) {
        if (!PyTuple_Check(item.first.ptr()) || PyTuple_GET_SIZE(item.first.ptr()) != 2) continue;
        auto key = py::reinterpret_borrow<py::tuple>(item.first);
        if (module_name.equal(py::object(key[0])))
            found.append(py::make_tuple(key[0], key[1], item.second));
    }
    return found;
}

void take_out(py::handle copyreg, py::handle triples) {
    for (py::handle entry : triples) {
        auto triple = py::reinterpret_borrow<py::tuple>(entry);
        copyreg.attr("remove_extension")(triple[0], triple[1], triple[2]);
    }
}

void put_in(py::handle copyreg, py::handle triples) {
    for (py::handle entry : triples) {
        auto triple = py::reinterpret_borrow<py::tuple>(entry);
        copyreg.attr("add_extension")(triple[0], triple[1], triple[2]);
    }
}

}  // namespace

PickleExtensionsKept::PickleExtensionsKept(py::str module_name, PickleExtensions& noted)
    : module_name_(std::move(module_name)), noted_(noted) {
    // Cleared first, so an early return leaves both lists empty and settle_pickle_extensions
    // changes nothing. In that case copyreg_ stays null too, and the destructor leaves the run's
    // registrations in place.
    noted_ = PickleExtensions();
    py::object copyreg = pyutil::loaded_module("copyreg");
    if (!copyreg) return;
    py::list program = registrations_of(copyreg, module_name_);
    if (py::len(program) == 0) return;
    take_out(copyreg, program);
    noted_.program = std::move(program);
    copyreg_ = std::move(copyreg);
}

PickleExtensionsKept::~PickleExtensionsKept() {
    if (!copyreg_) return;
    py::error_scope in_flight;  // a failure of the run is still being raised
    try {
        noted_.run = registrations_of(copyreg_, module_name_);
        // The run's must go first: with `Point` at 241 from the run, adding the program's 240
        // would be refused.
        take_out(copyreg_, noted_.run);
        put_in(copyreg_, noted_.program);
    } catch (py::error_already_set& e) {
        noted_ = PickleExtensions();
        e.discard_as_unraisable("putting back the pickle extension codes after a save's run");
    }
}

PickleExtensions settle_pickle_extensions(const PickleExtensions& noted) {
    if (py::len(noted.program) == 0) return PickleExtensions();
    // Compared as sets, so order does not matter. An empty run list still differs from the
    // program's, and the program's codes are then removed with nothing put in their place.
    py::set program(noted.program), run(noted.run);
    if (program.equal(run)) return PickleExtensions();
    py::object copyreg = pyutil::import_module("copyreg");
    take_out(copyreg, noted.program);
    put_in(copyreg, noted.run);
    return noted;
}

void put_pickle_extensions_back(PickleExtensions& settled) noexcept {
    py::error_scope in_flight;
    try {
        // Emptied before any work, so a second call finds nothing to undo, even if this one fails
        // partway.
        PickleExtensions taken = std::exchange(settled, PickleExtensions());
        if (py::len(taken.program) == 0) return;
        py::object copyreg = pyutil::import_module("copyreg");
        take_out(copyreg, taken.run);
        put_in(copyreg, taken.program);
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("setting back the pickle extension codes a save set");
    }
}

}  // namespace tolcore::objects
