#pragma once

// A pseudo-terminal for tests: the test keeps the master and plays the
// printer on it; the code under test opens the slave path like a serial port.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <termios.h>

#include "test_pattern.h"

namespace posmaint::port::testing {

class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool ok() const { return m_master >= 0 && !m_slavePath.empty(); }
    int master() const { return m_master; }
    const std::string &slavePath() const { return m_slavePath; }

    // The far end hangs up: the slave side sees its device gone.
    void closeMaster();

    // What the slave side holds, read through the master (same termios).
    termios slaveTermios() const;
    // Raw mode without going through the port layer.
    void makeSlaveRaw();

    void send(std::span<const std::uint8_t> bytes);

    // Reads until `count` bytes came. `limit` only bounds a failing test.
    std::vector<std::uint8_t> readCount(std::size_t count,
                                        std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Reads until what came ends with `tail`.
    std::vector<std::uint8_t> readUntilTail(std::span<const std::uint8_t> tail,
                                            std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    template <typename Done>
    std::vector<std::uint8_t> readWhile(Done done, std::chrono::milliseconds limit);

    int m_master = -1;
    std::string m_slavePath;
};

} // namespace posmaint::port::testing
