// posmaint-cli's command line: what it takes, as the window's fields take it.

#include "cli/options.h"
#include "link/common_settings.h"

#include <gtest/gtest.h>

namespace posmaint::cli {
namespace {

Request parsed(const std::vector<std::string> &args)
{
    const ParseResult r = parseArguments(args);
    EXPECT_TRUE(r.request.has_value()) << r.error;
    return r.request.value_or(Request{});
}

TEST(CliOptions, DefaultsAreTheWindowsStartValues)
{
    const Request r = parsed({"--port", "com1", "feed"});
    EXPECT_EQ(r.command, Command::Feed);
    EXPECT_EQ(r.ports, std::vector<std::string>{"COM1"});
    EXPECT_EQ(r.settings.baud, 9600);
    EXPECT_EQ(r.settings.dataBits, 8);
    EXPECT_EQ(r.settings.stopBits, 1);
    EXPECT_EQ(r.settings.parity, port::Parity::None);
    EXPECT_EQ(r.settings.flow, port::FlowControl::DsrDtr);
    ASSERT_NE(r.model, nullptr);
    EXPECT_EQ(r.model->model, link::PrinterModel::KT20);
    EXPECT_EQ(r.jobs, 8);
}

TEST(CliOptions, SettingsNamesAndValues)
{
    const struct {
        std::vector<std::string> args;
        int row;
        int value;
    } cases[] = {
        {{"setting", "get", "density"}, 0, -1},
        {{"setting", "get", "打印浓度"}, 0, -1},
        {{"setting", "get", "打印右边距"}, 4, -1}, // the list's text ends in a blank
        {{"setting", "set", "left-margin", " 7 "}, 5, 7},
        {{"setting", "set", "BAUD", "+255"}, 2, 255},
        {{"--yes", "setting", "set", "density", "200"}, 0, 200},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args{"--port", "COM2"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Request r = parsed(args);
        EXPECT_EQ(r.settingRow, c.row) << c.args[2];
        EXPECT_EQ(r.value, c.value) << c.args[2];
    }
}

TEST(CliOptions, LineSettingsModelsAndPorts)
{
    const Request r = parsed({"--baud=57600bps", "--data-bits", "7", "--stop-bits", "2", "--parity", "偶", "--flow",
                              "XON/XOF", "--model", "trx-kt10", "--port", "LPT2", "--port", "192.168.1.5:9100",
                              "--port", "lpt2", "--jobs", "3", "eeprom", "get", "7f"});
    EXPECT_EQ(r.settings.baud, 57600);
    EXPECT_EQ(r.settings.dataBits, 7);
    EXPECT_EQ(r.settings.stopBits, 2);
    EXPECT_EQ(r.settings.parity, port::Parity::Even);
    EXPECT_EQ(r.settings.flow, port::FlowControl::XonXoff);
    EXPECT_EQ(r.model->model, link::PrinterModel::KT10);
    EXPECT_EQ(r.ports, (std::vector<std::string>{"LPT2", "192.168.1.5:9100"})) << "the same printer once";
    EXPECT_EQ(r.jobs, 3);
    EXPECT_EQ(r.address, 0x7F);
    EXPECT_TRUE(isParallelName("LPT2"));
    EXPECT_TRUE(isParallelName("/dev/usb/lp0"));
    EXPECT_FALSE(isParallelName("/dev/ttyUSB0"));
}

TEST(CliOptions, SendTakesTheDataPagesForms)
{
    EXPECT_EQ(parsed({"--port", "COM1", "send", "--text", "AB\nNULL"}).bytes, std::string("AB\r\n\0", 5));
    EXPECT_EQ(parsed({"--port", "COM1", "send", "--hex", "1b 40\n0a"}).bytes, std::string("\x1b\x40\x0a", 3));
    EXPECT_EQ(parsed({"--port", "COM1", "send", "--text", "你"}).bytes, std::string("\xc4\xe3", 2));
    const ParseResult refused = parseArguments({"--port", "COM1", "send", "--text", "😀"});
    EXPECT_FALSE(refused.request);
    EXPECT_EQ(refused.error, "数据中的字符“😀”无法用打印机的中文编码(GBK)表示，请删除后再操作!");
}

TEST(CliOptions, HelpAndVersionNeedNoPort)
{
    EXPECT_EQ(parsed({"--help"}).command, Command::Help);
    EXPECT_EQ(parsed({"--version"}).command, Command::Version);
    EXPECT_EQ(parsed({"ports"}).command, Command::Ports);
}

} // namespace
} // namespace posmaint::cli
