#include "tolcore/settings/services.hpp"

#include "tolcore/public/public.hpp"
#include "tolcore/utils/colors.hpp"

namespace tolcore::settings::services {

py::object public_view_class(const char* name) {
    return public_api::view_class(name);
}

py::object colorize_function() {
    return utils::colors_module().attr("colorize");
}

py::str colorize(py::handle text, py::handle colour) {
    return utils::colorize(text, colour);
}

}  // namespace tolcore::settings::services
