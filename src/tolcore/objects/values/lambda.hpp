// The lambda kind: a module-level name bound to a lambda. A changed lambda takes the new code,
// defaults and keyword defaults in place through the function kind's Update, and one whose text
// only moved to other lines the code of those lines through its Move (never a DeepUpdate: a
// lambda has no decorators, and its text is its statement's).
#pragma once

#include "tolcore/objects/values/function.hpp"

namespace tolcore::objects {

class Lambda : public Function {
public:
    using Function::Function;
    // An Update when the function kind's change test finds the two lambdas differ; a definition
    // of the name is compared as the function kind compares it; a new version of another kind
    // replaces the name's value as a kind change does.
    Actions compare(const NodePtr& new_obj) override;
    py::object public_view() const override;
};

Kind& lambda_kind();

// What a lambda kind's comparison gives for a new version of its own kind: nothing when the
// kind's Update does not apply (its defaults then held as a definition's are, following a name
// its statement reads that the reload rebinds), the kind's answer to a changed closure when the
// free variables differ, else the Update.
Actions compare_lambda_code(Function& live, Function& fresh, const NodePtr& new_obj);

// The lambda kinds' test: a Python function (a staticmethod or other callable carrying the
// name "<lambda>" is not one) whose name is "<lambda>".
bool is_lambda(Kind&, py::handle key, py::handle value, Container* container);

}  // namespace tolcore::objects
