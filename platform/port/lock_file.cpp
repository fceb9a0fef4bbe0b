#include "platform/port/lock_file.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posmaint::port {

namespace {

// Longer than any lock file in either form.
constexpr std::size_t kMaxContent = 64;
// Rounds of "taken, but stale" before giving up on a lock file of our own.
constexpr int kLinkAttempts = 3;

std::string hdbContent(pid_t pid)
{
    char text[24];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

// The process a lock file names; 0 when it names none.
pid_t ownerFrom(std::string_view content)
{
    std::string_view digits = content;
    const std::size_t first = digits.find_first_not_of(' ');
    digits.remove_prefix(first == std::string_view::npos ? digits.size() : first);
    const std::size_t last = digits.find_last_not_of(" \t\r\n");
    digits = digits.substr(0, last == std::string_view::npos ? 0 : last + 1);
    int pid = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size())
        return pid > 0 ? pid : 0;
    // A binary int: a real process id (below 2^22) has a zero byte, so it
    // never reads as digits above.
    if (content.size() == sizeof(int)) {
        std::memcpy(&pid, content.data(), sizeof pid);
        return pid > 0 ? pid : 0;
    }
    return 0;
}

bool isAlive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

std::string readSmallFile(int fd)
{
    std::string content(kMaxContent, '\0');
    std::size_t got = 0;
    while (got < content.size()) {
        const ssize_t n = ::read(fd, content.data() + got, content.size() - got);
        if (n > 0)
            got += static_cast<std::size_t>(n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    content.resize(got);
    return content;
}

struct Holder {
    enum Kind { Nobody, Live, Stale } kind = Nobody;
    bool removable = false; // a file or link, not something else in its place
    dev_t device = 0;
    ino_t inode = 0;
};

Holder inspect(const std::string &path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return {}; // no file, or no directory we could look into
    // The directory is writable by everyone, and a link planted there is
    // nobody's lock.
    if (S_ISLNK(st.st_mode))
        return {Holder::Stale, true, st.st_dev, st.st_ino};
    // O_NONBLOCK: a FIFO in its place must not block us.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {errno == ENOENT ? Holder::Nobody : Holder::Live}; // a lock we may not read is still someone's
    const bool known = ::fstat(fd, &st) == 0;
    const std::string content = known && S_ISREG(st.st_mode) ? readSmallFile(fd) : std::string();
    ::close(fd);
    if (!known)
        return {Holder::Live};
    const pid_t owner = ownerFrom(content);
    return {owner > 0 && isAlive(owner) ? Holder::Live : Holder::Stale, S_ISREG(st.st_mode), st.st_dev, st.st_ino};
}

// Moves the stale lock aside before deleting it, and deletes it only if it
// is still the file that was judged: a program that replaced it meanwhile
// keeps its fresh lock.
void removeStale(const std::string &path, const Holder &stale)
{
    if (!stale.removable)
        return;
    static std::atomic<unsigned> serial{0};
    const std::string aside = path + ".stale." + std::to_string(::getpid()) + '.' + std::to_string(serial.fetch_add(1));
    if (::rename(path.c_str(), aside.c_str()) != 0)
        return;
    struct stat st {};
    const bool same = ::lstat(aside.c_str(), &st) == 0 && st.st_dev == stale.device && st.st_ino == stale.inode;
    // Put the fresh one back, unless yet another came meanwhile: then that
    // one stands and this one goes.
    if (!same && ::link(aside.c_str(), path.c_str()) != 0) {
    }
    ::unlink(aside.c_str());
}

enum class Made { Yes, Busy, No };

// Writes the lock under a name of its own, then links it to the lock's name:
// link() fails when the name exists, so of two programs only one gets it.
Made makeLock(const std::string &dir, const std::string &path)
{
    std::string temp = dir + "/LTMP.XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return Made::No;
    const std::string content = hdbContent(::getpid());
    // Others must be able to read who holds the port.
    bool written =
        ::fchmod(fd, 0644) == 0 && ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    written = ::close(fd) == 0 && written;

    Made made = Made::No;
    for (int attempt = 0; written && attempt < kLinkAttempts; ++attempt) {
        if (::link(temp.c_str(), path.c_str()) == 0) {
            made = Made::Yes;
            break;
        }
        if (errno != EEXIST)
            break;
        const Holder holder = inspect(path);
        if (holder.kind == Holder::Live) {
            made = Made::Busy;
            break;
        }
        if (holder.kind == Holder::Stale) {
            if (!holder.removable)
                break;
            removeStale(path, holder);
        }
    }
    ::unlink(temp.c_str());
    return made;
}

} // namespace

LockFile::~LockFile() { release(); }

LockFile::LockFile(LockFile &&other) noexcept : m_path(std::exchange(other.m_path, {})) {}

LockFile &LockFile::operator=(LockFile &&other) noexcept
{
    if (this != &other) {
        release();
        m_path = std::exchange(other.m_path, {});
    }
    return *this;
}

void LockFile::release()
{
    if (m_path.empty())
        return;
    const std::string path = std::exchange(m_path, {});
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    const pid_t owner = ownerFrom(readSmallFile(fd));
    ::close(fd);
    if (owner == ::getpid())
        ::unlink(path.c_str());
}

DeviceLock lockDevice(const std::string &devicePath, const std::vector<std::string> &dirs)
{
    if (dirs.empty())
        return {};
    char *real = ::realpath(devicePath.c_str(), nullptr);
    if (real == nullptr)
        return {}; // nothing there: the open says so
    const std::string_view device(real);
    const std::string name = "LCK.." + std::string(device.substr(device.rfind('/') + 1));
    std::free(real);

    for (const std::string &dir : dirs) {
        const std::string path = dir + '/' + name;
        const Holder holder = inspect(path);
        if (holder.kind == Holder::Live)
            return {PortError::Busy, {}};
        if (holder.kind == Holder::Stale)
            removeStale(path, holder);
    }
    for (const std::string &dir : dirs) {
        const std::string path = dir + '/' + name;
        switch (makeLock(dir, path)) {
        case Made::Yes:
            return {PortError::None, LockFile(path)};
        case Made::Busy:
            return {PortError::Busy, {}};
        case Made::No:
            break;
        }
    }
    return {};
}

} // namespace posmaint::port
