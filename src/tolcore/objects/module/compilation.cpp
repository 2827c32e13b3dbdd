// The code a live module runs. With frame reloading (the engine has a frame instrumenter) it is
// compiled from the instrumented syntax tree and kept in the bytecode cache, from which a later
// load of the unchanged text takes it without parsing or instrumenting again; without, the text
// is compiled plainly and the cache is not used.
#include "tolcore/code_tools/ast_tools.hpp"
#include "tolcore/code_tools/compile_exec.hpp"
#include "tolcore/objects/module/bytecode_cache.hpp"
#include "tolcore/objects/module/module.hpp"
#include "tolcore/objects/module/module_services.hpp"

namespace tolcore::objects {

py::object Module::get_code() {
    py::object symbol = require_symbol();
    py::str filename(path);
    py::object instrumenter = module_services::frame_instrumenter();
    if (instrumenter.is_none())
        return code_tools::compile_source(source_text(), filename, py::str("exec"));

    py::object cache = registry.attr("cache");
    py::object entry = cache.attr("get")(symbol.attr("path"));
    // An entry names the text it was compiled from: a hit for that very text needs no parse.
    if (!entry.is_none() && describes(entry, symbol)) return entry.attr("load_code")();
    // A fresh tree: the instrumenter rewrites the tree it is given.
    py::object tree = code_tools::parse(source_text(), filename, py::str("exec"));
    py::object code = instrumenter.attr("inject_module")(symbol, tree);
    cache.attr("put")(cached_code_for(symbol, code));
    return code;
}

}  // namespace tolcore::objects
