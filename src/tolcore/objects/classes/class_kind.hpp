// The class kind: a class defined in a watched module, at module level or nested in a class.
//
// A reload never replaces a class object: the live class keeps its identity (its instances stay
// its instances) and only its members change. A class whose names along the method resolution
// order changed is refused ("Changed base class"), and so is a class removed from its module
// ("Class Deleted"), one whose own slots changed ("Changed slots") and one whose creation
// generated its constructor from fields that changed, a named tuple or an attrs class, their
// names or plain defaults ("Changed fields"), or an attrs class whose constructor hooks
// (`__attrs_post_init__`, `__attrs_pre_init__`) come or go ("Changed constructor hooks"): the
// instances made before, and that constructor, keep the old layout. A method taken out of an
// attrs class or a named tuple where the library generates one of that name for the new class
// is refused too ("Method replaced by a generated one"). A class
// removed from an enclosing class is deleted from it. A class that
// only the new source has is created by running its own class statement in the live module
// (Class.Add), never taken from the sandbox.
#pragma once

#include <functional>
#include <string>

#include "tolcore/objects/base/action.hpp"
#include "tolcore/objects/base/container.hpp"

namespace tolcore::objects {

class Class : public SymbolicContainer {
public:
    using SymbolicContainer::SymbolicContainer;

    // A decorated class statement whose decorator returned a class derived from the statement's
    // own (`class Wrapped(cls): ...` named after it): the node stands for the statement's class,
    // whose namespace holds the body's members, while the name binds what the decorator returned.
    void post_init() override;
    // Leaves out every entry but "__all__" that the class body does not bind in the source.
    bool should_ignore(py::handle key, py::handle value) const override;
    Actions compare(const NodePtr& new_obj) override;
    // A pair's comparison, where a method that the program patched (a mock's patch of the
    // class's member) takes the save's edit in its function, and the member keeps the patch
    // (values/shadowed_functions.hpp).
    Actions compare_child(const NodePtr& old_child, const NodePtr& new_child) override;
    Actions add_actions(const ContainerPtr& parent) override;
    Actions delete_actions() override;
    py::object public_view() const override;
    // Takes the live class of the same name found from `parent`, when there is one.
    void reclass_instance(Container& parent) override;
    // Binds the member and, as the class's creation does, tells a value whose type has
    // `__set_name__` the live class and its name (the new text's run told a class of its own).
    void set_child_value(Object& child) override;

    // Whether the node sits directly in its module.
    bool at_module_level() const;

protected:
    // The answer to a new version of another kind.
    Actions changed_kind(const NodePtr& new_obj);

private:
    // Whether `action` deletes a member that the new body leaves out and that the class's
    // decorators set in both versions (the new class `fresh` holds a function of theirs made by
    // the code that made the live one): the live class keeps it.
    bool decorator_keeps(const ActionPtr& action, const Class& fresh) const;
    // After a `__set_name__` call of `set_child_value` for `member`: puts back, from `before` (the
    // class's own attributes before the call) and `contents` (copies of its lists, dictionaries
    // and sets then), what the call rewrote or changed in place where the save's run of the
    // class (`fresh`) left it as it was.
    void keep_set_name_writes(const py::dict& before, const py::dict& contents, const Class& fresh,
                              const std::string& member);
};

// The class that a decorated class statement's body made, found from what its name binds
// (`bound`): the first class along `bound`'s method resolution order of the statement's name
// and module that holds every member the body binds, where `bound` itself does not hold them
// all; `bound` itself otherwise.
py::object statement_class(py::handle bound, py::handle symbol, const std::string& name,
                           py::handle module_name);

// Class.Add: runs the class statement of the new source in the live module (at module level)
// or with a copy of the live enclosing class's namespace as its local namespace (nested), then
// binds the new class there; the rollback unbinds it, or puts back what the name held.
class ClassAdd : public ObjectAdd {
public:
    using ObjectAdd::ObjectAdd;
    void execute(py::list actions) override;
};

Kind& class_kind();

// The class node behind a node, or null when it is of another kind.
std::shared_ptr<Class> as_class(const NodePtr& node);

// The updates of the other modules that define live subclasses of `node`'s class (a subclass of
// a subclass among them) that `of_interest` picks: what a class statement derived from its
// bases as it ran (a dataclass's fields, an enum's generated values) is made again by running
// it, as a fresh run of the saved files makes it. The class's own module remakes its own
// subclasses in its update.
Actions subclass_module_updates(const BaseObject& node,
                                const std::function<bool(py::handle)>& of_interest);

// The live class that holds a member bound in `container`: the container itself when it is a
// class node, else the nearest class node above it (the class of a property).
std::shared_ptr<Class> class_holding(Container& container);

}  // namespace tolcore::objects
