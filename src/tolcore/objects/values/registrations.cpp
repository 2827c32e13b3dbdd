#include "tolcore/objects/values/registrations.hpp"

#include <cctype>
#include <string>
#include <string_view>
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

// Whether one of the decorator lines of `symbol` decorates through the name `owner`
// (`@cli.command()`, `@cli.group(name="db")`).
bool decorated_through(py::handle symbol, const std::string& owner) {
    const std::string text = decorator_text(symbol);
    for (std::string_view line : decorator_lines(text)) {
        std::vector<std::string> chain = owner_chain(line);
        if (chain.size() == 1 && chain[0] == owner) return true;
    }
    return false;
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

// Whether `value` is bound in the module of `live` to a definition of its own that the old text
// decorated through the name of `live`. Identities only, while the namespace is read.
bool registered_definition(const Object& live, py::handle value) {
    auto owner = live.module();
    ContainerPtr names = as_container(owner);
    if (!names || !PyModule_Check(owner->py_obj.ptr())) return false;
    PyObject* namespace_ = PyModule_GetDict(owner->py_obj.ptr());  // borrowed
    std::vector<std::string> binding;
    Py_ssize_t at = 0;
    PyObject *key = nullptr, *held = nullptr;
    while (PyDict_Next(namespace_, &at, &key, &held))
        if (held == value.ptr() && PyUnicode_Check(key))
            binding.emplace_back(PyUnicode_AsUTF8(key));
    for (const std::string& name : binding) {
        NodePtr node = names->children.find(name);
        if (!node || node.get() == &live) continue;
        py::object symbol = symbol_of(*node);
        if (is_function_definition(symbol) && decorated_through(symbol, live.name)) return true;
    }
    return false;
}

// The tables of a value: the dictionaries of its own attribute mapping whose keys are all texts,
// by attribute name.
std::vector<std::pair<py::object, py::object>> tables_of(py::handle value) {
    std::vector<std::pair<py::object, py::object>> tables;
    py::object attributes = attribute_mapping(value);
    if (!attributes || !PyDict_Check(attributes.ptr())) return tables;
    Py_ssize_t at = 0;
    PyObject *name = nullptr, *held = nullptr;
    while (PyDict_Next(attributes.ptr(), &at, &name, &held)) {
        if (!PyDict_CheckExact(held) || PyDict_GET_SIZE(held) == 0) continue;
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
        if (!mine || !theirs) continue;
        for (auto& [name, table] : tables_of(mine)) {
            py::object fresh = table_named(theirs, name);
            if (!fresh) continue;
            for (auto& [key, value] : entries_of(table)) {
                if (!value.is(live.py_obj)) continue;
                py::object made = pyutil::dict_entry(fresh, key);
                if (!made || !made.is(new_obj->py_obj)) stale.push_back({table, key});
            }
        }
    }
    return stale;
}

void carry_registrations(const Object& live, py::handle old_value, py::handle made,
                         py::handle run) {
    if (PyFunction_Check(old_value.ptr()) || old_value.is(made)) return;
    for (auto& [name, table] : tables_of(old_value)) {
        py::object mine = table_named(made, name), theirs = table_named(run, name);
        if (!mine || !theirs || mine.is(table)) continue;
        for (auto& [key, value] : entries_of(table))
            if (has_key(theirs, key) && !has_key(mine, key) && registered_definition(live, value))
                pyutil::require(PyDict_SetItem(mine.ptr(), key.ptr(), value.ptr()));
    }
}

void RegistrationsUpdate::execute(py::list actions) {
    record(actions);
    for (const Registration& entry : stale) {
        // An update of the definition may have pointed the entry at its new object since.
        py::object held = pyutil::dict_entry(entry.table, entry.key);
        if (!held) continue;
        removed_.emplace_back(entry, held);
        pyutil::require(PyDict_DelItem(entry.table.ptr(), entry.key.ptr()));
    }
}

void RegistrationsUpdate::rollback() {
    for (auto it = removed_.rbegin(); it != removed_.rend(); ++it)
        pyutil::require(
            PyDict_SetItem(it->first.table.ptr(), it->first.key.ptr(), it->second.ptr()));
    removed_.clear();
}

void declare_registrations_update(Kind& kind) {
    declare_action<RegistrationsUpdate>(
        kind, "UpdateRegistrations",
        {.name = "UpdateRegistrations", .priority = 10, .base = &object_kind().action("Update")});
}

Actions with_registrations_update(Function& live, Actions actions, const NodePtr& new_obj) {
    std::vector<Registration> stale = stale_registrations(live, new_obj);
    if (stale.empty()) return actions;
    ActionPtr update = live.kind().action("UpdateRegistrations").create(live.self_node(), new_obj);
    std::static_pointer_cast<RegistrationsUpdate>(update)->stale = std::move(stale);
    actions.push_back(std::move(update));
    return actions;
}

}  // namespace tolcore::objects
