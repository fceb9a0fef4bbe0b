// The data page: the editor's send, mode switch, save and paging; file
// loading; downloads through the simulated printer and the fake device.

#include "support/pty_window_fixture.h"

#include "pages/data/data_formats.h"
#include "pages/data/data_page.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRawFont>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <random>

#include <sys/stat.h>

namespace posmaint::testing {
namespace {

namespace id = res::id;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Byte values of a string, for comparing with what the device received.
Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }


// A data page on the fake device; files in a temporary folder.
class DataOnFake : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // Index 2 shows the data page.
        window->showPage(2);
        // Set before openPort() so the device opened uses the fast clock and reply windows pass
        // quickly.
        opener->clock = &fastClock;
        openPort();
        device = opener->last();
        // Drops the probe the port sent on opening, so written() holds only the test's own bytes.
        device->clearWritten();
        page = static_cast<DataPage *>(theDataPage);
    }
    QPlainTextEdit *editor() { return data().control<QPlainTextEdit>(id::Editor); }
    void type(const QString &text) { editor()->setPlainText(text); }
    // Clicks only when the state differs, so setHex(true) twice converts once; a click converts
    // the editor's text between the modes.
    void setHex(bool hex)
    {
        if (data().isChecked(id::HexMode) != hex)
            data().control<QAbstractButton>(id::HexMode)->click();
    }
    void click(int button)
    {
        // Enabled first so buttons the page has disabled, such as Download with no file, can still
        // be clicked; settle() then runs the events the click caused.
        data().enableControl(button, true);
        data().control<QAbstractButton>(button)->click();
        settle();
    }
    QString file(const QString &name, const Bytes &content)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char *>(content.data()), qint64(content.size()));
        return path;
    }
    Bytes readFile(const QString &path)
    {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray all = f.readAll();
        return Bytes(all.begin(), all.end());
    }
    // Loads `content` as `name` through the open button of a kind.
    void load(int button, const QString &name, const Bytes &content)
    {
        dialogs.fileAnswers << file(name, content);
        click(button);
    }
    Bytes sendEditor()
    {
        // Cleared first so the returned bytes are those of this one send.
        device->clearWritten();
        click(id::SendData);
        return device->written();
    }
    Bytes saveEditor()
    {
        // A new name each call, saved1.dat, saved2.dat and so on, so no save sees an earlier file;
        // a refused save creates nothing and yields an empty result.
        const QString path = dir.filePath(QStringLiteral("saved%1.dat").arg(++saves));
        dialogs.fileAnswers << path;
        click(id::SaveData);
        return QFile::exists(path) ? readFile(path) : Bytes{};
    }

    port::ScaledClock fastClock{1000.0};
    std::shared_ptr<port::testing::FakeDevice> device;
    DataPage *page = nullptr;
    QTemporaryDir dir;
    int saves = 0;
};

TEST_F(DataOnFake, HexSendTurnsTypedDigitsIntoBytes)
{
    // Blanks and line breaks are dropped before digits are paired: "1 B" sends 1B, and a last lone
    // digit, as in "1B 4", is dropped. The four bytes that spell NULL in ASCII are sent as one
    // zero byte; blanks alone send nothing and raise no message.
    const struct {
        const char *typed;
        Bytes sent;
    } cases[] = {
        {"1B 40", {0x1B, 0x40}}, {"1b40", {0x1B, 0x40}}, {"1B\n40", {0x1B, 0x40}}, {"1 B", {0x1B}},
        {"1B 4", {0x1B}},        {"00", {0x00}},         {"4E 55 4C 4C", {0x00}}, {"  \n ", {}},
    };
    for (const auto &c : cases) {
        dialogs.messages.clear();
        type(QString::fromUtf8(c.typed));
        EXPECT_EQ(sendEditor(), c.sent) << c.typed;
        EXPECT_TRUE(dialogs.messages.isEmpty()) << c.typed;
    }
    // One digit outside hex refuses the whole send, while an empty editor gets its own message.
    type(QStringLiteral("1B 4G"));
    EXPECT_TRUE(sendEditor().empty());
    EXPECT_EQ(dialogs.takeMessages(), QStringList{QStringLiteral("数据格式错误!")});
    type(QString());
    EXPECT_TRUE(sendEditor().empty());
    EXPECT_EQ(dialogs.takeMessages(), QStringList{QStringLiteral("发送数据不能为空!")});
}

TEST_F(DataOnFake, TextSendWritesCodePage936)
{
    // Text mode encodes with code page 936: 中文 becomes D6 D0 CE C4, a line break is sent as 0D 0A,
    // and the word NULL stands for a zero byte, so NULLL gives 00 4C.
    setHex(false);
    const struct {
        QString typed;
        Bytes sent;
    } cases[] = {
        {QStringLiteral("ANULLB"), {0x41, 0x00, 0x42}},
        {QStringLiteral("NULLL"), {0x00, 0x4C}},
        {QStringLiteral("中文"), {0xD6, 0xD0, 0xCE, 0xC4}},
        {QStringLiteral("A\nB"), {0x41, 0x0D, 0x0A, 0x42}},
    };
    for (const auto &c : cases) {
        type(c.typed);
        EXPECT_EQ(sendEditor(), c.sent) << c.typed.toStdString();
        // Said for a moment, as the quick commands do.
        EXPECT_EQ(main().controlText(id::PortStatusPane),
                  QStringLiteral(" 端口状态： 已发送数据 %1 字节").arg(c.sent.size()));
    }
    EXPECT_TRUE(dialogs.messages.isEmpty());
    // A character the printer's encoding has no bytes for is refused, not
    // sent as '?'.
    type(QStringLiteral("打印😀"));
    EXPECT_TRUE(sendEditor().empty());
    ASSERT_EQ(dialogs.messages.size(), 1);
    // The refusal names the character that has no encoding.
    EXPECT_TRUE(dialogs.messages[0].contains(QStringLiteral("😀")));
    dialogs.messages.clear();
    // Saving the same text is refused too, with one message and no file.
    EXPECT_TRUE(saveEditor().empty());
    EXPECT_EQ(dialogs.messages.size(), 1);
}

TEST_F(DataOnFake, SendWithNoPortReportsACommunicationError)
{
    // With the port closed the send is refused, and the status pane keeps the close message and
    // shows no byte count.
    window->ClosePort();
    type(QStringLiteral("1B 40"));
    click(id::SendData);
    EXPECT_EQ(dialogs.messages, QStringList{QStringLiteral("通讯错误!")});
    EXPECT_EQ(main().controlText(id::PortStatusPane), QStringLiteral(" 端口状态： 关闭端口成功!")) << "no word of a send";
}

TEST_F(DataOnFake, ModeSwitchConvertsTheEditorAndNeverLosesText)
{
    setHex(false);
    type(QStringLiteral("AB"));
    setHex(true);
    // Text to hex writes each byte as two digits and a blank, trailing blank included: AB becomes
    // "41 42 ".
    EXPECT_EQ(editor()->toPlainText(), QStringLiteral("41 42 "));
    setHex(false);
    EXPECT_EQ(editor()->toPlainText(), QStringLiteral("AB"));
    // Text that is not hexadecimal stays, and so does the mode.
    setHex(true);
    type(QStringLiteral("41 4G"));
    // Clicked directly, bypassing setHex's state check; the failed conversion must leave the box
    // checked.
    data().control<QAbstractButton>(id::HexMode)->click();
    EXPECT_EQ(dialogs.takeMessages(), QStringList{QStringLiteral("数据格式错误!")});
    EXPECT_EQ(editor()->toPlainText(), QStringLiteral("41 4G"));
    EXPECT_TRUE(data().isChecked(id::HexMode));
    // An empty editor just changes mode.
    type(QString());
    setHex(false);
    EXPECT_TRUE(editor()->toPlainText().isEmpty());
    EXPECT_FALSE(data().isChecked(id::HexMode));
}

TEST_F(DataOnFake, SaveWritesWhatSendWouldSend)
{
    // The save parser is laxer than the send one: "1B 4G" is refused by send but saves 1B 87, and
    // "g1" saves 71, as the parseHexForSave checks below pin down.
    const struct {
        bool hex;
        const char *typed;
        Bytes saved;
    } cases[] = {
        {true, "1B 4G", {0x1B, 0x87}}, {true, "g1", {0x71}},           {true, "1B 00", {0x1B, 0x00}},
        {false, "ANULLB", {0x41, 0x00, 0x42}}, {false, "abc", {0x61, 0x62, 0x63}},
    };
    for (const auto &c : cases) {
        setHex(c.hex);
        type(QString::fromUtf8(c.typed));
        EXPECT_EQ(saveEditor(), c.saved) << c.typed;
    }
    EXPECT_TRUE(dialogs.messages.isEmpty());
    // The last save request: suggested name .dat, one filter, and overwrite confirmation asked.
    const ui::FileDialogRequest &request = dialogs.fileRequests.back();
    EXPECT_EQ(request.initialName, QStringLiteral(".dat"));
    ASSERT_EQ(request.filters.size(), 1u);
    EXPECT_EQ(request.filters[0].label, QStringLiteral("Data文件 (*.dat)"));
    EXPECT_TRUE(request.confirmOverwrite);

    // An empty editor is refused before any dialog opens: the request count does not change.
    type(QString());
    const auto requests = dialogs.fileRequests.size();
    click(id::SaveData);
    EXPECT_EQ(dialogs.takeMessages(), QStringList{QStringLiteral("保存数据不能为空!")});
    EXPECT_EQ(dialogs.fileRequests.size(), requests) << "no dialog";

    type(QStringLiteral("1B"));
    // A path in a folder that does not exist makes creating the file fail.
    dialogs.fileAnswers << QStringLiteral("/nonexistent-folder/x.dat");
    click(id::SaveData);
    EXPECT_EQ(dialogs.takeMessages(), QStringList{QStringLiteral("创建文件错误!")});
}

TEST_F(DataOnFake, PagesKeepTheirTextInTheFormTheyHadWhenLeft)
{
    // Page 1 is left in text mode with abc; the first NextPage creates page 2.
    setHex(false);
    type(QStringLiteral("abc"));
    click(id::NextPage);
    EXPECT_TRUE(editor()->toPlainText().isEmpty());
    EXPECT_EQ(data().controlText(id::PageLabel), QStringLiteral("2 / 2"));
    type(QStringLiteral("xy"));
    setHex(true); // page 2 becomes "78 79 "
    click(id::PreviousPage);
    EXPECT_EQ(editor()->toPlainText(), QStringLiteral("abc")) << "stored as it was left";
    EXPECT_EQ(data().controlText(id::PageLabel), QStringLiteral("1 / 2"));
    click(id::PreviousPage);
    EXPECT_EQ(dialogs.takeMessages(), QStringList{QStringLiteral("页码最小值为“1”!")});
    click(id::NextPage);
    EXPECT_EQ(editor()->toPlainText(), QStringLiteral("78 79 "));
    // From page 2, 18 clicks reach page 20, the last; each of the other 7 gets the maximum-page
    // message.
    for (int i = 0; i < 25; ++i)
        click(id::NextPage);
    EXPECT_EQ(data().controlText(id::PageLabel), QStringLiteral("20 / 20"));
    EXPECT_EQ(dialogs.messages.count(QStringLiteral("页码最大值为“20”!")), 7);
    EXPECT_EQ(page->pageStore().count(), 20);
    // Clearing and closing the port empty the editor, never the pages.
    type(QStringLiteral("last"));
    click(id::ClearData);
    EXPECT_TRUE(editor()->toPlainText().isEmpty());
    EXPECT_EQ(page->pageStore().count(), 20);
}

// Every byte string comes back from the editor as it went in, whether it is
// sent or saved: all byte values, line breaks of every kind, invalid GBK.
TEST_F(DataOnFake, TextModeRoundTripsEveryByte)
{
    setHex(false);
    std::vector<std::string> samples;
    std::string all;
    // One string with all 256 byte values, one with line-break combinations and bytes that are not
    // valid GBK, and 40 random strings under 300 bytes in which about a fifth of the characters
    // come from CR, LF, 0x81 and 0xFE.
    for (int b = 0; b < 256; ++b)
        all.push_back(char(b));
    samples.push_back(all);
    samples.push_back(std::string("\r\n\n\r\r\r\n\x81\x7F\xFF\x80\xD6\xD0\0z", 16));
    std::mt19937 random(7);
    for (int n = 0; n < 40; ++n) {
        std::string s(std::size_t(random() % 300), '\0');
        for (char &c : s)
            c = char(random() % 5 == 0 ? "\r\n\x81\xFE"[random() % 4] : random() % 256);
        // Strings containing the text NULL are skipped, since text mode sends that word as a
        // single zero byte.
        if (s.find("NULL") == std::string::npos)
            samples.push_back(s);
    }
    for (const std::string &s : samples) {
        // ShowBytes puts the bytes in the text-mode editor; both send and save must give them back
        // byte for byte.
        page->ShowBytes(s);
        EXPECT_EQ(sendEditor(), bytesOf(s));
        EXPECT_EQ(saveEditor(), bytesOf(s));
    }
    EXPECT_TRUE(dialogs.messages.isEmpty());

    // A data file opened in text mode and saved again is the same file.
    const Bytes file = {0x1D, 0x56, 0x42, 0x00, 0x0D, 0x0A, 0x0A, 0x0D, 0x41, 0x81, 0x7F, 0xFF, 0xB4, 0xF2, 0x00};
    // The page is still in text mode, so the file opens as text; saving must reproduce CR, LF, a
    // lone CR, invalid bytes and the final zero.
    load(id::OpenData, QStringLiteral("cut.dat"), file);
    EXPECT_EQ(saveEditor(), file);
}

TEST_F(DataOnFake, FilesAreCheckedByTheirNamesEnding)
{
    // Names are checked by their ending and case is ignored: sleep passes for an EEPROM image,
    // xdat for data and boot.Jk for a boot loader, while bootjk and font.zk2 fail.
    const struct {
        int button;
        const char *name;
        bool accepted;
    } cases[] = {
        {id::OpenEep, "sleep", true},        {id::OpenData, "xdat", true},      {id::OpenFont, "font.zk", true},
        {id::OpenFont, "FONT.ZK", true},     {id::OpenFont, "font.zk2", false}, {id::OpenBootLoader, "boot.Jk", true},
        {id::OpenMonitor, "mon.jk", true},   {id::OpenMonitor, "mon.zk", false}, {id::OpenBootLoader, "bootjk", false},
        {id::OpenEep, "image.eep", true},    {id::OpenData, "page.txt", false},
    };
    for (const auto &c : cases) {
        dialogs.messages.clear();
        load(c.button, QString::fromUtf8(c.name), {0x01, 0x02});
        EXPECT_EQ(dialogs.messages.isEmpty(), c.accepted) << c.name;
        if (!c.accepted) {
            EXPECT_EQ(dialogs.messages, QStringList{QStringLiteral("文件格式错误!")}) << c.name;
        }
    }
    // The last request, for the data open button, offers all files first, then .dat files.
    const ui::FileDialogRequest &request = dialogs.fileRequests.back();
    ASSERT_EQ(request.filters.size(), 2u);
    EXPECT_EQ(request.filters[0].label, QStringLiteral("所有文件 (*.*)"));
    EXPECT_EQ(request.filters[1].label, QStringLiteral("DATA文件 (*.dat)"));
}

TEST_F(DataOnFake, LoadShowsSizePathAndTheImage)
{
    load(id::OpenEep, QStringLiteral("image.eep"), Bytes{0x1B, 0x0A, 0x00});
    // An EEPROM image is shown as lower-case hex with a blank after each byte.
    EXPECT_EQ(editor()->toPlainText(), QStringLiteral("1b 0a 00 "));
    // The size is shown in KiB with two decimals, so 3 bytes show 0.00K and 512 bytes show 0.50K.
    EXPECT_EQ(main().controlText(id::FileSizePane), QStringLiteral(" 文件大小:  0.00K"));
    EXPECT_EQ(data().controlText(id::FilePath), dir.filePath(QStringLiteral("image.eep")) + QStringLiteral("（EEPROM文件）"))
        << "the kind goes with the path";
    EXPECT_TRUE(data().isControlEnabled(id::Download));
    ASSERT_TRUE(page->loadedFile().bytes);
    EXPECT_EQ(page->loadedFile().length, 3);
    // The loaded buffer holds the file's bytes plus one zero, while length stays the file's size,
    // 3.
    EXPECT_EQ(page->loadedFile().bytes->size(), 4u) << "a zero byte follows the file";

    load(id::OpenFont, QStringLiteral("font.zk"), Bytes(512, 0x55));
    EXPECT_EQ(main().controlText(id::FileSizePane), QStringLiteral(" 文件大小:  0.50K"));
    // The progress bar's maximum is the loaded file's length.
    EXPECT_EQ(data().control<QProgressBar>(id::Progress)->maximum(), 512);

    // 打开数据 disables the download even when its dialog is cancelled.
    click(id::OpenData);
    EXPECT_FALSE(data().isControlEnabled(id::Download));
    EXPECT_EQ(page->loadedFile().length, 512) << "the font is still loaded";

    // A file that cannot be opened changes nothing.
    dialogs.fileAnswers << dir.filePath(QStringLiteral("missing.zk"));
    click(id::OpenFont);
    EXPECT_EQ(dialogs.takeMessages(), QStringList{QStringLiteral("打开文件错误!")});
    EXPECT_EQ(page->loadedFile().length, 512);
}

TEST_F(DataOnFake, OnlyRegularFilesLoadAndSavesNeverReplaceAFifo)
{
    load(id::OpenFont, QStringLiteral("font.zk"), Bytes(100, 0x55));
    const QString pipe = dir.filePath(QStringLiteral("pipe.dat"));
    // A FIFO, a link to a device and a folder, each with an accepted ending, so only their file
    // type can refuse them.
    ASSERT_EQ(::mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), dir.filePath(QStringLiteral("zero.zk"))));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.eep")));
    const struct {
        int button;
        const char *name;
    } cases[] = {
        {id::OpenData, "pipe.dat"}, {id::OpenFont, "zero.zk"}, {id::OpenEep, "folder.eep"},
    };
    for (const auto &c : cases) {
        dialogs.fileAnswers << dir.filePath(QString::fromUtf8(c.name));
        click(c.button);
        EXPECT_EQ(dialogs.takeMessages(), QStringList{QStringLiteral("打开文件错误!")}) << c.name;
        EXPECT_EQ(page->loadedFile().length, 100) << c.name;
    }

    type(QStringLiteral("1B 40"));
    dialogs.fileAnswers << pipe;
    // Saving onto the FIFO is refused because it is not a regular file, and nothing is written
    // into it.
    click(id::SaveData);
    EXPECT_EQ(dialogs.takeMessages(), QStringList{QStringLiteral("该文件不是普通文件(设备或管道)，无法保存!")});
    EXPECT_TRUE(QFileInfo(pipe).exists() && !QFileInfo(pipe).isFile()) << "still a FIFO";

    // Saving onto a link writes the file it points to and keeps the link.
    const QString real = file(QStringLiteral("real.dat"), {0x01});
    const QString link = dir.filePath(QStringLiteral("link.dat"));
    ASSERT_TRUE(QFile::link(real, link));
    dialogs.fileAnswers << link;
    click(id::SaveData);
    EXPECT_TRUE(dialogs.messages.isEmpty());
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readFile(real), (Bytes{0x1B, 0x40}));
}

TEST_F(DataOnFake, HexOfMoreThanAScreenfulIsShownInLinesAndSendsTheSameBytes)
{
    // 1000 bytes, none zero, load as 63 lines: 62 full lines of 16 bytes and one of 8. Each full
    // line has 47 characters, 16 pairs with blanks between them.
    Bytes bytes(1000);
    std::mt19937 random(11);
    for (auto &b : bytes)
        b = std::uint8_t(random() % 255 + 1); // no zero bytes, so no marker in the way
    load(id::OpenData, QStringLiteral("long.dat"), bytes);
    const QStringList lines = editor()->toPlainText().split(u'\n');
    ASSERT_EQ(lines.size(), 63);
    EXPECT_EQ(lines.front().size(), 16 * 3 - 1) << "16 bytes a line, no blank before the break";
    EXPECT_EQ(sendEditor(), bytes);
    EXPECT_EQ(saveEditor(), bytes);
    // A round trip through text mode must rebuild the same lines: 62 breaks again.
    setHex(false);
    setHex(true);
    EXPECT_EQ(editor()->toPlainText().count(u'\n'), 62);
    EXPECT_EQ(sendEditor(), bytes);

    // An EEPROM image is shown the same way, in lower case.
    load(id::OpenEep, QStringLiteral("image.eep"), Bytes(300, 0xAB));
    EXPECT_TRUE(editor()->toPlainText().startsWith(QStringLiteral("ab ab ")));
    // 300 bytes make 19 lines, 18 full and one of 12, so 18 breaks.
    EXPECT_EQ(editor()->toPlainText().count(u'\n'), 18);

    // A screenful or less stays on one line.
    load(id::OpenData, QStringLiteral("short.dat"), Bytes(256, 0x41));
    EXPECT_EQ(editor()->toPlainText().count(u'\n'), 0);
}

// The editor's characters stand in columns, and a hex line wraps only at
// the blank between two bytes, at any width; text still wraps anywhere.
TEST_F(DataOnFake, TheEditorIsFixedWidthAndWrapsHexOnlyBetweenBytes)
{
    window->show(); // laid out only when shown
    // Equal advances for W, 1, B and the blank show a fixed-width font, so each byte's three
    // characters stand in columns.
    const QFontMetricsF metrics(editor()->font());
    EXPECT_EQ(metrics.horizontalAdvance(u'W'), metrics.horizontalAdvance(u'1'));
    EXPECT_EQ(metrics.horizontalAdvance(u' '), metrics.horizontalAdvance(u'B'));
    // The font must also cover simplified Chinese, so GBK text shows in it.
    const QRawFont raw = QRawFont::fromFont(editor()->font(), QFontDatabase::SimplifiedChinese);
    ASSERT_TRUE(raw.isValid());
    EXPECT_TRUE(raw.supportsCharacter(QChar(u'打'))) << raw.familyName().toStdString();

    // 200 bytes from B0 to EF: few enough to stay on one line, so every line start below comes
    // from wrapping at the widget's width.
    Bytes bytes(200);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = std::uint8_t(0xB0 + i % 0x40);
    load(id::OpenData, QStringLiteral("one-line.dat"), bytes);
    ASSERT_EQ(editor()->toPlainText().count(u'\n'), 0);
    // Line starts of the first block as laid out at a width.
    auto lineStarts = [&](int width) {
        editor()->setFixedWidth(width);
        QCoreApplication::processEvents();
        std::vector<int> starts;
        const QTextLayout *layout = editor()->document()->firstBlock().layout();
        for (int i = 0; layout && i < layout->lineCount(); ++i)
            starts.push_back(layout->lineAt(i).textStart());
        return starts;
    };
    // Widths 180 to 257 in steps of 7; each line must start at a multiple of 3, a byte's first
    // digit, and there must be at least three lines so wrapping did happen.
    for (int width = 180; width <= 260; width += 7) {
        const std::vector<int> starts = lineStarts(width);
        ASSERT_GT(starts.size(), 2u) << width;
        for (const int start : starts)
            EXPECT_EQ(start % 3, 0) << "a line begins inside a byte at width " << width;
    }
    // Wrapping changes only the view: the bytes sent stay the same.
    EXPECT_EQ(sendEditor(), bytes);

    setHex(false);
    bool brokeInsideARun = false;
    // 400 x's with no blank: text mode still breaks the line somewhere inside the run.
    type(QString(400, u'x'));
    for (const int start : lineStarts(200))
        brokeInsideARun = brokeInsideARun || start > 0;
    EXPECT_TRUE(brokeInsideARun) << "text without blanks still wraps";
}

TEST_F(DataOnFake, DataTooLargeForTheEditorIsRefusedAndNothingChanges)
{
    load(id::OpenFont, QStringLiteral("font.zk"), Bytes(100, 0x55));
    type(QStringLiteral("1B 40"));
    // One byte over the editor's limit, loaded both as data and as an EEPROM image; the button is
    // chosen by the name's last letter.
    const Bytes large(kMaxEditorBytes + 1, 0x41);
    for (const char *name : {"large.dat", "large.eep"}) {
        load(QString::fromUtf8(name).endsWith(u't') ? id::OpenData : id::OpenEep, QString::fromUtf8(name), large);
        EXPECT_EQ(dialogs.takeMessages(), QStringList{QStringLiteral("文件太大(超过4MB)，无法在编辑框中显示!")})
            << name;
        // Refused loads change nothing: the editor text, hex mode and the font loaded before all
        // stay.
        EXPECT_EQ(editor()->toPlainText(), QStringLiteral("1B 40")) << name;
        EXPECT_TRUE(data().isChecked(id::HexMode)) << name;
        EXPECT_EQ(page->loadedFile().length, 100) << name;
    }

    // A text-mode page too large for its hexadecimal view keeps its mode.
    setHex(false);
    // Text of kMaxEditorBytes + 1 characters fits in text mode but would be too large as hex, so
    // the switch is refused.
    const QString text(qsizetype(kMaxEditorBytes + 1), u'A');
    type(text);
    data().control<QAbstractButton>(id::HexMode)->click();
    EXPECT_EQ(dialogs.takeMessages(), QStringList{QStringLiteral("数据太大(超过4MB)，无法切换显示方式!")});
    EXPECT_FALSE(data().isChecked(id::HexMode));
    EXPECT_EQ(editor()->toPlainText().size(), text.size());

    // A paste that would take the editor past its limit is refused whole;
    // one that fits goes in.
    type(QStringLiteral("AB"));
    editor()->moveCursor(QTextCursor::End);
    // AB plus kMaxEditorCharacters − 1 characters would be one over the limit, so the paste is
    // refused whole; two more characters fit.
    QGuiApplication::clipboard()->setText(QString(qsizetype(kMaxEditorCharacters) - 1, u'C'));
    editor()->paste();
    EXPECT_EQ(dialogs.takeMessages(), QStringList{QStringLiteral("数据太大(超过4MB)，无法粘贴!")});
    EXPECT_EQ(editor()->toPlainText(), QStringLiteral("AB"));
    QGuiApplication::clipboard()->setText(QStringLiteral("CD"));
    editor()->paste();
    EXPECT_EQ(editor()->toPlainText(), QStringLiteral("ABCD"));
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

TEST_F(DataOnFake, DataOfTheEditorsLimitLoadsAndSendsByteExact)
{
    // Exactly at the limit with no zero bytes, so no NULL marker appears, and the page must load,
    // send and change mode without a message.
    Bytes bytes(kMaxEditorBytes);
    std::mt19937 random(12);
    for (auto &b : bytes)
        b = std::uint8_t(random() % 255 + 1);
    load(id::OpenData, QStringLiteral("limit.dat"), bytes);
    EXPECT_TRUE(dialogs.messages.isEmpty());
    EXPECT_EQ(sendEditor(), bytes);
    setHex(false);
    EXPECT_TRUE(dialogs.messages.isEmpty());
    EXPECT_EQ(sendEditor(), bytes);
}

TEST_F(DataOnFake, ClosingThePortKeepsThePagesAndClosingTheWindowAsksForUnsavedOnes)
{
    window->show();
    setHex(false);
    editor()->insertPlainText(QStringLiteral("first")); // typed
    click(id::NextPage);
    editor()->insertPlainText(QStringLiteral("second"));
    // Closing the port keeps the page in view and its mode.
    window->ClosePort();
    EXPECT_EQ(editor()->toPlainText(), QStringLiteral("second")) << "the page in view stays";
    EXPECT_FALSE(data().isChecked(id::HexMode)) << "and so does its mode";
    click(id::PreviousPage);
    EXPECT_EQ(editor()->toPlainText(), QStringLiteral("first"));

    const QString question = QString::fromUtf8(texts::kUnsavedData);
    // Answering no to the unsaved-data question keeps the window open.
    dialogs.answers << false;
    window->close();
    EXPECT_EQ(dialogs.questions, QStringList{question});
    EXPECT_TRUE(window->isVisible()) << "否 keeps the window and the pages";

    // Saved or sent pages are not asked about; page 2 still is.
    dialogs.questions.clear();
    // After page 1 is saved, page 2 is still unsaved, so closing asks again.
    saveEditor();
    dialogs.answers << false;
    window->close();
    EXPECT_EQ(dialogs.questions, QStringList{question});
    // The port is reopened for sending page 2; once it is sent, the next close asks nothing.
    openPort();
    device = opener->last();
    click(id::NextPage);
    EXPECT_EQ(sendEditor(), bytesOf("second"));
    dialogs.questions.clear();
    window->close();
    EXPECT_TRUE(dialogs.questions.isEmpty());
    EXPECT_FALSE(window->isVisible());
}

TEST_F(DataOnFake, PagesFromFilesOrLeftEmptyCloseWithoutAQuestion)
{
    window->show();
    // A page loaded from a file, then typed into and cleared, leaves nothing to ask about, so the
    // window closes without a question.
    load(id::OpenData, QStringLiteral("page.dat"), bytesOf("from a file"));
    editor()->insertPlainText(QStringLiteral("x"));
    click(id::ClearData);
    window->close();
    EXPECT_TRUE(dialogs.questions.isEmpty());
    EXPECT_FALSE(window->isVisible());
}

TEST_F(DataOnFake, ANameSavedWithoutAnEndingGetsDatAndOpensAgain)
{
    type(QStringLiteral("1B 40"));
    // A name without an ending gets the dialog's default suffix dat: page2.dat is written, page2
    // is not.
    dialogs.fileAnswers << dir.filePath(QStringLiteral("page2"));
    click(id::SaveData);
    ASSERT_TRUE(QFile::exists(dir.filePath(QStringLiteral("page2.dat"))));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("page2"))));
    EXPECT_EQ(dialogs.fileRequests.back().defaultSuffix, QStringLiteral("dat"));
    type(QString());
    dialogs.fileAnswers << dir.filePath(QStringLiteral("page2.dat"));
    click(id::OpenData);
    EXPECT_TRUE(dialogs.messages.isEmpty());
    // Reopened, the page shows the bytes as hex with trailing blanks.
    EXPECT_EQ(editor()->toPlainText(), QStringLiteral("1B 40 "));
    // A name with an ending of its own is taken as it is.
    dialogs.fileAnswers << dir.filePath(QStringLiteral("page3.bin"));
    click(id::SaveData);
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("page3.bin"))));
}

TEST(DataFormats, SizeTextAndSaveParser)
{
    // Bytes over 1024 with two decimals: 512 gives 0.50K and 1536 KiB gives 1536.00K.
    EXPECT_EQ(fileSizeText(512), " 文件大小:  0.50K");
    EXPECT_EQ(fileSizeText(0), " 文件大小:  0.00K");
    EXPECT_EQ(fileSizeText(1536 * 1024), " 文件大小:  1536.00K");
    EXPECT_EQ(parseHexForSave("1B 4G"), std::string("\x1B\x87"));
    EXPECT_EQ(parseHexForSave("g1"), std::string("\x71"));
    EXPECT_EQ(parseHexForSave("1B 00"), std::string("\x1B\x00", 2));
    // A last lone digit is dropped here as in the send: "1B 4" saves only 1B.
    EXPECT_EQ(parseHexForSave("1B 4"), std::string("\x1B"));
}

// --- Downloads -----------------------------------------------------------------

TEST_F(DataOnFake, DownloadFailuresReportAndKeepTheFile)
{
    // Model 1 and a 300-byte font; once 100 bytes are written the responder stops the device
    // accepting, so the write waits until its deadline, which the fast clock makes short.
    window->setCurrentRow(id::ModelList, 1);
    load(id::OpenFont, QStringLiteral("font.zk"), Bytes(300, 0x33));
    device->clearWritten();
    // The printer stops taking bytes after 100: the write deadline ends it.
    device->setResponder([this](std::span<const std::uint8_t>) {
        if (device->written().size() >= 100)
            device->setAccepting(false);
        return Bytes{};
    });
    click(id::Download);
    ASSERT_TRUE(waitForWorkers(*window));
    EXPECT_EQ(dialogs.takeMessages(), QStringList{QStringLiteral("写入文件数据错误!请确定已打开端口!")});
    EXPECT_TRUE(page->loadedFile().bytes) << "the file stays loaded";
    // The bar shows at most the 100 bytes the device took.
    EXPECT_LE(data().control<QProgressBar>(id::Progress)->value(), 100);

    // No port: the KT10's mode command fails before any worker starts; the
    // others fail at the first byte, or at the line feed of an empty file.
    window->ClosePort();
    load(id::OpenFont, QStringLiteral("font.zk"), Bytes(10, 0x33));
    const struct {
        int model;
        Bytes file;
        const char *message;
    } cases[] = {{0, Bytes(10, 1), "通讯错误!"},
                 {1, Bytes(10, 1), "写入文件数据错误!请确定已打开端口!"},
                 {1, Bytes{}, "写入文件数据错误!"}};
    for (const auto &c : cases) {
        // Each case loads its own file with the port closed; loading needs no port.
        load(id::OpenFont, QStringLiteral("font.zk"), c.file);
        window->setCurrentRow(id::ModelList, c.model);
        click(id::Download);
        ASSERT_TRUE(waitForWorkers(*window));
        EXPECT_EQ(dialogs.takeMessages(), QStringList{QString::fromUtf8(c.message)}) << c.model;
    }
}

TEST_F(DataOnFake, WhileADownloadRunsTheEditorAndASecondDownloadWait)
{
    // A real clock, and a port opened again after setting it, so a blocked write stays blocked
    // until the test lets it go.
    opener->clock = &port::steadyClock();
    openPort();
    device = opener->last();
    window->setCurrentRow(id::ModelList, 1);
    const Bytes first(2000, 0x61);
    load(id::OpenFont, QStringLiteral("first.zk"), first);
    device->clearWritten();
    device->setAccepting(false); // held until we let go
    click(id::Download);
    // Waits until one write is blocked, so the download is surely running before the send is
    // tried.
    ASSERT_TRUE(device->waitUntilBlocked(1));
    type(QStringLiteral("1B 40"));
    click(id::SendData);
    // Send is refused while the download holds the port.
    EXPECT_EQ(dialogs.takeMessages(), QStringList{QString::fromUtf8(texts::kPortBusy)});
    // A new load meanwhile does not change what is being sent.
    load(id::OpenFont, QStringLiteral("second.zk"), Bytes(10, 0x62));
    device->setAccepting(true);
    ASSERT_TRUE(waitForWorkers(*window));
    // The device got the first file and the closing 0A, nothing of the second file.
    Bytes expected = first;
    expected.push_back(0x0A);
    EXPECT_EQ(device->written(), expected);
    EXPECT_EQ(dialogs.takeMessages(),
              QStringList{QStringLiteral("写入文件数据成功，请在打印机走纸后重新开关打印机(BOOTLOADER升级除外)!")});
    EXPECT_EQ(page->loadedFile().length, 10) << "the file loaded meanwhile is kept";
    EXPECT_TRUE(page->loadedFile().bytes);
}

TEST_F(DataOnFake, CancelStopsBetweenTwoBytesWithoutTheClosingLineFeed)
{
    opener->clock = &port::steadyClock();
    openPort();
    device = opener->last();
    window->setCurrentRow(id::ModelList, 1);
    load(id::OpenFont, QStringLiteral("font.zk"), Bytes(2000, 0x61));
    // The button's text before the download, to check that it is restored after cancelling.
    const QString downloadText = data().controlText(id::Download);
    device->clearWritten();
    device->setAccepting(false);
    click(id::Download);
    ASSERT_TRUE(device->waitUntilBlocked(1));
    EXPECT_EQ(data().controlText(id::Download), QStringLiteral("取消下载"));
    click(id::Download); // 取消下载
    // Lets the blocked write finish so the worker sees the cancel between two bytes.
    device->setAccepting(true);
    ASSERT_TRUE(waitForWorkers(*window));
    EXPECT_EQ(dialogs.takeMessages(), QStringList{QString::fromUtf8(texts::kDownloadCancelled)});
    const Bytes written = device->written();
    EXPECT_LT(written.size(), 2000u);
    // The file is all 0x61, so any 0A would be the closing line feed.
    EXPECT_EQ(std::count(written.begin(), written.end(), 0x0A), 0) << "no closing line feed";
    EXPECT_EQ(data().controlText(id::Download), downloadText);
    EXPECT_TRUE(page->loadedFile().bytes) << "the file stays loaded for another try";
    EXPECT_FALSE(page->downloading());
}

TEST_F(DataOnFake, TheBarSaysHowFarADownloadIsAndWhenThePrinterTakesNothing)
{
    opener->clock = &port::steadyClock();
    openPort();
    device = opener->last();
    window->setCurrentRow(id::ModelList, 1);
    // 200 KiB, of which the device takes 50 KiB before it stops accepting.
    load(id::OpenFont, QStringLiteral("font.zk"), Bytes(200 * 1024, 0x61));
    auto *bar = data().control<QProgressBar>(id::Progress);
    // The bar shows no text before a download starts.
    EXPECT_FALSE(bar->isTextVisible());
    // The printer takes 50 KiB, then nothing.
    device->setResponder([this](std::span<const std::uint8_t>) {
        if (device->written().size() >= 50 * 1024)
            device->setAccepting(false);
        return Bytes{};
    });
    click(id::Download);
    // 50 KiB one byte a write: seconds under the sanitizers on a busy machine.
    ASSERT_TRUE(device->waitUntilBlocked(1, std::chrono::seconds(60)));
    // Percent, KiB sent of all, time left; then, once the printer takes
    // nothing, the seconds counting. (The count trails the bytes by up to
    // one progress step, a lot of bytes on this fast device.)
    const QRegularExpression moving(QStringLiteral("^([1-9]|1\\d|2[0-5])%  \\d+\\.\\d/200 KB  剩余 \\d+:\\d\\d$"));
    ASSERT_TRUE(runEventsUntil([&] { return moving.match(bar->text()).hasMatch(); }, std::chrono::seconds(5)))
        << bar->text().toStdString();
    EXPECT_TRUE(main().controlText(id::PortStatusPane).startsWith(QStringLiteral(" 端口状态： 正在下载 ")))
        << "on every tab";
    // Once nothing is taken the bar says so and counts the seconds; the count must go up.
    const QRegularExpression stalled(QStringLiteral("^\\d+%  打印机未接收数据 (\\d+) 秒$"));
    ASSERT_TRUE(runEventsUntil([&] { return stalled.match(bar->text()).hasMatch(); }, std::chrono::seconds(5)))
        << bar->text().toStdString();
    const int first = stalled.match(bar->text()).captured(1).toInt();
    ASSERT_TRUE(runEventsUntil([&] { return stalled.match(bar->text()).captured(1).toInt() > first; },
                               std::chrono::seconds(5)))
        << "the seconds count";
    // Yes to the running-download question, so ClosePort stops the download.
    dialogs.answers << true;
    window->ClosePort();
    ASSERT_TRUE(waitForWorkers(*window));
    EXPECT_FALSE(bar->isTextVisible()) << "the file stays loaded: the bar is ready for another try";
    EXPECT_EQ(main().controlText(id::PortStatusPane), QStringLiteral(" 端口状态： 关闭端口成功!"));
}

TEST_F(DataOnFake, ClosingThePortOrTheWindowDuringADownload)
{
    opener->clock = &port::steadyClock();
    openPort();
    device = opener->last();
    window->setCurrentRow(id::ModelList, 1);
    load(id::OpenFont, QStringLiteral("font.zk"), Bytes(5000, 0x61));
    device->setAccepting(false);
    click(id::Download);
    ASSERT_TRUE(device->waitUntilBlocked(1));
    const QString question = QString::fromUtf8(texts::kDownloadRunning);
    // 关闭端口 asks first; 否 keeps the download going.
    dialogs.answers << false;
    window->ClosePort();
    EXPECT_EQ(dialogs.questions, QStringList{question});
    EXPECT_TRUE(window->IsPortOpen());
    EXPECT_TRUE(page->downloading());
    dialogs.questions.clear();
    // The download then fails with the port gone, and the device must not have been closed while a
    // write was in progress.
    window->ClosePort(); // 是
    ASSERT_TRUE(waitForWorkers(*window));
    EXPECT_EQ(dialogs.questions, QStringList{question});
    EXPECT_EQ(dialogs.takeMessages(), QStringList{QStringLiteral("写入文件数据错误!请确定已打开端口!")});
    EXPECT_FALSE(device->closedWhileBusy());

    openPort();
    device = opener->last();
    device->setAccepting(false);
    click(id::Download);
    ASSERT_TRUE(device->waitUntilBlocked(1));
    window->show();
    dialogs.questions.clear();
    dialogs.answers << false;
    window->close(); // the close box
    EXPECT_TRUE(window->isVisible()) << "否 keeps the window and the download";
    EXPECT_TRUE(page->downloading());
    window->close(); // 是
    EXPECT_EQ(dialogs.questions, (QStringList{question, question}));
    // Once the window has agreed to close, no worker is still running.
    EXPECT_EQ(window->workers().running(), 0);
    // Destroying the window and running pending events must raise no late message.
    window.reset();
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

class DownloadOnPty : public PtyWindowTest {
protected:
    void SetUp() override
    {
        PtyWindowTest::SetUp();
        window->showPage(2);
        openPort();
        // Waits for the probe byte so mark starts after it.
        receivedSince(mark, 1);
    }
    void click(int button)
    {
        data().enableControl(button, true);
        data().control<QAbstractButton>(button)->click();
        settle();
    }
    std::size_t mark = 0;
    QTemporaryDir dir;
};

TEST_F(DownloadOnPty, EveryByteThenOneLineFeedWithTheBarAtTheEnd)
{
    std::mt19937 random(11);
    Bytes file(20000);
    for (auto &b : file)
        b = std::uint8_t(random());
    // A .jk monitor file of 20000 random bytes.
    const QString path = dir.filePath(QStringLiteral("monitor.jk"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char *>(file.data()), qint64(file.size()));
    }
    auto *bar = data().control<QProgressBar>(id::Progress);
    // Model 1 first, then model 0; the file is opened again each time, since a finished download
    // releases it.
    for (int model : {1, 0}) {
        SCOPED_TRACE("model " + std::to_string(model));
        window->setCurrentRow(id::ModelList, model);
        dialogs.fileAnswers << path;
        click(id::OpenMonitor);
        int barAtMessage = -1;
        // Records the bar's value when the message appears, to show the bar reached the end before
        // it.
        dialogs.onMessage = [&](const QString &) { barAtMessage = bar->value(); };
        click(id::Download);
        ASSERT_TRUE(waitForWorkers(*window));
        dialogs.onMessage = nullptr;
        EXPECT_EQ(dialogs.takeMessages(),
                  QStringList{QStringLiteral("写入文件数据成功，请在打印机走纸后重新开关打印机(BOOTLOADER升级除外)!")});
        EXPECT_EQ(barAtMessage, int(file.size())) << "the bar shows every byte before the message";
        Bytes expected;
        // Model 0 gets its eight-byte mode command before the file bytes.
        if (model == 0)
            expected = {0x1C, 0x67, 0x33, 0x00, 0x51, 0x44, 0xA7, 0xC5};
        for (std::uint8_t b : file)
            expected.push_back(b);
        // The download ends with one line feed after the file.
        expected.push_back(0x0A);
        EXPECT_EQ(receivedSince(mark, expected.size()), expected);
        EXPECT_FALSE(static_cast<DataPage *>(theDataPage)->loadedFile().bytes) << "released";
        // The area says the file was sent, instead of offering a button
        // that would refuse: the bar full with what went, the button off
        // until a file is loaded again, the path kept.
        EXPECT_EQ(bar->value(), int(file.size()));
        EXPECT_TRUE(bar->isTextVisible());
        EXPECT_TRUE(bar->text().startsWith(QStringLiteral("已下载"))) << bar->text().toStdString();
        EXPECT_FALSE(data().isControlEnabled(id::Download));
        EXPECT_FALSE(data().controlText(id::FilePath).isEmpty());
        // Nothing more arrives after the line feed.
        EXPECT_TRUE(receivedSince(mark, 0).empty());
    }
}

} // namespace
} // namespace posmaint::testing
