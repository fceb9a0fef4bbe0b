#pragma once

// A printer's end of a loopback TCP connection for tests: a listening socket
// on 127.0.0.1 (or ::1) with a port the system picks, and the connection it
// accepted, read and written directly. POSIX sockets, or Winsock in the
// Windows build.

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

    bool ok() const { return m_listen != kNoSocket; }
    NetworkAddress address() const { return m_address; }
    // Closes the listening socket: connections to its port are refused.
    void stopListening();

    // Takes the next connection off the queue (waits up to `limit`); false if
    // none came.
    bool accept(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Waits up to `limit` for bytes (or the end) on the accepted connection.
    bool waitReadable(std::chrono::milliseconds limit);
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

    // A descriptor, or a Winsock SOCKET in the Windows build.
#ifdef _WIN32
    using Socket = std::uintptr_t;
    static constexpr Socket kNoSocket = ~Socket{0};
#else
    using Socket = int;
    static constexpr Socket kNoSocket = -1;
#endif
    Socket m_listen = kNoSocket;
    Socket m_conn = kNoSocket;
    NetworkAddress m_address;
};

} // namespace posmaint::port::testing
