/*
 * Turns Python expressions into model nodes and gathers the dotted names they read. References are
 * found in two steps: post_init stores names and attribute chains as text, and collect_references
 * later resolves them against the module's symbols and reports full names through add_reference.
 * Parts that are not child nodes, such as keyword values and slice bounds, go through
 * AttributeReads so that their reads still count. Attribute reads inside functions are left out.
 */
#include "tolcore/source_model/expressions.hpp"

#include "tolcore/source_model/blocks.hpp"
#include "tolcore/source_model/pyast.hpp"

namespace tolcore::source_model {

namespace {

void push(std::vector<py::object>& out, py::handle item) {
    out.push_back(py::reinterpret_borrow<py::object>(item));
}

}  // namespace

void DictNode::collect_child_nodes() {
    const auto& n = pyast::names();
    // An entry such as **base has None as its key. For {**base, "a": 1} the child nodes are "a",
    // base and 1, so keys and values cannot be paired by position.
    for (py::handle key : pyast::items(node, n.keys))
        if (!key.is_none()) push(child_nodes, key);
    for (py::handle value : pyast::items(node, n.values)) push(child_nodes, value);
}

void ConstantNode::post_init() {
    AstNode::post_init();
    constant_value = pyast::get(node, pyast::names().value);
}

std::string expression_name(py::handle expression, bool* named) {
    // Down the chain of attributes and calls to the name it starts from, then back up: an
    // attribute adds ".attr" to a named owner (an unnamed owner gives ""), a call keeps its
    // callee's name. A loop, since the chain is as long as the source makes it.
    const auto& n = pyast::names();
    const auto& t = pyast::types();
    // These are borrowed pointers, so the expression has to stay alive while the name is put
    // together.
    std::vector<PyObject*> attributes;  // null for a call
    py::handle current = expression;
    while (true) {
        if (pyast::is(current, t.Attribute)) {
            attributes.push_back(pyast::field(current, n.attr).ptr());
            current = pyast::field(current, n.value);
        } else if (pyast::is(current, t.Call)) {
            attributes.push_back(nullptr);
            current = pyast::field(current, n.func);
        } else {
            break;
        }
    }
    bool is_named = pyast::is(current, t.Name);
    std::string result = is_named ? pyast::get_str(current, n.id) : std::string();
    // For a.b().c the list holds c, null, b and the chain starts at a. Read backwards, the result
    // grows from a to a.b, stays a.b for the call, and ends as a.b.c.
    for (auto it = attributes.rbegin(); it != attributes.rend(); ++it) {
        if (*it)
            result = is_named ? result + "." + pyast::to_str(*it) : std::string();
        else if (!is_named)
            result.clear();
        // Any attribute or call counts as a named expression, even over an unnamed start: (x +
        // 1).y gives an empty name with named set to true, while x + 1 alone sets it to false.
        is_named = true;
    }
    *named = is_named;
    return result;
}

void CallNode::collect_child_nodes() {
    const auto& n = pyast::names();
    // The callee comes first, then the positional arguments. Keyword values are left out here and
    // read in post_init.
    push(child_nodes, pyast::get(node, n.func));
    for (py::handle arg : pyast::items(node, n.args)) push(child_nodes, arg);
}

void NameNode::post_init() {
    AstNode::post_init();
    name = pyast::get_str(node, pyast::names().id);
}

void AttributeNode::post_init() {
    AstNode::post_init();
    // The owner is made here, so a chain of attributes recurses through construction.
    LevelGuard guard(*this);
    const auto& n = pyast::names();
    attr_name = pyast::get_str(node, n.attr);
    owner_node = make_child(pyast::get(node, n.value), this);
    // With an owner named os.path and the attribute join, the name is os.path.join.
    name = owner_node->has_name() ? owner_node->name_text() + "." + attr_name : std::string();
}

namespace {

// `a.b.c` read in `module`: the references to what `a` names, `.b` and `.b.c` of it.
void add_attribute_references(ModuleBase* module, const std::string& dotted) {
    auto parts = split_dotted(dotted);
    Symbol::Ptr found;
    // A name the module itself holds wins over an indexed module of the same name. If neither
    // exists, nothing is recorded.
    if (module->symbol) found = module->symbol->child(parts[0]);
    if (!found) found = module->find_symbol_by_name(parts[0]);
    if (!found) return;
    // The reference starts from the symbol's origin_name, not from the local name. If np has the
    // origin name numpy, np.linalg.norm adds numpy.linalg and numpy.linalg.norm, but not numpy
    // itself.
    std::string reference = found->origin_name;
    for (size_t i = 1; i < parts.size(); ++i) {
        reference += "." + parts[i];
        module->add_reference(reference);
    }
}

// Every chain of attributes on a name within `node`, but in a lambda's body, which runs later.
// A loop over a stack, as deep as the source nests.
void attribute_chains_in(py::handle node, std::vector<std::string>& out) {
    const auto& t = pyast::types();
    py::object fields_name = py::str("_fields");
    std::vector<py::object> pending{py::reinterpret_borrow<py::object>(node)};
    while (!pending.empty()) {
        py::object current = std::move(pending.back());
        pending.pop_back();
        if (pyast::is(current, t.Lambda)) continue;
        if (pyast::is(current, t.Attribute)) {
            bool named = false;
            // The walk goes on into the attribute's owner, so a.b.c yields a.b.c and then a.b; the
            // same reference can therefore be added more than once.
            std::string dotted = expression_name(current, &named);
            if (named && dotted.find('.') != std::string::npos) out.push_back(std::move(dotted));
        }
        for (py::handle field : current.attr(fields_name)) {
            // Fields may be missing, None or plain values such as strings and numbers. Only syntax
            // nodes, alone or in a list, are followed.
            py::object value = py::getattr(current, field, py::none());
            if (PyList_Check(value.ptr())) {
                for (py::handle item : value)
                    if (PyObject_TypeCheck(item.ptr(), t.AST))
                        pending.push_back(py::reinterpret_borrow<py::object>(item));
            } else if (PyObject_TypeCheck(value.ptr(), t.AST)) {
                pending.push_back(std::move(value));
            }
        }
    }
}

}  // namespace

void CallNode::post_init() {
    // A call carries its callee's name; a callee that has none gives "".
    bool named = false;
    name = expression_name(pyast::get(node, pyast::names().func), &named);
    AstNode::post_init();
    if (!node) return;
    // A **options argument is a keyword entry too, so its value is read like the others.
    for (py::handle keyword : pyast::items(node, pyast::names().keywords))
        keyword_reads_.read(*this, pyast::get(keyword, pyast::names().value));
}

void CallNode::collect_references() {
    AstNode::collect_references();
    // Names are looked up only now, since resolving them needs the module's symbols; post_init has
    // merely stored their text.
    keyword_reads_.add_to(module);
}

void AttributeNode::collect_references() {
    AstNode::collect_references();
    const std::string& dotted = name_text();
    if (dotted.empty() || is_in_function()) return;
    add_attribute_references(module, dotted);
}

void AttributeReads::read(const BaseAstNode& owner, py::handle expression) {
    // Repeated calls add to the same list, which is how one object covers several keywords or
    // slice bounds.
    if (expression && !expression.is_none() && !owner.is_in_function())
        attribute_chains_in(expression, chains_);
}

void AttributeReads::add_to(ModuleBase* module) const {
    if (!module) return;
    for (const std::string& dotted : chains_) add_attribute_references(module, dotted);
}

void UnknownSyntax::post_init() {
    AstNode::post_init();
    reads_.read(*this, node);
}

void UnknownSyntax::collect_references() {
    AstNode::collect_references();
    reads_.add_to(module);
}

void SliceNode::post_init() {
    AstNode::post_init();
    if (!node) return;
    // An omitted bound is None, which read() skips: for x[a.lo:] only the lower bound gives a
    // chain.
    for (const char* part : {"lower", "upper", "step"})
        bound_reads_.read(*this, py::getattr(node, part, py::none()));
}

void SliceNode::collect_references() {
    AstNode::collect_references();
    bound_reads_.add_to(module);
}

void SubscriptNode::collect_child_nodes() {
    const auto& n = pyast::names();
    // build_children relies on this order: the value at index 0 and the slice at index 1.
    push(child_nodes, pyast::get(node, n.value));
    push(child_nodes, pyast::get(node, n.slice));
}

void SubscriptNode::build_children() {
    const auto& t = pyast::types();
    Ptr value = make_child(child_nodes[0], this);
    // A value node whose truth() is false is dropped, whereas the index node below is added
    // without that test.
    if (value->truth()) add_child(std::move(value));
    py::handle slice = child_nodes[1];
    Ptr index;
    if (pyast::is(slice, t.Slice)) {
        index = make_child(slice, this);
    } else {
        bool extended = false;
        // Only a tuple holding a slice counts as extended: x[1:2, 3] gets an UnknownSyntax node,
        // while x[1, 2] gets an IndexNode over the whole tuple.
        if (pyast::is(slice, t.Tuple))
            for (py::handle element : pyast::items(slice, pyast::names().elts))
                extended |= pyast::is(element, t.Slice);
        index = extended ? construct<UnknownSyntax>(module, slice, this)
                         : construct<IndexNode>(module, slice, this);
        // These two kinds are chosen here and constructed directly, so the main guard flag is
        // copied by hand.
        index->in_main_guard = in_main_guard;
    }
    add_child(std::move(index));
}

void BinOpNode::collect_child_nodes() {
    const auto& n = pyast::names();
    push(child_nodes, pyast::get(node, n.left));
    push(child_nodes, pyast::get(node, n.right));
}

void BoolOpNode::collect_child_nodes() {
    // A chain such as a and b and c is one syntax node with three values, so there can be more
    // than two children.
    for (py::handle value : pyast::items(node, pyast::names().values)) push(child_nodes, value);
}

void UnaryOpNode::collect_child_nodes() {
    push(child_nodes, pyast::get(node, pyast::names().operand));
}

std::shared_ptr<SourceSpan> LambdaNode::create_span() {
    return std::make_shared<LambdaSpan>(module->span->file_lines);
}

void LambdaNode::init_span() {
    AstNode::init_span();
    const auto& n = pyast::names();
    auto& s = lambda_span();
    long column = pyast::get_long(node, n.col_offset);
    // The end line comes from scanning the logical line that holds the lambda, not from the syntax
    // tree's end of the lambda.
    s.end_line = logical_line_end(*s.file_lines, s.start(), size_t(column));
    // The body's text is cut by the syntax tree's positions of the body expression.
    py::object body = pyast::get(node, n.body);
    s.body_position = {pyast::get_long(body, n.lineno), pyast::get_long(body, n.col_offset),
                       pyast::get_long(body, n.end_lineno),
                       pyast::get_long(body, n.end_col_offset)};
}

}  // namespace tolcore::source_model
