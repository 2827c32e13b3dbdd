// The dictionary kinds: a dict anywhere in the tree is a container whose children are its
// entries; a changed dict is patched entry by entry in place, so it keeps its identity. An entry
// that no other kind claims is a dictionary item, a variable named after its key.
//
// Entry names. A child of a dictionary is named by the repr of its key, with "." made "_" and
// "'" made a double quote; where two keys of one dict give the same name, both take their plain
// repr after "#" as well, so no two entries share a name and the names do not depend on the
// order of the entries.
//
// Entry identity. The names are for showing; the entries of two versions are paired by key, as
// the dict itself tells its entries apart: a key of the new version that the new tree holds as a
// value (a function or class of the module) stands for that node's live counterpart, and an entry
// whose key stands for a live entry's key is that entry; keys that no equality matches across the
// versions (an enum member, an instance of a class of the module) pair when their types are
// namesakes and their reprs are the same. A paired entry is written under the live entry's key
// object, an added one under the live counterpart of its key, so the program's own key objects
// stay the keys and a key that hashes by identity is never entered a second time.
//
// A `collections.defaultdict` whose new version makes its missing entries with another factory
// (`defaultdict(lambda: 0)` saved as `defaultdict(list)`) takes that factory in place too
// (Dictionary.UpdateFactory), as its statement's fresh run makes it: the live module's value of
// the name that the run bound it to, or a function of the run made anew over the live module's
// globals.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tolcore/objects/base/action.hpp"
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
    // Re-points the entries' values into `container` (a dict that a reload puts into the live
    // program holds instances of the live classes, functions over the live globals).
    void reclass_instance(Container& container) override;
    ChildPairs pair_children(Container& other) override;  // by key
    Actions compare(const NodePtr& new_obj) override;
    py::object public_view() const override;
    // The slots of a dictionary are its entries, under the live key.
    void set_child_value(Object& child) override;
    void remove_child_value(Object& child) override;
    py::object bound_child_value(const Object& child) const override;
    void restore_child_value(const Object& child, py::handle value) override;

private:
    void place_as_saved(py::handle key, const Object& entry);
    // As the saved version of a dict: the position of each key whose place an added entry
    // takes (placed_key), made at the first such entry and kept with this version.
    py::dict placed_positions() const;
    // What the key of `entry`, a child of the new version, stands for in the live program; sets
    // `place` to the relative name of the node that holds the key when the live tree has no
    // node there yet (this reload adds it).
    py::object counterpart_of_key(const Object& entry, std::string& place) const;
    // The key under which `child` is written: its own, or, for an added entry whose key this
    // reload adds to the live program, what the live program binds at the key's place.
    py::object live_key(const Object& child) const;
    struct PendingKey {
        std::weak_ptr<BaseObject> entry;  // of the new tree, never a handle (node.hpp)
        std::string place;
        py::object resolved;  // once first written
    };
    mutable std::vector<PendingKey> pending_keys_;
    // While processing: the entry names in the order of the entries, and how far add_child got.
    std::vector<std::pair<PyObject*, std::string>> names_;
    size_t named_ = 0;
    bool processing_ = false;
    mutable py::object placed_positions_;

    friend class DictionaryItem;
};

// Dictionary.UpdateFactory (shown as an Update): gives the live defaultdict the factory of its
// new version; the rollback puts back the one it had.
class DictionaryFactoryUpdate : public ObjectUpdate {
public:
    using ObjectUpdate::ObjectUpdate;
    py::object saved_factory;  // the live defaultdict's factory at construction
    void post_init() override;
    void execute(py::list actions) override;
    void rollback() override;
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
