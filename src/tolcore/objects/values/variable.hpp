// The fallback kinds: a variable stands for any value under a key that is not a dunder name
// when no kind of higher weight accepts it; a changed variable is rebound to its new value.
// A mocked function is a variable for a plain function filed under another name than its own
// (an alias, a replacement, a wrapper that kept no name): its name may be rebound, its code is
// never replaced in place.
#pragma once

#include "tolcore/objects/base/node.hpp"

namespace tolcore::objects {

class Variable : public Object {
public:
    using Object::Object;
    // The comparison of Object, except that a value whose source did not change keeps what the
    // program made of it (kept_values.hpp).
    Actions compare(const NodePtr& new_obj) override;
    // Re-points an instance at the live class of its class's name (Object's rule), also when
    // this reload adds that class; a function of the new source (a lambda in a list, a function
    // under another name) is made anew over the live module's globals, so that what it calls
    // and writes is the live module's, its defaults read from the module's names being their
    // live values.
    void reclass_instance(Container& container) override;
    // Object's comparison of values; two functions are the same value only with equal code and
    // the same values held (closures.hpp) too: an edited lambda in a dictionary, or a factory's
    // closure over another argument, is a change, not an equal attribute dictionary.
    bool same_value(const BaseObject& other) const override;
    py::object public_view() const override;
};

class MockedFunction : public Variable {
public:
    using Variable::Variable;
    py::object public_view() const override;
};

Kind& variable_kind();
Kind& mocked_function_kind();

// Variable's test: the text of the key does not both start and end with "__".
bool variable_matches(Kind&, py::handle key, py::handle value, Container* container);

// Admits the variable kinds into a container kind of another objects/ module (the class kind),
// besides the module, sequences and dictionaries; called when that kind is declared.
void admit_variables_into(Kind& container);

}  // namespace tolcore::objects
