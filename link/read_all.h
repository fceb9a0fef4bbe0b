#pragma once

// Reading the whole configuration EEPROM, word by word, for a worker thread.
//
// For each address 0x00 to 0x7F in turn: discard pending output, send the
// read command (which discards waiting input itself) with the model's read
// offset, and wait up to the model's read-all window for the reply. A reply
// of one byte counts, with high byte 00. The first command not taken in full
// or reply not there in time ends the run; nothing is retried.
//
// Another thread may release or interrupt the port at any time (closing the
// port, closing the window): the call it is in ends at once and the run
// reports PortClosed.

#include "link/printer_model.h"
#include "platform/port/port.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace posmaint::link {

inline constexpr int kEepromWords = 128;

// Gets each word as it is read, in address order, on the reading thread.
// Returns false to end the run (cancelled).
using WordRead = std::function<bool(int address, std::uint8_t low, std::uint8_t high)>;

struct ReadAllResult {
    enum class Status {
        Done,       // all 128 words read and handed over
        Failed,     // a command not taken in full, no reply in time, the
                    // device failed or cannot answer (parallel), or no port
        PortClosed, // the port was released or interrupted under the run
        Stopped,    // onWord returned false
    };
    Status status = Status::Failed;
    // Words read and handed to onWord, the one that stopped the run
    // included. A failed run failed at this address.
    int words = 0;
};

// `port` may be null (Failed at address 0). The caller keeps its reference
// for the whole call.
[[nodiscard]] ReadAllResult readAllWords(const std::shared_ptr<port::Port> &port, const PrinterModelFacts &model,
                                         const WordRead &onWord);

} // namespace posmaint::link
