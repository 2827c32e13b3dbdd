/*
 * Builds the model nodes for Python functions and classes out of syntax tree nodes: their lines,
 * arguments, decorators and symbols. BlockNode::init_span runs the line steps in a fixed order,
 * since later steps read what earlier ones stored in the span or in def_line_. DecoratedNode moves
 * the start line up to the first decorator, and FunctionNode adds the parameter names. make_symbol
 * decides whether a definition gets a symbol of its own, hangs under a property's symbol or gets
 * none.
 */
#include "tolcore/source_model/blocks.hpp"

#include "tolcore/source_model/pyast.hpp"

namespace tolcore::source_model {

void BlockNode::post_init() {
    AstNode::post_init();
    name = pyast::get_str(node, pyast::names().name);
}

// block_span() casts span without a check, so an override must return a BlockSpan or a type
// derived from it.
std::shared_ptr<SourceSpan> BlockNode::create_span() {
    return std::make_shared<BlockSpan>(module->span->file_lines);
}

void BlockNode::set_start_line() {
    span->start_line = def_line_;
}

void BlockNode::init_span() {
    // The keyword's line is read first because BlockNode::set_start_line copies it. Further down,
    // find_body_start scans from s.def(), mark_one_line compares that line with the body's start,
    // and compute_keys reads one_line, so these steps must keep their order.
    def_line_ = pyast::get_long(node, pyast::names().lineno);
    set_start_line();
    find_end_line();
    find_def_line();
    find_body_start();
    build_line_offsets();
    mark_one_line();
    compute_keys();
}

void BlockNode::find_end_line() {
    block_span().end_line = pyast::get_long(node, pyast::names().end_lineno);
}

void BlockNode::find_def_line() {
    // The syntax tree gives the keyword's line; the start line may be a decorator's.
    block_span().def_line = def_line_;
}

void BlockNode::find_body_start() {
    auto& s = block_span();
    long column = pyast::get_long(node, pyast::names().col_offset);
    // When the scan finds no body start, body_start_line keeps the value it had.
    if (auto start = source_model::find_body_start(*s.file_lines, s.def(), size_t(column)))
        s.body_start_line = *start;
}

void BlockNode::mark_one_line() {
    auto& s = block_span();
    s.one_line = s.def() == s.body_start();
}

void BlockNode::compute_keys() {
    auto& s = block_span();
    s.header_key = leading_indent(s.header_source());
    // A one-line body shares its line with the header and has no indentation of its own, so its
    // key is empty.
    s.body_key = s.one_line ? std::string() : leading_indent(s.body_source());
}

void BlockNode::make_symbol() {
    // Definitions inside a function body get no symbol, and symbol stays as it was.
    if (is_in_function()) return;
    symbol = create_symbol(name_text(), full_name(), span, type_name());
}

std::shared_ptr<Symbol> BlockNode::new_symbol(std::string name, std::string full_name,
                                              std::shared_ptr<SourceSpan> span, std::string kind) {
    return std::make_shared<BlockSymbol>(std::move(name), std::move(full_name), std::move(span),
                                         std::move(kind));
}

// ---------------------------------------------------------------------------------------------

void DecoratedNode::post_init() {
    // set_start_line depends on first_decorator_line_, so the decorators are built before the base
    // initialisation.
    build_decorators();
    BlockNode::post_init();
}

void DecoratedNode::build_decorators() {
    auto list = pyast::items(node, pyast::names().decorator_list);
    for (auto d : list) decorators.push_back(create_node(module, d, this));
    if (list.size() > 0) first_decorator_line_ = pyast::get_long(list[0], pyast::names().lineno);
}

void DecoratedNode::set_start_line() {
    if (first_decorator_line_)
        span->start_line = *first_decorator_line_;
    else
        BlockNode::set_start_line();
}

// ---------------------------------------------------------------------------------------------

std::shared_ptr<SourceSpan> FunctionNode::create_span() {
    return std::make_shared<FunctionSpan>(module->span->file_lines);
}

void FunctionNode::collect_child_nodes() {
    const auto& t = pyast::types();
    // Only statements directly in the body are looked at; a def inside an if block is not
    // collected here.
    for (py::handle statement : pyast::items(node, pyast::names().body))
        if (pyast::is(statement, t.FunctionDef) || pyast::is(statement, t.AsyncFunctionDef))
            child_nodes.push_back(py::reinterpret_borrow<py::object>(statement));
}

void FunctionNode::init_span() {
    DecoratedNode::init_span();
    collect_arguments();
}

void FunctionNode::collect_arguments() {
    const auto& n = pyast::names();
    auto& s = function_span();
    // For def f(a, /, b, *rest, c, **extra), args becomes *rest, a, b, kwargs becomes c, and
    // kwarg_name becomes extra. The starred name goes in first and keeps its star, so an index
    // into args is not a call position when there is one.
    py::object a = pyast::get(node, n.args);
    py::object vararg = pyast::get(a, n.vararg);
    if (!vararg.is_none()) s.args.push_back("*" + pyast::get_str(vararg, n.arg));
    // Positional-only parameters come before the others.
    for (py::handle p : pyast::items(a, n.posonlyargs)) s.args.push_back(pyast::get_str(p, n.arg));
    for (py::handle p : pyast::items(a, n.args)) s.args.push_back(pyast::get_str(p, n.arg));
    for (py::handle p : pyast::items(a, n.kwonlyargs)) s.kwargs.push_back(pyast::get_str(p, n.arg));
    py::object kwarg = pyast::get(a, n.kwarg);
    if (!kwarg.is_none()) s.kwarg_name = pyast::get_str(kwarg, n.arg);
}

namespace {

// Whether a function body only stands in for one: a docstring, `...` and `pass` alone.
bool is_stub_body(py::handle function) {
    const auto& n = pyast::names();
    for (py::handle statement : pyast::Items(pyast::get_list(function, n.body))) {
        if (std::string_view(Py_TYPE(statement.ptr())->tp_name) == "Pass") continue;
        if (!pyast::is(statement, pyast::types().Expr)) return false;
        py::handle value = pyast::field(statement, n.value);
        if (!pyast::is(value, pyast::types().Constant)) return false;
        py::handle constant = pyast::field(value, n.value);
        // Any string constant passes, wherever it stands in the body; a number or any other
        // constant makes the body a real one.
        if (constant.ptr() != Py_Ellipsis && !PyUnicode_Check(constant.ptr())) return false;
    }
    return true;
}

}  // namespace

void FunctionNode::make_symbol() {
    // A stub of `typing.overload` is no definition of its name: the interpreter binds the name
    // to the implementation below the stubs, whose symbol the name then has.
    for (const auto& d : decorators) {
        const std::string& n = d->has_name() ? d->name_text() : std::string();
        // Both conditions must hold: a function decorated as an overload but with a real body
        // still goes on to get a symbol.
        if ((n == "overload" || n == "typing.overload" || n == "typing_extensions.overload") &&
            is_stub_body(node))
            return;
    }
    bool getter = false, setter = false, deleter = false;
    for (const auto& d : decorators) {
        // Any expression may decorate; one without a name has the name "".
        const std::string& n = d->has_name() ? d->name_text() : std::string();
        // For size.setter the last part is setter and dotted is true. A bare decorator named
        // setter is no accessor, while property counts with or without a prefix.
        size_t dot = n.rfind('.');
        std::string_view last =
            dot == std::string::npos ? std::string_view(n) : std::string_view(n).substr(dot + 1);
        bool dotted = dot != std::string::npos;
        getter |= last == "property";
        setter |= dotted && last == "setter";
        deleter |= dotted && last == "deleter";
    }
    // When several decorators match, a getter wins over a setter and a setter over a deleter.
    if (getter) return attach_accessor("fget");
    if (setter) return attach_accessor("fset");
    if (deleter) return attach_accessor("fdel");
    symbol = create_symbol(name_text(), full_name(), span, type_name());
    // The qualified call is needed because FunctionNode overrides attach_symbol to do nothing;
    // accessors are attached under their property instead.
    BaseAstNode::attach_symbol();
}

void FunctionNode::attach_accessor(const char* accessor) {
    // The owner is the body the accessor stands in; one written inside an if or try block
    // belongs to the enclosing class, module or function.
    BaseAstNode* owner = parent && parent->is_named() ? parent : enclosing_scope();
    // Without an owner symbol to hang the property on, the accessor is left without a symbol.
    if (!owner->is_named() || !owner->symbol) return;
    std::string own_name = full_name();
    Symbol::Ptr prop = owner->symbol->child(name_text());
    // The first accessor met creates the property's symbol, whose span starts at that accessor's
    // start line, decorators included. Later accessors find it by name and join it.
    if (!prop) {
        auto prop_span = std::make_shared<SourceSpan>(module->span->file_lines);
        prop_span->start_line = span->start();
        prop = std::make_shared<Symbol>(name_text(), own_name, std::move(prop_span),
                                        property_type_name);
    }
    // For a getter whose full name is m.Box.size, this symbol is named fget and has the full name
    // m.Box.size.fget.
    symbol = create_symbol(accessor, own_name + "." + accessor, span, type_name());
    prop->add_child(symbol);
    owner->symbol->add_child(prop);
}

std::shared_ptr<Symbol> FunctionNode::new_symbol(std::string name, std::string full_name,
                                                 std::shared_ptr<SourceSpan> span,
                                                 std::string kind) {
    return std::make_shared<FunctionSymbol>(std::move(name), std::move(full_name), std::move(span),
                                            std::move(kind));
}

// ---------------------------------------------------------------------------------------------

std::shared_ptr<SourceSpan> ClassNode::create_span() {
    return std::make_shared<ClassSpan>(module->span->file_lines);
}

void ClassNode::collect_child_nodes() {
    // A class keeps every statement of its body, where a function keeps only nested definitions.
    for (py::handle statement : pyast::items(node, pyast::names().body))
        child_nodes.push_back(py::reinterpret_borrow<py::object>(statement));
}

std::shared_ptr<Symbol> ClassNode::new_symbol(std::string name, std::string full_name,
                                              std::shared_ptr<SourceSpan> span, std::string kind) {
    return std::make_shared<ClassSymbol>(std::move(name), std::move(full_name), std::move(span),
                                         std::move(kind));
}

}  // namespace tolcore::source_model
