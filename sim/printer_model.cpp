/*
 * Models the simulated printer's side of the serial line, with no I/O of its own. Bytes given to
 * feed go one at a time through takeByte. Each byte is added to the pending command in m_command,
 * and classify decides whether that command is still partial, complete or impossible. A complete
 * command is run by execute. A byte that cannot start a command is added to the DATA run in
 * m_data. After download mode is entered, bytes skip decoding and only update a count and a
 * chained CRC until the owner calls endDownload or finish. The file also holds the EEPROM word
 * helpers for images and files, and the printer state names and status bytes.
 */
#include "sim/printer_model.h"

#include "platform/files/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posmaint::sim {

namespace {

constexpr std::uint8_t kLf = 0x0A;
constexpr std::uint8_t kDle = 0x10;
constexpr std::uint8_t kEot = 0x04;
constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kFs = 0x1C;
constexpr std::uint8_t kGs = 0x1D;

constexpr std::array<std::uint8_t, 4> kCut{kGs, 0x56, 0x42, 0x00};
constexpr std::array<std::uint8_t, 7> kSelfTest{kGs, 0x28, 0x41, 0x02, 0x00, 0x00, 0x02};
constexpr std::array<std::uint8_t, 4> kDownloadPrefix{kFs, 0x67, 0x33, 0x00};
// Full command lengths: classify returns Incomplete until m_command holds this many bytes, then
// Complete.
constexpr std::size_t kReadSize = 3;     // ESC j n
constexpr std::size_t kStatusSize = 3;   // DLE EOT n
constexpr std::size_t kWriteSize = 9;    // ESC s code(4) lo hi addr
constexpr std::size_t kDownloadSize = 8; // FS g 3 NUL code(4)
constexpr std::size_t kDataPerLine = 16;
// A progress event is logged each time the download count reaches a multiple of this, e.g. at 1024
// and 2048 bytes.
constexpr std::uint64_t kDownloadProgressStep = 1024;

// Always two lower-case digits, e.g. 0x6E gives "6e" and 0x05 gives "05".
std::string hexByte(std::uint8_t byte)
{
    static constexpr char digits[] = "0123456789abcdef";
    return {digits[byte >> 4], digits[byte & 0x0F]};
}

// "02", or "82 (02)" when the high bit was set and masked off.
std::string addressText(std::uint8_t sent)
{
    // This is the same 0x7F mask that execute uses to index the 128 words, so the log shows the
    // word actually touched.
    const auto word = static_cast<std::uint8_t>(sent & 0x7F);
    std::string text = hexByte(sent);
    if (word != sent)
        text += " (" + hexByte(word) + ")";
    return text;
}

template <std::size_t N>
bool isPrefixOf(const std::vector<std::uint8_t> &bytes, const std::array<std::uint8_t, N> &literal)
{
    // Only the bytes received so far are compared. A partial 1D 28 already matches the self-test
    // literal, so classify keeps waiting. Bytes past N, such as the access code after the download
    // prefix, are not compared here.
    const std::size_t n = std::min(bytes.size(), N);
    return std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n), literal.begin());
}

} // namespace

EepromWords factoryEeprom()
{
    EepromWords words{};
    // Example: address 0x25 gets 0x25 | (2 << 8) = 0x0225.
    for (int a = 0; a < kEepromWords; ++a)
        words[static_cast<std::size_t>(a)] = static_cast<std::uint16_t>(a | ((a / 16) << 8));
    // These overwrite the pattern at the six known addresses.
    words[0x02] = 110;
    words[0x12] = 0;
    words[0x16] = 0;
    words[0x30] = 1;
    words[0x4A] = 9;
    words[0x4E] = 7;
    return words;
}

std::vector<std::uint8_t> eepromImage(const EepromWords &words)
{
    std::vector<std::uint8_t> image;
    image.reserve(kEepromImageSize);
    // Low byte first, so 0x0110 is stored as 10 01. 128 words give the 256-byte image.
    for (const std::uint16_t w : words) {
        image.push_back(static_cast<std::uint8_t>(w & 0xFF));
        image.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    return image;
}

bool eepromFromImage(std::span<const std::uint8_t> image, EepromWords &words, std::string *error)
{
    // Only the exact size is accepted. On a wrong size, `words` is left untouched.
    if (image.size() != kEepromImageSize) {
        if (error)
            *error = std::to_string(image.size()) + " bytes, an EEPROM image is "
                     + std::to_string(kEepromImageSize);
        return false;
    }
    for (std::size_t a = 0; a < words.size(); ++a)
        words[a] = static_cast<std::uint16_t>(image[2 * a] | (image[2 * a + 1] << 8));
    return true;
}

bool readEepromFile(const std::string &path, EepromWords &words, std::string *error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error)
            *error = path + ": " + std::strerror(errno);
        return false;
    }
    // One byte more than an image, so a long file is told from a right one.
    std::vector<std::uint8_t> image(kEepromImageSize + 1);
    in.read(reinterpret_cast<char *>(image.data()), static_cast<std::streamsize>(image.size()));
    // Only bad() is an error. A file shorter than the buffer sets eof and fail, which is the
    // normal case, and gcount gives the bytes actually read. A 300-byte file yields 257 bytes and
    // is then rejected by the size check.
    if (in.bad()) {
        if (error)
            *error = path + ": read failed";
        return false;
    }
    image.resize(static_cast<std::size_t>(in.gcount()));
    std::string why;
    if (!eepromFromImage(image, words, &why)) {
        if (error)
            *error = path + ": " + why;
        return false;
    }
    return true;
}

bool writeEepromFile(const std::string &path, const EepromWords &words, std::string *error)
{
    const std::vector<std::uint8_t> image = eepromImage(words);
    // Never onto a device or a FIFO; through a link to the file it names.
    const files::FileError result = files::saveFile(path, image);
    if (result == files::FileError::None)
        return true;
    // Any result other than NotRegular is reported with the current errno text.
    if (error) {
        *error = path + (result == files::FileError::NotRegular ? ": not a regular file, nothing saved"
                                                                 : std::string(": ") + std::strerror(errno));
    }
    return false;
}

std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc)
{
    // The inversions at entry and exit let a previous result be passed back in as `crc` to
    // continue the same checksum; takeByte relies on this one byte at a time.
    crc = ~crc;
    for (const std::uint8_t b : bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string hexBytes(std::span<const std::uint8_t> bytes)
{
    std::string text;
    for (const std::uint8_t b : bytes) {
        if (!text.empty())
            text += ' ';
        text += hexByte(b);
    }
    return text;
}

namespace {

struct StateName {
    std::string_view name;
    // A member pointer lets one table drive both printing and parsing. Table order is the order
    // names appear in the text.
    bool PrinterState::*flag;
};
constexpr StateName kStateNames[] = {
    {"offline", &PrinterState::offline},
    {"cover-open", &PrinterState::coverOpen},
    {"paper-near-end", &PrinterState::paperNearEnd},
    {"paper-out", &PrinterState::paperOut},
    {"cutter-error", &PrinterState::cutterError},
    {"overheat", &PrinterState::overheat},
    {"unrecoverable", &PrinterState::unrecoverable},
    {"drawer-high", &PrinterState::drawerHigh},
    {"ignore", &PrinterState::ignore},
};

} // namespace

std::string printerStateText(const PrinterState &state)
{
    std::string text;
    for (const StateName &s : kStateNames) {
        if (!(state.*s.flag))
            continue;
        if (!text.empty())
            text += ',';
        text += s.name;
    }
    return text.empty() ? std::string("online") : text;
}

std::optional<PrinterState> parsePrinterState(std::string_view list)
{
    if (list.empty())
        return std::nullopt;
    PrinterState state;
    // The `<=` lets the piece after the last comma be handled, because a failed find is clamped to
    // the size. For "paper-out,drawer-high", the loop takes "paper-out", then "drawer-high", then
    // at is 22 and the loop stops. A trailing comma leaves an empty name, which matches no entry
    // and gives nullopt. A repeated name only sets its flag again.
    for (std::size_t at = 0; at <= list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        const std::string_view name = list.substr(at, comma - at);
        at = comma + 1;
        if (name == "online")
            continue;
        const auto *found = std::find_if(std::begin(kStateNames), std::end(kStateNames),
                                         [name](const StateName &s) { return s.name == name; });
        if (found == std::end(kStateNames))
            return std::nullopt;
        state.*found->flag = true;
    }
    return state;
}

std::uint8_t statusByte(const PrinterState &s, int n)
{
    const bool error = s.cutterError || s.overheat || s.unrecoverable;
    const bool offline = s.offline || s.coverOpen || s.paperOut || error;
    auto bit = [](bool on, unsigned mask) { return on ? mask : 0u; };
    // Example: with paperOut set and n = 4, the result is 0x12 | 0x0C | 0x60 = 0x7E. Any n outside
    // 1..4 returns 0x12.
    unsigned byte = 0x12; // bits 1 and 4 are always set
    switch (n) {
    case 1: byte |= bit(s.drawerHigh, 0x04) | bit(offline, 0x08); break;
    case 2: byte |= bit(s.coverOpen, 0x04) | bit(s.paperOut, 0x20) | bit(error, 0x40); break;
    case 3: byte |= bit(s.cutterError, 0x08) | bit(s.unrecoverable, 0x20) | bit(s.overheat, 0x40); break;
    case 4: byte |= bit(s.paperNearEnd || s.paperOut, 0x0C) | bit(s.paperOut, 0x60); break;
    default: break;
    }
    return static_cast<std::uint8_t>(byte);
}

PrinterModel::PrinterModel(const EepromWords &words) : m_words(words) {}

void PrinterModel::feed(std::span<const std::uint8_t> bytes, std::vector<Event> &out)
{
    for (const std::uint8_t b : bytes)
        takeByte(b, out);
}

void PrinterModel::takeByte(std::uint8_t byte, std::vector<Event> &out)
{
    // In download mode nothing is decoded, and no byte can end the mode from here.
    if (m_downloading) {
        ++m_downloadCount;
        m_downloadCrc = crc32(std::span(&byte, 1), m_downloadCrc);
        if (m_downloadCount % kDownloadProgressStep == 0)
            out.push_back({"DOWNLOAD " + std::to_string(m_downloadCount) + " bytes", {}});
        return;
    }
    m_command.push_back(byte);
    switch (classify()) {
    case Match::Incomplete:
        return;
    case Match::Complete:
        // The pending DATA run is logged first, so its line comes before the command's event in
        // `out`.
        flushData(out);
        execute(out);
        m_command.clear();
        return;
    case Match::NoMatch: {
        // Not a command after all: its first byte is data, and the rest may
        // still start one (ESC ESC j n is data ESC, then a read).
        const std::vector<std::uint8_t> rest(m_command.begin() + 1, m_command.end());
        const std::uint8_t first = m_command.front();
        m_command.clear();
        addData(first, out);
        // Each retry drops one leading byte, so the recursion ends. Its depth is bounded by the
        // longest command, nine bytes.
        for (const std::uint8_t b : rest)
            takeByte(b, out);
        return;
    }
    }
}

PrinterModel::Match PrinterModel::classify() const
{
    // m_command must be non-empty when this is called; takeByte always pushes a byte first.
    const std::vector<std::uint8_t> &c = m_command;
    const std::size_t n = c.size();
    auto sized = [n](std::size_t full) { return n < full ? Match::Incomplete : Match::Complete; };
    switch (c[0]) {
    case kLf:
        return Match::Complete;
    case kEsc:
        if (n == 1)
            return Match::Incomplete;
        if (c[1] == 0x6A)
            return sized(kReadSize);
        if (c[1] == 0x73)
            return sized(kWriteSize);
        return Match::NoMatch;
    case kDle:
        // Example: 10 04 05 is NoMatch at the third byte, so 10 becomes data and 04 05 are fed
        // again.
        if (n >= 2 && c[1] != kEot)
            return Match::NoMatch;
        if (n >= 3 && (c[2] < 1 || c[2] > 4))
            return Match::NoMatch;
        return sized(kStatusSize);
    case kGs:
        // Cut and self-test share their first byte, and the prefix check picks between them.
        if (isPrefixOf(c, kCut))
            return sized(kCut.size());
        if (isPrefixOf(c, kSelfTest))
            return sized(kSelfTest.size());
        return Match::NoMatch;
    case kFs:
        if (isPrefixOf(c, kDownloadPrefix))
            return sized(kDownloadSize);
        return Match::NoMatch;
    default:
        return Match::NoMatch;
    }
}

void PrinterModel::execute(std::vector<Event> &out)
{
    const std::vector<std::uint8_t> &c = m_command;
    // The code sits at offset 2 in a write (after ESC s) and at offset 4 in a download request
    // (after FS g 3 NUL). Only Complete commands reach here, so those bytes exist.
    auto codeOk = [&c](std::size_t at) { return std::equal(kAccessCode.begin(), kAccessCode.end(), c.begin() + static_cast<std::ptrdiff_t>(at)); };
    auto badCode = [&c](std::size_t at) {
        return "(bad access code " + hexBytes(std::span(c).subspan(at, kAccessCode.size())) + ")";
    };

    if (c[0] == kLf) {
        out.push_back({"FEED", {}});
    } else if (c[0] == kDle) {
        const int n = c[2];
        if (m_state.ignore) {
            out.push_back({"STATUS " + std::to_string(n) + " ignored", {}});
        } else {
            const std::vector<std::uint8_t> reply{statusByte(m_state, n)};
            out.push_back({"STATUS " + std::to_string(n) + " -> " + hexBytes(reply), reply});
        }
    } else if (c[0] == kGs && c.size() == kCut.size()) {
        out.push_back({"CUT", {}});
    } else if (c[0] == kGs) {
        out.push_back({"SELFTEST", {}});
    } else if (c[0] == kEsc && c[1] == 0x6A) {
        const std::uint16_t w = m_words[c[2] & 0x7F];
        const std::vector<std::uint8_t> reply{static_cast<std::uint8_t>(w & 0xFF),
                                              static_cast<std::uint8_t>(w >> 8)};
        out.push_back({"READ " + addressText(c[2]) + " -> " + hexBytes(reply), reply});
    } else if (c[0] == kEsc) {
        const std::uint8_t lo = c[6];
        const std::uint8_t hi = c[7];
        const std::uint8_t addr = c[8];
        const std::string what = addressText(addr) + " = " + hexByte(lo) + ' ' + hexByte(hi);
        // The code is checked before the ignore flag, so a wrong code is refused even while writes
        // are ignored.
        if (codeOk(2) && m_ignoreWrites) {
            out.push_back({"WRITE-IGNORED " + what, {}});
        } else if (codeOk(2)) {
            m_words[addr & 0x7F] = static_cast<std::uint16_t>(lo | (hi << 8));
            out.push_back({"WRITE " + what, {}});
        } else {
            out.push_back({"WRITE-REFUSED " + badCode(2) + ' ' + what, {}});
        }
    } else if (c[0] == kFs) {
        if (codeOk(4)) {
            // The counters restart here. Later bytes in the same feed call already take the
            // download branch of takeByte.
            m_downloading = true;
            m_downloadCount = 0;
            m_downloadCrc = 0;
            out.push_back({"DOWNLOAD-MODE", {}});
        } else {
            out.push_back({"DOWNLOAD-REFUSED " + badCode(4), {}});
        }
    }
}

void PrinterModel::addData(std::uint8_t byte, std::vector<Event> &out)
{
    m_data.push_back(byte);
    // A run is logged once it reaches 16 bytes. Shorter runs wait for a command, endDataRun or
    // finish to flush them.
    if (m_data.size() == kDataPerLine)
        flushData(out);
}

void PrinterModel::flushData(std::vector<Event> &out)
{
    if (m_data.empty())
        return;
    std::string text;
    for (const std::uint8_t b : m_data)
        text += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
    out.push_back({"DATA " + hexBytes(m_data) + "  \"" + text + '"', {}});
    m_data.clear();
}

void PrinterModel::endDataRun(std::vector<Event> &out)
{
    flushData(out);
}

void PrinterModel::endDownload(std::vector<Event> &out)
{
    if (!m_downloading)
        return;
    char crc[9];
    // Eight hex digits plus the terminating NUL fit in 9 bytes.
    std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(m_downloadCrc));
    out.push_back({"DOWNLOAD-END " + std::to_string(m_downloadCount) + " bytes crc32 " + crc, {}});
    m_downloading = false;
}

void PrinterModel::finish(std::vector<Event> &out)
{
    // The download summary comes first, then the data run, then any partial command. m_command
    // cannot grow while downloading, so it holds only bytes received before download mode began.
    endDownload(out);
    flushData(out);
    if (!m_command.empty()) {
        out.push_back({"INCOMPLETE " + hexBytes(m_command), {}});
        m_command.clear();
    }
}

} // namespace posmaint::sim
