#include "tolcore/objects/module/after_the_pass.hpp"

#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "tolcore/pyutil/exclusive_span.hpp"

namespace tolcore::objects {

namespace {

using Steps = std::vector<std::function<void()>>;

// The steps kept for the end of this thread's merge pass, while it is under way.
thread_local std::weak_ptr<Steps> steps_of_the_pass;

// How long the program's threads have the interpreter before the steps begin.
constexpr auto kProgramsTurn = std::chrono::milliseconds(1);

void run_one(const std::function<void()>& step) {
    try {
        step();
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("a reload's work after its pass");
    }
}

void run_all(Steps& steps) {
    for (const auto& step : steps) run_one(step);
    steps.clear();  // what the steps hold goes now, not when the pass forgets them
}

void keep_or_run(std::function<void()> step) {
    if (auto steps = steps_of_the_pass.lock()) {
        steps->push_back(std::move(step));
        return;
    }
    auto steps = std::make_shared<Steps>();
    steps->push_back(std::move(step));
    const bool kept = pyutil::ExclusivePass::defer([steps] {
        steps_of_the_pass.reset();
        {
            py::gil_scoped_release programs_turn;
            std::this_thread::sleep_for(kProgramsTurn);
        }
        run_all(*steps);
    });
    if (kept)
        steps_of_the_pass = steps;
    else
        run_all(*steps);
}

}  // namespace

void when_the_program_runs_on(std::function<void()> step) {
    if (!step) return;
    py::error_scope keep;  // a failure being raised meanwhile is still being raised after
    try {
        keep_or_run(std::move(step));
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("a reload's work after its pass");
    }
}

void release_when_the_program_runs_on(py::object value) {
    if (!value) return;
    when_the_program_runs_on([held = std::move(value)]() mutable { held = py::object(); });
}

}  // namespace tolcore::objects
