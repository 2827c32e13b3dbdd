// The text the interpreter reads from a source file's bytes, as importlib.util.decode_source
// gives it: the encoding that the file declares (or its byte-order mark, or UTF-8), and line
// ends made "\n". Bytes read as UTF-8 as they stand, the usual case, are decoded here without
// the tokenize library.
#pragma once

#include <pybind11/pybind11.h>

#include <string_view>

namespace tolcore::code_tools {

namespace py = pybind11;

// Whether the interpreter reads these bytes as they stand: UTF-8 without a byte-order mark or
// an encoding declaration (a comment naming a coding on one of the first two lines). Their text
// then differs from them in line ends alone.
bool reads_as_utf8(std::string_view bytes);

// importlib.util.decode_source(data) for a bytes object: a text that does not decode raises
// what that function raises (SyntaxError for a bad declaration, UnicodeDecodeError).
py::str decode_source(py::handle data);

}  // namespace tolcore::code_tools
