#pragma once

// Where the printer link reports what the technician must read: one modal
// message box with an OK button per call. The window passes its message
// boxes; tests and fuzzers record.

#include <string>
#include <string_view>
#include <vector>

namespace posmaint::link {

// What the link shows, UTF-8.
inline constexpr std::string_view kFormatErrorText = "数据格式错误!";
inline constexpr std::string_view kAddressOverflowText = "地址位数据溢出!";
inline constexpr std::string_view kCommErrorText = "通讯错误!";
inline constexpr std::string_view kReplyFailedText = "通讯错误!请检查串口配置!";
inline constexpr std::string_view kInputErrorText = "输入数据错误!";
inline constexpr std::string_view kWriteFailedText = "写入数据错误!";
inline constexpr std::string_view kWriteDoneText = "写入数据成功，请重新开关打印机!";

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
