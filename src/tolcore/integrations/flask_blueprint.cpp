/*
 * Describes Flask blueprints to the HeldKind template, which declares their kind on first use and
 * supplies the results of both functions below.
 */
#include "tolcore/integrations/flask_blueprint.hpp"

#include "tolcore/integrations/held_members.hpp"

namespace tolcore::integrations {

namespace objects = tolcore::objects;

namespace {

struct FlaskBlueprint {
    static constexpr const char* kind_name = "FlaskBlueprint";
    static constexpr const char* class_name = "FlaskBlueprintObject";
    static constexpr const char* held_as = "Flask blueprint";
    static constexpr HeldIn held_in = HeldIn::modules;
    // The key and the container go unread: `held_in` already sets modules as the kind's
    // containers. Instances of Blueprint subclasses match too.
    static bool matches(objects::Kind&, py::handle, py::handle value, objects::Container*) {
        return instance_of_loaded(value, "flask.blueprints", "Blueprint");
    }
};

}  // namespace

void bind_flask_blueprint_kind(py::module_& m) {
    HeldKind<FlaskBlueprint>::bind(m);
}

py::object flask_blueprint_class() {
    return HeldKind<FlaskBlueprint>::python_class();
}

}  // namespace tolcore::integrations
