#pragma once

// The six common settings: list text, EEPROM address (the low byte of the
// word), read and write help, and the command texts the page shows.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace posmaint::link {

struct CommonSetting {
    std::string_view listText;
    std::uint8_t address;
    std::string_view readHelp;
    std::string_view writeHelp;
};

inline constexpr int kCommonSettingCount = 6;
// The print density: a value of kDensityLimit or more may damage the print
// head, as its write help says.
inline constexpr int kDensityRow = 0;
inline constexpr int kDensityLimit = 130;
// The cutter switch: readable only on a model with a cutter.
inline constexpr int kCutterRow = 3;

const std::array<CommonSetting, kCommonSettingCount> &commonSettings();

// "1B 6A 82"
std::string readCommandText(std::uint8_t commandByte);
// "1B 73 51 44 A7 C5 6e 00 02"
std::string writeCommandText(int row, int value);

} // namespace posmaint::link
