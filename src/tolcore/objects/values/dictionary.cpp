#include "tolcore/objects/values/dictionary.hpp"

#include "tolcore/objects/base/live_functions.hpp"
#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/objects/values/kept_values.hpp"
#include "tolcore/objects/values/kind_change.hpp"
#include "tolcore/objects/values/processing_mark.hpp"
#include "tolcore/public/public.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"

namespace tolcore::objects {

namespace {

bool dictionary_matches(Kind&, py::handle, py::handle value, Container*) {
    return PyDict_Check(value.ptr());
}

std::vector<Kind*> in_dictionaries(Kind&) {
    return {&dictionary_kind()};
}

std::string repr_text(py::handle value) {
    return py::cast<std::string>(pyutil::require_new(PyObject_Repr(value.ptr())));
}

// The name of a key whose repr fails in the program's terms (a tuple nested deeper than the
// recursion limit, a `__repr__` that raises): its type and identity. It pairs with no entry of
// the other tree, so the entry is deleted and the new one added, as a fresh run holds it.
std::string unnamed_key_text(py::handle key) {
    return "<" + std::string(Py_TYPE(key.ptr())->tp_name) + " key at " +
           std::to_string(reinterpret_cast<uintptr_t>(key.ptr())) + ">";
}

std::string key_repr_text(py::handle key) {
    try {
        return repr_text(key);
    } catch (py::error_already_set& failure) {
        if (!failure.matches(PyExc_Exception)) throw;
        return unnamed_key_text(key);
    }
}

bool is_dictionary(const NodePtr& node) {
    return node && node->kind().derives_from(dictionary_kind());
}

// A user's __eq__ or __hash__ that fails answers "another key" (user values are opaque).
bool failed_as_user_code(py::error_already_set& failure) {
    return failure.matches(PyExc_Exception);
}

// A `collections.defaultdict`'s factory; null for another dictionary.
py::object default_factory_of(py::handle dict) {
    py::object collections = pyutil::loaded_module("collections");
    if (!collections) return py::object();
    py::object defaultdict = collections.attr("defaultdict");
    if (!PyObject_TypeCheck(dict.ptr(), reinterpret_cast<PyTypeObject*>(defaultdict.ptr())))
        return py::object();
    return dict.attr("default_factory");
}

PyObject* names_of(const std::shared_ptr<BaseObject>& module) {
    py::object names =
        module ? py::getattr(module->py_obj, pyutil::name<"__dict__">(), py::none()) : py::none();
    return PyDict_Check(names.ptr()) ? names.ptr() : nullptr;
}

// The factory that the live defaultdict `live` is to make its missing entries with, as its new
// version `fresh` makes them: the live module's value of the name that the run bound the new
// factory to (`defaultdict(Bucket)`, `defaultdict(make_default)`), a function that the run made
// anew over the live module's globals (a lambda), or the factory itself (`list`). Null when
// either is no defaultdict, or when the factory stands for the one the live defaultdict has.
py::object changed_default_factory(const Dictionary& live, const Dictionary& fresh) {
    py::object before = default_factory_of(live.py_obj);
    py::object after = default_factory_of(fresh.py_obj);
    if (!before || !after) return py::object();
    PyObject* run_names = names_of(fresh.module());
    PyObject* live_names = names_of(live.module());
    if (run_names && live_names && run_names != live_names && !BaseObject::is_primitive(after)) {
        Py_ssize_t at = 0;
        PyObject *name, *value;  // borrowed
        py::object found;
        while (!found && PyDict_Next(run_names, &at, &name, &value))
            if (value == after.ptr()) found = pyutil::dict_entry(live_names, name);
        if (found)
            after = found;
        else if (PyFunction_Check(after.ptr()) && PyFunction_GET_GLOBALS(after.ptr()) == run_names)
            after = function_over(after, live_names);
    }
    if (after.is(before)) return py::object();
    if (PyFunction_Check(after.ptr()) && PyFunction_Check(before.ptr()) &&
        values_equal(PyFunction_GET_CODE(after.ptr()), PyFunction_GET_CODE(before.ptr())))
        return py::object();
    if (!PyFunction_Check(after.ptr()) && user_values_equal(after, before)) return py::object();
    return after;
}

// The positions of a dictionary's children by their keys, as the dict hashes them; made on the
// first look-up, which most comparisons never need.
class LiveKeys {
public:
    explicit LiveKeys(const Children& children) : children_(children) {}
    size_t find(py::handle key) {
        if (!index_) build();
        try {
            PyObject* at = PyDict_GetItemWithError(index_.ptr(), key.ptr());
            if (at) return PyLong_AsSize_t(at);
            if (PyErr_Occurred()) throw py::error_already_set();
        } catch (py::error_already_set& failure) {
            if (!failed_as_user_code(failure)) throw;
        }
        return Children::npos;
    }

private:
    void build() {
        index_ = py::dict();
        for (size_t i = 0; i < children_.size(); ++i) {
            py::object position = py::int_(i);
            if (PyDict_SetItem(index_.ptr(), as_object(*children_.at(i)).key.ptr(),
                               position.ptr()) == 0)
                continue;
            py::error_already_set failure;
            if (!failed_as_user_code(failure)) throw failure;
        }
    }
    const Children& children_;
    py::object index_;  // a dict once built
};

// The module and qualified name of a key's type, and the key's repr: what tells apart keys that
// no equality matches across the versions. Empty when the key's repr fails.
std::string repr_identity(py::handle key) {
    if (BaseObject::is_primitive(key)) return {};
    py::handle type = reinterpret_cast<PyObject*>(Py_TYPE(key.ptr()));
    py::object module = user_attribute(type, pyutil::name<"__module__">());
    py::object qualname = user_attribute(type, pyutil::name<"__qualname__">());
    if (!module || !qualname) return {};
    try {
        return key_text(module) + ":" + key_text(qualname) + ":" + repr_text(key);
    } catch (py::error_already_set& failure) {
        if (!failed_as_user_code(failure)) throw;
        return {};
    }
}

// Pairs the old entries left without a partner with the added ones whose keys are copies of
// theirs by type and repr (an enum member, an instance of the module's class); the paired ones
// leave `added`.
void pair_by_repr(const Children& children, std::vector<NodePtr>& partner,
                  std::vector<NodePtr>& added) {
    if (added.empty()) return;
    std::unordered_map<std::string, std::vector<size_t>> left;
    for (size_t i = 0; i < children.size(); ++i) {
        if (partner[i]) continue;
        std::string identity = repr_identity(as_object(*children.at(i)).key);
        if (!identity.empty()) left[identity].push_back(i);
    }
    if (left.empty()) return;
    std::vector<NodePtr> still_added;
    for (NodePtr& child : added) {
        Object& fresh = as_object(*child);
        auto it = left.find(repr_identity(fresh.key));
        if (it == left.end() || it->second.empty()) {
            still_added.push_back(std::move(child));
            continue;
        }
        size_t found = it->second.front();
        it->second.erase(it->second.begin());
        fresh.key = as_object(*children.at(found)).key;
        partner[found] = std::move(child);
    }
    added = std::move(still_added);
}

// What the live program binds at `place` (a dotted relative name) under `module`: each step
// read from the namespace of the module or class it stands in; null when a step is missing.
py::object bound_at(py::handle module, const std::string& place) {
    py::object current = py::reinterpret_borrow<py::object>(module);
    size_t start = 0;
    while (start <= place.size()) {
        size_t dot = place.find('.', start);
        if (dot == std::string::npos) dot = place.size();
        py::object names = attribute_mapping(current);
        if (!names) return py::object();
        PyObject* found =
            PyObject_GetItem(names.ptr(), py::str(place.substr(start, dot - start)).ptr());
        if (!found) {
            py::error_already_set failure;
            if (!failed_as_user_code(failure)) throw failure;
            return py::object();
        }
        current = py::reinterpret_steal<py::object>(found);
        start = dot + 1;
    }
    return current;
}

}  // namespace

// The repr of a text that needs no escapes, made without the interpreter: most keys are such.
bool plain_text_repr(py::handle key, std::string& out) {
    if (!PyUnicode_CheckExact(key.ptr()) || !PyUnicode_IS_ASCII(key.ptr())) return false;
    Py_ssize_t size = PyUnicode_GET_LENGTH(key.ptr());
    const char* text = reinterpret_cast<const char*>(PyUnicode_DATA(key.ptr()));
    for (Py_ssize_t i = 0; i < size; ++i) {
        char c = text[i];
        if (c < 0x20 || c == 0x7f || c == '\'' || c == '"' || c == '\\') return false;
    }
    out.reserve(static_cast<size_t>(size) + 2);
    out += '\'';
    out.append(text, static_cast<size_t>(size));
    out += '\'';
    return true;
}

// The names of the interned text keys met last: the same key objects recur across the dicts of
// one kind of record. Each entry holds its key, so the key's address stays its own.
class RecentNames {
public:
    const std::string* find(py::handle key) const {
        auto it = names_.find(key.ptr());
        return it == names_.end() ? nullptr : &it->second.second;
    }
    void add(py::handle key, const std::string& name) {
        if (names_.size() >= 4096) names_.clear();
        names_.emplace(key.ptr(), std::make_pair(py::reinterpret_borrow<py::object>(key), name));
    }

private:
    std::unordered_map<PyObject*, std::pair<py::object, std::string>> names_;
};

RecentNames& recent_names() {
    static auto* names = new RecentNames();  // leaked: no Python object outlives the interpreter
    return *names;
}

std::string sanitise_key(py::handle key) {
    // Interned texts: the field names that the source of a kind of record spells out.
    bool text = PyUnicode_CheckExact(key.ptr()) && PyUnicode_CHECK_INTERNED(key.ptr());
    if (text)
        if (const std::string* known = recent_names().find(key)) return *known;
    std::string name;
    if (!plain_text_repr(key, name)) name = key_repr_text(key);
    for (char& c : name) {
        if (c == '.')
            c = '_';
        else if (c == '\'')
            c = '"';
    }
    if (text) recent_names().add(key, name);
    return name;
}

// ---- Dictionary

void Dictionary::post_init() {
    Container::post_init();
    if (is_dictionary(parent())) name = sanitise_key(key);
}

void Dictionary::process() {
    {
        ProcessingMark mark(processing_);
        Container::process();
    }
    names_.clear();
    names_.shrink_to_fit();
}

NamespaceItems Dictionary::namespace_items() {
    NamespaceItems items;
    items.reserve(static_cast<size_t>(PyDict_Size(py_obj.ptr())));
    if (PyDict_CheckExact(py_obj.ptr())) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(py_obj.ptr(), &pos, &key, &value))
            items.emplace_back(py::reinterpret_borrow<py::object>(key),
                               py::reinterpret_borrow<py::object>(value));
    } else {
        // A subclass lists its entries its own way (an OrderedDict in its order).
        for (py::handle item : py_obj.attr("items")()) {
            auto pair = py::reinterpret_borrow<py::tuple>(item);
            items.emplace_back(pair[0], pair[1]);
        }
    }
    // The entry names, made unique without regard to the entries' order.
    names_.clear();
    named_ = 0;
    names_.reserve(items.size());
    for (auto& [key, value] : items) names_.emplace_back(key.ptr(), sanitise_key(key));
    std::vector<bool> shared(items.size(), false);
    if (items.size() <= 16) {
        for (size_t i = 0; i < items.size(); ++i)
            for (size_t j = i + 1; j < items.size(); ++j)
                if (names_[i].second == names_[j].second) shared[i] = shared[j] = true;
    } else {
        // An open-addressing table of entry positions by name (no allocation per entry).
        size_t capacity = 32;
        while (capacity < items.size() * 2) capacity *= 2;
        std::vector<size_t> slots(capacity, 0);  // position + 1; 0: free
        std::hash<std::string_view> hash;
        for (size_t i = 0; i < items.size(); ++i) {
            std::string_view name = names_[i].second;
            size_t slot = hash(name) & (capacity - 1);
            while (slots[slot] && names_[slots[slot] - 1].second != name)
                slot = (slot + 1) & (capacity - 1);
            if (slots[slot])
                shared[i] = shared[slots[slot] - 1] = true;
            else
                slots[slot] = i + 1;
        }
    }
    std::unordered_map<std::string, size_t> repeated;
    for (size_t i = 0; i < items.size(); ++i) {
        if (!shared[i]) continue;
        std::string& entry = names_[i].second;
        entry += "#" + key_repr_text(items[i].first);
        // Keys whose reprs are alike too: their order is all that tells them apart.
        if (size_t n = repeated[entry]++) entry += "#" + std::to_string(n + 1);
    }
    return items;
}

void Dictionary::add_child(const NodePtr& child) {
    // Every node a container holds is an Object.
    if (auto* entry = static_cast<Object*>(child.get()); entry && processing_) {
        // Children come in the order of the entries; skipped entries are passed over.
        size_t at = named_;
        while (at < names_.size() && names_[at].first != entry->key.ptr()) ++at;
        if (at < names_.size()) {
            entry->name = std::move(names_[at].second);
            named_ = at + 1;
            // The names of one processing are unique: no search for an earlier namesake.
            children.append(entry->name, child);
            return;
        }
    }
    Container::add_child(child);
}

void Dictionary::reclass_instance(Container& container) {
    // The dict keeps its class; its entries are re-pointed as a list's items are, in place.
    for (const auto& [name, child] : children) {
        Object& entry = as_object(*child);
        py::object before = entry.py_obj;
        entry.reclass_instance(container);
        if (!entry.py_obj.is(before))
            pyutil::require(PyObject_SetItem(py_obj.ptr(), entry.key.ptr(), entry.py_obj.ptr()));
    }
}

Container::ChildPairs Dictionary::pair_children(Container& other) {
    pending_keys_.clear();
    const size_t old_count = children.size();
    std::vector<NodePtr> partner(old_count);  // the new entry paired with each old one
    ChildPairs pairs;
    LiveKeys live_keys(children);
    // Every node a container holds is an Object.
    auto key_of = [this](size_t position) -> const py::object& {
        return static_cast<const Object&>(*children.at(position)).key;
    };
    size_t at = 0;
    for (const auto& [name, child] : other.children) {
        Object& fresh = static_cast<Object&>(*child);
        std::string place;
        py::object key = counterpart_of_key(fresh, place);
        // Mostly the same name at the same place, under an equal key.
        size_t found = children.index_of(name, at++);
        if (found == Children::npos || partner[found] || !user_values_equal(key_of(found), key))
            found = live_keys.find(key);
        if (found != Children::npos && !partner[found]) {
            partner[found] = child;
            const py::object& live = key_of(found);
            if (!fresh.key.is(live)) fresh.key = live;
            continue;
        }
        if (!place.empty())
            pending_keys_.push_back({child, std::move(place), py::object()});
        else if (!fresh.key.is(key))
            fresh.key = std::move(key);
        pairs.added.push_back(child);
    }
    pair_by_repr(children, partner, pairs.added);
    for (size_t i = 0; i < old_count; ++i) {
        if (partner[i])
            pairs.common.emplace_back(children.at(i), std::move(partner[i]));
        else
            pairs.removed.push_back(children.at(i));
    }
    return pairs;
}

Actions Dictionary::compare(const NodePtr& new_obj) {
    auto fresh = std::dynamic_pointer_cast<Dictionary>(new_obj);
    if (!fresh) return replace_actions(*this, new_obj);
    // Whether the name keeps its value is asked before the entries are compared where they
    // differ for sure (the program filled the dict since its statement ran: a cache of millions
    // of entries beside the run's empty one) or where they are many (a table that the main
    // file's top level computes again): a kept dict is then not compared entry by entry for
    // actions that the keep drops. Asked first of a dict that turns out equal, it gives the
    // same empty answer (a provisional keep that the settling compares again compares equal).
    constexpr size_t many_entries = 1024;
    const bool asked_first =
        children.size() != fresh->children.size() || children.size() >= many_entries;
    if (asked_first && source_keeps_value(*this, *fresh)) return {};
    Actions actions = Container::compare(new_obj);
    const bool factory_changed = static_cast<bool>(changed_default_factory(*this, *fresh));
    if (actions.empty() && !factory_changed) return actions;
    if (!asked_first && source_keeps_value(*this, *fresh)) return {};
    if (factory_changed)
        actions.push_back(kind().action("UpdateFactory").create(self_node(), new_obj));
    // The modules that read it at their top level (`from cfg import CFG`, then `TOTAL =
    // sum(CFG.values())`) follow its change in place, as they follow a list's.
    ContainerPtr holder = parent();
    if (holder && holder->kind().is_a_symbolic_container()) {
        Actions users = dependent_updates();
        actions.insert(actions.end(), users.begin(), users.end());
    }
    return actions;
}

py::object Dictionary::public_view() const {
    return to_public(public_api::view_class("Dictionary"));
}

py::object Dictionary::counterpart_of_key(const Object& entry, std::string& place) const {
    const py::object& key = entry.key;
    if (is_primitive(key)) return key;
    // Held outside the new dict: an entry of its own is no key's source.
    ContainerPtr holder = entry.parent();
    ContainerPtr outer = holder ? holder->parent() : nullptr;
    NodePtr held = outer ? outer->find_by_py_obj(key) : nullptr;
    if (!held || !held->parent()) return key;
    std::string at = held->relative_name();
    auto live_module = as_container(module());
    if (NodePtr live = live_module ? live_module->get(at) : nullptr) return live->py_obj;
    place = std::move(at);
    return key;
}

py::object Dictionary::live_key(const Object& child) const {
    for (PendingKey& pending : pending_keys_) {
        if (pending.entry.lock().get() != &child) continue;
        if (!pending.resolved) {
            auto owner = module();
            py::object bound = owner ? bound_at(owner->py_obj, pending.place) : py::object();
            pending.resolved = bound ? bound : child.key;
        }
        return pending.resolved;
    }
    return child.key;
}

namespace {

// The keys whose place a save's added entry takes from the saved text: text and whole numbers,
// which compare without the program's code and without the interpreter's bytes warnings.
bool placed_key(py::handle key) {
    return PyUnicode_CheckExact(key.ptr()) || PyLong_CheckExact(key.ptr());
}

}  // namespace

void Dictionary::set_child_value(Object& child) {
    child.reclass_instance(*this);
    py::object key = live_key(child);
    const bool added = PyDict_CheckExact(py_obj.ptr()) && placed_key(key) &&
                       !pyutil::require(PyDict_Contains(py_obj.ptr(), key.ptr()));
    pyutil::require(PyObject_SetItem(py_obj.ptr(), key.ptr(), child.py_obj.ptr()));
    if (added) place_as_saved(key, child);
}

// An entry that a save adds goes where the saved text has it among the entries the live dict
// keeps, as python3's fresh run orders them: the live entries that follow it there move behind
// it, in their own order. The entries the dict had keep their order among themselves, so taking
// the added one out again (a rollback) leaves the order it had.
void Dictionary::place_as_saved(py::handle key, const Object& entry) {
    auto saved = std::dynamic_pointer_cast<Dictionary>(entry.parent());
    if (!saved || !PyDict_CheckExact(saved->py_obj.ptr())) return;
    py::dict positions = saved->placed_positions();
    py::object own = pyutil::dict_entry(positions, key);
    if (!own) return;
    const long place = own.cast<long>();
    py::list behind;
    for (py::handle live : py::list(pyutil::require_new(PyDict_Keys(py_obj.ptr())))) {
        if (live.is(key) || !placed_key(live)) continue;
        py::object there = pyutil::dict_entry(positions, live);
        if (there && there.cast<long>() > place) behind.append(live);
    }
    for (py::handle live : behind) {
        py::object kept = py::reinterpret_borrow<py::object>(py_obj)[live];
        pyutil::require(PyDict_DelItem(py_obj.ptr(), live.ptr()));
        pyutil::require(PyDict_SetItem(py_obj.ptr(), live.ptr(), kept.ptr()));
    }
}

py::dict Dictionary::placed_positions() const {
    if (!placed_positions_) {
        py::dict positions;
        Py_ssize_t at = 0, pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(py_obj.ptr(), &pos, &key, &value))
            if (placed_key(key)) positions[py::handle(key)] = py::int_(at++);
        placed_positions_ = positions;
    }
    return placed_positions_;
}

void Dictionary::remove_child_value(Object& child) {
    pyutil::require(PyObject_DelItem(py_obj.ptr(), live_key(child).ptr()));
}

py::object Dictionary::bound_child_value(const Object& child) const {
    py::object key = live_key(child);
    // Membership first: a defaultdict makes no entry for it.
    if (!pyutil::require(PySequence_Contains(py_obj.ptr(), key.ptr()))) return py::object();
    return pyutil::require_new(PyObject_GetItem(py_obj.ptr(), key.ptr()));
}

void Dictionary::restore_child_value(const Object& child, py::handle value) {
    pyutil::require(PyObject_SetItem(py_obj.ptr(), live_key(child).ptr(), value.ptr()));
}

// ---- DictionaryFactoryUpdate

void DictionaryFactoryUpdate::post_init() {
    ObjectUpdate::post_init();
    saved_factory = default_factory_of(obj->py_obj);
}

void DictionaryFactoryUpdate::execute(py::list actions) {
    record(actions);
    auto live = std::dynamic_pointer_cast<Dictionary>(obj);
    auto fresh = std::dynamic_pointer_cast<Dictionary>(new_obj);
    if (!live || !fresh) throw std::runtime_error("Internal error: a factory update of no dict");
    if (py::object factory = changed_default_factory(*live, *fresh))
        py::setattr(live->py_obj, "default_factory", factory);
}

void DictionaryFactoryUpdate::rollback() {
    if (saved_factory) py::setattr(obj->py_obj, "default_factory", saved_factory);
}

// ---- DictionaryItem

void DictionaryItem::post_init() {
    // The name is the entry's, not the text of the key (Object's step): a dictionary being
    // processed names its children itself, otherwise the key gives it here.
    BaseObject::post_init();
    ContainerPtr holder = parent();
    if (!holder || !is_dictionary(holder) || !static_cast<Dictionary&>(*holder).processing_)
        name = sanitise_key(key);
}

std::string DictionaryItem::import_path() const {
    return as_object(*require_parent(*this, "import_path")).import_path();
}

// ---- kinds

Kind& dictionary_kind() {
    static Kind& k = []() -> Kind& {
        Kind& d = declare_kind<Dictionary>(
            container_kind(), "Dictionary",
            {.weight = 30, .matches = &dictionary_matches, .container_class = &in_containers});
        declare_action<DictionaryFactoryUpdate>(d, "UpdateFactory",
                                                {.name = "Update", .base = &d.action("Update")});
        return d;
    }();
    return k;
}

Kind& dictionary_item_kind() {
    static Kind& k = declare_kind<DictionaryItem>(
        variable_kind(), "DictionaryItem", {.weight = 20, .container_class = &in_dictionaries});
    return k;
}

}  // namespace tolcore::objects
