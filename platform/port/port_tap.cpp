#include "platform/port/port_tap.h"

#include <algorithm>

namespace posmaint::port {

ServiceLog::ServiceLog(std::size_t capacity) : m_capacity(std::max<std::size_t>(capacity, 1)) {}

TapEntry *ServiceLog::joinable(TapEntry::Kind kind, bool stream) const
{
    if (m_entries.empty())
        return nullptr;
    TapEntry &last = m_entries.back();
    if (last.seq <= m_seenUpTo || last.kind != kind || last.stream != stream)
        return nullptr;
    return &last;
}

void ServiceLog::bytes(Clock::Duration at, TapDirection direction, std::span<const std::uint8_t> data,
                       WriteMode mode)
{
    if (data.empty())
        return;
    const auto kind = direction == TapDirection::Out ? TapEntry::Kind::Out : TapEntry::Kind::In;
    const bool stream = direction == TapDirection::Out && mode == WriteMode::Stream;
    std::lock_guard lock(m_mutex);
    takeAllStaged();
    if (TapEntry *last = joinable(kind, stream); last && last->bytes.size() + data.size() <= kMaxJoinedBytes) {
        last->bytes.insert(last->bytes.end(), data.begin(), data.end());
        last->lastAt = at;
        return;
    }
    TapEntry e;
    e.at = at;
    e.lastAt = at;
    e.kind = kind;
    e.stream = stream;
    e.bytes.assign(data.begin(), data.end());
    push(std::move(e));
}

void ServiceLog::event(Clock::Duration at, TapEventKind kind, PortError error, std::string_view text)
{
    TapEntry e;
    e.at = at;
    e.lastAt = at;
    e.kind = TapEntry::Kind::Event;
    e.event = kind;
    e.error = error;
    e.text = std::string(text);
    std::lock_guard lock(m_mutex);
    takeAllStaged();
    push(std::move(e));
}

TapStage *ServiceLog::openStage()
{
    auto stage = std::make_unique<TapStage>();
    TapStage *raw = stage.get();
    std::lock_guard lock(m_mutex);
    m_stages.push_back(std::move(stage));
    return raw;
}

void ServiceLog::takeStaged(TapStage &stage)
{
    std::lock_guard lock(m_mutex);
    // All of them, not only this one: entries stay in the order of the calls
    // of every port that feeds this log.
    takeAllStaged();
    static_cast<void>(stage);
}

void ServiceLog::closeStage(TapStage &stage)
{
    std::lock_guard lock(m_mutex);
    takeAllStaged();
    std::erase_if(m_stages, [&](const std::unique_ptr<TapStage> &s) { return s.get() == &stage; });
}

void ServiceLog::takeAllStaged() const
{
    for (const std::unique_ptr<TapStage> &stage : m_stages)
        takeFrom(*stage);
}

void ServiceLog::takeFrom(TapStage &stage) const
{
    stage.take([&](std::span<const std::uint8_t> data, std::span<const Clock::Duration> at) {
        // Joined as bytes() would join them one write at a time: up to
        // kMaxJoinedBytes an entry, each entry with its own first and last
        // byte's time.
        while (!data.empty()) {
            TapEntry *last = joinable(TapEntry::Kind::Out, true);
            if (last && last->bytes.size() >= kMaxJoinedBytes)
                last = nullptr;
            if (last == nullptr) {
                TapEntry e;
                e.at = at.front();
                e.kind = TapEntry::Kind::Out;
                e.stream = true;
                push(std::move(e));
                last = &m_entries.back();
            }
            const std::size_t n = std::min(data.size(), kMaxJoinedBytes - last->bytes.size());
            last->bytes.insert(last->bytes.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
            last->lastAt = at[n - 1];
            data = data.subspan(n);
            at = at.subspan(n);
        }
    });
}

void ServiceLog::push(TapEntry &&entry) const
{
    entry.seq = m_nextSeq++;
    if (m_entries.size() == m_capacity) {
        m_entries.pop_front();
        ++m_dropped;
    }
    m_entries.push_back(std::move(entry));
}

std::vector<TapEntry> ServiceLog::since(std::uint64_t fromSeq) const
{
    std::lock_guard lock(m_mutex);
    takeAllStaged();
    std::vector<TapEntry> out;
    if (m_entries.empty())
        return out;
    m_seenUpTo = m_entries.back().seq;
    const std::uint64_t first = m_entries.front().seq;
    const std::size_t skip = fromSeq <= first ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(fromSeq - first, m_entries.size()));
    out.assign(m_entries.begin() + static_cast<std::ptrdiff_t>(skip), m_entries.end());
    return out;
}

std::uint64_t ServiceLog::nextSeq() const
{
    std::lock_guard lock(m_mutex);
    takeAllStaged();
    return m_nextSeq;
}

std::uint64_t ServiceLog::dropped() const
{
    std::lock_guard lock(m_mutex);
    takeAllStaged();
    return m_dropped;
}

std::size_t ServiceLog::size() const
{
    std::lock_guard lock(m_mutex);
    takeAllStaged();
    return m_entries.size();
}

void ServiceLog::clear()
{
    std::lock_guard lock(m_mutex);
    // What was staged before the call goes too.
    for (const std::unique_ptr<TapStage> &stage : m_stages)
        stage->take([](std::span<const std::uint8_t>, std::span<const Clock::Duration>) {});
    m_entries.clear();
    m_dropped = 0;
    m_seenUpTo = m_nextSeq - 1;
}

} // namespace posmaint::port
