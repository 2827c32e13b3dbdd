#include "tolcore/utils/error_output.hpp"

#include "tolcore/compat.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/exclusive_span.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/utils/colors.hpp"
#include "tolcore/utils/common.hpp"
#include "tolcore/utils/runtime_services.hpp"
#include "tolcore/utils/scope.hpp"

#include <frameobject.h>

#include <string>
#include <vector>

namespace tolcore::utils {

namespace {

// Entry frames of the engine scopes of this thread, innermost last (strong references; the
// first entry may be null when the engine took over with no Python frame on the thread).
thread_local std::vector<PyObject*> engine_entries;

py::object sys_attr(const char* name) {
    PyObject* obj = PySys_GetObject(name);
    return obj ? py::reinterpret_borrow<py::object>(obj) : py::object(py::none());
}

void set_sys_attr(const char* name, py::handle value) {
    pyutil::require(PySys_SetObject(name, value.ptr()));
}

// Restores in a destructor: an error there cannot propagate, so it is reported as unraisable.
template <typename F>
void restore_quietly(F&& f) {
    try {
        f();
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("restoring a standard-error scope");
    }
}

// Directories of the interpreter's library and of installed packages, each ending in "/":
// their frames write on behalf of whoever called them. Looked up on first use and kept.
pyutil::LazyValue library_prefixes;

py::object make_library_prefixes(py::module_&) {
    py::list out;
    auto add = [&](py::handle path) {
        if (path.is_none()) return;
        std::string p = py::cast<std::string>(py::str(path));
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        out.append(py::str(p + "/"));
    };
    py::dict paths = pyutil::import_module("sysconfig").attr("get_paths")();
    for (const char* key : {"stdlib", "platstdlib", "purelib", "platlib"})
        if (paths.contains(key)) add(paths[key]);
    auto site = pyutil::import_module("site");
    if (py::hasattr(site, "getsitepackages"))
        for (auto p : site.attr("getsitepackages")()) add(p);
    if (py::hasattr(site, "getusersitepackages")) add(site.attr("getusersitepackages")());
    return py::tuple(out);
}

bool in_library(py::handle file) {
    for (py::handle prefix : library_prefixes.get())
        if (pyutil::require(PyUnicode_Tailmatch(file.ptr(), prefix.ptr(), 0, PY_SSIZE_T_MAX, -1)))
            return true;
    return false;
}

// The folder that holds the launcher package's __init__, read at the time of the write.
std::string product_dir() {
    py::object modules = pyutil::import_module("sys").attr("modules");
    if (!modules.contains("tolvane")) return {};
    py::object file = py::getattr(modules["tolvane"], "__file__", py::none());
    if (file.is_none()) return {};
    return py::cast<std::string>(pyutil::import_module("os.path").attr("dirname")(file)) + "/";
}

enum class FrameOwner { library, patched, product, user };

FrameOwner owner_of(PyFrameObject* frame) {
    if (is_patched_frame(reinterpret_cast<PyObject*>(frame))) return FrameOwner::patched;
    auto code =
        py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(PyFrame_GetCode(frame)));
    py::handle filename = compat::code_filename(reinterpret_cast<PyCodeObject*>(code.ptr()));
    std::string file = py::cast<std::string>(filename);
    if (file.starts_with("<frozen ") || in_library(filename)) return FrameOwner::library;
    std::string product = product_dir();
    if (!product.empty() && product != "/" && file.starts_with(product)) return FrameOwner::product;
    return FrameOwner::user;
}

// Whether a write made now on this thread is the engine's own noise.
bool write_is_engine_noise() {
    if (engine_entries.empty()) return false;
    PyObject* entry = engine_entries.back();
    PyFrameObject* frame = PyEval_GetFrame();
    Py_XINCREF(frame);
    bool drop = true;
    while (frame) {
        if (reinterpret_cast<PyObject*>(frame) == entry) break;
        FrameOwner owner = owner_of(frame);
        if (owner == FrameOwner::user) {
            drop = false;
            break;
        }
        if (owner == FrameOwner::product) break;
        PyFrameObject* back = PyFrame_GetBack(frame);
        Py_DECREF(frame);
        frame = back;
    }
    Py_XDECREF(frame);
    return drop;
}

py::object real_stderr() {
    return sys_attr("__stderr__");
}

}  // namespace

py::object make_stderr_proxy_class(py::module_& m) {
    auto none = [](py::object) { return py::none(); };
    pyutil::ClassBuilder b(m, "StderrProxy",
                           py::make_tuple(pyutil::import_module("typing").attr("TextIO")));
    b.doc("Standard error that drops the engine's own noise and passes everything else on.");
    b.def_property("mode", [](py::object) { return py::str(""); });
    b.def_property("name", [](py::object) { return py::str("std"); });
    b.def("close", none);
    b.def_property("closed", [](py::object) { return false; });
    // The real stream's descriptor and buffer: code that flushes or duplicates sys.stderr acts on
    // what the user sees.
    b.def("fileno", [](py::object) { return real_stderr().attr("fileno")(); });
    b.def("flush", [](py::object) {
        real_stderr().attr("flush")();
        return py::none();
    });
    b.def("isatty", [](py::object) { return false; });
    b.def(
        "read", [](py::object, py::object) { return py::none(); }, py::arg("n") = -1);
    b.def("readable", none);
    b.def(
        "readline", [](py::object, py::object) { return py::none(); }, py::arg("limit") = -1);
    b.def(
        "readlines", [](py::object, py::object) { return py::none(); }, py::arg("hint") = -1);
    b.def(
        "seek", [](py::object, py::object, py::object) { return py::none(); }, py::arg("offset"),
        py::arg("whence") = 0);
    b.def("seekable", none);
    b.def("tell", none);
    b.def(
        "truncate", [](py::object, py::object) { return py::none(); },
        py::arg("size") = py::none());
    b.def("writable", [](py::object) { return true; });
    b.def(
        "writelines",
        [](py::object self, py::object lines) {
            py::object write = self.attr("write");
            for (auto line : lines) write(line);
            return py::none();
        },
        py::arg("lines"));
    b.def("__enter__", none);
    b.def("__exit__", [](py::object, py::args, py::kwargs) { return py::none(); });
    b.def("__iter__", none);
    b.def("__next__", none);
    b.def(
        "write",
        [](py::object, py::object text) -> py::object {
            if (write_is_engine_noise()) return py::int_(0);
            return real_stderr().attr("write")(text);
        },
        py::arg("text"));
    b.def_property("buffer", [](py::object) -> py::object { return real_stderr().attr("buffer"); });
    b.def_property("encoding",
                   [](py::object) -> py::object { return real_stderr().attr("encoding"); });
    b.def_property("line_buffering",
                   [](py::object) { return py::bool_(real_stderr().attr("line_buffering")); });
    b.def_property("errors", [](py::object) { return py::none(); });
    b.def_property("newlines",
                   [](py::object) -> py::object { return real_stderr().attr("newlines"); });
    return b.build();
}

namespace {

py::object proxy_class() {
    return common_module().attr("StderrProxy");
}

void push_engine_entry() {
    PyObject* frame = reinterpret_cast<PyObject*>(PyEval_GetFrame());
    Py_XINCREF(frame);
    engine_entries.push_back(frame);
}

void pop_engine_entry() {
    if (engine_entries.empty()) return;
    PyObject* frame = engine_entries.back();
    engine_entries.pop_back();
    Py_XDECREF(frame);
}

py::object do_nothing(py::args, py::kwargs) {
    return py::none();
}

}  // namespace

EngineScope::EngineScope() {
    push_engine_entry();
}

EngineScope::~EngineScope() {
    pop_engine_entry();
}

FilteredStderr::FilteredStderr() : saved_(sys_attr("stderr")) {
    set_sys_attr("stderr", proxy_class()());
}

FilteredStderr::~FilteredStderr() {
    restore_quietly([&] { set_sys_attr("stderr", saved_); });
}

DirectStderr::DirectStderr() : saved_(sys_attr("stderr")) {
    set_sys_attr("stderr", real_stderr());
}

DirectStderr::~DirectStderr() {
    restore_quietly([&] { set_sys_attr("stderr", saved_); });
}

PatchedWarnings::PatchedWarnings() {
    auto warnings = pyutil::import_module("warnings");
    saved_ = warnings.attr("warn");
    warnings.attr("warn") = py::cpp_function(&do_nothing, py::name("warn"));
}

PatchedWarnings::~PatchedWarnings() {
    restore_quietly([&] { pyutil::import_module("warnings").attr("warn") = saved_; });
}

bool is_patched_frame(py::handle frame) {
    py::object globals = frame.attr("f_globals");
    return globals.contains("__zt__patched__");
}

namespace {

py::object error_stream() {
    return runtime_services::test_kind_is("unit") ? sys_attr("stderr") : real_stderr();
}

// Writes `data` to the file descriptor; what it cannot take (its reader went away) is lost.
void write_to_descriptor(long descriptor, py::bytes data) {
    try {
        py::object os = pyutil::import_module("os");
        while (py::len(data) > 0) {
            py::int_ written = os.attr("write")(descriptor, data);
            data = data[py::slice(written.cast<py::ssize_t>(), py::len(data), 1)].cast<py::bytes>();
        }
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
}

// The file descriptor of a text stream over one, or -1.
long descriptor_of(py::handle stream) {
    py::object io = pyutil::import_module("io");
    if (!py::isinstance(stream, io.attr("TextIOWrapper"))) return -1;
    return stream_descriptor(stream);
}

// Writes `text` to the error stream. A text stream over a file descriptor passes on what it
// holds first, and the text then goes to the descriptor itself: a text that the file cannot take
// (its reader went away) is lost, where the stream's buffer would keep it and fail the program's
// later writes and its end (python3 ends with 120 when standard error cannot be flushed). A
// stream that cannot take the text (the program closed `sys.stderr`, whose file descriptor stays
// open, or set it to None) gives way to the process's standard error itself, as python3 writes
// there an error it cannot show on `sys.stderr`; where that is gone too, the text is lost:
// showing an error never raises one of its own.
void write_error_text(py::handle stream, py::handle text) {
    try {
        if (!stream.is_none()) {
            long descriptor = descriptor_of(stream);
            if (descriptor < 0) {
                stream.attr("write")(text);
                stream.attr("flush")();
                return;
            }
            stream.attr("flush")();
            py::object errors = py::getattr(stream, "errors", py::none());
            write_to_descriptor(descriptor, py::str(text).attr("encode")(
                                                stream.attr("encoding"),
                                                errors.is_none() ? py::str("strict") : errors));
            return;
        }
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
    write_to_descriptor(2, py::str(text).attr("encode")("utf-8", "backslashreplace"));
}

}  // namespace

long stream_descriptor(py::handle stream) {
    try {
        py::object fileno = stream.attr("fileno")();
        return PyLong_Check(fileno.ptr()) ? fileno.cast<long>() : -1;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return -1;
    }
}

void print_error(py::handle text) {
    if (pyutil::ExclusivePass::defer(
            [line = py::reinterpret_borrow<py::object>(text)] { print_error(line); }))
        return;
    py::str line = py::str(colorize(text, py::make_tuple(255, 0, 0))) + py::str("\n");
    write_error_text(error_stream(), line);
}

void print_program_error(py::handle text) {
    if (pyutil::ExclusivePass::defer(
            [line = py::reinterpret_borrow<py::object>(text)] { print_program_error(line); }))
        return;
    py::object stream = sys_attr("stderr");
    if (stream.is_none() || stream.is(error_stream()) || py::isinstance(stream, proxy_class())) {
        print_error(text);
        return;
    }
    try {
        py::str line(text);
        if (!pyutil::truth(line.attr("endswith")("\n"))) line = line + py::str("\n");
        stream.attr("write")(line);
        stream.attr("flush")();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        print_error(text);
    }
}

void print_notice(py::handle text) {
    if (pyutil::ExclusivePass::defer(
            [line = py::reinterpret_borrow<py::object>(text)] { print_notice(line); }))
        return;
    py::object stream = error_stream();
    if (stream.is_none()) return;
    py::object line = py::str(text) + py::str("\n");
    // Standard error escapes what it cannot encode; a notice shows "?" there instead.
    py::object encoding = py::getattr(stream, "encoding", py::none());
    if (encoding.is_none()) encoding = py::str("ascii");
    try {
        line.attr("encode")(encoding);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_UnicodeEncodeError)) throw;
        line = line.attr("encode")(encoding, "replace").attr("decode")(encoding);
    }
    write_error_text(stream, line);
}

void add_error_output(py::module_& m) {
    library_prefixes.declare(m, "_LIBRARY_PREFIXES", &make_library_prefixes);
    m.def(
        "print_error", [](py::object text) { print_error(text); }, py::arg("text"),
        "Shows an error to the user: red, on the real standard error.");

    // The Python scopes keep what they replace on the scope object itself.
    m.attr("filtered_stderr") = scope_class(
        m, "filtered_stderr", "Standard error drops the engine's own noise for the scope.",
        [](py::object self) {
            py::object saved = sys_attr("stderr");
            py::object proxy = proxy_class()();
            self.attr("_saved") = saved;
            set_sys_attr("stderr", proxy);
            push_engine_entry();
        },
        [](py::object self) {
            pop_engine_entry();
            set_sys_attr("stderr", self.attr("_saved"));
        });
    m.attr("direct_stderr") = scope_class(
        m, "direct_stderr", "Standard error is the real one for the scope.",
        [](py::object self) {
            self.attr("_saved") = sys_attr("stderr");
            set_sys_attr("stderr", real_stderr());
        },
        [](py::object self) { set_sys_attr("stderr", self.attr("_saved")); });
    m.attr("patched_warnings") = scope_class(
        m, "patched_warnings", "warnings.warn does nothing for the scope.",
        [](py::object self) {
            auto warnings = pyutil::import_module("warnings");
            self.attr("_saved") = warnings.attr("warn");
            warnings.attr("warn") = py::cpp_function(&do_nothing, py::name("warn"));
        },
        [](py::object self) {
            pyutil::import_module("warnings").attr("warn") = self.attr("_saved");
        });
}

}  // namespace tolcore::utils
