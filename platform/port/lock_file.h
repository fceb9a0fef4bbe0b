#pragma once

// UUCP-style lock files. A serial program that holds /dev/ttyUSB0 leaves
// LCK..ttyUSB0 in /run/lock (or /var/lock) holding its process id, as ASCII in
// ten columns and a newline (the HDB form) or, from older programs, as a
// binary int. Nothing in the kernel enforces them: programs that share ports
// agree to look. The tool looks, and leaves one of its own while it holds a
// serial port.

#include "platform/port/port.h"

#include <string>
#include <utility>
#include <vector>

namespace posmaint::port {

// A lock file this process made. Released (on release() or destruction) only
// while it still names this process: a forked child never removes its
// parent's lock. Empty when no file was made.
class LockFile {
public:
    LockFile() = default;
    explicit LockFile(std::string path) : m_path(std::move(path)) {}
    ~LockFile();
    LockFile(LockFile &&other) noexcept;
    LockFile &operator=(LockFile &&other) noexcept;
    LockFile(const LockFile &) = delete;
    LockFile &operator=(const LockFile &) = delete;

    const std::string &path() const { return m_path; }
    void release();

private:
    std::string m_path;
};

struct DeviceLock {
    PortError error = PortError::None; // Busy: a live process holds the device
    LockFile file;
};

// Looks for the lock of the device `devicePath` leads to (links resolved: a
// lock names the real device) in every one of `dirs`. One that names a live
// process makes the device Busy; a stale one (its process gone, or no process
// id in it) is removed where the directory allows. Then makes this process's
// lock in the first directory that takes it, atomically: of two programs
// racing for it exactly one gets it. Where no directory takes it the device
// goes unlocked, without an error.
DeviceLock lockDevice(const std::string &devicePath, const std::vector<std::string> &dirs);

} // namespace posmaint::port
