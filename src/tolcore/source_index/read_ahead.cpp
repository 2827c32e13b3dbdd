#include "tolcore/source_index/read_ahead.hpp"

#include "tolcore/code_tools/ast_tools.hpp"
#include "tolcore/code_tools/compile_exec.hpp"
#include "tolcore/code_tools/source_decoding.hpp"

namespace tolcore::source_index {

namespace files = code_tools::cache_files;

namespace {

// The text of a file read in one state, or none: the file changed while it was read, is empty
// (an editor between truncating and writing) or does not decode.
std::optional<TextReadAhead> read_text(const std::string& path) {
    files::UnchangedRead read = files::read_unchanged(py::str(path));
    if (!read.unchanged || PyBytes_GET_SIZE(read.data.ptr()) == 0) return std::nullopt;
    py::object text = code_tools::decode_source(read.data);
    return TextReadAhead{.read = {.lines = nullptr,
                                  .data = std::move(read.data),
                                  .text = std::move(text),
                                  .mtime = read.state.mtime,
                                  .mtime_ns = read.state.mtime_ns,
                                  .size = read.state.size,
                                  .tree = py::object()},
                         .state = read.state,
                         .code = py::object()};
}

}  // namespace

void ReadAheads::start(const std::string& path, bool with_code) {
    entries_[path] = Entry{.next = Step::read, .with_code = with_code, .text = std::nullopt};
}

bool ReadAheads::advance(const std::string& path) {
    auto found = entries_.find(path);
    if (found == entries_.end() || found->second.next == Step::done) return false;
    const Step step = found->second.next;
    // Each step calls into the interpreter, which may run another thread that forgets the
    // entry: it works on its own references and looks the entry up again after.
    py::object input = step == Step::parse     ? found->second.text->read.text
                       : step == Step::compile ? found->second.text->read.tree
                                               : py::object();
    std::optional<TextReadAhead> text;
    py::object made;
    bool failed = false;
    try {
        if (step == Step::read)
            text = read_text(path);
        else if (step == Step::parse)
            made = code_tools::parse(input, py::str(path), py::str("exec"));
        else
            made = code_tools::compile_source(input, py::str(path), py::str("exec"));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        // The reload takes this step itself, and meets the failure where it is reported.
        failed = true;
    }
    found = entries_.find(path);
    if (found == entries_.end()) return false;
    Entry& entry = found->second;
    if (step == Step::compile) {
        // A text and its tree serve without the code.
        if (!failed) entry.text->code = std::move(made);
        entry.next = Step::done;
        return false;
    }
    if (failed || (step == Step::read && !text)) {
        entries_.erase(found);
        return false;
    }
    if (step == Step::read) {
        entry.text = std::move(text);
        entry.next = Step::parse;
    } else {
        entry.text->read.tree = std::move(made);
        entry.next = entry.with_code ? Step::compile : Step::done;
    }
    return entry.next != Step::done;
}

std::optional<TextReadAhead> ReadAheads::take(const std::string& path) {
    auto found = entries_.find(path);
    if (found == entries_.end()) return std::nullopt;
    std::optional<TextReadAhead> text = std::move(found->second.text);
    entries_.erase(found);
    if (!text) return std::nullopt;
    try {
        if (!files::status(py::str(path)).same_state(text->state)) return std::nullopt;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        return std::nullopt;
    }
    return text;
}

}  // namespace tolcore::source_index
