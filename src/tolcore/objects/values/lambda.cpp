#include "tolcore/objects/values/lambda.hpp"

#include "tolcore/objects/values/kept_values.hpp"
#include "tolcore/objects/values/kind_change.hpp"
#include "tolcore/public/public.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/names.hpp"

namespace tolcore::objects {

bool is_lambda(Kind&, py::handle, py::handle value, Container*) {
    if (!PyFunction_Check(value.ptr())) return false;
    py::object name =
        pyutil::require_new(PyObject_GetAttr(value.ptr(), pyutil::name<"__name__">().ptr()));
    return PyUnicode_Check(name.ptr()) &&
           PyUnicode_CompareWithASCIIString(name.ptr(), "<lambda>") == 0;
}

Actions Lambda::compare(const NodePtr& new_obj) {
    auto fresh = std::dynamic_pointer_cast<Lambda>(new_obj);
    // A lambda that became a definition of its name (`key = lambda x: -x` saved as `def key`)
    // is the same function under another text: the function kind rebinds the name and the
    // references to it, as it does for a definition that became a lambda.
    if (!fresh && as_function(new_obj)) return Function::compare(new_obj);
    if (!fresh) return replace_actions(*this, new_obj);
    return compare_lambda_code(*this, *fresh, new_obj);
}

Actions compare_lambda_code(Function& live, Function& fresh, const NodePtr& new_obj) {
    if (is_reevaluated(live)) return live.reevaluated(new_obj);
    const ActionKind& update = live.kind().action("Update");
    if (!update.applies(live.self_node(), new_obj)) {
        if (std::optional<Actions> answer = live.other_values(new_obj)) return *answer;
        // Its defaults were evaluated as its statement ran: they follow a name it reads, as a
        // definition's do.
        live.keep_defaults(new_obj);
        // The same text on other lines: the code of its new lines, so that tracebacks and
        // `inspect` show the lines the file holds now.
        const ActionKind& move = live.kind().action("Move");
        if (move.applies(live.self_node(), new_obj))
            return {move.create(live.self_node(), new_obj)};
        return {};
    }
    if (!values_equal(live.function_code().attr("co_freevars"),
                      fresh.function_code().attr("co_freevars")))
        return live.changed_closure(new_obj);
    return {update.create(live.self_node(), new_obj)};
}

py::object Lambda::public_view() const {
    return to_public(public_api::view_class("Lambda"));
}

Kind& lambda_kind() {
    static Kind& k =
        declare_kind<Lambda>(function_kind(), "Lambda", {.weight = 20, .matches = &is_lambda});
    return k;
}

}  // namespace tolcore::objects
