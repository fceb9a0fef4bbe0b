// posmaint-cli on Windows: the command line and the console. The rest is
// cli_main.cpp, as on POSIX.
//
// Arguments come as UTF-16 from the system and are passed on as UTF-8. On a
// console, text is written as UTF-16 (WriteConsoleW) with the console's
// output code page set to UTF-8 for as long as the program runs; into a pipe
// or a file the UTF-8 bytes go unchanged. Ctrl-C and Ctrl-Break interrupt
// every port as SIGINT does on POSIX; closing the console window does too,
// and the run gets a few seconds to release its ports.

#include "cli/cli_main.h"
#include "platform/text/wide_text.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <windows.h>

#include <shellapi.h>

namespace {

using posmaint::cli::Console;

std::mutex g_interruptMutex;
std::function<void()> g_onInterrupt; // under g_interruptMutex
HANDLE g_runEnded = nullptr;         // set when interrupts stop

BOOL WINAPI onConsoleControl(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: {
        std::lock_guard lock(g_interruptMutex);
        if (!g_onInterrupt)
            return FALSE; // not running on ports: end as usual
        g_onInterrupt();
        return TRUE;
    }
    case CTRL_CLOSE_EVENT: {
        {
            std::lock_guard lock(g_interruptMutex);
            if (!g_onInterrupt)
                return FALSE;
            g_onInterrupt();
        }
        // The system ends the process when this returns: let the ports go first.
        WaitForSingleObject(g_runEnded, 4000);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

bool isConsole(HANDLE handle)
{
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

class Win32Console final : public Console {
public:
    Win32Console()
        : m_out(GetStdHandle(STD_OUTPUT_HANDLE)),
          m_err(GetStdHandle(STD_ERROR_HANDLE)),
          m_outConsole(isConsole(m_out)),
          m_errConsole(isConsole(m_err))
    {
        if (m_outConsole || m_errConsole) {
            m_codePage = GetConsoleOutputCP();
            SetConsoleOutputCP(CP_UTF8);
        }
    }
    ~Win32Console() override
    {
        if (m_codePage != 0)
            SetConsoleOutputCP(m_codePage);
    }
    Win32Console(const Win32Console &) = delete;
    Win32Console &operator=(const Win32Console &) = delete;

    void write(Stream stream, std::string_view text) override
    {
        std::lock_guard lock(m_writeMutex);
        const HANDLE to = stream == Stream::Out ? m_out : m_err;
        if (to == nullptr || to == INVALID_HANDLE_VALUE)
            return;
        if (stream == Stream::Out ? m_outConsole : m_errConsole) {
            const std::wstring wide = posmaint::text::wideFromUtf8(text);
            for (std::size_t done = 0; done < wide.size();) {
                DWORD written = 0;
                const DWORD chunk = DWORD(std::min<std::size_t>(wide.size() - done, 8192));
                if (!WriteConsoleW(to, wide.data() + done, chunk, &written, nullptr) || written == 0)
                    return;
                done += written;
            }
            return;
        }
        for (std::size_t done = 0; done < text.size();) {
            DWORD written = 0;
            const DWORD chunk = DWORD(std::min<std::size_t>(text.size() - done, 1u << 20));
            if (!WriteFile(to, text.data() + done, chunk, &written, nullptr) || written == 0)
                return;
            done += written;
        }
    }

    bool errorIsTerminal() const override { return m_errConsole; }

    void startInterrupts(std::function<void()> onInterrupt) override
    {
        g_runEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        {
            std::lock_guard lock(g_interruptMutex);
            g_onInterrupt = std::move(onInterrupt);
        }
        SetConsoleCtrlHandler(onConsoleControl, TRUE);
    }

    void stopInterrupts() override
    {
        {
            // Waits for a handler that is calling it.
            std::lock_guard lock(g_interruptMutex);
            g_onInterrupt = nullptr;
        }
        if (g_runEnded)
            SetEvent(g_runEnded);
    }

private:
    HANDLE m_out, m_err;
    bool m_outConsole, m_errConsole;
    UINT m_codePage = 0;
    std::mutex m_writeMutex;
};

} // namespace

int main()
{
    std::vector<std::string> args;
    int count = 0;
    if (wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i)
            args.push_back(posmaint::text::utf8FromWide(argv[i]));
        LocalFree(argv);
    }
    Win32Console console;
    return posmaint::cli::cliMain(args, console);
}
