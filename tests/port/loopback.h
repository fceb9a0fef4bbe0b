#pragma once

// A printer's end of a loopback TCP connection for tests: a listening socket
// on 127.0.0.1 (or ::1) with a port the system picks, and the connection it
// accepted, read and written directly.

#include "platform/port/port.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

namespace posmaint::port::testing {

class LoopbackListener {
public:
    // receiveBuffer > 0 keeps the accepted connections' receive buffers that
    // small, so a printer that stops reading stalls the writer early.
    explicit LoopbackListener(bool ipv6 = false, int receiveBuffer = 0, int backlog = 4);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener &) = delete;
    LoopbackListener &operator=(const LoopbackListener &) = delete;

    bool ok() const { return m_listen >= 0; }
    int listenFd() const { return m_listen; }
    NetworkAddress address() const { return m_address; }
    // Closes the listening socket: connections to its port are refused.
    void stopListening();

    // Takes the next connection off the queue (waits up to `limit`); false if
    // none came.
    bool accept(std::chrono::milliseconds limit = std::chrono::seconds(10));
    int connection() const { return m_conn; }
    // The printer closes its end.
    void closeConnection();

    void send(std::span<const std::uint8_t> bytes);
    // Reads until `count` bytes came, the connection ends, or `limit` passes.
    std::vector<std::uint8_t> readCount(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Reads until what came ends with `tail`, the connection ends, or `limit`.
    std::vector<std::uint8_t> readUntilTail(std::span<const std::uint8_t> tail,
                                            std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    template <typename Done>
    std::vector<std::uint8_t> readWhile(Done done, std::chrono::milliseconds limit);

    int m_listen = -1;
    int m_conn = -1;
    NetworkAddress m_address;
};

} // namespace posmaint::port::testing
