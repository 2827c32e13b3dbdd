// The abstract methods that the live subclasses of a changed class inherit. ABCMeta finds a
// class's abstract methods once, as it makes the class: those of its abstract bases that the
// class and its bases along the method resolution order leave unimplemented. A save that adds,
// deletes or changes a member of a class that is no abstract class itself (a mixin's `area`
// taken out from under `class Square(AreaMixin, Shape)`) changes what its subclasses leave
// unimplemented while its own abstract methods stay none; a fresh run of the saved files
// refuses to instantiate them. The module's update finds their abstract methods anew once its
// own actions ran, and its rollback gives them back what they held.
#pragma once

#include <pybind11/pybind11.h>

#include <utility>
#include <vector>

#include "tolcore/objects/base/action.hpp"

namespace tolcore::objects {

class InheritedAbstractMethods {
public:
    // Notes, before `actions` execute, the live subclasses made by ABCMeta of the classes whose
    // members the actions change, with their own abstract methods now.
    void note(const Actions& actions);
    // Finds the noted subclasses' abstract methods anew (`abc.update_abstractmethods`), a
    // class before its subclasses.
    void find_anew();
    // Gives the noted subclasses the abstract methods they held before, and forgets them.
    void restore();

private:
    std::vector<std::pair<py::object, py::object>> noted_;
};

}  // namespace tolcore::objects
