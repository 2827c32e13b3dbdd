#include "tolcore/objects/module/sandbox_warning_filters.hpp"

#include <algorithm>

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

namespace {

// The run of this thread that notes its entries now: one inside it (a module that the run
// imports for the first time) notes its own, which the outer run does not take for its.
thread_local WarningFiltersNoted* current_run = nullptr;

// `warnings.filters` as the program holds it now, or null while it holds no list there.
py::object filter_list() {
    py::object warnings = pyutil::loaded_module("warnings");
    if (!warnings) return py::object();
    py::object filters = py::getattr(warnings, "filters", py::none());
    return PyList_Check(filters.ptr()) ? filters : py::object();
}

bool holds(py::handle entries, py::handle entry) {
    for (py::handle held : entries)
        if (held.is(entry)) return true;
    return false;
}

// The place of `entry` in `filters` (by identity), or -1.
Py_ssize_t place_of(py::handle filters, py::handle entry) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(filters.ptr()); ++i)
        if (PyList_GET_ITEM(filters.ptr(), i) == entry.ptr()) return i;
    return -1;
}

// Takes each of `entries` out of `filters`, with its place, in the list's order.
std::vector<std::pair<py::object, Py_ssize_t>> take_out(py::handle filters, py::handle entries) {
    std::vector<std::pair<py::object, Py_ssize_t>> taken;
    for (py::handle entry : entries) {
        Py_ssize_t at = place_of(filters, entry);
        if (at >= 0) taken.emplace_back(py::reinterpret_borrow<py::object>(entry), at);
    }
    std::sort(taken.begin(), taken.end(),
              [](const auto& a, const auto& b) { return a.second < b.second; });
    for (auto it = taken.rbegin(); it != taken.rend(); ++it)
        pyutil::require(PySequence_DelItem(filters.ptr(), it->second));
    return taken;
}

// Puts what take_out took back at its places, the first one first.
void put_back(py::handle filters, const std::vector<std::pair<py::object, Py_ssize_t>>& taken) {
    for (const auto& [entry, at] : taken)
        pyutil::require(PyList_Insert(filters.ptr(), std::min(at, PyList_GET_SIZE(filters.ptr())),
                                      entry.ptr()));
}

// The warnings module's caches of what its filters decided (the registries' version) are
// out of date once the list changed outside its functions.
void filters_changed() {
    py::object warnings = pyutil::loaded_module("warnings");
    if (!warnings) return;
    py::object mutated = py::getattr(warnings, "_filters_mutated", py::none());
    if (!mutated.is_none()) mutated();
}

}  // namespace

WarningFiltersNoted::WarningFiltersNoted(py::list& added, py::handle set_aside)
    : added_(added), filters_(filter_list()), outer_(current_run) {
    if (filters_) {
        if (set_aside && py::len(set_aside)) {
            aside_ = take_out(filters_, set_aside);
            if (!aside_.empty()) filters_changed();
        }
        before_ = py::reinterpret_steal<py::list>(pyutil::require(PySequence_List(filters_.ptr())));
    }
    current_run = this;
}

WarningFiltersNoted::~WarningFiltersNoted() {
    current_run = outer_;
    py::error_scope in_flight;  // a failure of the run is still being raised
    try {
        py::object filters = filter_list();
        if (filters) {
            for (py::handle entry : filters)
                if (!holds(before_, entry)) {
                    added_.append(entry);
                    if (outer_) outer_->before_.append(entry);
                }
        }
        // Back in the list the run began with (the program's, not one that the run put there).
        if (filters_ && !aside_.empty()) {
            put_back(filters_, aside_);
            filters_changed();
        }
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("noting the warning filters of a module's run");
    }
}

void take_out_warning_filters(py::handle entries) noexcept {
    if (!entries || !py::len(entries)) return;
    py::error_scope in_flight;
    try {
        if (py::object filters = filter_list(); filters && !take_out(filters, entries).empty())
            filters_changed();
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("taking out the warning filters of a save's run");
    }
}

void WarningFiltersOfSave::adopt(py::list& module_entries, py::list of_run, bool whole) {
    earlier_ = module_entries;
    of_run_ = std::move(of_run);
    adopted_ = true;
    py::list kept;
    if (py::object filters = filter_list(); filters && whole) {
        taken_ = take_out(filters, earlier_);
        if (!taken_.empty()) filters_changed();
    } else {
        for (py::handle entry : earlier_) kept.append(entry);
    }
    for (py::handle entry : of_run_) kept.append(entry);
    module_entries = kept;
}

void WarningFiltersOfSave::undo(py::list& module_entries) noexcept {
    if (!adopted_) return;
    adopted_ = false;
    py::error_scope in_flight;
    try {
        take_out_warning_filters(of_run_);
        if (py::object filters = filter_list(); filters && !taken_.empty()) {
            put_back(filters, taken_);
            filters_changed();
        }
        module_entries = earlier_;
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("putting back the warning filters of a module");
    }
    taken_.clear();
}

}  // namespace tolcore::objects
