// The abstract methods that the live subclasses of a changed class inherit. ABCMeta finds a
// class's abstract methods once, as it makes the class: those of its abstract bases that the
// class and its bases along the method resolution order leave unimplemented. A save that adds
// or deletes a member of a class that is no abstract class itself, or makes it abstract or
// concrete (a mixin's `area` taken out from under `class Square(AreaMixin, Shape)`), changes
// what its subclasses leave unimplemented while its own abstract methods stay none; a fresh run
// of the saved files refuses to instantiate them. The module's update finds, for those members'
// names alone, whether the subclasses leave them abstract, once its own actions ran; its
// rollback gives the subclasses back what they held.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

#include "tolcore/objects/base/action.hpp"

namespace tolcore::objects {

class InheritedAbstractMethods {
public:
    // Notes, before `actions` execute, the live subclasses made by ABCMeta of the classes whose
    // members the actions add, delete, or make abstract or concrete, with their own abstract
    // methods now and the names of those members.
    void note(const Actions& actions);
    // Finds anew whether each noted subclass leaves the noted names abstract, a class before
    // its subclasses; its other abstract methods stay as they are.
    void find_anew();
    // Gives the noted subclasses the abstract methods they held before, and forgets them.
    void restore();

private:
    struct Noted {
        py::object cls;
        py::object before;  // its own `__abstractmethods__`
        py::set names;
    };
    std::vector<Noted> noted_;
};

}  // namespace tolcore::objects
