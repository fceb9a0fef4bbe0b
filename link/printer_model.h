#pragma once

// The printer models the tool knows, and every fact that differs between
// them. Front ends look a model up by its row in the model list and ask the
// facts; no other code compares model rows.

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

namespace posmaint::link {

// In the order of the model list: row 0 is the KT10.
enum class PrinterModel { KT10, KT20, HM30, HM50 };

// The files a download sends.
enum class DownloadFile { BootLoader, EepromImage, Monitor, Font };

struct PrinterModelFacts {
    PrinterModel model;
    int row;                   // in the model list
    std::string_view listText; // as the model list shows it, UTF-8
    // A paper cutter: the cut command is sent and the cutter switch word can
    // be read. Without one both are refused.
    bool hasCutter;
    // Added to a word's address in the read command 1B 6A n. The printer
    // takes n and n - 0x80 for the same word; the KT10 wants the high bit.
    // Also the base of a single read, whose page address must stay below
    // 0x80.
    std::uint8_t readOffset;
    // How long a single read waits for its reply, and each word of a
    // read-all.
    std::chrono::milliseconds readWindow;
    std::chrono::milliseconds readAllWindow;
    // The download-mode command (download.h) goes out before the file.
    bool downloadModeFirst;
    // A refused cutter switch read also empties the value to write.
    bool refusedCutterReadClearsWriteValue;
    // DownloadFile bits of the files the printer takes.
    unsigned downloadFiles;

    constexpr std::uint8_t readCommandByte(std::uint8_t address) const
    {
        return static_cast<std::uint8_t>(address + readOffset);
    }
    constexpr bool takes(DownloadFile file) const { return (downloadFiles & (1u << static_cast<unsigned>(file))) != 0; }
};

// All models, in row order.
std::span<const PrinterModelFacts> printerModels();

// The model of a list row; nullptr for -1 (nothing chosen) and any row
// outside the list.
const PrinterModelFacts *printerModelAt(int row);

const PrinterModelFacts &printerModelFacts(PrinterModel model);

} // namespace posmaint::link
