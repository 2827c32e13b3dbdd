/*
 * Fills the Python module for file watching: each part adds its own names to the one module object
 * that `body` receives.
 */
#include "tolcore/watcher/package.hpp"

#include "tolcore/pyutil/modules.hpp"
#include "tolcore/watcher/cache_folder_watches.hpp"
#include "tolcore/watcher/event_merger.hpp"
#include "tolcore/watcher/file_watcher.hpp"
#include "tolcore/watcher/globmatch.hpp"
#include "tolcore/watcher/path_filter.hpp"
#include "tolcore/watcher/prompt_moves.hpp"
#include "tolcore/watcher/watched_paths.hpp"

namespace tolcore::watcher {

namespace {

void body(py::module_& m) {
    globmatch::globmatch_package();
    m.attr("BUILTIN_IGNORED_GLOBS") = builtin_ignored_globs();
    add_cache_folder_watches(m);
    add_event_merger(m);
    add_file_watcher(m);
    add_path_filter(m);
    // Declares the two classes derived from watchdog's without making them; the emitter class is
    // made when `make_observer` first asks for it.
    add_prompt_moves(m);
    m.attr("__all__") = py::list(py::make_tuple("EventMerger", "FileWatcher"));
}

}  // namespace

py::module_ watcher_module() {
    return pyutil::submodule("watcher", &body, pyutil::ModuleForm::package);
}

}  // namespace tolcore::watcher
