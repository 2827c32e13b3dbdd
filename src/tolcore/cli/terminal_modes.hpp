// The modes of the terminal that the supervisor's standard streams are on, kept from before the
// first child starts and put back when a child ends for a restart.
//
// A child that the engine ends for a full reload ends in whatever mode the program had put the
// terminal in (raw or cbreak for a curses screen, `tty.setraw`, readline's `input()`), without
// the `finally` blocks that restore it; the next child would start on a terminal that no fresh
// python3 run is given, and take those modes as its own to restore at its end.
#pragma once

#include <vector>

#if defined(__unix__)
#include <termios.h>
#endif

namespace tolcore::cli {

class TerminalModes {
public:
    // Takes the modes of each terminal among standard input, output and error (once per
    // terminal); streams that are not terminals are left out.
    TerminalModes();

    // Puts the kept modes back on each terminal of which this process's group is still the
    // foreground (a background supervisor leaves its terminal alone rather than be stopped by
    // SIGTTOU). Never fails: a terminal that went away is skipped.
    void put_back() const;

private:
#if defined(__unix__)
    struct Kept {
        int fd;
        struct termios modes;
    };
    std::vector<Kept> kept_;
#endif
};

}  // namespace tolcore::cli
