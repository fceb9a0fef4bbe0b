/*
 * Turns the port's tapped entries into log lines showing time, direction arrow, hex bytes and
 * meaning, with one ServiceLogDecoder per log. Written bytes collect in m_held until decodeHeld
 * can split them into commands and plain data. A possible unfinished command waits for the next
 * written entry unless input, an event, a stream write or finish() forces it out. A decoded read
 * or status request sets m_awaiting, and feedIn pairs the next input bytes with it. Stream writes
 * and long data runs go through bulk, whose download state stays open until endDownload closes it.
 */
#include "link/service_log.h"

#include "link/download.h"
#include "link/eeprom_protocol.h"
#include "link/quick_commands.h"
#include "link/texts.h"

#include <algorithm>
#include <cstdio>

namespace posmaint::link {

using port::Clock;
using port::TapEntry;

namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kDle = 0x10;
constexpr std::size_t kHexShown = 16; // bytes of hex on a data line
// Data (no command) this long or longer is summarised as a download is.
constexpr std::size_t kLongData = 64;

std::string hex2(std::uint8_t b)
{
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", b);
    return buf;
}

// At most kHexShown bytes are shown, separated by spaces: 20 bytes give 16 pairs and then " …",
// and an empty vector gives an empty string.
std::string hexBytes(const std::vector<std::uint8_t> &bytes)
{
    std::string s;
    for (std::size_t i = 0; i < bytes.size() && i < kHexShown; ++i) {
        if (i > 0)
            s += ' ';
        s += hex2(bytes[i]);
    }
    if (bytes.size() > kHexShown)
        s += " …";
    return s;
}

// Each argument replaces the first occurrence of its mark in order, and a missing mark is skipped:
// fill("%1 → %2", {"a", "b"}) gives "a → b".
std::string fill(std::string_view pattern, std::initializer_list<std::string> args)
{
    std::string s(pattern);
    int n = 1;
    for (const std::string &a : args) {
        const std::string mark = "%" + std::to_string(n++);
        if (const auto at = s.find(mark); at != std::string::npos)
            s.replace(at, mark.size(), a);
    }
    return s;
}

template <std::size_t N>
bool startsWith(const std::vector<std::uint8_t> &bytes, std::size_t at, const std::array<std::uint8_t, N> &command)
{
    return bytes.size() - at >= N && std::equal(command.begin(), command.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// How long the command at `at` is: > 0 when whole, 0 when the bytes there
// are no command, -1 when they could be the start of one.
struct Match {
    int length = 0;
    std::string meaning;
    int awaits = 0; // 1 EEPROM answer, 2 status answer
    std::uint8_t arg = 0;
};

// Whole commands are tried before partial starts, so bytes that already form a command are never
// held back waiting for more.
Match matchCommand(const std::vector<std::uint8_t> &b, std::size_t at)
{
    const std::size_t left = b.size() - at;
    // True only when the held bytes end inside head after every byte present has matched; a
    // mismatch or a fully present head gives false.
    const auto prefixOf = [&](std::initializer_list<std::uint8_t> head) {
        std::size_t i = 0;
        for (const std::uint8_t h : head) {
            if (i == left)
                return true;
            if (b[at + i] != h)
                return false;
            ++i;
        }
        return false; // all of head present: not a mere prefix
    };
    const std::uint8_t first = b[at];
    if (first == kFeed[0])
        return {1, std::string(texts::kLogFeed)};
    if (startsWith(b, at, kCut))
        return {4, std::string(texts::kLogCut)};
    if (startsWith(b, at, kSelfTest))
        return {7, std::string(texts::kLogSelfTest)};
    if (startsWith(b, at, kDownloadModeCommand))
        return {8, std::string(texts::kLogDownloadMode)};
    if (first == kEsc && left >= 3 && b[at + 1] == 0x6A)
        return {3, fill(texts::kLogEepromRead, {hex2(b[at + 2])}), 1, b[at + 2]};
    if (first == kEsc && left >= 2 && b[at + 1] == 0x73) {
        const bool code = left >= 6 && std::equal(kAccessCode.begin(), kAccessCode.end(), b.begin() + static_cast<std::ptrdiff_t>(at + 2));
        // With the access code the write is nine bytes: the address is at offset 8, low at 6 and
        // high at 7.
        if (code && left >= 9)
            return {9, fill(texts::kLogEepromWriteCode, {hex2(b[at + 8]), hex2(b[at + 6]), hex2(b[at + 7])})};
        // Fewer than six bytes that still agree with the start of the access code may become a
        // coded write, so they are held. With only ESC 73 held, the compared range is empty and
        // this is true.
        const bool mayBeCode = !code && left < 6 &&
                               std::equal(b.begin() + static_cast<std::ptrdiff_t>(at + 2), b.end(), kAccessCode.begin());
        if (code || mayBeCode)
            return {-1, {}};
        if (left >= 5)
            return {5, fill(texts::kLogEepromWriteNoCode, {hex2(b[at + 4]), hex2(b[at + 2]), hex2(b[at + 3])})};
        return {-1, {}};
    }
    if (first == kDle && left >= 3 && b[at + 1] == 0x04)
        return {3, fill(texts::kLogStatusRequest, {std::to_string(b[at + 2])}), 2, b[at + 2]};
    // The third bytes of the read and status heads are never reached, because matching bytes at
    // that length were taken above. These checks only hold back a command that is cut off by the
    // end of the held bytes.
    if (prefixOf({kCut[0], kCut[1], kCut[2], kCut[3]}) || prefixOf({kSelfTest[0], kSelfTest[1], kSelfTest[2], kSelfTest[3]}) ||
        prefixOf({kDownloadModeCommand[0], kDownloadModeCommand[1], kDownloadModeCommand[2]}) ||
        prefixOf({kEsc, 0x6A, 0x00}) || prefixOf({kEsc, 0x73}) || prefixOf({kDle, 0x04, 0x00}))
        return {-1, {}};
    return {};
}

} // namespace

std::string ServiceLogDecoder::line(Clock::Duration at, const char *arrow, const std::vector<std::uint8_t> &bytes,
                                    const std::string &meaning) const
{
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(at - m_began).count();
    char time[32];
    // Microseconds since m_began are printed as milliseconds, so 12,500 µs gives 12.500 ms
    // right-aligned; a negative remainder prints as .000.
    std::snprintf(time, sizeof time, "%9lld.%03lld ms", static_cast<long long>(us / 1000),
                  static_cast<long long>(us % 1000 < 0 ? 0 : us % 1000));
    std::string s = time;
    s += ' ';
    s += arrow;
    if (!bytes.empty()) {
        s += ' ';
        s += hexBytes(bytes);
    }
    if (!meaning.empty()) {
        s += "  ";
        s += meaning;
    }
    return s;
}

// With all=false, decoding stops at the first possible partial command, which stays held with
// everything after it. With all=true, every held byte is taken and a partial start becomes plain
// data.
void ServiceLogDecoder::decodeHeld(bool all, std::vector<std::string> &out)
{
    std::size_t at = 0;
    std::vector<std::uint8_t> data; // bytes that are no command
    const auto flushData = [&] {
        // A run counts as download data when it is 64 bytes or more, or when a download is running
        // and the run reaches the end of the held bytes. A shorter run ends any download and gets
        // its own data line.
        if (data.size() >= kLongData || (m_downloading && !data.empty() && at == m_held.size())) {
            bulk(m_heldAt, m_heldLastAt, data.size(), out);
        } else if (!data.empty()) {
            endDownload(out);
            out.push_back(line(m_heldAt, "→", data, fill(texts::kLogData, {std::to_string(data.size())})));
        }
        data.clear();
    };
    while (at < m_held.size()) {
        const Match m = matchCommand(m_held, at);
        // A partial command and everything after it stay held until the next written entry.
        if (m.length < 0 && !all)
            break;
        if (m.length <= 0) {
            data.push_back(m_held[at++]);
            continue;
        }
        flushData();
        endDownload(out);
        const auto first = m_held.begin() + static_cast<std::ptrdiff_t>(at);
        out.push_back(line(m_heldAt, "→", std::vector<std::uint8_t>(first, first + m.length), m.meaning));
        at += static_cast<std::size_t>(m.length);
        // A new request replaces any answer still awaited and drops the answer bytes already
        // collected.
        if (m.awaits != 0) {
            m_awaiting = m.awaits == 1 ? Awaiting::Eeprom : Awaiting::Status;
            m_awaitedArg = m.arg;
            m_answer.clear();
        }
    }
    flushData();
    m_held.erase(m_held.begin(), m_held.begin() + static_cast<std::ptrdiff_t>(at));
}

void ServiceLogDecoder::endDownload(std::vector<std::string> &out)
{
    if (!m_downloading)
        return;
    // The end line carries the time of the last chunk's last byte and the total byte count.
    out.push_back(line(m_downloadLast, "→", {}, fill(texts::kLogDownloadEnd, {std::to_string(m_downloadBytes)})));
    m_downloading = false;
}

void ServiceLogDecoder::bulk(Clock::Duration at, Clock::Duration lastAt, std::size_t count, std::vector<std::string> &out)
{
    if (!m_downloading) {
        m_downloading = true;
        m_downloadStart = at;
        m_downloadBytes = 0;
        m_downloadSeconds = 0;
        out.push_back(line(at, "→", {}, std::string(texts::kLogDownloadStart)));
    }
    // One progress line is written for each whole second from the start up to `at`, each showing
    // the bytes counted before this chunk. For example, a chunk 2.3 s in with 1000 bytes counted
    // gives lines at 1 s and 2 s that both read 1000.
    while (at - m_downloadStart >= std::chrono::seconds(m_downloadSeconds + 1)) {
        ++m_downloadSeconds;
        out.push_back(line(m_downloadStart + std::chrono::seconds(m_downloadSeconds), "→", {},
                           fill(texts::kLogDownloadProgress, {std::to_string(m_downloadBytes)})));
    }
    m_downloadBytes += count;
    m_downloadLast = lastAt;
}

void ServiceLogDecoder::feedOut(const TapEntry &entry, std::vector<std::string> &out)
{
    // m_heldAt is the time of the oldest written byte still held, and every line decoded from the
    // held bytes carries it.
    if (m_held.empty())
        m_heldAt = entry.at;
    m_heldLastAt = entry.lastAt;
    m_held.insert(m_held.end(), entry.bytes.begin(), entry.bytes.end());
    decodeHeld(false, out);
}

void ServiceLogDecoder::feedIn(const TapEntry &entry, std::vector<std::string> &out)
{
    std::size_t at = 0;
    // Answer bytes may arrive over several entries. m_answerAt keeps the time of the first, and
    // the line is written once two bytes (EEPROM) or one byte (status) are in.
    if (m_awaiting != Awaiting::Nothing) {
        if (m_answer.empty())
            m_answerAt = entry.at;
        const std::size_t need = m_awaiting == Awaiting::Eeprom ? 2 : 1;
        while (at < entry.bytes.size() && m_answer.size() < need)
            m_answer.push_back(entry.bytes[at++]);
        if (m_answer.size() == need) {
            const std::string arg = m_awaiting == Awaiting::Eeprom ? hex2(m_awaitedArg) : std::to_string(m_awaitedArg);
            const std::string meaning =
                m_awaiting == Awaiting::Eeprom ? fill(texts::kLogEepromReadAnswer, {arg, hex2(m_answer[0]), hex2(m_answer[1])})
                                               : fill(texts::kLogStatusAnswer, {arg, hex2(m_answer[0])});
            out.push_back(line(m_answerAt, "←", m_answer, meaning));
            m_awaiting = Awaiting::Nothing;
            m_answer.clear();
        }
    }
    if (at < entry.bytes.size()) {
        const std::vector<std::uint8_t> rest(entry.bytes.begin() + static_cast<std::ptrdiff_t>(at), entry.bytes.end());
        out.push_back(line(entry.at, "←", rest, fill(texts::kLogData, {std::to_string(rest.size())})));
    }
}

std::vector<std::string> ServiceLogDecoder::feed(const std::vector<TapEntry> &entries)
{
    std::vector<std::string> out;
    for (const TapEntry &e : entries) {
        // Stream bytes are never matched for commands. Held bytes are decoded in full first so
        // that their lines come before the download lines.
        if (e.kind == TapEntry::Kind::Out && e.stream) {
            decodeHeld(true, out);
            bulk(e.at, e.lastAt, e.bytes.size(), out);
            continue;
        }
        if (e.kind == TapEntry::Kind::Out) {
            feedOut(e, out);
            continue;
        }
        // Input or an event forces held bytes out and ends a download. This way a request line is
        // written, and its answer awaited, before the answer's bytes are read.
        decodeHeld(true, out);
        endDownload(out);
        if (e.kind == TapEntry::Kind::In) {
            feedIn(e, out);
            continue;
        }
        // A request whose answer never came is no longer awaited once
        // something else happens on the port.
        std::string meaning;
        switch (e.event) {
        case port::TapEventKind::Opened:
            meaning = fill(texts::kLogOpened, {e.text});
            break;
        case port::TapEventKind::Released:
            meaning = std::string(texts::kLogReleased);
            // Only a release clears the awaited answer; the other events leave it in place.
            m_awaiting = Awaiting::Nothing;
            break;
        case port::TapEventKind::DeviceGone:
            meaning = std::string(texts::kLogDeviceGone);
            break;
        case port::TapEventKind::CallFailed:
            meaning = fill(texts::kLogCallFailed, {std::string(port::errorName(e.error))});
            break;
        }
        out.push_back(line(e.at, "·", {}, meaning));
    }
    return out;
}

// Call this after the last feed. Held bytes, a partial command included, become lines, and a
// running download gets its end line.
std::vector<std::string> ServiceLogDecoder::finish()
{
    std::vector<std::string> out;
    decodeHeld(true, out);
    endDownload(out);
    return out;
}

std::vector<std::string> decodeServiceLog(const std::vector<TapEntry> &entries, Clock::Duration began)
{
    ServiceLogDecoder decoder(began);
    std::vector<std::string> lines = decoder.feed(entries);
    for (std::string &l : decoder.finish())
        lines.push_back(std::move(l));
    return lines;
}

std::string exportHeader(const std::string &version, const std::string &portSettings)
{
    return fill(texts::kLogHeaderVersion, {version}) + "\n" + fill(texts::kLogHeaderPort, {portSettings}) + "\n";
}

std::string exportText(const std::vector<std::string> &lines, const std::string &header)
{
    std::string text = header;
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    for (const std::string &l : lines) {
        text += l;
        text += '\n';
    }
    return text;
}

} // namespace posmaint::link
