#pragma once

// posmaint-cli's main, the same on every system. What differs around it
// (where text goes, whether standard error is a terminal, how Ctrl-C is
// heard) comes from a small per-system part: main.cpp for POSIX,
// main_win32.cpp for Windows.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace posmaint::cli {

class Console {
public:
    enum class Stream { Out, Err };

    virtual ~Console() = default;
    // UTF-8 text, written at once.
    virtual void write(Stream stream, std::string_view text) = 0;
    // Whether a progress line can be rewritten in place on standard error.
    virtual bool errorIsTerminal() const = 0;
    // From now until stopInterrupts(), Ctrl-C (and a request to terminate)
    // calls `onInterrupt` from a thread of its own, never from a signal
    // handler; it may be called more than once.
    virtual void startInterrupts(std::function<void()> onInterrupt) = 0;
    // After this, `onInterrupt` is not called again and no call is under way.
    virtual void stopInterrupts() = 0;
};

// `args` without the program name, as UTF-8. Returns the exit status.
int cliMain(const std::vector<std::string> &args, Console &console);

} // namespace posmaint::cli
