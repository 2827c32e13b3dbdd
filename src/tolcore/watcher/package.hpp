// File watching as Python sees it: tolvane.tolcore.watcher (package-like), holding
// `FileWatcher`, `PathFilter`, `EventMerger`, `TimedEvent`, `event_log_extra` and
// `BUILTIN_IGNORED_GLOBS` (exported: `EventMerger`, `FileWatcher`), and the glob matcher
// tolvane.tolcore.watcher.globmatch.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::watcher {

namespace py = pybind11;

// tolvane.tolcore.watcher, with the glob matcher.
py::module_ watcher_module();

}  // namespace tolcore::watcher
