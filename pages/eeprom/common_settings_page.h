#pragma once

#include "pages/page_context.h"
#include "platform/ui/dialog_window.h"

#include <cstdint>
#include <optional>
#include <string>

class QComboBox;

namespace posmaint {

// Tab 0: the six common settings of the configuration EEPROM, read as
// hexadecimal, written as decimal, with their help and command texts.
class CommonSettingsPage : public ui::DialogWindow, public PageEvents {
    Q_OBJECT
public:
    CommonSettingsPage(PageContext &context, QWidget *parent);

    void OnReadModeRadio();
    void OnWriteModeRadio();
    void OnSettingSelChange();
    void OnReadSetting();
    void OnWriteSetting();

    void onPortKindChosen(port::PortKind kind) override;
    void onPortClosed() override;

private:
    // Parses the write field as a decimal number from 0 to 255; shows the
    // reason and answers nothing otherwise.
    std::optional<int> takeWriteValue();
    // What a read shows once its reply is in.
    void showReadSetting(int row, std::uint8_t commandByte, const std::string &low, const std::string &high);

    PageContext &m_context;
    QComboBox *const m_settingList;
    int m_writeValue = -1;
};

} // namespace posmaint
