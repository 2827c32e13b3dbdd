/*
 * Answers whether a path matches one of several globs, for Python and C++ callers alike. The path
 * is brought to the platform's case form once, then each glob is handed to the cached matcher in
 * turn until one accepts. Making the package also finds out whether that case form changes
 * anything, a result that case_normalised needs and obtains by making the package itself if
 * necessary.
 */
#include "tolcore/watcher/globmatch.hpp"

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/watcher/glob_pathutils.hpp"
#include "tolcore/watcher/glob_translation.hpp"

namespace tolcore::watcher::globmatch {

namespace {

// Whether the platform's case rule leaves paths as they are (posix): then a query skips it.
int case_rule_is_identity = -1;

void version_body(py::module_& m) {
    m.attr("version_info") = py::make_tuple(2, 0, 0);
    m.attr("__version__") = py::str("2.0.0");
}

// Making the translation module also makes pathutils, so the separators are known before the first
// match.
void package_body(py::module_& m) {
    translation_module();
    py::module_ version = pyutil::submodule("watcher.globmatch._version", &version_body);
    m.attr("__version__") = version.attr("__version__");
    m.attr("__all__") = py::list(py::make_tuple("glob_match", "__version__"));
    py::object os_path = pyutil::import_module("os").attr("path");
    // Compares the function objects: where os.path is posixpath they are the same one, and the
    // flag goes from -1 (not yet known) to 1, otherwise to 0.
    case_rule_is_identity =
        os_path.attr("normcase").is(pyutil::import_module("posixpath").attr("normcase"));
    m.def(
        "glob_match",
        [](py::handle path, py::handle globs, py::handle subentries_match) {
            return glob_match(path, globs,
                              !subentries_match.is_none() && pyutil::truth(subentries_match));
        },
        py::arg("path"), py::arg("globs"), py::arg("subentries_match") = py::none(),
        "True when the path matches one of the globs, tried in order.");
}

}  // namespace

py::module_ globmatch_package() {
    return pyutil::submodule("watcher.globmatch", &package_body, pyutil::ModuleForm::package);
}

py::object case_normalised(py::handle path) {
    if (case_rule_is_identity < 0) globmatch_package();
    // The posix rule only applies os.fspath, so calling that directly gives the same result
    // without the import and attribute lookups.
    if (case_rule_is_identity) return pyutil::require_new(PyOS_FSPath(path.ptr()));
    return pyutil::import_module("os").attr("path").attr("normcase")(path);
}

// An empty `globs` gives false. The globs are passed on as they are, since pattern_accepts applies
// the case rule to them itself.
bool glob_match(py::handle path, py::handle globs, bool subentries_match) {
    py::object text = case_normalised(path);
    for (py::handle glob : globs)
        if (pattern_accepts(glob, text, subentries_match)) return true;
    return false;
}

}  // namespace tolcore::watcher::globmatch
