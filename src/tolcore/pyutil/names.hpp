// Interned attribute names made once per process: `name<"__dict__">()`.
//
// pybind11's attr("text") builds a fresh string at every call, which shows on hot paths. The
// strings are leaked on purpose, like the interpreter's own interned names; a failure to make
// one (memory) raises instead of handing out a null name.
#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>

namespace tolcore::pyutil {

template <std::size_t N>
struct Literal {
    char text[N];
    constexpr Literal(const char (&value)[N]) { std::copy_n(value, N, text); }
};

template <Literal L>
pybind11::handle name() {
    static PyObject* interned = PyUnicode_InternFromString(L.text);
    if (!interned) {
        interned = PyUnicode_InternFromString(L.text);
        if (!interned) throw pybind11::error_already_set();
    }
    return interned;
}

}  // namespace tolcore::pyutil
