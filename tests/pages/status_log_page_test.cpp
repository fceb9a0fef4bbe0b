// The status and log page: the printer's state in words (errors in red), the
// status refresh that never makes a command wait long or fail as busy, the
// service log view and its export, and backup files that are refused before
// anything is sent.

#include "support/pty_window_fixture.h"
#include "support/window_fixture.h"

#include "link/eeprom_backup.h"
#include "pages/status/status_log_page.h"
#include "platform/port/clock.h"
#include "platform/ui/text_editor.h"

#include <QAbstractButton>
#include <QFile>
#include <QTemporaryDir>
#include <QTextBlock>

namespace posmaint::testing {
namespace {

namespace id = res::id;
using namespace std::chrono_literals;

StatusLogPage &statusPage() { return *static_cast<StatusLogPage *>(theStatusLogPage); }

// The status view's lines, each with whether it is shown in red.
std::vector<std::pair<QString, bool>> statusLines()
{
    std::vector<std::pair<QString, bool>> lines;
    const QTextDocument *document = statusPage().control<ui::TextEditor>(id::StatusView)->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        bool red = false;
        for (auto it = block.begin(); !it.atEnd(); ++it)
            red = red || it.fragment().charFormat().foreground().color() == QColor(0xd0, 0, 0);
        lines.emplace_back(block.text(), red);
    }
    return lines;
}

void click(int button)
{
    auto *control = statusPage().control<QAbstractButton>(button);
    ASSERT_TRUE(control->isEnabled());
    control->click();
}

class StatusOnPty : public PtyWindowTest {
protected:
    void SetUp() override
    {
        PtyWindowTest::SetUp();
        window->showPage(3);
        openPort();
        ASSERT_TRUE(window->IsPortOpen());
    }
    bool hasLine(const QString &text, bool red)
    {
        for (const auto &[line, isRed] : statusLines())
            if (line == text)
                return isRed == red;
        ADD_FAILURE() << "no line " << text.toStdString();
        return false;
    }
};

TEST_F(StatusOnPty, QueryShowsEachStateInWordsWithErrorsInRed)
{
    const struct {
        const char *name;
        sim::PrinterState state;
        std::vector<std::pair<const char *, bool>> lines; // among those shown, and red or not
    } cases[] = {
        {"ready", {}, {{"打印机状态：联机", false}, {"纸卷传感器：有纸", false}}},
        {"paper out", {.paperOut = true}, {{"脱机原因：缺纸", true}, {"纸卷传感器：缺纸", true}}},
        {"cover open", {.coverOpen = true}, {{"脱机原因：上盖打开", true}}},
        {"cutter", {.cutterError = true}, {{"错误原因：切刀错误", true}}},
        {"overheat", {.overheat = true}, {{"错误原因：可自动恢复错误（如打印头过热）", true}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        printer.setPrinterState(c.state);
        click(id::QueryStatus);
        settle();
        const auto lines = statusLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines.front().first.startsWith(QStringLiteral("查询时间："))) << lines.front().first.toStdString();
        for (const auto &[text, red] : c.lines)
            EXPECT_TRUE(hasLine(QString::fromUtf8(text), red)) << text;
    }
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(u'|').toStdString();
}

TEST_F(StatusOnPty, ClosingThePortClearsTheStateAndStopsTheRefresh)
{
    click(id::AutoRefresh);
    settle();
    EXPECT_TRUE(statusPage().refreshTimer().isActive());
    EXPECT_FALSE(statusLines().front().first.isEmpty());
    window->ClosePort();
    EXPECT_FALSE(statusPage().refreshTimer().isActive());
    EXPECT_FALSE(statusPage().isChecked(id::AutoRefresh));
    EXPECT_EQ(statusPage().controlText(id::StatusView), QString());
    for (int button : {id::QueryStatus, id::AutoRefresh, id::Backup, id::Compare, id::Restore})
        EXPECT_FALSE(statusPage().control(button)->isEnabled()) << button;
    for (int button : {id::ClearLog, id::ExportLog})
        EXPECT_TRUE(statusPage().control(button)->isEnabled()) << "the log outlives the port: " << button;
}

TEST_F(StatusOnPty, LogShowsTheSessionAndExportsItWithItsHeader)
{
    window->SendFeed();
    settle();
    statusPage().updateLog();
    const QString view = statusPage().controlText(id::LogView);
    EXPECT_TRUE(view.contains(QStringLiteral("打开端口：COM1 9600bps 8N1 DSR/DTR"))) << view.toStdString();
    EXPECT_TRUE(view.contains(QStringLiteral("→ 0A  走纸"))) << view.toStdString();
    EXPECT_TRUE(statusPage().controlText(id::LogCount).startsWith(QStringLiteral("共 ")));

    QTemporaryDir folder;
    const QString path = folder.path() + QStringLiteral("/session.log");
    dialogs.fileAnswers << path;
    click(id::ExportLog);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.startsWith(QStringLiteral("版本：1.0.1\n端口：COM1 9600bps 8N1 DSR/DTR\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("走纸\n")));
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(u'|').toStdString();

    click(id::ClearLog);
    EXPECT_EQ(statusPage().controlText(id::LogView), QString());
    EXPECT_EQ(statusPage().controlText(id::LogCount), QStringLiteral("共 0 条"));
    window->SendFeed();
    settle();
    statusPage().updateLog();
    EXPECT_TRUE(statusPage().controlText(id::LogView).contains(QStringLiteral("走纸")));
    EXPECT_FALSE(statusPage().controlText(id::LogView).contains(QStringLiteral("打开端口")));
}

TEST_F(StatusOnPty, UnsoundBackupFilesAreRefusedWithNothingSent)
{
    QTemporaryDir folder;
    link::Backup sound{link::PrinterModel::KT20, "2026-12-13T00:00:00Z", "1.0.1", {}};
    const std::string good = link::formatBackup(sound);
    std::string missing = good.substr(0, good.rfind("7F："));
    std::string badDigits = good;
    badDigits.replace(badDigits.find("05：") + std::string("05：").size(), 1, "G");
    const struct {
        const char *name;
        std::string content;
        QString message;
    } cases[] = {
        {"missing word", missing, QStringLiteral("备份文件第132行：缺少地址7F的数据!")},
        {"bad digit", badDigits, QStringLiteral("备份文件第10行：十六进制数字错误!")},
        {"not a backup", "hello\n", QStringLiteral("备份文件第1行：不是EEPROM备份文件!")},
        {"too large", std::string(StatusLogPage::kMaxBackupFileBytes + 1, '#'),
         QStringLiteral("文件太大，不是EEPROM备份文件!")},
    };
    // The open's probe (one line feed) may still be on its way to the
    // printer: count from after it.
    ASSERT_TRUE(printer.waitForReceived(1, std::chrono::seconds(5)));
    std::size_t mark = printer.receivedCount();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.path() + QStringLiteral("/b.txt");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.content.data(), qint64(c.content.size()));
        file.close();
        for (int button : {id::Compare, id::Restore}) {
            dialogs.messages.clear();
            dialogs.fileAnswers << path;
            click(button);
            settle();
            EXPECT_EQ(dialogs.messages, QStringList{c.message});
        }
    }
    EXPECT_TRUE(window->workers().running() == 0);
    EXPECT_EQ(printer.receivedCount(), mark) << "nothing went to the printer";
}

// A printer that answers no status request, on a clock 50 times faster: a
// query holds the port for 40 ms of real time.
class StatusOnSilentFake : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        opener->clock = &clock;
        window->showPage(3);
        openPort();
        ASSERT_TRUE(window->IsPortOpen());
        std::lock_guard lock(opener->printer()->mutex);
        opener->printer()->answering = false;
    }
    port::ScaledClock clock{50};
};

TEST_F(StatusOnSilentFake, ASilentPrinterIsSaidSoAndNotAskedAgain)
{
    statusPage().setRefreshInterval(10);
    click(id::AutoRefresh);
    ASSERT_TRUE(waitForWorkers(*window));
    EXPECT_FALSE(statusPage().isChecked(id::AutoRefresh));
    EXPECT_FALSE(statusPage().refreshTimer().isActive());
    const auto lines = statusLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], std::make_pair(QStringLiteral("打印机未应答状态查询（可能不支持此命令）"), true));
    EXPECT_EQ(lines[2], std::make_pair(QStringLiteral("打印机未应答，已停止自动刷新。"), true));
}

TEST_F(StatusOnSilentFake, ACommandClickedDuringARefreshWaitsForItInsteadOfFailing)
{
    const std::shared_ptr<port::testing::FakeDevice> device = opener->last();
    device->clearWritten();
    statusPage().setRefreshInterval(100000);
    click(id::AutoRefresh); // the first query starts at once
    ASSERT_TRUE(window->commands().backgroundRunning());
    window->SendFeed();
    EXPECT_EQ(window->commands().waiting(), 1u);
    ASSERT_TRUE(waitForWorkers(*window));
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(u'|').toStdString();
    const std::vector<std::uint8_t> written = device->written();
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), 0x0A) << "the feed went out, after the status requests";
    EXPECT_EQ(std::count(written.begin(), written.end(), std::uint8_t(0x0A)), 1);
    EXPECT_EQ(std::count(written.begin(), written.end(), std::uint8_t(0x10)), 4) << "the query went out whole first";
}


TEST_F(WindowTest, AParallelPortShowsTheLinesItsDriverReports)
{
    opener->onOpened = [](port::testing::FakeDevice &device) {
        device.setPrinterLines(port::PrinterLines{.paperOut = true, .selected = false, .error = false});
    };
    window->showPage(3);
    window->setChecked(id::ParallelRadio, true);
    window->OnParallelChosen();
    openPort();
    ASSERT_TRUE(window->IsPortOpen());
    click(id::QueryStatus);
    settle();
    const auto lines = statusLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], std::make_pair(QStringLiteral("并口状态线：缺纸"), true));
    EXPECT_EQ(lines[2], std::make_pair(QStringLiteral("并口状态线：未选中（脱机）"), true));
    EXPECT_EQ(lines[3], std::make_pair(QStringLiteral("并口状态线：无错误"), false));
    EXPECT_EQ(lines[4], std::make_pair(QStringLiteral("此端口不能接收打印机应答"), true)) << "and nothing is asked";
    EXPECT_TRUE(opener->last()->written().empty() || opener->last()->written() == std::vector<std::uint8_t>{0x0A})
        << "only the probe went out";

    // A device without the lines says so rather than showing a state.
    opener->last()->setPrinterLines(std::nullopt);
    click(id::QueryStatus);
    settle();
    EXPECT_EQ(statusLines()[1].first, QStringLiteral("并口状态线：此设备不提供"));
}

} // namespace
} // namespace posmaint::testing
