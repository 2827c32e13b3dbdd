// The generated methods of a dataclass that its body does not define (`__init__`, `__repr__`):
// members without source text, so without code to compare or update in place. The kind gives
// itself an empty synthetic symbol, compares the live and the new generated value (code,
// defaults, keyword defaults and the values its closure holds; a value without code, such as an
// inherited slot wrapper, by identity), and binds on the live class the method that the class
// statement generates when it runs again for the live module. Only the dataclass kind builds
// such nodes; the kind is never registered.
#pragma once

#include "tolcore/objects/classes/method.hpp"

namespace tolcore::objects {

class WrapperDescriptor : public Method {
public:
    using Method::Method;
    void post_init() override;
    void snapshot_code() override {}
    bool has_code() const override { return false; }
    // Only the generated value is compared.
    Actions compare(const NodePtr& new_obj) override;
};

// WrapperDescriptor.Update: the generated method made anew for the live class; the rollback
// puts back what the class itself held (or removes what it did not hold).
class WrapperDescriptorUpdate : public FunctionUpdate {
public:
    using FunctionUpdate::FunctionUpdate;
    py::object saved_method;  // the live class's own attribute at construction; null if none
    void post_init() override;
    void execute(py::list actions) override;
    void rollback() override;
};

Kind& wrapper_descriptor_kind();

// "WrapperDescriptor objects do not have code objs".
[[noreturn]] void refuse_wrapper_code();

}  // namespace tolcore::objects
