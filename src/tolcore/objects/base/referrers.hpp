// Where the interpreter keeps references that the deep update rewrites. On CPython 3.11 the
// collector never reports an executing frame, the frame of a suspended generator is reached
// through the generator, and an instance may keep its attributes without a dictionary object;
// those details live here (they change again in later interpreter versions).
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

namespace tolcore::objects::referrers {

namespace py = pybind11;

// A place whose values may hold the old object.
struct Referrer {
    py::object owner;    // the dictionary, the frame, or the instance
    py::object mapping;  // the dictionary to walk: itself, the frame's f_locals, the __dict__
    bool is_frame = false;
    py::object namespace_of{};  // the class whose namespace `mapping` is, or null
};

// The referrers of `value`, found in one pass over the collector's objects: the dictionaries
// and frames it reports (a suspended generator or coroutine as its frame, an instance with
// inline attributes as its __dict__), then the frames of every thread's stack that were not
// reported. Each frame appears once. The class that owns a class namespace among them is found
// from the tree of classes (object and its subclasses), not from another pass over the heap.
std::vector<Referrer> find(py::handle value);

// The class whose namespace `mapping` is, or null (one walk over the tree of classes).
py::object namespace_owner(py::handle mapping);

// Re-reads a frame's locals into its f_locals mapping and returns the mapping.
py::object frame_locals(py::handle frame);

// Writes a frame's f_locals mapping back into its local variables (clear flag 1). No Python code
// runs between reading the mapping and writing it back.
void locals_to_fast(py::handle frame);

bool is_frame(py::handle obj);

// Tells the interpreter that a class namespace was written behind the class's back, so that
// its attribute caches forget the old value. `cls` may be null (not a class namespace).
void namespace_written(py::handle cls);

}  // namespace tolcore::objects::referrers
