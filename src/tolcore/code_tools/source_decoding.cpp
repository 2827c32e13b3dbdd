#include "tolcore/code_tools/source_decoding.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "tolcore/code_tools/compile_exec.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::code_tools {

namespace {

// Valid UTF-8 as str.decode("utf-8") judges it (surrogates refused).
bool is_utf8(std::string_view bytes) {
    // Most sources are ASCII, which needs no decoding to tell: eight bytes at a time.
    uint64_t high = 0;
    size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        uint64_t word;
        std::memcpy(&word, bytes.data() + at, 8);
        high |= word;
    }
    for (; at < bytes.size(); ++at) high |= static_cast<unsigned char>(bytes[at]);
    if (!(high & 0x8080808080808080u)) return true;
    PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), Py_ssize_t(bytes.size()), "strict");
    if (!text) {
        PyErr_Clear();
        return false;
    }
    Py_DECREF(text);
    return true;
}

// No byte-order mark and no encoding declaration (a comment naming a coding on one of the first
// two lines): the interpreter reads the bytes as UTF-8.
bool declares_no_encoding(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xef\xbb\xbf") return false;
    size_t first = bytes.find('\n');
    size_t second = first == std::string_view::npos ? first : bytes.find('\n', first + 1);
    return bytes.substr(0, second).find("coding") == std::string_view::npos;
}

// The line ends as decode_source leaves them: "\r\n" and a lone "\r" become "\n", and a "\r"
// that ends the bytes is dropped (its newline decoder holds it back, waiting for a "\n" that
// never comes). A carriage return is never part of a longer UTF-8 sequence.
std::string translated_line_ends(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\r') {
            out.push_back(bytes[i]);
            continue;
        }
        if (i + 1 == bytes.size()) break;
        out.push_back('\n');
        if (bytes[i + 1] == '\n') ++i;
    }
    return out;
}

// The declared encoding of bytes that declare one: that of their coding line (or UTF-8 for a
// byte-order mark without one), as the tokenize library reads it; empty when it cannot tell.
std::string declared_encoding(py::handle data, std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xef\xbb\xbf" && declares_no_encoding(bytes.substr(3)))
        return "utf-8-sig";
    try {
        py::object lines = pyutil::import_module("io").attr("BytesIO")(data).attr("readline");
        return pyutil::import_module("tokenize")
            .attr("detect_encoding")(lines)[py::int_(0)]
            .cast<std::string>();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return {};
    }
}

// Whether the compiler takes the bytes as an imported module's source: its tokenizer decodes
// the tokens it reads, and skips a comment's bytes undecoded, so UTF-8 that does not decode
// inside comments alone compiles (python3 imports such a file; it refuses it as a script). The
// compiler's warnings are the engine's here: the module's load shows them, once.
bool compiler_takes(py::handle data) {
    try {
        compile_source(data, py::str("<source>"), py::str("exec"));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return false;
    }
    return true;
}

// The text of UTF-8 source bytes that do not decode but that the compiler takes: each byte that
// does not decode, all of them in comments, reads as U+FFFD, and the line ends are made "\n".
// Null for bytes of another encoding, or that the compiler refuses too.
py::object text_of_undecoded_comments(py::handle data) {
    std::string_view bytes(PyBytes_AS_STRING(data.ptr()), size_t(PyBytes_GET_SIZE(data.ptr())));
    std::string encoding = declares_no_encoding(bytes) ? "utf-8" : declared_encoding(data, bytes);
    if (encoding != "utf-8" && encoding != "utf-8-sig") return py::object();
    if (!compiler_takes(data)) return py::object();
    if (encoding == "utf-8-sig" && bytes.substr(0, 3) == "\xef\xbb\xbf") bytes.remove_prefix(3);
    std::string translated = translated_line_ends(bytes);
    PyObject* text =
        PyUnicode_DecodeUTF8(translated.data(), Py_ssize_t(translated.size()), "replace");
    if (!text) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

}  // namespace

bool reads_as_utf8(std::string_view bytes) {
    return declares_no_encoding(bytes) && is_utf8(bytes);
}

py::str decode_source(py::handle data) {
    auto interpreters = [&] {
        try {
            return py::str(pyutil::import_module("importlib.util").attr("decode_source")(data));
        } catch (py::error_already_set& e) {
            if (!PyBytes_Check(data.ptr()) || !is_undecodable(e)) throw;
            py::object text = text_of_undecoded_comments(data);
            if (!text) throw;
            return py::str(text);
        }
    };
    if (!PyBytes_Check(data.ptr())) return interpreters();
    std::string_view bytes(PyBytes_AS_STRING(data.ptr()), size_t(PyBytes_GET_SIZE(data.ptr())));
    if (!declares_no_encoding(bytes)) return interpreters();
    std::string translated;
    if (bytes.find('\r') != std::string_view::npos) {
        translated = translated_line_ends(bytes);
        bytes = translated;
    }
    // Line ends alone changed: the bytes are UTF-8 exactly when the text is.
    PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), Py_ssize_t(bytes.size()), "strict");
    if (!text) {
        PyErr_Clear();
        return interpreters();  // its own error for bytes that do not decode
    }
    return py::reinterpret_steal<py::str>(text);
}

void refuse_undecodable_script(py::handle data, py::handle filename) {
    if (!PyBytes_Check(data.ptr())) return;
    std::string_view bytes(PyBytes_AS_STRING(data.ptr()), size_t(PyBytes_GET_SIZE(data.ptr())));
    if (!declares_no_encoding(bytes) || is_utf8(bytes)) return;
    PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), Py_ssize_t(bytes.size()), "strict");
    if (text) {
        Py_DECREF(text);
        return;
    }
    py::error_already_set decoding;
    Py_ssize_t start = 0;
    if (PyUnicodeDecodeError_GetStart(decoding.value().ptr(), &start) < 0) PyErr_Clear();
    // The line the file tokenizer was reading: line ends are "\n", "\r\n" or a lone "\r".
    long line = 1;
    for (size_t i = 0; i < size_t(start) && i < bytes.size(); ++i)
        if (bytes[i] == '\n' ||
            (bytes[i] == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n')))
            ++line;
    char bad[8];
    std::snprintf(bad, sizeof bad, "%.2x", static_cast<unsigned char>(bytes[size_t(start)]));
    pyutil::raise(PyExc_SyntaxError,
                  "Non-UTF-8 code starting with '\\x" + std::string(bad) + "' in file " +
                      py::str(filename).cast<std::string>() + " on line " + std::to_string(line) +
                      ", but no encoding declared; see https://peps.python.org/pep-0263/ for "
                      "details");
}

bool is_undecodable(const py::error_already_set& failure) {
    if (failure.matches(PyExc_UnicodeError)) return true;
    if (!failure.matches(PyExc_SyntaxError)) return false;
    // The tokenize library's own refusal of a declaration (a byte-order mark beside a coding
    // line of another codec) carries no line, where the compiler's syntax errors carry one.
    py::object line = py::getattr(failure.value(), "lineno", py::none());
    if (line.is_none()) return true;
    PyObject* context = PyException_GetContext(failure.value().ptr());  // new reference
    bool decoding = context && (PyErr_GivenExceptionMatches(context, PyExc_UnicodeError) ||
                                PyErr_GivenExceptionMatches(context, PyExc_LookupError));
    Py_XDECREF(context);
    return decoding;
}

py::error_already_set as_compiler_reports(py::handle data, py::handle filename,
                                          py::error_already_set failure) {
    if (!PyBytes_Check(data.ptr())) return failure;
    try {
        compile_source(data, filename, py::str("exec"));
    } catch (py::error_already_set& e) {
        // The compiler's refusal is python3's: also the ValueError of a NUL byte, which it
        // finds before it decodes anything.
        if (!e.matches(PyExc_Exception)) throw;
        return std::move(e);
    }
    return failure;
}

}  // namespace tolcore::code_tools
