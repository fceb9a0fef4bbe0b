#pragma once

// Backing up the configuration EEPROM to a text file, comparing a backup
// with the printer, and writing back the words that differ.
//
// The file is UTF-8 text that a person can read and a diff tool can compare:
//
//   # posmaint EEPROM backup, format 1
//   # model: TRX－KT20
//   # time: 2026-12-13T04:35:00Z
//   # version: 1.4.0
//   00：0000
//   01：0100
//   ...
//   7F：7F07
//
// Four header lines in this order, then 128 word lines in address order,
// each as the map page labels a word: the address, a full-width colon
// (U+FF1A), then the low and the high byte, two hexadecimal digits each
// (written upper case, read in either case). Every line ends in LF (CR LF is
// read too); nothing follows the last word. The model is named as the model
// list shows it; time and version are what the caller passed in.
//
// The printer functions run on a worker thread. Another thread may release
// or interrupt the port at any time: the call it is in ends at once and the
// run reports PortClosed.

#include "link/printer_model.h"
#include "link/read_all.h"
#include "platform/port/port.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace posmaint::link {

// The 128 words by address, each low | high << 8.
using EepromWords = std::array<std::uint16_t, kEepromWords>;

struct Backup {
    PrinterModel model = PrinterModel::KT10;
    std::string time;    // ISO 8601, "2026-12-13T04:35:00Z"
    std::string version; // the tool's
    EepromWords words{};
    bool operator==(const Backup &) const = default;
};

// The file's first line.
inline constexpr std::string_view kBackupTitle = "# posmaint EEPROM backup, format 1";

// The whole file. A control character in time or version (a line break
// would end the header line) is written as a blank, and a byte that is not
// UTF-8 as '?', so what is written always reads back.
[[nodiscard]] std::string formatBackup(const Backup &backup);

// "2026-12-13T04:35:00Z" (UTC, whole seconds), for Backup::time.
[[nodiscard]] std::string isoTimeUtc(std::chrono::sys_seconds time);

// Why a file is not a backup this tool can restore.
enum class BackupFault {
    None,
    NotUtf8,           // a line that is not UTF-8 text
    NotABackup,        // the first line is not kBackupTitle (an empty file too)
    BadHeader,         // a header line missing, out of order or empty
    UnknownModel,      // a model the list does not have
    BadLine,           // a word line not of the form "AA：LLHH"
    BadDigits,         // a character that is not a hexadecimal digit
    AddressOutOfRange, // an address above 7F
    DuplicateAddress,  // an address given before
    MissingWord,       // an address left out (also by a file that ends early)
    ExtraLine,         // anything after the 128th word
    TruncatedLine,     // the last line has no line break
};

struct ParseResult {
    // Only when the whole file is sound: never a part of one.
    std::optional<Backup> backup;
    BackupFault fault = BackupFault::None;
    int line = 0;     // of the first fault, from 1
    int address = -1; // the missing or repeated word's, else -1
    bool ok() const { return backup.has_value(); }
};

[[nodiscard]] ParseResult parseBackup(std::string_view text);

// For the technician: "备份文件第12行：缺少地址5A的数据!". Empty when ok.
[[nodiscard]] std::string backupFaultText(const ParseResult &result);

// Texts of backupFaultText().
namespace backup_texts {
inline constexpr std::string_view kLinePrefix = "备份文件第";
inline constexpr std::string_view kLineSuffix = "行：";
inline constexpr std::string_view kNotUtf8 = "不是UTF-8文本!";
inline constexpr std::string_view kNotABackup = "不是EEPROM备份文件!";
inline constexpr std::string_view kBadHeader = "文件头错误!";
inline constexpr std::string_view kUnknownModel = "未知的打印机型号!";
inline constexpr std::string_view kBadLine = "数据行格式错误!";
inline constexpr std::string_view kBadDigits = "十六进制数字错误!";
inline constexpr std::string_view kAddressOutOfRange = "地址超出范围!";
inline constexpr std::string_view kDuplicateAddress = "地址重复：";      // + address + "!"
inline constexpr std::string_view kMissingWordBefore = "缺少地址";      // + address
inline constexpr std::string_view kMissingWordAfter = "的数据!";
inline constexpr std::string_view kExtraLine = "多余的内容!";
inline constexpr std::string_view kTruncatedLine = "最后一行不完整!";
} // namespace backup_texts

// Whether the backup was taken from a printer of this model. Restoring
// another model's words is allowed; the window asks first.
[[nodiscard]] bool sameModel(const Backup &backup, const PrinterModelFacts &model);

// After each word, on the working thread: how many are done of how many.
using WordProgress = std::function<void(int done, int total)>;
// Asked before each word; true ends the run there.
using Cancelled = std::function<bool()>;

struct WordsReadResult {
    // As readAllWords reports it; Stopped when `cancelled` said so.
    ReadAllResult::Status status = ReadAllResult::Status::Failed;
    int count = 0;       // words read
    EepromWords words{}; // the first `count` of them as read, the rest 0
    bool done() const { return status == ReadAllResult::Status::Done; }
};

// All 128 words with the read-all of read_all.h (the model's command bytes
// and read-all window). Progress and cancel may be empty.
[[nodiscard]] WordsReadResult readPrinterWords(const std::shared_ptr<port::Port> &port,
                                               const PrinterModelFacts &model, const WordProgress &progress = {},
                                               const Cancelled &cancelled = {});

struct BackupResult {
    ReadAllResult::Status status = ReadAllResult::Status::Failed;
    int count = 0;                // words read
    std::optional<Backup> backup; // only when all 128 were read
};

// Reads the printer into a backup of `model`, stamped with `time` and
// `version`.
[[nodiscard]] BackupResult backupPrinter(const std::shared_ptr<port::Port> &port, const PrinterModelFacts &model,
                                         std::string time, std::string version, const WordProgress &progress = {},
                                         const Cancelled &cancelled = {});

struct WordDifference {
    int address = 0;
    std::uint16_t file = 0;    // the backup's value
    std::uint16_t printer = 0; // the printer's
    bool operator==(const WordDifference &) const = default;
};

struct CompareResult {
    std::vector<WordDifference> differences; // in address order
    bool same() const { return differences.empty(); }
};

[[nodiscard]] CompareResult compare(const Backup &backup, const EepromWords &printerWords);

struct RestoreResult {
    enum class Status {
        Done,       // every word written read back equal (also: none differed)
        NotEqual,   // all written, but some did not read back equal
        Failed,     // a write not taken in full, or no reply to a read-back
        PortClosed, // the port was released or interrupted under the run
        Cancelled,  // `cancelled` said so
    };
    Status status = Status::Failed;
    // Addresses whose write command went out whole, in the order written.
    std::vector<int> written;
    // Written words whose read-back differs: the backup's value and the one
    // read back.
    std::vector<WordDifference> notEqual;
    // Where a failed run stopped (its write or its read-back); -1 otherwise.
    int failedAt = -1;
    bool allEqual() const { return status == Status::Done; }
};

// Writes every word where the backup differs from `printerWords` (what the
// printer held when last read), in address order, each with the access code
// and its value exactly as backed up, and reads it back at once with the
// model's read command and single-read window. A write or a read-back that
// fails ends the run; a word that reads back different does not.
// The printer's `model` gives the read commands; the backup's own model is
// not checked (sameModel).
[[nodiscard]] RestoreResult restore(const std::shared_ptr<port::Port> &port, const PrinterModelFacts &model,
                                    const Backup &backup, const EepromWords &printerWords,
                                    const WordProgress &progress = {}, const Cancelled &cancelled = {});

} // namespace posmaint::link
