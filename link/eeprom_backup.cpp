/*
 * Turns the 128 EEPROM words into backup text and back, and drives the printer side: reading every
 * word, comparing with a backup and writing back the differences. formatBackup writes the title,
 * three header lines cleaned by headerValue, and one line per word. parseBackup walks the text
 * line by line, checking UTF-8 first, then the header by line number and the words against the
 * next expected address. It yields a Backup only when all 128 words arrive. readPrinterWords wraps
 * readAllWords with progress and cancellation, and restore writes each word that compare finds
 * different and reads it back at once.
 */
#include "link/eeprom_backup.h"

#include "link/eeprom_protocol.h"
#include "link/hex_codec.h"

#include <cstdio>

namespace posmaint::link {

namespace {

constexpr std::string_view kModelKey = "# model:";
constexpr std::string_view kTimeKey = "# time:";
constexpr std::string_view kVersionKey = "# version:";
constexpr std::string_view kColon = "："; // U+FF1A, as the map page's labels
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr int kHeaderLines = 4;

// Splits and joins a word as low | high << 8: 0x077F has low 0x7F and high 0x07, and the file
// writes it as "7F07".
constexpr std::uint8_t lowOf(std::uint16_t word) { return static_cast<std::uint8_t>(word & 0xFF); }
constexpr std::uint8_t highOf(std::uint16_t word) { return static_cast<std::uint8_t>(word >> 8); }
constexpr std::uint16_t wordOf(std::uint8_t low, std::uint8_t high)
{
    return static_cast<std::uint16_t>(low | (high << 8));
}

// The length of the UTF-8 sequence at the start of `s`, 0 when it is not
// one (overlong forms, surrogates and values beyond U+10FFFF included).
std::size_t utf8SequenceLength(std::string_view s)
{
    const auto byte = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // Callers pass a non-empty view, since s[0] is read unchecked.
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char min = 0x80;
    unsigned char max = 0xBF;
    // C0 and C1 are left out because they could only start overlong two-byte forms; for example C3
    // A9 gives length 2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            min = 0xA0; // overlong
        if (lead == 0xED)
            max = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            min = 0x90; // overlong
        if (lead == 0xF4)
            max = 0x8F; // beyond U+10FFFF
    } else {
        return 0;
    }
    // The size test comes first, so no byte past the end is read; only the second byte's range
    // depends on the lead, and later bytes are plain continuation bytes 80 to BF.
    if (s.size() < length || byte(1) < min || byte(1) > max)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    }
    return length;
}

// An empty view counts as UTF-8.
bool isUtf8(std::string_view s)
{
    while (!s.empty()) {
        const std::size_t length = utf8SequenceLength(s);
        if (length == 0)
            return false;
        s.remove_prefix(length);
    }
    return true;
}

std::string_view trimBlanks(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// One header value as it can be written and read back: control characters
// become blanks, bytes outside UTF-8 '?', and blanks at either end go (the
// reader trims them).
std::string headerValue(std::string_view value)
{
    std::string out;
    while (!value.empty()) {
        const std::size_t length = utf8SequenceLength(value);
        if (length == 0) {
            out += '?';
            value.remove_prefix(1);
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(value.front());
        // Tab, CR and LF become blanks, so "1.4\n" becomes "1.4 " and then "1.4" after trimming.
        if (length == 1 && (c < 0x20 || c == 0x7F))
            out += ' ';
        else
            out.append(value.substr(0, length));
        value.remove_prefix(length);
    }
    // Trimming here matches the trim in headerField, so the value reads back unchanged.
    return std::string(trimBlanks(out));
}

void appendHeaderLine(std::string &out, std::string_view key, std::string_view value)
{
    out.append(key);
    const std::string clean = headerValue(value);
    if (!clean.empty()) {
        out += ' ';
        out += clean;
    }
    out += '\n';
}

// The value after `key` in a header line, blanks trimmed; nullopt when the
// line is not that key's.
std::optional<std::string_view> headerField(std::string_view line, std::string_view key)
{
    if (!line.starts_with(key))
        return std::nullopt;
    return trimBlanks(line.substr(key.size()));
}

struct WordLine {
    BackupFault fault = BackupFault::None;
    int address = 0;
    std::uint16_t value = 0;
};

WordLine parseWordLine(std::string_view line)
{
    // Two address digits, the three UTF-8 bytes of the full-width colon and four digits make nine
    // bytes; "7F：7F07" gives address 0x7F and word 0x077F.
    if (line.size() != 2 + kColon.size() + 4 || line.substr(2, kColon.size()) != kColon)
        return {BackupFault::BadLine};
    const std::optional<std::uint8_t> address = parseHexByte(line.substr(0, 2));
    const std::optional<std::uint8_t> low = parseHexByte(line.substr(2 + kColon.size(), 2));
    const std::optional<std::uint8_t> high = parseHexByte(line.substr(4 + kColon.size(), 2));
    if (!address || !low || !high)
        return {BackupFault::BadDigits};
    // Two valid hex digits can still name 80 to FF, which lies past the last word.
    if (*address >= kEepromWords)
        return {BackupFault::AddressOutOfRange};
    return {BackupFault::None, *address, wordOf(*low, *high)};
}

// An exact match on the list text, which formatBackup writes on the model line.
const PrinterModelFacts *modelByListText(std::string_view text)
{
    for (const PrinterModelFacts &facts : printerModels()) {
        if (facts.listText == text)
            return &facts;
    }
    return nullptr;
}

} // namespace

std::string formatBackup(const Backup &backup)
{
    std::string out;
    // Each word line takes ten bytes (two digits, a three-byte colon, four digits and LF), so
    // twelve leaves slack.
    out.reserve(256 + std::size_t(kEepromWords) * 12);
    out.append(kBackupTitle);
    out += '\n';
    appendHeaderLine(out, kModelKey, printerModelFacts(backup.model).listText);
    appendHeaderLine(out, kTimeKey, backup.time);
    appendHeaderLine(out, kVersionKey, backup.version);
    for (int address = 0; address < kEepromWords; ++address) {
        const std::uint16_t word = backup.words[std::size_t(address)];
        out += hexByte(std::uint8_t(address), true);
        out.append(kColon);
        out += hexByte(lowOf(word), true);
        out += hexByte(highOf(word), true);
        out += '\n';
    }
    return out;
}

std::string isoTimeUtc(std::chrono::sys_seconds time)
{
    // Flooring to whole days keeps the hour, minute and second in range for times before 1970 too.
    const auto day = std::chrono::floor<std::chrono::days>(time);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss clock(time - day);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()), int(clock.hours().count()), int(clock.minutes().count()),
                  int(clock.seconds().count()));
    return text;
}

ParseResult parseBackup(std::string_view text)
{
    int lineNumber = 0;
    // Captures lineNumber by reference, so each fault reports the line being read when it is
    // raised.
    const auto fail = [&lineNumber](BackupFault fault, int address = -1) {
        return ParseResult{std::nullopt, fault, lineNumber, address};
    };
    if (text.starts_with(kByteOrderMark))
        text.remove_prefix(kByteOrderMark.size());

    Backup backup;
    int next = 0; // the address the next word line must have
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Consumes the line together with its LF, or the rest of the text when there is no LF.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (end == std::string_view::npos) {
            // A file cut short ends in the middle of a line.
            return fail(lineNumber > kHeaderLines && next == kEepromWords ? BackupFault::ExtraLine
                                                                           : BackupFault::TruncatedLine);
        }
        // Only one trailing CR is dropped, so a CR LF file reads the same as an LF one.
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // UTF-8 is checked before anything else, so a bad byte in a word line reports NotUtf8
        // rather than BadLine.
        if (!isUtf8(line))
            return fail(BackupFault::NotUtf8);

        if (lineNumber == 1) {
            if (line != kBackupTitle)
                return fail(BackupFault::NotABackup);
        } else if (lineNumber == 2) {
            const std::optional<std::string_view> model = headerField(line, kModelKey);
            // Only the model must be non-empty; time and version may be empty.
            if (!model || model->empty())
                return fail(BackupFault::BadHeader);
            const PrinterModelFacts *facts = modelByListText(*model);
            if (!facts)
                return fail(BackupFault::UnknownModel);
            backup.model = facts->model;
        } else if (lineNumber == 3) {
            const std::optional<std::string_view> time = headerField(line, kTimeKey);
            if (!time)
                return fail(BackupFault::BadHeader);
            backup.time = *time;
        } else if (lineNumber == 4) {
            const std::optional<std::string_view> version = headerField(line, kVersionKey);
            if (!version)
                return fail(BackupFault::BadHeader);
            backup.version = *version;
        } else {
            // Tested before parsing, so any line after the 128th word is ExtraLine, even a
            // well-formed one.
            if (next == kEepromWords)
                return fail(BackupFault::ExtraLine);
            const WordLine word = parseWordLine(line);
            if (word.fault != BackupFault::None)
                return fail(word.fault);
            // Words are accepted strictly in order, so a lower address was already given; a higher
            // one means a skipped word. After 00 and 01, a line for 03 reports MissingWord at 02.
            if (word.address < next)
                return fail(BackupFault::DuplicateAddress, word.address);
            if (word.address > next)
                return fail(BackupFault::MissingWord, next);
            backup.words[std::size_t(next)] = word.value;
            ++next;
        }
    }
    // The file ended early: the fault is on the line that is not there.
    ++lineNumber;
    if (lineNumber == 1)
        return fail(BackupFault::NotABackup);
    if (lineNumber <= kHeaderLines)
        return fail(BackupFault::BadHeader);
    if (next < kEepromWords)
        return fail(BackupFault::MissingWord, next);
    return {std::move(backup), BackupFault::None, 0, -1};
}

std::string backupFaultText(const ParseResult &result)
{
    using namespace backup_texts;
    std::string_view reason;
    // Only DuplicateAddress and MissingWord set an address, so every other fault adds no address
    // text.
    std::string address = result.address >= 0 ? hexByte(std::uint8_t(result.address), true) : std::string();
    switch (result.fault) {
    case BackupFault::None:
        return {};
    case BackupFault::NotUtf8: reason = kNotUtf8; break;
    case BackupFault::NotABackup: reason = kNotABackup; break;
    case BackupFault::BadHeader: reason = kBadHeader; break;
    case BackupFault::UnknownModel: reason = kUnknownModel; break;
    case BackupFault::BadLine: reason = kBadLine; break;
    case BackupFault::BadDigits: reason = kBadDigits; break;
    case BackupFault::AddressOutOfRange: reason = kAddressOutOfRange; break;
    case BackupFault::ExtraLine: reason = kExtraLine; break;
    case BackupFault::TruncatedLine: reason = kTruncatedLine; break;
    case BackupFault::DuplicateAddress:
        reason = kDuplicateAddress;
        address += '!';
        break;
    case BackupFault::MissingWord:
        reason = kMissingWordBefore;
        address += kMissingWordAfter;
        break;
    }
    std::string text(kLinePrefix);
    text += std::to_string(result.line);
    text += kLineSuffix;
    text += reason;
    text += address;
    return text;
}

// Only the model is compared; time, version and words play no part.
bool sameModel(const Backup &backup, const PrinterModelFacts &model) { return backup.model == model.model; }

WordsReadResult readPrinterWords(const std::shared_ptr<port::Port> &port, const PrinterModelFacts &model,
                                 const WordProgress &progress, const Cancelled &cancelled)
{
    WordsReadResult result;
    // This covers the first word; the callback below checks after each later word.
    if (cancelled && cancelled()) {
        result.status = ReadAllResult::Status::Stopped;
        return result;
    }
    // Each word is stored at its own address and reported as address + 1 of 128; the callback
    // returns false only when cancelled says so before the last word.
    const ReadAllResult all = readAllWords(port, model, [&](int address, std::uint8_t low, std::uint8_t high) {
        result.words[std::size_t(address)] = wordOf(low, high);
        if (progress)
            progress(address + 1, kEepromWords);
        // Nothing is left to cancel after the last word.
        return address + 1 == kEepromWords || !cancelled || !cancelled();
    });
    result.status = all.status;
    result.count = all.words;
    return result;
}

BackupResult backupPrinter(const std::shared_ptr<port::Port> &port, const PrinterModelFacts &model,
                           std::string time, std::string version, const WordProgress &progress,
                           const Cancelled &cancelled)
{
    const WordsReadResult read = readPrinterWords(port, model, progress, cancelled);
    BackupResult result{read.status, read.count, std::nullopt};
    // A read that did not finish gives only its status and count, never a partial Backup.
    if (read.done())
        result.backup = Backup{model.model, std::move(time), std::move(version), read.words};
    return result;
}

CompareResult compare(const Backup &backup, const EepromWords &printerWords)
{
    CompareResult result;
    // Walking every address upward keeps differences in address order.
    for (int address = 0; address < kEepromWords; ++address) {
        const std::uint16_t file = backup.words[std::size_t(address)];
        const std::uint16_t printer = printerWords[std::size_t(address)];
        if (file != printer)
            result.differences.push_back({address, file, printer});
    }
    return result;
}

RestoreResult restore(const std::shared_ptr<port::Port> &port, const PrinterModelFacts &model,
                      const Backup &backup, const EepromWords &printerWords, const WordProgress &progress,
                      const Cancelled &cancelled)
{
    using Status = RestoreResult::Status;
    RestoreResult result;
    // Only differing words are written; when none differ the loop is skipped and the status is
    // Done.
    const std::vector<WordDifference> toWrite = compare(backup, printerWords).differences;
    const int total = int(toWrite.size());
    const auto failAt = [&](int address) {
        // A released port turns any failure into PortClosed, whichever step failed.
        result.status = port && port->isReleased() ? Status::PortClosed : Status::Failed;
        result.failedAt = address;
        return result;
    };
    // A word that cannot be read back is not written: on a port without
    // input nothing could be checked.
    if (total > 0 && (!port || !port->hasInput()))
        return failAt(toWrite.front().address);

    int done = 0;
    for (const WordDifference &word : toWrite) {
        if (cancelled && cancelled()) {
            result.status = Status::Cancelled;
            return result;
        }
        const auto address = std::uint8_t(word.address);
        // Written exactly as backed up: values of 80 and above included,
        // which the map page's single write refuses as typed input.
        if (!sendWriteCommand(port, lowOf(word.file), highOf(word.file), address))
            return failAt(word.address);
        // Recorded once the write goes out, before the read-back, so a word whose read-back fails
        // is still listed as written.
        result.written.push_back(word.address);
        // The read-back uses the printer model's command byte for this address, not the backup's
        // model.
        if (!sendReadCommand(port, model.readCommandByte(address)))
            return failAt(word.address);
        // The port is not null here, because the check above returns for a null port whenever a
        // word is to be written.
        const Reply reply = readReply(*port, model.readWindow);
        if (reply.status != Reply::Status::Ok)
            return failAt(word.address);
        const std::uint16_t readBack = wordOf(reply.low, reply.high);
        // A mismatch is recorded and the run goes on; only a failed write or read-back stops it.
        if (readBack != word.file)
            result.notEqual.push_back({word.address, word.file, readBack});
        ++done;
        if (progress)
            progress(done, total);
    }
    // NotEqual once any written word read back different, even if every later word matched.
    result.status = result.notEqual.empty() ? Status::Done : Status::NotEqual;
    return result;
}

} // namespace posmaint::link
