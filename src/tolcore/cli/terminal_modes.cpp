/*
 * Keeps one termios snapshot per distinct terminal and later reapplies it through the same
 * descriptor; off Unix both steps do nothing.
 */
#include "tolcore/cli/terminal_modes.hpp"

#if defined(__unix__)
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tolcore::cli {

#if defined(__unix__)

namespace {

bool same_terminal(int fd, int other) {
    struct stat a, b;
    if (fstat(fd, &a) != 0 || fstat(other, &b) != 0) return false;
    // st_rdev identifies the terminal device itself, so separately opened descriptors still match.
    return a.st_rdev == b.st_rdev;
}

}  // namespace

TerminalModes::TerminalModes() {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (!isatty(fd)) continue;
        bool seen = false;
        for (const Kept& kept : kept_) seen = seen || same_terminal(fd, kept.fd);
        if (seen) continue;
        Kept kept{fd, {}};
        if (tcgetattr(fd, &kept.modes) == 0) kept_.push_back(kept);
    }
}

void TerminalModes::put_back() const {
    for (const Kept& kept : kept_) {
        // A failed tcgetpgrp gives -1, which equals no group id, so that terminal is skipped too.
        if (!isatty(kept.fd) || tcgetpgrp(kept.fd) != getpgrp()) continue;
        // Only an interrupted call is retried; any other error gives up on this terminal.
        while (tcsetattr(kept.fd, TCSANOW, &kept.modes) != 0 && errno == EINTR) {
        }
    }
}

#else

TerminalModes::TerminalModes() = default;

void TerminalModes::put_back() const {}

#endif

}  // namespace tolcore::cli
