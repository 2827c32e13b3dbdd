#include "tolcore/objects/values/variable.hpp"

#include "tolcore/objects/base/foreigner.hpp"
#include "tolcore/objects/values/dictionary.hpp"
#include "tolcore/objects/values/kept_values.hpp"
#include "tolcore/objects/values/sequences.hpp"
#include "tolcore/public/public.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/names.hpp"

namespace tolcore::objects {

namespace {

std::vector<Kind*>& other_containers() {
    static auto* kinds = new std::vector<Kind*>();
    return *kinds;
}

std::vector<Kind*> variable_containers(Kind&) {
    std::vector<Kind*> kinds{&module_kind(), &list_kind(), &tuple_kind(), &dictionary_kind()};
    kinds.insert(kinds.end(), other_containers().begin(), other_containers().end());
    return kinds;
}

bool mocked_function_matches(Kind&, py::handle key, py::handle value, Container*) {
    if (!PyFunction_Check(value.ptr())) return false;
    PyObject* name = nullptr;
    pyutil::require(_PyObject_LookupAttr(value.ptr(), pyutil::name<"__name__">().ptr(), &name));
    if (!name) return false;
    py::object own = py::reinterpret_steal<py::object>(name);
    return pyutil::require(PyObject_RichCompareBool(own.ptr(), py::str(key).ptr(), Py_NE)) == 1;
}

}  // namespace

bool variable_matches(Kind&, py::handle key, py::handle, Container*) {
    std::string text = key_text(key);
    bool dunder = text.size() >= 2 && text.compare(0, 2, "__") == 0 &&
                  text.compare(text.size() - 2, 2, "__") == 0;
    return !dunder;
}

void admit_variables_into(Kind& container) {
    other_containers().push_back(&container);
}

Actions Variable::compare(const NodePtr& new_obj) {
    Actions actions = update_actions(new_obj);
    if (actions.empty() || source_keeps_value(*this, *as_object(new_obj))) return {};
    Actions users = dependent_updates();
    actions.insert(actions.end(), users.begin(), users.end());
    return actions;
}

py::object Variable::public_view() const {
    return to_public(public_api::view_class("Variable"));
}

py::object MockedFunction::public_view() const {
    return to_public(public_api::view_class("MockedFunction"));
}

Kind& variable_kind() {
    static Kind& k = declare_kind<Variable>(
        object_kind(), "Variable",
        {.weight = 5, .matches = &variable_matches, .container_class = &variable_containers});
    return k;
}

Kind& mocked_function_kind() {
    static Kind& k = declare_kind<MockedFunction>(
        variable_kind(), "MockedFunction", {.weight = 11, .matches = &mocked_function_matches});
    return k;
}

}  // namespace tolcore::objects
