// The other functions of a member that an object a decorator returned holds beside the one its
// kind follows: SQLAlchemy's `hybrid_property` keeps its getter, and the functions that
// `@total.setter`, `@total.expression` and `@total.comparator` gave it, each a `def` of the
// member's name in the class body. The member's update gives the getter its new code; this
// update (`UpdateHeldFunctions`, an action of the DecoratedMethodObject kind) gives each other
// function of the module's own that the live object holds under an attribute the new one holds
// a function of other code under, that code, its defaults, documentation and annotations, in
// place: what the descriptor derived from it (a memoized comparator holding the function) calls
// the new code. A function whose free variables changed is left as it is. The rollback puts
// back what it replaced.
#pragma once

#include <vector>

#include "tolcore/objects/base/action.hpp"
#include "tolcore/objects/values/function.hpp"

namespace tolcore::objects {

// `actions`, the comparison of `live` with its new version, and after them the update of the
// functions it holds beside its own where the new object's differ, unless the comparison
// replaces the value as a whole (a deep update) or rebinds it.
Actions with_held_functions_update(Function& live, Actions actions, const NodePtr& new_obj);

class HeldFunctionsUpdate : public ObjectUpdate {
public:
    using ObjectUpdate::ObjectUpdate;
    void execute(py::list actions) override;
    void rollback() override;

private:
    struct Patched {
        py::object function;  // a live function whose attributes were replaced
        py::dict saved;       // attribute name -> its value before
    };
    std::vector<Patched> patched_;
};

using MethodHeldFunctionsUpdate = Nested<HeldFunctionsUpdate, struct MethodHeldFunctionsUpdateTag>;

// Declares `UpdateHeldFunctions` (a MethodHeldFunctionsUpdate) as an action of `kind`.
void declare_held_functions_update(Kind& kind);

}  // namespace tolcore::objects
