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

class SimPrinter {
public:
    SimPrinter(); // does not start anything
    ~SimPrinter();
    SimPrinter(const SimPrinter &) = delete;
    SimPrinter &operator=(const SimPrinter &) = delete;

    // Opens a pty pair (raw), keeps a slave descriptor of its own open so the
    // tool can close and re-open the port, and starts the reader thread.
    // False when already running or the system refused.
    bool start(std::string *error = nullptr);
    // Stops the thread, logs what is still pending (a DATA run, a download's
    // summary, a half-received command) and closes the pty. The log, the
    // received bytes and the EEPROM are kept; start() may be called again.
    void stop();
    bool running() const;

    // What the tool opens. Empty before start(); stays valid until the next
    // start().
    const std::string &slavePath() const;
    int masterFd() const; // -1 when not running or after vanish()

    std::vector<std::uint8_t> received() const; // every raw byte, in order
    void clearReceived();
    std::string log() const; // decoded lines so far, each ending in '\n'
    bool waitForReceived(std::size_t count, std::chrono::milliseconds timeout) const;
    // Until log() contains `text`.
    bool waitForLog(std::string_view text, std::chrono::milliseconds timeout) const;

    void setFault(Fault fault, std::chrono::milliseconds delay = std::chrono::milliseconds(200));
    Fault fault() const;
    // With it, entering StopTaking sends XOFF (0x13) and leaving it sends XON
    // (0x11), as a printer with software flow control would. Off by default.
    void setSendXoff(bool send);
    // Takes bytes no faster than `baud` at 10 bits a byte; 0 = unpaced.
    void setLineRate(int baud);
    // Download mode ends after this long without a byte (default 500 ms).
    void setDownloadIdleGap(std::chrono::milliseconds gap);

    // Closes the master now: the tool's writes fail with EIO, its reads see
    // end of file, and the slave path disappears. stop()/start() bring up a
    // new printer on a new path.
    void vanish();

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
