#include "tolcore/utils/traceback_field.hpp"

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/utils/anonymizer.hpp"

#include <string>
#include <utility>
#include <vector>

namespace tolcore::utils {

namespace {

// The exception's type as the record shows it: built-in types by their own name, every other
// type (the project's, a library's) by its alias.
std::string type_text(py::handle type) {
    py::object module = py::getattr(type, "__module__", py::none());
    py::str name = py::getattr(type, "__qualname__", py::str("?"));
    if (module.is_none() || py::str(module).equal(py::str("builtins"))) return name;
    return std::string(anonymize_dotted(module)) + "." + std::string(anonymize_name(name));
}

void append_own_part(py::handle te, std::string& out) {
    py::object stack = te.attr("stack");
    if (py::len(stack) > 0) {
        out += "Traceback (most recent call last):\n";
        for (py::handle frame : stack) {
            out += "  File '" + std::string(anonymize_path(frame.attr("filename"))) + "', line " +
                   std::string(py::str(frame.attr("lineno"))) + ", in " +
                   std::string(anonymize_name(frame.attr("name"))) + "\n";
        }
    }
    out += type_text(te.attr("exc_type")) + "\n";
}

constexpr const char* kCauseSentence =
    "\nThe above exception was the direct cause of the following exception:\n\n";
constexpr const char* kContextSentence =
    "\nDuring handling of the above exception, another exception occurred:\n\n";

// The chain is walked in a loop, not by recursion: a chain can be as long as the program made it
// (TracebackException has already cut its cycles).
std::string chain_text(py::object te) {
    std::vector<std::pair<py::object, const char*>> chain;  // exception, sentence after it
    const char* sentence = nullptr;
    for (;;) {
        chain.emplace_back(te, sentence);
        py::object cause = te.attr("__cause__");
        py::object context = te.attr("__context__");
        if (!cause.is_none()) {
            te = cause;
            sentence = kCauseSentence;
        } else if (!context.is_none() && !pyutil::truth(te.attr("__suppress_context__"))) {
            te = context;
            sentence = kContextSentence;
        } else {
            break;
        }
    }
    std::string out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        append_own_part(it->first, out);
        if (it->second) out += it->second;
    }
    return out;
}

}  // namespace

py::str anonymized_traceback() {
    py::tuple info = pyutil::import_module("sys").attr("exc_info")();
    return anonymized_traceback(info[0], info[1], info[2]);
}

py::str anonymized_traceback(py::handle type, py::handle value, py::handle traceback) {
    if (type.is_none()) return py::str("NoneType: None\n");
    py::object te =
        pyutil::import_module("traceback")
            .attr("TracebackException")(type, value, traceback, py::arg("lookup_lines") = false);
    return py::str(chain_text(te));
}

}  // namespace tolcore::utils
