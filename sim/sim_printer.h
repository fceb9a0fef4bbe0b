#pragma once

// A simulated receipt printer on a pseudo-terminal. The tool opens
// slavePath() like a serial port; the sim reads the master side on its own
// thread, logs every byte decoded (see sim/printer_model.h for the format)
// and answers EEPROM reads. Faults make it answer badly or stop listening.
//
// Every public method may be called from any thread while the sim runs.
// From the log sink, stop() only asks the reader thread to end (the next
// stop() or the destructor joins it); the sim must not be destroyed there.
//
// Besides the decoder's lines, the log holds what the sim itself does:
//   FAULT answer-late 200 ms     setFault(); "FAULT none", "FAULT stop-taking"
//   REPLY-LATE 200 ms            a read's answer held back by the fault
//   REPLY-SPLIT 200 ms           first byte now, the rest after the delay
//   REPLY-EXTRA 6e 00 6e 00      the answer sent twice (4 bytes)
//   REPLY-DROPPED                no answer
//   XOFF / XON                   sent on entering / leaving stop-taking
//                                (setSendXoff(true) only)
//   RATE 9600 / RATE unpaced     setLineRate()
//   VANISH                       vanish()
//   MASTER-ERROR <reason>        the master side failed (logged once a run)
//   STATE paper-out,drawer-high  setPrinterState()
//   WRITES ignore / WRITES apply setIgnoreWrites()
// and on TCP (startTcp):
//   CONNECT                      a connection is served from now on
//   BUSY another connection refused   a second one, taken and closed at once
//   DISCONNECT <reason>          the tool closed or broke the connection

#include "sim/printer_model.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace posmaint::sim {

// How the printer misbehaves. The delay of setFault() applies to AnswerLate
// (the whole answer comes after it) and AnswerSplit (the second byte does);
// AnswerExtra sends the two answer bytes twice; AnswerNothing logs the read
// and sends nothing; StopTaking stops reading the master until the fault is
// changed, so the pty's buffer fills and the tool's writes block.
enum class Fault { None, AnswerLate, AnswerSplit, AnswerExtra, AnswerNothing, StopTaking };

// "none", "answer-late", "answer-split", "answer-extra", "answer-nothing",
// "stop-taking".
std::string_view faultName(Fault fault);
std::optional<Fault> parseFault(std::string_view name);

// What the sim keeps of a long session, so its memory does not grow with
// every byte received: received() keeps at most kKeptReceived bytes and log()
// at most kKeptLog bytes (the latest; after trimming, at least half as much).
// A download's summary needs no bytes kept: it counts as it goes.
inline constexpr std::size_t kKeptReceived = std::size_t{1} << 20;
inline constexpr std::size_t kKeptLog = std::size_t{1} << 20;
// Answers the tool has not read yet: with this many bytes of them waiting the
// sim takes no more bytes, as a printer whose line is blocked would.
inline constexpr std::size_t kHeldAnswers = std::size_t{64} << 10;

class SimPrinter {
public:
    SimPrinter(); // does not start anything
    ~SimPrinter();
    SimPrinter(const SimPrinter &) = delete;
    SimPrinter &operator=(const SimPrinter &) = delete;

    // Opens a pty pair (raw), keeps a slave descriptor of its own open so the
    // tool can close and re-open the port, and starts the reader thread.
    // False when already running or the system refused.
    //
    // A TIOCEXCL claim on the slave lasts as long as the pty does: the kernel
    // lifts it when the master closes, not when the claim's holder dies.
    // Whenever someone closes the slave while it is claimed, the sim lifts
    // the claim unless its holder still has a flock on the slave (as the
    // tool's port layer holds while the port is open), so a tool killed with
    // its port open does not lock everyone out until the sim restarts.
    bool start(std::string *error = nullptr);
    // The same printer on TCP instead: listens on `address` ("HOST:PORT",
    // "[IPv6]:PORT"; port 0 picks a free one) and serves one connection at a
    // time, as a network printer does: another is accepted and closed at
    // once. When the served connection ends (the tool closes it, or
    // vanish()) the next one is served. The master is then the connection:
    // -1 while none is served.
    bool startTcp(const std::string &address, std::string *error = nullptr);
    // "127.0.0.1:40123" after startTcp(); empty otherwise.
    const std::string &tcpAddress() const;
    // Stops the thread, logs what is still pending (a DATA run, a download's
    // summary, a half-received command) and closes the pty. The log, the
    // received bytes and the EEPROM are kept; start() may be called again.
    void stop();
    bool running() const;

    // What the tool opens. Empty before start(); stays valid until the next
    // start().
    const std::string &slavePath() const;
    int masterFd() const; // -1 when not running or after vanish()

    // The raw bytes received, in order: all of them up to kKeptReceived,
    // then only the latest.
    std::vector<std::uint8_t> received() const;
    std::uint64_t receivedCount() const; // every byte, kept or not, since clearReceived()
    void clearReceived();
    // Decoded lines, each ending in '\n': all of them up to kKeptLog bytes,
    // then only the latest whole lines. The log sink sees every line.
    std::string log() const;
    // Until receivedCount() reaches `count`.
    bool waitForReceived(std::size_t count, std::chrono::milliseconds timeout) const;
    // Until log() contains `text`.
    bool waitForLog(std::string_view text, std::chrono::milliseconds timeout) const;

    void setFault(Fault fault, std::chrono::milliseconds delay = std::chrono::milliseconds(200));
    Fault fault() const;
    // With it, entering StopTaking sends XOFF (0x13) and leaving it sends XON
    // (0x11), as a printer with software flow control would. Off by default.
    void setSendXoff(bool send);
    // Takes bytes no faster than `baud` at 10 bits a byte, about 10 ms of
    // them a read, and lets a writer blocked on the full pty on as soon as
    // that frees room, so it sees its bytes go steadily (in steps of the
    // pty's own, about 1 KiB); 0 = unpaced.
    void setLineRate(int baud);
    // Download mode ends after this long without a byte (default 500 ms).
    void setDownloadIdleGap(std::chrono::milliseconds gap);
    // Bytes of answers (and XON/XOFF) not yet written to the pty: held back
    // by a fault, or not read by the tool. Stays under kHeldAnswers plus what
    // one read of the master (4 KiB) answers.
    std::size_t answersHeld() const;

    // Closes the master now: the tool's writes fail with EIO, its reads see
    // end of file, and the slave path disappears. stop()/start() bring up a
    // new printer on a new path. On TCP: closes the connection, and the next
    // one is served.
    void vanish();

    // What DLE EOT 1..4 answer (see PrinterState); all clear at first.
    void setPrinterState(const PrinterState &state);
    PrinterState printerState() const;
    // True: EEPROM writes with the access code are logged (WRITE-IGNORED)
    // and not applied, as a printer whose EEPROM does not take them.
    void setIgnoreWrites(bool ignore);
    bool ignoresWrites() const;

    std::uint16_t word(int address) const; // low | high << 8; address & 0x7F
    void setWord(int address, std::uint16_t value);
    EepromWords words() const;
    bool loadImage(const std::string &path, std::string *error = nullptr);
    bool saveImage(const std::string &path, std::string *error = nullptr) const;

    // Called with each log line on the reader thread (and by stop() for the
    // last ones), one line at a time, in log order.
    void setLogSink(std::function<void(const std::string &line)> sink);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace posmaint::sim
