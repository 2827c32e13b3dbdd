/*
 * Turns Python syntax-tree objects into a tree of C++ nodes and gives the named ones symbols.
 * create_node picks a factory by the syntax object's exact type, and the factory links the new
 * node to its module and parent before post_init derives depth, child syntax and span. Children
 * come later: build makes them once, creates the node's own symbol, then descends. The factories
 * sit in one process-wide registry, which register_source_model_nodes has to fill first, or
 * everything becomes UnknownSyntax.
 */
#include "tolcore/source_model/nodes.hpp"

#include <unordered_map>

#include "tolcore/pyutil/errors.hpp"

#include "tolcore/source_model/assignments.hpp"
#include "tolcore/source_model/blocks.hpp"
#include "tolcore/source_model/expressions.hpp"
#include "tolcore/source_model/pyast.hpp"
#include "tolcore/source_model/statements.hpp"

namespace tolcore::source_model {

void BaseAstNode::post_init() {
    // Reads the parent's stored depth, so the parent link must be set first. LevelGuard trusts
    // this number, which is not recomputed if a node is moved later.
    depth = parent ? parent->depth + 1 : 0;
    if (is_ast()) collect_child_nodes();
    // The span must exist before init_span, since set_start_line writes into it.
    span = create_span();
    init_span();
}

std::shared_ptr<SourceSpan> BaseAstNode::create_span() {
    // Without a module, or while the module has no span yet, the node gets empty lines instead of
    // a null span.
    return std::make_shared<NodeSpan>(module && module->span ? module->span->file_lines
                                                             : FileLines::make_empty());
}

void BaseAstNode::init_span() {}

void BaseAstNode::set_start_line() {
    span->start_line = pyast::get_long(node, pyast::names().lineno);
}

void BaseAstNode::build_children() {
    for (size_t i = 0; i < child_nodes.size(); ++i) {
        Ptr child = make_child(child_nodes[i], this);
        // A node that is false in a truth test is dropped here; UnknownSyntax is true and so keeps
        // its place among the children.
        if (child->truth()) add_child(std::move(child));
    }
}

void BaseAstNode::attach_symbol() {
    if (!symbol) return;
    BaseAstNode* owner = enclosing_scope();
    if (!owner->is_named()) pyutil::assertion_failed();
    // An owner without a symbol leaves this one unattached. Because build calls ensure_symbol
    // before it descends, an owner built from the top down has had its chance to make one.
    if (!owner->symbol) return;
    owner->symbol->add_child(symbol);
}

void BaseAstNode::collect_references() {
    LevelGuard guard(*this);
    for (size_t i = 0; i < children.size(); ++i) children[i]->collect_references();
}

BaseAstNode::Ptr BaseAstNode::make_child(py::handle ast_node, BaseAstNode* parent) {
    Ptr child = create_node(module, ast_node, parent);
    // Set only after create_node has run post_init, so a post-construction step can't rely on the
    // flag. Grandchildren get it when this child makes them in turn.
    child->in_main_guard = in_main_guard;
    return child;
}

std::shared_ptr<Symbol> BaseAstNode::new_symbol(std::string name, std::string full_name,
                                                std::shared_ptr<SourceSpan> span,
                                                std::string kind) {
    return std::make_shared<NamedSymbol>(std::move(name), std::move(full_name), std::move(span),
                                         std::move(kind));
}

std::shared_ptr<Symbol> BaseAstNode::create_symbol(std::string name, std::string full_name,
                                                   std::shared_ptr<SourceSpan> span,
                                                   std::string kind) {
    auto s = new_symbol(std::move(name), std::move(full_name), std::move(span), std::move(kind));
    // Stamped here rather than in new_symbol, so an override that only changes the symbol type
    // still carries the flag.
    s->in_main_guard = in_main_guard;
    return s;
}

void BaseAstNode::ensure_symbol() {
    if (!is_named() || symbol) return;
    make_symbol();
    // Does nothing if make_symbol left the symbol null; the next ensure_symbol call then tries
    // again.
    attach_symbol();
}

void BaseAstNode::build(std::optional<KindMask> mask) {
    LevelGuard guard(*this);
    if (!processed) {
        // Nodes below a function get no children but still count as processed. The function node
        // itself does build its children, because is_in_function starts at the parent.
        if (!is_in_function()) build_children();
        processed = true;
    }
    // Must come before the loop: the children attach their symbols to this one.
    ensure_symbol();
    // The index and the copied pointer stay valid even if building a child adds to this vector.
    for (size_t i = 0; i < children.size(); ++i) {
        Ptr child = children[i];
        // An empty mask filters nothing. With Function and Class set the mask is 2 + 1024 = 1026,
        // so an If child (16) is skipped. It stays unprocessed, which keeps is_fully_processed
        // false until a later build without the mask reaches it.
        if (mask && *mask && !(*mask & kind_bit(child->kind()))) continue;
        child->build();
    }
}

bool BaseAstNode::is_fully_processed() const {
    LevelGuard guard(*this);
    if (!processed) return false;
    for (const auto& c : children)
        if (!c->is_fully_processed()) return false;
    return true;
}

bool BaseAstNode::is_in_function() const {
    for (const BaseAstNode* p = parent; p; p = p->parent)
        if (p->kind() == NodeKind::Function) return true;
    return false;
}

std::string BaseAstNode::full_name() const {
    // The parts from this node up, then joined from the top down (an empty part adds no dot
    // while the result is still empty, as when joining step by step).
    std::string parts[16];
    std::vector<std::string> more;
    size_t count = 0;
    for (const BaseAstNode* n = this; n; n = n->parent) {
        if (!n->has_name()) continue;
        // A module supplies its whole dotted name through its own full_name override; this base
        // version, run on a named module, would call itself without end.
        std::string part = n->kind() == NodeKind::Module ? n->full_name() : n->name_text();
        if (count < 16)
            parts[count] = std::move(part);
        else
            more.push_back(std::move(part));
        ++count;
    }
    // Index 0 is the innermost part; index 16 is the first one in the overflow vector, more[0].
    auto at = [&](size_t i) -> const std::string& { return i < 16 ? parts[i] : more[i - 16]; };
    size_t size = 0;
    // One extra character per part covers the dots, so the result is allocated once.
    for (size_t i = 0; i < count; ++i) size += at(i).size() + 1;
    std::string result;
    result.reserve(size);
    // Step by step from the innermost part: result = part + "." + result while non-empty.
    size_t first = 0;
    while (first < count && at(first).empty()) ++first;
    if (first == count) return result;
    // Walks from the outermost part inwards. Parts "", "f", "", "m" (innermost first) give first =
    // 1 and the result "m..f": the leading empty part vanishes, the one in the middle keeps its
    // dot.
    for (size_t i = count; i-- > first;) {
        result += at(i);
        if (i > first) result += '.';
    }
    return result;
}

// Links downwards only; the child's parent pointer is left as construct set it.
void BaseAstNode::add_child(Ptr child, bool first) {
    if (first)
        children.insert(children.begin(), std::move(child));
    else
        children.push_back(std::move(child));
}

BaseAstNode* BaseAstNode::enclosing_scope() {
    if (!parent) return module;
    // Starts at the parent, so a class or function is never its own scope. Dict, list and tuple
    // displays count as scopes too, and running past the root without finding one is an assertion
    // failure.
    for (BaseAstNode* n = parent;; n = n->parent) {
        if (!n) pyutil::assertion_failed();
        switch (n->kind()) {
            case NodeKind::Class:
            case NodeKind::Module:
            case NodeKind::Dict:
            case NodeKind::List:
            case NodeKind::Tuple:
            case NodeKind::Function:
                return n;
            default:
                break;
        }
    }
}

const std::string& BaseAstNode::name_text() const {
    // Gives callers something to refer to while the node has no name.
    static const std::string empty;
    return name ? *name : empty;
}

// ---------------------------------------------------------------------------------------------

namespace {

std::unordered_map<PyTypeObject*, NodeFactory>& registry() {
    // Never freed. The keys are plain pointers without a reference, so a registered type must
    // outlive its entry.
    static auto* r = new std::unordered_map<PyTypeObject*, NodeFactory>();
    return *r;
}

// Constants keep the older split by value: text and numbers (and True, False, None) are
// constants; bytes and the ellipsis are syntax without a node class.
BaseAstNode::Ptr make_constant(ModuleBase* module, py::handle ast_node, BaseAstNode* parent) {
    py::object value = pyast::get(ast_node, pyast::names().value);
    PyObject* v = value.ptr();
    // bool is a subclass of int, so PyLong_Check also accepts True and False; None needs its own
    // test.
    if (PyUnicode_Check(v) || PyLong_Check(v) || PyFloat_Check(v) || PyComplex_Check(v) ||
        v == Py_None)
        return construct<ConstantNode>(module, ast_node, parent);
    return construct<UnknownSyntax>(module, ast_node, parent);
}

}  // namespace

void register_node_class(PyTypeObject* ast_type, NodeFactory factory) {
    registry()[ast_type] = factory;
}

BaseAstNode::Ptr create_node(ModuleBase* module, py::handle ast_node, BaseAstNode* parent) {
    auto& r = registry();
    auto it = r.find(Py_TYPE(ast_node.ptr()));
    if (it == r.end()) return construct<UnknownSyntax>(module, ast_node, parent);
    return it->second(module, ast_node, parent);
}

// Import and ImportFrom get no entry here, so they become UnknownSyntax unless registered
// elsewhere. Running this again overwrites any replacement made for the types listed.
void register_source_model_nodes() {
    const auto& t = pyast::types();
    register_node_class(t.FunctionDef, &construct<FunctionNode>);
    register_node_class(t.AsyncFunctionDef, &construct<FunctionNode>);
    register_node_class(t.Expr, &construct<ExprNode>);
    register_node_class(t.Return, &construct<ReturnNode>);
    register_node_class(t.If, &construct<IfNode>);
    register_node_class(t.Try, &construct<TryNode>);
    // A `try` with `except*` handlers: the same statement's fields (new in 3.11).
    register_node_class(t.TryStar, &construct<TryNode>);
    register_node_class(t.With, &construct<WithNode>);
    register_node_class(t.IfExp, &construct<IfExpNode>);
    register_node_class(t.ClassDef, &construct<ClassNode>);
    register_node_class(t.Dict, &construct<DictNode>);
    register_node_class(t.Constant, &make_constant);
    register_node_class(t.Call, &construct<CallNode>);
    register_node_class(t.Lambda, &construct<LambdaNode>);
    register_node_class(t.Name, &construct<NameNode>);
    register_node_class(t.Attribute, &construct<AttributeNode>);
    register_node_class(t.Subscript, &construct<SubscriptNode>);
    register_node_class(t.Slice, &construct<SliceNode>);
    register_node_class(t.BinOp, &construct<BinOpNode>);
    register_node_class(t.BoolOp, &construct<BoolOpNode>);
    register_node_class(t.UnaryOp, &construct<UnaryOpNode>);
    register_node_class(t.Assign, &construct<AssignNode>);
    register_node_class(t.AnnAssign, &construct<AnnAssignNode>);
    register_node_class(t.List, &construct<ListNode>);
    register_node_class(t.Tuple, &construct<TupleNode>);
}

}  // namespace tolcore::source_model
