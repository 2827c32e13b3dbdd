#include "tolcore/objects/base/container.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tolcore/objects/base/action.hpp"
#include "tolcore/objects/base/services.hpp"
#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/public/public.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/pyutil/recursion.hpp"
#include "tolcore/source_model/symbols.hpp"
#include "tolcore/utils/common.hpp"
#include "tolcore/utils/logger.hpp"

namespace tolcore::objects {

namespace {

// The live values of the containers that this thread is processing, outermost first. Thread
// local: a kind's predicate may run Python code that lets another thread process its own tree.
thread_local std::vector<PyObject*> processing_path;

// The engine's registry while this thread processes a tree: read once per tree, not once per
// container (it never changes after the engine is built).
thread_local ObjectTypeRegistry* processing_registry = nullptr;

// Enters a container's value on the path for the time of its processing; the outermost
// container reads the registry for the whole tree.
class OnPath {
public:
    explicit OnPath(PyObject* value) {
        if (processing_path.empty()) {
            processing_registry = &engine_kind_registry();
            tree_building(true);
        }
        processing_path.push_back(value);
    }
    ~OnPath() {
        processing_path.pop_back();
        if (processing_path.empty()) {
            processing_registry = nullptr;
            tree_building(false);
        }
    }
    OnPath(const OnPath&) = delete;
    OnPath& operator=(const OnPath&) = delete;
};

bool on_path(PyObject* value) {
    return std::find(processing_path.begin(), processing_path.end(), value) !=
           processing_path.end();
}

// The kinds among `kinds` whose nodes are no containers.
std::vector<Kind*> opaque_kinds(const std::vector<Kind*>& kinds) {
    std::vector<Kind*> leaves;
    for (Kind* kind : kinds)
        if (!kind->derives_from(container_kind())) leaves.push_back(kind);
    return leaves;
}

}  // namespace

// ---- IdentityIndex

IdentityIndex::IdentityIndex(size_t room) {
    size_t capacity = 16;
    while (capacity < room * 2) capacity *= 2;
    slots_.assign(capacity, {nullptr, 0});
}

size_t IdentityIndex::slot_of(PyObject* value) const {
    // Objects are aligned: the low bits carry nothing; the multiplication spreads the rest.
    auto bits = reinterpret_cast<uintptr_t>(value) >> 4;
    size_t mask = slots_.size() - 1;
    size_t slot = (bits * 0x9E3779B97F4A7C15ull) >> 20 & mask;
    while (slots_[slot].first && slots_[slot].first != value) slot = (slot + 1) & mask;
    return slot;
}

void IdentityIndex::add(PyObject* value, size_t position) {
    size_t slot = slot_of(value);
    if (slots_[slot].first) {
        // The first position holding the value: a replaced child may hold one filed later.
        if (position < slots_[slot].second) slots_[slot].second = position;
        return;
    }
    slots_[slot] = {value, position};
    if (++used_ * 2 > slots_.size()) grow();
}

size_t IdentityIndex::find(PyObject* value) const {
    const auto& entry = slots_[slot_of(value)];
    return entry.first ? entry.second : npos;
}

void IdentityIndex::grow() {
    std::vector<std::pair<PyObject*, size_t>> old(slots_.size() * 2, {nullptr, 0});
    old.swap(slots_);
    used_ = 0;
    for (auto& [value, position] : old)
        if (value) add(value, position);
}

// ---- Children

void Children::index_value(PyObject* value, size_t position) const {
    by_value_->add(value, position);
}

size_t Children::position(const std::string& name) const {
    if (!by_name_ && items_.size() > small_size) {
        by_name_ = std::make_unique<std::unordered_map<std::string, size_t>>();
        by_name_->reserve(items_.capacity());
        for (size_t i = 0; i < items_.size(); ++i) by_name_->emplace(items_[i].first, i);
    }
    if (by_name_) {
        auto it = by_name_->find(name);
        return it == by_name_->end() ? npos : it->second;
    }
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].first == name) return i;
    return npos;
}

void Children::set(const std::string& name, const NodePtr& node) {
    size_t at = position(name);
    if (at == npos) return append(name, node);
    NodePtr kept = node->self_node();
    if (by_value_) index_value(kept->py_obj.ptr(), at);
    items_[at].second = std::move(kept);
}

void Children::append(const std::string& name, const NodePtr& node) {
    NodePtr kept = node->self_node();
    size_t at = items_.size();
    if (by_name_) by_name_->emplace(name, at);
    if (by_value_) index_value(kept->py_obj.ptr(), at);
    items_.emplace_back(name, std::move(kept));
}

NodePtr Children::find_value(PyObject* value) const {
    if (!by_value_ && items_.size() > small_size) {
        by_value_ = std::make_unique<IdentityIndex>(items_.capacity());
        for (size_t i = 0; i < items_.size(); ++i) index_value(items_[i].second->py_obj.ptr(), i);
    }
    if (by_value_) {
        size_t at = by_value_->find(value);
        if (at == IdentityIndex::npos) return nullptr;
        const NodePtr& filed = items_[at].second;
        if (filed->py_obj.ptr() == value) return filed;
        // The child filed there was replaced by one of another value: look in filing order.
    }
    for (const auto& [name, child] : items_)
        if (child->py_obj.ptr() == value) return child;
    return nullptr;
}

NodePtr Children::find(const std::string& name) const {
    size_t at = position(name);
    return at == npos ? nullptr : items_[at].second;
}

NodePtr Children::find(const std::string& name, size_t hint) const {
    size_t at = index_of(name, hint);
    return at == npos ? nullptr : items_[at].second;
}

size_t Children::index_of(const std::string& name, size_t hint) const {
    if (hint < items_.size() && items_[hint].first == name) return hint;
    return position(name);
}

void Children::clear() {
    items_.clear();
    by_name_.reset();
    by_value_.reset();
}

// ---- Container

Container::Container(Kind& kind, NodeArgs args) : Object(kind, std::move(args)) {}

NodePtr Container::build_child(py::handle key, py::handle value) {
    return build_child(key, value, candidate_types());
}

NodePtr Container::build_child(py::handle key, py::handle value, const std::vector<Kind*>& kinds) {
    // Every kind is asked; the heaviest that accepts wins, and among equal weights the one that
    // comes last (what a stable sort by weight would leave at the end).
    Kind* chosen = nullptr;
    long chosen_weight = 0;
    for (Kind* kind : kinds) {
        if (!kind->accepts(key, value, this)) continue;
        long weight = kind->match_weight();
        if (!chosen || weight >= chosen_weight) {
            chosen = kind;
            chosen_weight = weight;
        }
    }
    return chosen ? chosen->create_node(key, value, *this) : nullptr;
}

void Container::process() {
    pyutil::RecursionGuard guard(" while mirroring a namespace");
    OnPath entered(py_obj.ptr());
    NamespaceItems items = namespace_items();
    children.reserve(children.size() + items.size());
    // Read once per namespace: the registry never changes after the engine is built.
    // Data nested deeper than the bound (a list of a list ... thousands of levels down) would
    // take every walk over the tree past the recursion limit: there a value is one opaque
    // child, of a kind that is no container, which compares by value equality (by identity when
    // that fails) and is bound as a whole.
    const std::vector<Kind*> kinds = processing_path.size() < pyutil::value_depth_bound()
                                         ? candidate_types()
                                         : opaque_kinds(candidate_types());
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

void bind_attribute(py::handle owner, py::handle name, py::handle value) {
    if (PyModule_Check(owner.ptr()))
        pyutil::require(PyDict_SetItem(PyModule_GetDict(owner.ptr()), name.ptr(), value.ptr()));
    else
        py::setattr(owner, name, value);
}

void unbind_attribute(py::handle owner, py::handle name) {
    if (PyModule_Check(owner.ptr()) &&
        pyutil::require(PyDict_Contains(PyModule_GetDict(owner.ptr()), name.ptr())) == 1)
        pyutil::require(PyDict_DelItem(PyModule_GetDict(owner.ptr()), name.ptr()));
    else
        py::delattr(owner, name);
}

void Container::set_child_value(Object& child) {
    child.reclass_instance(*this);
    if (!patched_slots_ && slot_patcher(py_obj, child.name))
        patched_slots_ = std::make_unique<PatchedSlots>();
    if (patched_slots_ && patched_slots_->give(py_obj, child.name, child.py_obj)) return;
    bind_attribute(py_obj, py::str(child.name), child.py_obj);
}

void Container::remove_child_value(Object& child) {
    unbind_attribute(py_obj, py::str(child.name));
}

py::object Container::bound_child_value(const Object& child) const {
    // The attribute mapping as the generic attribute code sees it, without running the object's
    // own code; failing that, whatever mapping its `__dict__` answers.
    py::object attrs = attribute_mapping(py_obj);
    if (!attrs) {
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
    if (patched_slots_ && patched_slots_->take_back(py_obj, child.name)) return;
    bind_attribute(py_obj, py::str(child.name), value);
}

std::string Container::child_path(const std::string& name) const {
    std::string relative = relative_name();
    return relative.empty() ? name : relative + "." + name;
}

py::object Container::public_view() const {
    return to_public(public_api::view_class("Container"));
}

std::vector<Kind*> Container::candidate_types() const {
    return kinds_for_container(processing_registry ? *processing_registry : engine_kind_registry(),
                               kind());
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
    // The source's names with their places, sorted by name (the first place of a name first):
    // views of the table's own names where it is the source model's, of copies otherwise.
    std::vector<std::string> copied;
    std::vector<std::pair<std::string_view, size_t>> source;
    if (const source_model::Symbol* own = native_symbol(symbol_)) {
        const auto& children = own->children();
        source.reserve(children.size());
        for (size_t i = 0; i < children.size(); ++i) source.emplace_back(children[i]->name(), i);
    } else {
        copied = symbol_child_names(symbol_);
        source.reserve(copied.size());
        for (size_t i = 0; i < copied.size(); ++i) source.emplace_back(copied[i], i);
    }
    std::sort(source.begin(), source.end());

    // A text key is read through its own UTF-8 form, which the string keeps; another key's
    // text is made once.
    struct Entry {
        py::object key;
        std::string made;
        std::string_view text;
        size_t position = 0;
    };
    std::vector<Entry> entries;
    entries.reserve(size_t(py::len(mapping)));
    for (py::handle key : mapping) {
        Entry entry;
        entry.key = py::reinterpret_borrow<py::object>(key);
        if (!PyUnicode_Check(key.ptr())) entry.made = key_text(key);
        entries.push_back(std::move(entry));
    }
    // Views of the entries' texts, which stay where they are until the entries are sorted.
    std::vector<std::string_view> sorted;
    sorted.reserve(entries.size());
    for (auto& e : entries) {
        if (PyUnicode_Check(e.key.ptr())) {
            Py_ssize_t size = 0;
            const char* data = PyUnicode_AsUTF8AndSize(e.key.ptr(), &size);
            if (!data) throw py::error_already_set();
            e.text = std::string_view(data, size_t(size));
        } else {
            e.text = e.made;
        }
        sorted.push_back(e.text);
    }
    std::sort(sorted.begin(), sorted.end());  // UTF-8 byte order is code-point order
    for (auto& e : entries) {
        auto it = std::lower_bound(source.begin(), source.end(), e.text,
                                   [](const std::pair<std::string_view, size_t>& a,
                                      std::string_view b) { return a.first < b; });
        if (it != source.end() && it->first == e.text)
            e.position = (it->second + 1) * 10000;
        else
            e.position = std::lower_bound(sorted.begin(), sorted.end(), e.text) - sorted.begin();
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.position < b.position; });
    NamespaceItems items;
    items.reserve(entries.size());
    for (auto& e : entries) {
        py::object value = pyutil::require_new(PyObject_GetItem(mapping.ptr(), e.key.ptr()));
        items.emplace_back(std::move(e.key), std::move(value));
    }
    return items;
}

NamespaceItems SymbolicContainer::namespace_items() {
    return in_source_order(py_obj.attr(pyutil::name<"__dict__">()));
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
