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

// from .<module> import *: the names of its __all__, or every public name when it has none.
void star_import(py::module_& target, py::module_ source) {
    py::object names;
    if (py::hasattr(source, "__all__")) {
        names = source.attr("__all__");
    } else {
        py::list public_names;
        for (auto item : source.attr("__dict__").attr("keys")()) {
            py::str name = py::reinterpret_borrow<py::str>(item);
            if (!py::cast<std::string>(name).starts_with("_")) public_names.append(name);
        }
        names = public_names;
    }
    for (auto name : names) {
        py::str key = py::reinterpret_borrow<py::str>(name);
        target.attr(key) = source.attr(key);
    }
}

void body(py::module_& m) {
    new_lib();
    star_import(m, ctx_module());
    star_import(m, environ_module());
    star_import(m, exceptions_module());
    star_import(m, secrets_module());
}

}  // namespace

py::module_ package() {
    return pyutil::submodule("quillset", &body, pyutil::ModuleKind::package);
}

}  // namespace tolcore::settings::quillset
