/*
 * Registers the settings package as a lazily made module whose body starts a fresh class set and
 * then re-exports the names of its four modules.
 */
#include "tolcore/settings/quillset/package.hpp"

#include "tolcore/pyutil/modules.hpp"
#include "tolcore/settings/quillset/ctx.hpp"
#include "tolcore/settings/quillset/environ.hpp"
#include "tolcore/settings/quillset/exceptions.hpp"
#include "tolcore/settings/quillset/lib.hpp"
#include "tolcore/settings/quillset/secrets.hpp"
#include "tolcore/settings/quillset/vars.hpp"

namespace tolcore::settings::quillset {

namespace {

void body(py::module_& m) {
    // Must come first: the module bodies store their classes in lib(), and a later start would
    // leave those classes in the previous set.
    new_lib();
    pyutil::export_all(m, ctx_module());
    pyutil::export_all(m, quillset_environ_module());
    pyutil::export_all(m, exceptions_module());
    pyutil::export_all(m, secrets_module());
}

}  // namespace

void declare_quillset_package() {
    pyutil::declare_lazy_submodule("quillset", &body, pyutil::ModuleForm::package);
}

py::module_ quillset_package() {
    return pyutil::lazy_submodule("quillset");
}

}  // namespace tolcore::settings::quillset
