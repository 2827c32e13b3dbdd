#include "tolcore/core/library_paths.hpp"

#include <string>
#include <vector>

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/files.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"

namespace tolcore::core {

namespace {

// A path as the bytes the system calls take.
std::string fs_text(py::handle path) {
    return py::cast<std::string>(pyutil::fs_path(path));
}

// The resolved form of a path.
std::string resolved(py::handle path) {
    return fs_text(pyutil::import_module("os.path").attr("realpath")(path));
}

std::vector<std::string> find_library_folders() {
    std::vector<std::string> out;
    auto add = [&](py::handle folder) {
        if (folder.is_none()) return;
        std::string text = resolved(folder);
        while (text.size() > 1 && text.back() == '/') text.pop_back();
        if (!text.empty()) out.push_back(text);
    };
    py::module_ site = pyutil::import_module("site");
    if (py::hasattr(site, "getsitepackages")) {
        // The installation scheme's folders, as sysconfig would name them without loading the
        // build's configuration: the library (where `os` lies, and <base prefix>/<platlibdir>/
        // pythonX.Y), its platform part (<exec prefix>/..., a virtual environment's own) and
        // the package folders, which are the site's.
        py::object os_path = pyutil::import_module("os.path");
        py::module_ sys = pyutil::import_module("sys");
        add(os_path.attr("dirname")(pyutil::import_module("os").attr("__file__")));
        py::object version = sys.attr("version_info");
        py::str library = py::str("python{}.{}").format(version[py::int_(0)], version[py::int_(1)]);
        for (const char* prefix : {"base_prefix", "exec_prefix"})
            add(os_path.attr("join")(sys.attr(prefix), sys.attr("platlibdir"), library));
        for (py::handle folder : site.attr("getsitepackages")()) add(folder);
    } else {
        // A site module of its own (an old virtual environment's): the schemes' folders.
        py::dict paths = pyutil::import_module("sysconfig").attr("get_paths")();
        for (const char* key : {"stdlib", "platstdlib", "purelib", "platlib"})
            if (paths.contains(key)) add(paths[key]);
    }
    if (py::hasattr(site, "getusersitepackages")) add(site.attr("getusersitepackages")());
    // The engine's own package folder: its modules are never the user's.
    py::object file = py::getattr(pyutil::root_package(), "__file__", py::none());
    if (!file.is_none()) add(pyutil::import_module("os.path").attr("dirname")(file));
    return out;
}

// Worked out once, before the import hooks are installed (the search imports modules, which
// then pass the hooks): the folders do not move while the process runs. Deliberately leaked.
std::vector<std::string>* folders = nullptr;

const std::vector<std::string>& library_folders() {
    if (!folders) folders = new std::vector<std::string>(find_library_folders());
    return *folders;
}

// Whether the resolved path text is a library folder or lies inside one.
bool in_library_folder(const std::string& folder) {
    for (const std::string& library : library_folders()) {
        if (folder.size() < library.size() || folder.compare(0, library.size(), library) != 0)
            continue;
        if (folder.size() == library.size() || library == "/" || folder[library.size()] == '/')
            return true;
    }
    return false;
}

}  // namespace

void find_library_folders_once() {
    library_folders();
}

bool is_library_folder(py::handle path) {
    return in_library_folder(resolved(path));
}

bool lies_in_library_folder(py::handle resolved_path) {
    return in_library_folder(fs_text(resolved_path));
}

}  // namespace tolcore::core
