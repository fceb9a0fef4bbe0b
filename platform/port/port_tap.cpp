#include "platform/port/port_tap.h"

#include <algorithm>

namespace posmaint::port {

ServiceLog::ServiceLog(std::size_t capacity) : m_capacity(std::max<std::size_t>(capacity, 1)) {}

void ServiceLog::bytes(Clock::Duration at, TapDirection direction, std::span<const std::uint8_t> data,
                       WriteMode mode)
{
    if (data.empty())
        return;
    const auto kind = direction == TapDirection::Out ? TapEntry::Kind::Out : TapEntry::Kind::In;
    const bool stream = direction == TapDirection::Out && mode == WriteMode::Stream;
    std::lock_guard lock(m_mutex);
    if (!m_entries.empty()) {
        TapEntry &last = m_entries.back();
        if (last.seq > m_seenUpTo && last.kind == kind && last.stream == stream &&
            last.bytes.size() + data.size() <= kMaxJoinedBytes) {
            last.bytes.insert(last.bytes.end(), data.begin(), data.end());
            last.lastAt = at;
            return;
        }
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
    push(std::move(e));
}

void ServiceLog::push(TapEntry &&entry)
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
    return m_nextSeq;
}

std::uint64_t ServiceLog::dropped() const
{
    std::lock_guard lock(m_mutex);
    return m_dropped;
}

std::size_t ServiceLog::size() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

void ServiceLog::clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
    m_dropped = 0;
    m_seenUpTo = m_nextSeq - 1;
}

} // namespace posmaint::port
