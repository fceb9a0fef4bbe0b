#include "platform/files/files.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posmaint::files {

namespace {

// The kernel's own limit on links followed in one lookup.
constexpr int kMaxLinks = 40;

std::string directoryOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool writeAll(int fd, std::span<const std::uint8_t> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

// Creates a new file beside `target` that nobody else can have opened; its
// mode is 0666 less the umask, as the target's would be if it were created.
int createTemporary(const std::string &target, std::string &name)
{
    const std::string dir = directoryOf(target);
    const std::size_t slash = target.rfind('/');
    // Kept short so that the temporary name stays within the name limit.
    const std::string base = target.substr(slash == std::string::npos ? 0 : slash + 1, 200);
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    unsigned long seed = static_cast<unsigned long>(now.tv_nsec) ^ (static_cast<unsigned long>(::getpid()) << 16);
    for (int attempt = 0; attempt < 100; ++attempt) {
        seed = seed * 6364136223846793005UL + 1442695040888963407UL;
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%08lx.tmp", (seed >> 24) & 0xFFFFFFFFUL);
        name = dir + "/." + base + suffix;
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

} // namespace

ReadableFile::ReadableFile(const std::string &path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        m_error = FileError::CannotOpen;
        return;
    }
    // Opening a device can have effects of its own, and opening a FIFO can
    // wait: refuse them by name first.
    if (!S_ISREG(st.st_mode)) {
        m_error = FileError::NotRegular;
        return;
    }
    do {
        m_fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0) {
        m_error = FileError::CannotOpen;
        return;
    }
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        m_error = FileError::NotRegular;
        return;
    }
    m_size = static_cast<long long>(st.st_size);
}

ReadableFile::~ReadableFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool ReadableFile::read(std::uint8_t *into, std::size_t count)
{
    if (!ok())
        return false;
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(m_fd, into + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_error = FileError::ReadFailed;
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

SaveTarget resolveSaveTarget(const std::string &path)
{
    std::string current = path;
    for (int links = 0; links <= kMaxLinks; ++links) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            // A name still free (also at the end of a dangling link): the
            // save creates it.
            if (errno == ENOENT)
                return {current, FileError::None};
            return {{}, FileError::CannotCreate};
        }
        if (S_ISREG(st.st_mode))
            return {current, FileError::None};
        if (!S_ISLNK(st.st_mode))
            return {{}, FileError::NotRegular};
        std::string target(std::size_t(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0 || std::size_t(n) >= target.size())
            return {{}, FileError::CannotCreate};
        target.resize(std::size_t(n));
        current = target.starts_with('/') ? target : directoryOf(current) + '/' + target;
    }
    errno = ELOOP;
    return {{}, FileError::CannotCreate}; // a loop of links
}

FileError saveFile(const std::string &path, std::span<const std::uint8_t> bytes)
{
    const SaveTarget target = resolveSaveTarget(path);
    if (target.error != FileError::None)
        return target.error;

    std::string temporary;
    const int fd = createTemporary(target.path, temporary);
    if (fd < 0)
        return FileError::CannotCreate;
    int failure = 0; // the errno of the first step that failed
    auto step = [&failure](bool ok) {
        if (!ok && failure == 0)
            failure = errno != 0 ? errno : EIO;
        return ok;
    };
    bool written = step(writeAll(fd, bytes));
    struct stat existing {};
    if (written && ::stat(target.path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        // Ownership can only be kept by root; the permissions always.
        [[maybe_unused]] const int owned = ::fchown(fd, existing.st_uid, existing.st_gid);
        written = step(::fchmod(fd, existing.st_mode & 07777) == 0);
    }
    written = written && step(::fsync(fd) == 0);
    written = step(::close(fd) == 0) && written;
    if (!written || !step(::rename(temporary.c_str(), target.path.c_str()) == 0)) {
        ::unlink(temporary.c_str());
        errno = failure;
        return FileError::WriteFailed;
    }
    // The rename itself reaches the disk with the directory.
    const int dir = ::open(directoryOf(target.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return FileError::None;
}

} // namespace posmaint::files
