/*
 * Builds the Python class that carries the globs and the start state while no watcher exists. Its
 * constructor copies the configured globs, then lets the path test, the linked folders and the
 * watcher start put their state on the same object. Globs can be appended later, and a new watcher
 * gets its filter through `path_filter_for`.
 */
#include "tolcore/watcher/path_filter.hpp"

#include <string>

#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/watcher/cache_folder_watches.hpp"
#include "tolcore/watcher/linked_folders.hpp"
#include "tolcore/watcher/observer_start.hpp"
#include "tolcore/watcher/watched_paths.hpp"

namespace tolcore::watcher {

namespace {

using pyutil::name;

pyutil::LazyValue filter_cls;

void init(py::handle self, py::object core) {
    self.attr(name<"core">()) = core;
    py::object config = core.attr("config");
    // Copies: later changes of the configuration do not reach the filter, nor the other way.
    self.attr(name<"watched_globs">()) = py::list(py::tuple(config.attr("watched_paths")));
    self.attr(name<"ignored_globs">()) = py::list(py::tuple(config.attr("ignored_paths")));
    init_filter_state(self);
    init_linked_folders(self);
    // Roots and globs are paired by index, root 0 with glob 0, so both lists must keep the
    // configured order.
    init_watcher_start(self, watch_root_texts(self), py::list(config.attr("watched_paths")));
    check_globs(self);
}

// Appends a glob to `watched_globs` or `ignored_globs`; a glob that cannot be used is shown now.
template <pyutil::Literal List>
void add_glob(py::handle self, py::handle glob) {
    // Each instantiation has its own static, built once: "watched" gives "watched_globs".
    static const std::string field = std::string(List.text) + "_globs";
    self.attr(field.c_str()).attr("append")(glob);
    check_glob(self, glob, List.text);
}

void add_watched_glob(py::handle self, py::handle glob) {
    add_glob<"watched">(self, glob);
    // The watcher is None until `hand_over` sets it, so a glob added early passes None here.
    watch_compiled_folders_again(self.attr(name<"watcher">()));
}

py::object make_path_filter(py::module_& m) {
    return pyutil::ClassBuilder(m, "PathFilter")
        .doc("The file watcher's globs and path test, which the engine has before its watcher.")
        .def("__init__", &init, py::arg("core"))
        .def("add_watched_glob", &add_watched_glob, py::arg("glob"))
        .def("add_ignored_glob", &add_glob<"ignored">, py::arg("glob"))
        .def("is_watched", &is_watched, py::arg("path"))
        .def("watch_roots", &watch_roots)
        .def("anchor_at_root", &anchor_at_root, py::arg("path"))
        .def("normalize_glob", &normalize_glob, py::arg("glob"))
        .def("make_watcher", &make_watcher, py::arg("make"))
        .def("start_watcher", &start_watcher, py::arg("make"))
        .def("stop_watcher", &stop_watcher)
        .build();
}

}  // namespace

void add_path_filter(py::module_& m) {
    filter_cls.declare(m, "PathFilter", &make_path_filter);
}

py::object path_filter_for(py::handle core) {
    py::object own = py::getattr(core, "path_filter", py::none());
    // A filter serves one watcher: a second one sharing it would also share its stop flag, its
    // ready event and its waiting folders.
    if (!own.is_none() && py::object(own.attr(name<"watcher">())).is_none()) return own;
    return py::reinterpret_borrow<py::object>(filter_cls.get())(py::arg("core") = core);
}

py::object path_filter_of(py::handle watcher) {
    return watcher.attr(name<"_path_filter">());
}

}  // namespace tolcore::watcher
