// The extension codes that copyreg keeps for a module's own names while a save's new text runs.
// `copyreg.add_extension("shapes", "Point", 240)` at a module's top level registers the code for
// the process, and copyreg refuses the same name under another code: a save that edits the code
// would fail its run at that statement, and every later save of the file with it. For the scope,
// the registrations of the module's names (those whose module is the module's own name) are
// taken out, so the run registers what its text asks for; as the scope ends, what the run
// registered is noted and the program's registrations are put back, also when the run raised.
//
// Once the module's actions are applied, the run's registrations take the place of the
// program's where they differ (settle_pickle_extensions), as a fresh run of the saved text holds
// them; the rollback puts the program's back.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::objects {

namespace py = pybind11;

// (module, name, code) triples.
struct PickleExtensions {
    py::list program = py::list();  // the program's, as the run began
    py::list run = py::list();      // the run's
};

class PickleExtensionsKept {
public:
    // `module_name`: the module's own name; `noted` receives the registrations, as the scope
    // ends.
    PickleExtensionsKept(py::str module_name, PickleExtensions& noted);
    ~PickleExtensionsKept();
    PickleExtensionsKept(const PickleExtensionsKept&) = delete;
    PickleExtensionsKept& operator=(const PickleExtensionsKept&) = delete;

private:
    py::object copyreg_;  // the copyreg module, when the module has registrations
    py::str module_name_;
    PickleExtensions& noted_;
};

// Gives the process the run's registrations in the place of the program's, where they differ;
// returns what the rollback undoes (empty lists: nothing changed). Raises what copyreg raises.
PickleExtensions settle_pickle_extensions(const PickleExtensions& noted);

// Puts the program's registrations back in the place of the run's. Never raises.
void put_pickle_extensions_back(PickleExtensions& settled) noexcept;

}  // namespace tolcore::objects
