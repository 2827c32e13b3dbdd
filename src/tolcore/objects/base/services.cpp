#include "tolcore/objects/base/services.hpp"

#include "tolcore/core/errors.hpp"
#include "tolcore/core/locator.hpp"
#include "tolcore/objects/base/foreigner.hpp"
#include "tolcore/objects/module/module.hpp"
#include "tolcore/objects/module/update_module.hpp"
#include "tolcore/pyutil/errors.hpp"

namespace tolcore::objects {

py::object engine() {
    return core::engine();
}

void raise_reload_failure(py::dict info) {
    core::raise_reload_failure(std::move(info));
}

py::object symbol_get(py::handle symbol, const std::string& dotted) {
    if (symbol.is_none()) return py::none();
    return symbol.attr("get")(py::str(dotted));
}

bool symbol_is_foreign(py::handle symbol) {
    return pyutil::truth(symbol.attr("is_foreign")());
}

std::vector<std::string> symbol_child_names(py::handle symbol) {
    std::vector<std::string> names;
    if (symbol.is_none()) return names;
    for (py::handle name : symbol.attr("children")) names.push_back(py::cast<std::string>(name));
    return names;
}

Kind& module_kind() {
    return live_module_kind();
}

std::vector<std::shared_ptr<Action>> update_modules_for(py::handle path) {
    return UpdateModule::create_for(path);
}

}  // namespace tolcore::objects
