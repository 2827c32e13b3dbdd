#include "tolcore/integrations/flask_application.hpp"

#include "tolcore/integrations/held_members.hpp"

namespace tolcore::integrations {

namespace objects = tolcore::objects;

namespace {

class FlaskApplicationObject : public HeldMemberObject {
public:
    using HeldMemberObject::HeldMemberObject;

protected:
    const char* held_as() const override { return "Flask application"; }
};

bool is_flask_application(objects::Kind&, py::handle, py::handle value, objects::Container*) {
    return instance_of_loaded(value, "flask.app", "Flask");
}

objects::Kind& flask_application_kind() {
    return held_member_kind<FlaskApplicationObject>("FlaskApplication", &is_flask_application,
                                                    HeldIn::modules);
}

}  // namespace

void bind_flask_application_kind(py::module_& m) {
    bind_held_member_kind<FlaskApplicationObject>(m, flask_application_kind(),
                                                  "FlaskApplicationObject");
}

py::object flask_application_class() {
    return objects::class_of(&flask_application_kind());
}

}  // namespace tolcore::integrations
