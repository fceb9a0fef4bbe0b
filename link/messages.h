#pragma once

// Where the printer link reports what the technician must read: one modal
// message box with an OK button per call. The window passes its message
// boxes; tests and fuzzers record.

#include <string>
#include <string_view>
#include <vector>

namespace posmaint::link {

class Messages {
public:
    virtual ~Messages() = default;
    // `text` is UTF-8.
    virtual void show(std::string_view text) = 0;
};

class RecordingMessages final : public Messages {
public:
    void show(std::string_view text) override { shown.emplace_back(text); }
    std::vector<std::string> shown;
};

} // namespace posmaint::link
