// Plain functions of the new source as live values. A function that the sandbox's run of the new
// text made has the sandbox module's namespace as its globals: called by the program, it would
// read that module's stale copies of the names and write where the program never looks. Where
// such a function becomes a live value without a definition of its own that a reload could run
// in the live module (a name that the source model does not know, a function held by a
// variable, a list or a dictionary), it is made anew over the live module's globals, with its
// code, defaults, closure and own attributes. So is a cache that functools.lru_cache made around
// one of the run's functions (`cached = lru_cache(bye)`), around the live module's function of
// that name, since the run's cache holds the function it calls out of any sweep's reach. So is a
// generator, coroutine or asynchronous
// generator that the run made and that has not begun (`feed = produce()`): its frame would read
// and write the sandbox's names for as long as it runs. One that the run's top level advanced
// (`SINK = sink(); next(SINK)`) cannot be made again without running its body: the live one it
// stands for is kept, and goes on with the code it started with. What the run gave such a
// generator as arguments is the live module's: the run's classes and their instances (`self`,
// `cls`) become the live classes of their names and instances of those.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>

#include "tolcore/objects/base/node.hpp"

namespace tolcore::objects {

// The value of `node`, a node of the new tree, as it is to be bound below `live`, a container
// of the live tree: when it is a plain function whose globals are the namespace of `node`'s own
// module and that module is not `live`'s, the same function over the namespace of `live`'s
// module (one that a function of the file made, `loud(bye)`'s wrapper, with that live function's
// nested code object where it equals its own: a later edit of the function then gives it the new
// code, as it does to the ones the first run made); when it is an lru_cache of such a function,
// the same cache (its parameters and attributes) of the live module's function of that function's
// name where the run bound it under that name, else of the function made over that namespace;
// when it is such a run's generator (or coroutine, or asynchronous generator) that has not begun
// and whose code has no free variables but a method's `__class__`, the same call of its code over
// that namespace; null otherwise (the value is bound as it is).
py::object over_live_globals(const Object& node, const Container& live);

// Whether `node`, a node of the new tree, is a generator (or coroutine, or asynchronous
// generator) that the run made and that the run advanced: its frame is suspended over the
// namespace of `node`'s own module; or a context manager of `contextlib.contextmanager` (or
// `asynccontextmanager`) whose generator is such a one (the run entered it).
bool begun_over_run_globals(const Object& node);

// What stands for an argument of a generator made again (null: the argument itself).
using ArgumentMap = std::function<py::object(py::handle)>;

// `made`, a generator (or coroutine, or asynchronous generator) over `globals` that has not
// begun, made again by the same call of its code over `globals`, with each argument (and the
// class of a method's `__class__` cell) as `argument` gives it; null when it gives no other, or
// when `made` is none such or cannot be made again.
py::object resumable_with(py::handle made, py::handle globals, const ArgumentMap& argument);

// Whether `live`, the program's generator (or coroutine, or asynchronous generator) at a node
// of the live tree, was made by the definition (of the same qualified name) that made `fresh`,
// the run's one that has not begun, and that definition's code changed: a method of a class
// that the save updates in place (`FEED = Bag().items()`, `IT = iter(Bag())`), which no name
// the statement reads tells. Code that only moved to other lines is the same code.
bool made_by_edited_code(const Object& live, const Object& fresh);

// The same function as `function` (its code, defaults, names, closure and own attributes) over
// the namespace `globals`.
py::object function_over(py::handle function, py::handle globals);

}  // namespace tolcore::objects
