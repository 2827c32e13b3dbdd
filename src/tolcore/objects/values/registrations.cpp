#include "tolcore/objects/values/registrations.hpp"

#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "tolcore/objects/base/container.hpp"
#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/objects/values/definitions.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/errors.hpp"

namespace tolcore::objects {

namespace {

// The decorator lines of `symbol`, each without its indentation.
std::vector<std::string_view> decorator_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const size_t first = line.find_first_not_of(" \t");
        if (first != std::string_view::npos && line[first] == '@')
            lines.push_back(line.substr(first + 1));
    }
    return lines;
}

// The chain of names that a decorator line calls a method through (`cli` of
// `cli.command("hi")`, `app`, `cli` of `app.cli.command()`); empty for a plain name.
std::vector<std::string> owner_chain(std::string_view decorator) {
    std::vector<std::string> chain;
    size_t at = 0;
    while (at < decorator.size()) {
        size_t end = at;
        while (end < decorator.size() &&
               (std::isalnum(static_cast<unsigned char>(decorator[end])) || decorator[end] == '_' ||
                static_cast<unsigned char>(decorator[end]) >= 0x80))
            ++end;
        if (end == at) return {};
        chain.emplace_back(decorator.substr(at, end - at));
        if (end >= decorator.size() || decorator[end] != '.') break;
        at = end + 1;
    }
    if (!chain.empty()) chain.pop_back();  // the method
    return chain;
}

// The value that `chain` names in the namespace of `module`, through module entries and own
// attributes (no code runs); null when a link is missing.
py::object resolve(py::handle module, const std::vector<std::string>& chain) {
    if (!module || !PyModule_Check(module.ptr()) || chain.empty()) return py::object();
    py::object value = pyutil::dict_entry(PyModule_GetDict(module.ptr()), py::str(chain[0]));
    for (size_t i = 1; value && i < chain.size(); ++i)
        value = own_attribute(value, py::str(chain[i]));
    return value;
}

// The function definitions of a module (the live one, or the run's), by the object that each
// of its names binds, read once from its namespace.
class Definitions {
public:
    explicit Definitions(const BaseObject& module_node)
        : tree_(std::dynamic_pointer_cast<Container>(module_node.self_node())) {
        if (!tree_ || !PyModule_Check(module_node.py_obj.ptr())) return;
        PyObject* namespace_ = PyModule_GetDict(module_node.py_obj.ptr());  // borrowed
        Py_ssize_t at = 0;
        PyObject *key = nullptr, *held = nullptr;
        while (PyDict_Next(namespace_, &at, &key, &held)) {
            if (!PyUnicode_Check(key)) continue;
            const char* name = PyUnicode_AsUTF8(key);
            if (!name) {  // a name no UTF-8 can spell (a lone surrogate) is no definition's
                PyErr_Clear();
                continue;
            }
            kept_.push_back(py::reinterpret_borrow<py::object>(held));
            names_[held].emplace_back(name);
        }
    }

    // The name under which the module binds `value` to one of its function definitions; empty
    // when none does.
    std::string name_of(py::handle value) const {
        auto found = names_.find(value.ptr());
        if (found == names_.end()) return {};
        for (const std::string& name : found->second) {
            NodePtr node = tree_->children.find(name);
            if (node && is_function_definition(symbol_of(*node))) return name;
        }
        return {};
    }

private:
    std::shared_ptr<Container> tree_;
    std::vector<py::object> kept_;  // the values, held while their addresses are keys
    std::unordered_map<PyObject*, std::vector<std::string>> names_;
};

// The tables of a value: the dictionaries of its own attribute mapping whose keys are all texts
// (an empty one too), by attribute name.
std::vector<std::pair<py::object, py::object>> tables_of(py::handle value) {
    std::vector<std::pair<py::object, py::object>> tables;
    py::object attributes = attribute_mapping(value);
    if (!attributes || !PyDict_Check(attributes.ptr())) return tables;
    Py_ssize_t at = 0;
    PyObject *name = nullptr, *held = nullptr;
    while (PyDict_Next(attributes.ptr(), &at, &name, &held)) {
        if (!PyDict_CheckExact(held)) continue;
        bool texts = true;
        Py_ssize_t inner = 0;
        PyObject *key = nullptr, *item = nullptr;
        while (texts && PyDict_Next(held, &inner, &key, &item)) texts = PyUnicode_CheckExact(key);
        if (texts)
            tables.emplace_back(py::reinterpret_borrow<py::object>(name),
                                py::reinterpret_borrow<py::object>(held));
    }
    return tables;
}

// The entry `key` of the table of the same attribute name of `value`, when it is a dictionary.
py::object table_named(py::handle value, py::handle name) {
    py::object table = own_attribute(value, name);
    return table && PyDict_Check(table.ptr()) ? table : py::object();
}

bool has_key(py::handle table, py::handle key) {
    return pyutil::require(PyDict_Contains(table.ptr(), key.ptr())) == 1;
}

// The (key, value) entries of a table, as they are now: the checks that follow read the module.
std::vector<std::pair<py::object, py::object>> entries_of(py::handle table) {
    py::list items = pyutil::require_new(PyDict_Items(table.ptr()));
    std::vector<std::pair<py::object, py::object>> entries;
    for (py::handle item : items) {
        auto pair = py::reinterpret_borrow<py::tuple>(item);
        entries.emplace_back(pair[0], pair[1]);
    }
    return entries;
}

// The keys under which a table holds `value` (by identity: no code runs while it is read).
std::vector<py::object> keys_holding(py::handle table, py::handle value) {
    std::vector<py::object> keys;
    Py_ssize_t at = 0;
    PyObject *key = nullptr, *held = nullptr;
    while (PyDict_Next(table.ptr(), &at, &key, &held))
        if (held == value.ptr()) keys.push_back(py::reinterpret_borrow<py::object>(key));
    return keys;
}

}  // namespace

std::vector<Registration> stale_registrations(const Function& live, const NodePtr& new_obj) {
    std::vector<Registration> stale;
    auto owner = live.module();
    auto sandbox = new_obj ? new_obj->module() : nullptr;
    if (!owner || !sandbox || PyFunction_Check(live.py_obj.ptr())) return stale;
    const std::string text = decorator_text(symbol_of(live));
    for (std::string_view line : decorator_lines(text)) {
        std::vector<std::string> chain = owner_chain(line);
        py::object mine = resolve(owner->py_obj, chain), theirs = resolve(sandbox->py_obj, chain);
        // A module's dictionaries are the module's own values, which its kinds compare.
        if (!mine || !theirs || PyModule_Check(mine.ptr())) continue;
        for (auto& [name, table] : tables_of(mine)) {
            py::object fresh = table_named(theirs, name);
            if (!fresh) continue;
            for (py::object& key : keys_holding(table, live.py_obj)) {
                py::object made = pyutil::dict_entry(fresh, key);
                if (!made || !made.is(new_obj->py_obj)) stale.push_back({table, key});
            }
        }
    }
    return stale;
}

namespace {

// The changes that bring the tables of `mine`, the live module's object, to those of `theirs`,
// the run's object of the same name: an entry of the run's that holds one of its module's
// function definitions holds the live module's definition of that name (a command that an
// `add_command` statement or a decorator enters under a key of the saved text), and an entry of
// a live definition under a key that the run's table lacks leaves it.
std::vector<TableEdit> table_edits(const BaseObject& live_module, py::handle mine,
                                   const BaseObject& run_module, py::handle theirs) {
    std::vector<TableEdit> edits;
    if (!PyModule_Check(live_module.py_obj.ptr())) return edits;
    PyObject* live_names = PyModule_GetDict(live_module.py_obj.ptr());  // borrowed
    std::optional<Definitions> live_definitions, run_definitions;
    for (auto& [name, table] : tables_of(mine)) {
        py::object fresh = table_named(theirs, name);
        if (!fresh || fresh.is(table)) continue;
        for (auto& [key, value] : entries_of(fresh)) {
            if (!run_definitions) run_definitions.emplace(run_module);
            std::string definition = run_definitions->name_of(value);
            if (definition.empty()) continue;
            py::object now = pyutil::dict_entry(live_names, py::str(definition));
            py::object held = pyutil::dict_entry(table, key);
            if (now && !(held && held.is(now))) edits.push_back({table, key, now});
        }
        for (auto& [key, value] : entries_of(table)) {
            if (has_key(fresh, key)) continue;
            if (!live_definitions) live_definitions.emplace(live_module);
            if (!live_definitions->name_of(value).empty())
                edits.push_back({table, key, py::object()});
        }
    }
    return edits;
}

// Whether a table of `value` holds one of the function definitions of the live module.
bool holds_registrations(const BaseObject& live_module, py::handle value) {
    std::optional<Definitions> definitions;
    for (auto& [name, table] : tables_of(value))
        for (auto& [key, held] : entries_of(table)) {
            if (!definitions) definitions.emplace(live_module);
            if (!definitions->name_of(held).empty()) return true;
        }
    return false;
}

}  // namespace

void RegistrationsUpdate::execute(py::list actions) {
    record(actions);
    std::vector<TableEdit> edits;
    if (follows_run) {
        // The object the live module holds now: a deep update of its definition made it anew.
        const Object& live = as_object(*obj);
        ContainerPtr holder = live.parent();
        py::object mine = holder ? holder->bound_child_value(live) : py::object();
        auto owner = live.module(), run = new_obj->module();
        if (mine && owner && run) edits = table_edits(*owner, mine, *run, new_obj->py_obj);
    }
    for (const Registration& entry : stale) edits.push_back({entry.table, entry.key, {}});
    for (const TableEdit& edit : edits) {
        py::object held = pyutil::dict_entry(edit.table, edit.key);
        // An update of the definition may have removed or pointed the entry anew since.
        if (!held && !edit.value) continue;
        done_.push_back({edit.table, edit.key, held});
        if (edit.value)
            pyutil::require(PyDict_SetItem(edit.table.ptr(), edit.key.ptr(), edit.value.ptr()));
        else
            pyutil::require(PyDict_DelItem(edit.table.ptr(), edit.key.ptr()));
    }
}

void RegistrationsUpdate::rollback() {
    for (auto it = done_.rbegin(); it != done_.rend(); ++it) {
        if (it->value)
            pyutil::require(PyDict_SetItem(it->table.ptr(), it->key.ptr(), it->value.ptr()));
        else if (pyutil::dict_entry(it->table, it->key))
            pyutil::require(PyDict_DelItem(it->table.ptr(), it->key.ptr()));
    }
    done_.clear();
}

void declare_registrations_update(Kind& kind) {
    declare_action<RegistrationsUpdate>(
        kind, "UpdateRegistrations",
        {.name = "UpdateRegistrations", .priority = 10, .base = &object_kind().action("Update")});
}

Actions with_registrations_update(Function& live, Actions actions, const NodePtr& new_obj) {
    if (!new_obj) return actions;
    std::vector<Registration> stale = stale_registrations(live, new_obj);
    // The tables of the module's own object follow the new run's: at once when they differ,
    // and when a deep update makes the object anew, whose tables its definition alone fills.
    bool follows = false;
    auto owner = live.module(), run = new_obj->module();
    if (owner && run && !PyFunction_Check(live.py_obj.ptr())) {
        follows = !table_edits(*owner, live.py_obj, *run, new_obj->py_obj).empty();
        for (const ActionPtr& action : actions)
            follows = follows || (action->kind().derives_from(live.kind().action("DeepUpdate")) &&
                                  holds_registrations(*owner, live.py_obj));
    }
    if (stale.empty() && !follows) return actions;
    ActionPtr update = live.kind().action("UpdateRegistrations").create(live.self_node(), new_obj);
    auto registrations = std::static_pointer_cast<RegistrationsUpdate>(update);
    registrations->stale = std::move(stale);
    registrations->follows_run = follows;
    actions.push_back(std::move(update));
    return actions;
}

}  // namespace tolcore::objects
