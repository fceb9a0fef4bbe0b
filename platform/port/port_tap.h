#pragma once

// A tap on a port: every byte the port wrote (the bytes the device took) and
// read, with the port's clock time and direction, and what happened to the
// port (opened, released, device gone, a call that failed). Port::setTap()
// attaches one; ServiceLog is a bounded store to attach.

#include "platform/port/clock.h"
#include "platform/port/port.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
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

// Stream bytes one port wrote, waiting for its tap to take them in a batch:
// a ring with one writer and takers that take turns. The writer is the
// port's write() (under the port's write lock, so one at a time); it never
// locks or waits. Takers are serialised by the tap (ServiceLog: its mutex)
// and take everything put before they look. Each byte keeps the time it was
// taken at.
class TapStage {
public:
    static constexpr std::size_t kCapacity = 256;

    // Writer: puts what fits of `data`, each byte at `at`; how many bytes.
    std::size_t put(std::span<const std::uint8_t> data, Clock::Duration at) noexcept
    {
        const std::size_t head = m_head.load(std::memory_order_relaxed);
        m_writerTail = m_tail.load(std::memory_order_acquire);
        const std::size_t n = std::min(kCapacity - (head - m_writerTail), data.size());
        for (std::size_t i = 0; i < n; ++i) {
            m_bytes[(head + i) % kCapacity] = data[i];
            m_at[(head + i) % kCapacity] = at;
        }
        // Release: a taker that sees the new head sees the bytes.
        m_head.store(head + n, std::memory_order_release);
        return n;
    }
    // Writer: puts one byte unless the stage would then be full (false,
    // nothing put: put() it and have the tap take the stage). The quick way
    // for a one-byte write: no look at the takers' side while the room last
    // seen lasts.
    bool putOne(std::uint8_t byte, Clock::Duration at) noexcept
    {
        const std::size_t head = m_head.load(std::memory_order_relaxed);
        if (head + 1 - m_writerTail >= kCapacity) {
            m_writerTail = m_tail.load(std::memory_order_acquire);
            if (head + 1 - m_writerTail >= kCapacity)
                return false;
        }
        m_bytes[head % kCapacity] = byte;
        m_at[head % kCapacity] = at;
        m_head.store(head + 1, std::memory_order_release);
        return true;
    }
    // Writer: no room left.
    bool full() noexcept
    {
        m_writerTail = m_tail.load(std::memory_order_acquire);
        return m_head.load(std::memory_order_relaxed) - m_writerTail == kCapacity;
    }
    // Taker (one at a time): hands what is staged to sink(bytes, times), in
    // order, in at most two pieces, and empties the stage.
    template <class Sink>
    void take(Sink &&sink)
    {
        const std::size_t tail = m_tail.load(std::memory_order_relaxed);
        const std::size_t head = m_head.load(std::memory_order_acquire);
        std::size_t from = tail;
        while (from != head) {
            const std::size_t i = from % kCapacity;
            const std::size_t n = std::min(head - from, kCapacity - i);
            sink(std::span<const std::uint8_t>(m_bytes.data() + i, n),
                 std::span<const Clock::Duration>(m_at.data() + i, n));
            from += n;
        }
        // Release: the writer reuses the slots only after they were read.
        m_tail.store(head, std::memory_order_release);
    }

private:
    std::array<std::uint8_t, kCapacity> m_bytes{};
    std::array<Clock::Duration, kCapacity> m_at{};
    std::atomic<std::size_t> m_head{0}; // written by the writer
    std::atomic<std::size_t> m_tail{0}; // written by the takers
    std::size_t m_writerTail = 0;       // the writer's last look at m_tail (room is never less)
};

// Called from whichever thread makes the port call, beside other port calls:
// implementations must be thread-safe and quick (a write of one byte is
// one call here, unless the tap takes Stream bytes in a stage). Calls for
// writes come with the port's write lock held: a tap must not call the port.
class PortTap {
public:
    virtual ~PortTap() = default;
    virtual void bytes(Clock::Duration at, TapDirection direction, std::span<const std::uint8_t> data,
                       WriteMode mode) = 0;
    virtual void event(Clock::Duration at, TapEventKind kind, PortError error, std::string_view text) = 0;

    // Stream bytes in batches. A port that is given a tap asks it once for a
    // stage; with one, the port puts the bytes of its WriteMode::Stream
    // writes there instead of calling bytes(), calls takeStaged() whenever
    // the stage is full and when the tap is detached, and closeStage() when
    // the port is destroyed (the stage's last bytes are taken then, and the
    // tap may free it). The tap must take the staged bytes of every stage it
    // gave out before it records anything else and whenever it is read, so
    // that order and completeness are as if each write had been a bytes()
    // call. Without a stage (the default) every write is a bytes() call.
    virtual TapStage *openStage() { return nullptr; }
    virtual void takeStaged(TapStage &stage) { static_cast<void>(stage); }
    virtual void closeStage(TapStage &stage) { static_cast<void>(stage); }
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
//
// A port's Stream bytes come in through a stage (see PortTap), so that a
// one-byte write costs neither a lock nor a clock read here. The staged bytes
// are part of the log: every call below (and every append) takes them first,
// so a reader sees every byte of a write that returned before its call, in
// the order of the port's calls, each with the time it was taken at. (A log
// fed by several ports keeps each port's order; the Stream bytes of
// different ports staged at once come port by port.)
class ServiceLog final : public PortTap {
public:
    static constexpr std::size_t kDefaultCapacity = 100000;
    static constexpr std::size_t kMaxJoinedBytes = 4096;

    explicit ServiceLog(std::size_t capacity = kDefaultCapacity);

    void bytes(Clock::Duration at, TapDirection direction, std::span<const std::uint8_t> data,
               WriteMode mode) override;
    void event(Clock::Duration at, TapEventKind kind, PortError error, std::string_view text) override;
    TapStage *openStage() override;
    void takeStaged(TapStage &stage) override;
    void closeStage(TapStage &stage) override;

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
    // With m_mutex held.
    void takeAllStaged() const;
    void takeFrom(TapStage &stage) const;
    // The newest entry, if `kind`/`stream` bytes may still join it.
    TapEntry *joinable(TapEntry::Kind kind, bool stream) const;
    void push(TapEntry &&entry) const;

    const std::size_t m_capacity;
    mutable std::mutex m_mutex;
    // Mutable: a const reader moves the staged bytes in before it looks.
    mutable std::deque<TapEntry> m_entries;
    mutable std::uint64_t m_nextSeq = 1;
    mutable std::uint64_t m_dropped = 0;
    mutable std::uint64_t m_seenUpTo = 0; // newest seq a reader took
    std::vector<std::unique_ptr<TapStage>> m_stages; // given out, not closed yet
};

} // namespace posmaint::port
