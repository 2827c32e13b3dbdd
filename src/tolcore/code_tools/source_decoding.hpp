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
// what that function raises (SyntaxError for a bad declaration, UnicodeDecodeError), unless it
// is UTF-8 that the compiler takes, whose bytes that do not decode lie in comments: python3
// imports such a file, and its text reads each of those bytes as U+FFFD.
py::str decode_source(py::handle data);

// Raises the SyntaxError by which python3 refuses to run these bytes as the program's script
// (`python3 app.py`): they declare no encoding (no byte-order mark, no coding line) and do not
// all decode as UTF-8. Its file tokenizer checks every line it reads, comments too, where an
// import (and `-m`) compiles the bytes and skips a comment undecoded.
void refuse_undecodable_script(py::handle data, py::handle filename);

// Whether `failure`, raised by decode_source, says that the bytes do not decode: a
// UnicodeError, or the SyntaxError that the tokenize library raises while it handles one (bytes
// of the first two lines that are not UTF-8 and declare no encoding), the SyntaxError without a
// line by which it refuses a declaration (`encoding problem: utf-8` for a byte-order mark before
// a Latin-1 coding line) or the LookupError of a declared encoding that names no codec.
bool is_undecodable(const py::error_already_set& failure);

// What python3 says of source bytes that decode_source refused with `failure`: it compiles the
// file's bytes, and its tokenizer reports bytes that do not decode as one SyntaxError
// ("(unicode error) 'utf-8' codec can't decode byte ..."), with no traceback of the decoding,
// and bytes that hold a NUL as its ValueError. `failure` itself when the compiler takes them.
py::error_already_set as_compiler_reports(py::handle data, py::handle filename,
                                          py::error_already_set failure);

}  // namespace tolcore::code_tools
