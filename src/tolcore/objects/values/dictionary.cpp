#include "tolcore/objects/values/dictionary.hpp"

#include "tolcore/objects/values/kept_values.hpp"
#include "tolcore/objects/values/kind_change.hpp"
#include "tolcore/public/public.hpp"
#include "tolcore/pyutil/errors.hpp"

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

bool is_dictionary(const NodePtr& node) {
    return node && node->kind().derives_from(dictionary_kind());
}

}  // namespace

std::string sanitise_key(py::handle key) {
    std::string name = repr_text(key);
    for (char& c : name) {
        if (c == '.')
            c = '_';
        else if (c == '\'')
            c = '"';
    }
    return name;
}

// ---- Dictionary

void Dictionary::post_init() {
    Container::post_init();
    if (is_dictionary(parent())) name = sanitise_key(key);
}

void Dictionary::process() {
    Container::process();
    names_.clear();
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
    std::unordered_map<std::string, size_t> uses;
    std::vector<std::string> names;
    names.reserve(items.size());
    for (auto& [key, value] : items) {
        names.push_back(sanitise_key(key));
        ++uses[names.back()];
    }
    names_.clear();
    names_.reserve(items.size());
    std::unordered_map<std::string, size_t> repeated;
    for (size_t i = 0; i < items.size(); ++i) {
        std::string& entry = names[i];
        if (uses[entry] > 1) {
            entry += "#" + repr_text(items[i].first);
            // Keys whose reprs are alike too: their order is all that tells them apart.
            if (size_t n = repeated[entry]++) entry += "#" + std::to_string(n + 1);
        }
        names_.emplace(items[i].first.ptr(), std::move(entry));
    }
    return items;
}

void Dictionary::add_child(const NodePtr& child) {
    if (auto* entry = dynamic_cast<Object*>(child.get())) {
        auto it = names_.find(entry->key.ptr());
        if (it != names_.end()) entry->name = it->second;
    }
    Container::add_child(child);
}

Actions Dictionary::compare(const NodePtr& new_obj) {
    auto fresh = std::dynamic_pointer_cast<Dictionary>(new_obj);
    if (!fresh) return replace_actions(*this, new_obj);
    Actions actions = Container::compare(new_obj);
    if (!actions.empty() && source_keeps_value(*this, *fresh)) return {};
    return actions;
}

py::object Dictionary::public_view() const {
    return to_public(public_api::view_class("Dictionary"));
}

py::object Dictionary::live_key(const Object& child) const {
    if (NodePtr live = children.find(child.name)) return static_cast<const Object&>(*live).key;
    return child.key;
}

void Dictionary::set_child_value(Object& child) {
    child.reclass_instance(*this);
    pyutil::require(PyObject_SetItem(py_obj.ptr(), live_key(child).ptr(), child.py_obj.ptr()));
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

// ---- DictionaryItem

void DictionaryItem::post_init() {
    Variable::post_init();
    name = sanitise_key(key);
}

std::string DictionaryItem::import_path() const {
    return as_object(*require_parent(*this, "import_path")).import_path();
}

// ---- kinds

Kind& dictionary_kind() {
    static Kind& k = declare_kind<Dictionary>(
        container_kind(), "Dictionary",
        {.weight = 30, .matches = &dictionary_matches, .container_class = &in_containers});
    return k;
}

Kind& dictionary_item_kind() {
    static Kind& k = declare_kind<DictionaryItem>(
        variable_kind(), "DictionaryItem", {.weight = 20, .container_class = &in_dictionaries});
    return k;
}

}  // namespace tolcore::objects
