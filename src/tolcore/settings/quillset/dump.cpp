/*
 * Turns the root's environment mapping into lines of text and writes them to the given path,
 * encoding them before the file system is changed.
 */
#include "tolcore/settings/quillset/dump.hpp"

#include "tolcore/pyutil/files.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"

namespace tolcore::settings::quillset {

using namespace pybind11::literals;
using pyutil::name;

void group_dump(py::object self, py::object path_arg) {
    py::object path = pyutil::import_module("pathlib").attr("Path")(path_arg);
    py::object env_vars = self.attr(name<"_root">()).attr(name<"_get_env_vars">())();
    py::list lines;
    py::object format = pyutil::import_module("builtins").attr("format");
    for (auto item : env_vars.attr("items")()) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        lines.append(py::str("{}=\"{}\"").format(format(kv[0], ""), format(kv[1], "")));
    }
    // The newline goes only between lines, so the text does not end with one, and an empty mapping
    // gives an empty file.
    py::str content = py::str("\n").attr("join")(lines);
    py::bytes data = content.attr("encode")("utf-8");

    path.attr("parent").attr("mkdir")("parents"_a = true, "exist_ok"_a = true);
    pyutil::write_file_atomically(path, data);
}

}  // namespace tolcore::settings::quillset
