#include "tolcore/core/awaited_imports.hpp"

#include <string>

#include "tolcore/code_tools/cache_files.hpp"
#include "tolcore/compat.hpp"
#include "tolcore/objects/module/module.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::core {

namespace {

namespace files = code_tools::cache_files;

// The notes: resolved path of the held file -> (its path, "module" or "file", the module's
// dotted name or the resolved path of the file that did not compile, that file's state then).
py::dict notes_of(py::handle engine, bool make) {
    py::object notes = py::getattr(engine, "awaited_imports", py::none());
    if (notes.is_none() && make) {
        notes = py::dict();
        engine.attr("awaited_imports") = notes;
    }
    return notes.is_none() ? py::dict() : py::reinterpret_borrow<py::dict>(notes);
}

bool in_exception_family(const py::error_already_set& e) {
    return e.matches(PyExc_Exception);
}

// The state of the file, as a tuple of plain numbers, or None when it cannot be read.
py::object state_of(py::handle path) {
    try {
        files::Status status = files::status(path);
        return py::make_tuple(status.size, status.mtime_ns, status.device, status.inode);
    } catch (py::error_already_set& e) {
        if (!in_exception_family(e)) throw;
        return py::none();
    }
}

// Whether the import system finds the module `name` in the file `resolved` now. A submodule is
// looked for only below its loaded package: the search imports nothing.
bool found_in(py::handle name, const std::string& resolved) {
    const std::string dotted = py::cast<std::string>(name);
    const size_t dot = dotted.rfind('.');
    if (dot != std::string::npos && !pyutil::loaded_module(dotted.substr(0, dot).c_str()))
        return false;
    try {
        py::object spec = pyutil::import_module("importlib.util").attr("find_spec")(name);
        if (spec.is_none()) return false;
        py::object origin = py::getattr(spec, "origin", py::none());
        return PyUnicode_Check(origin.ptr()) && objects::resolved_path_of(origin) == resolved;
    } catch (py::error_already_set& e) {
        // A finder that fails, a parent that is no package: not found there.
        if (!in_exception_family(e)) throw;
        return false;
    }
}

}  // namespace

void note_failed_import(py::handle engine, py::handle failing, py::handle error) {
    py::str key(objects::resolved_path_of(failing));
    py::dict notes = notes_of(engine, true);
    if (notes.contains(key)) pyutil::require(PyDict_DelItem(notes.ptr(), key.ptr()));
    if (PyErr_GivenExceptionMatches(error.ptr(), PyExc_ModuleNotFoundError)) {
        py::object name = py::getattr(error, "name", py::none());
        if (!PyUnicode_Check(name.ptr())) return;
        notes[key] = py::make_tuple(failing, "module", name, py::none());
    } else if (Py_IS_TYPE(error.ptr(), reinterpret_cast<PyTypeObject*>(PyExc_ImportError))) {
        // `from pkg import extra`, with no submodule `extra` yet: the package named, loaded.
        py::object package = py::getattr(error, "name", py::none());
        const std::string missing = compat::missing_from_import_name(error);
        if (!PyUnicode_Check(package.ptr()) || missing.empty()) return;
        py::object loaded = pyutil::loaded_module(py::cast<std::string>(package).c_str());
        if (!loaded || !py::hasattr(loaded, "__path__")) return;
        py::str name(py::cast<std::string>(package) + "." + missing);
        notes[key] = py::make_tuple(failing, "module", name, py::none());
    } else if (PyErr_GivenExceptionMatches(error.ptr(), PyExc_SyntaxError)) {
        py::object file = py::getattr(error, "filename", py::none());
        if (!PyUnicode_Check(file.ptr())) return;
        py::str resolved(objects::resolved_path_of(file));
        // The file's own text: saving it again is the user's next step anyway.
        if (resolved.equal(key)) return;
        notes[key] = py::make_tuple(failing, "file", resolved, state_of(file));
    }
}

bool still_held(py::handle engine, py::handle file) {
    py::object held = engine.attr("patcher").attr("held_files");
    return pyutil::truth(held.attr("__contains__")(py::str(objects::resolved_path_of(file))));
}

py::list files_awaiting(py::handle engine, py::handle path) {
    py::list due;
    py::dict notes = notes_of(engine, false);
    if (py::len(notes) == 0) return due;
    const std::string resolved = objects::resolved_path_of(path);
    bool caches_cleared = false;
    // A snapshot: entries go while it is walked.
    py::list items = py::reinterpret_steal<py::list>(pyutil::require(PyDict_Items(notes.ptr())));
    for (py::handle item : items) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        py::object key = pair[0];
        py::tuple note = pair[1].cast<py::tuple>();
        if (!still_held(engine, note[0])) {
            pyutil::require(PyDict_DelItem(notes.ptr(), key.ptr()));
            continue;
        }
        bool ready = false;
        if (py::str(note[1]).equal(py::str("module"))) {
            // The finders keep a folder's listing while its modification time stays, which a
            // file created within the clock's tick of the failed import does not move.
            if (!caches_cleared) {
                pyutil::import_module("importlib").attr("invalidate_caches")();
                caches_cleared = true;
            }
            ready = found_in(note[2], resolved);
        } else {
            ready = py::str(note[2]).equal(py::str(resolved)) &&
                    !state_of(path).equal(py::reinterpret_borrow<py::object>(note[3]));
        }
        if (!ready) continue;
        pyutil::require(PyDict_DelItem(notes.ptr(), key.ptr()));
        due.append(note[0]);
    }
    return due;
}

}  // namespace tolcore::core
