// The overloads that a save's run registers with `typing.overload`: each `@overload` stub that a
// module's text defines enters typing's registry, keyed by its module, its qualified name and
// its first line, and `typing.get_overloads(f)` lists the stubs kept there for `f`. The run of a
// saved text registers its own stubs beside those of every earlier run, at their old lines and at
// the new ones, where a fresh run of the saved file holds its text's stubs alone. Once the run has
// ended, the registry keeps of the module, for each function that the run registered stubs of,
// the run's stubs; the others' go unless the run left statements out (sandbox.hpp), whose stubs
// stay as they were. The update's failure or rollback puts the module's entries back as they
// were before the run. Nothing is done while the program has not imported typing.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::objects {

namespace py = pybind11;

class OverloadsOfRun {
public:
    // Reads the module's entries of typing's registry, before the run of its text.
    explicit OverloadsOfRun(py::object module_name);

    // After the run: `whole` when it ran every statement of the text.
    void settle(bool whole);
    // Puts the module's entries back as they were before the run.
    void restore();

private:
    py::object registry_;  // typing's registry, or null when there is none
    py::object name_;
    py::dict before_;  // qualified name: {first line: stub}, copied
    bool had_entries_ = false;
};

}  // namespace tolcore::objects
