// Which folders hold library code, never brought under the engine: the interpreter's own
// library, the site's package folders (Debian's dist-packages, under /usr/local and the user's
// site too; inside a virtual environment, the environment's own site-packages) and the engine's
// own package. Decided by real directory prefixes of resolved paths, not by substrings: a
// project under ~/python3-work is the user's code. The file watcher asks the same question: a
// library file is never watched, even inside the project (a virtual environment in .venv).
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::core {

namespace py = pybind11;

// Finds the library folders now, if not done yet: before the import hooks are installed.
void find_library_folders_once();

// True when the folder `path` (a path entry or a finder's folder) is one of the library folders
// or lies inside one.
bool is_library_folder(py::handle path);

// The same for a path already resolved (symbolic links followed, as os.path.realpath gives it).
bool lies_in_library_folder(py::handle resolved_path);

}  // namespace tolcore::core
