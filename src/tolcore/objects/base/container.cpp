#include "tolcore/objects/base/container.hpp"

#include <algorithm>
#include <unordered_map>

#include "tolcore/objects/base/action.hpp"
#include "tolcore/objects/base/services.hpp"
#include "tolcore/objects/type_registry/registry.hpp"
#include "tolcore/public/public.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/pyutil/recursion.hpp"
#include "tolcore/utils/common.hpp"
#include "tolcore/utils/logger.hpp"

namespace tolcore::objects {

namespace {

// The live values of the containers that this thread is processing, outermost first. Thread
// local: a kind's predicate may run Python code that lets another thread process its own tree.
thread_local std::vector<PyObject*> processing_path;

// Enters a container's value on the path for the time of its processing.
class OnPath {
public:
    explicit OnPath(PyObject* value) { processing_path.push_back(value); }
    ~OnPath() { processing_path.pop_back(); }
    OnPath(const OnPath&) = delete;
    OnPath& operator=(const OnPath&) = delete;
};

bool on_path(PyObject* value) {
    return std::find(processing_path.begin(), processing_path.end(), value) !=
           processing_path.end();
}

}  // namespace

// ---- Children

void Children::set(const std::string& name, const NodePtr& node) {
    NodePtr kept = node->self_node();
    auto it = index_.find(name);
    size_t position = it != index_.end() ? it->second : items_.size();
    // The first position holding the value: a replaced child may hold one filed later.
    auto [filed, added] = by_value_.try_emplace(kept->py_obj.ptr(), position);
    if (!added && position < filed->second) filed->second = position;
    if (it != index_.end()) {
        items_[position].second = std::move(kept);
        return;
    }
    index_.emplace(name, position);
    items_.emplace_back(name, std::move(kept));
}

NodePtr Children::find_value(PyObject* value) const {
    auto it = by_value_.find(value);
    if (it == by_value_.end()) return nullptr;
    const NodePtr& filed = items_[it->second].second;
    if (filed->py_obj.ptr() == value) return filed;
    // The child filed there was replaced by one of another value: look in filing order.
    for (const auto& [name, child] : items_)
        if (child->py_obj.ptr() == value) return child;
    return nullptr;
}

NodePtr Children::find(const std::string& name) const {
    auto it = index_.find(name);
    return it == index_.end() ? nullptr : items_[it->second].second;
}

NodePtr Children::find(const std::string& name, size_t hint) const {
    if (hint < items_.size() && items_[hint].first == name) return items_[hint].second;
    return find(name);
}

void Children::clear() {
    items_.clear();
    index_.clear();
    by_value_.clear();
}

// ---- Container

Container::Container(Kind& kind, NodeArgs args) : Object(kind, std::move(args)) {}

NodePtr Container::build_child(py::handle key, py::handle value) {
    return build_child(key, value, candidate_types());
}

NodePtr Container::build_child(py::handle key, py::handle value, const std::vector<Kind*>& kinds) {
    std::vector<Kind*> candidates;
    for (Kind* kind : kinds)
        if (kind->accepts(key, value, this)) candidates.push_back(kind);
    if (candidates.empty()) return nullptr;
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](Kind* a, Kind* b) { return a->match_weight() < b->match_weight(); });
    return candidates.back()->create_node(key, value, *this);
}

void Container::process() {
    pyutil::RecursionGuard guard(" while mirroring a namespace");
    OnPath entered(py_obj.ptr());
    NamespaceItems items = namespace_items();
    // Read once per namespace: the registry never changes after the engine is built.
    const std::vector<Kind*> kinds = candidate_types();
    for (auto& [key, value] : items) {
        if (should_ignore(key, value)) continue;
        if (value.is(py_obj)) continue;
        NodePtr child = build_child(key, value, kinds);
        if (!child) continue;
        add_child(child);
        auto nested = as_container(child);
        if (nested && !on_path(nested->py_obj.ptr())) nested->process();
    }
}

void Container::add_child(const NodePtr& child) {
    if (!child) {
        utils::log_error(py::str("Attempted to add None as child"));
        return;
    }
    children.set(child->name, child);
}

NodePtr Container::getitem(const std::string& name) const {
    NodePtr child = children.find(name);
    if (!child) throw py::key_error(name);
    return child->handle();
}

NodePtr Container::get(const std::string& dotted_name) {
    NodePtr current = self_node();
    for (py::handle part : utils::split_dotted(py::str(dotted_name))) {
        auto container = as_container(current);
        if (!container) return nullptr;
        current = container->children.find(py::cast<std::string>(part));
        if (!current) return nullptr;
    }
    return current->handle();
}

std::vector<std::string> Container::dump() const {
    std::vector<std::string> lines;
    for (const auto& [name, child] : children) {
        lines.push_back(child->fullname() + ": " + child->type_name());
        if (child->is_container()) {
            auto more = static_cast<const Container&>(*child).dump();
            lines.insert(lines.end(), more.begin(), more.end());
        }
    }
    return lines;
}

std::vector<std::pair<std::string, NodePtr>> Container::flatten() const {
    Children flat;
    for (const auto& [name, child] : children) {
        flat.set(child->fullname(), child);
        if (child->is_container())
            for (auto& [full, node] : static_cast<const Container&>(*child).flatten())
                flat.set(full, node);
    }
    return {flat.begin(), flat.end()};
}

NodePtr Container::lookup(const std::string& name) {
    if (NodePtr child = children.find(name)) return child->handle();
    if (auto up = parent()) return up->lookup(name);
    return nullptr;
}

NodePtr Container::find_by_py_obj(py::handle value) {
    if (py_obj.is(value)) return handle();
    if (NodePtr child = children.find_value(value.ptr())) return child->handle();
    if (auto up = parent()) return up->find_by_py_obj(value);
    return nullptr;
}

NodePtr Container::find_by_value(py::handle key, py::handle value) {
    for (const auto& [name, child] : children)
        if (child->holds_value(key, value)) return child->handle();
    for (const auto& [name, child] : children)
        if (auto nested = as_container(child))
            if (NodePtr found = nested->find_by_value(key, value)) return found;
    return nullptr;
}

NamespaceItems Container::namespace_items() {
    pyutil::not_implemented();
}

void Container::set_child_value(Object& child) {
    child.reclass_instance(*this);
    py::setattr(py_obj, py::str(child.name), child.py_obj);
}

void Container::remove_child_value(Object& child) {
    py::delattr(py_obj, py::str(child.name));
}

py::object Container::bound_child_value(const Object& child) const {
    // The attribute mapping as the generic attribute code sees it, without running the object's
    // own code; failing that, whatever mapping its `__dict__` answers.
    PyObject* dict = PyObject_GenericGetDict(py_obj.ptr(), nullptr);
    py::object attrs;
    if (dict) {
        attrs = py::reinterpret_steal<py::object>(dict);
    } else {
        PyErr_Clear();
        attrs = py::getattr(py_obj, pyutil::name<"__dict__">(), py::none());
        if (attrs.is_none()) return py::object();
    }
    py::str key(child.name);
    PyObject* value = nullptr;
    if (PyDict_Check(attrs.ptr())) {
        value = PyDict_GetItemWithError(attrs.ptr(), key.ptr());
        if (!value && PyErr_Occurred()) throw py::error_already_set();
        return value ? py::reinterpret_borrow<py::object>(value) : py::object();
    }
    if (!pyutil::require(PySequence_Contains(attrs.ptr(), key.ptr()))) return py::object();
    return attrs[key];
}

void Container::restore_child_value(const Object& child, py::handle value) {
    py::setattr(py_obj, py::str(child.name), value);
}

std::string Container::child_path(const std::string& name) const {
    std::string relative = relative_name();
    return relative.empty() ? name : relative + "." + name;
}

py::object Container::public_view() const {
    return to_public(public_api::view_class("Container"));
}

std::vector<Kind*> Container::candidate_types() const {
    return engine_registry().for_container(kind());
}

bool Container::should_ignore(py::handle, py::handle) const {
    return false;
}

Equality Container::equals(const BaseObject& other) const {
    return BaseObject::equals(other);
}

// ---- SymbolicContainer

SymbolicContainer::SymbolicContainer(Kind& kind, NodeArgs args)
    : Container(kind, args), symbol_(args.symbol ? args.symbol : py::none()) {}

bool SymbolicContainer::is_foreign_name(const std::string& name) const {
    py::object found = symbol_get(symbol_, name);
    if (found.is_none()) return true;
    return symbol_is_foreign(found);
}

NamespaceItems SymbolicContainer::in_source_order(py::handle mapping) const {
    std::unordered_map<std::string, size_t> source_index;
    std::vector<std::string> source_names = symbol_child_names(symbol_);
    for (size_t i = 0; i < source_names.size(); ++i) source_index.try_emplace(source_names[i], i);

    struct Entry {
        py::object key;
        std::string text;
        size_t position = 0;
    };
    std::vector<Entry> entries;
    for (py::handle key : mapping) {
        entries.push_back({py::reinterpret_borrow<py::object>(key), key_text(key)});
    }
    std::vector<std::string> sorted;
    for (const auto& e : entries) sorted.push_back(e.text);
    std::sort(sorted.begin(), sorted.end());  // UTF-8 byte order is code-point order
    for (auto& e : entries) {
        auto it = source_index.find(e.text);
        if (it != source_index.end())
            e.position = (it->second + 1) * 10000;
        else
            e.position = std::lower_bound(sorted.begin(), sorted.end(), e.text) - sorted.begin();
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.position < b.position; });
    NamespaceItems items;
    items.reserve(entries.size());
    for (auto& e : entries) items.emplace_back(e.key, mapping[e.key]);
    return items;
}

NamespaceItems SymbolicContainer::namespace_items() {
    return in_source_order(py_obj.attr("__dict__"));
}

// ---- helpers

ContainerPtr require_parent(const BaseObject& node, const char* what) {
    ContainerPtr parent = node.parent();
    if (!parent)
        throw std::runtime_error(std::string("Internal error: ") + what + " of " +
                                 node.type_name() + " " + node.name + " needs its container");
    return parent;
}

std::shared_ptr<Container> as_container(const NodePtr& node) {
    if (!node || !node->is_container()) return nullptr;
    return std::static_pointer_cast<Container>(node);
}

void sort_by_priority(Actions& actions) {
    std::stable_sort(actions.begin(), actions.end(), [](const ActionPtr& a, const ActionPtr& b) {
        return a->priority() > b->priority();
    });
}

}  // namespace tolcore::objects
