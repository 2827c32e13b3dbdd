// The code a live module runs. With frame reloading (the engine has a frame instrumenter) it is
// compiled from the instrumented syntax tree and kept in the bytecode cache, from which a later
// load of the unchanged text takes it without parsing or instrumenting again; without, the text
// is compiled plainly, and kept as the interpreter keeps it, in its `__pycache__` file: a file
// written for the very text the module's table was read from (or that a module keeping its
// source read) serves without compiling. A script run as the program's main module has no such
// file, as under python3. The main module, when
// its body holds main tests, is compiled with the engine's stand-in in them (main_guards.hpp);
// code holding the stand-in is kept in no cache. A syntax tree nests deeper when compiled than
// its text: where the marked or instrumented tree is beyond the compiler's limit, the module
// runs its plain code, as python3 runs it.
#include <optional>
#include <string_view>

#include "tolcore/code_tools/ast_tools.hpp"
#include "tolcore/code_tools/compile_exec.hpp"
#include "tolcore/code_tools/interpreter_pyc.hpp"
#include "tolcore/objects/module/bytecode_cache.hpp"
#include "tolcore/objects/module/main_guards.hpp"
#include "tolcore/objects/module/module.hpp"
#include "tolcore/objects/module/module_services.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/source_index/module_node.hpp"

namespace tolcore::objects {

namespace {

// The state of the file that `symbol`, the module's table, was read from: known when the table
// is that of the module's source node (a table handed over by a reload is not).
std::optional<code_tools::SourceStamp> read_stamp(py::handle module_node, py::handle symbol) {
    if (!py::isinstance<source_index::ModuleNode>(module_node)) return std::nullopt;
    auto& node = module_node.cast<source_index::ModuleNode&>();
    if (!node.symbol || !py::cast(node.table()).is(symbol)) return std::nullopt;
    return node.read_stamp();
}

// The plain code of the text `text()` gives; with the stamp of the file state it was read in,
// through the interpreter's own compiled file for that state (at `cache_file` when it is
// known), which needs no text.
template <class Text>
py::object plain_code(const py::str& filename, Text&& text,
                      std::optional<code_tools::SourceStamp> stamp,
                      py::handle cache_file = py::handle()) {
    if (stamp) {
        py::object stored = code_tools::read_interpreter_pyc(filename, *stamp, cache_file);
        if (!stored.is_none()) return stored;
    }
    py::object code = code_tools::compile_for_load(text(), filename);
    if (stamp) code_tools::write_interpreter_pyc(filename, code, *stamp, cache_file);
    return code;
}

// Where the import system put the module's compiled file (`__cached__`, set before its body
// runs), or null.
py::object cache_file_of(py::handle module) {
    if (!PyModule_Check(module.ptr())) return py::object();
    PyObject* cached =
        PyDict_GetItemWithError(PyModule_GetDict(module.ptr()), pyutil::name<"__cached__">().ptr());
    if (!cached && PyErr_Occurred()) throw py::error_already_set();
    if (!cached || !PyUnicode_Check(cached)) return py::object();
    return py::reinterpret_borrow<py::object>(cached);
}

// The code compiled from a syntax tree (marked or instrumented), or None where the tree nests
// beyond the compiler's limit: compiling a tree nests deeper than compiling its text.
template <class Compile>
py::object within_limit(Compile&& compile) {
    try {
        return compile();
    } catch (py::error_already_set& e) {
        if (!code_tools::is_compiler_limit(e)) throw;
        return py::none();
    }
}

// Whether source bytes spell "__main__" anywhere: a text that does not holds no main test to
// mark, and is not parsed for one.
bool names_main(py::handle data) {
    std::string_view bytes(PyBytes_AS_STRING(data.ptr()), size_t(PyBytes_GET_SIZE(data.ptr())));
    return bytes.find("__main__") != std::string_view::npos;
}

}  // namespace

py::object Module::get_code() {
    py::str filename(path);
    py::object instrumenter = module_services::frame_instrumenter();
    if (keeps_source() && instrumenter.is_none()) {
        // A main module that kept its text marks its main tests in a tree of the kept bytes;
        // its model is built later (at its first main test, once its body has returned, or
        // when a look-up needs it).
        if (!main_stand_in.is_none() && names_main(kept_->data)) {
            py::object tree = code_tools::parse(kept_->data, filename, py::str("exec"));
            if (mark_main_tests(tree)) {
                py::object code =
                    within_limit([&] { return code_tools::compile_for_load(tree, filename); });
                if (!code.is_none()) return with_stand_in(code, main_stand_in);
            }
        }
        // The bytes themselves, as the interpreter compiles a source file: their encoding is
        // read as it reads it. Like python3, the main module's code is compiled at each start.
        std::optional<code_tools::SourceStamp> stamp;
        if (name != "__main__")
            stamp = code_tools::SourceStamp{kept_->mtime, kept_->mtime_ns, kept_->size};
        return plain_code(
            filename, [this] { return kept_->data; }, stamp, cache_file_of(py_obj));
    }
    py::object symbol = require_symbol();
    if (!main_stand_in.is_none()) {
        // A fresh tree: marking and instrumenting rewrite the tree they are given.
        py::object tree = code_tools::parse(source_text(), filename, py::str("exec"));
        if (mark_main_tests(tree)) {
            py::object code = within_limit([&] {
                return instrumenter.is_none() ? code_tools::compile_for_load(tree, filename)
                                              : instrumenter.attr("inject_module")(symbol, tree);
            });
            // Else the module runs its plain code: its source model is complete once its body
            // has run.
            if (!code.is_none()) return with_stand_in(code, main_stand_in);
        }
    }
    if (instrumenter.is_none()) {
        std::optional<code_tools::SourceStamp> stamp;
        if (name != "__main__") stamp = read_stamp(module_node, symbol);
        return plain_code(
            filename, [this] { return source_text(); }, stamp);
    }

    py::object cache = registry.attr("cache");
    py::object entry = cache.attr("get")(symbol.attr("path"));
    // An entry names the text it was compiled from: a hit for that very text needs no parse.
    if (!entry.is_none() && describes(entry, symbol)) return entry.attr("load_code")();
    // A fresh tree: the instrumenter rewrites the tree it is given.
    py::object tree = code_tools::parse(source_text(), filename, py::str("exec"));
    py::object code =
        within_limit([&] { return instrumenter.attr("inject_module")(symbol, tree); });
    // Else the module runs as python3 runs it, without restart prologues.
    if (code.is_none()) return code_tools::compile_source(source_text(), filename, py::str("exec"));
    cache.attr("put")(cached_code_for(symbol, code));
    return code;
}

py::object Module::ran_code() {
    if (code || !released_code_) return code;
    // The text it ran: the kept bytes, or the model's text once it is built from them.
    py::object text = keeps_source() ? kept_->data : source_text();
    return code_tools::compile_source(text, py::str(path), py::str("exec"));
}

}  // namespace tolcore::objects
