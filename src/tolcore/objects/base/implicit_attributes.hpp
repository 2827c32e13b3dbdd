// What running a module's or a class's text makes without a statement that binds it: the
// docstring (`__doc__`), the annotations (`__annotations__`), and, for a class, the `__hash__`
// that a body defining `__eq__` without one sets to None, the `__abstractmethods__` that ABCMeta
// finds, and the `__repr__`, `__str__`, `__format__` and `__reduce_ex__` that EnumType gives an
// enum whose body defines none (a `class Color(str, Enum)` has `Enum.__str__`, not
// `str.__str__`), and the comparisons that `functools.total_ordering` derives from the one the
// body defines (`__lt__` saved as `__gt__` gives `_lt_from_gt` and its kin). The kinds'
// UpdateImplicit gives the live module or class the new version's, after the members' own actions
// (a deleted `__hash__` method leaves the None that its `__eq__` then implies), and puts the own
// values back on its rollback. A class whose abstract methods change passes the change on to its
// live subclasses, in every module, as ABCMeta would have found theirs
// (`abc.update_abstractmethods`), once every action of its module's update has run: a subclass that
// the same save gives the new abstract method's implementation has it by then.
#pragma once

#include <pybind11/pybind11.h>

#include <utility>
#include <vector>

#include "tolcore/objects/base/action.hpp"
#include "tolcore/objects/base/container.hpp"
#include "tolcore/objects/base/kind.hpp"

namespace tolcore::objects {

// Whether two annotations stand for one: each run of a body makes its own classes, so an
// annotation that names one of them (`owner: Account`, `list[Account]`) is the same when it reads
// the same.
bool same_annotation(py::handle a, py::handle b);

// Whether the new version of a module or class makes other such attributes than the live one
// holds.
bool implicit_attributes_differ(const Container& live, const Container& fresh);

class UpdateImplicit : public ObjectUpdate {
public:
    using ObjectUpdate::ObjectUpdate;
    // The names the update decides, and the live class's own values of them at construction;
    // an attribute it did not hold is absent.
    py::list saved_names;
    py::dict saved_attributes;
    // The live subclasses whose abstract methods the update found anew, with their own values
    // before, in the order they were found.
    std::vector<std::pair<py::object, py::object>> saved_subclasses;
    void post_init() override;
    void execute(py::list actions) override;
    void rollback() override;
    // Finds the abstract methods of the live subclasses anew, when `execute` changed the
    // class's own.
    void pass_on_abstract_methods();

private:
    bool abstract_methods_changed_ = false;
};

// The step after a module's own actions ran: each executed UpdateImplicit of `actions` passes
// its class's abstract methods on to the live subclasses.
void pass_on_abstract_methods(const Actions& actions);

// The module kind's own, bound apart from the class kind's.
using ModuleUpdateImplicit = Nested<UpdateImplicit, struct ModuleUpdateImplicitTag>;

// Declares the action on the class kind (UpdateImplicit) or the module kind
// (ModuleUpdateImplicit).
template <class A>
void declare_update_implicit(Kind& kind) {
    declare_action<A>(kind, "UpdateImplicit",
                      {.name = "UpdateImplicit", .base = &kind.action("Update")});
}

}  // namespace tolcore::objects
