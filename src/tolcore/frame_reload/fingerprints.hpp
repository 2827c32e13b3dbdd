// Code fingerprints and function records: the identity of a source definition (its dotted full
// name and its name relative to its module), stored in the constants of the code compiled from
// it, so that a running frame, which knows only its code, can be matched with its definition
// after the source has changed.
//
//   CodeFingerprint(fullname, relative_name)   record; `marker` b"__zt_frame_metadata__";
//       to_bytes()                              the marker followed by the pickled record
//       load_from(code)                         the fingerprint appended last, or None
//   FunctionRecord(py_obj, root=None, parent=None)   a CodeNode over instrumented code
//       create_for(code, ...)                   a FunctionRecord for instrumented code, else a
//                                               plain CodeNode
//       add_fingerprints(symbol)                appends the symbol's fingerprint to py_obj
//       fingerprint_tree(symbols_by_line)       rebuilds py_obj and the code below, children
//                                               first, with the fingerprint of the block symbol
//                                               that starts on each one's first line
//
// A stored fingerprint is read back by an unpickler that admits no class but CodeFingerprint: a
// constant that begins with the marker and holds anything else is no fingerprint.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::frame_reload {

namespace py = pybind11;

// The classes, made into the frame-reload module in this order.
py::object make_code_fingerprint_class(py::module_& m);
py::object make_function_record_class(py::module_& m);

// CodeFingerprint.load_from(code).
py::object load_fingerprint(py::handle code);

// `code` rebuilt, with every instrumented code object below it (code below code that is not
// instrumented is left alone), and each given the fingerprint of the block symbol of
// `symbols_by_line` (a dict: first line -> symbol) that starts on its first line, if any.
py::object fingerprinted_tree(py::handle code, py::handle symbols_by_line);

// `code` with the fingerprint of (full_name, relative_name) appended to its constants.
py::object with_fingerprint(py::handle code, py::handle full_name, py::handle relative_name);

// Whether `function` is a Python function whose code carries a fingerprint of the full name
// `full_name`.
bool carries_fingerprint_of(py::handle function, py::handle full_name);

}  // namespace tolcore::frame_reload
