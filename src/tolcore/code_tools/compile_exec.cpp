#include "tolcore/code_tools/compile_exec.hpp"

#include <cstring>

#include "tolcore/compat.hpp"

#include "tolcore/code_tools/quiet_scopes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/recursion_room.hpp"

namespace tolcore::code_tools {

void add_compile_exec(py::module_& m) {
    m.def(
        "compile_source",
        [](py::object source, py::object filename, py::object mode) {
            return compile_source(source, filename, mode);
        },
        py::arg("source"), py::arg("filename"), py::arg("mode"),
        "Compiles source text or a syntax tree into a code object, quietly.");
    m.def(
        "load_code",
        [](py::object code, py::object globals, py::object locals) {
            load_code(code, globals, locals);
        },
        py::arg("code"), py::arg("globals") = py::none(), py::arg("locals") = py::none(),
        "Runs a code object in the given namespaces, quietly and untraced.");
}

namespace {

// Whether `compile` is the interpreter's own built-in, not a replacement of it.
bool is_builtin_compile(py::handle compile, py::handle builtins) {
    if (!PyCFunction_Check(compile.ptr()) || PyCFunction_GET_SELF(compile.ptr()) != builtins.ptr())
        return false;
    return std::strcmp(reinterpret_cast<PyCFunctionObject*>(compile.ptr())->m_ml->ml_name,
                       "compile") == 0;
}

py::object compile_alone(py::handle source, py::handle filename, py::handle mode) {
    // Looked up at each call (tests patch it). Called from C++, compile() would otherwise take
    // the future flags of whatever Python frame happens to be innermost.
    py::module_ builtins = pyutil::import_module("builtins");
    py::object compile = builtins.attr("compile");
    // The program's limit bounds how deeply its text may nest, as when python3 compiles it.
    pyutil::ProgramLimit limit;
    // A module's text goes to the compiler's own entry, as python3 compiles a file.
    if (is_builtin_compile(compile, builtins) &&
        (PyBytes_Check(source.ptr()) || PyUnicode_Check(source.ptr())) &&
        PyUnicode_Check(filename.ptr()) && PyUnicode_Check(mode.ptr()) &&
        PyUnicode_CompareWithASCIIString(mode.ptr(), "exec") == 0)
        return pyutil::require_new(compat::compile_module_text(source.ptr(), filename.ptr()));
    return compile(source, filename, mode, py::arg("dont_inherit") = true);
}

}  // namespace

py::object compile_source(py::handle source, py::handle filename, py::handle mode) {
    return run_quietly(false, [&] { return compile_alone(source, filename, mode); });
}

py::object compile_for_load(py::handle source, py::handle filename) {
    return compile_alone(source, filename, py::str("exec"));
}

bool refuses_source(const py::error_already_set& failure) {
    // A NUL character is a ValueError before 3.12, like the UnicodeError of undecodable bytes.
    return failure.matches(PyExc_SyntaxError) || failure.matches(PyExc_ValueError) ||
           is_compiler_limit(failure);
}

bool is_compiler_limit(const py::error_already_set& failure) {
    return failure.matches(PyExc_RecursionError) || failure.matches(PyExc_MemoryError);
}

void load_code(py::handle code, py::handle globals, py::handle locals) {
    // exec() without globals would run in the namespace of whichever Python frame called us.
    if (!PyDict_Check(globals.ptr()))
        pyutil::raise(PyExc_TypeError, "load_code() needs a dict as its global namespace");
    run_quietly(true, [&] {
        pyutil::ProgramLimit limit;
        pyutil::import_module("builtins").attr("exec")(code, globals, locals);
        return py::none();
    });
}

}  // namespace tolcore::code_tools
