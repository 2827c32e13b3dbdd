// Tree comparison: the actions that turn a live tree into its changed copy, and the module
// updates of the other modules that use a changed object or import its module.
#include <algorithm>
#include <unordered_map>

#include "tolcore/objects/base/action.hpp"
#include "tolcore/objects/base/container.hpp"
#include "tolcore/objects/base/deep_update.hpp"
#include "tolcore/objects/base/foreigner.hpp"
#include "tolcore/objects/base/services.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/recursion.hpp"
#include "tolcore/utils/anonymizer.hpp"
#include "tolcore/utils/logger.hpp"

namespace tolcore::objects {

namespace {

void append(Actions& to, Actions&& more) {
    to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

std::string anonymized(const std::string& dotted) {
    return py::cast<std::string>(utils::anonymize_dotted(py::str(dotted)));
}

void log_info(const std::string& message, py::object fields = py::none()) {
    utils::log_info(py::str(message), std::move(fields));
}

bool is_foreigner(const NodePtr& node) {
    return node->kind().derives_from(foreigner_kind());
}

// "alias: Kind" of one child.
PyObject* anonymized_child(const std::string& name, const BaseObject& child) {
    py::str alias = utils::anonymize_dotted(py::str(name));
    py::str suffix(": " + child.type_name());
    return pyutil::require(PyUnicode_Concat(alias.ptr(), suffix.ptr()));
}

// The "old" and "new" fields of a comparison record: "alias: Kind" per child. Most children
// keep their name and kind from one tree to the other; such a child's text is made once and
// stands in both lists.
std::pair<py::list, py::list> anonymized_children(const Children& old_children,
                                                  const Children& new_children) {
    py::list old_lines(old_children.size());
    size_t i = 0;
    for (const auto& [name, child] : old_children)
        PyList_SET_ITEM(old_lines.ptr(), static_cast<Py_ssize_t>(i++),
                        anonymized_child(name, *child));
    py::list new_lines(new_children.size());
    i = 0;
    for (const auto& [name, child] : new_children) {
        size_t at = old_children.index_of(name, i);
        PyObject* line = nullptr;
        if (at != Children::npos && &old_children.at(at)->kind() == &child->kind())
            line = Py_NewRef(PyList_GET_ITEM(old_lines.ptr(), static_cast<Py_ssize_t>(at)));
        else
            line = anonymized_child(name, *child);
        PyList_SET_ITEM(new_lines.ptr(), static_cast<Py_ssize_t>(i++), line);
    }
    return {std::move(old_lines), std::move(new_lines)};
}

NodePtr owning_module(const BaseObject& node) {
    auto owner = node.module();
    if (!owner) throw std::runtime_error("Internal error: " + node.name + " has no module");
    return owner;
}

// The module node as Python sees it: its fields come from the module model.
py::object module_view(const BaseObject& node) {
    return py::cast(owning_module(node)->handle());
}

// Whether `holder` is a module with a `__getattr__` of its own (PEP 562).
bool gives_names_lazily(py::handle holder) {
    if (!PyModule_Check(holder.ptr())) return false;
    PyObject* names = PyModule_GetDict(holder.ptr());  // borrowed
    return names && pyutil::dict_entry(names, py::str("__getattr__"));
}

}  // namespace

Actions Object::update_actions(const NodePtr& new_obj) {
    if (same_value(*required_node(new_obj, "new_obj"))) return {};
    return {kind().action("Update").create(self_node(), new_obj)};
}

Actions Object::compare(const NodePtr& new_obj) {
    Actions actions = update_actions(new_obj);
    if (!actions.empty()) append(actions, dependent_updates());
    return actions;
}

Actions Object::add_actions(const ContainerPtr& parent) {
    Actions actions{kind().action("Add").create(self_node(), parent)};
    // A name that a module with a `__getattr__` gains was given by that function until now: the
    // modules that read it from there take the module's own value, as in a fresh run.
    if (parent && gives_names_lazily(parent->py_obj)) append(actions, dependent_updates());
    if (is_exported()) append(actions, importer_updates());
    return actions;
}

bool Object::is_exported() const {
    if (name == "__all__") return true;
    py::object live_module = owning_module(*this)->py_obj;
    if (!py::hasattr(live_module, "__all__")) return true;
    return pyutil::require(
               PySequence_Contains(live_module.attr("__all__").ptr(), py::str(name).ptr())) == 1;
}

Actions Object::delete_actions() {
    ContainerPtr parent = require_parent(*this, "delete_actions");
    Actions actions{kind().action("Delete").create(self_node(), parent)};
    append(actions, dependent_updates());
    if (is_exported()) append(actions, importer_updates());
    return actions;
}

std::string Object::import_path() const {
    return owning_module(*this)->fullname() + "." + relative_name();
}

Actions Object::dependent_updates() {
    Actions actions;
    std::string path = import_path();
    log_info("Looking for use \"" + anonymized(path) + "\"");
    py::object owner = module_view(*this);
    py::object found = owner.attr("source_index").attr("referrers_of")(py::str(path));
    // Ours to edit.
    auto tables = py::reinterpret_steal<py::list>(pyutil::require(PySequence_List(found.ptr())));
    py::object own = owner.attr("symbol");
    for (size_t i = 0; i < tables.size(); ++i) {
        if (values_equal(tables[i], own)) {
            pyutil::require(PySequence_DelItem(tables.ptr(), static_cast<Py_ssize_t>(i)));
            break;
        }
    }
    if (tables.empty()) {
        log_info("No modules with use");
    } else {
        std::string listing = "[";
        for (size_t i = 0; i < tables.size(); ++i) {
            if (i) listing += ", ";
            listing +=
                "'" + anonymized(py::cast<std::string>(py::str(tables[i].attr("full_name")))) + "'";
        }
        log_info("Modules with use \"" + listing + "]\"");
    }
    for (py::handle table : tables) append(actions, update_modules_for(table.attr("path")));
    return actions;
}

Actions Object::importer_updates() {
    Actions actions;
    py::object owner = module_view(*this);
    py::object importers = engine().attr("source_index").attr("importers_of")(owner.attr("symbol"));
    for (py::handle table : importers) append(actions, update_modules_for(table.attr("path")));
    return actions;
}

Container::ChildPairs Container::pair_children(Container& other) {
    ChildPairs pairs;
    size_t at = 0;
    for (const auto& [name, child] : other.children)
        if (!children.find(name, at++)) pairs.added.push_back(child);
    // One pass over the old children: removed names and common names.
    pairs.common.reserve(children.size());
    at = 0;
    for (const auto& [name, old_child] : children) {
        NodePtr new_child = other.children.find(name, at++);
        if (!new_child)
            pairs.removed.push_back(old_child);
        else
            pairs.common.emplace_back(old_child, std::move(new_child));
    }
    return pairs;
}

Actions Container::compare_child(const NodePtr& old_child, const NodePtr& new_child) {
    return as_object(*old_child).compare(new_child);
}

Actions Container::compare(const NodePtr& new_node) {
    auto other = as_container(new_node);
    if (!other)
        throw std::runtime_error("Internal error: a container compares with containers only");
    pyutil::RecursionGuard guard(" while comparing containers");

    Actions actions;
    if (utils::info_is_taken()) {
        py::dict fields;
        fields["container"] = py::str(anonymized(fullname()));
        auto [old_lines, new_lines] = anonymized_children(children, other->children);
        fields["old"] = std::move(old_lines);
        fields["new"] = std::move(new_lines);
        log_info("Comparing container objects", fields);
    }

    ContainerPtr me = self();
    ChildPairs pairs = pair_children(*other);
    // An added child runs its statement over the live namespace, so one that the new text puts
    // after a name that this comparison rebinds (`@show.register def _` below a `def show` that
    // gained `@functools.singledispatch`) is added after that rebinding, as a fresh run binds
    // them in that order; the others are added first. Most comparisons add nothing, and look
    // for neither the positions nor the rebindings.
    const bool adds = !pairs.added.empty();
    std::unordered_map<const BaseObject*, size_t> new_position;
    size_t next = 0;
    if (adds)
        for (const auto& [name, child] : other->children) new_position.emplace(child.get(), next++);
    auto position_of = [&](const NodePtr& child) {
        auto found = new_position.find(child.get());
        return found == new_position.end() ? Children::npos : found->second;
    };
    std::vector<std::pair<size_t, Actions>> additions;
    size_t first_rebound = Children::npos;
    for (const NodePtr& child : pairs.added)
        additions.emplace_back(position_of(child), as_object(*child).add_actions(me));
    for (const NodePtr& child : pairs.removed) append(actions, as_object(*child).delete_actions());
    Actions compared;
    for (const auto& [old_child, new_child] : pairs.common) {
        if (old_child.get() == this) continue;
        Actions answer;
        if (is_foreigner(old_child) != is_foreigner(new_child)) {
            answer = as_object(*old_child).delete_actions();
            ContainerPtr parent = require_parent(*old_child, "replacing a child");
            append(answer, as_object(*new_child).add_actions(parent));
        } else {
            answer = compare_child(old_child, new_child);
        }
        auto rebinds = [](const ActionPtr& action) {
            return dynamic_cast<const DeepUpdate*>(action.get()) != nullptr;
        };
        if (adds && std::any_of(answer.begin(), answer.end(), rebinds))
            first_rebound = std::min(first_rebound, position_of(new_child));
        append(compared, std::move(answer));
    }
    Actions first, later;
    for (auto& [at, added] : additions) {
        bool after_rebinding =
            first_rebound != Children::npos && at != Children::npos && at > first_rebound;
        append(after_rebinding ? later : first, std::move(added));
    }
    first.insert(first.end(), std::make_move_iterator(actions.begin()),
                 std::make_move_iterator(actions.end()));
    actions = std::move(first);
    append(actions, std::move(compared));
    append(actions, std::move(later));
    sort_by_priority(actions);
    return actions;
}

}  // namespace tolcore::objects
