/*
 * Checks that `loaded_module` hands back the very object the import system holds under a name, and
 * an empty one when there is none. One test looks up names in a settled `sys.modules`; the other
 * starts a slow import on a second thread and looks up its module halfway. Both take out the
 * entries they add.
 */
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include "tolcore/pyutil/imports.hpp"

namespace py = pybind11;
using tolcore::pyutil::loaded_module;

TEST(ModuleLookups, AnswerLoadedModulesAndNothingElse) {
    py::module_ sys = py::module_::import("sys");
    EXPECT_TRUE(loaded_module("sys").is(sys));
    EXPECT_TRUE(loaded_module("builtins").is(py::module_::import("builtins")));
    EXPECT_TRUE(loaded_module("os.path").is(py::module_::import("os").attr("path")));
    EXPECT_FALSE(loaded_module("cpp_never_imported"));
    // None in `sys.modules` is Python's mark for a blocked import, so it counts as not loaded.
    sys.attr("modules")["cpp_blocked"] = py::none();
    EXPECT_FALSE(loaded_module("cpp_blocked"));
    sys.attr("modules").attr("pop")("cpp_blocked");
}

// A module whose body another thread still runs is answered once that body has ended, as the
// import statement answers it.
TEST(ModuleLookups, WaitForABodyAnotherThreadRuns) {
    py::dict scope;
    py::exec(R"(
import importlib.machinery, sys, threading, time

started = threading.Event()

class SlowLoader:
    def create_module(self, spec):
        return None
    def exec_module(self, module):
        started.set()
        time.sleep(0.3)
        module.done = True

class SlowFinder:
    def find_spec(self, name, path=None, target=None):
        if name == "cpp_slow_body":
            return importlib.machinery.ModuleSpec(name, SlowLoader())

finder = SlowFinder()
sys.meta_path.insert(0, finder)
importer = threading.Thread(target=__import__, args=("cpp_slow_body",))
importer.start()
started.wait(5)
)",
             scope);
    // The loader has set `started` and sleeps 0.3 s before it sets `done`, so finding `done` shows
    // that the lookup waited for the body to end.
    py::object found = loaded_module("cpp_slow_body");
    ASSERT_TRUE(found);
    EXPECT_TRUE(py::hasattr(found, "done"));
    py::exec(R"(
importer.join()
sys.meta_path.remove(finder)
del sys.modules["cpp_slow_body"]
)",
             scope);
}
