#include "tolcore/core/standins.hpp"

#include "tolcore/utils/logger.hpp"

namespace tolcore::core::standins {

void register_run_without_service(py::handle) {
    utils::log_debug(py::str("No web service: the run is not registered"));
}

}  // namespace tolcore::core::standins
