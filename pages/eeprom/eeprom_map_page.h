#pragma once

#include "pages/page_context.h"
#include "platform/ui/dialog_window.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace posmaint {

// Tab 1: all 128 words of the configuration EEPROM. A read of all words
// runs on a worker thread and fills the address labels one by one; single
// words are read and written by address.
class EepromMapPage : public ui::DialogWindow, public PageEvents {
    Q_OBJECT
public:
    EepromMapPage(PageContext &context, QWidget *parent);

    void OnReadAll();
    void OnWriteAddress();
    void OnReadAddress();

    void onPortKindChosen(port::PortKind kind) override;
    void onPortOpened() override;
    void onPortClosed() override;

    // The model row taken when the last read of all words started.
    int ReadAllModel = -1;

private:
    // Exactly two hexadecimal digits, else "数据格式错误!" and nothing.
    std::optional<std::uint8_t> takeByte(int field);
    // What a single read shows once its reply is in.
    void showReadAddress(int address, const std::string &low, const std::string &high);
    // A word now known to hold this value on the connected printer.
    void showWord(int address, std::uint8_t low, std::uint8_t high);
    // A label keeps its text, greyed, until its word is read again.
    void greyAllLabels();
    // One word of the read-all run `run` has arrived.
    void wordOfReadAll(int run, int address, std::uint8_t low, std::uint8_t high);

    PageContext &m_context;
    // Counts read-all runs; closing the port also moves it on, so a word
    // handed over after the close stays greyed.
    int m_readAllRun = 0;
};

// "4E：0700": address, full-width colon, low byte, high byte, upper case.
QString addressLabelText(int address, std::uint8_t low, std::uint8_t high);

} // namespace posmaint
