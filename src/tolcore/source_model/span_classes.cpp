// SourceSpan and the nested SpanType classes: records whose fields Python reads and sets, with
// the texts of the line model cut from the file's lines on every access.
#include <pybind11/stl.h>

#include <algorithm>

#include "tolcore/source_model/blocks.hpp"
#include "tolcore/source_model/expressions.hpp"
#include "tolcore/source_model/model_classes.hpp"

namespace tolcore::source_model {

namespace {

// A field that stays unset until it is computed: reading it unset is an AttributeError.
template <typename Class, typename T>
void optional_field(Class& cls, const char* name, std::optional<T> BlockSpan::*member) {
    // The getter keeps the name pointer, not a copy, so pass a string literal. The setter takes a
    // plain T: None is refused, and a field once set cannot be unset from Python.
    cls.def_property(
        name,
        [member, name](const BlockSpan& s) -> py::object {
            if (!(s.*member)) throw_missing(s.qualname(), name);
            return py::cast(*(s.*member));
        },
        [member](BlockSpan& s, T value) { s.*member = std::move(value); });
}

// Takes 0-based indexes, last exclusive, and clamps them to the list. A negative first becomes 0
// instead of counting from the end: with 5 lines, (-1, 9) gives all five, and (7, 9) becomes (5,
// 5), an empty list.
py::list line_slice(FileLines& lines, long first, long last) {
    py::object list = lines.list();
    long n = long(lines.size());
    first = std::max(0L, std::min(first, n));
    last = std::max(first, std::min(last, n));
    return py::reinterpret_steal<py::list>(PyList_GetSlice(list.ptr(), first, last));
}

// SourceSpan, the base of every span, and BaseAstNode.SpanType.
void bind_source_spans(py::module_& m, const NodeClasses& nodes) {
    // Reading start_line goes through start(), so it raises while unset. Setting file_lines
    // replaces the pointer of this span alone: others keep the old lines, and line offsets already
    // built are not recomputed.
    auto source = span_class<SourceSpan>(m, "SourceSpan");
    source
        .def_property(
            "file_lines", [](SourceSpan& s) { return s.file_lines->list(); },
            [](SourceSpan& s, py::handle lines) { s.file_lines = FileLines::from_list(lines); })
        .def_property(
            "start_line", [](const SourceSpan& s) { return s.start(); },
            [](SourceSpan& s, long line) { s.start_line = line; })
        .def("__eq__", [](const SourceSpan& s, py::handle other) -> py::object {
            // NotImplemented lets Python try the other operand and then fall back to identity, so
            // comparing a span with an int gives False, not an error.
            if (!py::isinstance<SourceSpan>(other))
                return py::reinterpret_borrow<py::object>(Py_NotImplemented);
            return py::bool_(s.equals(py::cast<const SourceSpan&>(other)));
        });
    // Equality depends on fields that can be set, so a hash of them could change while the span is
    // a dict key; None makes hash() raise TypeError.
    source.attr("__hash__") = py::none();
    span_class<NodeSpan, SourceSpan>(nodes.base, "SpanType");
}

// BlockNode.SpanType: the line model of a definition with a body, and its texts.
void bind_block_span(const NodeClasses& nodes) {
    auto block = span_class<BlockSpan, NodeSpan>(nodes.block, "SpanType");
    optional_field(block, "body_start_line", &BlockSpan::body_start_line);
    optional_field(block, "def_line", &BlockSpan::def_line);
    optional_field(block, "end_line", &BlockSpan::end_line);
    optional_field(block, "header_key", &BlockSpan::header_key);
    optional_field(block, "body_key", &BlockSpan::body_key);
    block.def_readwrite("one_line", &BlockSpan::one_line)
        .def_property_readonly("line_offsets",
                               [](const BlockSpan& s) {
                                   if (!s.line_offsets) throw_missing(s.qualname(), "line_offsets");
                                   // A new dict on each read, in line order. With first_line 3 and
                                   // ends 4 and 10 it is {(0, 4): 3, (4, 10): 4}.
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
}

// The spans of decorated definitions: functions (with their parameter names) and classes.
void bind_definition_spans(const NodeClasses& nodes) {
    span_class<DecoratedSpan, BlockSpan>(nodes.decorated, "SpanType")
        .def_property_readonly("decorator_lines",
                               [](DecoratedSpan& s) {
                                   auto [first, last] = s.decorator_range();
                                   return line_slice(*s.file_lines, first, last);
                               })
        .def_property_readonly(
            "decorators", [](DecoratedSpan& s) { return py::str(std::string(s.decorators())); });
    // The lists are converted on each read, so appending to span.args in Python changes a copy;
    // assign a whole list to change the span.
    span_class<FunctionSpan, DecoratedSpan>(nodes.function, "SpanType")
        .def_readwrite("args", &FunctionSpan::args)
        .def_readwrite("kwargs", &FunctionSpan::kwargs)
        .def_readwrite("kwarg_name", &FunctionSpan::kwarg_name);
    // Adds no member, but as a type of its own it does not equal a function's span with the same
    // numbers.
    span_class<ClassSpan, DecoratedSpan>(nodes.klass, "SpanType");
}

// LambdaNode.SpanType: texts cut by the positions of the lambda and its body.
void bind_lambda_span(const NodeClasses& nodes) {
    span_class<LambdaSpan, NodeSpan>(nodes.lambda, "SpanType")
        .def_property_readonly("full_source",
                               [](LambdaSpan& s) { return py::str(s.full_source()); })
        .def_property_readonly("body_source",
                               [](LambdaSpan& s) { return py::str(s.body_source()); });
}

}  // namespace

// Bases go first, since pybind11 needs a base registered before a class derived from it: NodeSpan
// before the block and lambda spans, BlockSpan before the decorated ones.
void bind_span_classes(py::module_& m, const NodeClasses& nodes) {
    bind_source_spans(m, nodes);
    bind_block_span(nodes);
    bind_definition_spans(nodes);
    bind_lambda_span(nodes);
}

}  // namespace tolcore::source_model
