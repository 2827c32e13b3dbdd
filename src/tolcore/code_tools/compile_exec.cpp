#include "tolcore/code_tools/compile_exec.hpp"

#include "tolcore/code_tools/quiet_scopes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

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

py::object compile_alone(py::handle source, py::handle filename, py::handle mode) {
    // Looked up at each call (tests patch it). Called from C++, compile() would otherwise take
    // the future flags of whatever Python frame happens to be innermost.
    py::object compile = pyutil::import_module("builtins").attr("compile");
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
        pyutil::import_module("builtins").attr("exec")(code, globals, locals);
        return py::none();
    });
}

}  // namespace tolcore::code_tools
