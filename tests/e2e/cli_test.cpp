// posmaint-cli as a script runs it: the real program against simulated
// printer programs (on pseudo-terminals behind COM1..COM8, and on the
// network), its exit statuses, its JSON parsed, bad input, Ctrl-C during a
// download, and a fleet in which one printer never answers and one vanishes.

#include "rig.h"

#include "link/eeprom_backup.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <csignal>
#include <thread>

namespace posmaint::e2e {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using SteadyClock = std::chrono::steady_clock;

Lines splitLines(const std::string &text)
{
    Lines lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class Cli : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::signal(SIGPIPE, SIG_IGN);
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/posmaint-cli-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        config = dir / "config";
        fs::create_directories(config / "posmaint" / "devices");
        for (char **entry = environ; *entry; ++entry) {
            const std::string_view e(*entry);
            if (e.rfind("XDG_CONFIG_HOME=", 0) != 0 && e.rfind("POSMAINT_CLOCK_SCALE=", 0) != 0)
                environment.emplace_back(e);
        }
        environment.push_back("XDG_CONFIG_HOME=" + config.string());
        // Reply windows and write deadlines pass 20 times sooner.
        environment.push_back("POSMAINT_CLOCK_SCALE=20");
    }
    void TearDown() override
    {
        for (Process &p : printers)
            if (p.running()) {
                p.write("quit\n");
                if (!p.waitExit(10s))
                    p.kill();
            }
        if (!HasFailure()) {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    }

    // The simulated printer behind COM`n` (1..8), on a pty.
    void startPrinter(int n, const std::vector<std::string> &extra = {})
    {
        const fs::path link = config / "posmaint" / "devices" / ("com" + std::to_string(n));
        std::vector<std::string> argv{POSMAINT_SIM_PROGRAM, "--link", link.string(), "--log", logPath(n).string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        Process &p = printers[std::size_t(n - 1)];
        ASSERT_TRUE(p.start(argv, environment, dir / ("p" + std::to_string(n) + ".out"),
                            dir / ("p" + std::to_string(n) + ".err")));
        const auto deadline = SteadyClock::now() + 10s;
        std::error_code ec;
        while (!fs::is_symlink(link, ec) && SteadyClock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(fs::is_symlink(link, ec)) << readFile(dir / ("p" + std::to_string(n) + ".err"));
    }
    // A printer command typed into printer n's terminal, in force once the
    // printer has logged the fault set after it.
    void printerCommand(int n, const std::string &line)
    {
        // The log holds earlier "FAULT none" lines: wait for one more.
        const auto marks = [&] {
            const Lines lines = log(n);
            return std::count(lines.begin(), lines.end(), std::string("FAULT none"));
        };
        const auto before = marks();
        printers[std::size_t(n - 1)].write(line + "\nfault none\n");
        const auto deadline = SteadyClock::now() + 10s;
        while (marks() <= before && SteadyClock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        ASSERT_GT(marks(), before);
    }
    fs::path logPath(int n) const { return dir / ("p" + std::to_string(n) + ".log"); }
    Lines log(int n) { return splitLines(readFile(logPath(n))); }
    // Log lines other than the trainer's own (FAULT ...).
    Lines sent(int n)
    {
        Lines lines;
        for (const std::string &l : log(n))
            if (l.rfind("FAULT", 0) != 0)
                lines.push_back(l);
        return lines;
    }

    struct Result {
        int exit = -1;
        std::string out;
        std::string err;
    };
    // Runs posmaint-cli to its end; `during` runs while it runs.
    Result cli(const std::vector<std::string> &args, const std::function<void(Process &)> &during = {},
               std::chrono::milliseconds limit = 60s)
    {
        std::vector<std::string> argv{POSMAINT_CLI};
        argv.insert(argv.end(), args.begin(), args.end());
        Process p;
        const fs::path out = dir / "cli.out", err = dir / "cli.err";
        if (!p.start(argv, environment, out, err)) {
            ADD_FAILURE() << "posmaint-cli did not start";
            return {};
        }
        if (during)
            during(p);
        const std::optional<int> exit = p.waitExit(limit);
        if (!exit) {
            p.kill();
            ADD_FAILURE() << "posmaint-cli did not end";
        }
        return {exit.value_or(-1), readFile(out), readFile(err)};
    }

    static std::vector<QJsonObject> jsonObjects(const std::string &out)
    {
        std::vector<QJsonObject> objects;
        for (const std::string &line : splitLines(out)) {
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
            EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
            EXPECT_TRUE(doc.isObject()) << line;
            objects.push_back(doc.object());
        }
        return objects;
    }

    fs::path dir;
    fs::path config;
    std::vector<std::string> environment;
    std::array<Process, 8> printers;
};

TEST_F(Cli, BadInputIsRefusedWithStatusTwoAndNothingSent)
{
    startPrinter(1);
    writeFile(dir / "font.zk", "abc");
    writeFile(dir / "bad.txt", "# posmaint EEPROM backup, format 1\n");
    const struct {
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {{"--port", "COM1", "frobnicate"}, "未知的命令：frobnicate"},
        {{"--port", "COM1", "eeprom", "get", "G1"}, "数据格式错误!"},
        {{"--port", "COM1", "eeprom", "get", "80"}, "地址位数据溢出!"},
        {{"--port", "COM1", "eeprom", "set", "05", "80", "00"}, "输入数据错误!"},
        {{"--port", "COM1", "setting", "set", "density", "256"}, "请输入一个介于 0 和 255 之间的整数。"},
        {{"--port", "COM1", "setting", "set", "density", "1x"}, "请输入一个整数。"},
        {{"--port", "COM1", "setting", "set", "density", "200"}, "--yes"},
        {{"--port", "COM1", "setting", "get", "speed"}, "未知的配置项：speed"},
        {{"--port", "COM1", "send", "--hex", "4G"}, "数据格式错误!"},
        {{"--port", "COM1", "send", "--text", ""}, "发送数据不能为空!"},
        {{"--port", "COM1", "send", "--file", (dir / "missing").string()}, "打开文件错误!"},
        {{"--port", "COM1", "download", "--kind", "font", (dir / "font.txt").string()}, "文件格式错误!"},
        {{"--port", "COM1", "--model", "KT10", "download", "--kind", "boot", (dir / "b.jk").string()}, "本机型不支持"},
        {{"--port", "COM1", "eeprom", "diff", (dir / "bad.txt").string()}, "备份文件第2行"},
        {{"--port", "COM1", "--model", "KT10", "cut"}, "本机型无切纸功能!"},
        {{"--port", "COM9", "feed"}, "未知的端口：COM9"},
        {{"feed"}, "请用 --port"},
        {{"--port", "COM1", "--baud", "1200", "feed"}, "--baud 1200"},
        {{"--port", "COM1", "--bogus", "feed"}, "未知的选项：--bogus"},
    };
    for (const auto &c : cases) {
        std::string joined;
        for (const std::string &a : c.args)
            joined += a + ' ';
        SCOPED_TRACE(joined);
        const Result r = cli(c.args);
        EXPECT_EQ(r.exit, 2);
        EXPECT_TRUE(contains(r.err, c.says)) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(sent(1), Lines{}) << "nothing reached the printer";
}

TEST_F(Cli, EachCommandOnOnePrinter)
{
    startPrinter(1);
    writeFile(dir / "data.bin", std::string("AB\0C", 4));
    std::string font(3000, '\0');
    for (std::size_t i = 0; i < font.size(); ++i)
        font[i] = char(0x20 + (i * 7) % 95);
    writeFile(dir / "font.zk", font);
    const struct {
        std::vector<std::string> args;
        int exit;
        const char *out; // part of standard output
        Lines logged;    // what the printer logged, merged
    } cases[] = {
        {{"feed"}, 0, "已发送进纸指令", {"FEED"}},
        {{"cut"}, 0, "已发送切纸指令", {"CUT"}},
        {{"selftest"}, 0, "已发送自检页指令", {"SELFTEST"}},
        {{"setting", "get", "打印浓度"}, 0, "打印浓度：", {"READ *"}},
        {{"setting", "set", "right-margin", "20"}, 0, "写入数据成功", {"WRITE * = 14 00"}},
        {{"eeprom", "get", "7f"}, 0, "7F：7F07", {"READ 7f -> 7f 07"}},
        {{"eeprom", "set", "10", "01", "02"}, 0, "写入数据成功", {"WRITE 10 = 01 02"}},
        {{"send", "--hex", "41 42 00"}, 0, "已发送 3 字节", {dataLine(std::string("AB\0", 3))}},
        {{"send", "--text", "你好"}, 0, "已发送 4 字节", {dataLine("\xc4\xe3\xba\xc3")}},
        {{"send", "--file", (dir / "data.bin").string()}, 0, "已发送 4 字节", {dataLine(std::string("AB\0C", 4))}},
        {{"download", "--kind", "font", (dir / "font.zk").string()}, 0, "写入文件数据成功", {dataLine(font), "FEED"}},
        {{"status"}, 0, "打印机状态：联机", {"STATUS 1 -> *", "STATUS 2 -> *", "STATUS 3 -> *", "STATUS 4 -> *"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : std::string()));
        const std::size_t before = log(1).size();
        std::vector<std::string> args{"--port", "COM1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = cli(args);
        EXPECT_EQ(r.exit, c.exit) << r.err;
        EXPECT_TRUE(contains(r.out, c.out)) << r.out;
        // The printer logs free data once the line has gone quiet.
        Lines now;
        for (const auto deadline = SteadyClock::now() + 5s; SteadyClock::now() < deadline;) {
            now = log(1);
            now.erase(now.begin(), now.begin() + std::ptrdiff_t(std::min(before, now.size())));
            now = mergeData(now);
            if (now.size() >= c.logged.size())
                break;
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(now.size(), c.logged.size()) << (now.empty() ? std::string() : now.front());
        for (std::size_t i = 0; i < now.size(); ++i) {
            const std::string &want = c.logged[i];
            if (want.find('*') == std::string::npos)
                EXPECT_EQ(now[i], want);
            else
                EXPECT_TRUE(now[i].rfind(want.substr(0, want.find('*')), 0) == 0) << now[i] << " vs " << want;
        }
    }
}

TEST_F(Cli, StatusExitsByWhatThePrinterSaysAndItsJsonParses)
{
    startPrinter(1);
    const struct {
        const char *state;
        int exit;
        bool ready;
        const char *line;
    } cases[] = {
        {"online", 0, true, "打印机状态：联机"},
        {"paper-out", 1, false, "纸卷传感器：缺纸"},
        {"ignore", 2, false, "打印机未应答状态查询（可能不支持此命令）"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state);
        printerCommand(1, std::string("status ") + c.state);
        const Result r = cli({"--port", "COM1", "--json", "status"});
        EXPECT_EQ(r.exit, c.exit) << r.err;
        const std::vector<QJsonObject> objects = jsonObjects(r.out);
        ASSERT_EQ(objects.size(), 1u);
        EXPECT_EQ(objects[0]["port"].toString(), QStringLiteral("COM1"));
        EXPECT_EQ(objects[0]["exit"].toInt(), c.exit);
        EXPECT_EQ(objects[0]["ready"].toBool(), c.ready);
        bool found = false;
        for (const QJsonValue &line : objects[0]["status"].toArray())
            found = found || line.toObject()["text"].toString() == QString::fromUtf8(c.line);
        EXPECT_TRUE(found) << r.out;
    }
    // No printer there at all.
    const Result r = cli({"--port", "COM2", "status"});
    EXPECT_EQ(r.exit, 2);
    EXPECT_TRUE(contains(r.err, "打开串口错误!")) << r.err;
}

TEST_F(Cli, DumpDiffRestoreRoundTrip)
{
    startPrinter(1);
    const fs::path backup = dir / "kt20.txt";
    Result r = cli({"--port", "COM1", "eeprom", "dump", backup.string()});
    ASSERT_EQ(r.exit, 0) << r.err;
    const link::ParseResult parsed = link::parseBackup(readFile(backup));
    ASSERT_TRUE(parsed.ok()) << link::backupFaultText(parsed);
    // The same words on standard output, with nothing else.
    r = cli({"--port", "COM1", "eeprom", "dump"});
    const link::ParseResult printed = link::parseBackup(r.out);
    ASSERT_TRUE(printed.ok()) << link::backupFaultText(printed);
    EXPECT_EQ(printed.backup->words, parsed.backup->words);

    printerCommand(1, "set 0x21 0x4321");
    r = cli({"--port", "COM1", "--json", "eeprom", "diff", backup.string()});
    EXPECT_EQ(r.exit, 1) << r.err;
    const std::vector<QJsonObject> objects = jsonObjects(r.out);
    ASSERT_EQ(objects.size(), 1u);
    const QJsonArray differences = objects[0]["differences"].toArray();
    ASSERT_EQ(differences.size(), 1);
    EXPECT_EQ(differences[0].toObject()["address"].toString(), QStringLiteral("21"));
    EXPECT_EQ(differences[0].toObject()["printer"].toString(), QStringLiteral("2143"));

    r = cli({"--port", "COM1", "eeprom", "restore", backup.string()});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "恢复完成：写入 1 个配置位")) << r.out;
    r = cli({"--port", "COM1", "eeprom", "diff", backup.string()});
    EXPECT_EQ(r.exit, 0);
    EXPECT_TRUE(contains(r.out, "相同")) << r.out;

    // Another model's backup only with --yes.
    r = cli({"--port", "COM1", "--model", "HM30", "eeprom", "restore", backup.string()});
    EXPECT_EQ(r.exit, 2);
    EXPECT_TRUE(contains(r.err, "--yes")) << r.err;
}

TEST_F(Cli, ANetworkPrinterByItsAddress)
{
    Process net;
    ASSERT_TRUE(net.start({POSMAINT_SIM_PROGRAM, "--tcp", "127.0.0.1:0", "--log", (dir / "net.log").string()},
                          environment, dir / "net.out", dir / "net.err"));
    std::string address;
    const auto deadline = SteadyClock::now() + 10s;
    while (address.empty() && SteadyClock::now() < deadline) {
        const std::string out = readFile(dir / "net.out");
        if (const auto at = out.find("listening on "); at != std::string::npos && out.find('\n', at) != std::string::npos)
            address = out.substr(at + 13, out.find('\n', at) - at - 13);
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_FALSE(address.empty());
    Result r = cli({"--port", address, "status"});
    EXPECT_EQ(r.exit, 0) << r.err;
    r = cli({"--port", address, "eeprom", "get", "05"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "05：")) << r.out;
    net.write("quit\n");
    if (!net.waitExit(10s))
        net.kill();
}

TEST_F(Cli, CtrlCDuringADownloadStopsItAndReleasesThePort)
{
    startPrinter(1, {"--rate", "2400"}); // 240 bytes a second
    std::string font(160 * 1024, 'A'); // more than a pty holds unread
    writeFile(dir / "font.zk", font);
    const Result r = cli({"--port", "COM1", "--quiet", "download", "--kind", "font", (dir / "font.zk").string()},
                         [&](Process &p) {
                             const auto deadline = SteadyClock::now() + 10s;
                             while (!contains(readFile(logPath(1)), "DATA") && SteadyClock::now() < deadline)
                                 std::this_thread::sleep_for(5ms);
                             ::kill(p.pid(), SIGINT);
                         },
                         20s);
    EXPECT_EQ(r.exit, 130);
    EXPECT_TRUE(contains(r.out, "已中断")) << r.out;
    EXPECT_TRUE(contains(r.err, "下载已取消")) << r.err;
    const Lines logged = mergeData(sent(1));
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(logged.back(), "FEED") << "a cancelled download sends no closing line feed";
    // The port was let go: once the printer has taken what was queued, it
    // answers the next run.
    printerCommand(1, "rate 0");
    const Result again = cli({"--port", "COM1", "eeprom", "get", "01"});
    EXPECT_EQ(again.exit, 0) << again.err;
}

TEST_F(Cli, AFleetRunsTogetherAndOnePrinterHoldsUpNoOther)
{
    for (int n = 1; n <= 8; ++n)
        startPrinter(n, n == 3 ? std::vector<std::string>{"--fault", "answer-nothing"} : std::vector<std::string>{});
    writeFile(dir / "fleet.txt", "# the shop chain\nCOM1\nCOM2\nCOM3  # never answers\nCOM4\nCOM5\nCOM6\nCOM7\nCOM8\n");
    fs::create_directories(dir / "backups");
    const Result r = cli({"--ports-from", (dir / "fleet.txt").string(), "--json", "eeprom", "dump", (dir / "backups").string()});
    EXPECT_EQ(r.exit, 2) << "the worst of them";
    const std::vector<QJsonObject> objects = jsonObjects(r.out);
    ASSERT_EQ(objects.size(), 8u) << r.out;
    for (const QJsonObject &o : objects) {
        const std::string port = o["port"].toString().toStdString();
        SCOPED_TRACE(port);
        EXPECT_EQ(o["exit"].toInt(), port == "COM3" ? 2 : 0);
        if (port != "COM3") {
            EXPECT_EQ(o["words"].toArray().size(), 128);
            EXPECT_TRUE(link::parseBackup(readFile(dir / "backups" / (port + ".txt"))).ok());
        }
    }
    EXPECT_FALSE(fs::exists(dir / "backups" / "COM3.txt"));
}

TEST_F(Cli, APrinterVanishingMidDownloadFailsAloneAndTheSummarySaysSo)
{
    for (int n = 1; n <= 8; ++n)
        startPrinter(n, n == 6 ? std::vector<std::string>{"--rate", "2400"} : std::vector<std::string>{});
    // More than a pty holds unread, so the slow printer is still taking it
    // when it vanishes.
    std::string font(160 * 1024, '\0');
    for (std::size_t i = 0; i < font.size(); ++i)
        font[i] = char(0x20 + (i * 7) % 95);
    writeFile(dir / "font.zk", font);
    std::vector<std::string> args{"--quiet", "download", "--kind", "font", (dir / "font.zk").string()};
    for (int n = 1; n <= 8; ++n)
        args.insert(args.begin(), {"--port", "COM" + std::to_string(n)});
    const Result r = cli(args, [&](Process &) {
        const auto deadline = SteadyClock::now() + 10s;
        while (!contains(readFile(logPath(6)), "DATA") && SteadyClock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        printers[5].write("vanish\n");
    });
    EXPECT_EQ(r.exit, 2) << r.err;
    const Lines out = splitLines(r.out);
    ASSERT_EQ(out.size(), 7u + 1u + 8u) << r.out; // a result line per printer that took it, then the table
    for (int n = 1; n <= 8; ++n) {
        const std::string port = "COM" + std::to_string(n);
        SCOPED_TRACE(port);
        const auto row = std::find_if(out.begin(), out.end(), [&](const std::string &l) { return l.rfind(port + " ", 0) == 0; });
        ASSERT_NE(row, out.end());
        EXPECT_TRUE(contains(*row, n == 6 ? "失败" : "完成")) << *row;
        if (n != 6) {
            // The printer logs what it read a moment after reading it: wait
            // for the whole file in its log.
            const auto whole = [&] {
                const Lines data = mergeData(sent(n));
                return !data.empty() && data.front() == dataLine(font);
            };
            const auto deadline = SteadyClock::now() + 10s;
            while (!whole() && SteadyClock::now() < deadline)
                std::this_thread::sleep_for(5ms);
            EXPECT_TRUE(whole());
        }
    }
    EXPECT_TRUE(contains(r.err, "[COM6] 写入文件数据错误!")) << r.err;
}

TEST_F(Cli, PortsHelpAndVersion)
{
    startPrinter(1);
    Result r = cli({"ports"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "端口名映射：")) << r.out;
    EXPECT_TRUE(contains(r.out, "  COM1 → /dev/pts/")) << r.out;
    r = cli({"ports", "--json"});
    EXPECT_EQ(r.exit, 0);
    const std::vector<QJsonObject> objects = jsonObjects(r.out);
    ASSERT_EQ(objects.size(), 1u);
    const QJsonArray names = objects[0]["ports"].toArray();
    ASSERT_EQ(names.size(), 11);
    EXPECT_EQ(names[0].toObject()["name"].toString(), QStringLiteral("COM1"));
    EXPECT_TRUE(names[0].toObject()["present"].toBool());
    r = cli({"--version"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out.rfind("posmaint-cli ", 0), 0u);
    r = cli({"--help"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_TRUE(contains(r.out, "eeprom restore")) << r.out;
}

TEST_F(Cli, ADownloadSaysHowFarItIsWhereNoTerminalShowsIt)
{
    startPrinter(1);
    std::string font(20000, 'B');
    writeFile(dir / "font.zk", font);
    const Result r = cli({"--port", "COM1", "download", "--kind", "font", (dir / "font.zk").string()});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "下载 100%  19/19 KB\n")) << r.err;
}

} // namespace
} // namespace posmaint::e2e
