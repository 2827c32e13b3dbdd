/*
 * Splits paths and glob patterns into parts and converts between Python strings and code points.
 * One template does the splitting for both text and bytes; the C++ function explode and the Python
 * functions share it. The separators come from Python's os module: the module body stores them,
 * and separators() makes the module first when they are not there yet, so C++ callers need no
 * set-up call.
 */
#include "tolcore/watcher/glob_pathutils.hpp"

#include <algorithm>

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"

namespace tolcore::watcher::globmatch {

namespace {

// Deliberately leaked: computed once, when the module is made.
std::u32string* separator_chars = nullptr;

// Cuts the last part off `rest` on each turn until only a root or a single part is left. For
// "a//b/" it collects "", "b" and "a", then reverses them into "a", "b", "".
template <typename S>
void explode_into(const S& path, const S& seps, std::vector<S>& out) {
    // The split is applied from the right; the parts are collected in reverse.
    std::vector<S> reversed;
    S rest = path;
    while (true) {
        const auto last = rest.find_last_of(seps);
        const size_t cut = last == S::npos ? 0 : last + 1;
        S head = rest.substr(0, cut), tail = rest.substr(cut);
        // A head made of separators only is the root and keeps them all.
        if (head.find_first_not_of(seps) != S::npos) head.erase(head.find_last_not_of(seps) + 1);
        // Either no separator is left, or `rest` is only separators; splitting such a root again
        // would give the same head forever.
        if (head.empty() || (tail.empty() && head == rest)) {
            // An empty tail is dropped beside a root, so "/" gives one part, but kept when there
            // is no head, so the empty path still gives one.
            if (!tail.empty() || head.empty()) reversed.push_back(std::move(tail));
            if (!head.empty()) reversed.push_back(std::move(head));
            break;
        }
        reversed.push_back(std::move(tail));
        rest = std::move(head);
    }
    out.assign(std::make_move_iterator(reversed.rbegin()),
               std::make_move_iterator(reversed.rend()));
}

// explode_path(path): text or bytes (or a path object, through os.fspath).
py::tuple explode_path(py::handle path) {
    py::object value = pyutil::require_new(PyOS_FSPath(path.ptr()));
    py::list parts;
    if (PyBytes_Check(value.ptr())) {
        std::string seps;
        // The cast keeps one byte per separator, enough for ASCII ones such as "/" and "\".
        for (char32_t c : separators()) seps.push_back(static_cast<char>(c));
        std::vector<std::string> out;
        explode_into(std::string(py::bytes(value)), seps, out);
        for (auto& part : out) parts.append(py::bytes(part));
    } else {
        for (auto& part : explode(code_points(value))) parts.append(from_code_points(part));
    }
    return py::tuple(parts);
}

void body(py::module_& m) {
    py::module_ os = pyutil::import_module("os");
    py::str seps = os.attr("sep");
    if (!os.attr("altsep").is_none()) seps = py::str(seps + py::str(os.attr("altsep")));
    // A string already stored is kept, so references handed out by separators() stay valid.
    if (!separator_chars) separator_chars = new std::u32string(code_points(seps));
    m.attr("SEPARATORS") = seps;
    m.def("explode_path", &explode_path, py::arg("path"),
          "The parts of a path or pattern, first to last.");
    // The whole path is split at the call; only the handing out is one by one.
    m.def(
        "iexplode_path", [](py::handle path) { return py::iter(explode_path(path)); },
        py::arg("path"), "Produces the parts of a path or pattern one by one.");
}

}  // namespace

py::module_ pathutils_module() {
    return pyutil::submodule("watcher.globmatch.pathutils", &body);
}

const std::u32string& separators() {
    if (!separator_chars) pathutils_module();
    return *separator_chars;
}

std::vector<std::u32string> explode(const std::u32string& path) {
    std::vector<std::u32string> out;
    explode_into(path, separators(), out);
    return out;
}

// The copy has one unit per code point whatever the string's internal width, so lone surrogates
// pass through unchanged. The buffer belongs to this function and is freed once copied.
std::u32string code_points(py::handle text) {
    if (!PyUnicode_Check(text.ptr())) pyutil::raise(PyExc_TypeError, "expected str");
    Py_UCS4* data = PyUnicode_AsUCS4Copy(text.ptr());
    if (!data) throw py::error_already_set();
    std::u32string result(reinterpret_cast<char32_t*>(data),
                          static_cast<size_t>(PyUnicode_GET_LENGTH(text.ptr())));
    PyMem_Free(data);
    return result;
}

py::str from_code_points(const std::u32string& text) {
    return py::reinterpret_steal<py::str>(pyutil::require(
        PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, text.data(), Py_ssize_t(text.size()))));
}

}  // namespace tolcore::watcher::globmatch
