#include "sim/printer_model.h"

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
constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kFs = 0x1C;
constexpr std::uint8_t kGs = 0x1D;

constexpr std::array<std::uint8_t, 4> kCut{kGs, 0x56, 0x42, 0x00};
constexpr std::array<std::uint8_t, 7> kSelfTest{kGs, 0x28, 0x41, 0x02, 0x00, 0x00, 0x02};
constexpr std::array<std::uint8_t, 4> kDownloadPrefix{kFs, 0x67, 0x33, 0x00};
constexpr std::size_t kReadSize = 3;     // ESC j n
constexpr std::size_t kWriteSize = 9;    // ESC s code(4) lo hi addr
constexpr std::size_t kDownloadSize = 8; // FS g 3 NUL code(4)
constexpr std::size_t kDataPerLine = 16;
constexpr std::uint64_t kDownloadProgressStep = 1024;

std::string hexByte(std::uint8_t byte)
{
    static constexpr char digits[] = "0123456789abcdef";
    return {digits[byte >> 4], digits[byte & 0x0F]};
}

// "02", or "82 (02)" when the high bit was set and masked off.
std::string addressText(std::uint8_t sent)
{
    const auto word = static_cast<std::uint8_t>(sent & 0x7F);
    std::string text = hexByte(sent);
    if (word != sent)
        text += " (" + hexByte(word) + ")";
    return text;
}

template <std::size_t N>
bool isPrefixOf(const std::vector<std::uint8_t> &bytes, const std::array<std::uint8_t, N> &literal)
{
    const std::size_t n = std::min(bytes.size(), N);
    return std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n), literal.begin());
}

} // namespace

EepromWords factoryEeprom()
{
    EepromWords words{};
    for (int a = 0; a < kEepromWords; ++a)
        words[static_cast<std::size_t>(a)] = static_cast<std::uint16_t>(a | ((a / 16) << 8));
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
    for (const std::uint16_t w : words) {
        image.push_back(static_cast<std::uint8_t>(w & 0xFF));
        image.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    return image;
}

bool eepromFromImage(std::span<const std::uint8_t> image, EepromWords &words, std::string *error)
{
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

namespace {

// Follows symbolic links to the name they end at, which need not exist yet.
// `st` is that name's lstat, or nullopt when there is nothing by that name.
bool resolveLinks(std::filesystem::path path, std::filesystem::path &target, std::optional<struct stat> &st,
                  std::string &why)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            if (errno != ENOENT) {
                why = path.string() + ": " + std::strerror(errno);
                return false;
            }
            target = path;
            st.reset();
            return true;
        }
        if (!S_ISLNK(info.st_mode)) {
            target = path;
            st = info;
            return true;
        }
        std::error_code ec;
        const std::filesystem::path next = std::filesystem::read_symlink(path, ec);
        if (ec) {
            why = path.string() + ": " + ec.message();
            return false;
        }
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    why = path.string() + ": " + std::strerror(ELOOP);
    return false;
}

bool writeAll(int fd, const std::vector<std::uint8_t> &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

bool writeEepromFile(const std::string &path, const EepromWords &words, std::string *error)
{
    auto fail = [error](const std::string &why) {
        if (error)
            *error = why;
        return false;
    };
    std::filesystem::path resolved;
    std::optional<struct stat> existing;
    std::string why;
    if (!resolveLinks(path, resolved, existing, why))
        return fail(why);
    const std::string target = resolved.string();
    const std::string named = target == path ? path : path + " -> " + target;
    if (existing && !S_ISREG(existing->st_mode))
        return fail(named + ": not a regular file, nothing saved");

    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = target + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return fail(temporary + ": " + std::strerror(errno));
    if (existing)
        (void)::fchmod(fd, existing->st_mode & 07777); // the image keeps its permissions
    const bool written = writeAll(fd, eepromImage(words)) && ::fsync(fd) == 0;
    const int writeError = errno;
    if (::close(fd) != 0 || !written) {
        const int reported = written ? errno : writeError;
        ::unlink(temporary.c_str());
        return fail(temporary + ": " + std::strerror(reported));
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int reported = errno;
        ::unlink(temporary.c_str());
        return fail(named + ": " + std::strerror(reported));
    }
    // The rename itself survives a crash once the folder is synced.
    const std::string folder = resolved.has_parent_path() ? resolved.parent_path().string() : std::string(".");
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return true;
}

std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc)
{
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

PrinterModel::PrinterModel(const EepromWords &words) : m_words(words) {}

void PrinterModel::feed(std::span<const std::uint8_t> bytes, std::vector<Event> &out)
{
    for (const std::uint8_t b : bytes)
        takeByte(b, out);
}

void PrinterModel::takeByte(std::uint8_t byte, std::vector<Event> &out)
{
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
        for (const std::uint8_t b : rest)
            takeByte(b, out);
        return;
    }
    }
}

PrinterModel::Match PrinterModel::classify() const
{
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
    case kGs:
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
    auto codeOk = [&c](std::size_t at) { return std::equal(kAccessCode.begin(), kAccessCode.end(), c.begin() + static_cast<std::ptrdiff_t>(at)); };
    auto badCode = [&c](std::size_t at) {
        return "(bad access code " + hexBytes(std::span(c).subspan(at, kAccessCode.size())) + ")";
    };

    if (c[0] == kLf) {
        out.push_back({"FEED", {}});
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
        if (codeOk(2)) {
            m_words[addr & 0x7F] = static_cast<std::uint16_t>(lo | (hi << 8));
            out.push_back({"WRITE " + what, {}});
        } else {
            out.push_back({"WRITE-REFUSED " + badCode(2) + ' ' + what, {}});
        }
    } else if (c[0] == kFs) {
        if (codeOk(4)) {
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
    std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(m_downloadCrc));
    out.push_back({"DOWNLOAD-END " + std::to_string(m_downloadCount) + " bytes crc32 " + crc, {}});
    m_downloading = false;
}

void PrinterModel::finish(std::vector<Event> &out)
{
    endDownload(out);
    flushData(out);
    if (!m_command.empty()) {
        out.push_back({"INCOMPLETE " + hexBytes(m_command), {}});
        m_command.clear();
    }
}

} // namespace posmaint::sim
