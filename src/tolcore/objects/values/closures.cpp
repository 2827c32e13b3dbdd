#include "tolcore/objects/values/closures.hpp"

#include <string>

#include "tolcore/code_tools/code_objects.hpp"
#include "tolcore/objects/base/node.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

namespace {

// The function code objects below a code object, by qualified name. Comprehensions and class
// bodies make no function that outlives their run.
std::vector<std::pair<std::string, py::object>> nested_functions(py::handle code) {
    std::vector<std::pair<std::string, py::object>> out;
    for (py::object& nested : code_tools::nested_codes(code)) {
        std::string name = py::str(nested.attr("co_name"));
        if (!name.empty() && name[0] == '<' && name != "<lambda>") continue;
        out.emplace_back(py::str(nested.attr("co_qualname")), std::move(nested));
    }
    return out;
}

}  // namespace

std::vector<std::pair<py::weakref, py::object>> update_made_functions(py::handle old_code,
                                                                      py::handle new_code,
                                                                      py::handle globals) {
    std::vector<std::pair<std::string, py::object>> before = nested_functions(old_code);
    if (before.empty()) return {};
    std::vector<std::pair<std::string, py::object>> after = nested_functions(new_code);
    // The old code objects, each with its successor (by identity: equal code objects of other
    // functions are not these). One whose text did not change passes on too: the new code makes
    // its functions from the successor, and a later save finds the functions made before this
    // one only through the code object they hold.
    std::vector<std::pair<py::object, py::object>> successors;
    py::list olds;
    for (auto& [name, old] : before) {
        for (auto& [new_name, fresh] : after) {
            if (new_name != name) continue;
            if (!old.is(fresh) &&
                values_equal(old.attr("co_freevars"), fresh.attr("co_freevars"))) {
                successors.emplace_back(old, fresh);
                olds.append(old);
            }
            break;
        }
    }
    if (successors.empty()) return {};
    py::list holders = pyutil::import_module("gc").attr("get_referrers")(*olds);
    std::vector<std::pair<py::weakref, py::object>> changed;
    for (auto holder : holders) {
        if (!PyFunction_Check(holder.ptr())) continue;
        if (PyFunction_GetGlobals(holder.ptr()) != globals.ptr()) continue;
        py::object code = holder.attr("__code__");
        for (auto& [old, fresh] : successors) {
            if (!code.is(old)) continue;
            holder.attr("__code__") = fresh;
            changed.emplace_back(py::weakref(holder), code);
            break;
        }
    }
    return changed;
}

}  // namespace tolcore::objects
