#include "tolcore/integrations/flask_application.hpp"

#include "tolcore/integrations/held_members.hpp"

namespace tolcore::integrations {

namespace objects = tolcore::objects;

namespace {

struct FlaskApplication {
    static constexpr const char* kind_name = "FlaskApplication";
    static constexpr const char* class_name = "FlaskApplicationObject";
    static constexpr const char* held_as = "Flask application";
    static constexpr HeldIn held_in = HeldIn::modules;
    static bool matches(objects::Kind&, py::handle, py::handle value, objects::Container*) {
        return instance_of_loaded(value, "flask.app", "Flask");
    }
};

}  // namespace

void bind_flask_application_kind(py::module_& m) {
    HeldKind<FlaskApplication>::bind(m);
}

py::object flask_application_class() {
    return HeldKind<FlaskApplication>::python_class();
}

}  // namespace tolcore::integrations
