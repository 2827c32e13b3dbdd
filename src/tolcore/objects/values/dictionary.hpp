// The dictionary kinds: a dict anywhere in the tree is a container whose children are its
// entries; a changed dict is patched entry by entry in place, so it keeps its identity. An entry
// that no other kind claims is a dictionary item, a variable named after its key.
//
// Entry names. A child of a dictionary is named by the repr of its key, with "." made "_" and
// "'" made a double quote; where two keys of one dict give the same name, both take their plain
// repr after "#" as well, so no two entries share a name and the names do not depend on the
// order of the entries. Entries are written under the live dict's own key object (the key of the
// live entry of that name), so a key that hashes by identity is never entered a second time.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tolcore/objects/base/container.hpp"
#include "tolcore/objects/values/variable.hpp"

namespace tolcore::objects {

class Dictionary : public Container {
public:
    using Container::Container;
    void post_init() override;
    void process() override;
    NamespaceItems namespace_items() override;
    void add_child(const NodePtr& child) override;  // names the child after its key
    Actions compare(const NodePtr& new_obj) override;
    py::object public_view() const override;
    // The slots of a dictionary are its entries, under the live key.
    void set_child_value(Object& child) override;
    void remove_child_value(Object& child) override;
    py::object bound_child_value(const Object& child) const override;
    void restore_child_value(const Object& child, py::handle value) override;

private:
    // The key under which the live dict holds the entry of `child`'s name; the child's own key
    // for an entry the live dict does not have.
    py::object live_key(const Object& child) const;
    // While processing: the entry names in the order of the entries, and how far add_child got.
    std::vector<std::pair<PyObject*, std::string>> names_;
    size_t named_ = 0;
    bool processing_ = false;

    friend class DictionaryItem;
};

class DictionaryItem : public Variable {
public:
    using Variable::Variable;
    void post_init() override;
    std::string import_path() const override;  // the dictionary's
};

Kind& dictionary_kind();
Kind& dictionary_item_kind();

// The name of an entry under `key`: repr, "." -> "_", "'" -> '"'.
std::string sanitise_key(py::handle key);

}  // namespace tolcore::objects
