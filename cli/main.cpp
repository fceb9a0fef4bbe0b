// posmaint-cli: the tool's printer work from a terminal and from scripts, on
// one printer or on many at once. See `posmaint-cli --help` and
// posmaint-cli(1). This is the POSIX part; the rest is cli_main.cpp.

#include "cli/cli_main.h"

#include <QCoreApplication>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using posmaint::cli::Console;

int g_signalPipe[2] = {-1, -1};

extern "C" void onSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    (void)!::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

// Standard output and error as they are; SIGINT and SIGTERM reach the run
// through a self-pipe and a watcher thread.
class PosixConsole final : public Console {
public:
    void write(Stream stream, std::string_view text) override
    {
        std::FILE *to = stream == Stream::Out ? stdout : stderr;
        std::fwrite(text.data(), 1, text.size(), to);
        std::fflush(to);
    }

    bool errorIsTerminal() const override { return ::isatty(STDERR_FILENO) == 1; }

    void startInterrupts(std::function<void()> onInterrupt) override
    {
        if (::pipe(g_signalPipe) == 0) {
            struct sigaction action {};
            action.sa_handler = onSignal;
            sigemptyset(&action.sa_mask);
            ::sigaction(SIGINT, &action, nullptr);
            ::sigaction(SIGTERM, &action, nullptr);
        }
        m_watcher = std::thread([onInterrupt = std::move(onInterrupt)] {
            char byte = 0;
            for (;;) {
                const ssize_t n = ::read(g_signalPipe[0], &byte, 1);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0 || byte == 0)
                    return;
                onInterrupt();
            }
        });
    }

    void stopInterrupts() override
    {
        // The watcher ends on a zero byte.
        const char stop = 0;
        (void)!::write(g_signalPipe[1], &stop, 1);
        if (m_watcher.joinable())
            m_watcher.join();
    }

private:
    std::thread m_watcher;
};

} // namespace

int main(int argc, char *argv[])
{
    // The GBK codec of the data editor's text comes with Qt Core.
    QCoreApplication app(argc, argv);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    PosixConsole console;
    return posmaint::cli::cliMain(args, console);
}
