// Interpreter-version details of code objects (and, as they are needed, of frames), kept in one
// place so that serving another interpreter version changes this header only.
#pragma once

#include <pybind11/pybind11.h>

#include <array>

#if PY_VERSION_HEX < 0x030B0000 || PY_VERSION_HEX >= 0x030C0000
#error "tolcore is built for CPython 3.11"
#endif

namespace tolcore::compat {

// The fields of a code object in the positional order of the 3.11 code-object constructor;
// every one of them is also a keyword of `code.replace`.
inline constexpr std::array<const char*, 18> kCodeFields = {
    "co_argcount",    "co_posonlyargcount", "co_kwonlyargcount", "co_nlocals",
    "co_stacksize",   "co_flags",           "co_code",           "co_consts",
    "co_names",       "co_varnames",        "co_filename",       "co_name",
    "co_qualname",    "co_firstlineno",     "co_linetable",      "co_exceptiontable",
    "co_freevars",    "co_cellvars",
};

// The line table: `co_lnotab` is only a read-only view of it on 3.11.
inline constexpr const char* kLineTableAttr = "co_linetable";

}  // namespace tolcore::compat
