#include "tolcore/objects/module/sandbox_process_settings.hpp"

#include <exception>
#include <string>
#include <unordered_set>
#include <utility>

#include "tolcore/code_tools/ast_tools.hpp"
#include "tolcore/objects/module/sandbox_context.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

namespace {

// The settings of a decimal context that a program sets, in the order of its constructor.
constexpr const char* decimal_settings[] = {"prec", "rounding", "Emin",
                                            "Emax", "capitals", "clamp"};

// One setting: the module that keeps it, how it is read and written, and the names of the
// functions and attributes through which a statement sets it.
struct SettingKind {
    const char* module;
    py::object (*read)(py::handle module);
    void (*write)(py::handle module, py::handle value);
    std::vector<const char*> setters;
};

py::object call(py::handle module, const char* name) {
    return module.attr(name)();
}

const std::vector<SettingKind>& setting_kinds() {
    static const std::vector<SettingKind> kinds = {
        {"random",
         [](py::handle m) { return call(m, "getstate"); },
         [](py::handle m, py::handle v) { m.attr("setstate")(v); },
         {"seed", "setstate"}},
        {"sys",
         [](py::handle m) { return call(m, "getrecursionlimit"); },
         [](py::handle m, py::handle v) { m.attr("setrecursionlimit")(v); },
         {"setrecursionlimit"}},
        {"sys",
         [](py::handle m) { return call(m, "get_int_max_str_digits"); },
         [](py::handle m, py::handle v) { m.attr("set_int_max_str_digits")(v); },
         {"set_int_max_str_digits"}},
        {"sys",
         [](py::handle m) { return py::object(m.attr("dont_write_bytecode")); },
         [](py::handle m, py::handle v) { py::setattr(m, "dont_write_bytecode", v); },
         {"dont_write_bytecode"}},
        {"socket",
         [](py::handle m) { return call(m, "getdefaulttimeout"); },
         [](py::handle m, py::handle v) { m.attr("setdefaulttimeout")(v); },
         {"setdefaulttimeout"}},
        {"logging",
         [](py::handle m) { return py::object(m.attr("root").attr("manager").attr("disable")); },
         [](py::handle m, py::handle v) { m.attr("disable")(v); },
         {"disable"}},
        {"threading",
         [](py::handle m) { return call(m, "stack_size"); },
         [](py::handle m, py::handle v) { m.attr("stack_size")(v); },
         {"stack_size"}},
        {"os",
         [](py::handle m) { return call(m, "getcwd"); },
         [](py::handle m, py::handle v) { m.attr("chdir")(v); },
         {"chdir", "fchdir"}},
        // The main thread's decimal arithmetic (sandbox_context.hpp), but for its flags, which
        // its computations raise.
        {"decimal",
         [](py::handle) {
             py::object context = main_thread_decimal_context();
             if (context.is_none()) return context;
             py::list settings;
             for (const char* name : decimal_settings) settings.append(context.attr(name));
             settings.append(py::dict(context.attr("traps")));
             return py::object(py::tuple(settings));
         },
         [](py::handle, py::handle v) {
             py::object context = main_thread_decimal_context();
             if (context.is_none() || v.is_none()) return;
             py::tuple settings = py::reinterpret_borrow<py::tuple>(v);
             std::size_t i = 0;
             for (const char* name : decimal_settings) py::setattr(context, name, settings[i++]);
             py::setattr(context, "traps", settings[i]);
         },
         {"setcontext", "getcontext", "prec", "rounding", "Emin", "Emax", "capitals", "clamp",
          "traps", "DefaultContext"}},
        {"locale",
         [](py::handle m) { return py::object(m.attr("setlocale")(m.attr("LC_ALL"), py::none())); },
         [](py::handle m, py::handle v) { m.attr("setlocale")(m.attr("LC_ALL"), v); },
         {"setlocale"}},
    };
    return kinds;
}

// The names that the top-level statements of `new_text` which `old_text` does not hold read or
// set (the names, and the attributes taken of anything); `imports` tells whether one of them
// imports a module, whose top level may set any setting.
std::unordered_set<std::string> names_of_changed_statements(py::handle old_text,
                                                            py::handle new_text, bool& imports) {
    py::module_ ast = pyutil::import_module("ast");
    py::object dump = ast.attr("dump");
    std::unordered_set<std::string> kept;
    for (py::handle statement : code_tools::parse_body(old_text))
        kept.insert(py::cast<std::string>(dump(statement)));
    py::object name_type = ast.attr("Name"), attribute_type = ast.attr("Attribute");
    py::object import_types = py::make_tuple(ast.attr("Import"), ast.attr("ImportFrom"));
    std::unordered_set<std::string> names;
    for (py::handle statement : code_tools::parse_body(new_text)) {
        if (kept.count(py::cast<std::string>(dump(statement)))) continue;
        std::vector<py::object> stack{py::reinterpret_borrow<py::object>(statement)};
        while (!stack.empty()) {
            py::object node = std::move(stack.back());
            stack.pop_back();
            if (py::isinstance(node, name_type))
                names.insert(py::cast<std::string>(node.attr("id")));
            else if (py::isinstance(node, attribute_type))
                names.insert(py::cast<std::string>(node.attr("attr")));
            else if (py::isinstance(node, import_types))
                imports = true;
            for (py::handle child : code_tools::child_nodes(node))
                stack.push_back(py::reinterpret_borrow<py::object>(child));
        }
    }
    return names;
}

}  // namespace

ProcessSettings::ProcessSettings(py::object old_text, py::object new_text)
    : old_text_(std::move(old_text)), new_text_(std::move(new_text)) {}

void ProcessSettings::read() {
    before_.clear();
    left_to_run_.clear();
    settled_ = false;
    const auto& kinds = setting_kinds();
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        py::object module = pyutil::loaded_module(kinds[i].module);
        if (!module) continue;
        py::object value;
        try {
            value = kinds[i].read(module);
        } catch (py::error_already_set& e) {
            // A working folder that was removed has no name to go back to.
            if (!e.matches(PyExc_OSError)) throw;
            continue;
        }
        before_.push_back({i, std::move(value)});
    }
}

void ProcessSettings::keep_program_settings() {
    settled_ = true;
    const auto& kinds = setting_kinds();
    std::vector<Read> changed;
    for (Read& read : before_) {
        py::object module = pyutil::loaded_module(kinds[read.kind].module);
        if (module && !kinds[read.kind].read(module).equal(read.value)) changed.push_back(read);
    }
    if (changed.empty()) return;
    bool imports = false;
    std::unordered_set<std::string> names =
        names_of_changed_statements(old_text_, new_text_, imports);
    for (Read& read : changed) {
        const SettingKind& kind = kinds[read.kind];
        bool asked = imports;
        for (const char* setter : kind.setters) asked = asked || names.count(setter);
        if (asked)
            left_to_run_.push_back(read);
        else
            kind.write(pyutil::loaded_module(kind.module), read.value);
    }
}

void ProcessSettings::put_back() noexcept {
    py::error_scope in_flight;
    const auto& kinds = setting_kinds();
    std::vector<Read> reads =
        settled_ ? std::exchange(left_to_run_, {}) : std::exchange(before_, {});
    settled_ = true;
    for (Read& read : reads) {
        try {
            py::object module = pyutil::loaded_module(kinds[read.kind].module);
            if (!module || kinds[read.kind].read(module).equal(read.value)) continue;
            kinds[read.kind].write(module, read.value);
        } catch (py::error_already_set& e) {
            e.discard_as_unraisable("setting back a setting of the process that a save changed");
        }
    }
    before_.clear();
}

ProcessSettingsKept::ProcessSettingsKept(ProcessSettings* settings)
    : settings_(settings), unwinding_(std::uncaught_exceptions()) {
    if (settings_) settings_->read();
}

ProcessSettingsKept::~ProcessSettingsKept() {
    if (!settings_) return;
    if (std::uncaught_exceptions() != unwinding_) {
        settings_->put_back();
        return;
    }
    py::error_scope in_flight;
    try {
        settings_->keep_program_settings();
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("keeping the settings of the process that a save made again");
    }
}

}  // namespace tolcore::objects
