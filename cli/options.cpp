#include "cli/options.h"

#include "cli/cli_texts.h"
#include "cli/format.h"
#include "link/common_settings.h"
#include "link/hex_codec.h"
#include "link/texts.h"
#include "platform/files/files.h"
#include "platform/text/printer_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <map>
#include <sstream>

#ifndef POSMAINT_VERSION
#define POSMAINT_VERSION "0"
#endif

namespace posmaint::cli {

namespace {

namespace t = texts;
namespace lt = posmaint::texts;

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

std::optional<long long> decimal(std::string_view text, long long low, long long high)
{
    const std::string t = trim(text);
    long long value = 0;
    const char *begin = t.data() + (t.size() > 0 && t[0] == '+' ? 1 : 0);
    const auto [end, ec] = std::from_chars(begin, t.data() + t.size(), value);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

class Failure {
public:
    explicit Failure(std::string text) : m_text(std::move(text)) {}
    const std::string &text() const { return m_text; }

private:
    std::string m_text;
};

[[noreturn]] void fail(std::string_view prefix, std::string_view what = {})
{
    throw Failure(std::string(prefix) + std::string(what));
}

// The whole of a regular file, read once; bad input when it cannot be read.
std::string readWholeFile(const std::string &path, long long limit)
{
    files::ReadableFile file(path);
    if (!file.ok())
        fail(lt::kOpenFileError, " " + path);
    if (file.size() >= limit)
        fail(t::kFileTooLarge, " " + path);
    std::string bytes(std::size_t(file.size()), '\0');
    if (!bytes.empty() && !file.read(reinterpret_cast<std::uint8_t *>(bytes.data()), bytes.size()))
        fail(lt::kOpenFileError, " " + path);
    return bytes;
}

bool knownPortName(const std::string &name)
{
    if (name.empty())
        return false;
    if (name[0] == '/' || port::parseNetworkAddress(name))
        return true;
#ifdef _WIN32
    // A Windows device path, for ports past COM8: \\.\COM12.
    if (name.rfind("\\\\.\\", 0) == 0 && name.size() > 4)
        return true;
#endif
    static const char *const kNames[] = {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6",
                                         "COM7", "COM8", "LPT1", "LPT2", "LPT3"};
    for (const char *known : kNames)
        if (lower(name) == lower(known))
            return true;
    return false;
}

std::string canonicalPortName(const std::string &name)
{
    if (name.size() == 4 && (lower(name).rfind("com", 0) == 0 || lower(name).rfind("lpt", 0) == 0)) {
        std::string upper = name;
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
        return upper;
    }
    return name;
}

std::vector<std::string> portsFromFile(const std::string &path)
{
    const std::string text = readWholeFile(path, 1 << 20);
    std::vector<std::string> ports;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (const auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        line = trim(line);
        if (!line.empty())
            ports.push_back(line);
    }
    return ports;
}

int settingRow(const std::string &name)
{
    static const std::map<std::string, int> aliases{{"density", 0},      {"paper", 1},       {"baud", 2},
                                                    {"cutter", 3},       {"right-margin", 4}, {"left-margin", 5}};
    if (const auto it = aliases.find(lower(name)); it != aliases.end())
        return it->second;
    const std::string wanted = trim(name);
    for (int row = 0; row < link::kCommonSettingCount; ++row)
        if (trim(link::commonSettings()[std::size_t(row)].listText) == wanted)
            return row;
    fail(t::kUnknownSetting, name);
}

// Two hexadecimal digits at most, as the map page's fields take them.
std::uint8_t hexByte(const std::string &text)
{
    const std::optional<std::uint8_t> byte = link::parseHexByte(text);
    if (!byte)
        fail(lt::kFormatError, " " + text);
    return *byte;
}

const link::PrinterModelFacts *modelNamed(const std::string &name)
{
    const std::string wanted = lower(name);
    for (int row = 0; row < 4; ++row) {
        const link::PrinterModelFacts *model = link::printerModelAt(row);
        const std::string list = lower(std::string(model->listText));
        const std::string shortName = list.substr(list.size() >= 4 ? list.size() - 4 : 0);
        if (wanted == list || wanted == shortName || wanted == "trx-" + shortName)
            return model;
    }
    fail(t::kBadValue, "--model " + name);
}

link::DownloadFile downloadKind(const std::string &name)
{
    static const std::map<std::string, link::DownloadFile> kinds{{"boot", link::DownloadFile::BootLoader},
                                                                 {"eep", link::DownloadFile::EepromImage},
                                                                 {"monitor", link::DownloadFile::Monitor},
                                                                 {"font", link::DownloadFile::Font}};
    if (const auto it = kinds.find(lower(name)); it != kinds.end())
        return it->second;
    fail(t::kUnknownKind, name);
}

// What the file's name must end in for each kind, as the window's buttons take it.
std::string_view kindEnding(link::DownloadFile kind)
{
    switch (kind) {
    case link::DownloadFile::BootLoader:
    case link::DownloadFile::Monitor:
        return ".JK";
    case link::DownloadFile::EepromImage:
        return "EEP";
    case link::DownloadFile::Font:
        return ".ZK";
    }
    return {};
}

// The text-mode bytes of the data page: GBK, each NULL a zero byte; hex: two
// digits a byte, blanks and line breaks skipped.
std::string sendBytes(const std::string &mode, const std::string &value)
{
    if (mode == "--file")
        return readWholeFile(value, 0x7FFFFFFFLL);
    const text::PrinterBytes converted = text::utf8ToPrinterBytes(value);
    if (!converted.ok)
        fail(format(lt::kNotInGbk, {text::utf8Of(converted.badCharacter)}));
    std::string bytes = converted.bytes;
    if (mode == "--hex") {
        const link::HexConversion hex = link::HexTextToBytes(bytes);
        if (!hex.ok)
            fail(hex.badAt != std::string_view::npos ? lt::kFormatError : lt::kSendEmpty);
        bytes = hex.bytes;
    }
    bytes = link::ExpandZeroMarkers(bytes);
    if (bytes.empty())
        fail(lt::kSendEmpty);
    return bytes;
}

Request parse(const std::vector<std::string> &args)
{
    Request request;
    request.model = link::printerModelAt(1); // TRX－KT20, as the window starts
    std::vector<std::string> words; // the command and its arguments
    std::vector<std::string> portFiles;
    std::string sendMode, sendValue;
    std::string kindName;

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        if (arg == "--" ) {
            words.insert(words.end(), args.begin() + std::ptrdiff_t(i) + 1, args.end());
            break;
        }
        if (arg.rfind("--", 0) != 0 || arg.size() == 2) {
            words.push_back(arg);
            continue;
        }
        std::optional<std::string> inlineValue;
        if (const auto eq = arg.find('='); eq != std::string::npos) {
            inlineValue = arg.substr(eq + 1);
            arg.erase(eq);
        }
        auto flag = [&] {
            if (inlineValue)
                fail(t::kBadValue, arg + "=" + *inlineValue);
        };
        auto value = [&]() -> std::string {
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= args.size())
                fail(t::kMissingValue, arg);
            return args[++i];
        };
        if (arg == "--help") {
            flag();
            request.command = Command::Help;
            return request;
        }
        if (arg == "--version") {
            flag();
            request.command = Command::Version;
            return request;
        }
        if (arg == "--json") {
            flag();
            request.json = true;
        } else if (arg == "--quiet") {
            flag();
            request.quiet = true;
        } else if (arg == "--yes") {
            flag();
            request.yes = true;
        } else if (arg == "--port") {
            request.ports.push_back(value());
        } else if (arg == "--ports-from") {
            portFiles.push_back(value());
        } else if (arg == "--jobs") {
            const std::string v = value();
            const auto jobs = decimal(v, 1, 64);
            if (!jobs)
                fail(t::kBadValue, arg + " " + v);
            request.jobs = int(*jobs);
        } else if (arg == "--baud") {
            std::string v = lower(value());
            if (v.size() > 3 && v.substr(v.size() - 3) == "bps")
                v.erase(v.size() - 3);
            const auto baud = decimal(v, 0, 1000000);
            if (!baud || (*baud != 4800 && *baud != 9600 && *baud != 19200 && *baud != 38400 && *baud != 57600))
                fail(t::kBadValue, arg + " " + v);
            request.settings.baud = int(*baud);
        } else if (arg == "--data-bits") {
            const std::string v = value();
            const auto bits = decimal(v, 7, 8);
            if (!bits)
                fail(t::kBadValue, arg + " " + v);
            request.settings.dataBits = int(*bits);
        } else if (arg == "--stop-bits") {
            const std::string v = value();
            const auto bits = decimal(v, 1, 2);
            if (!bits)
                fail(t::kBadValue, arg + " " + v);
            request.settings.stopBits = int(*bits);
        } else if (arg == "--parity") {
            const std::string v = value();
            const std::string l = lower(v);
            if (l == "none" || v == "无" || l == "n")
                request.settings.parity = port::Parity::None;
            else if (l == "odd" || v == "奇" || l == "o")
                request.settings.parity = port::Parity::Odd;
            else if (l == "even" || v == "偶" || l == "e")
                request.settings.parity = port::Parity::Even;
            else
                fail(t::kBadValue, arg + " " + v);
        } else if (arg == "--flow") {
            const std::string v = value();
            const std::string l = lower(v);
            if (l == "dsr-dtr" || l == "dsr/dtr")
                request.settings.flow = port::FlowControl::DsrDtr;
            else if (l == "cts-rts" || l == "cts/rts")
                request.settings.flow = port::FlowControl::CtsRts;
            else if (l == "xon-xoff" || l == "xon/xoff" || l == "xon/xof")
                request.settings.flow = port::FlowControl::XonXoff;
            else
                fail(t::kBadValue, arg + " " + v);
        } else if (arg == "--model") {
            request.model = modelNamed(value());
        } else if (arg == "--hex" || arg == "--text" || arg == "--file") {
            if (!sendMode.empty())
                fail(t::kExtraArgument, arg);
            sendMode = arg;
            sendValue = value();
        } else if (arg == "--kind") {
            kindName = value();
        } else {
            fail(t::kUnknownOption, arg);
        }
    }

    if (words.empty())
        fail(t::kNoCommand);
    const std::string verb = lower(words[0]);
    std::vector<std::string> rest(words.begin() + 1, words.end());
    auto want = [&](std::size_t least, std::size_t most, const std::string &name) {
        if (rest.size() < least)
            fail(t::kMissingArgument, name);
        if (rest.size() > most)
            fail(t::kExtraArgument, rest[most]);
    };
    auto noSendOrKind = [&] {
        if (!sendMode.empty())
            fail(t::kUnknownOption, sendMode);
        if (!kindName.empty())
            fail(t::kUnknownOption, "--kind");
    };

    if (verb == "ports") {
        want(0, 0, verb);
        noSendOrKind();
        request.command = Command::Ports;
        return request; // needs no port
    }
    if (verb == "status" || verb == "feed" || verb == "cut" || verb == "selftest") {
        want(0, 0, verb);
        noSendOrKind();
        request.command = verb == "status" ? Command::Status
                          : verb == "feed" ? Command::Feed
                          : verb == "cut"  ? Command::Cut
                                           : Command::SelfTest;
        if (request.command == Command::Cut && !request.model->hasCutter)
            fail(lt::kNoCutter);
    } else if (verb == "setting") {
        noSendOrKind();
        if (rest.empty())
            fail(t::kMissingArgument, verb);
        const std::string sub = lower(rest[0]);
        rest.erase(rest.begin());
        if (sub == "get") {
            want(1, 1, "setting get");
            request.command = Command::SettingGet;
            request.settingRow = settingRow(rest[0]);
            if (request.settingRow == link::kCutterRow && !request.model->hasCutter)
                fail(lt::kNoCutterSwitch);
        } else if (sub == "set") {
            want(2, 2, "setting set");
            request.command = Command::SettingSet;
            request.settingRow = settingRow(rest[0]);
            const std::string text = trim(rest[1]);
            bool number = !text.empty() && text.size() <= 11;
            for (std::size_t k = 0; k < text.size() && number; ++k)
                number = std::isdigit(static_cast<unsigned char>(text[k])) || (k == 0 && (text[k] == '+' || text[k] == '-'));
            if (!number || text == "+" || text == "-")
                fail(lt::kNotAnInteger);
            const auto value = decimal(text, -99999999999LL, 99999999999LL);
            if (!value || *value < 0 || *value > 255)
                fail(lt::kIntegerOutOfRange);
            request.value = int(*value);
            if (request.settingRow == link::kDensityRow && request.value >= link::kDensityLimit && !request.yes)
                fail(t::kDensityNeedsYes);
        } else {
            fail(t::kUnknownCommand, "setting " + sub);
        }
    } else if (verb == "eeprom") {
        noSendOrKind();
        if (rest.empty())
            fail(t::kMissingArgument, verb);
        const std::string sub = lower(rest[0]);
        rest.erase(rest.begin());
        if (sub == "get") {
            want(1, 1, "eeprom get");
            request.command = Command::EepromGet;
            request.address = hexByte(rest[0]);
            if (request.address >= 0x80)
                fail(lt::kAddressOverflow);
        } else if (sub == "set") {
            want(3, 3, "eeprom set");
            request.command = Command::EepromSet;
            request.address = hexByte(rest[0]);
            request.low = hexByte(rest[1]);
            request.high = hexByte(rest[2]);
            if (request.address >= 0x80 || request.low >= 0x80 || request.high >= 0x80)
                fail(lt::kInputError);
        } else if (sub == "dump") {
            want(0, 1, "eeprom dump");
            request.command = Command::EepromDump;
            request.file = rest.empty() ? std::string() : rest[0];
        } else if (sub == "diff" || sub == "restore") {
            want(1, 1, "eeprom " + sub);
            request.command = sub == "diff" ? Command::EepromDiff : Command::EepromRestore;
            request.file = rest[0];
            const std::string text = readWholeFile(request.file, 64 * 1024);
            const link::ParseResult parsed = link::parseBackup(text);
            if (!parsed.ok())
                fail(link::backupFaultText(parsed), " (" + request.file + ")");
            request.backup = parsed.backup;
            if (request.command == Command::EepromRestore && !link::sameModel(*request.backup, *request.model) &&
                !request.yes) {
                const std::string_view from = link::printerModelFacts(request.backup->model).listText;
                fail(format(t::kOtherModelNeedsYes, {from, request.model->listText}));
            }
        } else {
            fail(t::kUnknownCommand, "eeprom " + sub);
        }
    } else if (verb == "send") {
        want(0, 0, verb);
        if (sendMode.empty())
            fail(t::kMissingArgument, "send --hex|--text|--file");
        if (!kindName.empty())
            fail(t::kUnknownOption, "--kind");
        request.command = Command::Send;
        request.bytes = sendBytes(sendMode, sendValue);
    } else if (verb == "download") {
        want(1, 1, verb);
        if (!sendMode.empty())
            fail(t::kUnknownOption, sendMode);
        if (kindName.empty())
            fail(t::kMissingArgument, "download --kind");
        request.command = Command::Download;
        request.downloadKind = downloadKind(kindName);
        request.file = rest[0];
        if (!request.model->takes(request.downloadKind))
            fail(t::kModelTakesNoKind, kindName);
        std::string ending = request.file.size() >= 3 ? request.file.substr(request.file.size() - 3) : request.file;
        std::transform(ending.begin(), ending.end(), ending.begin(), [](unsigned char c) { return char(std::toupper(c)); });
        if (ending != kindEnding(request.downloadKind))
            fail(lt::kWrongFileKind, " " + request.file);
        request.bytes = readWholeFile(request.file, 0x7FFFFFFFLL);
    } else {
        fail(t::kUnknownCommand, words[0]);
    }

    for (const std::string &file : portFiles) {
        const std::vector<std::string> more = portsFromFile(file);
        request.ports.insert(request.ports.end(), more.begin(), more.end());
    }
    if (request.ports.empty())
        fail(t::kNoPort);
    for (std::string &name : request.ports) {
        if (!knownPortName(name))
            fail(t::kUnknownPort, name);
        name = canonicalPortName(name);
    }
    // The same printer twice would be opened twice at once: the second is busy.
    std::vector<std::string> unique;
    for (const std::string &name : request.ports)
        if (std::find(unique.begin(), unique.end(), name) == unique.end())
            unique.push_back(name);
    request.ports = unique;
    return request;
}

} // namespace

ParseResult parseArguments(const std::vector<std::string> &args)
{
    try {
        return {parse(args), {}};
    } catch (const Failure &failure) {
        return {std::nullopt, failure.text()};
    }
}

bool isParallelName(const std::string &name)
{
    const std::string l = lower(name);
#ifdef _WIN32
    if (l.rfind("\\\\.\\lpt", 0) == 0)
        return true;
#endif
    return (l.size() == 4 && l.rfind("lpt", 0) == 0) || l.rfind("/dev/lp", 0) == 0 || l.rfind("/dev/usb/lp", 0) == 0;
}

std::string versionText() { return std::string("posmaint-cli ") + POSMAINT_VERSION + "\n"; }

std::string helpText()
{
    return R"(用法：posmaint-cli [选项] 命令 [参数]

命令：
  ports                         列出检测到的设备和 COM/LPT 端口映射
  status                        查询打印机状态（就绪 0，有问题 1，无法连接 2）
  feed | cut | selftest         进纸、切纸、打印自检页
  setting get 名称              读出常用配置位（低字节，十六进制）
  setting set 名称 值           写入常用配置位（十进制 0～255）
      名称：打印浓度 纸张类型 串口波特率 切刀有效开关 打印右边距 打印左边距
            或 density paper baud cutter right-margin left-margin
  eeprom get 地址               读出一个配置位（十六进制地址 00～7F）
  eeprom set 地址 低字节 高字节 写入一个配置位（十六进制 00～7F）
  eeprom dump [文件]            备份全部128个配置位（无文件时写到标准输出；
                                多台打印机时为已存在的文件夹）
  eeprom diff 文件              比较打印机与备份文件（相同 0，不同 1）
  eeprom restore 文件           写入不同的配置位并读回检查
  send --hex 文本 | --text 文本 | --file 文件
                                发送数据（文本按GBK编码，NULL 表示零字节）
  download --kind boot|eep|monitor|font 文件
                                下载文件

选项：
  --port 名称        COM1～COM8、LPT1～LPT3、设备路径或网络地址（主机:端口），可多次给出
  --ports-from 文件  每行一个端口，# 后为注释
  --jobs N           同时操作的打印机数（默认 8）
  --baud 波特率      4800 9600 19200 38400 57600（默认 9600）
  --data-bits 7|8    （默认 8）
  --stop-bits 1|2    （默认 1）
  --parity none|odd|even（默认 none）
  --flow dsr-dtr|cts-rts|xon-xoff（默认 dsr-dtr）
  --model KT10|KT20|HM30|HM50（默认 KT20）
  --json             每台打印机输出一个 JSON 对象
  --quiet            只输出结果，不输出进度
  --yes              确认窗口会询问的操作（浓度130以上、恢复其它机型的备份）
  --help             显示本帮助
  --version          显示版本

退出状态：0 成功；1 打印机报告问题或数据不同；2 输入错误、无法连接或操作失败。
多台打印机时取最差的结果。
)";
}

} // namespace posmaint::cli
