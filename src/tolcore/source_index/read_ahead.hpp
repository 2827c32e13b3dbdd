// Saved texts read ahead of their reload. While the watcher merges a save's events, the file of
// a registered module is read, decoded, parsed and compiled, a step at a time, so that the
// reload after the merge period finds that work done and the program's threads are held off
// for less of it. An entry serves a reload only while the file is still in the state it was
// read in (device, inode, size, modification time); the watcher forgets an entry when another
// event of its file arrives, so a file written again at once is read again. Whatever fails
// ahead (the file cannot be read, changed while it was read, does not decode, parse or compile)
// leaves the step to the reload, which meets the failure and reports it as before.
//
// Used with the interpreter lock held; no reference into the table is kept across a step that
// may let the interpreter go (reading the file).
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <unordered_map>

#include "tolcore/code_tools/cache_files.hpp"
#include "tolcore/source_index/module_node.hpp"

namespace tolcore::source_index {

namespace py = pybind11;

// A text read ahead: the read (bytes, text, file state; its `tree` once parsed), and the code
// of the whole file compiled from that tree with the file's path as its name, once compiled.
struct TextReadAhead {
    ModuleNode::Read read;
    code_tools::cache_files::Status state;
    py::object code;
};

class ReadAheads {
public:
    // Begins reading `path` ahead anew (what was read of it before is dropped). With
    // `with_code` false the text is parsed but not compiled (a main module runs only some of
    // its statements).
    void start(const std::string& path, bool with_code);
    // Takes the next step of `path`'s reading: true when one was taken and another is left.
    // A step that fails drops the entry.
    bool advance(const std::string& path);
    void forget(const std::string& path) { entries_.erase(path); }
    void clear() { entries_.clear(); }
    // The text read ahead for `path`, taken out, when the file is still in the state it was
    // read in; none otherwise.
    std::optional<TextReadAhead> take(const std::string& path);

private:
    enum class Step { read, parse, compile, done };
    struct Entry {
        Step next = Step::read;
        bool with_code = true;
        std::optional<TextReadAhead> text;
    };
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace tolcore::source_index
