#pragma once

// A tap on a port: every byte the port wrote (the bytes the device took) and
// read, with the port's clock time and direction, and what happened to the
// port (opened, released, device gone, a call that failed). Port::setTap()
// attaches one; ServiceLog is a bounded store to attach.

#include "platform/port/clock.h"
#include "platform/port/port.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace posmaint::port {

enum class TapDirection : std::uint8_t { Out, In };

enum class TapEventKind : std::uint8_t {
    Opened,     // text: the device, address or settings, as the opener put it
    Released,   // release() was called
    DeviceGone, // a call found the device gone
    CallFailed, // a call ended with `error` (time-out, device error, ...)
};

// Called from whichever thread makes the port call, beside other port calls:
// implementations must be thread-safe and quick (a write of one byte is
// one call here).
class PortTap {
public:
    virtual ~PortTap() = default;
    virtual void bytes(Clock::Duration at, TapDirection direction, std::span<const std::uint8_t> data,
                       WriteMode mode) = 0;
    virtual void event(Clock::Duration at, TapEventKind kind, PortError error, std::string_view text) = 0;
};

struct TapEntry {
    enum class Kind : std::uint8_t { Out, In, Event };
    std::uint64_t seq = 0;
    Clock::Duration at{};     // of the first byte
    Clock::Duration lastAt{}; // of the last byte joined (= at for one)
    Kind kind = Kind::Out;
    bool stream = false;  // written in WriteMode::Stream
    TapEventKind event = TapEventKind::Opened;
    PortError error = PortError::None;
    std::vector<std::uint8_t> bytes;
    std::string text;
};

// Keeps the newest `capacity` entries and counts those dropped to make room.
// Bytes of one direction (and write mode) that follow one another join the
// newest entry while it is short and no reader has seen it yet; a reader
// never finds an entry it took grow later. Writers hold a mutex only for an
// append; readers copy under it.
class ServiceLog final : public PortTap {
public:
    static constexpr std::size_t kDefaultCapacity = 100000;
    static constexpr std::size_t kMaxJoinedBytes = 4096;

    explicit ServiceLog(std::size_t capacity = kDefaultCapacity);

    void bytes(Clock::Duration at, TapDirection direction, std::span<const std::uint8_t> data,
               WriteMode mode) override;
    void event(Clock::Duration at, TapEventKind kind, PortError error, std::string_view text) override;

    // Entries with seq >= `fromSeq`, oldest first. Pass the last seq taken +
    // 1 to get only the new ones (entries dropped meanwhile are skipped).
    std::vector<TapEntry> since(std::uint64_t fromSeq) const;
    std::vector<TapEntry> snapshot() const { return since(0); }
    // The seq the next entry gets.
    std::uint64_t nextSeq() const;
    std::uint64_t dropped() const;
    std::size_t size() const;
    // Forgets every entry and the dropped count; seq numbers go on rising.
    void clear();

private:
    void push(TapEntry &&entry);

    const std::size_t m_capacity;
    mutable std::mutex m_mutex;
    std::deque<TapEntry> m_entries;
    std::uint64_t m_nextSeq = 1;
    std::uint64_t m_dropped = 0;
    mutable std::uint64_t m_seenUpTo = 0; // newest seq a reader took
};

} // namespace posmaint::port
