// The decoder and the configuration words, without a pty.

#include "sim/printer_model.h"
#include "tests/sim/test_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <sys/stat.h>

namespace posmaint::sim {
namespace {

using namespace test;

// Result of one decoded session; the defaulted == lets a split run be compared with the
// whole-stream run in a single check.
struct Decoded {
    std::vector<std::string> lines;
    // Reply bytes of all events joined in order, so the split checks compare what went back to the
    // host, not which event carried it.
    Bytes replies;
    bool operator==(const Decoded &) const = default;
};

// Feeds the pieces one after the other and ends the session.
Decoded decode(const std::vector<std::span<const std::uint8_t>> &pieces)
{
    // A fresh model for each call, so nothing left over from one split can reach the next.
    PrinterModel model;
    std::vector<Event> events;
    for (const auto &piece : pieces)
        model.feed(piece, events);
    // Without this call a trailing data run or a half-received command would give no event, as in
    // the case that ends in "INCOMPLETE 1b 73 51".
    model.finish(events);
    Decoded d;
    for (const Event &e : events) {
        d.lines.push_back(e.line);
        d.replies.insert(d.replies.end(), e.reply.begin(), e.reply.end());
    }
    return d;
}

// One stream of input bytes with the lines and reply bytes it must give when decoded whole.
struct DecodeCase {
    const char *name;
    Bytes input;
    std::vector<std::string> lines;
    Bytes replies;
};

// An access code the model refuses; it comes back verbatim in the REFUSED lines below.
const Bytes kBadCode{0x51, 0x44, 0xA7, 0xC4};

// Word 02 reads 6e 00, which is 0x006E = 110 with the low byte first, the factory value EepromTest
// checks. An address with the high bit set names the word of its low seven bits: 0x82 & 0x7F =
// 0x02 and 0xFF & 0x7F = 0x7F. In download mode the count is "x\n" (2 bytes) plus the three bytes
// of readCommand (ESC j n), 5 in all. A 20-byte run is logged as 16 + 4.
const DecodeCase kDecodeCases[] = {
    {"feed", {0x0A}, {"FEED"}, {}},
    {"cut", {0x1D, 0x56, 0x42, 0x00}, {"CUT"}, {}},
    {"self-test", {0x1D, 0x28, 0x41, 0x02, 0x00, 0x00, 0x02}, {"SELFTEST"}, {}},
    {"read", readCommand(0x02), {"READ 02 -> 6e 00"}, {0x6E, 0x00}},
    {"read with the high bit names the same word", readCommand(0x82), {"READ 82 (02) -> 6e 00"}, {0x6E, 0x00}},
    {"read of the last word", concat({readCommand(0x7F), readCommand(0xFF)}),
     {"READ 7f -> 7f 07", "READ ff (7f) -> 7f 07"}, {0x7F, 0x07, 0x7F, 0x07}},
    {"write then read back", concat({writeCommand(0x3C, 0x00, 0x02), readCommand(0x02)}),
     {"WRITE 02 = 3c 00", "READ 02 -> 3c 00"}, {0x3C, 0x00}},
    {"write to a high address lands on its low twin", concat({writeCommand(0x05, 0x01, 0x84), readCommand(0x04)}),
     {"WRITE 84 (04) = 05 01", "READ 04 -> 05 01"}, {0x05, 0x01}},
    {"write with a wrong code changes nothing", concat({writeCommand(0x3C, 0x00, 0x02, kBadCode), readCommand(0x02)}),
     {"WRITE-REFUSED (bad access code 51 44 a7 c4) 02 = 3c 00", "READ 02 -> 6e 00"}, {0x6E, 0x00}},
    {"text then feed", text("AB\n"), {"DATA 41 42  \"AB\"", "FEED"}, {}},
    {"unprintable data shows as dots", {0x00, 0x7F, 0x41}, {"DATA 00 7f 41  \"..A\""}, {}},
    {"unknown escape is data", {0x1B, 0x40, 0x41}, {"DATA 1b 40 41  \".@A\""}, {}},
    {"escape before a read", concat({{0x1B}, readCommand(0x02)}), {"DATA 1b  \".\"", "READ 02 -> 6e 00"}, {0x6E, 0x00}},
    {"near miss of the cut", {0x1D, 0x56, 0x41, 0x00, 0x0A}, {"DATA 1d 56 41 00  \".VA.\"", "FEED"}, {}},
    {"near miss of the self-test, then a cut", {0x1D, 0x28, 0x41, 0x02, 0x00, 0x00, 0x03, 0x1D, 0x56, 0x42, 0x00},
     {"DATA 1d 28 41 02 00 00 03  \".(A....\"", "CUT"}, {}},
    {"a long run is logged 16 bytes a line", text("ABCDEFGHIJKLMNOPQRST"),
     {"DATA 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50  \"ABCDEFGHIJKLMNOP\"", "DATA 51 52 53 54  \"QRST\""}, {}},
    {"download mode takes every byte as file data", concat({downloadCommand(), text("x\n"), readCommand(0x02)}),
     {"DOWNLOAD-MODE", "DOWNLOAD-END 5 bytes crc32 015212e7"}, {}},
    {"download with a wrong code is refused", concat({downloadCommand({0, 0, 0, 0}), {0x0A}}),
     {"DOWNLOAD-REFUSED (bad access code 00 00 00 00)", "FEED"}, {}},
    {"a half-received command is reported at the end", {0x41, 0x1B, 0x73, 0x51},
     {"DATA 41  \"A\"", "INCOMPLETE 1b 73 51"}, {}},
    {"status requests are answered one byte each", {0x10, 0x04, 0x01, 0x10, 0x04, 0x04},
     {"STATUS 1 -> 12", "STATUS 4 -> 12"}, {0x12, 0x12}},
    {"status request between data", {0x41, 0x10, 0x04, 0x03, 0x42},
     {"DATA 41  \"A\"", "STATUS 3 -> 12", "DATA 42  \"B\""}, {0x12}},
    {"DLE without EOT, or with n outside 1..4, is data", {0x10, 0x41, 0x10, 0x04, 0x05, 0x10, 0x04, 0x00},
     {"DATA 10 41 10 04 05 10 04 00  \".A......\""}, {}},
};

// Lets gtest show a failing case by its name rather than by dumping the struct's bytes.
void PrintTo(const DecodeCase &c, std::ostream *os) { *os << c.name; }

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// Decodes the whole stream, then every two-piece split, then one byte per feed. Each must match
// the whole, which checks that partial commands are carried across feed calls.
TEST_P(DecodeTest, GivesTheSameEventsHoweverTheStreamIsSplit)
{
    const DecodeCase &c = GetParam();
    const std::span<const std::uint8_t> all(c.input);
    const Decoded whole = decode({all});
    EXPECT_EQ(whole.lines, c.lines);
    EXPECT_EQ(whole.replies, c.replies);

    // at runs from 1 to size-1, so neither piece is empty; a 4-byte cut gives the splits 1+3, 2+2
    // and 3+1.
    for (std::size_t at = 1; at < all.size(); ++at)
        EXPECT_EQ(decode({all.first(at), all.subspan(at)}), whole) << "split at " << at;
    std::vector<std::span<const std::uint8_t>> bytewise;
    for (std::size_t i = 0; i < all.size(); ++i)
        bytewise.push_back(all.subspan(i, 1));
    EXPECT_EQ(decode(bytewise), whole) << "byte by byte";
}

// gtest test names may hold only letters, digits and underscores, so every other character of the
// case name becomes '_'.
INSTANTIATE_TEST_SUITE_P(Commands, DecodeTest, ::testing::ValuesIn(kDecodeCases),
                         [](const auto &info) {
                             std::string name;
                             // The cast to unsigned char keeps isalnum defined for bytes above
                             // 0x7F.
                             for (const char ch : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

// The answers to DLE EOT 1..4: the fixed bits 1 and 4 always, and what
// each condition sets, as the status request's documented format lays out.
struct StateCase {
    // Comma-separated state names as parsePrinterState takes them and printerStateText must give
    // them back, in the same order.
    const char *list;
    // Expected reply to DLE EOT n, at index n-1.
    std::array<std::uint8_t, 4> bytes;
};

// The last row equals the bitwise OR of the single rows it names: byte 1 is 0x1A | 0x16 = 0x1E,
// byte 2 comes from cover-open and byte 4 from paper-near-end.
const StateCase kStateCases[] = {
    {"online", {0x12, 0x12, 0x12, 0x12}},
    {"offline", {0x1A, 0x12, 0x12, 0x12}},
    {"drawer-high", {0x16, 0x12, 0x12, 0x12}},
    {"cover-open", {0x1A, 0x16, 0x12, 0x12}},
    {"paper-near-end", {0x12, 0x12, 0x12, 0x1E}},
    {"paper-out", {0x1A, 0x32, 0x12, 0x7E}},
    {"cutter-error", {0x1A, 0x52, 0x1A, 0x12}},
    {"overheat", {0x1A, 0x52, 0x52, 0x12}},
    {"unrecoverable", {0x1A, 0x52, 0x32, 0x12}},
    {"cover-open,paper-near-end,drawer-high", {0x1E, 0x16, 0x12, 0x1E}},
};

TEST(PrinterStateTest, EachStateGivesItsStatusBytesAndReadsBackAsWritten)
{
    for (const StateCase &c : kStateCases) {
        SCOPED_TRACE(c.list);
        const auto state = parsePrinterState(c.list);
        ASSERT_TRUE(state);
        // The text form must match the input exactly, so each list here is written in the order
        // printerStateText uses.
        EXPECT_EQ(printerStateText(*state), c.list);
        PrinterModel model;
        // state() returns a reference, so assigning it sets the status the model answers with.
        model.state() = *state;
        std::vector<Event> events;
        for (int n = 1; n <= 4; ++n) {
            const Bytes request{0x10, 0x04, static_cast<std::uint8_t>(n)};
            model.feed(request, events);
            // Each request must yield exactly one event; clearing after each keeps the check at
            // index 0.
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].reply, Bytes{c.bytes[std::size_t(n - 1)]}) << "n = " << n;
            EXPECT_EQ(events[0].line, "STATUS " + std::to_string(n) + " -> " + hexBytes(events[0].reply));
            events.clear();
        }
    }
}

// "online" adds nothing once another condition is listed. Empty lists, stray leading or trailing
// commas, other separators, unknown words and a change of case are all rejected.
TEST(PrinterStateTest, ListsAreCheckedWhole)
{
    EXPECT_EQ(parsePrinterState("online,paper-out"), parsePrinterState("paper-out"));
    for (const char *bad : {"", "paper", "paper-out,", ",online", "online;offline", "Paper-Out"})
        EXPECT_FALSE(parsePrinterState(bad)) << bad;
}

// With "ignore" in the list the request is logged but gets no reply, even though paper-out is also
// set.
TEST(PrinterStateTest, IgnoredRequestsAreLoggedAndNotAnswered)
{
    PrinterModel model;
    model.state() = *parsePrinterState("ignore,paper-out");
    std::vector<Event> events;
    model.feed(Bytes{0x10, 0x04, 0x02}, events);
    EXPECT_EQ(events, (std::vector<Event>{{"STATUS 2 ignored", {}}}));
}

// While writes are ignored, a good-code write is logged as WRITE-IGNORED and leaves word 02 at
// 0x6E; a bad-code write is still reported as refused. Switching back lets the same write land.
TEST(PrinterStateTest, IgnoredWritesAreLoggedAndChangeNothing)
{
    PrinterModel model;
    model.setIgnoreWrites(true);
    std::vector<Event> events;
    model.feed(concat({writeCommand(0x3C, 0x00, 0x02), writeCommand(0x3C, 0x00, 0x02, kBadCode), readCommand(0x02)}),
               events);
    EXPECT_EQ(events, (std::vector<Event>{{"WRITE-IGNORED 02 = 3c 00", {}},
                                          {"WRITE-REFUSED (bad access code 51 44 a7 c4) 02 = 3c 00", {}},
                                          {"READ 02 -> 6e 00", {0x6E, 0x00}}}));
    model.setIgnoreWrites(false);
    events.clear();
    model.feed(writeCommand(0x3C, 0x00, 0x02), events);
    // words() is indexed by word address.
    EXPECT_EQ(model.words()[0x02], 0x3C);
}

// endDataRun flushes the run "AB" but keeps the lone ESC pending, so the later 6A 02 completes ESC
// j n as a read of word 02.
TEST(DecodeTest, QuietLineEndsADataRunButNotAHalfCommand)
{
    PrinterModel model;
    std::vector<Event> events;
    model.feed(text("AB\x1b"), events);
    model.endDataRun(events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].line, "DATA 41 42  \"AB\"");
    // The printer still waits for the rest of ESC j n.
    model.feed(Bytes{0x6A, 0x02}, events);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].line, "READ 02 -> 6e 00");
}

// A whole session as the tool runs it, against the file the log format is
// kept in. POSMAINT_UPDATE_GOLDEN=1 rewrites the file after a deliberate
// format change.
TEST(DecodeTest, SessionLogMatchesGoldenFile)
{
    PrinterModel model;
    std::vector<Event> events;
    // Each feed call is its own piece, as the tool's reads would deliver them.
    auto feed = [&](const Bytes &b) { model.feed(b, events); };

    feed({0x0A}); // the probe on opening the port
    // Reads the six words whose factory values FactoryContentsHoldTheDefaultsTheToolKnows checks.
    for (const std::uint8_t a : {0x02, 0x12, 0x16, 0x30, 0x4A, 0x4E})
        feed(readCommand(a));
    feed(writeCommand(0x78, 0x00, 0x02));
    feed(writeCommand(0x0A, 0x00, 0x4A));
    feed(readCommand(0x02));
    // 0xCA & 0x7F = 0x4A, so this reads back the 0x0A just written to 0x4A.
    feed(readCommand(0xCA));
    feed(writeCommand(0x01, 0x00, 0x30, kBadCode));
    feed(text("Hello\n"));
    feed({0x1D, 0x28, 0x41, 0x02, 0x00, 0x00, 0x02});
    feed({0x1D, 0x56, 0x42, 0x00});
    // ESC @ is not a known command, so it becomes data; endDataRun logs it before the download
    // begins.
    feed({0x1B, 0x40});
    model.endDataRun(events);
    feed(downloadCommand());
    // 2100 bytes, far more than one 16-byte line. i * 7 is cut to 8 bits, e.g. i = 37 gives 259
    // and stores 0x03.
    Bytes file(2100);
    for (std::size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<std::uint8_t>(i * 7);
    feed(file);
    // Still inside the download, so this 0x0A counts as file data, not as a FEED.
    feed({0x0A});
    model.endDownload(events);
    // A refused download leaves normal decoding on, so the next 0x0A logs FEED.
    feed(downloadCommand(kBadCode));
    feed({0x0A});
    // ESC j without its address is left incomplete for finish() to report.
    feed({0x1B, 0x6A});
    model.finish(events);

    std::string log;
    for (const Event &e : events)
        log += e.line + '\n';

    // Only the exact value "1" rewrites; any other value compares as usual.
    const char *update = std::getenv("POSMAINT_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        // The test is then skipped, so a rewrite never counts as a passing comparison.
        std::ofstream(POSMAINT_SIM_GOLDEN_LOG, std::ios::binary) << log;
        GTEST_SKIP() << "rewrote " << POSMAINT_SIM_GOLDEN_LOG;
    }
    // Binary mode keeps the newline bytes exact on both sides of the comparison.
    std::ifstream in(POSMAINT_SIM_GOLDEN_LOG, std::ios::binary);
    ASSERT_TRUE(in) << POSMAINT_SIM_GOLDEN_LOG;
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(log, expected.str());
}

TEST(EepromTest, FactoryContentsHoldTheDefaultsTheToolKnows)
{
    // Word 02 = 110 is the 0x6E that the decode cases read back.
    const EepromWords words = factoryEeprom();
    const std::pair<int, std::uint16_t> defaults[] = {
        {0x02, 110}, {0x12, 0}, {0x16, 0}, {0x30, 1}, {0x4A, 9}, {0x4E, 7},
    };
    for (const auto &[address, value] : defaults)
        EXPECT_EQ(words[static_cast<std::size_t>(address)], value) << "word " << address;
}

TEST(EepromTest, Crc32MatchesTheStandardCheckValue)
{
    // 0xCBF43926 is the well-known CRC-32 check value for "123456789". The second argument carries
    // a running CRC, so "12345" followed by "6789" must give the same result.
    EXPECT_EQ(crc32(text("123456789")), 0xCBF43926u);
    // and it can be carried across pieces
    EXPECT_EQ(crc32(text("6789"), crc32(text("12345"))), 0xCBF43926u);
}

TEST(EepromTest, ImageFileRoundTrip)
{
    TempDir dir;
    const std::string path = (dir.path() / "eeprom.bin").string();
    EepromWords words = factoryEeprom();
    // Values at the first and last word show both ends of the image are kept.
    words[0x00] = 0xBEEF;
    words[0x7F] = 0x1234;
    ASSERT_TRUE(writeEepromFile(path, words));
    // The image is exactly kEepromImageSize bytes, no header and no padding.
    EXPECT_EQ(std::filesystem::file_size(path), kEepromImageSize);

    // low byte first, in address order
    std::ifstream in(path, std::ios::binary);
    char head[2];
    in.read(head, 2);
    // Word 0x00 = 0xBEEF is stored as EF then BE.
    EXPECT_EQ(static_cast<std::uint8_t>(head[0]), 0xEF);
    EXPECT_EQ(static_cast<std::uint8_t>(head[1]), 0xBE);

    // Zeroed first, so a read that filled nothing could not pass the comparison.
    EepromWords back{};
    ASSERT_TRUE(readEepromFile(path, back));
    EXPECT_EQ(back, words);
}

// Every name under `dir`, links not followed.
std::set<std::string> listing(const std::filesystem::path &dir)
{
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir))
        names.insert(entry.path().lexically_relative(dir).string());
    return names;
}

struct LinkCase {
    const char *name;
    std::vector<std::pair<const char *, const char *>> links; // name -> target; saved onto the first
    bool absolute;                                            // the first link's target is an absolute path
    const char *file;                                         // where the image must land
    // When set, the target is first filled with kEepromImageSize bytes of 0x55, so the save has to
    // replace an existing file.
    bool fileExists;
};

void PrintTo(const LinkCase &c, std::ostream *os) { *os << c.name; }

class SaveOntoALink : public ::testing::TestWithParam<LinkCase> {};

// Builds the link chain, saves through its first link, then checks every link is still a link with
// its target name, the target is a regular file holding the new words, and no other name appeared.
TEST_P(SaveOntoALink, WritesTheFileItNamesAndKeepsTheLink)
{
    const LinkCase &c = GetParam();
    TempDir dir;
    namespace fs = std::filesystem;
    // A target in a subfolder needs that folder before the save; for a plain file name
    // parent_path() is empty and this creates nothing.
    fs::create_directories(dir.path() / fs::path(c.file).parent_path());
    if (c.fileExists)
        std::ofstream(dir.path() / c.file, std::ios::binary) << std::string(kEepromImageSize, '\x55');
    for (std::size_t i = 0; i < c.links.size(); ++i) {
        // Only the first link may be absolute; relative targets resolve against the link's own
        // folder, which is `dir` for each of them.
        const fs::path target = i == 0 && c.absolute ? dir.path() / c.links[i].second : fs::path(c.links[i].second);
        fs::create_symlink(target, dir.path() / c.links[i].first);
    }
    std::set<std::string> before = listing(dir.path());
    // The one name the save may add is the target itself, needed in the case where it did not
    // exist yet.
    before.insert(c.file);

    EepromWords words = factoryEeprom();
    words[0x02] = 0x4321;
    std::string error;
    ASSERT_TRUE(writeEepromFile((dir.path() / c.links.front().first).string(), words, &error)) << error;
    for (std::size_t i = 0; i < c.links.size(); ++i) {
        const fs::path link = dir.path() / c.links[i].first;
        ASSERT_TRUE(fs::is_symlink(link)) << link;
        // Only file names are compared, because the absolute case reads back a full temporary
        // path.
        EXPECT_EQ(fs::read_symlink(link).filename(), fs::path(c.links[i].second).filename());
    }
    // symlink_status does not follow links, so this proves the target itself is a file, not
    // another link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.path() / c.file)));
    EepromWords back{};
    ASSERT_TRUE(readEepromFile((dir.path() / c.file).string(), back));
    EXPECT_EQ(back, words);
    EXPECT_EQ(listing(dir.path()), before) << "nothing else left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Links, SaveOntoALink,
    ::testing::Values(LinkCase{"absolute", {{"com.eeprom", "real.eeprom"}}, true, "real.eeprom", true},
                      LinkCase{"relative to a new name in a folder",
                               {{"com.eeprom", "images/new.eeprom"}},
                               false,
                               "images/new.eeprom",
                               false},
                      LinkCase{"through a second link",
                               {{"a.eeprom", "b.eeprom"}, {"b.eeprom", "real.eeprom"}},
                               false,
                               "real.eeprom",
                               true}),
    [](const auto &info) {
        std::string name = info.param.name;
        for (char &ch : name)
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

// A device node, a FIFO, a folder: nothing is written, nothing replaced.
TEST(EepromTest, SavingOntoWhatIsNotAFileIsRefused)
{
    namespace fs = std::filesystem;
    struct Case {
        const char *name;
        void (*make)(const fs::path &);
    };
    const Case cases[] = {
        {"fifo", [](const fs::path &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
        {"link to a device", [](const fs::path &p) { fs::create_symlink("/dev/null", p); }},
        {"folder", [](const fs::path &p) { fs::create_directory(p); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir.path() / "printer.eeprom";
        c.make(path);
        // The type before the save, compared afterwards to show the path was not replaced.
        const auto type = fs::symlink_status(path).type();
        const std::set<std::string> before = listing(dir.path());
        std::string error;
        EXPECT_FALSE(writeEepromFile(path.string(), factoryEeprom(), &error));
        EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
        EXPECT_EQ(fs::symlink_status(path).type(), type);
        EXPECT_EQ(listing(dir.path()), before);
    }
    // Confirms /dev/null is a character device, so the link case really points at a device.
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(EepromTest, ImageOfTheWrongSizeIsRejectedAndChangesNothing)
{
    TempDir dir;
    // Empty, one byte short and one byte long; each must be refused with its size in the message
    // and must leave `words` at the factory values.
    for (const std::size_t size : {std::size_t{0}, kEepromImageSize - 1, kEepromImageSize + 1}) {
        const std::string path = (dir.path() / ("image" + std::to_string(size))).string();
        std::ofstream(path, std::ios::binary) << std::string(size, '\x55');
        EepromWords words = factoryEeprom();
        std::string error;
        EXPECT_FALSE(readEepromFile(path, words, &error)) << size;
        EXPECT_NE(error.find(std::to_string(size) + " bytes"), std::string::npos) << error;
        EXPECT_EQ(words, factoryEeprom());
    }
    EepromWords words{};
    std::string error;
    // A missing file fails too, with some message, though its wording is not checked.
    EXPECT_FALSE(readEepromFile((dir.path() / "missing").string(), words, &error));
    EXPECT_FALSE(error.empty());
}

} // namespace
} // namespace posmaint::sim
