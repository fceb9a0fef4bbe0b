#pragma once

// Small fixtures of the port tests: a temporary directory, and a function run
// in a child process for what must not happen to the test process itself.

#include <filesystem>
#include <functional>
#include <string>

#include <sys/types.h>

namespace posmaint::port::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// How a child ended: its exit status, or the signal that killed it.
struct ChildEnd {
    bool exited = false;
    int status = -1; // exit status when exited, else the signal
};

// Runs `body` in a forked child and returns how the child ended; the child
// exits with what body returns. Call it while the test runs no other thread.
ChildEnd runInChild(const std::function<int()> &body);

// In a child: gives up root, if the process has it, for the unprivileged
// user nobody. Root writes where permissions say no; the child then cannot.
// False when that failed.
bool dropRoot();

// The id of a process that has ended (and been reaped): nothing answers to it
// until the system hands the number out again.
pid_t deadProcessId();

} // namespace posmaint::port::testing
