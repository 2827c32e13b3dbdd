// What the scopes that answer a save's run in a library's place (sandbox_signals.hpp,
// sandbox_readline_hooks.hpp, and the process settings, sandbox_process_settings.hpp) read of a
// call the run makes: the line of the run's module body
// that made it, whether a callable it was given is the run's own code, and whether the
// top-level statement at a line of the new text is one that the save added or changed.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <unordered_set>

namespace tolcore::objects {

namespace py = pybind11;

// The line of the module body that runs in `run_namespace` on this thread's stack, 0 where none
// does (a thread of the run).
long module_body_line(PyObject* run_namespace);

// Whether `callable` is code of the run: a function whose globals are the run's namespace, or a
// method or partial of one.
bool of_the_run(py::handle callable, py::handle run_namespace);

// The top-level statements of a save's new text beside those of the text before it.
class ChangedStatements {
public:
    // Raises what reading the texts raises.
    ChangedStatements(py::handle old_text, py::handle new_text);
    // Whether the top-level statement of the new text that holds `line` is one that the old
    // text does not hold as it is (added or changed); false where no statement holds it.
    bool added_or_changed_at(long line) const;
    // Whether `statement`, one of statements(), is one that the old text does not hold as it is.
    bool added_or_changed(py::handle statement) const;
    // The new text's top-level statements, in order.
    const py::list& statements() const { return statements_; }

private:
    std::unordered_set<std::string> kept_;  // the old text's statements, dumped
    py::list statements_;                   // the new text's
    py::object dump_;
};

}  // namespace tolcore::objects
