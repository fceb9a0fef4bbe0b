#include "link/printer_model.h"

#include <array>

namespace posmaint::link {

namespace {

using namespace std::chrono_literals;

constexpr unsigned bit(DownloadFile file) { return 1u << static_cast<unsigned>(file); }

constexpr unsigned kAllFiles = bit(DownloadFile::BootLoader) | bit(DownloadFile::EepromImage) |
                               bit(DownloadFile::Monitor) | bit(DownloadFile::Font);
// The KT10 has no boot loader or monitor to replace.
constexpr unsigned kKt10Files = bit(DownloadFile::EepromImage) | bit(DownloadFile::Font);

constexpr std::array<PrinterModelFacts, 4> kModels{{
    // model, row, list text, cutter, read offset, read window, read-all window,
    // download mode first, refused cutter read clears, download files
    {PrinterModel::KT10, 0, "TRX－KT10", false, 0x80, 2000ms, 2000ms, true, true, kKt10Files},
    {PrinterModel::KT20, 1, "TRX－KT20", true, 0x00, 2000ms, 1000ms, false, false, kAllFiles},
    {PrinterModel::HM30, 2, "TRX－HM30", false, 0x00, 2000ms, 1000ms, false, false, kAllFiles},
    {PrinterModel::HM50, 3, "TRX－HM50", false, 0x00, 2000ms, 1000ms, false, false, kAllFiles},
}};

static_assert(
    [] {
        for (std::size_t i = 0; i < kModels.size(); ++i) {
            if (kModels[i].row != int(i) || kModels[i].model != PrinterModel(i))
                return false;
        }
        return true;
    }(),
    "rows and models in list order");

} // namespace

std::span<const PrinterModelFacts> printerModels() { return kModels; }

const PrinterModelFacts *printerModelAt(int row)
{
    if (row < 0 || row >= int(kModels.size()))
        return nullptr;
    return &kModels[std::size_t(row)];
}

const PrinterModelFacts &printerModelFacts(PrinterModel model) { return kModels[std::size_t(model)]; }

} // namespace posmaint::link
