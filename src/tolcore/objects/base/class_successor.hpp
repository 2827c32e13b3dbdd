// The instances of a class that a save made anew by a call, which no class statement keeps
// (`Row = namedtuple("Row", "a b", defaults=[0])`, `Kind = type("Kind", (Base,), {...})`,
// `D = make_dataclass(...)`): the name binds the new class, and the instances that the program
// made before the save become instances of it, as those of a fresh run are, so that `isinstance`
// with the module's class answers true, pickle finds their class under its name and their
// methods are the saved ones. The program's classes derived from it (`class Special(Row)`)
// derive from the new class, as a fresh run's class statements do. Where the new class hashes
// or compares the instances otherwise, the program's sets and dictionaries that hold them are
// filled anew (base/rehash.hpp).
// Only a class of the same module and qualified name whose instances keep the same fields
// follows (a named tuple's `_fields`, a dataclass's or attrs class's fields, `__slots__`): an
// instance whose data the new class reads otherwise stays of the class it was made with, and so
// does one whose layout the interpreter does not let change class. The class must be the one
// its statement names, `Row` bound under its own qualified name: a name that binds one class and
// then another (`Current = Row` saved as `Current = Other`), or a factory's class
// (`make.<locals>.Kind`), leaves the instances alone.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <utility>
#include <vector>

namespace tolcore::objects {

namespace py = pybind11;

class ClassSuccessor {
public:
    // Moves the program's instances of `old_value`, which the name `name` bound, to `new_value`
    // when both are such classes; nothing for other values (one look at their types).
    void follow(py::handle old_value, py::handle new_value, const std::string& name);
    // Gives the instances it moved their earlier class again, and the subclasses it rebased
    // their earlier bases (a rollback).
    void put_back();

private:
    py::object old_class_, new_class_;
    bool rehashes_ = false;  // the instances hash or compare otherwise under the new class
    std::vector<py::object> moved_;
    std::vector<std::pair<py::object, py::object>> rebased_;  // subclass, its earlier bases
};

}  // namespace tolcore::objects
