#include "tolcore/objects/module/sandbox_overloads.hpp"

#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

namespace {

// typing's registry of the stubs (`_overload_registry`: module name, qualified name, first line),
// or null when typing is not loaded or keeps none.
py::object overload_registry() {
    py::object typing = pyutil::loaded_module("typing");
    if (!typing) return py::object();
    py::object registry = py::getattr(typing, "_overload_registry", py::none());
    return PyDict_Check(registry.ptr()) ? registry : py::object();
}

// The (key, value) pairs of a dictionary, as a list of its own: nothing borrowed from the
// dictionary while Python runs.
using pyutil::items_of;

// A copy of one module's entries: the table of each qualified name copied, so that the run's
// registrations into it leave the copy as it was.
py::dict copy_entries(py::handle entries) {
    py::dict copy;
    for (py::handle item : items_of(entries)) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        copy[pair[0]] =
            py::reinterpret_steal<py::dict>(pyutil::require(PyDict_Copy(pair[1].ptr())));
    }
    return copy;
}

}  // namespace

OverloadsOfRun::OverloadsOfRun(py::object module_name)
    : registry_(overload_registry()), name_(std::move(module_name)) {
    if (!registry_) return;
    py::object entries = pyutil::dict_entry(registry_, name_);
    if (!entries || !PyDict_Check(entries.ptr())) return;
    had_entries_ = true;
    before_ = copy_entries(entries);
}

void OverloadsOfRun::settle(bool whole) {
    // typing loaded by the run itself: its registry holds the run's stubs alone.
    if (!registry_) return;
    py::object entries = pyutil::dict_entry(registry_, name_);
    if (!entries || !PyDict_Check(entries.ptr())) return;
    py::set earlier;
    for (py::handle item : items_of(before_))
        for (py::handle stub : items_of(py::reinterpret_borrow<py::tuple>(item)[1]))
            earlier.add(py::reinterpret_borrow<py::tuple>(stub)[1]);
    py::dict kept;
    for (py::handle item : items_of(entries)) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        // In the order of their lines, as a fresh run registers them: the table keeps a line
        // that an earlier run's stub held where that one stood.
        py::list stubs = items_of(pair[1]);
        pyutil::require(PyList_Sort(stubs.ptr()));
        py::dict of_run;
        for (py::handle stub : stubs) {
            py::tuple line = py::reinterpret_borrow<py::tuple>(stub);
            if (!earlier.contains(line[1])) of_run[line[0]] = line[1];
        }
        if (py::len(of_run)) kept[pair[0]] = of_run;
    }
    if (!whole)
        for (py::handle item : items_of(before_)) {
            py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
            if (!kept.contains(pair[0])) kept[pair[0]] = pair[1];
        }
    entries.attr("clear")();
    entries.attr("update")(kept);
}

void OverloadsOfRun::restore() {
    if (!registry_) return;
    py::object entries = pyutil::dict_entry(registry_, name_);
    if (!had_entries_) {
        if (entries) pyutil::require(PyDict_DelItem(registry_.ptr(), name_.ptr()));
        return;
    }
    // Taken through the registry's own lookup, which makes the table that `typing.overload`
    // fills when the module has none.
    if (!entries || !PyDict_Check(entries.ptr())) entries = registry_[name_];
    entries.attr("clear")();
    entries.attr("update")(copy_entries(before_));
}

}  // namespace tolcore::objects
