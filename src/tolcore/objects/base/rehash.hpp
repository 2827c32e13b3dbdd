// Dictionaries and sets that hold instances of a class, filled anew: they keep each key where its
// hash placed it when it went in, so once the class's `__hash__` has other code (a save, or its
// rollback), a lookup of an equal key misses the entry that a fresh run would find (and an
// OrderedDict cannot even be iterated). Every dictionary and set of the program that holds an
// instance of the class as a key or item (or inside a tuple key, `cache[(user, item)]`) is read
// while the old `__hash__` still answers, and emptied and refilled in its order once the new one
// does, in place (its identity and the program's references stay); an entry whose key then equals
// an earlier one's joins it, as in a fresh run, which is also why a new `__eq__` refills them. The
// entries are placed in a scratch table first: a container for which the class's `__hash__` or
// `__eq__` raises (a key that cannot hash any more) is left as it is, never emptied half way. A
// frozen set cannot change and keeps its placement.
// The weak references to the instances that a `weakref.WeakKeyDictionary` or a `WeakSet` keeps as
// keys count as the instances: they remember the hash they were first given, and compute it anew
// first.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolcore::objects {

namespace py = pybind11;

class Rehash {
public:
    // Reads the containers keyed by instances of `cls` (a type; its subclasses' instances too),
    // with their entries in order.
    explicit Rehash(py::handle cls);
    // Refills them, once the class's `__hash__` has changed.
    void refill();

private:
    std::vector<std::pair<py::object, py::list>> containers_;  // container, entries
};

// Whether the `__hash__` that the instances of class `cls` or of one of its subclasses use (their
// own or a base's) is a function whose code reads the attribute `name`: `hash(self.key())` hashes
// what the method `key` returns, `hash((self.a, self.SALT))` the class variable, and a dataclass's
// generated one a field whose default the instances read through the class.
bool hash_reads(py::handle cls, const std::string& name);

// The containers keyed by the instances of `holder`, when it is a class whose member `name` is
// its `__hash__` or `__eq__`, or a member that its `__hash__` reads: binding such a member, or
// taking it away (its instances then hash or compare as a base does), places them elsewhere.
// None for another member or holder.
std::optional<Rehash> rehash_for_member(py::handle holder, const std::string& name);

}  // namespace tolcore::objects
