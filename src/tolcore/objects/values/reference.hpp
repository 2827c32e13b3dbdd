// The reference kind: an alias, a value that is the very object a node built before it already
// holds (the container itself, one of its earlier children, or one in an enclosing container).
// The alias records that node as its target, and whenever its value is written into the live
// program it takes the target's live value, so two names that shared an object share it after
// a reload too.
#pragma once

#include <memory>

#include "tolcore/objects/base/node.hpp"

namespace tolcore::objects {

class Reference : public Object {
public:
    using Object::Object;
    void post_init() override;  // finds the target
    // The tree node that holds the same value: a node of the same tree, not owned by the alias.
    NodePtr target() const;
    // Re-points the target into `container`, then takes the target's live value: for a member
    // of a class (a method, `also = method` in the body), what the live class binds under the
    // member's name; for a list or dictionary bound directly in a module or class, the live
    // object of that name, which keeps its identity across a reload.
    void reclass_instance(Container& container) override;
    // Two aliases are of the same value only when they alias the same name (`HANDLER = on_json`
    // saved as `on_xml`: two functions whose attribute mappings are alike); then as Object.
    bool same_value(const BaseObject& other) const override;
    // No action while both versions alias the same name whose live object stays (a list or
    // dictionary of a module or class): that object's own comparison updates it in place. Nor
    // for an alias in a module or class body whose statements keep its value (kept_values.hpp),
    // nor, while its target keeps its value, for one that aliases the same name (keep_alias).
    // Otherwise the comparison of Object.
    Actions compare(const NodePtr& new_obj) override;

private:
    std::weak_ptr<BaseObject> target_;  // the tree's own link, never a handle (node.hpp)
};

Kind& reference_kind();

}  // namespace tolcore::objects
