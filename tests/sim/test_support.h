#pragma once

// Small helpers for talking to the sim through its pty the way the tool does.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace posmaint::sim::test {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Polls `done` every few milliseconds until it holds or the deadline passes.
inline bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
}

// Opens the slave like a serial port: no controlling tty, non-blocking, and
// raw unless asked not to touch the settings.
inline int openSlave(const std::string &path, bool makeRaw = true)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && makeRaw) {
        termios tio{};
        ::tcgetattr(fd, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    return fd;
}

inline bool writeAll(int fd, std::span<const std::uint8_t> bytes,
                     std::chrono::milliseconds timeout = 2000ms)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
    }
    return true;
}

// Collects what arrives within `window`, returning early once `enough`
// bytes are in.
inline Bytes readFor(int fd, std::chrono::milliseconds window, std::size_t enough = SIZE_MAX)
{
    Bytes got;
    const auto deadline = std::chrono::steady_clock::now() + window;
    while (got.size() < enough) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        std::uint8_t buffer[256];
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, enough - got.size()));
        if (n <= 0)
            break;
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "posmaint-sim-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// The tool's commands, as bytes.
inline Bytes readCommand(std::uint8_t n) { return {0x1B, 0x6A, n}; }
inline Bytes writeCommand(std::uint8_t lo, std::uint8_t hi, std::uint8_t addr,
                          Bytes code = {0x51, 0x44, 0xA7, 0xC5})
{
    Bytes b{0x1B, 0x73};
    b.insert(b.end(), code.begin(), code.end());
    b.insert(b.end(), {lo, hi, addr});
    return b;
}
inline Bytes downloadCommand(Bytes code = {0x51, 0x44, 0xA7, 0xC5})
{
    Bytes b{0x1C, 0x67, 0x33, 0x00};
    b.insert(b.end(), code.begin(), code.end());
    return b;
}
inline Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}
inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

} // namespace posmaint::sim::test
