// The window at the scale the environment sets (QT_SCALE_FACTOR 1 and 2 are
// run as two tests): every text fits its control, no two controls overlap,
// and a picture of each tab at that scale.

#include "support/window_fixture.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>

namespace posmaint::testing {
namespace {

namespace id = res::id;

// Controls that frame others, and may hold them, are left out of the
// overlap check.
bool isDecoration(const ui::ControlSpec &spec)
{
    return spec.kind == ui::ControlKind::GroupBox || spec.kind == ui::ControlKind::EtchedFrame ||
           spec.kind == ui::ControlKind::TabControl;
}

class Scale : public WindowTest {};

TEST_F(Scale, TextsFitAndControlsDoNotOverlap)
{
    window->show();
    openPort();
    struct Target {
        const ui::DialogLayout &layout;
        ui::DialogWindow *window;
    };
    const Target targets[] = {{res::mainLayout(), &main()},
                              {res::commonSettingsLayout(), &common()},
                              {res::eepromMapLayout(), &map()},
                              {res::dataLayout(), &data()}};
    for (const Target &t : targets) {
        std::vector<std::pair<const ui::ControlSpec *, QWidget *>> placed;
        ASSERT_EQ(t.window->builtControls().size(), qsizetype(t.layout.controls.size()));
        for (std::size_t i = 0; i < t.layout.controls.size(); ++i) {
            const ui::ControlSpec &spec = t.layout.controls[i];
            QWidget *widget = t.window->builtControls()[qsizetype(i)];
            if (!isDecoration(spec))
                placed.emplace_back(&spec, widget);
            if (spec.text.empty())
                continue;
            const QString text = QString::fromUtf8(spec.text.data(), qsizetype(spec.text.size())).remove(QLatin1Char('&'));
            const QFontMetrics metrics(widget->font());
            const int needed = metrics.horizontalAdvance(text);
            SCOPED_TRACE("layout " + std::to_string(t.layout.id) + " \"" + text.toStdString() + "\"");
            if (auto *label = qobject_cast<QLabel *>(widget)) {
                EXPECT_LE(needed, label->contentsRect().width());
                EXPECT_LE(metrics.height(), label->height() + 2) << "text height";
            } else if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
                // Check boxes and radio buttons also draw their indicator.
                const int indicator = qobject_cast<QPushButton *>(button) ? 6 : metrics.height() + 6;
                EXPECT_LE(needed + indicator, button->width()) << "button text clipped";
            }
        }
        for (std::size_t i = 0; i < placed.size(); ++i)
            for (std::size_t j = i + 1; j < placed.size(); ++j) {
                const QRect a = placed[i].second->geometry(), b = placed[j].second->geometry();
                EXPECT_FALSE(a.intersects(b))
                    << "layout " << t.layout.id << ": " << placed[i].first->text << " over " << placed[j].first->text;
            }
    }

    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
    QDir().mkpath(QStringLiteral(POSMAINT_SCREENSHOT_DIR));
    auto *tabs = main().control<ui::TabHost>(id::Tabs)->tabBar();
    for (int tab = 0; tab < 4; ++tab) {
        tabs->setCurrentIndex(tab);
        QApplication::processEvents();
        // The whole layout, also where the screen shows only part of it.
        QWidget *whole = main().scroller() ? main().scroller()->widget() : window.get();
        const QImage image = whole->grab().toImage();
        EXPECT_EQ(image.width(), int(whole->width() * scale.toDouble()));
        EXPECT_TRUE(image.save(QStringLiteral(POSMAINT_SCREENSHOT_DIR "/tab%1-scale%2.png").arg(tab).arg(scale)));
    }
}

// Every control can be brought into view and used, on the screen the test
// runs on and on one smaller than the window (a small laptop at 200 %); on
// a screen large enough the window is whole again, without scroll bars.
TEST_F(Scale, EveryControlIsReachableOnAScreenSmallerThanTheWindow)
{
    window->show();
    openPort();
    QApplication::processEvents();
    const QSize full(main().units().x(res::mainLayout().width), main().units().y(res::mainLayout().height));
    auto reachable = [&](const char *where, QSize room) {
        SCOPED_TRACE(where);
        EXPECT_LE(window->frameGeometry().width(), room.width());
        EXPECT_LE(window->frameGeometry().height(), room.height());
        for (ui::DialogWindow *dialog : {&main(), &common(), &map(), &data()}) {
            for (QWidget *control : dialog->builtControls()) {
                if (!control->isVisibleTo(window.get()))
                    continue;
                if (main().scroller())
                    main().scroller()->ensureWidgetVisible(control, 0, 0);
                const QRect shown(control->mapTo(window.get(), QPoint(0, 0)), control->size());
                const QRect visible = shown.intersected(window->rect());
                EXPECT_FALSE(visible.isEmpty()) << control->objectName().toStdString();
                EXPECT_GE(visible.width(), std::min(shown.width(), 100)) << control->objectName().toStdString();
                EXPECT_GE(visible.height(), std::min(shown.height(), 12)) << control->objectName().toStdString();
            }
        }
    };
    reachable("this screen", window->screen()->availableGeometry().size());

    main().fitTo(QSize(520, 360));
    ASSERT_NE(main().scroller(), nullptr);
    EXPECT_GE(window->width(), 480);
    reachable("a small screen", QSize(520, 360));
    main().scroller()->ensureVisible(0, 0);
    QApplication::processEvents();
    EXPECT_TRUE(window->grab().toImage().save(QStringLiteral(POSMAINT_SCREENSHOT_DIR "/small-screen-scale%1.png")
                                                  .arg(qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")))));
    // Still the same window: a click on a control scrolled into view works.
    auto *close = main().control<QPushButton>(id::ClosePort);
    main().scroller()->ensureWidgetVisible(close);
    EXPECT_TRUE(close->isEnabled());
    close->click();
    settle();
    EXPECT_FALSE(close->isEnabled());

    main().fitTo(QSize(4000, 3000));
    QApplication::processEvents();
    EXPECT_EQ(window->size(), full);
    EXPECT_FALSE(main().scroller()->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(main().scroller()->verticalScrollBar()->isVisible());
}

} // namespace
} // namespace posmaint::testing
