// The printer models: each fact that differs between them, stated as the
// behaviour the pages and the window build on.

#include "link/printer_model.h"
#include "res/layouts.h"

#include <gtest/gtest.h>

#include <climits>
#include <string_view>
#include <vector>

namespace posmaint::link {
namespace {

using namespace std::chrono_literals;
using M = PrinterModel;

const PrinterModelFacts &facts(PrinterModel model) { return printerModelFacts(model); }

TEST(PrinterModels, FollowTheWindowsModelListRowForRow)
{
    const ui::DialogLayout &layout = res::mainLayout();
    std::vector<std::string_view> items;
    for (const ui::ControlSpec &control : layout.controls) {
        if (control.id == res::id::ModelList)
            items = control.items;
    }
    ASSERT_EQ(items.size(), printerModels().size());
    for (std::size_t row = 0; row < items.size(); ++row) {
        const PrinterModelFacts *model = printerModelAt(int(row));
        ASSERT_NE(model, nullptr) << row;
        EXPECT_EQ(model, &printerModels()[row]) << row;
        EXPECT_EQ(model->row, int(row));
        EXPECT_EQ(model->listText, items[row]) << row;
        EXPECT_EQ(&facts(model->model), model) << row;
    }
    for (const int row : {-1, 4, 100, INT_MIN, INT_MAX})
        EXPECT_EQ(printerModelAt(row), nullptr) << row << ": no model";
}

TEST(PrinterModels, OnlyTheKt10ReadsWordsWithTheHighBitSet)
{
    // The six common settings' words as each model reads them.
    const struct {
        std::uint8_t word;
        std::uint8_t kt10;
        std::uint8_t others;
    } cases[] = {{0x02, 0x82, 0x02}, {0x12, 0x92, 0x12}, {0x16, 0x96, 0x16},
                 {0x30, 0xB0, 0x30}, {0x4A, 0xCA, 0x4A}, {0x4E, 0xCE, 0x4E}};
    for (const auto &c : cases) {
        EXPECT_EQ(facts(M::KT10).readCommandByte(c.word), c.kt10) << int(c.word);
        for (const M other : {M::KT20, M::HM30, M::HM50})
            EXPECT_EQ(facts(other).readCommandByte(c.word), c.others) << int(c.word);
    }
    // Every word of the map, on every model, names that word (the printer
    // ignores the high bit); a single read of page address 7F on the KT10
    // sends FF.
    for (const PrinterModelFacts &model : printerModels()) {
        for (int word = 0; word < 0x80; ++word) {
            const std::uint8_t n = model.readCommandByte(std::uint8_t(word));
            EXPECT_EQ(n & 0x7F, word) << model.listText;
            EXPECT_EQ((n & 0x80) != 0, model.model == M::KT10) << model.listText << " " << word;
        }
    }
    EXPECT_EQ(std::uint8_t(facts(M::KT10).readOffset + 0x7F), 0xFF);
}

TEST(PrinterModels, OnlyTheKt20HasACutter)
{
    for (const PrinterModelFacts &model : printerModels())
        EXPECT_EQ(model.hasCutter, model.model == M::KT20) << model.listText;
}

TEST(PrinterModels, ReplyWindows)
{
    // A single read waits 2000 ms on every model; a read-all 2000 ms a word
    // on the KT10 and 1000 ms on the others.
    const struct {
        PrinterModel model;
        std::chrono::milliseconds single, readAll;
    } cases[] = {{M::KT10, 2000ms, 2000ms}, {M::KT20, 2000ms, 1000ms}, {M::HM30, 2000ms, 1000ms},
                 {M::HM50, 2000ms, 1000ms}};
    for (const auto &c : cases) {
        EXPECT_EQ(facts(c.model).readWindow, c.single) << facts(c.model).listText;
        EXPECT_EQ(facts(c.model).readAllWindow, c.readAll) << facts(c.model).listText;
    }
}

TEST(PrinterModels, TheKt10DownloadsAfterTheModeCommandAndTakesNoBootLoaderOrMonitor)
{
    for (const PrinterModelFacts &model : printerModels()) {
        const bool kt10 = model.model == M::KT10;
        EXPECT_EQ(model.downloadModeFirst, kt10) << model.listText;
        EXPECT_EQ(model.takes(DownloadFile::BootLoader), !kt10) << model.listText;
        EXPECT_EQ(model.takes(DownloadFile::Monitor), !kt10) << model.listText;
        EXPECT_TRUE(model.takes(DownloadFile::EepromImage)) << model.listText;
        EXPECT_TRUE(model.takes(DownloadFile::Font)) << model.listText;
    }
}

TEST(PrinterModels, OnlyTheKt10EmptiesTheWriteValueOnARefusedCutterRead)
{
    for (const PrinterModelFacts &model : printerModels()) {
        EXPECT_EQ(model.refusedCutterReadClearsWriteValue, model.model == M::KT10) << model.listText;
        // It can only happen where the read is refused.
        EXPECT_FALSE(model.refusedCutterReadClearsWriteValue && model.hasCutter) << model.listText;
    }
}

} // namespace
} // namespace posmaint::link
