// Layouts as built: ids, texts, items, rectangles from dialog units; and a
// picture of every tab for people to look at.

#include "support/window_fixture.h"

#include "pages/status/status_log_page.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QRawFont>
#include <QTabBar>
#include <QTemporaryDir>

namespace posmaint::testing {
namespace {

namespace id = res::id;

TEST(DialogUnits, ConvertWithTheFontsBaseUnits)
{
    ui::DialogUnits units{6, 12};
    const QRect rect = units.toPixels({12, 246, 89, 14});
    EXPECT_EQ(rect, QRect(18, 369, 134, 21));
    // Adjacent rectangles stay adjacent: edges are converted, not sizes.
    EXPECT_EQ(units.toPixels({0, 0, 3, 3}).right() + 1, units.toPixels({3, 0, 3, 3}).left());
}

TEST(DialogFont, AsksForSimSunAndFallsBackToASimplifiedChineseFace)
{
    const QFont font = ui::dialogFont();
    ASSERT_FALSE(font.families().isEmpty());
    EXPECT_EQ(font.families().first(), QStringLiteral("SimSun"));
    EXPECT_EQ(font.pointSize(), 9);
    // Whatever face is chosen must carry the window's Chinese texts.
    const QRawFont raw = QRawFont::fromFont(font, QFontDatabase::SimplifiedChinese);
    ASSERT_TRUE(raw.isValid());
    for (QChar c : QStringLiteral("端口状态打开串口成功关闭窗口进纸切纸自检页")) {
        EXPECT_TRUE(raw.supportsCharacter(c)) << QString(c).toStdString() << " in " << raw.familyName().toStdString();
    }
    // Never a Japanese-only face.
    EXPECT_FALSE(raw.familyName().contains(QStringLiteral("JP")));
}

// Every control of every layout exists in its window, found by id and name,
// with its text or items in order.
TEST_F(WindowTest, EveryLayoutControlIsBuiltWithItsTextAndItems)
{
    struct Target {
        const ui::DialogLayout &layout;
        ui::DialogWindow *window;
    };
    const Target targets[] = {{res::mainLayout(), &main()},
                              {res::commonSettingsLayout(), &common()},
                              {res::eepromMapLayout(), &map()},
                              {res::dataLayout(), &data()}};
    // Texts the window sets at start in place of the layout's.
    const QList<int> replacedAtStart = {id::PortStatusPane, id::FileSizePane, id::PageLabel, id::Hint, id::WriteValue};
    for (const Target &t : targets) {
        for (const ui::ControlSpec &spec : t.layout.controls) {
            if (spec.id == ui::kNoId)
                continue;
            SCOPED_TRACE("layout " + std::to_string(t.layout.id) + " control " + std::to_string(spec.id));
            QWidget *widget = t.window->control(spec.id);
            ASSERT_NE(widget, nullptr);
            if (!spec.name.empty()) {
                EXPECT_EQ(widget->objectName().toStdString(), spec.name);
            }
            if (auto *combo = qobject_cast<QComboBox *>(widget)) {
                ASSERT_EQ(combo->count(), int(spec.items.size()));
                for (int i = 0; i < combo->count(); ++i)
                    EXPECT_EQ(combo->itemText(i).toStdString(), spec.items[std::size_t(i)]);
            } else if (!spec.text.empty() && !replacedAtStart.contains(spec.id)) {
                EXPECT_EQ(t.window->controlText(spec.id).toStdString(), spec.text);
            }
        }
    }
}

TEST_F(WindowTest, GeometryFollowsDialogUnits)
{
    const ui::DialogUnits &u = main().units();
    EXPECT_EQ(window->size(), QSize(u.x(472), u.y(289)));
    EXPECT_EQ(main().control(id::OpenPort)->geometry(), u.toPixels({12, 166, 89, 14}));
    EXPECT_EQ(main().control(id::PortStatusPane)->geometry(), u.toPixels({79, 269, 168, 18}));
    EXPECT_EQ(main().control(id::Tabs)->geometry(), u.toPixels({115, 3, 354, 262}));
    EXPECT_EQ(data().geometry(), data().units().toPixels({3, 15, 347, 245}));
    EXPECT_EQ(data().size(), QSize(data().units().x(347), data().units().y(245)));
    EXPECT_TRUE(main().control<QPushButton>(id::CloseWindow)->isDefault());
    // Combo boxes are one line high whatever the list's height.
    EXPECT_LT(main().control(id::SerialPortList)->height(), u.y(30));
}

TEST_F(WindowTest, AddressLabelsStandInEightColumnsOfSixteen)
{
    const struct {
        int address;
        const char *text;
        int column;
        int row;
    } cases[] = {{0, "00：", 0, 0}, {15, "0F：", 0, 15}, {16, "10：", 1, 0}, {0x4E, "4E：", 4, 14}, {127, "7F：", 7, 15}};
    const ui::DialogUnits &u = map().units();
    for (const auto &c : cases) {
        auto *label = map().control<QLabel>(c.address);
        ASSERT_TRUE(label);
        EXPECT_EQ(label->text().toStdString(), c.text);
        EXPECT_EQ(label->geometry(), u.toPixels({12 + 41 * c.column, 16 + 12 * c.row, 37, 9}));
    }
    // Ids 0..127 are the labels of this page only; 1024 is the clock pane in
    // the window and a button on the data page.
    EXPECT_TRUE(qobject_cast<QLabel *>(main().control(id::ClockPane)));
    EXPECT_TRUE(qobject_cast<QPushButton *>(data().control(id::OpenFont)));
}

TEST_F(WindowTest, ScreenshotOfEveryTab)
{
    window->show();
    openPort();
    QDir().mkpath(QStringLiteral(POSMAINT_SCREENSHOT_DIR));
    auto *tabs = main().control<ui::TabHost>(id::Tabs)->tabBar();
    for (int tab = 0; tab < 4; ++tab) {
        tabs->setCurrentIndex(tab);
        if (tab == 3) {
            // The status page as a technician finds it after a little work.
            auto &page = *static_cast<StatusLogPage *>(theStatusLogPage);
            page.control<QAbstractButton>(id::QueryStatus)->click();
            settle();
            window->SendFeed();
            settle();
            QTemporaryDir folder;
            dialogs.fileAnswers << folder.path() + QStringLiteral("/EEPROM-KT20.txt");
            page.control<QAbstractButton>(id::Backup)->click();
            ASSERT_TRUE(waitForWorkers(*window));
            page.updateLog();
        }
        QApplication::processEvents();
        const QImage image = window->grab().toImage();
        ASSERT_FALSE(image.isNull());
        const QString path = QStringLiteral(POSMAINT_SCREENSHOT_DIR "/tab%1.png").arg(tab);
        EXPECT_TRUE(image.save(path)) << path.toStdString();
    }
}

} // namespace
} // namespace posmaint::testing
