// The memory layout that ctypes gave a structure or union class as its creation ran (or as its
// `_fields_` were set, once): the size and alignment of its instances' buffers and the offset,
// size and type at which each field's descriptor reads them. ctypes makes `_fields_` final, and
// the instances the program holds keep the buffers they were made with, so a class cannot take
// another layout in place; the class kind compares it as it compares slots.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace tolcore::objects {

namespace py = pybind11;

// The layout of a ctypes structure or union class as texts, one for each of its parts; empty
// for another class, and for every class while ctypes is not loaded. Never imports.
std::vector<std::string> c_layout(py::handle cls);

}  // namespace tolcore::objects
