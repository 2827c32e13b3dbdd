#include "tolcore/watcher/arrival_watch.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "tolcore/compat.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/pyutil/switch_interval.hpp"

namespace tolcore::watcher {

namespace {

using pyutil::name;
using Clock = std::chrono::steady_clock;

const unsigned long kQuickInterval =
    static_cast<unsigned long>(std::lround(pyutil::kEngineThreadSwitchInterval * 1e6));

// The watch's descriptors and thread. Made and stopped with the GIL held; the thread never
// takes it. A descriptor that watchdog closes leaves the epoll set by itself.
class ArrivalWatch {
public:
    ArrivalWatch() : owner_(::getpid()) {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event wake{};
        wake.events = EPOLLIN;
        wake.data.fd = stop_;
        // Without them the watch only stays idle: events then travel at the program's interval.
        if (epoll_ < 0 || stop_ < 0 || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, stop_, &wake) != 0) {
            close_descriptors();
            return;
        }
        thread_ = std::thread([this] { run(); });
    }
    ~ArrivalWatch() {
        if (thread_.joinable() && owner_ != ::getpid()) {
            thread_.detach();  // a forked child's copy: its thread stayed with the parent
        } else if (thread_.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] ssize_t written = ::write(stop_, &one, sizeof one);
            thread_.join();
            compat::end_quickening();
        }
        close_descriptors();
    }
    ArrivalWatch(const ArrivalWatch&) = delete;
    ArrivalWatch& operator=(const ArrivalWatch&) = delete;

    // Edge-triggered: each new event wakes the thread, whether or not watchdog has read the
    // ones before. A descriptor watched already is left as it is.
    void add(int fd) {
        if (epoll_ < 0 || owner_ != ::getpid()) return;
        epoll_event ready{};
        ready.events = EPOLLIN | EPOLLET;
        ready.data.fd = fd;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ready);
    }

private:
    void run() {
        bool quickened = false;
        Clock::time_point until;
        for (;;) {
            int timeout_ms = -1;
            if (quickened) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
                timeout_ms = static_cast<int>(std::max<long long>(0, left.count()));
            }
            epoll_event ready[8];
            const int n = ::epoll_wait(epoll_, ready, 8, timeout_ms);
            if (n < 0) {
                if (errno == EINTR) continue;
                compat::end_quickening();  // the watch ends; events travel as before it
                return;
            }
            if (n == 0) {
                compat::end_quickening();
                quickened = false;
                continue;
            }
            for (int i = 0; i < n; ++i)
                if (ready[i].data.fd == stop_) return;
            if (compat::quicken_lock(kQuickInterval)) {
                quickened = true;
                until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(kArrivalBound));
            }
        }
    }

    void close_descriptors() {
        if (epoll_ >= 0) ::close(epoll_);
        if (stop_ >= 0) ::close(stop_);
        epoll_ = stop_ = -1;
    }

    pid_t owner_;
    int epoll_ = -1;
    int stop_ = -1;
    std::thread thread_;
};

// The inotify descriptor that an emitter of watchdog reads, or -1 (another kind of observer,
// an emitter not started or stopped).
int descriptor_of(py::handle emitter) {
    py::object buffer = py::getattr(emitter, "_inotify", py::none());
    if (buffer.is_none()) return -1;
    py::object inotify = py::getattr(buffer, "_inotify", py::none());
    if (inotify.is_none()) return -1;
    py::object fd = py::getattr(inotify, "fd", py::none());
    if (!py::isinstance<py::int_>(fd)) return -1;
    return fd.cast<int>();
}

ArrivalWatch* watch_of(py::handle self) {
    py::object held = self.attr(name<"_arrival_watch">());
    if (held.is_none()) return nullptr;
    return held.cast<py::capsule>().get_pointer<ArrivalWatch>();
}

}  // namespace

void init_arrival_watch(py::handle self) {
    self.attr(name<"_arrival_watch">()) = py::none();
}

void watch_arrivals(py::handle self) {
    py::object observer = self.attr(name<"observer">());
    if (observer.is_none()) return;
    std::vector<int> descriptors;
    for (py::handle emitter : observer.attr("emitters"))
        if (int fd = descriptor_of(emitter); fd >= 0) descriptors.push_back(fd);
    if (descriptors.empty()) return;
    ArrivalWatch* watch = watch_of(self);
    if (!watch) {
        auto made = std::make_unique<ArrivalWatch>();
        py::capsule held(made.get(), [](void* kept) { delete static_cast<ArrivalWatch*>(kept); });
        watch = made.release();
        self.attr(name<"_arrival_watch">()) = held;
    }
    for (int fd : descriptors) watch->add(fd);
}

void stop_arrival_watch(py::handle self) {
    // Dropping the capsule stops and joins the thread.
    init_arrival_watch(self);
}

}  // namespace tolcore::watcher
