// The Win32 backend: its names and error codes, opening, and the port
// contract against a simulated printer on a communications port and on TCP.
//
// The network port's tests against the simulated printer on TCP run where
// POSMAINT_TEST_PRINTER_TCP names its address (scripts/test --windows).
//
// The port tests run where POSMAINT_TEST_COM names a port with the
// simulated printer behind it (scripts/test --windows: Wine's COM1 mapped to
// the printer's pseudo-terminal). Under Wine a pseudo-terminal cannot show
// some of the contract, which the in-memory device covers instead
// (contract_test.cpp, fake_device_test.cpp, built into the same program):
// - modem lines and DSR/DTR output flow control: Wine drops the setting and
//   a pseudo-terminal has no modem lines (FakeDsrDtrFlow, FakeCtsRtsFlow);
// - exclusive open: Wine grants a second open (ASecondOpenIsBusy...);
// - the device going away, in part: Wine answers a write with
//   ERROR_NOT_READY and a read after a hang-up looks like a time-out; only
//   the queue counts (ClearCommError) fail at once. The waits ask those in
//   short steps, so a wait for input is woken and every later call fails
//   (the last test here); a blocked write woken by the device going and the
//   hang-up watch are shown on the in-memory device (AVanishing...,
//   AHangUpWatch...). The codes a vanished device gives are mapped below.

#include "link/download.h"
#include "link/eeprom_protocol.h"
#include "link/printer_model.h"
#include "link/read_all.h"
#include "platform/port/port.h"
#include "platform/port/win32_channel.h"
#include "test_pattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <windows.h>

namespace posmaint::port {
namespace {

using namespace std::chrono_literals;

TEST(Win32Names, PortNamesAreWindowsOwnAndPathsPassAsTheyAre)
{
    struct Case {
        const char *name;
        const char *path;
    };
    const Case cases[] = {
        {"COM1", "\\\\.\\COM1"},
        {"com8", "\\\\.\\COM8"},
        {"COM10", "\\\\.\\COM10"}, // from 10 on only the \\.\ form opens
        {"Com255", "\\\\.\\COM255"},
        {"LPT1", "\\\\.\\LPT1"},
        {"lpt3", "\\\\.\\LPT3"},
        {"\\\\.\\COM12", "\\\\.\\COM12"},
        {"C:\\ports\\printer", "C:\\ports\\printer"},
        {"Z:/dev/pts/3", "Z:/dev/pts/3"},
        {"COM0", ""},
        {"COM256", ""},
        {"COM01", ""},
        {"COM1x", ""},
        {"COM", ""},
        {"LPT10", ""},
        {"printer", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(win32DevicePath(c.name), c.path);
        EXPECT_EQ(DeviceNamespace::fromEnvironment().resolve(c.name), c.path);
    }
}

TEST(Win32Errors, CodesMapByWhereTheyCameFrom)
{
    using C = Win32ErrorContext;
    struct Case {
        DWORD code;
        C context;
        PortError error;
    };
    const Case cases[] = {
        {ERROR_SUCCESS, C::Io, PortError::None},
        {ERROR_FILE_NOT_FOUND, C::Open, PortError::NoSuchDevice},
        {ERROR_FILE_NOT_FOUND, C::Io, PortError::DeviceGone},
        {ERROR_ACCESS_DENIED, C::Open, PortError::Busy}, // a second open of a port
        {ERROR_SHARING_VIOLATION, C::Open, PortError::Busy},
        {ERROR_ACCESS_DENIED, C::Io, PortError::DeviceGone}, // a USB adapter pulled out
        {ERROR_NOT_READY, C::Io, PortError::DeviceGone},     // what Wine says after a hang-up
        {ERROR_DEVICE_NOT_CONNECTED, C::Io, PortError::DeviceGone},
        {ERROR_GEN_FAILURE, C::Io, PortError::DeviceGone},
        {ERROR_BAD_COMMAND, C::Io, PortError::DeviceGone},
        {ERROR_NOT_READY, C::Open, PortError::NoSuchDevice},
        {ERROR_INVALID_PARAMETER, C::Settings, PortError::SettingsRefused},
        {ERROR_INVALID_PARAMETER, C::Io, PortError::IoError},
        {ERROR_OUT_OF_PAPER, C::Io, PortError::OutOfPaper},
        {ERROR_IO_DEVICE, C::Io, PortError::IoError},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "code " << c.code << ", context " << static_cast<int>(c.context));
        EXPECT_EQ(portErrorFromWin32(c.code, c.context), c.error);
    }
}

// Wine keeps no flow control a DCB asks for, and a pseudo-terminal has no
// DSR line, so what the driver is told is checked here, field by field: each
// flow control is the only one set, DSR/DTR being the driver's own output
// gate with DTR raised.
TEST(Win32Settings, EachFlowControlIsExactlyOneInTheDcb)
{
    struct Case {
        const char *name;
        bool rtsCts, xon;
        DWORD outxDsr, dtrControl, outxCts, rtsControl, outX, inX;
    };
    const Case cases[] = {
        {"DSR/DTR", false, false, TRUE, DTR_CONTROL_ENABLE, FALSE, RTS_CONTROL_DISABLE, FALSE, FALSE},
        {"CTS/RTS", true, false, FALSE, DTR_CONTROL_DISABLE, TRUE, RTS_CONTROL_HANDSHAKE, FALSE, FALSE},
        {"XON/XOFF", false, true, FALSE, DTR_CONTROL_DISABLE, FALSE, RTS_CONTROL_DISABLE, TRUE, TRUE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChannelSettings s;
        s.baud = 19200;
        s.dataBits = 7;
        s.stopBits = 2;
        s.parity = Parity::Even;
        s.parityCheck = true;
        s.raw = true;
        s.rtsCtsFlow = c.rtsCts;
        s.xonOutput = s.xonInput = c.xon;
        // What a driver may hold from before: every flag set the wrong way.
        DCB dcb;
        std::memset(&dcb, 0xFF, sizeof dcb);
        dcb.DCBlength = sizeof dcb;
        fillDcb(s, dcb);
        EXPECT_EQ(dcb.fOutxDsrFlow, c.outxDsr);
        EXPECT_EQ(dcb.fDtrControl, c.dtrControl);
        EXPECT_EQ(dcb.fOutxCtsFlow, c.outxCts);
        EXPECT_EQ(dcb.fRtsControl, c.rtsControl);
        EXPECT_EQ(dcb.fOutX, c.outX);
        EXPECT_EQ(dcb.fInX, c.inX);
        EXPECT_EQ(dcb.fDsrSensitivity, 0u) << "DSR off must not drop what the printer sends";
        EXPECT_EQ(dcb.fAbortOnError, 0u) << "an error must not stall every later call";
        EXPECT_EQ(dcb.fBinary, 1u);
        EXPECT_EQ(dcb.fNull, 0u) << "NUL bytes are data";
        EXPECT_EQ(dcb.fErrorChar, 0u);
        EXPECT_EQ(dcb.BaudRate, 19200u);
        EXPECT_EQ(dcb.ByteSize, 7);
        EXPECT_EQ(dcb.StopBits, TWOSTOPBITS);
        EXPECT_EQ(dcb.Parity, EVENPARITY);
        EXPECT_EQ(dcb.fParity, 1u);

        const ChannelSettings back = settingsFromDcb(dcb);
        EXPECT_EQ(back.baud, s.baud);
        EXPECT_EQ(back.dataBits, s.dataBits);
        EXPECT_EQ(back.stopBits, s.stopBits);
        EXPECT_EQ(back.parity, s.parity);
        EXPECT_EQ(back.raw, true);
        EXPECT_EQ(back.rtsCtsFlow, c.rtsCts);
        EXPECT_EQ(back.xonOutput, c.xon);
        EXPECT_EQ(back.xonInput, c.xon);
    }
}

TEST(Win32Open, NamesThatLeadToNoPortFail)
{
    char dir[MAX_PATH] = {};
    ASSERT_GT(::GetTempPathA(MAX_PATH, dir), 0u);
    const std::string file = std::string(dir) + "posmaint-not-a-port.txt";
    std::ofstream(file) << "text";
    struct Case {
        const char *name;
        std::string path;
        PortKind kind;
        PortError error;
    };
    const Case cases[] = {
        {"a port no system has", "\\\\.\\COM249", PortKind::Serial, PortError::NoSuchDevice},
        {"no port name", "printer", PortKind::Serial, PortError::NoSuchDevice},
        {"a file", file, PortKind::Serial, PortError::NoSuchDevice},
        {"a file as a parallel port", file, PortKind::Parallel, PortError::NoSuchDevice},
        {"a character device that is no serial port", "\\\\.\\NUL", PortKind::Serial, PortError::NoSuchDevice},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const OpenResult r = openPort(c.path, c.kind);
        EXPECT_EQ(r.error, c.error) << errorName(r.error);
        EXPECT_FALSE(r.port);
    }
    ::DeleteFileA(file.c_str());
}

// The simulated printer on a real port: it answers 1B 6A n with the two
// bytes of EEPROM word n (n and n - 0x80 name the same word).
class Win32Port : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *name = std::getenv("POSMAINT_TEST_COM");
        if (name == nullptr || name[0] == '\0')
            GTEST_SKIP() << "POSMAINT_TEST_COM names no port with the simulated printer";
        m_name = name;
    }

    std::shared_ptr<Port> open(const Clock &clock = steadyClock())
    {
        OpenResult opened = openPort(m_name, PortKind::Serial, DeviceNamespace::fromEnvironment(), clock);
        EXPECT_EQ(opened.error, PortError::None) << errorName(opened.error);
        if (opened.port) {
            EXPECT_EQ(opened.port->applySettings(LineSettings{}), PortError::None);
            EXPECT_EQ(opened.port->purge(true, true), PortError::None);
        }
        return opened.port;
    }

    // Asks for word `address` and waits for both reply bytes.
    static std::vector<std::uint8_t> askWord(Port &port, std::uint8_t address)
    {
        const std::uint8_t command[] = {0x1B, 0x6A, address};
        const IoResult w = port.write(command);
        EXPECT_TRUE(w.ok()) << errorName(w.error);
        EXPECT_EQ(w.count, 3u);
        return readCount(port, 2);
    }

    // The limit only bounds a failing test.
    static std::vector<std::uint8_t> readCount(Port &port, std::size_t count)
    {
        std::vector<std::uint8_t> got;
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (got.size() < count && std::chrono::steady_clock::now() < until) {
            const PortError waited = port.waitForInput(1s);
            if (waited == PortError::TimedOut)
                continue;
            if (waited != PortError::None) {
                ADD_FAILURE() << "waitForInput: " << errorName(waited);
                break;
            }
            std::uint8_t buffer[16];
            const IoResult r = port.read(buffer);
            if (!r.ok()) {
                ADD_FAILURE() << "read: " << errorName(r.error);
                break;
            }
            got.insert(got.end(), buffer, buffer + r.count);
        }
        return got;
    }

    static bool printerTakesCommands()
    {
        const char *control = std::getenv("POSMAINT_TEST_PRINTER_CONTROL");
        return control != nullptr && control[0] != '\0';
    }

    // One command line to the printer through its command FIFO.
    static void tellPrinter(const std::string &command)
    {
        const HANDLE fifo = ::CreateFileA(std::getenv("POSMAINT_TEST_PRINTER_CONTROL"), GENERIC_WRITE, 0, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(fifo, INVALID_HANDLE_VALUE) << ::GetLastError();
        const std::string line = command + "\n";
        DWORD n = 0;
        EXPECT_TRUE(::WriteFile(fifo, line.data(), static_cast<DWORD>(line.size()), &n, nullptr));
        ::CloseHandle(fifo);
        std::this_thread::sleep_for(50ms); // the printer reads it in its own time
    }

    std::string m_name;
};

TEST_F(Win32Port, TakesEverySettingAndHoldsIt)
{
    const auto port = open();
    ASSERT_TRUE(port);
    for (const int baud : {4800, 9600, 19200, 38400, 57600}) {
        for (const FlowControl flow : {FlowControl::DsrDtr, FlowControl::CtsRts, FlowControl::XonXoff}) {
            for (const int stopBits : {1, 2}) {
                SCOPED_TRACE(::testing::Message()
                             << baud << " baud, flow " << static_cast<int>(flow) << ", " << stopBits << " stop bits");
                LineSettings s;
                s.baud = baud;
                s.flow = flow;
                s.stopBits = stopBits;
                EXPECT_EQ(port->applySettings(s), PortError::None);
            }
        }
    }
    LineSettings odd;
    odd.baud = 12345;
    EXPECT_EQ(port->applySettings(odd), PortError::SettingsRefused) << "refused before the device is touched";
    EXPECT_TRUE(port->release());
}

TEST_F(Win32Port, RepliesArriveWholeAndInOrder)
{
    const auto port = open();
    ASSERT_TRUE(port);
    const std::vector<std::uint8_t> first = askWord(*port, 0x02);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(askWord(*port, 0x82), first) << "n and n - 0x80 name the same word";

    // A block far larger than one write of the driver, then a question: the
    // answer comes only once every byte before it went through.
    std::vector<std::uint8_t> text(20'000, 'x');
    for (std::size_t i = 79; i < text.size(); i += 80)
        text[i] = '\n';
    const IoResult w = port->write(text);
    EXPECT_TRUE(w.ok()) << errorName(w.error);
    EXPECT_EQ(w.count, text.size());
    EXPECT_EQ(askWord(*port, 0x02), first);

    const IoResult waiting = port->inputCount();
    EXPECT_TRUE(waiting.ok());
    EXPECT_EQ(waiting.count, 0u);
    EXPECT_TRUE(port->release());
}

TEST_F(Win32Port, InputIsCountedAndPurgedForGood)
{
    const auto port = open();
    ASSERT_TRUE(port);
    const std::uint8_t command[] = {0x1B, 0x6A, 0x05, 0x1B, 0x6A, 0x06};
    ASSERT_EQ(port->write(command).count, sizeof command);
    const auto until = std::chrono::steady_clock::now() + 10s;
    IoResult waiting;
    do {
        ASSERT_NE(port->waitForInput(1s), PortError::Released);
        waiting = port->inputCount();
        ASSERT_TRUE(waiting.ok()) << errorName(waiting.error);
    } while (waiting.count < 4 && std::chrono::steady_clock::now() < until);
    EXPECT_EQ(waiting.count, 4u);

    EXPECT_EQ(port->purge(false, true), PortError::None);
    EXPECT_EQ(port->inputCount().count, 0u);
    std::uint8_t buffer[8];
    const IoResult r = port->read(buffer);
    EXPECT_TRUE(r.ok()) << "nothing to read is not a hang-up: " << errorName(r.error);
    EXPECT_EQ(r.count, 0u);
    EXPECT_EQ(askWord(*port, 0x05).size(), 2u) << "only the purged bytes are gone";
    EXPECT_TRUE(port->release());
}

TEST_F(Win32Port, WaitForInputTimesOutOnTheClockAndWakesForAReply)
{
    const ScaledClock clock(1000.0);
    const auto port = open(clock);
    ASSERT_TRUE(port);
    const auto start = clock.now();
    EXPECT_EQ(port->waitForInput(2s), PortError::TimedOut);
    EXPECT_GE(clock.now() - start, 2s);
    EXPECT_EQ(port->waitForInput(0s), PortError::TimedOut);

    // A wait under way ends when the reply comes, long before its time-out.
    PortError waited = PortError::IoError;
    std::jthread waiter([&] { waited = port->waitForInput(std::chrono::hours(1)); });
    std::this_thread::sleep_for(20ms);
    const std::uint8_t command[] = {0x1B, 0x6A, 0x02};
    EXPECT_EQ(port->write(command).count, 3u);
    waiter.join();
    EXPECT_EQ(waited, PortError::None) << errorName(waited);
    EXPECT_TRUE(port->release());
}

TEST_F(Win32Port, ReleaseAndInterruptWakeABlockedWaitAndFailEveryLaterCall)
{
    for (const bool release : {true, false}) {
        SCOPED_TRACE(release ? "release" : "interrupt");
        const ScaledClock clock(1000.0);
        const auto port = open(clock);
        ASSERT_TRUE(port);
        PortError waited = PortError::None;
        std::jthread waiter([&] { waited = port->waitForInput(std::chrono::hours(1)); });
        std::this_thread::sleep_for(20ms);
        if (release)
            EXPECT_TRUE(port->release());
        else
            port->interrupt();
        waiter.join();
        EXPECT_EQ(waited, PortError::Released) << errorName(waited);
        const std::uint8_t one[] = {0x0A};
        EXPECT_EQ(port->write(one).error, PortError::Released);
        EXPECT_EQ(port->inputCount().error, PortError::Released);
        EXPECT_EQ(port->purge(true, true), PortError::Released);
        EXPECT_EQ(port->release(), !release);
    }
    // The port is free again: the last release closed the device.
    const auto again = open();
    ASSERT_TRUE(again);
    EXPECT_EQ(askWord(*again, 0x02).size(), 2u);
}

// How many bytes `value` the printer's log (POSMAINT_TEST_PRINTER_LOG) shows
// as printed since its last line `since`, up to the next EEPROM read.
std::size_t printedSince(const std::string &since, std::uint8_t value)
{
    const char *log = std::getenv("POSMAINT_TEST_PRINTER_LOG");
    if (log == nullptr || log[0] == '\0')
        return 0;
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    const auto start = std::find(lines.rbegin(), lines.rend(), since);
    std::size_t count = 0;
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", value);
    for (auto line = start.base(); line != lines.end() && !line->starts_with("READ"); ++line) {
        if (!line->starts_with("DATA "))
            continue;
        // DATA 78 78 ... "xx"
        std::istringstream fields(line->substr(5));
        for (std::string field; fields >> field && field[0] != '"';)
            count += field == hex;
    }
    return count;
}

// The printer stops taking bytes (told through its command FIFO, named by
// POSMAINT_TEST_PRINTER_CONTROL): the write ends on its deadline, on the
// port's clock, and reports less than it was given but never less than got
// through (the printer's log shows what did); once the printer takes bytes
// again the port answers as before.
TEST_F(Win32Port, AStalledWriteEndsOnItsDeadline)
{
    if (!printerTakesCommands())
        GTEST_SKIP() << "POSMAINT_TEST_PRINTER_CONTROL names no command FIFO of the printer";
    auto tell = [](const std::string &command) { tellPrinter(command); };

    struct Case {
        std::uint32_t multiplier;
        std::uint32_t constant;
    };
    for (const Case c : {Case{0, 22'000}, Case{1, 500}}) {
        SCOPED_TRACE(::testing::Message() << c.multiplier << " ms x n + " << c.constant << " ms");
        const ScaledClock clock(1000.0);
        const auto port = open(clock);
        ASSERT_TRUE(port);
        PortTimeouts t = kPortTimeouts;
        t.writeTotalTimeoutMultiplier = c.multiplier;
        t.writeTotalTimeoutConstant = c.constant;
        ASSERT_EQ(port->setTimeouts(t), PortError::None);
        // Far more than the pseudo-terminal and Wine hold; plain text, so
        // what got through before the stall is printed and nothing more.
        const std::vector<std::uint8_t> block(1 << 18, 'x');

        tell("fault stop-taking");
        const auto start = clock.now();
        const IoResult r = port->write(block);
        const auto took = clock.now() - start;
        tell("fault none");
        EXPECT_EQ(r.error, PortError::TimedOut) << errorName(r.error);
        EXPECT_LT(r.count, block.size());
        EXPECT_GE(took, std::chrono::milliseconds(std::uint64_t{c.multiplier} * block.size() + c.constant));
        EXPECT_LT(took, std::chrono::milliseconds(std::uint64_t{c.multiplier} * block.size() + c.constant) * 100)
            << "not ended by its own deadline";

        EXPECT_EQ(port->purge(true, true), PortError::None);
        EXPECT_EQ(askWord(*port, 0x02).size(), 2u) << "the port works on after a time-out";
        EXPECT_LE(printedSince("FAULT stop-taking", 'x'), r.count)
            << "more reached the printer than the write reported as taken";
        EXPECT_TRUE(port->release());
    }
}

// The link's download loop (one stream write a byte, then a command write
// of the line feed) sends a whole file and shows all of it as progress.
void expectDownloadsAFile(const std::shared_ptr<Port> &port)
{
    const std::vector<std::uint8_t> file(3000, 'd');
    std::size_t lastProgress = 0;
    link::DownloadOptions options;
    options.onProgress = [&lastProgress](std::size_t sent) { lastProgress = sent; };
    const link::DownloadResult r = link::downloadFile(port, file, options);
    EXPECT_EQ(r.status, link::DownloadResult::Status::Done) << errorName(r.error);
    EXPECT_EQ(r.sent, file.size());
    EXPECT_EQ(lastProgress, file.size());
}

// The link's read-all loop gets every word of the printer.
void expectReadsEveryWord(const std::shared_ptr<Port> &port)
{
    int words = 0;
    const link::ReadAllResult r =
        link::readAllWords(port, link::printerModels().front(), [&words](int, std::uint8_t, std::uint8_t) {
            ++words;
            return true;
        });
    EXPECT_EQ(r.status, link::ReadAllResult::Status::Done);
    EXPECT_EQ(r.words, link::kEepromWords);
    EXPECT_EQ(words, link::kEepromWords);
}

// The port answers on after a download.
TEST_F(Win32Port, TheLinkDownloadsAFileByteByByte)
{
    const auto port = open();
    ASSERT_TRUE(port);
    expectDownloadsAFile(port);
    EXPECT_EQ(askWord(*port, 0x02).size(), 2u);
    EXPECT_TRUE(port->release());
}

TEST_F(Win32Port, TheLinkReadsEveryWord)
{
    const auto port = open();
    ASSERT_TRUE(port);
    expectReadsEveryWord(port);
    EXPECT_TRUE(port->release());
}

// The simulated printer on loopback TCP (scripts/test --windows starts it
// and names its address in POSMAINT_TEST_PRINTER_TCP): the network port over
// Winsock, as the tool's port field opens it, and the link through it.
class Win32NetworkPrinter : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *address = std::getenv("POSMAINT_TEST_PRINTER_TCP");
        if (address == nullptr || address[0] == '\0')
            GTEST_SKIP() << "POSMAINT_TEST_PRINTER_TCP names no simulated printer on TCP";
        m_address = address;
    }

    std::shared_ptr<Port> open()
    {
        OpenResult opened = openPort(m_address, PortKind::Serial);
        EXPECT_EQ(opened.error, PortError::None) << errorName(opened.error);
        EXPECT_EQ(opened.kind, PortKind::Network);
        return opened.port;
    }

    // The reply to a read of word `address`, both bytes.
    static link::Reply readWord(const std::shared_ptr<Port> &port, std::uint8_t address)
    {
        EXPECT_TRUE(link::sendReadCommand(port, address));
        const link::Reply reply = link::readReply(*port, link::kReplyWindow);
        EXPECT_EQ(reply.status, link::Reply::Status::Ok);
        EXPECT_EQ(reply.count, 2);
        return reply;
    }

    std::string m_address;
};

TEST_F(Win32NetworkPrinter, TheLinkReadsAndWritesWordsAndTheConnectionIsTheOnlyOne)
{
    const auto port = open();
    ASSERT_TRUE(port);
    // A few words, each under both its names (n and n + 0x80).
    for (const std::uint8_t address : {0x00, 0x01, 0x02, 0x7F}) {
        SCOPED_TRACE(::testing::Message() << "word " << int{address});
        const link::Reply word = readWord(port, address);
        const link::Reply alias = readWord(port, static_cast<std::uint8_t>(address + 0x80));
        EXPECT_EQ(alias.low, word.low);
        EXPECT_EQ(alias.high, word.high);
    }
    // A write the printer applies comes back on the next read.
    const link::Reply before = readWord(port, 0x10);
    const std::uint8_t low = before.low == 0x12 ? 0x21 : 0x12;
    ASSERT_TRUE(link::sendWriteCommand(port, low, 0x34, 0x10));
    const link::Reply after = readWord(port, 0x10);
    EXPECT_EQ(after.low, low);
    EXPECT_EQ(after.high, 0x34);

    // The printer serves one connection at a time and closes another at
    // once: the busy rule.
    const OpenResult second = openPort(m_address, PortKind::Serial);
    EXPECT_EQ(second.error, PortError::Busy) << errorName(second.error);
    EXPECT_FALSE(second.port);
    EXPECT_TRUE(port->release());
}

// The download's one-byte Stream writes over overlapped sends, then every
// word; the printer takes the next connection once the last is released.
TEST_F(Win32NetworkPrinter, TheLinkDownloadsAFileAndReadsEveryWord)
{
    const auto port = open();
    ASSERT_TRUE(port);
    expectDownloadsAFile(port);
    expectReadsEveryWord(port);
    EXPECT_TRUE(port->release());
}

// The printer closes its end for good (its command "vanish"), so this runs
// last and alone (POSMAINT_TEST_COM_MAY_VANISH): a wait under way ends, and
// every later call fails at once, again and again. Wine reports the closed
// pseudo-terminal only to the queue counts (a read looks like a time-out),
// which the waits ask in short steps.
TEST_F(Win32Port, AVanishingPrinterWakesAWaitAndFailsEveryLaterCall)
{
    const char *mayVanish = std::getenv("POSMAINT_TEST_COM_MAY_VANISH");
    if (mayVanish == nullptr || mayVanish[0] == '\0' || !printerTakesCommands())
        GTEST_SKIP() << "POSMAINT_TEST_COM_MAY_VANISH is not set: the printer must stay";
    const ScaledClock clock(1000.0);
    const auto port = open(clock);
    ASSERT_TRUE(port);
    constexpr auto kForever = std::chrono::hours(1);
    PortError waited = PortError::None;
    Clock::Duration took{};
    std::jthread waiter([&] {
        const auto start = clock.now();
        waited = port->waitForInput(kForever);
        took = clock.now() - start;
    });
    std::this_thread::sleep_for(20ms);
    tellPrinter("vanish");
    waiter.join();
    EXPECT_EQ(waited, PortError::DeviceGone) << errorName(waited);
    EXPECT_LT(took, kForever);

    static const std::uint8_t one[] = {0x42};
    struct Call {
        const char *name;
        std::function<PortError()> call;
    };
    const Call calls[] = {
        {"write", [&] { return port->write(one).error; }},
        {"stream write", [&] { return port->write(one, WriteMode::Stream).error; }},
        {"inputCount", [&] { return port->inputCount().error; }},
        {"read",
         [&] {
             std::uint8_t b[4];
             return port->read(b).error;
         }},
        {"waitForInput", [&] { return port->waitForInput(kForever); }},
        {"purge", [&] { return port->purge(true, true); }},
        {"applySettings", [&] { return port->applySettings(LineSettings{}); }},
    };
    for (int round = 0; round < 3; ++round) {
        for (const Call &c : calls) {
            SCOPED_TRACE(::testing::Message() << c.name << ", round " << round);
            EXPECT_EQ(c.call(), PortError::DeviceGone);
        }
    }
    EXPECT_TRUE(port->release());
}

} // namespace
} // namespace posmaint::port
