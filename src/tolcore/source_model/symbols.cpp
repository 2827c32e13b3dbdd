/*
 * Keeps a tree of named symbols in which parents own their children and children point back
 * weakly. Lookups, insertions and renames go through a child list that gains a hash index once it
 * outgrows a small size, and whatever changes names or positions has to bring that index up to
 * date. Children may be loaded late, so the operations that need them call ensure_children first,
 * while set_file_lines passes its lines on without loading. A tree is saved as nested dicts and
 * rebuilt by making a blank symbol of the stored type, filling it, and attaching its children
 * through add_child, which also restores the parent links.
 */
#include "tolcore/source_model/symbols.hpp"

#include <algorithm>
#include <unordered_map>

#include "tolcore/pyutil/recursion.hpp"
#include "tolcore/utils/anonymizer.hpp"

namespace tolcore::source_model {

// Members are initialised in declaration order, so origin_name copies `full_name` before
// full_name_ moves it away. Declaring full_name_ ahead of origin_name would leave origin_name
// reading a moved-from string.
Symbol::Symbol(std::string name, std::string full_name, std::shared_ptr<SourceSpan> span,
               std::string kind)
    : span(std::move(span)),
      origin_name(full_name),
      kind(std::move(kind)),
      name_(std::move(name)),
      full_name_(std::move(full_name)) {}

// Whether the parent lists this symbol must be found out under the old name, before it changes.
// The pointer comparison matters because a parent link alone proves nothing: a create_child copy,
// or a symbol replaced in add_child, has a parent that does not hold it.
void Symbol::set_name(std::string name) {
    auto p = parent.lock();
    bool listed = p && p->child(name_).get() == this;
    name_ = std::move(name);
    if (listed) p->reindex();
}

// The short name is unchanged here, so the lookup would work at either point; the reindex is
// needed because the parent's index also counts full names.
void Symbol::set_full_name(std::string full_name) {
    auto p = parent.lock();
    bool listed = p && p->child(name_).get() == this;
    full_name_ = std::move(full_name);
    if (listed) p->reindex();
}

// Rebuilds from the child list, so it is right after any move, rename or replacement. Eight
// children or fewer drop the index; with nine or more, existing maps are cleared and refilled.
void Symbol::reindex() {
    if (children_.size() <= small_size) {
        index_.reset();
        return;
    }
    if (index_) {
        index_->by_name.clear();
        index_->full_names.clear();
    } else {
        index_ = std::make_unique<Index>();
    }
    for (size_t i = 0; i < children_.size(); ++i) {
        index_->by_name[children_[i]->name_] = i;
        ++index_->full_names[children_[i]->full_name_];
    }
}

// The deferred children have to be read before index_ is tested, as reading them may create the
// index.
std::optional<size_t> Symbol::position(std::string_view name) const {
    ensure_children();
    if (index_) {
        auto it = index_->by_name.find(std::string(name));
        if (it == index_->by_name.end()) return std::nullopt;
        return it->second;
    }
    for (size_t i = 0; i < children_.size(); ++i)
        if (children_[i]->name_ == name) return i;
    return std::nullopt;
}

bool Symbol::has_child_named_fully(const std::string& full_name) const {
    ensure_children();
    if (index_) return index_->full_names.count(full_name) != 0;
    for (const auto& c : children_)
        if (c->full_name_ == full_name) return true;
    return false;
}

Symbol::Ptr Symbol::child(std::string_view name) const {
    auto at = position(name);
    return at ? children_[*at] : nullptr;
}

void Symbol::sort_children() {
    pyutil::RecursionGuard guard(" in a symbol tree");
    ensure_children();
    if (children_.empty()) return;
    // Every key first: a child without a start line leaves this level's order as it was.
    std::vector<std::pair<long, Ptr>> keyed;
    keyed.reserve(children_.size());
    for (const auto& c : children_) keyed.emplace_back(c->span ? c->span->start() : 0, c);
    auto before = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(keyed.begin(), keyed.end(), before)) {
        std::stable_sort(keyed.begin(), keyed.end(), before);
        for (size_t i = 0; i < keyed.size(); ++i) children_[i] = std::move(keyed[i].second);
        // The index stores positions, which the reordering has just made stale.
        reindex();
    }
    // Loops over a copy, which keeps the children alive and the iteration valid even if the list
    // changes during the recursion.
    for (const auto& c : std::vector<Ptr>(children_)) c->sort_children();
}

std::string spelled_in_class_body(std::string_view stored, std::string_view class_name) {
    size_t lead = class_name.find_first_not_of('_');
    if (lead == std::string_view::npos) return {};
    // The stored form is "_" + the class name without its leading underscores + "__" + the
    // rest; most names looked up are not, and are told so without a string made.
    std::string_view bare = class_name.substr(lead);
    // The 3 covers the leading "_" and the "__" after the class name. For `_Cls__name` in `_Cls`,
    // bare is "Cls", the prefix takes 6 characters and the result is "__name"; a stored name of 6
    // characters or fewer has nothing after the prefix.
    size_t prefix_size = bare.size() + 3;
    if (stored.size() <= prefix_size || stored[0] != '_' || stored.substr(1, bare.size()) != bare ||
        stored.substr(1 + bare.size(), 2) != "__")
        return {};
    std::string spelled = "__" + std::string(stored.substr(prefix_size));
    // `_Cls__init__` would give "__init__", which Python does not mangle, so it cannot be the
    // source of a stored name.
    if (spelled.size() >= 4 && spelled.compare(spelled.size() - 2, 2, "__") == 0) return {};
    return spelled;
}

namespace {

// One step of a lookup: the child of that name. A class's private names are looked up under the
// name they are stored by.
Symbol::Ptr own_child(const Symbol& symbol, std::string_view name) {
    // The literal name wins; unmangling is tried only after a miss, and only below a symbol of
    // kind "Class".
    Symbol::Ptr found = symbol.child(name);
    if (!found && symbol.kind == "Class") {
        std::string spelled = spelled_in_class_body(name, symbol.name());
        if (!spelled.empty()) found = symbol.child(spelled);
    }
    return found;
}

}  // namespace

// The path is relative to this symbol and leaves out its own name: on a module, "A.f" finds child
// A, then f below it. The first missing step gives null, and an empty part is looked up as a child
// with an empty name.
Symbol::Ptr Symbol::get(std::string_view dotted_path) const {
    // A plain name, what the object tree asks for each entry of every namespace, needs no split.
    if (dotted_path.find('.') == std::string_view::npos) return own_child(*this, dotted_path);
    const Symbol* current = this;
    Ptr found;
    for (const auto& part : split_dotted(dotted_path)) {
        found = own_child(*current, part);
        if (!found) return nullptr;
        current = found.get();
    }
    return found;
}

void Symbol::set_file_lines(const std::shared_ptr<FileLines>& lines) {
    pyutil::RecursionGuard guard(" in a symbol tree");
    if (span) span->file_lines = lines;
    // Returning here avoids loading the children merely to hand them lines; the subclass keeps the
    // lines for when it reads them.
    if (deferred_) return defer_file_lines(lines);
    for (const auto& c : std::vector<Ptr>(children_)) c->set_file_lines(lines);
}

// Needs the symbol to be owned by a shared_ptr. A parent that has been destroyed locks to null, so
// its orphan counts as a root.
Symbol::Ptr Symbol::root() {
    // A second walker at half the speed meets the first exactly when the parents form a cycle.
    Ptr current = shared_from_this(), slow = current;
    // The slow walker moves on every second step. In a chain a, b, c the pairs are (b, a) and (c,
    // b), which never meet; a symbol that is its own parent is caught on the first step.
    for (bool step_slow = false; auto p = current->parent.lock(); step_slow = !step_slow) {
        current = p;
        if (step_slow) slow = slow->parent.lock();
        if (current == slow) throw py::value_error("symbol parents form a cycle");
    }
    return current;
}

std::string Symbol::relative_name() const {
    auto self = const_cast<Symbol*>(this)->root();
    // The cut goes by length alone, so it relies on full names starting with the root's name and a
    // dot. With root "pkg.mod", 8 characters go and "pkg.mod.A.f" becomes "A.f"; the root itself
    // gives an empty string.
    size_t skip = self->full_name_.size() + 1;
    return skip >= full_name_.size() ? std::string() : full_name_.substr(skip);
}

void Symbol::flatten_into(const std::string& path,
                          std::vector<std::pair<std::string, Ptr>>& out) const {
    pyutil::RecursionGuard guard(" in a symbol tree");
    ensure_children();
    for (const auto& c : children_) {
        // Keys are composed from the path and short names, not from the stored full names, so a
        // caller can flatten under another prefix.
        std::string key = path + "." + c->name_;
        out.emplace_back(key, c);
        c->flatten_into(key, out);
    }
}

std::vector<std::pair<std::string, Symbol::Ptr>> Symbol::flatten(std::string path) const {
    std::vector<std::pair<std::string, Ptr>> out;
    flatten_into(path.empty() ? full_name_ : path, out);
    return out;
}

std::vector<std::pair<std::string, Symbol::Ptr>> Symbol::flatten_relative() const {
    auto all = flatten();
    // Relative to this symbol, unlike relative_name, which is relative to the root. An empty full
    // name works too: the keys then start with "." and one character is cut.
    size_t skip = full_name_.size() + 1;
    for (auto& entry : all)
        entry.first = skip >= entry.first.size() ? "" : entry.first.substr(skip);
    return all;
}

void Symbol::add_child(const Ptr& symbol, bool first) {
    if (!symbol) throw py::type_error("add_child needs a symbol");
    ensure_children();
    // A known full name makes the call a no-op: the old child stays, `first` has no effect and the
    // new symbol's parent is not set. A match on the short name alone replaces the old child
    // instead.
    if (has_child_named_fully(symbol->full_name_)) return;
    auto existing = position(symbol->name_);
    if (first) {
        if (existing) children_.erase(children_.begin() + long(*existing));
        children_.insert(children_.begin(), symbol);
        reindex();
    } else if (existing) {
        // A new value under an existing key keeps the key's place.
        children_[*existing] = symbol;
        reindex();
    } else {
        children_.push_back(symbol);
        // Appending moves no sibling, so an existing index takes just the new entry; the ninth
        // child is what first creates one.
        if (index_) {
            index_->by_name[symbol->name_] = children_.size() - 1;
            ++index_->full_names[symbol->full_name_];
        } else if (children_.size() > small_size) {
            reindex();
        }
    }
    // The link is weak because the parent already owns the child, and a strong one would keep both
    // alive forever.
    symbol->parent = weak_from_this();
}

Symbol::Ptr Symbol::create_child(const Ptr& new_parent, long line, std::string kind) const {
    if (!new_parent) throw py::type_error("create_child needs a new parent symbol");
    // The copy gets a span of its own over the same file lines, so setting its start line does not
    // move the original.
    auto span_copy =
        std::make_shared<SourceSpan>(span ? span->file_lines : FileLines::make_empty());
    span_copy->start_line = line;
    auto copy = std::make_shared<Symbol>(name_, new_parent->full_name_ + "." + name_,
                                         std::move(span_copy), std::move(kind));
    copy->parent = new_parent;
    // The constructor set this to the new full name; overwriting it lets a copy of a copy still
    // name the first origin.
    copy->origin_name = origin_name;
    return copy;
}

// ---------------------------------------------------------------------------------------------

py::dict Symbol::state() const {
    pyutil::RecursionGuard guard(" in a symbol tree");
    py::dict result;
    result["type"] = qualname();
    write_state(result);
    return result;
}

// The parent is left out, as loading restores it. Keys written here must match those in
// read_state, and children() makes sure deferred children are saved as well.
void Symbol::write_state(py::dict& state) const {
    state["name"] = name_;
    state["full_name"] = full_name_;
    state["origin_name"] = origin_name;
    state["kind"] = kind;
    state["in_main_guard"] = in_main_guard;
    if (span) {
        py::dict s;
        s["type"] = span->qualname();
        s["state"] = span->state();
        state["span"] = s;
    } else {
        state["span"] = py::none();
    }
    py::list stored;
    for (const auto& c : children()) stored.append(c->state());
    state["children"] = stored;
}

namespace {

template <typename T>
Symbol::Ptr make_symbol() {
    return std::make_shared<T>("", "", nullptr, "");
}

using SymbolFactory = Symbol::Ptr (*)();

// Keys must equal what qualname() returns, since that is the tag in a stored state; a symbol class
// without an entry could be saved but not loaded. The views are over string literals, which
// outlive the static map.
SymbolFactory symbol_factory(std::string_view qualname) {
    static const std::unordered_map<std::string_view, SymbolFactory> factories = {
        {"Symbol", &make_symbol<Symbol>},
        {"NamedNode.SymbolType", &make_symbol<NamedSymbol>},
        {"BlockNode.SymbolType", &make_symbol<BlockSymbol>},
        {"DecoratedNode.SymbolType", &make_symbol<DecoratedSymbol>},
        {"FunctionNode.SymbolType", &make_symbol<FunctionSymbol>},
        {"ClassNode.SymbolType", &make_symbol<ClassSymbol>},
    };
    auto it = factories.find(qualname);
    return it == factories.end() ? nullptr : it->second;
}

}  // namespace

bool Symbol::has_type(std::string_view qualname) {
    return symbol_factory(qualname) != nullptr;
}

Symbol::Ptr Symbol::make(std::string_view qualname) {
    SymbolFactory factory = symbol_factory(qualname);
    if (!factory) throw py::value_error("unknown symbol type " + std::string(qualname));
    return factory();
}

// The type tag is read first because it decides the class, and with it which read_state override
// runs.
Symbol::Ptr Symbol::from_state(py::handle state, const std::shared_ptr<FileLines>& lines) {
    pyutil::RecursionGuard guard(" in a symbol tree");
    if (!PyDict_Check(state.ptr())) throw py::type_error("symbol state must be a dict");
    auto dict = py::reinterpret_borrow<py::dict>(state);
    Ptr symbol = make(dict["type"].cast<std::string>());
    symbol->read_state(dict, lines);
    return symbol;
}

void Symbol::read_state(py::dict state, const std::shared_ptr<FileLines>& lines) {
    name_ = state["name"].cast<std::string>();
    full_name_ = state["full_name"].cast<std::string>();
    origin_name = state["origin_name"].cast<std::string>();
    kind = state["kind"].cast<std::string>();
    in_main_guard = state["in_main_guard"].cast<bool>();
    py::object s = state["span"];
    if (!s.is_none()) {
        auto sd = s.cast<py::dict>();
        span = SourceSpan::from_state(sd["type"].cast<std::string>(), sd["state"], lines);
    }
    // A child is complete before it is added, because add_child compares its names with those of
    // its siblings.
    for (auto c : state["children"].cast<py::list>()) add_child(Symbol::from_state(c, lines));
}

// ---------------------------------------------------------------------------------------------

namespace {

RootPathFn& root_path_fn() {
    static RootPathFn fn = nullptr;
    return fn;
}

}  // namespace

void set_root_path_function(RootPathFn fn) {
    root_path_fn() = fn;
}

py::dict FunctionSymbol::anonymized_fields() {
    py::dict result;
    result["fullname"] = utils::anonymize_dotted(py::str(full_name()));
    auto fn = root_path_fn();
    // Without a registered function the alias is made from an empty path, and root() is not
    // walked.
    result["file"] = utils::anonymize_path(py::str(fn ? fn(*root()) : std::string()));
    return result;
}

}  // namespace tolcore::source_model
