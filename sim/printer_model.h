#pragma once

// The simulated printer's behaviour without any I/O: the configuration words
// and the decoder that turns the byte stream from the tool into log lines and
// answers. Everything here is deterministic and independent of how the stream
// is split into reads, so it can be tested without a pty or a thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace posmaint::sim {

inline constexpr int kEepromWords = 128;
inline constexpr std::size_t kEepromImageSize = 2 * kEepromWords;

// The service access code that unlocks EEPROM writes and download mode.
inline constexpr std::array<std::uint8_t, 4> kAccessCode{0x51, 0x44, 0xA7, 0xC5};

using EepromWords = std::array<std::uint16_t, kEepromWords>;

// Factory contents. The words the tool knows hold the KT20 defaults with high
// byte 0:
//   0x02 print density   110 (0x6E)
//   0x12 paper type      0
//   0x16 baud code       0 (9600)
//   0x30 cutter switch   1 (on)
//   0x4A right margin    9 mm
//   0x4E left margin     7 mm
// Every other word a holds low byte a and high byte a / 16 (0x0000, 0x0001,
// ..., 0x0110, ..., 0x077F): small, and different at every address, so a read
// of the wrong word never passes for the right one.
EepromWords factoryEeprom();

// The image file is 256 bytes: low byte then high byte of each word, in
// address order.
std::vector<std::uint8_t> eepromImage(const EepromWords &words);
bool eepromFromImage(std::span<const std::uint8_t> image, EepromWords &words,
                     std::string *error = nullptr);
bool readEepromFile(const std::string &path, EepromWords &words,
                    std::string *error = nullptr);
// Writes onto a regular file or a new name, following symbolic links to the
// file they name and keeping them; refuses anything else (a device, a FIFO,
// a folder) and writes nothing then. The image goes to a temporary file
// beside that file, is synced and renamed into place, so a crash never
// leaves a short image behind.
bool writeEepromFile(const std::string &path, const EepromWords &words,
                     std::string *error = nullptr);

// CRC-32 (IEEE 802.3, as zlib computes it), for the download summary.
std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

// What the printer reports to the real-time status requests (DLE EOT n).
// Every condition but `offline` and `drawerHigh` also takes the printer
// off line, as a real one goes off line for it.
struct PrinterState {
    bool offline = false;
    bool coverOpen = false;
    bool paperNearEnd = false;
    bool paperOut = false;
    bool cutterError = false;
    bool overheat = false;      // an automatically recoverable error
    bool unrecoverable = false;
    bool drawerHigh = false;    // drawer kick-out connector pin 3
    bool ignore = false;        // status requests get no answer
    bool operator==(const PrinterState &) const = default;
};

// "online" (nothing set), "offline", "cover-open", "paper-near-end",
// "paper-out", "cutter-error", "overheat", "unrecoverable", "drawer-high",
// "ignore", joined by commas ("paper-out,drawer-high").
std::string printerStateText(const PrinterState &state);
// The whole state from such a list: unnamed conditions are clear. "online"
// may stand with others and adds nothing. Nothing for an unknown name or
// an empty list.
std::optional<PrinterState> parsePrinterState(std::string_view list);
// The answer to DLE EOT n (1..4) in that state.
std::uint8_t statusByte(const PrinterState &state, int n);

// One decoded event: its log line and what the printer sends back for it
// (only EEPROM reads answer).
struct Event {
    std::string line;
    std::vector<std::uint8_t> reply;
    bool operator==(const Event &) const = default;
};

// The printer's command decoder. Log lines, one per event:
//   FEED                                     0A
//   CUT                                      1D 56 42 00
//   SELFTEST                                 1D 28 41 02 00 00 02
//   READ 02 -> 6e 00                         1B 6A n; "READ 82 (02) -> ..." when n >= 0x80
//   WRITE 02 = 3c 00                         1B 73 code lo hi addr; addr >= 0x80 names
//                                            word addr & 0x7F like a read: "WRITE 82 (02) = ..."
//   WRITE-REFUSED (bad access code 00 00 00 00) 02 = 3c 00
//   DOWNLOAD-MODE                            1C 67 33 00 code
//   DOWNLOAD-REFUSED (bad access code 00 00 00 00)
//   DOWNLOAD 1024 bytes                      every 1 KiB received in download mode
//   DOWNLOAD-END 2049 bytes crc32 89abcdef   when the owner ends download mode
//   DATA 41 42 43  "ABC"                     anything else, up to 16 bytes a line,
//                                            non-printable bytes shown as '.'
//   INCOMPLETE 1b 73 51                      a command cut short by finish()
//   STATUS 1 -> 12                           10 04 n (n = 1..4), answered from state();
//                                            "STATUS 1 ignored" when the state says so
//   WRITE-IGNORED 02 = 3c 00                 a write with the access code while writes
//                                            are ignored: taken, not applied
// In download mode every byte counts as file data, LF included: files hold
// LFs, so only a quiet line (the owner's call) ends the mode.
class PrinterModel {
public:
    explicit PrinterModel(const EepromWords &words = factoryEeprom());

    // Appends the events the bytes complete. A command split across calls
    // decodes as if it came in one piece.
    void feed(std::span<const std::uint8_t> bytes, std::vector<Event> &out);
    // The line went quiet: logs a pending DATA run. A half-received command
    // stays pending, as a printer waits for the rest of it.
    void endDataRun(std::vector<Event> &out);
    // Leaves download mode, logging the summary.
    void endDownload(std::vector<Event> &out);
    // The session ends: logs everything still pending.
    void finish(std::vector<Event> &out);

    bool dataPending() const { return !m_data.empty(); }
    bool downloading() const { return m_downloading; }

    PrinterState &state() { return m_state; }
    const PrinterState &state() const { return m_state; }
    // True: writes with the access code are logged and not applied.
    void setIgnoreWrites(bool ignore) { m_ignoreWrites = ignore; }
    bool ignoresWrites() const { return m_ignoreWrites; }

    EepromWords &words() { return m_words; }
    const EepromWords &words() const { return m_words; }

private:
    enum class Match { Incomplete, Complete, NoMatch };

    void takeByte(std::uint8_t byte, std::vector<Event> &out);
    Match classify() const;
    void execute(std::vector<Event> &out);
    void addData(std::uint8_t byte, std::vector<Event> &out);
    void flushData(std::vector<Event> &out);

    EepromWords m_words;
    PrinterState m_state;
    bool m_ignoreWrites = false;
    std::vector<std::uint8_t> m_command; // bytes of a command being received
    std::vector<std::uint8_t> m_data;    // DATA run not yet logged
    bool m_downloading = false;
    std::uint64_t m_downloadCount = 0;
    std::uint32_t m_downloadCrc = 0;
};

// "6e 00 ..." as the log writes bytes.
std::string hexBytes(std::span<const std::uint8_t> bytes);

} // namespace posmaint::sim
