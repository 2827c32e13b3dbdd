// The program's objects in the dictionaries of other modules that a save's run stores into. A
// module whose top level stores an object under a key of another module's dictionary runs that
// statement again in the sandbox, on the live dictionary: the entry would then hold the run's
// new object, made without the state of the one the program had. The dictionary is reached
// through a name the module binds by an import: the dictionary itself (`from registry import
// REGISTRY`, then `REGISTRY["x"] = Handler()`), its module (`import registry`, then
// `registry.REGISTRY["x"] = Handler()`), or a function or class of that module that stores into
// it (a class decorator, `@registry.register` or `from registry import register`, whose body does
// `BY_NAME[cls.__name__] = cls()`). The dictionaries looked at are those that such a name binds,
// and those at the top level of the watched modules whose module, function or class such a name
// binds (the program's own registries; a library's are left alone).
//
// As a variable of the module keeps its value while its statements do not change
// (values/kept_values.hpp), the entry keeps the program's object while the statements of the
// names that reach its dictionary do not (for a function or class, the definitions it decorates
// count), and the run left an object of the same class there, unless the update rebinds or
// edits a name of the module's top level (a class updated in place is not rebound): a statement
// that reads it (`Handler(LIMIT)`) would make another object in a fresh run. The entries are
// read before the run; a rollback of the update puts the program's objects back in every case,
// and takes out of those dictionaries the keys that the run added for what it made (a function
// or class of the module, an instance of one of its classes): a save that fails after its
// `@registry.register` line leaves no entry of its own behind. The rollback takes such keys out
// of the dictionaries of a class that such a name binds as well (`Base.kinds`, which the base's
// `__init_subclass__` fills with the run's subclass). Other keys new since the read stay, as the
// program's threads may have added them meanwhile.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "tolcore/objects/module/module.hpp"

namespace tolcore::objects {

class ForeignEntries {
public:
    // Reads, of each dictionary that the names `live` binds by an import reach, the entries
    // that hold an instance of a class of the program's.
    void read(Module& live);
    // Puts the program's objects back where the run of `sandbox` left another of the same class
    // under their keys, in the dictionaries whose names keep their statements in it, when the
    // module's own executed actions `own` change no name of its top level.
    void keep(const Module& live, const Module& sandbox, const Actions& own);
    // Puts every program's object back that another object of the same class replaced, and
    // takes out the keys added since the read whose values the module's code made.
    void restore();

private:
    // A name of the module that reaches a dictionary.
    struct Reach {
        std::string name;
        bool decorates = false;  // a function or class: the definitions it decorates count
    };
    struct Entry {
        size_t reach;  // the first of the dictionary's in reaches_
        size_t reaches;
        py::object dict, key, value;
    };
    // A dictionary reached, with its keys at the read.
    struct Reached {
        py::object dict, keys;
    };
    static void put_back(const Entry& entry);
    void take_out_added_keys();
    std::vector<Entry> entries_;
    std::vector<Reach> reaches_;
    std::vector<Reached> reached_;
    py::object module_name_;  // the module's `__name__` at the read, or null
};

}  // namespace tolcore::objects
