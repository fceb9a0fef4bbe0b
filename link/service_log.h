#pragma once

// The service log as text: the port's tapped entries (port_tap.h) become
// lines with time, direction, bytes in hex and what they mean.
//
//   "   12.500 ms → 1B 6A 05  读EEPROM：地址 05"
//
// Times are milliseconds since the log began. A read or status request and
// its answer are paired: the answer's line names the request. Bytes written
// in Stream mode (a download), and runs of 64 or more bytes that are no
// command, never become a line each: a start line, a line per second of
// progress and an end line.

#include "platform/port/port_tap.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace posmaint::link {

class ServiceLogDecoder {
public:
    // `began`: the port clock time the log began (times count from it).
    explicit ServiceLogDecoder(port::Clock::Duration began) : m_began(began) {}

    // Entries in seq order, e.g. each batch from ServiceLog::since(); the
    // lines they complete. Bytes that may be the start of a command whose
    // rest is in the next entry are held until it comes.
    std::vector<std::string> feed(const std::vector<port::TapEntry> &entries);
    // Ends what is held (an unfinished command, a download in progress).
    std::vector<std::string> finish();

private:
    void feedOut(const port::TapEntry &entry, std::vector<std::string> &out);
    void feedIn(const port::TapEntry &entry, std::vector<std::string> &out);
    // Download data: a start line, a line a second, an end line.
    void bulk(port::Clock::Duration at, port::Clock::Duration lastAt, std::size_t count, std::vector<std::string> &out);
    void decodeHeld(bool all, std::vector<std::string> &out);
    void endDownload(std::vector<std::string> &out);
    std::string line(port::Clock::Duration at, const char *arrow, const std::vector<std::uint8_t> &bytes,
                     const std::string &meaning) const;

    enum class Awaiting { Nothing, Eeprom, Status };
    port::Clock::Duration m_began;
    std::vector<std::uint8_t> m_held; // written, not decoded yet
    port::Clock::Duration m_heldAt{};
    port::Clock::Duration m_heldLastAt{};
    Awaiting m_awaiting = Awaiting::Nothing;
    std::uint8_t m_awaitedArg = 0;
    std::vector<std::uint8_t> m_answer;
    port::Clock::Duration m_answerAt{};
    bool m_downloading = false;
    port::Clock::Duration m_downloadStart{};
    port::Clock::Duration m_downloadLast{};
    std::uint64_t m_downloadBytes = 0;
    int m_downloadSeconds = 0;
};

// Every line of `entries`, then finish().
std::vector<std::string> decodeServiceLog(const std::vector<port::TapEntry> &entries, port::Clock::Duration began);

// The header lines for an export: tool version and port settings.
std::string exportHeader(const std::string &version, const std::string &portSettings);
// UTF-8 text: `header` (ending with a new line if it has none), then one line
// per entry, each ending with '\n'.
std::string exportText(const std::vector<std::string> &lines, const std::string &header);

} // namespace posmaint::link
