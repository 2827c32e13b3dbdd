#include "tolcore/source_index/module_node.hpp"

#include <algorithm>
#include <unordered_set>

#include "tolcore/code_tools/ast_tools.hpp"
#include "tolcore/code_tools/cache_files.hpp"
#include "tolcore/code_tools/source_decoding.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/threads.hpp"
#include "tolcore/source_index/index.hpp"
#include "tolcore/source_index/index_services.hpp"
#include "tolcore/source_index/source_index_package.hpp"
#include "tolcore/source_model/assignments.hpp"
#include "tolcore/source_model/expressions.hpp"
#include "tolcore/source_model/pyast.hpp"
#include "tolcore/utils/anonymizer.hpp"
#include "tolcore/utils/log_record.hpp"
#include "tolcore/utils/logger.hpp"

namespace tolcore::source_index {

namespace sm = source_model;

namespace {

// "Preprocessing source " or "Processing source " and the anonymised path in double quotes;
// the path is anonymised only when the logger keeps debug records (it costs per module).
void debug_log(const char* text, const std::string& path) {
    if (!utils::passes_level(utils::Severity::debug)) return;
    py::str message =
        py::str(std::string(text) + "\"{}\"").format(utils::anonymize_path(py::str(path)));
    utils::log_debug(message);
}

std::string join_dotted(const std::vector<std::string>& parts, size_t count) {
    std::string result;
    for (size_t i = 0; i < count; ++i) result += (i ? "." : "") + parts[i];
    return result;
}

}  // namespace

namespace {

std::shared_ptr<ModuleNode> new_node(std::string path, std::string module_name,
                                     const std::shared_ptr<SourceIndex>& index) {
    need_node_classes();
    auto n = std::make_shared<ModuleNode>();
    n->path = std::move(path);
    n->module_name = std::move(module_name);
    n->source_index = index;
    n->lock = pyutil::import_module("threading").attr("RLock")();
    return n;
}

}  // namespace

std::shared_ptr<ModuleNode> ModuleNode::make(std::string path, std::string module_name,
                                             const std::shared_ptr<SourceIndex>& index) {
    auto n = new_node(std::move(path), std::move(module_name), index);
    n->post_init();
    return n;
}

std::shared_ptr<ModuleNode> ModuleNode::make_from(std::string path, std::string module_name,
                                                  const std::shared_ptr<SourceIndex>& index,
                                                  Read kept) {
    auto n = new_node(std::move(path), std::move(module_name), index);
    n->kept_ = std::move(kept);
    n->from_kept_ = true;
    n->post_init();
    return n;
}

std::shared_ptr<SourceIndex> ModuleNode::index() const {
    auto index = source_index.lock();
    if (!index) throw std::runtime_error("Core not ready");
    return index;
}

void ModuleNode::post_init() {
    module = this;
    span = create_span();
    init_span();
    name = sm::split_dotted(module_name).back();
}

std::shared_ptr<SourceSpan> ModuleNode::create_span() {
    Read file = kept_ ? std::move(*kept_) : read();
    kept_.reset();
    // A kept read may hold its bytes alone: the text is what the interpreter decodes of them.
    if (!file.text) file.text = code_tools::decode_source(file.data);
    if (!file.lines) file.lines = FileLines::from_text(sm::pyast::to_str(file.text));
    source_ = std::move(file.text);
    data_ = std::move(file.data);
    tree_ = std::move(file.tree);
    keep_stamp(file);
    return std::make_shared<sm::ModuleSpan>(std::move(file.lines));
}

void ModuleNode::init_span() {
    auto& s = block_span();
    s.start_line = 1;
    s.body_start_line = 1;
    s.def_line = 1;
    s.header_key = "";
    s.body_key = "";
    s.end_line = long(s.file_lines->size());
    build_line_offsets();
}

ModuleNode::Read ModuleNode::read_file(const std::string& path, bool with_lines, bool decode) {
    Read file;
    // The state of the very file opened, taken before its bytes are read (one status for both):
    // a file changed while it is read then shows a newer time than the one recorded, and is
    // digested again at the next check; a file put in its place meanwhile is not the one read.
    code_tools::cache_files::Status st;
    py::bytes data = code_tools::cache_files::read_bytes(py::str(path), /*no_follow=*/false,
                                                         /*missing_ok=*/false, &st);
    file.mtime = st.mtime;
    file.mtime_ns = st.mtime_ns;
    file.size = st.size;
    if (decode || with_lines) file.text = code_tools::decode_source(data);
    if (with_lines) file.lines = FileLines::from_text(sm::pyast::to_str(file.text));
    file.data = std::move(data);
    return file;
}

void ModuleNode::keep_stamp(const Read& file) {
    mtime_ = file.mtime;
    mtime_ns_ = file.mtime_ns;
    size_ = file.size;
}

const std::string& ModuleNode::content_hash() {
    if (content_hash_.empty()) {
        py::bytes data = data_ ? py::reinterpret_borrow<py::bytes>(data_) : read_source_file(path);
        content_hash_ = content_digest(data);
    }
    return content_hash_;
}

bool ModuleNode::lines_match(const ModuleSymbol& stored) {
    // The file's identity when it was read equals the stored one: by the cache's own rule of
    // validity the lines are of the stored content. Else the digests decide.
    if (stored.size == size_ && stored.mtime_ns == mtime_ns_) return true;
    return stored.content_hash == content_hash();
}

std::shared_ptr<FileLines> ModuleNode::read_lines() const {
    return read().lines;
}

void ModuleNode::add_reference(const std::string& full_name) {
    table()->add_reference(full_name);
}

std::shared_ptr<Symbol> ModuleNode::find_symbol_by_name(const std::string& name) {
    return index()->find_symbol_by_name(name);
}

void ModuleNode::preprocess() {
    debug_log("Preprocessing source ", path);
    auto cached = load_cache();
    if (index_services::source_processing_must_fail())
        throw std::runtime_error("Source process error");
    // A node of a text read earlier takes a stored table only when it is of that very text.
    if (cached && from_kept_ && !lines_match(*cached)) cached = nullptr;
    if (cached) {
        source_ = py::object();
        tree_ = py::object();
        symbol = cached;
        register_table();
        // The lines read at construction serve when they are of the stored content; else the
        // file has changed since it was read, and its lines are read again.
        if (lines_match(*cached)) {
            cached->set_file_lines(span->file_lines);
        } else {
            Read file = read();
            keep_stamp(file);
            cached->set_file_lines(std::move(file.lines));
        }
        data_ = py::object();
        // A stored table joins its package's table as a parsed one does: the package's own
        // stored table was written before this submodule was first imported, so without the
        // member a warm run would link `from package import submodule` to nothing.
        add_foreign_symbol();
        processed = true;
        return;
    }
    {
        pyutil::LockHold held(lock);
        auto table = std::make_shared<ModuleSymbol>(path, name_text(), module_name, span, "Module");
        // The cache fields describe the content the lines (and so the table) come from.
        table->mtime = mtime_;
        table->mtime_ns = mtime_ns_;
        table->size = size_;
        table->path_hash = path_digest(path);
        table->content_hash = content_hash();
        data_ = py::object();
        symbol = table;
        register_table();
        add_foreign_symbol();
        // A file that does not parse leaves with the interpreter's SyntaxError.
        py::object source = source_ ? std::move(source_) : py::str(span->file_lines->text());
        node = tree_ ? std::move(tree_) : code_tools::parse(source, py::str(path), py::str("exec"));
        child_nodes.clear();
        for (py::handle statement : sm::pyast::items(node, sm::pyast::names().body))
            child_nodes.push_back(py::reinterpret_borrow<py::object>(statement));
    }
    build(sm::kind_bit(sm::NodeKind::Function) | sm::kind_bit(sm::NodeKind::Class) |
          sm::kind_bit(sm::NodeKind::Assign));
}

void ModuleNode::register_table() {
    index()->register_table(table());
}

void ModuleNode::process() {
    auto t = table();
    if (!t) throw std::runtime_error("module " + module_name + " has not been preprocessed");
    if (t->from_cache) return;
    // The mark is cleared however the pass ends, so that later linking sees no false cycle.
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{processing};
    processing = true;
    pyutil::LockHold held(lock);
    debug_log("Processing source ", path);
    bool cut = false;
    try {
        build();
    } catch (const sm::ProcessingCycleError&) {
        // An import reached a module whose processing is under way: go on with what was built;
        // the index completes this module once that processing has ended.
        cut = true;
        if (auto owner = index()) owner->note_cut(path);
    }
    collect_exports();
    collect_references();
    t->sort_children();
    // A table the cycle cut short is not stored: a later run would take it as complete.
    if (!cut) save_cache();
    if (drop_syntax_when_built && node && is_fully_processed()) drop_syntax();
}

void ModuleNode::add_foreign_symbol() {
    auto parts = sm::split_dotted(module_name);
    if (parts.size() <= 1) return;
    auto package = index()->find_symbol_by_name(join_dotted(parts, parts.size() - 1));
    if (!package) return;
    package->add_child(table()->create_child(package, -1, sm::FOREIGNER_KIND));
    package->sort_children();
}

namespace {

// The text elements of the last top-level `__all__ = [...]` of `tree`, in order; none when
// there is no such statement.
std::optional<std::vector<std::string>> names_in_all(py::handle tree) {
    const auto& n = sm::pyast::names();
    const auto& t = sm::pyast::types();
    std::optional<std::vector<std::string>> result;
    for (py::handle statement : sm::pyast::items(tree, n.body)) {
        if (!sm::pyast::is(statement, t.Assign)) continue;
        auto targets = sm::pyast::items(statement, n.targets);
        if (targets.size() != 1 || !sm::pyast::is(targets[0], t.Name) ||
            sm::pyast::get_str(targets[0], n.id) != "__all__")
            continue;
        py::object value = sm::pyast::get(statement, n.value);
        if (!sm::pyast::is(value, t.List)) continue;
        std::vector<std::string> names;
        for (py::handle element : sm::pyast::items(value, n.elts)) {
            // Only text constants name exports.
            if (!sm::pyast::is(element, t.Constant)) continue;
            py::object text = sm::pyast::get(element, n.value);
            if (PyUnicode_Check(text.ptr())) names.push_back(sm::pyast::to_str(text));
        }
        result = std::move(names);
    }
    return result;
}

}  // namespace

void ModuleNode::collect_exports() {
    auto table = this->table();
    if (node) all_names_ = names_in_all(node);
    std::vector<std::pair<std::string, Symbol::Ptr>> exports;
    if (!all_names_) {
        for (const auto& c : table->children()) exports.emplace_back(c->name(), c);
    } else {
        for (const auto& name : *all_names_) {
            auto found = table->get(name);
            if (!found) continue;
            auto same = std::find_if(exports.begin(), exports.end(),
                                     [&](const auto& e) { return e.first == found->name(); });
            if (same != exports.end())
                same->second = found;
            else
                exports.emplace_back(found->name(), found);
        }
    }
    table->set_exports(std::move(exports));
}

void ModuleNode::drop_syntax() {
    // Every node of the tree, and the nodes kept beside the children (decorators, the owner of
    // an attribute, the two sides of a variable), each once.
    std::vector<sm::BaseAstNode*> pending{this};
    std::unordered_set<sm::BaseAstNode*> seen{this};
    auto reach = [&](const sm::BaseAstNode::Ptr& n) {
        if (n && seen.insert(n.get()).second) pending.push_back(n.get());
    };
    while (!pending.empty()) {
        sm::BaseAstNode* n = pending.back();
        pending.pop_back();
        n->node = py::object();
        n->child_nodes.clear();
        for (const auto& c : n->children) reach(c);
        if (auto* d = dynamic_cast<sm::DecoratedNode*>(n))
            for (const auto& c : d->decorators) reach(c);
        if (auto* a = dynamic_cast<sm::AttributeNode*>(n)) reach(a->owner_node);
        if (auto* v = dynamic_cast<sm::VariableNode*>(n)) {
            reach(v->target_node);
            reach(v->value_node);
        }
    }
}

std::string ModuleNode::resolve_relative(long level) const {
    if (level <= 0) return module_name;
    auto parts = sm::split_dotted(package.empty() ? module_name : package);
    size_t slash = path.rfind('/');
    bool in_itself = !package.empty() ||
                     path.substr(slash == std::string::npos ? 0 : slash + 1) == "__init__.py";
    size_t keep = parts.size();
    if (!in_itself) keep = keep ? keep - 1 : 0;
    for (long i = 1; i < level && keep > 0; ++i) --keep;
    return join_dotted(parts, keep);
}

void ModuleNode::save_cache() {
    auto t = table();
    // A file that did not parse has an incomplete table: storing it would hide the error from
    // the next run, which would take the table instead of parsing the file.
    if (t->from_cache || !node) return;
    if (write_table_later)
        table_write_ = cache_put_later(index()->cache(), t);
    else
        cache_put(index()->cache(), t);
}

std::shared_ptr<ModuleSymbol> ModuleNode::load_cache() {
    return cache_get(index()->cache(), path);
}

}  // namespace tolcore::source_index
