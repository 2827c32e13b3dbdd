/*
 * Reads every path as text through path_str, then applies the splitting rules in path_parts with
 * plain string calls. normal_path and path_name build on those parts, path_suffix on the name and
 * absolute_path on the normal form, so a change to the splitting reaches them all. pathlib is
 * imported only by make_path, which the getter of path_property calls when it finds text in the
 * instance's dictionary.
 */
#include "tolcore/pyutil/paths.hpp"

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/files.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"

namespace tolcore::pyutil {

std::string path_text(py::handle path) {
    return path_str(path).cast<std::string>();
}

py::str path_str(py::handle path) {
    // os.fsdecode, without the call when the path's file-system form is text already.
    py::object fs = require_new(PyOS_FSPath(path.ptr()));
    if (PyUnicode_Check(fs.ptr())) return py::reinterpret_steal<py::str>(fs.release());
    return import_module("os").attr("fsdecode")(fs);
}

py::object make_path(py::handle text) {
    return import_module("pathlib").attr("Path")(text);
}

py::object make_path(const std::string& text) {
    return make_path(py::str(text));
}

bool is_path(py::handle value) {
    // No path value can exist before pathlib is loaded, so an absent module already answers the
    // question without importing it.
    py::object pathlib = loaded_module("pathlib");
    return pathlib && py::isinstance(value, pathlib.attr("PurePath"));
}

py::list path_parts(py::handle path) {
    py::str text = path_str(path);
    const Py_ssize_t size = PyUnicode_GET_LENGTH(text.ptr());
    // The bounds check lets the root test below ask for positions 1 and 2 even in a text as short
    // as "/".
    auto slash_at = [&](Py_ssize_t i) {
        return i < size && PyUnicode_READ_CHAR(text.ptr(), i) == '/';
    };
    py::list parts;
    if (slash_at(0)) parts.append(py::str(slash_at(1) && !slash_at(2) ? "//" : "/"));
    // "/a//./b/" splits into "", "a", "", ".", "b" and "", which leaves "/", "a", "b". A ".." is
    // kept, since dropping it could change the target behind a symbolic link.
    for (py::handle part : py::list(text.attr("split")("/"))) {
        const Py_ssize_t length = PyUnicode_GET_LENGTH(part.ptr());
        if (length == 0 || (length == 1 && PyUnicode_READ_CHAR(part.ptr(), 0) == '.')) continue;
        parts.append(part);
    }
    return parts;
}

py::str normal_path(py::handle path) {
    py::list parts = path_parts(path);
    if (parts.size() == 0) return py::str(".");
    py::str root("");
    // Only a root can start with a slash here. It is taken out before the join, or "/", "usr",
    // "lib" would become "//usr/lib".
    if (truth(py::str(parts[0]).attr("startswith")("/"))) {
        root = parts[0];
        parts.attr("pop")(0);
    }
    return py::str(root + py::str("/").attr("join")(parts));
}

py::str path_name(py::handle path) {
    py::list parts = path_parts(path);
    if (parts.size() == 0) return py::str("");
    py::str last = parts[parts.size() - 1];
    return truth(last.attr("startswith")("/")) ? py::str("") : last;
}

py::str path_suffix(py::handle path) {
    py::str name = path_name(path);
    const Py_ssize_t size = PyUnicode_GET_LENGTH(name.ptr());
    // The search runs backwards from the end; -1 means no dot and -2 a Python error.
    const Py_ssize_t dot = size > 0 ? PyUnicode_FindChar(name.ptr(), '.', 0, size, -1) : -1;
    if (dot == -2) throw py::error_already_set();
    // ".bashrc" (dot at 0) and "a." (dot at the end) have no suffix; "a.tar.gz" has its last dot
    // at 5 and gives ".gz".
    if (dot <= 0 || dot == size - 1) return py::str("");
    return py::reinterpret_steal<py::str>(require(PyUnicode_Substring(name.ptr(), dot, size)));
}

py::str absolute_path(py::handle path) {
    py::str text = path_str(path);
    if (truth(text.attr("startswith")("/"))) return normal_path(text);
    return normal_path(py::str(working_folder() + py::str("/") + text));
}

py::object path_property(const char* attribute) {
    py::str key(attribute);
    py::object getter = py::cpp_function(
        [key](py::handle self) -> py::object {
            py::dict own = self.attr(name<"__dict__">());
            // The reference is borrowed from the dictionary, and null means either a missing key
            // or an error, told apart by PyErr_Occurred.
            PyObject* kept = PyDict_GetItemWithError(own.ptr(), key.ptr());
            if (!kept) {
                if (PyErr_Occurred()) throw py::error_already_set();
                raise(PyExc_AttributeError,
                      "'" + std::string(py::str(py::type::of(self).attr(name<"__name__">()))) +
                          "' object has no attribute '" + key.cast<std::string>() + "'");
            }
            if (!PyUnicode_Check(kept)) return py::reinterpret_borrow<py::object>(kept);
            py::object path = make_path(py::handle(kept));
            // Storing the Path makes later reads return this same object.
            own[key] = path;
            return path;
        },
        py::name(attribute));
    py::object setter = py::cpp_function(
        [key](py::handle self, py::object value) {
            py::dict own = self.attr(name<"__dict__">());
            own[key] = value;
        },
        py::name(attribute));
    // A property takes precedence over an instance dictionary entry of the same name, so both can
    // share the key.
    return import_module("builtins").attr("property")(getter, setter);
}

py::str stored_path(py::handle owner, const char* attribute) {
    py::dict own = owner.attr(name<"__dict__">());
    py::str key(attribute);
    // Reading the dictionary directly bypasses the getter, which would replace the text with a
    // Path.
    if (own.contains(key)) return path_str(own[key]);
    return path_str(owner.attr(key));
}

}  // namespace tolcore::pyutil
