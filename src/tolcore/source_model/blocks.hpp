// Block nodes: definitions with a body and their line model (start, definition, body start
// and end lines, header and body texts, indentation keys, character offsets), decorated
// definitions, function and class nodes, and the module node's base.
#pragma once

#include "tolcore/source_model/nodes.hpp"

namespace tolcore::source_model {

class BlockNode : public AstNode {
public:
    bool is_named() const override { return true; }
    bool has_name() const override { return true; }
    virtual const char* keyword() const = 0;
    BlockSpan& block_span() const { return static_cast<BlockSpan&>(*span); }

    void post_init() override;
    std::shared_ptr<SourceSpan> create_span() override;
    // The line model. Ends come from the syntax tree (the last line of the last statement of
    // the body, so trailing comments and blank lines are not part of the definition); the body
    // start from a scan of the header that tracks brackets, braces and parentheses.
    void init_span() override;
    void set_start_line() override;
    void make_symbol() override;

    void find_end_line();
    void find_def_line();
    void find_body_start();
    void build_line_offsets() { block_span().build_line_offsets(); }
    void mark_one_line();
    void compute_keys();

protected:
    std::shared_ptr<Symbol> new_symbol(std::string name, std::string full_name,
                                       std::shared_ptr<SourceSpan> span, std::string kind) override;

    long def_line_ = 0;
};

class DecoratedNode : public BlockNode {
public:
    std::vector<Ptr> decorators;
    void post_init() override;
    void build_decorators();
    // The first decorator's line when there are decorators.
    void set_start_line() override;

private:
    std::optional<long> first_decorator_line_;
};

// A `def` or an `async def` statement: both make functions that a reload updates in place.
class FunctionNode final : public DecoratedNode {
public:
    NodeKind kind() const override { return NodeKind::Function; }
    const char* type_name() const override { return "Function"; }
    const char* keyword() const override { return "def"; }
    static constexpr const char* property_type_name = "Property";

    FunctionSpan& function_span() const { return static_cast<FunctionSpan&>(*span); }
    std::shared_ptr<SourceSpan> create_span() override;
    // The definitions directly in the body, `def` and `async def` alike.
    void collect_child_nodes() override;
    void init_span() override;
    void collect_arguments();
    // Accessors of properties (by the decorator's last component: "property", ".setter",
    // ".deleter") are grouped under a "Property" symbol; other functions get their own symbol.
    void make_symbol() override;
    void attach_symbol() override {}
    void attach_accessor(const char* accessor);

protected:
    std::shared_ptr<Symbol> new_symbol(std::string name, std::string full_name,
                                       std::shared_ptr<SourceSpan> span, std::string kind) override;
};

class ClassNode final : public DecoratedNode {
public:
    NodeKind kind() const override { return NodeKind::Class; }
    const char* type_name() const override { return "Class"; }
    const char* keyword() const override { return "class"; }
    std::shared_ptr<SourceSpan> create_span() override;
    void collect_child_nodes() override;

protected:
    std::shared_ptr<Symbol> new_symbol(std::string name, std::string full_name,
                                       std::shared_ptr<SourceSpan> span, std::string kind) override;
};

// What the nodes of a file need of their module node (built by the source index).
class ModuleBase : public BlockNode {
public:
    NodeKind kind() const override { return NodeKind::Module; }
    const char* type_name() const override { return "Module"; }
    const char* keyword() const override { return ""; }
    void make_symbol() override {}
    void attach_symbol() override {}
    // The symbol table of the indexed module of that dotted name, or null.
    virtual std::shared_ptr<Symbol> find_symbol_by_name(const std::string& name) = 0;
    virtual void add_reference(const std::string& full_name) = 0;

protected:
    std::shared_ptr<Symbol> new_symbol(std::string name, std::string full_name,
                                       std::shared_ptr<SourceSpan> span,
                                       std::string kind) override {
        return std::make_shared<NamedSymbol>(std::move(name), std::move(full_name), std::move(span),
                                             std::move(kind));
    }
};

}  // namespace tolcore::source_model
