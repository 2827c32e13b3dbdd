#include "tolcore/api/registration.hpp"

#include "tolcore/api/service_objects.hpp"
#include "tolcore/api/user_store.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/settings/constants.hpp"
#include "tolcore/utils/logger.hpp"

namespace tolcore::api {

bool service_available() {
    return settings::names_a_service(settings::constant("SERVICE_BASE_URL")) && !service_failed();
}

void register_run(py::handle core) {
    if (!service_available()) return;
    py::object store = user_store_module().attr("UserStore")();
    core.attr("user_store") = store;
    py::object account = store.attr("get")();
    if (account.is_none()) {
        utils::log_info(py::str("Creating new user"));
        account = service_objects_module().attr("ServiceAccount").attr("create")();
        if (account.is_none()) return;
        store.attr("set")(account);
    }
    core.attr("account") = account;
    py::object run = account.attr("new_run")(core);
    if (!run.is_none()) core.attr("run") = run;
}

}  // namespace tolcore::api
