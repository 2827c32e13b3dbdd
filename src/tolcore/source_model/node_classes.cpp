// tolvane.tolcore.source_model: spans, symbols, the node classes and their registry, as Python
// sees them. Nodes are engine objects that Python only holds; spans and symbols are records
// whose fields Python reads and sets.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <unordered_map>

#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/source_model/assignments.hpp"
#include "tolcore/source_model/blocks.hpp"
#include "tolcore/source_model/expressions.hpp"
#include "tolcore/source_model/pyast.hpp"
#include "tolcore/source_model/python.hpp"
#include "tolcore/source_model/statements.hpp"

namespace tolcore::source_model {

namespace {

std::unordered_map<PyObject*, NodeKind>& node_classes() {
    static auto* m = new std::unordered_map<PyObject*, NodeKind>();
    return *m;
}

}  // namespace

void record_node_class(py::handle cls, NodeKind kind) {
    node_classes()[cls.ptr()] = kind;
}

py::object wrap(BaseAstNode* node) {
    return node ? wrap(node->shared_from_this()) : py::object(py::none());
}

py::object wrap(const BaseAstNode::Ptr& node) {
    if (!node) return py::none();
    if (node->kind() == NodeKind::Module) return py::cast(node);
    std::shared_ptr<BaseAstNode> keep_module;
    if (node->module) keep_module = node->module->shared_from_this();
    std::shared_ptr<BaseAstNode> holder(node.get(), [node, keep_module](BaseAstNode*) {});
    return py::cast(holder);
}

py::list wrap_all(const std::vector<BaseAstNode::Ptr>& nodes) {
    py::list result;
    for (const auto& n : nodes) result.append(wrap(n));
    return result;
}

BaseAstNode::Ptr unwrap(py::handle node) {
    auto* raw = py::cast<BaseAstNode*>(node);
    if (!raw) throw py::type_error("a source node is required");
    return raw->shared_from_this();
}

std::optional<KindMask> kind_mask(py::handle classes) {
    if (classes.is_none()) return std::nullopt;
    KindMask mask = 0;
    bool any = false;
    for (auto cls : classes) {
        any = true;
        auto it = node_classes().find(cls.ptr());
        // A class that makes no nodes still makes the filter non-empty.
        mask |= it == node_classes().end() ? (KindMask(1) << 63) : kind_bit(it->second);
    }
    if (!any) return std::nullopt;
    return mask;
}

std::string path_text(py::handle path) {
    return py::module_::import("os").attr("fsdecode")(path).cast<std::string>();
}

py::object make_path(const std::string& text) {
    return py::module_::import("pathlib").attr("Path")(text);
}

namespace {

template <typename T>
py::object field(const std::optional<T>& value, const SourceSpan& span, const char* name) {
    if (!value) throw_missing(span.qualname(), name);
    return py::cast(*value);
}

py::list line_slice(FileLines& lines, long first, long last) {
    py::object list = lines.list();
    long n = long(lines.size());
    first = std::max(0L, std::min(first, n));
    last = std::max(first, std::min(last, n));
    return py::reinterpret_steal<py::list>(PyList_GetSlice(list.ptr(), first, last));
}

void bind_spans(py::module_& m, py::handle block_node, py::handle base_node,
                py::handle decorated_node, py::handle function_node, py::handle class_node,
                py::handle lambda_node) {
    py::class_<SourceSpan, std::shared_ptr<SourceSpan>> source(m, "SourceSpan");
    source
        .def(py::init([](py::handle lines) {
                 return std::make_shared<SourceSpan>(FileLines::from_list(lines));
             }),
             py::arg("file_lines"))
        .def_property(
            "file_lines", [](SourceSpan& s) { return s.file_lines->list(); },
            [](SourceSpan& s, py::handle lines) { s.file_lines = FileLines::from_list(lines); })
        .def_property(
            "start_line", [](const SourceSpan& s) { return s.start(); },
            [](SourceSpan& s, long line) { s.start_line = line; })
        .def("__eq__", [](const SourceSpan& s, py::handle other) -> py::object {
            if (!py::isinstance<SourceSpan>(other))
                return py::reinterpret_borrow<py::object>(Py_NotImplemented);
            return py::bool_(s.equals(py::cast<const SourceSpan&>(other)));
        });
    source.attr("__hash__") = py::none();
    pickle_span<SourceSpan>(source);

    py::class_<NodeSpan, SourceSpan, std::shared_ptr<NodeSpan>> node_span(base_node, "SpanType");
    node_span.def(py::init([](py::handle lines) {
                      return std::make_shared<NodeSpan>(FileLines::from_list(lines));
                  }),
                  py::arg("file_lines"));
    pickle_span<NodeSpan>(node_span);

    py::class_<BlockSpan, NodeSpan, std::shared_ptr<BlockSpan>> block(block_node, "SpanType");
    block
        .def(py::init([](py::handle lines) {
                 return std::make_shared<BlockSpan>(FileLines::from_list(lines));
             }),
             py::arg("file_lines"))
        .def_property(
            "body_start_line",
            [](const BlockSpan& s) { return field(s.body_start_line, s, "body_start_line"); },
            [](BlockSpan& s, long v) { s.body_start_line = v; })
        .def_property(
            "def_line", [](const BlockSpan& s) { return field(s.def_line, s, "def_line"); },
            [](BlockSpan& s, long v) { s.def_line = v; })
        .def_property(
            "end_line", [](const BlockSpan& s) { return field(s.end_line, s, "end_line"); },
            [](BlockSpan& s, long v) { s.end_line = v; })
        .def_property(
            "header_key", [](const BlockSpan& s) { return field(s.header_key, s, "header_key"); },
            [](BlockSpan& s, std::string v) { s.header_key = std::move(v); })
        .def_property(
            "body_key", [](const BlockSpan& s) { return field(s.body_key, s, "body_key"); },
            [](BlockSpan& s, std::string v) { s.body_key = std::move(v); })
        .def_readwrite("one_line", &BlockSpan::one_line)
        .def_property_readonly("line_offsets",
                               [](const BlockSpan& s) {
                                   if (!s.line_offsets) throw_missing(s.qualname(), "line_offsets");
                                   py::dict result;
                                   for (size_t i = 0; i < s.line_offsets->size(); ++i) {
                                       LineOffset e = s.line_offsets->at(i);
                                       result[py::make_tuple(e.start, e.end)] = e.line;
                                   }
                                   return result;
                               })
        .def("lines_in_char_range", &BlockSpan::lines_in_char_range, py::arg("start"),
             py::arg("end"))
        .def_property_readonly(
            "body_lines",
            [](BlockSpan& s) { return line_slice(*s.file_lines, s.body_start() - 1, s.end()); })
        .def_property_readonly("body_source",
                               [](BlockSpan& s) { return py::str(std::string(s.body_source())); })
        .def_property_readonly("header_lines",
                               [](BlockSpan& s) {
                                   auto [first, last] = s.header_range();
                                   return line_slice(*s.file_lines, first, last);
                               })
        .def_property_readonly("header_source",
                               [](BlockSpan& s) { return py::str(std::string(s.header_source())); })
        .def_property_readonly(
            "full_lines",
            [](BlockSpan& s) { return py::str(s.full_source()).attr("splitlines")(true); })
        .def_property_readonly("full_source",
                               [](BlockSpan& s) { return py::str(s.full_source()); });
    pickle_span<BlockSpan>(block);

    py::class_<DecoratedSpan, BlockSpan, std::shared_ptr<DecoratedSpan>> decorated(decorated_node,
                                                                                   "SpanType");
    decorated
        .def(py::init([](py::handle lines) {
                 return std::make_shared<DecoratedSpan>(FileLines::from_list(lines));
             }),
             py::arg("file_lines"))
        .def_property_readonly("decorator_lines",
                               [](DecoratedSpan& s) {
                                   auto [first, last] = s.decorator_range();
                                   return line_slice(*s.file_lines, first, last);
                               })
        .def_property_readonly(
            "decorators", [](DecoratedSpan& s) { return py::str(std::string(s.decorators())); });
    pickle_span<DecoratedSpan>(decorated);

    py::class_<FunctionSpan, DecoratedSpan, std::shared_ptr<FunctionSpan>> function(function_node,
                                                                                    "SpanType");
    function
        .def(py::init([](py::handle lines) {
                 return std::make_shared<FunctionSpan>(FileLines::from_list(lines));
             }),
             py::arg("file_lines"))
        .def_readwrite("args", &FunctionSpan::args)
        .def_readwrite("kwargs", &FunctionSpan::kwargs)
        .def_readwrite("kwarg_name", &FunctionSpan::kwarg_name);
    pickle_span<FunctionSpan>(function);

    py::class_<ClassSpan, DecoratedSpan, std::shared_ptr<ClassSpan>> klass(class_node, "SpanType");
    klass.def(py::init([](py::handle lines) {
                  return std::make_shared<ClassSpan>(FileLines::from_list(lines));
              }),
              py::arg("file_lines"));
    pickle_span<ClassSpan>(klass);

    py::class_<LambdaSpan, NodeSpan, std::shared_ptr<LambdaSpan>> lambda(lambda_node, "SpanType");
    lambda
        .def(py::init([](py::handle lines) {
                 return std::make_shared<LambdaSpan>(FileLines::from_list(lines));
             }),
             py::arg("file_lines"))
        .def_property_readonly("full_source",
                               [](LambdaSpan& s) { return py::str(s.full_source()); })
        .def_property_readonly("body_source",
                               [](LambdaSpan& s) { return py::str(s.body_source()); });
    pickle_span<LambdaSpan>(lambda);
}

py::dict symbol_dict(const std::vector<std::pair<std::string, Symbol::Ptr>>& entries) {
    py::dict result;
    for (const auto& [key, symbol] : entries) result[py::str(key)] = symbol;
    return result;
}

template <typename T, typename Base>
void bind_symbol_type(py::handle scope, const char* name) {
    py::class_<T, Base, std::shared_ptr<T>>(scope, name)
        .def(py::init([](std::string name, std::string full_name, std::shared_ptr<SourceSpan> span,
                         std::string kind) {
                 return std::make_shared<T>(std::move(name), std::move(full_name), std::move(span),
                                            std::move(kind));
             }),
             py::arg("name"), py::arg("full_name"), py::arg("span"), py::arg("kind"));
}

void bind_symbols(py::module_& m, py::handle named_node, py::handle block_node,
                  py::handle decorated_node, py::handle function_node, py::handle class_node) {
    py::class_<Symbol, std::shared_ptr<Symbol>> symbol(m, "Symbol");
    symbol
        .def(py::init([](std::string name, std::string full_name, std::shared_ptr<SourceSpan> span,
                         std::string kind) {
                 return std::make_shared<Symbol>(std::move(name), std::move(full_name),
                                                 std::move(span), std::move(kind));
             }),
             py::arg("name"), py::arg("full_name"), py::arg("span"), py::arg("kind"))
        .def_property("name", &Symbol::name, &Symbol::set_name)
        .def_property("full_name", &Symbol::full_name, &Symbol::set_full_name)
        .def_readwrite("span", &Symbol::span)
        .def_readwrite("origin_name", &Symbol::origin_name)
        .def_readwrite("kind", &Symbol::kind)
        .def_property_readonly("children",
                               [](const Symbol& s) {
                                   py::dict result;
                                   for (const auto& c : s.children())
                                       result[py::str(c->name())] = c;
                                   return result;
                               })
        .def_readwrite("in_main_guard", &Symbol::in_main_guard)
        .def_property(
            "parent", [](const Symbol& s) { return s.parent.lock(); },
            [](Symbol& s, std::shared_ptr<Symbol> p) { s.parent = p; })
        .def("sort_children", &Symbol::sort_children)
        .def("get", &Symbol::get, py::arg("full_name"))
        .def("__eq__",
             [](const Symbol& s, py::handle other) {
                 return py::isinstance<Symbol>(other) &&
                        py::cast<const Symbol&>(other).full_name() == s.full_name();
             })
        .def("__hash__", [](const Symbol& s) { return py::hash(py::str(s.full_name())); })
        .def("__str__", [](const Symbol& s) { return s.full_name(); })
        .def(
            "set_file_lines",
            [](Symbol& s, py::handle lines) { s.set_file_lines(FileLines::from_list(lines)); },
            py::arg("file_lines"))
        .def_property_readonly("relative_name", &Symbol::relative_name)
        .def_property_readonly("root", &Symbol::root)
        .def_property_readonly("descendants",
                               [](const Symbol& s) { return symbol_dict(s.flatten()); })
        .def_property_readonly("relative_descendants",
                               [](const Symbol& s) { return symbol_dict(s.flatten_relative()); })
        .def("is_foreign", &Symbol::is_foreign)
        .def(
            "flatten",
            [](const Symbol& s, std::string path) { return symbol_dict(s.flatten(path)); },
            py::arg("path") = "")
        .def("flatten_relative", [](const Symbol& s) { return symbol_dict(s.flatten_relative()); })
        .def("add_child", &Symbol::add_child, py::arg("symbol"), py::arg("first") = false)
        .def("create_child", &Symbol::create_child, py::arg("new_parent"), py::arg("line"),
             py::arg("kind"));

    bind_symbol_type<NamedSymbol, Symbol>(named_node, "SymbolType");
    bind_symbol_type<BlockSymbol, NamedSymbol>(block_node, "SymbolType");
    bind_symbol_type<DecoratedSymbol, BlockSymbol>(decorated_node, "SymbolType");
    py::class_<FunctionSymbol, DecoratedSymbol, std::shared_ptr<FunctionSymbol>>(function_node,
                                                                                 "SymbolType")
        .def(py::init([](std::string name, std::string full_name, std::shared_ptr<SourceSpan> span,
                         std::string kind) {
                 return std::make_shared<FunctionSymbol>(std::move(name), std::move(full_name),
                                                         std::move(span), std::move(kind));
             }),
             py::arg("name"), py::arg("full_name"), py::arg("span"), py::arg("kind"))
        .def("anonymized_fields", &FunctionSymbol::anonymized_fields);
    bind_symbol_type<ClassSymbol, DecoratedSymbol>(class_node, "SymbolType");
}

// The Python classes of the nodes, following the C++ class chain.
template <typename T, typename... Base>
py::class_<T, Base..., std::shared_ptr<T>> node_class(py::module_& m, const char* name,
                                                      const char* type_name,
                                                      std::optional<NodeKind> kind = std::nullopt) {
    py::class_<T, Base..., std::shared_ptr<T>> cls(m, name);
    if (type_name) cls.attr("type_name") = type_name;
    if (kind) record_node_class(cls, *kind);
    return cls;
}

void set_ast_types(py::handle cls, std::initializer_list<const char*> names) {
    py::module_ ast = py::module_::import("ast");
    py::list types;
    for (const char* n : names) types.append(ast.attr(n));
    cls.attr("ast_types") = types;
}

void body(py::module_& m) {
    // Everything that can fail comes before the classes are registered.
    pyast::names();
    pyast::types();
    register_source_model_nodes();
    py::object error =
        pyutil::ClassBuilder(m, "ProcessingCycleError", py::make_tuple(py::handle(PyExc_Exception)))
            .doc("An imported module is itself being processed.")
            .build_into_module();
    static PyObject* error_class = error.release().ptr();
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const ProcessingCycleError&) {
            PyErr_SetNone(error_class);
        }
    });
    m.attr("FOREIGNER_KIND") = FOREIGNER_KIND;

    auto base = node_class<BaseAstNode>(m, "BaseAstNode", nullptr);
    base.def_property_readonly("module", [](BaseAstNode& n) { return wrap(n.module); })
        .def_property_readonly("parent", [](BaseAstNode& n) { return wrap(n.parent); })
        .def_property_readonly("children", [](BaseAstNode& n) { return wrap_all(n.children); })
        .def_readwrite("in_main_guard", &BaseAstNode::in_main_guard)
        .def_readonly("span", &BaseAstNode::span)
        .def_readonly("processed", &BaseAstNode::processed)
        .def(
            "build", [](BaseAstNode& n, py::handle types) { n.build(kind_mask(types)); },
            py::arg("ast_types") = py::none())
        .def("is_fully_processed", &BaseAstNode::is_fully_processed)
        .def("is_in_function", &BaseAstNode::is_in_function)
        .def_property_readonly("full_name", &BaseAstNode::full_name)
        .def(
            "add_child",
            [](BaseAstNode& n, py::handle child, bool first) { n.add_child(unwrap(child), first); },
            py::arg("child"), py::arg("first") = false)
        .def("enclosing_scope", [](BaseAstNode& n) { return wrap(n.enclosing_scope()); })
        .def("collect_references", &BaseAstNode::collect_references)
        .def("__bool__", &BaseAstNode::truth);

    auto ast_node = node_class<AstNode, BaseAstNode>(m, "AstNode", nullptr);
    ast_node
        .def_property_readonly("node",
                               [](AstNode& n) -> py::object {
                                   if (!n.node) throw_missing("AstNode", "node");
                                   return n.node;
                               })
        .def_property_readonly("child_nodes", [](AstNode& n) { return py::cast(n.child_nodes); })
        .def(
            "make_child",
            [](AstNode& n, py::handle ast, py::handle parent) {
                return wrap(n.make_child(ast, unwrap(parent).get()));
            },
            py::arg("ast_node"), py::arg("parent"));

    auto named = node_class<NamedNode, BaseAstNode>(m, "NamedNode", nullptr);
    auto add_named = [](auto& cls) {
        cls.def_readwrite("symbol", &BaseAstNode::symbol)
            .def("ensure_symbol", &BaseAstNode::ensure_symbol)
            .def("create_symbol", &BaseAstNode::create_symbol, py::arg("name"),
                 py::arg("full_name"), py::arg("span"), py::arg("kind"));
    };
    auto add_name = [](auto& cls) {
        cls.def_property_readonly("name",
                                  [](BaseAstNode& n) -> std::string {
                                      if (!n.name) throw_missing("HasName", "name");
                                      return *n.name;
                                  })
            .def("__str__", [](BaseAstNode& n) { return n.name_text(); });
    };
    add_named(named);

    auto named_expression = node_class<NamedExpression, AstNode>(m, "NamedExpression", nullptr);
    add_name(named_expression);

    auto unknown_syntax = node_class<UnknownSyntax, AstNode>(m, "UnknownSyntax", "UnknownSyntax",
                                                             NodeKind::UnknownSyntax);
    set_ast_types(unknown_syntax, {"AST"});
    node_class<UnknownNode, BaseAstNode>(m, "UnknownNode", "UnknownNode", NodeKind::UnknownNode)
        .def(py::init([] { return std::make_shared<UnknownNode>(); }));

    auto block = node_class<BlockNode, AstNode>(m, "BlockNode", nullptr);
    add_named(block);
    add_name(block);
    auto decorated = node_class<DecoratedNode, BlockNode>(m, "DecoratedNode", nullptr);
    decorated.def_property_readonly("decorators",
                                    [](DecoratedNode& n) { return wrap_all(n.decorators); });
    auto function =
        node_class<FunctionNode, DecoratedNode>(m, "FunctionNode", "Function", NodeKind::Function);
    function.attr("keyword") = "def";
    function.attr("property_type_name") = FunctionNode::property_type_name;
    set_ast_types(function, {"FunctionDef"});
    auto klass = node_class<ClassNode, DecoratedNode>(m, "ClassNode", "Class", NodeKind::Class);
    klass.attr("keyword") = "class";
    set_ast_types(klass, {"ClassDef"});

    auto expr = node_class<ExprNode, AstNode>(m, "ExprNode", "Expr", NodeKind::Expr);
    expr.def_property_readonly("end_line", &ExprNode::end_line);
    set_ast_types(expr, {"Expr"});
    set_ast_types(node_class<ReturnNode, AstNode>(m, "ReturnNode", "Return", NodeKind::Return),
                  {"Return"});
    auto if_node = node_class<IfNode, AstNode>(m, "IfNode", "If", NodeKind::If);
    set_ast_types(if_node, {"If"});
    set_ast_types(node_class<TryNode, AstNode>(m, "TryNode", "Try", NodeKind::Try), {"Try"});
    set_ast_types(node_class<IfExpNode, IfNode>(m, "IfExpNode", "IfExp", NodeKind::IfExp),
                  {"IfExp"});

    auto dict = node_class<DictNode, AstNode>(m, "DictNode", "Dict", NodeKind::Dict);
    add_named(dict);
    set_ast_types(dict, {"Dict"});
    auto constant =
        node_class<ConstantNode, AstNode>(m, "ConstantNode", "Constant", NodeKind::Constant);
    constant.def_readonly("constant_value", &ConstantNode::constant_value);
    set_ast_types(constant, {"Constant"});
    set_ast_types(node_class<CallNode, NamedExpression>(m, "CallNode", "Call", NodeKind::Call),
                  {"Call"});
    auto lambda = node_class<LambdaNode, AstNode>(m, "LambdaNode", "Lambda", NodeKind::Lambda);
    set_ast_types(lambda, {"Lambda"});
    set_ast_types(node_class<NameNode, NamedExpression>(m, "NameNode", "Name", NodeKind::Name),
                  {"Name"});
    auto attribute = node_class<AttributeNode, NamedExpression>(m, "AttributeNode", "Attribute",
                                                                NodeKind::Attribute);
    attribute
        .def_property_readonly("owner_node", [](AttributeNode& n) { return wrap(n.owner_node); })
        .def_readonly("attr_name", &AttributeNode::attr_name);
    set_ast_types(attribute, {"Attribute"});
    set_ast_types(
        node_class<SubscriptNode, AstNode>(m, "SubscriptNode", "Subscript", NodeKind::Subscript),
        {"Subscript"});
    set_ast_types(node_class<SliceNode, AstNode>(m, "SliceNode", "Slice", NodeKind::Slice),
                  {"Slice"});
    node_class<IndexNode, AstNode>(m, "IndexNode", "Index", NodeKind::Index).attr("ast_types") =
        py::list();
    set_ast_types(node_class<BinOpNode, AstNode>(m, "BinOpNode", "BinOp", NodeKind::BinOp),
                  {"BinOp"});
    set_ast_types(node_class<BoolOpNode, AstNode>(m, "BoolOpNode", "BoolOp", NodeKind::BoolOp),
                  {"BoolOp"});
    set_ast_types(node_class<UnaryOpNode, AstNode>(m, "UnaryOpNode", "UnaryOp", NodeKind::UnaryOp),
                  {"UnaryOp"});

    auto variable =
        node_class<VariableNode, NamedNode>(m, "VariableNode", nullptr, NodeKind::Variable);
    variable
        .def_property_readonly("target_node", [](VariableNode& n) { return wrap(n.target_node); })
        .def_property_readonly("value_node", [](VariableNode& n) { return wrap(n.value_node); });
    auto assign = node_class<AssignNode, AstNode>(m, "AssignNode", "Assign", NodeKind::Assign);
    set_ast_types(assign, {"Assign"});
    set_ast_types(
        node_class<AnnAssignNode, AssignNode>(m, "AnnAssignNode", "AnnAssign", NodeKind::AnnAssign),
        {"AnnAssign"});
    auto list = node_class<ListNode, AstNode>(m, "ListNode", "List", NodeKind::List);
    set_ast_types(list, {"List"});
    set_ast_types(node_class<TupleNode, ListNode>(m, "TupleNode", "Tuple", NodeKind::Tuple),
                  {"Tuple"});

    bind_spans(m, block, base, decorated, function, klass, lambda);
    bind_symbols(m, named, block, decorated, function, klass);

    // The registry as Python sees it: syntax class -> node class.
    py::dict registry;
    py::module_ ast = py::module_::import("ast");
    registry[ast.attr("AST")] = unknown_syntax;
    for (const char* name :
         {"FunctionNode", "ExprNode",   "ReturnNode",    "IfNode",        "TryNode",
          "IfExpNode",    "ClassNode",  "DictNode",      "ConstantNode",  "CallNode",
          "LambdaNode",   "NameNode",   "AttributeNode", "SubscriptNode", "SliceNode",
          "BinOpNode",    "BoolOpNode", "UnaryOpNode",   "AssignNode",    "AnnAssignNode",
          "ListNode",     "TupleNode"})
        for (auto t : m.attr(name).attr("ast_types")) registry[t] = m.attr(name);
    m.attr("NODE_CLASSES") = registry;

    m.def(
        "set_parents",
        [](py::object tree) {
            // A lazy pre-order walk that links every node to its parent as the consumer reaches it.
            auto iter_children = py::module_::import("ast").attr("iter_child_nodes");
            auto stack = std::make_shared<std::vector<std::pair<py::object, py::iterator>>>();
            stack->emplace_back(tree, py::iter(iter_children(tree)));
            py::object done = py::module_::import("builtins").attr("object")();
            auto next = py::cpp_function([stack, iter_children, done]() -> py::object {
                while (!stack->empty()) {
                    auto& [parent, it] = stack->back();
                    if (it == py::iterator::sentinel()) {
                        stack->pop_back();
                        continue;
                    }
                    py::object child = py::reinterpret_borrow<py::object>(*it);
                    ++it;
                    child.attr("par") = parent;
                    stack->emplace_back(child, py::iter(iter_children(child)));
                    return child;
                }
                return done;
            });
            return py::module_::import("builtins").attr("iter")(next, done);
        },
        py::arg("tree"));
}

}  // namespace

py::module_ source_model_module() {
    return pyutil::submodule("source_model", &body);
}

}  // namespace tolcore::source_model
