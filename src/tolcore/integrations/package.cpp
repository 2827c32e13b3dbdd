/*
 * Registers a body function for the integrations package and for each of its modules, to be run
 * when that module is first needed, and gives C++ callers a way to obtain one by its short name.
 * Declaring must come before the first lookup.
 */
#include "tolcore/integrations/package.hpp"

#include "tolcore/integrations/django.hpp"
#include "tolcore/integrations/flask.hpp"
#include "tolcore/integrations/manager.hpp"
#include "tolcore/integrations/page_reload.hpp"
#include "tolcore/integrations/pandas.hpp"
#include "tolcore/integrations/plugin.hpp"
#include "tolcore/integrations/sqlalchemy.hpp"
#include "tolcore/pyutil/modules.hpp"

namespace tolcore::integrations {

namespace {

void package_body(py::module_&) {}

}  // namespace

void declare_integrations_package() {
    pyutil::declare_lazy_submodule("integrations", &package_body, pyutil::ModuleForm::package);
    pyutil::declare_lazy_submodule("integrations.base", &base_body);
    pyutil::declare_lazy_submodule("integrations.page_reload", &page_reload_body);
    pyutil::declare_lazy_submodule("integrations.django", &django_body);
    pyutil::declare_lazy_submodule("integrations.flask", &flask_body);
    pyutil::declare_lazy_submodule("integrations.sqlalchemy", &sqlalchemy_body);
    pyutil::declare_lazy_submodule("integrations.pandas", &pandas_body);
    pyutil::declare_lazy_submodule("integrations.manager", &manager_body);
}

py::module_ integrations_module(const std::string& relative) {
    // The parent package is made before its child: for "manager", first "integrations", then
    // "integrations.manager". The result of this first call is not needed.
    pyutil::lazy_submodule("integrations");
    return pyutil::lazy_submodule("integrations." + relative);
}

}  // namespace tolcore::integrations
