// Saved texts read ahead of their reload. While the watcher merges a save's events, the file of
// a registered module is read, decoded, parsed and compiled, a step at a time, so that the
// reload after the merge period finds that work done and the program's threads are held off
// for less of it. The work serves a reload only for the very bytes the file holds then: the
// reload's read of the file is compared with the bytes read ahead. An event of the file that
// arrives after its read puts the read in doubt: the next step reads the file again and keeps
// the work when the bytes are the same (an editor's last events, a touch), or starts over from
// the new ones. Whatever fails ahead (the file cannot be read, changed while it was read, is
// empty, does not decode or parse) leaves the step to the reload, which meets the failure and
// reports it as before; a text the compiler refuses serves with its tree alone.
//
// Used with the interpreter lock held; no reference into the table is kept across a call into
// the interpreter. Parsing and compiling run with the collector paused, as a reload does.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <unordered_map>

#include "tolcore/source_index/module_node.hpp"

namespace tolcore::source_index {

namespace py = pybind11;

// A text read ahead: the read (bytes, text, file state; its `tree` once parsed), and the code
// of the whole file compiled from that tree with the file's path as its name, once compiled.
struct TextReadAhead {
    ModuleNode::Read read;
    py::object code;
};

class ReadAheads {
public:
    // Begins reading `path` ahead anew (what was read of it before is dropped). With
    // `with_code` false the text is parsed but not compiled (a main module runs only some of
    // its statements).
    void start(const std::string& path, bool with_code);
    // Takes the next step of `path`'s reading: true when one was taken and another is left.
    // A read or parse that fails drops the entry; a compile that fails keeps the text and tree.
    bool advance(const std::string& path);
    // The file had an event after it was read: its next step reads it again. False when
    // nothing of it is kept (its reading failed): the caller starts it anew.
    bool doubt(const std::string& path);
    void clear() { entries_.clear(); }
    // The text read ahead for `path`, taken out, when the file holds those very bytes now (with
    // the state it has now); none otherwise.
    std::optional<TextReadAhead> take(const std::string& path);

private:
    enum class Step { read, parse, compile, done };
    struct Entry {
        Step next = Step::read;
        bool with_code = true;
        bool doubted = false;
        std::optional<TextReadAhead> text;
    };
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace tolcore::source_index
