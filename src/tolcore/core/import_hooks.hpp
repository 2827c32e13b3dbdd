// The import hooks (tolvane.tolcore.core.import_hooks), which bring the user's modules under the
// engine, installed once when the engine runs its target:
//
// - `builtins.__import__` becomes `import_hook`: the ordinary import (`saved_import`, the import
//   function found when this module was made), then the integrations manager hears of the
//   module unless it is one of the engine's own. A failure of the integrations is reported and
//   never breaks the user's import statement.
// - the file finder's path hook in `sys.path_hooks` is wrapped, in its place: every finder for
//   a folder that is not library code (library_paths.hpp) tries (".py", WatchedSourceLoader)
//   first. `importlib.import_module` bypasses `__import__`, so what must see every import of
//   the user's modules sits here, in the finder and the loader.
// - importlib's list of file loaders (`_get_supported_file_loaders`, which
//   `importlib.util.spec_from_file_location` picks from) gives the watched source loader for
//   source files: a module loaded by its path (an editable install's finder, a plugin) is
//   watched too.
//
// `restore_import` puts the saved import function back; the path hook stays wrapped. The
// module also holds the watched source loader and the main tests' stand-in (watched_loader.hpp).
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::core {

namespace py = pybind11;

// Declares the lazy module tolvane.tolcore.core.import_hooks (the core package does this).
void declare_import_hooks_module();

// tolvane.tolcore.core.import_hooks, made now when it is not made yet.
py::module_ import_hooks_module();

// install_import_hooks() of the module.
void install_import_hooks();

}  // namespace tolcore::core
