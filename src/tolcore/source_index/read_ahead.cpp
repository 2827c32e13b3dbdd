#include "tolcore/source_index/read_ahead.hpp"

#include <utility>

#include "tolcore/code_tools/ast_tools.hpp"
#include "tolcore/code_tools/cache_files.hpp"
#include "tolcore/code_tools/compile_exec.hpp"
#include "tolcore/code_tools/source_decoding.hpp"
#include "tolcore/pyutil/collector_pause.hpp"

namespace tolcore::source_index {

namespace files = code_tools::cache_files;

namespace {

// The file's bytes read in one state, or none: it changed while it was read, or is empty (an
// editor between truncating and writing).
std::optional<files::UnchangedRead> read_settled(const std::string& path) {
    files::UnchangedRead read = files::read_unchanged(py::str(path));
    if (!read.unchanged || PyBytes_GET_SIZE(read.data.ptr()) == 0) return std::nullopt;
    return read;
}

// The text of those bytes, decoded as the interpreter decodes source.
TextReadAhead text_of(const files::UnchangedRead& read) {
    return TextReadAhead{.read = ModuleNode::Read::of(read, code_tools::decode_source(read.data)),
                         .code = py::object()};
}

// `fresh` holds the bytes `kept` was read from: the work on them holds, with the file's state
// now.
bool same_bytes(TextReadAhead& kept, const files::UnchangedRead& fresh) {
    if (!kept.read.data.equal(fresh.data)) return false;
    kept.read.mtime = fresh.state.mtime;
    kept.read.mtime_ns = fresh.state.mtime_ns;
    kept.read.size = fresh.state.size;
    return true;
}

}  // namespace

void ReadAheads::start(const std::string& path, bool with_code) {
    entries_[path] =
        Entry{.next = Step::read, .with_code = with_code, .doubted = false, .text = std::nullopt};
}

bool ReadAheads::doubt(const std::string& path) {
    auto found = entries_.find(path);
    if (found == entries_.end()) return false;
    found->second.doubted = true;
    return true;
}

bool ReadAheads::advance(const std::string& path) {
    auto found = entries_.find(path);
    if (found == entries_.end()) return false;
    Entry& before = found->second;
    // A read in doubt is read again first; a doubt that comes during the step stays.
    const Step step = std::exchange(before.doubted, false) ? Step::read : before.next;
    if (step == Step::done) return false;
    // Each step calls into the interpreter, which may run another thread that takes the
    // entry: it works on its own references and looks the entry up again after.
    py::object kept = before.text ? before.text->read.data : py::object();
    py::object input = step == Step::parse     ? before.text->read.text
                       : step == Step::compile ? before.text->read.tree
                                               : py::object();
    std::optional<files::UnchangedRead> bytes;
    std::optional<TextReadAhead> text;  // of new bytes
    py::object made;
    bool failed = false;
    try {
        if (step == Step::read) {
            bytes = read_settled(path);
            if (bytes && !(kept && kept.equal(bytes->data))) text = text_of(*bytes);
        } else {
            // The trees made and dropped are the engine's: no collection walks the program's
            // heap for them.
            pyutil::CollectorPause paused;
            made = step == Step::parse ? code_tools::parse(input, py::str(path), py::str("exec"))
                                       : code_tools::compile_for_load(input, py::str(path));
        }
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
    if (failed || (step == Step::read && !bytes)) {
        entries_.erase(found);
        return false;
    }
    if (step == Step::parse) {
        entry.text->read.tree = std::move(made);
        entry.next = entry.with_code ? Step::compile : Step::done;
    } else if (text) {
        entry.text = std::move(text);
        entry.next = Step::parse;
    } else {
        same_bytes(*entry.text, *bytes);  // read again, unchanged: the work holds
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
        std::optional<files::UnchangedRead> now = read_settled(path);
        if (!now || !same_bytes(*text, *now)) return std::nullopt;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return std::nullopt;  // the reload's own read meets it
    }
    return text;
}

}  // namespace tolcore::source_index
