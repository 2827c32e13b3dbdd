// The warning filters that a module's top level adds (`warnings.filterwarnings("ignore",
// message="noisy")`, `warnings.simplefilter("error")`): each run of its text inserts its entries
// in `warnings.filters`, so a save's run would add the saved text's beside those of the module's
// earlier runs, which go on filtering, where a fresh run of the saved file holds its text's alone.
//
// A run notes the entries it adds (WarningFiltersNoted, by identity), but for those of the runs
// inside it (a module that it imports for the first time notes its own): the live module's first
// run keeps them on its node (Module::warning_filters). A save's run that runs every statement
// of the text runs with the entries of the module's last applied run taken out of the list, so
// that it adds its own as a fresh run would (a filter that the earlier run added too comes at the
// place the new text gives it), and puts them back where they stood as it ends. Once the save's
// actions are applied, the earlier run's entries leave the list and the node keeps the run's
// (WarningFiltersOfSave); a failure or a rollback takes the run's entries out and gives the node
// the earlier ones again. A run that leaves statements out (sandbox.hpp) adds its entries beside
// the earlier run's, which stay: they may be those of the statements it did not run.
#pragma once

#include <pybind11/pybind11.h>

#include <utility>
#include <vector>

namespace tolcore::objects {

namespace py = pybind11;

class WarningFiltersNoted {
public:
    // `added`: receives the entries that the run added, in the list's order. `set_aside`: the
    // entries to take out of the list while the run runs.
    explicit WarningFiltersNoted(py::list& added, py::handle set_aside = py::handle());
    ~WarningFiltersNoted();
    WarningFiltersNoted(const WarningFiltersNoted&) = delete;
    WarningFiltersNoted& operator=(const WarningFiltersNoted&) = delete;

private:
    py::list& added_;
    py::object filters_;  // the list as the run began, or null without `warnings`
    py::list before_;     // a copy of it, without the entries set aside
    std::vector<std::pair<py::object, Py_ssize_t>> aside_;  // each with its place
    WarningFiltersNoted* outer_;  // the run of this thread that this one runs inside, or null
};

// Takes `entries` out of `warnings.filters` (those still in it). Never raises.
void take_out_warning_filters(py::handle entries) noexcept;

// A save's run's entries as the module's, once the save's actions are applied.
class WarningFiltersOfSave {
public:
    // `module_entries`: the live node's list; `of_run`: what the save's run added; `whole`:
    // whether the run ran every statement of the text. The earlier run's entries leave the list
    // where the run was whole.
    void adopt(py::list& module_entries, py::list of_run, bool whole);
    // Takes the run's entries out and gives the node, and the list, the earlier ones again.
    // Never raises.
    void undo(py::list& module_entries) noexcept;

private:
    bool adopted_ = false;
    py::list of_run_, earlier_;
    std::vector<std::pair<py::object, Py_ssize_t>> taken_;  // each with its place
};

}  // namespace tolcore::objects
