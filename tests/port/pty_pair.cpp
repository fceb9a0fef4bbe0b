/*
 * Opens a pseudo-terminal master, keeps it non-blocking, and records the slave's path so code
 * under test can open the other end like a serial device. The master side feeds bytes in with
 * send, which waits and retries while the buffer is full. It takes bytes out with readCount or
 * readUntilTail, both built on readWhile, which polls until a test on the bytes gathered so far
 * passes or a deadline runs out. The slave's terminal settings are read and changed through the
 * master.
 */
#include "pty_pair.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace posmaint::port::testing {

PtyPair::PtyPair()
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0)
        return;
    char name[128];
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 ||
        ::ptsname_r(m_master, name, sizeof name) != 0) {
        closeMaster();
        return;
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_slavePath = name;
}

PtyPair::~PtyPair()
{
    closeMaster();
}

void PtyPair::closeMaster()
{
    if (m_master >= 0)
        ::close(m_master);
    // Set to -1 so a second call, such as the destructor after a failed constructor, closes
    // nothing twice.
    m_master = -1;
}

termios PtyPair::slaveTermios() const
{
    termios t{};
    ::tcgetattr(m_master, &t);
    return t;
}

void PtyPair::makeSlaveRaw()
{
    termios t = slaveTermios();
    ::cfmakeraw(&t);
    ::tcsetattr(m_master, TCSANOW, &t);
}

void PtyPair::send(std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(m_master, bytes.data(), bytes.size());
        if (n > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{m_master, POLLOUT, 0};
            ::poll(&p, 1, 1000);
        } else if (!(n < 0 && errno == EINTR)) {
            // Zero or any error other than EINTR stops the loop, leaving the rest unsent.
            return;
        }
    }
}

template <typename Done>
std::vector<std::uint8_t> PtyPair::readWhile(Done done, std::chrono::milliseconds limit)
{
    std::vector<std::uint8_t> got;
    const auto until = std::chrono::steady_clock::now() + limit;
    std::uint8_t buffer[4096];
    while (!done(got)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{m_master, POLLIN, 0};
        // A timeout or poll error goes back to recheck the test and the deadline.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n > 0)
            got.insert(got.end(), buffer, buffer + n);
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            break; // slave closed: nothing more will come
    }
    return got;
}

std::vector<std::uint8_t> PtyPair::readCount(std::size_t count, std::chrono::milliseconds limit)
{
    return readWhile([count](const std::vector<std::uint8_t> &got) { return got.size() >= count; }, limit);
}

std::vector<std::uint8_t> PtyPair::readUntilTail(std::span<const std::uint8_t> tail,
                                                 std::chrono::milliseconds limit)
{
    return readWhile(
        [tail](const std::vector<std::uint8_t> &got) {
            // Only the end counts: with tail {0x0D, 0x0A}, reading stops once got ends in those
            // two bytes.
            return got.size() >= tail.size() && std::equal(tail.begin(), tail.end(), got.end() - static_cast<std::ptrdiff_t>(tail.size()));
        },
        limit);
}

} // namespace posmaint::port::testing
