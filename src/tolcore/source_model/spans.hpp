// Source spans: where a stretch of user source lies. Every span holds the file's shared lines and
// a start line; the span types of the node classes add the line model of definitions (block),
// decorator texts, parameter names, the lambda's text positions and the module's whole text.
//
// The stored state of a span (what the "sources" cache keeps) holds its numbers, keys and
// names but never the file's text: the lines are dropped and attached again on load.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolcore/source_model/text.hpp"

namespace tolcore::source_model {

namespace py = pybind11;

[[noreturn]] void throw_missing(const char* type, const char* field);

class SourceSpan {
public:
    explicit SourceSpan(std::shared_ptr<FileLines> lines) : file_lines(std::move(lines)) {}
    virtual ~SourceSpan() = default;

    // The qualified name of the span's Python class; it also tags the stored state.
    virtual const char* qualname() const { return "SourceSpan"; }

    std::shared_ptr<FileLines> file_lines;
    std::optional<long> start_line;

    // start_line, or AttributeError while it is unset.
    long start() const;

    // Same class and equal fields.
    bool equals(const SourceSpan& other) const;
    // The stored state: every field that is set, with file_lines as an empty list.
    py::dict state() const;
    // A span of the class that `qualname` names, over `lines`, with the fields of `state`.
    static std::shared_ptr<SourceSpan> from_state(const std::string& qualname, py::handle state,
                                                  std::shared_ptr<FileLines> lines);
    // A new span of the class that `qualname` names, over `lines`, with no field set;
    // ValueError for an unknown name.
    static std::shared_ptr<SourceSpan> make(std::string_view qualname,
                                            std::shared_ptr<FileLines> lines);
    static bool has_type(std::string_view qualname);

protected:
    virtual bool fields_equal(const SourceSpan& other) const;
    virtual void write_fields(py::dict& state) const;
    virtual void read_fields(py::dict state);
};

// BaseAstNode.SpanType: the span of every node class that adds nothing.
class NodeSpan : public SourceSpan {
public:
    using SourceSpan::SourceSpan;
    const char* qualname() const override { return "BaseAstNode.SpanType"; }
};

struct LineOffset {
    long start, end, line;
};

// The character ranges of consecutive body lines: line first_line + i spans
// [end of entry i - 1 (0 for the first), ends[i]).
struct LineOffsets {
    long first_line = 0;
    std::vector<uint32_t> ends;

    size_t size() const { return ends.size(); }
    LineOffset at(size_t i) const {
        return {i ? long(ends[i - 1]) : 0, long(ends[i]), first_line + long(i)};
    }
    bool operator==(const LineOffsets&) const = default;
};

// BlockNode.SpanType: the line model of a definition with a body.
class BlockSpan : public NodeSpan {
public:
    using NodeSpan::NodeSpan;
    const char* qualname() const override { return "BlockNode.SpanType"; }

    std::optional<long> body_start_line, def_line, end_line;
    std::optional<LineOffsets> line_offsets;
    std::optional<std::string> header_key, body_key;
    bool one_line = false;

    long body_start() const;
    long def() const;
    long end() const;

    // Texts, recomputed on every read from the lines and the numbers.
    std::string_view body_text() const;  // body lines joined, line ends kept
    std::string_view body_source() const { return rstrip(body_text()); }
    // Header lines as (first index, last index exclusive); one line for a one-line definition.
    std::pair<long, long> header_range() const;
    std::string_view header_source() const;
    virtual std::string full_source() const;

    void build_line_offsets();
    std::vector<long> lines_in_char_range(long start, long end) const;

protected:
    bool fields_equal(const SourceSpan& other) const override;
    void write_fields(py::dict& state) const override;
    void read_fields(py::dict state) override;
};

// DecoratedNode.SpanType: adds the decorator lines and text.
class DecoratedSpan : public BlockSpan {
public:
    using BlockSpan::BlockSpan;
    const char* qualname() const override { return "DecoratedNode.SpanType"; }
    std::pair<long, long> decorator_range() const;
    std::string_view decorators() const;
};

// FunctionNode.SpanType: adds the parameter names.
class FunctionSpan : public DecoratedSpan {
public:
    using DecoratedSpan::DecoratedSpan;
    const char* qualname() const override { return "FunctionNode.SpanType"; }
    std::vector<std::string> args, kwargs;
    std::optional<std::string> kwarg_name;

protected:
    bool fields_equal(const SourceSpan& other) const override;
    void write_fields(py::dict& state) const override;
    void read_fields(py::dict state) override;
};

class ClassSpan : public DecoratedSpan {
public:
    using DecoratedSpan::DecoratedSpan;
    const char* qualname() const override { return "ClassNode.SpanType"; }
};

// LambdaNode.SpanType: the lambda's logical line and the position of its body. The texts are
// cut from the lines on every read, so the stored state holds positions only.
class LambdaSpan : public NodeSpan {
public:
    using NodeSpan::NodeSpan;
    const char* qualname() const override { return "LambdaNode.SpanType"; }
    std::optional<long> end_line;
    // (first line, byte column, last line, byte column) of the body expression.
    std::optional<std::array<long, 4>> body_position;

    std::string full_source() const;
    std::string body_source() const;

protected:
    bool fields_equal(const SourceSpan& other) const override;
    void write_fields(py::dict& state) const override;
    void read_fields(py::dict state) override;
};

// ModuleNode.SpanType: the whole file; its full text is dedented when all its lines are indented.
class ModuleSpan : public BlockSpan {
public:
    using BlockSpan::BlockSpan;
    const char* qualname() const override { return "ModuleNode.SpanType"; }
    std::string full_source() const override;
};

}  // namespace tolcore::source_model
