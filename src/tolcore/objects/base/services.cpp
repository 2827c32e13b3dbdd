#include "tolcore/objects/base/services.hpp"

#include <unordered_map>

namespace tolcore::objects {

namespace {

void log_at(int level, const std::string& message, py::dict fields) {
    py::object logger = py::module_::import("logging").attr("getLogger")("tolcore");
    py::dict extra;
    extra["fields"] = fields;
    logger.attr("log")(level, py::str(message), py::arg("extra") = extra);
}

// Leaked on purpose: aliases live as long as the process.
std::unordered_map<std::string, std::string>& aliases() {
    static auto* map = new std::unordered_map<std::string, std::string>();
    return *map;
}

}  // namespace

void log_debug(const std::string& message, py::dict fields) { log_at(10, message, fields); }
void log_info(const std::string& message, py::dict fields) { log_at(20, message, fields); }
void log_error(const std::string& message) { log_at(40, message, py::dict()); }

std::string anonymize_dotted(const std::string& dotted) {
    std::vector<std::string> parts = split_dotted(dotted);
    for (auto& part : parts) {
        auto [it, added] = aliases().try_emplace(part, "");
        if (added) it->second = "n" + std::to_string(aliases().size());
        part = it->second;
    }
    return join_dotted(parts);
}

std::vector<std::string> split_dotted(const std::string& dotted) {
    std::vector<std::string> parts(1);
    for (char c : dotted) {
        if (c == '.')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

std::string join_dotted(const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '.';
        out += parts[i];
    }
    return out;
}

py::object engine() {
    py::object builtins = py::module_::import("builtins");
    py::object core = py::getattr(builtins, "__zt_core__", py::none());
    if (core.is_none()) throw std::runtime_error("Core not ready");
    return core;
}

py::object symbol_get(py::handle symbol, const std::string& dotted) {
    if (symbol.is_none()) return py::none();
    return symbol.attr("get")(py::str(dotted));
}

bool symbol_is_foreign(py::handle symbol) { return py::bool_(symbol.attr("is_foreign")()); }

std::vector<std::string> symbol_child_names(py::handle symbol) {
    std::vector<std::string> names;
    if (symbol.is_none()) return names;
    for (py::handle name : symbol.attr("children")) names.push_back(py::cast<std::string>(name));
    return names;
}

namespace {
ActionFactory& update_module_factory() {
    static auto* factory = new ActionFactory();
    return *factory;
}
}  // namespace

void set_update_module_factory(ActionFactory factory) {
    update_module_factory() = std::move(factory);
}

std::vector<std::shared_ptr<Action>> update_modules_for(py::handle path) {
    if (!update_module_factory()) return {};
    return update_module_factory()(path);
}

}  // namespace tolcore::objects
