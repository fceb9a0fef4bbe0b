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
    for (int tab = 0; tab < 3; ++tab) {
        tabs->setCurrentIndex(tab);
        QApplication::processEvents();
        const QImage image = window->grab().toImage();
        EXPECT_EQ(image.width(), int(window->width() * scale.toDouble()));
        EXPECT_TRUE(image.save(QStringLiteral(POSMAINT_SCREENSHOT_DIR "/tab%1-scale%2.png").arg(tab).arg(scale)));
    }
}

} // namespace
} // namespace posmaint::testing
