#include "tolcore/watcher/linked_folders.hpp"

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/files.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/pyutil/threads.hpp"
#include "tolcore/utils/anonymizer.hpp"
#include "tolcore/utils/error_output.hpp"
#include "tolcore/utils/logger.hpp"
#include "tolcore/watcher/arrival_watch.hpp"
#include "tolcore/watcher/observer_start.hpp"

namespace tolcore::watcher {

namespace {

using pyutil::name;

// Whether `folder` lies in the tree of a watch root of the filter (each watched recursively: the
// observer watches all its real folders).
bool covered_by_roots(py::handle filter, py::handle folder) {
    py::str text(folder);
    for (py::handle entry : py::list(filter.attr(name<"_roots">()))) {
        py::str root(entry[py::int_(0)]);
        if (text.equal(root)) return true;
        const bool at_top = pyutil::truth(root.attr("endswith")("/"));
        py::str prefix = at_top ? root : py::str(root + py::str("/"));
        if (pyutil::truth(text.attr("startswith")(prefix))) return true;
    }
    return false;
}

void report_unwatchable(py::handle folder, const py::error_already_set& error) {
    utils::print_error(
        py::str("Cannot watch {} for changes ({}): the modules loaded from it through a "
                "symbolic link are not reloaded.")
            .format(folder, pyutil::os_error_reason(error)));
    py::dict context;
    context["folder"] = utils::anonymize_path(folder);
    utils::log_warning(py::str("Not watching a linked folder"), context);
}

}  // namespace

void init_linked_folders(py::handle filter) {
    filter.attr(name<"_linked_folders">()) = py::set();
}

void schedule_linked_folder(py::handle self, py::handle folder) {
    // The emitter and buffer that watch it leave the default thread names to the program.
    pyutil::UnnumberedThreads unnumbered;
    try {
        self.attr(name<"observer">()).attr("schedule")(self, folder, py::arg("recursive") = false);
        watch_arrivals(self);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        report_unwatchable(folder, e);
    }
}

void watch_real_folder(py::handle filter, py::handle real_file) {
    py::object folder = pyutil::import_module("os.path").attr("dirname")(real_file);
    py::set requested = filter.attr(name<"_linked_folders">());
    if (requested.contains(folder)) return;
    requested.add(folder);
    if (covered_by_roots(filter, folder)) return;
    // Before the observer is up, its start thread watches the folder with the roots.
    if (wait_for_observer(filter, folder)) return;
    // The observer is up: its watcher exists.
    py::object watcher = filter.attr(name<"watcher">());
    pyutil::start_thread([watcher, folder] { schedule_linked_folder(watcher, folder); },
                         "tolvane-watch-link", /*daemon=*/true);
}

}  // namespace tolcore::watcher
