// The backup file: writing, reading back, refusing what is not a whole
// backup; comparing a backup with the printer's words.

#include "link/eeprom_backup.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <ostream>
#include <functional>
#include <string>

namespace posmaint::link {
// Readable failures.
void PrintTo(const WordDifference &d, std::ostream *os)
{
    char text[40];
    std::snprintf(text, sizeof text, "{%02X file %04X printer %04X}", d.address, d.file, d.printer);
    *os << text;
}

namespace {

Backup sampleBackup(PrinterModel model = PrinterModel::KT20)
{
    Backup b;
    b.model = model;
    b.time = "2026-12-13T04:35:00Z";
    b.version = "1.4.0";
    // Every byte value once: 00 to 7F as low bytes, 80 to FF as high bytes.
    for (int a = 0; a < kEepromWords; ++a)
        b.words[std::size_t(a)] = std::uint16_t(a | ((a + 0x80) << 8));
    return b;
}

// The sample written out, split into its lines (each without its LF).
std::vector<std::string> sampleLines()
{
    std::vector<std::string> lines;
    const std::string text = formatBackup(sampleBackup());
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    return lines;
}

std::string joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += line + '\n';
    return text;
}

TEST(BackupFile, WritesTheHeaderAndOneMapLabelPerWord)
{
    Backup b = sampleBackup();
    b.words[0x00] = 0xFF0A;
    b.words[0x0F] = 0x000F;
    const std::string text = formatBackup(b);
    EXPECT_TRUE(text.starts_with("# posmaint EEPROM backup, format 1\n"
                                 "# model: TRX－KT20\n"
                                 "# time: 2026-12-13T04:35:00Z\n"
                                 "# version: 1.4.0\n"
                                 "00：0AFF\n"))
        << text.substr(0, 200);
    EXPECT_NE(text.find("\n0F：0F00\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\n7E：7EFE\n7F：7FFF\n"));
    EXPECT_EQ(sampleLines().size(), 4u + 128u);
}

TEST(BackupFile, EveryModelAndValueReadsBackAsWritten)
{
    for (const PrinterModelFacts &model : printerModels()) {
        const Backup b = sampleBackup(model.model);
        const ParseResult parsed = parseBackup(formatBackup(b));
        ASSERT_TRUE(parsed.ok()) << model.listText << ": " << backupFaultText(parsed);
        EXPECT_EQ(*parsed.backup, b) << model.listText;
        EXPECT_EQ(parsed.fault, BackupFault::None);
    }
}

TEST(BackupFile, HeaderValuesThatCouldBreakTheFileAreWrittenSoTheyReadBack)
{
    const struct {
        std::string time, version;
        std::string readTime, readVersion;
    } cases[] = {
        {"2026-12-13T04:35:00+08:00", "1.4.0 (测试版)", "2026-12-13T04:35:00+08:00", "1.4.0 (测试版)"},
        {"", "", "", ""},
        {"2026-12-13\nT04:35", "1.4\r\n# model: TRX－HM50", "2026-12-13 T04:35", "1.4  # model: TRX－HM50"},
        {"  padded\t", "\xFF\xFEv1\x7F", "padded", "??v1"},
    };
    for (const auto &c : cases) {
        Backup b = sampleBackup();
        b.time = c.time;
        b.version = c.version;
        const ParseResult parsed = parseBackup(formatBackup(b));
        ASSERT_TRUE(parsed.ok()) << c.version << ": " << backupFaultText(parsed);
        EXPECT_EQ(parsed.backup->time, c.readTime);
        EXPECT_EQ(parsed.backup->version, c.readVersion);
        EXPECT_EQ(parsed.backup->words, b.words);
    }
}

TEST(BackupFile, ReadsWhatEditorsAndOtherSystemsMakeOfIt)
{
    const Backup b = sampleBackup();
    std::vector<std::string> lower = sampleLines();
    for (std::size_t i = 4; i < lower.size(); ++i) {
        for (char &c : lower[i])
            c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    std::string crlf;
    for (const std::string &line : sampleLines())
        crlf += line + "\r\n";
    const struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"CR LF line ends", crlf},
        {"byte order mark", "\xEF\xBB\xBF" + formatBackup(b)},
        {"lower-case digits", joined(lower)},
    };
    for (const auto &c : cases) {
        const ParseResult parsed = parseBackup(c.text);
        ASSERT_TRUE(parsed.ok()) << c.name << ": " << backupFaultText(parsed);
        EXPECT_EQ(*parsed.backup, b) << c.name;
    }
}

// Line n of the file is lines[n - 1]: word a is lines[a + 4], line a + 5.
constexpr std::size_t wordAt(int address) { return std::size_t(address + 4); }

TEST(BackupFile, RefusesAnyFileThatIsNotOneWholeBackup)
{
    using F = BackupFault;
    using Edit = std::function<void(std::vector<std::string> &)>;
    const struct {
        const char *name;
        Edit edit;
        F fault;
        int line;
        int address = -1;
    } cases[] = {
        {"empty file", [](auto &l) { l.clear(); }, F::NotABackup, 1},
        {"another title", [](auto &l) { l[0] = "# posmaint EEPROM backup, format 2"; }, F::NotABackup, 1},
        {"words without header", [](auto &l) { l.erase(l.begin(), l.begin() + 4); }, F::NotABackup, 1},
        {"header cut after the title", [](auto &l) { l.resize(1); }, F::BadHeader, 2},
        {"header cut after the time", [](auto &l) { l.resize(3); }, F::BadHeader, 4},
        {"model line missing", [](auto &l) { l.erase(l.begin() + 1); }, F::BadHeader, 2},
        {"model empty", [](auto &l) { l[1] = "# model: "; }, F::BadHeader, 2},
        {"unknown model", [](auto &l) { l[1] = "# model: TRX－KT99"; }, F::UnknownModel, 2},
        {"model in ASCII", [](auto &l) { l[1] = "# model: TRX-KT20"; }, F::UnknownModel, 2},
        {"time and version swapped", [](auto &l) { std::swap(l[2], l[3]); }, F::BadHeader, 3},
        {"version line missing", [](auto &l) { l.erase(l.begin() + 3); }, F::BadHeader, 4},
        {"header values not UTF-8", [](auto &l) { l[3] = "# version: \xC0\xAF"; }, F::NotUtf8, 4},
        {"saved as GBK", [](auto &l) { l[wordAt(9)] = "09\xA3\xBA" "0900"; }, F::NotUtf8, 14},
        {"ASCII colon", [](auto &l) { l[wordAt(9)] = "09:0900"; }, F::BadLine, 14},
        {"blank between bytes", [](auto &l) { l[wordAt(9)] = "09：09 00"; }, F::BadLine, 14},
        {"trailing blank", [](auto &l) { l[wordAt(9)] += ' '; }, F::BadLine, 14},
        {"blank line among words", [](auto &l) { l.insert(l.begin() + 20, ""); }, F::BadLine, 21},
        {"comment among words", [](auto &l) { l.insert(l.begin() + 20, "# note"); }, F::BadLine, 21},
        {"three-digit value", [](auto &l) { l[wordAt(9)] = "09：090"; }, F::BadLine, 14},
        {"bad digit in a value", [](auto &l) { l[wordAt(0x40)] = "40：8G00"; }, F::BadDigits, 69},
        {"bad digit in an address", [](auto &l) { l[wordAt(0x40)] = "4O：8000"; }, F::BadDigits, 69},
        {"sign for a digit", [](auto &l) { l[wordAt(0x40)] = "40：+F00"; }, F::BadDigits, 69},
        {"address out of range", [](auto &l) { l[wordAt(0x7F)] = "80：0000"; }, F::AddressOutOfRange, 132},
        {"duplicate address", [](auto &l) { l[wordAt(0x21)] = "20：1234"; }, F::DuplicateAddress, 38, 0x20},
        {"word left out", [](auto &l) { l.erase(l.begin() + std::ptrdiff_t(wordAt(0x21))); }, F::MissingWord, 38,
         0x21},
        {"words out of order", [](auto &l) { std::swap(l[wordAt(3)], l[wordAt(4)]); }, F::MissingWord, 8, 3},
        {"last words missing", [](auto &l) { l.resize(wordAt(0x70)); }, F::MissingWord, 117, 0x70},
        {"header only", [](auto &l) { l.resize(4); }, F::MissingWord, 5, 0},
        {"extra word", [](auto &l) { l.push_back("00：0000"); }, F::ExtraLine, 133},
        {"blank line at the end", [](auto &l) { l.push_back(""); }, F::ExtraLine, 133},
    };
    for (const auto &c : cases) {
        std::vector<std::string> lines = sampleLines();
        c.edit(lines);
        const ParseResult parsed = parseBackup(joined(lines));
        EXPECT_FALSE(parsed.ok()) << c.name;
        EXPECT_FALSE(parsed.backup.has_value()) << c.name;
        EXPECT_EQ(parsed.fault, c.fault) << c.name;
        EXPECT_EQ(parsed.line, c.line) << c.name;
        EXPECT_EQ(parsed.address, c.address) << c.name;
    }
}

TEST(BackupFile, AFileCutShortIsRefusedOnItsLastLine)
{
    const std::string whole = formatBackup(sampleBackup());
    const struct {
        const char *name;
        std::string text;
        BackupFault fault;
        int line;
    } cases[] = {
        {"no line break after the last word", whole.substr(0, whole.size() - 1), BackupFault::TruncatedLine, 132},
        {"cut inside the last word", whole.substr(0, whole.size() - 3), BackupFault::TruncatedLine, 132},
        {"cut inside the full-width colon", whole.substr(0, whole.find("40：") + 3), BackupFault::TruncatedLine, 69},
        {"cut inside the header", whole.substr(0, 40), BackupFault::TruncatedLine, 2},
        {"text after the last line break", whole + "00：00", BackupFault::ExtraLine, 133},
    };
    for (const auto &c : cases) {
        const ParseResult parsed = parseBackup(c.text);
        EXPECT_FALSE(parsed.ok()) << c.name;
        EXPECT_EQ(parsed.fault, c.fault) << c.name;
        EXPECT_EQ(parsed.line, c.line) << c.name;
    }
}

TEST(BackupFile, SaysWhereAndWhatIsWrong)
{
    const struct {
        ParseResult result;
        std::string text;
    } cases[] = {
        {{std::nullopt, BackupFault::MissingWord, 38, 0x5A}, "备份文件第38行：缺少地址5A的数据!"},
        {{std::nullopt, BackupFault::DuplicateAddress, 12, 0x07}, "备份文件第12行：地址重复：07!"},
        {{std::nullopt, BackupFault::BadDigits, 69, -1}, "备份文件第69行：十六进制数字错误!"},
        {{std::nullopt, BackupFault::NotABackup, 1, -1}, "备份文件第1行：不是EEPROM备份文件!"},
        {parseBackup(formatBackup(sampleBackup())), ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(backupFaultText(c.result), c.text);
}

TEST(BackupFile, TimeStampIsIso8601InUtc)
{
    using namespace std::chrono;
    const struct {
        sys_seconds time;
        const char *text;
    } cases[] = {
        {sys_days{2026y / December / 13} + 4h + 35min + 7s, "2026-12-13T04:35:07Z"},
        {sys_days{2000y / February / 29} + 23h + 59min + 59s, "2000-02-29T23:59:59Z"},
        {sys_seconds{}, "1970-01-01T00:00:00Z"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isoTimeUtc(c.time), c.text);
}

TEST(BackupCompare, ListsEveryDifferingWordWithBothValues)
{
    const Backup b = sampleBackup();
    EXPECT_TRUE(compare(b, b.words).same());

    EepromWords now = b.words;
    now[0x00] ^= 0x0100;  // high byte only
    now[0x41] ^= 0x0001;  // low byte only
    now[0x7F] = 0xFFFF;
    const CompareResult result = compare(b, now);
    EXPECT_FALSE(result.same());
    const std::vector<WordDifference> expected{
        {0x00, b.words[0x00], now[0x00]},
        {0x41, b.words[0x41], now[0x41]},
        {0x7F, b.words[0x7F], 0xFFFF},
    };
    EXPECT_EQ(result.differences, expected);
}

TEST(BackupCompare, KnowsABackupOfAnotherModel)
{
    for (const PrinterModelFacts &backedUp : printerModels()) {
        for (const PrinterModelFacts &connected : printerModels())
            EXPECT_EQ(sameModel(sampleBackup(backedUp.model), connected), backedUp.row == connected.row);
    }
}

} // namespace
} // namespace posmaint::link
