// The program's objects in the dictionaries of other modules that a save's run stores into. A
// module whose top level stores an object under a key of a dictionary it imports by name
// (`REGISTRY["x"] = Handler()`, with `from registry import REGISTRY`) runs that statement again
// in the sandbox, on the live dictionary: the entry would then hold the run's new object, made
// without the state of the one the program had. As a variable of the module keeps its value
// while its statements do not change (values/kept_values.hpp), the entry keeps the program's
// object while the statements of the dictionary's name do not, and the run left an object of
// the same class there, unless the update rebinds or edits a name of the module's top level (a
// class updated in place is not rebound): a statement that reads it (`Handler(LIMIT)`) would
// make another object in a fresh run. The entries are read before the run; a rollback of the
// update puts the program's objects back in every case. A dictionary reached through its module
// (`registry.REGISTRY["x"] = ...`) is not looked at.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

#include "tolcore/objects/module/module.hpp"

namespace tolcore::objects {

class ForeignEntries {
public:
    // Reads, of each dictionary that `live` binds by an import, the entries that hold an
    // instance of a class of the program's.
    void read(Module& live);
    // Puts the program's objects back where the run of `sandbox` left another of the same class
    // under their keys, in the dictionaries whose names keep their statements in it, when the
    // module's own executed actions `own` change no name of its top level.
    void keep(const Module& live, const Module& sandbox, const Actions& own);
    // Puts every program's object back that another object of the same class replaced.
    void restore();

private:
    struct Entry {
        std::string name;  // the name that binds the dictionary in the module
        py::object dict, key, value;
    };
    static void put_back(const Entry& entry);
    std::vector<Entry> entries_;
};

}  // namespace tolcore::objects
