// Module injection: the code a watched module runs while frame reloading is active. The module's
// syntax tree is instrumented, compiled under the user-code guard, and every code object of it
// is stamped with the fingerprint of the definition it was compiled from (matched by first
// line), the module's own code with the module's. The code is returned; nothing runs. The
// collector pauses meanwhile: the trees hold no cycles, and a collection that their many nodes
// started would walk every object of the program.
#include "tolcore/core/guards.hpp"
#include "tolcore/frame_reload/fingerprints.hpp"
#include "tolcore/frame_reload/frame_services.hpp"
#include "tolcore/frame_reload/instrumentation.hpp"
#include "tolcore/frame_reload/instrumenter.hpp"
#include "tolcore/pyutil/collector_pause.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/recursion_room.hpp"
#include "tolcore/source_model/symbols.hpp"
#include "tolcore/utils/anonymizer.hpp"
#include "tolcore/utils/logger.hpp"

namespace tolcore::frame_reload {

namespace {

// The block symbols of the module by the first line of their span; of two on one line, the
// later one.
py::dict symbols_by_line(py::handle module_symbol) {
    py::dict by_line;
    for (auto item : py::dict(module_symbol.attr("descendants"))) {
        py::handle symbol = item.second;
        if (!py::isinstance<source_model::BlockSymbol>(symbol)) continue;
        by_line[symbol.attr("span").attr("start_line")] = symbol;
    }
    return by_line;
}

}  // namespace

py::object inject_module(py::handle, py::handle module_symbol, py::handle tree) {
    if (services::test_hook_set("fail_injection"))
        pyutil::raise(PyExc_RuntimeError, "Injection Error");
    py::object path = module_symbol.attr("path");
    utils::log_debug(py::str("Injecting ") + utils::anonymize_path(path));
    // A module's worth of prologue trees: no collection should walk them all as they are made.
    pyutil::CollectorPause pause;
    py::object instrumented = instrument_source(tree);
    py::object code;
    core::user_code_guard([&] {
        // The program's limit bounds how deeply its text may nest, as when python3 compiles it.
        pyutil::ProgramLimit limit;
        code = pyutil::import_module("builtins")
                   .attr("compile")(instrumented, py::str(path), "exec", 0,
                                    py::arg("dont_inherit") = true);
    });
    py::object stamped = fingerprinted_tree(code, symbols_by_line(module_symbol));
    return with_fingerprint(stamped, module_symbol.attr("full_name"),
                            module_symbol.attr("relative_name"));
}

}  // namespace tolcore::frame_reload
