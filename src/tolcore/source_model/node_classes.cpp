// The node classes of tolvane.tolcore.source_model, following the C++ class chain: the roles
// every node shares, then one family per unit of the model (blocks, statements, expressions,
// assignments), and NODE_CLASSES, the registry from syntax classes to node classes as Python
// sees it. Nodes are engine objects that Python only holds.
#include <pybind11/stl.h>

#include "tolcore/pyutil/imports.hpp"
#include "tolcore/source_model/assignments.hpp"
#include "tolcore/source_model/blocks.hpp"
#include "tolcore/source_model/expressions.hpp"
#include "tolcore/source_model/model_classes.hpp"
#include "tolcore/source_model/python_conversions.hpp"
#include "tolcore/source_model/source_model_module.hpp"
#include "tolcore/source_model/statements.hpp"

namespace tolcore::source_model {

namespace {

// NamedNode's members, on every class whose nodes own a symbol.
template <typename Class>
void add_named(Class& cls) {
    // The members are bound through BaseAstNode, where the symbol lives for all nodes. So classes
    // without NamedNode among their bases, such as BlockNode and DictNode, can have them too, as
    // long as BaseAstNode is in their bound base chain.
    cls.def_readwrite("symbol", &BaseAstNode::symbol)
        .def("ensure_symbol", &BaseAstNode::ensure_symbol)
        .def("create_symbol", &BaseAstNode::create_symbol, py::arg("name"), py::arg("full_name"),
             py::arg("span"), py::arg("kind"));
}

// HasName's members, on every class whose nodes have a name of their own.
template <typename Class>
void add_name(Class& cls) {
    // The two members differ when no name has been set: reading name raises through throw_missing,
    // while str() goes through name_text().
    cls.def_property_readonly("name",
                              [](BaseAstNode& n) -> std::string {
                                  if (!n.name) throw_missing("HasName", "name");
                                  return *n.name;
                              })
        .def("__str__", [](BaseAstNode& n) { return n.name_text(); });
}

// BaseAstNode and the roles of the model: syntax node, named node, named expression, and the
// two fallbacks.
void bind_roles(py::module_& m, NodeClasses& classes) {
    // pybind11 needs a base class registered before any class derived from it, so this one comes
    // before all other node classes. The null type_name leaves the class without that attribute.
    auto base = node_class<BaseAstNode>(m, "BaseAstNode", nullptr);
    // Nodes pass through wrap and unwrap on their way to and from Python. __bool__ is bound to
    // truth(), so a Python test such as "if node" asks the node itself and does not merely tell a
    // node from None.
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
    // child_nodes is converted to a new list on each read, so changing that list in Python leaves
    // the node's own vector as it is.
    ast_node
        .def_property_readonly("node",
                               [](AstNode& n) -> py::object {
                                   // An empty handle is no Python object and cannot be returned as
                                   // one, so a node without syntax raises instead.
                                   if (!n.node) throw_missing("AstNode", "node");
                                   return n.node;
                               })
        .def_property_readonly("child_nodes", [](AstNode& n) { return py::cast(n.child_nodes); })
        .def(
            "make_child",
            [](AstNode& n, py::handle ast, py::handle parent) {
                // The parent is handed over as a raw pointer. The temporary shared pointer from
                // unwrap lives until the whole expression is done, so the parent stays valid while
                // the child is made and wrapped.
                return wrap(n.make_child(ast, unwrap(parent).get()));
            },
            py::arg("ast_node"), py::arg("parent"));

    auto named = node_class<NamedNode, BaseAstNode>(m, "NamedNode", nullptr);
    add_named(named);

    auto named_expression = node_class<NamedExpression, AstNode>(m, "NamedExpression", nullptr);
    add_name(named_expression);

    auto unknown_syntax = node_class<UnknownSyntax, AstNode>(m, "UnknownSyntax", "UnknownSyntax",
                                                             NodeKind::UnknownSyntax);
    // AST is the common base of the syntax classes, which makes this class the fallback entry.
    // bind_registry enters it by hand, apart from its list of names.
    set_ast_types(unknown_syntax, {"AST"});
    // This is the one node class bound here with a constructor; calling any of the others from
    // Python raises TypeError. It has no ast_types and no registry entry, as it stands for no
    // syntax class.
    node_class<UnknownNode, BaseAstNode>(m, "UnknownNode", "UnknownNode", NodeKind::UnknownNode)
        .def(py::init([] { return std::make_shared<UnknownNode>(); }));

    // The handles kept in classes are what bind_span_classes and bind_symbol_classes later nest
    // their classes in.
    classes.base = base;
    classes.named = named;
}

// Definitions with a body: functions and classes.
void bind_blocks(py::module_& m, NodeClasses& classes) {
    // BlockNode derives from AstNode, not from NamedNode or NamedExpression, so both member sets
    // are added here. Function and class nodes inherit them in Python.
    auto block = node_class<BlockNode, AstNode>(m, "BlockNode", nullptr);
    add_named(block);
    add_name(block);
    auto decorated = node_class<DecoratedNode, BlockNode>(m, "DecoratedNode", nullptr);
    decorated.def_property_readonly("decorators",
                                    [](DecoratedNode& n) { return wrap_all(n.decorators); });
    auto function =
        node_class<FunctionNode, DecoratedNode>(m, "FunctionNode", "Function", NodeKind::Function);
    // This repeats as a class attribute what the virtual keyword() returns in C++, so the two have
    // to be changed together. It is def for async functions as well.
    function.attr("keyword") = "def";
    function.attr("property_type_name") = FunctionNode::property_type_name;
    // One node class serves both syntax classes, which gives it two entries in the registry.
    set_ast_types(function, {"FunctionDef", "AsyncFunctionDef"});
    auto klass = node_class<ClassNode, DecoratedNode>(m, "ClassNode", "Class", NodeKind::Class);
    klass.attr("keyword") = "class";
    set_ast_types(klass, {"ClassDef"});

    classes.block = block;
    classes.decorated = decorated;
    classes.function = function;
    classes.klass = klass;
}

// Statements whose blocks and expressions the model walks.
void bind_statements(py::module_& m) {
    auto expr = node_class<ExprNode, AstNode>(m, "ExprNode", "Expr", NodeKind::Expr);
    expr.def_property_readonly("end_line", &ExprNode::end_line);
    set_ast_types(expr, {"Expr"});
    // The class_ object is a temporary, but the class itself lives on as an attribute of the
    // module, so the later lookup by name in bind_registry finds it.
    set_ast_types(node_class<ReturnNode, AstNode>(m, "ReturnNode", "Return", NodeKind::Return),
                  {"Return"});
    // IfNode is bound ahead of IfExpNode, which names it as its base.
    auto if_node = node_class<IfNode, AstNode>(m, "IfNode", "If", NodeKind::If);
    set_ast_types(if_node, {"If"});
    // TryStar is the syntax class of a try statement with except* clauses; both forms share one
    // node class.
    set_ast_types(node_class<TryNode, AstNode>(m, "TryNode", "Try", NodeKind::Try),
                  {"Try", "TryStar"});
    set_ast_types(node_class<WithNode, AstNode>(m, "WithNode", "With", NodeKind::With), {"With"});
    // The class sets its own ast_types; otherwise Python would find the inherited list of IfNode
    // and the conditional expression would be entered under If.
    set_ast_types(node_class<IfExpNode, IfNode>(m, "IfExpNode", "IfExp", NodeKind::IfExp),
                  {"IfExp"});
}

void bind_expressions(py::module_& m, NodeClasses& classes) {
    auto dict = node_class<DictNode, AstNode>(m, "DictNode", "Dict", NodeKind::Dict);
    // A dict node can own a symbol but has no name of its own, so it gets the symbol members
    // without name and __str__.
    add_named(dict);
    set_ast_types(dict, {"Dict"});
    auto constant =
        node_class<ConstantNode, AstNode>(m, "ConstantNode", "Constant", NodeKind::Constant);
    constant.def_readonly("constant_value", &ConstantNode::constant_value);
    set_ast_types(constant, {"Constant"});
    // Calls, names and attributes take name and __str__ from NamedExpression, so add_name is not
    // called for them.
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
    // Index nodes are made directly by SubscriptNode::build_children and stand for no syntax
    // class. The empty list still lets code that loops over ast_types handle this class like the
    // rest.
    node_class<IndexNode, AstNode>(m, "IndexNode", "Index", NodeKind::Index).attr("ast_types") =
        py::list();
    set_ast_types(node_class<BinOpNode, AstNode>(m, "BinOpNode", "BinOp", NodeKind::BinOp),
                  {"BinOp"});
    set_ast_types(node_class<BoolOpNode, AstNode>(m, "BoolOpNode", "BoolOp", NodeKind::BoolOp),
                  {"BoolOp"});
    set_ast_types(node_class<UnaryOpNode, AstNode>(m, "UnaryOpNode", "UnaryOp", NodeKind::UnaryOp),
                  {"UnaryOp"});

    classes.lambda = lambda;
}

// Assignments, their variables and the sequences they unpack.
void bind_assignments(py::module_& m) {
    // The kind is recorded, but there is no type_name and no ast_types, so the class stays out of
    // the registry.
    auto variable =
        node_class<VariableNode, NamedNode>(m, "VariableNode", nullptr, NodeKind::Variable);
    variable
        .def_property_readonly("target_node", [](VariableNode& n) { return wrap(n.target_node); })
        .def_property_readonly("value_node", [](VariableNode& n) { return wrap(n.value_node); });
    auto assign = node_class<AssignNode, AstNode>(m, "AssignNode", "Assign", NodeKind::Assign);
    set_ast_types(assign, {"Assign"});
    // AnnAssignNode inherits from AssignNode, which must be bound by now, and replaces the
    // inherited ast_types with its own.
    set_ast_types(
        node_class<AnnAssignNode, AssignNode>(m, "AnnAssignNode", "AnnAssign", NodeKind::AnnAssign),
        {"AnnAssign"});
    auto list = node_class<ListNode, AstNode>(m, "ListNode", "List", NodeKind::List);
    set_ast_types(list, {"List"});
    // As a subclass of ListNode, the tuple class likewise needs its own ast_types to avoid being
    // entered under List.
    set_ast_types(node_class<TupleNode, ListNode>(m, "TupleNode", "Tuple", NodeKind::Tuple),
                  {"Tuple"});
}

void bind_registry(py::module_& m) {
    // The registry as Python sees it: syntax class -> node class.
    py::dict registry;
    py::module_ ast = pyutil::import_module("_ast");
    registry[ast.attr("AST")] = m.attr("UnknownSyntax");
    // Classes are looked up by name in the module, so all of them must be bound already. A new
    // node class with ast_types has to be added to this list to be in the registry from the start.
    // FunctionNode, for example, fills the entries for FunctionDef and AsyncFunctionDef.
    for (const char* name :
         {"FunctionNode",  "ExprNode",   "ReturnNode", "IfNode",        "TryNode",
          "WithNode",      "IfExpNode",  "ClassNode",  "DictNode",      "ConstantNode",
          "CallNode",      "LambdaNode", "NameNode",   "AttributeNode", "SubscriptNode",
          "SliceNode",     "BinOpNode",  "BoolOpNode", "UnaryOpNode",   "AssignNode",
          "AnnAssignNode", "ListNode",   "TupleNode"})
        for (auto t : m.attr(name).attr("ast_types")) registry[t] = m.attr(name);
    // The dict published here is the one that add_to_node_classes changes later.
    m.attr("NODE_CLASSES") = registry;
}

}  // namespace

void set_ast_types(py::handle cls, std::initializer_list<const char*> names) {
    // The syntax classes of `ast` are those of the built-in `_ast`: the start needs no more.
    py::module_ ast = pyutil::import_module("_ast");
    py::list types;
    // Each name must exist in the running interpreter's _ast; an unknown one raises AttributeError
    // and stops the binding.
    for (const char* n : names) types.append(ast.attr(n));
    cls.attr("ast_types") = types;
}

void add_to_node_classes(py::handle cls) {
    // NODE_CLASSES is already a dict, so this conversion yields the same object and the writes
    // below show up in the module.
    py::dict registry = source_model_module().attr("NODE_CLASSES");
    // The attribute lookup follows inheritance: a Python subclass without its own ast_types takes
    // over the entries of its base class.
    for (auto t : cls.attr("ast_types")) registry[t] = cls;
}

NodeClasses bind_node_classes(py::module_& m) {
    NodeClasses classes;
    // The roles come first because the classes of the later steps derive from them.
    bind_roles(m, classes);
    bind_blocks(m, classes);
    bind_statements(m);
    bind_expressions(m, classes);
    bind_assignments(m);
    // The registry is built last, when every class it names is in the module.
    bind_registry(m);
    return classes;
}

}  // namespace tolcore::source_model
