// Reaching the printer on the rig: a printer pulled away and plugged back
// while its port is open, and a printer on the network.

#include "rig.h"

#include "sim/printer_model.h"

#include <algorithm>
#include <thread>

namespace posmaint::e2e {
namespace {

using Lines = std::vector<std::string>;

const char *const kDownloaded = "写入文件数据成功，请在打印机走纸后重新开关打印机(BOOTLOADER升级除外)!";

class Reach : public Rig {
protected:
    void SetUp() override { startRig(1); }

    // The port status once it reads `status`, or what it read last after 5 s.
    std::string waitForStatus(const std::string &status)
    {
        std::string shown;
        for (int i = 0; i < 250; ++i) {
            shown = portStatus();
            if (shown == status)
                break;
            std::this_thread::sleep_for(20ms);
        }
        return shown;
    }
    bool netLogHas(const std::string &line)
    {
        for (int i = 0; i < 250; ++i) {
            const Lines lines = netLog();
            if (std::find(lines.begin(), lines.end(), line) != lines.end())
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
};

TEST_F(Reach, APrinterPulledAndPluggedBackIsSaidGoneThenBackWithoutAByte)
{
    openCom1();
    const std::size_t before = logMark();
    printerCommand("vanish");
    ASSERT_TRUE(waitForLogLine(before, "VANISH"));
    EXPECT_EQ(waitForStatus(" 端口状态： 设备已断开!"), " 端口状态： 设备已断开!");
    EXPECT_TRUE(enabled("main", id::ClosePort)) << "the window still shows the port open";

    // Plugged in again: COM1's link leads to the printer anew.
    const std::size_t mark = logMark();
    restartPrinter();
    EXPECT_EQ(waitForStatus(" 端口状态： 设备已重新连接!"), " 端口状态： 设备已重新连接!");
    waitIdle();
    EXPECT_EQ(sentSince(mark), Lines{}) << "nothing sent on the return (then the self-test page of the check)";
    EXPECT_EQ(takeMessages(), Lines{});
}

TEST_F(Reach, ANetworkPrinterDoesTheDayOverTcp)
{
    const std::string address = startNetworkPrinter();
    ASSERT_FALSE(address.empty());
    type("main", id::SerialPortList, address);
    click("main", id::OpenPort);
    EXPECT_EQ(portStatus(), " 端口状态： 打开网络端口成功!");
    EXPECT_TRUE(netLogHas("FEED")) << "the probe";

    // A word of the EEPROM, written and read back.
    showTab(1);
    type("map", id::MapAddress, "10");
    type("map", id::MapLow, "3c");
    type("map", id::MapHigh, "01");
    click("map", id::MapWrite);
    EXPECT_EQ(takeMessages(), Lines{"写入数据成功，请重新开关打印机!"});
    type("map", id::MapLow, "");
    click("map", id::MapRead);
    EXPECT_EQ(text("map", id::MapLow), "3C");
    EXPECT_TRUE(netLogHas("READ 10 -> 3c 01"));

    // A font, every byte and the closing line feed.
    showTab(2);
    choose("main", id::ModelList, 0); // the KT10 takes files in its download mode: the log counts them
    std::string font(100 * 1024, '\0');
    for (std::size_t i = 0; i < font.size(); ++i)
        font[i] = char(0x20 + (i * 7) % 95);
    writeFile(dir / "font.zk", font);
    answerFileDialog(dir / "font.zk");
    click("data", id::OpenFont);
    click("data", id::Download);
    waitIdle();
    EXPECT_EQ(takeMessages(), Lines{kDownloaded});
    const std::string sent = font + '\n';
    char end[64];
    std::snprintf(end, sizeof end, "DOWNLOAD-END %zu bytes crc32 %08x", sent.size(),
                  unsigned(sim::crc32({reinterpret_cast<const std::uint8_t *>(sent.data()), sent.size()})));
    EXPECT_TRUE(netLogHas(end)) << [&] {
        std::string all;
        for (const std::string &line : netLog())
            if (line.rfind("DATA", 0) != 0)
                all += line + '\n';
        return all;
    }();

    // The printer closes the connection: said at once.
    ASSERT_TRUE(netPrinter.write("vanish\n"));
    EXPECT_EQ(waitForStatus(" 端口状态： 设备已断开!"), " 端口状态： 设备已断开!");
    click("main", id::ClosePort);

    // Nothing listens there any more.
    ASSERT_TRUE(netPrinter.write("quit\n"));
    EXPECT_EQ(netPrinter.waitExit(10s), 0);
    click("main", id::OpenPort);
    EXPECT_EQ(portStatus(), " 端口状态： 打开网络端口错误!（连接被拒绝）");
}

} // namespace
} // namespace posmaint::e2e
