#include "platform/ui/dialog_window.h"

#include "platform/ui/text_editor.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QScrollArea>
#include <QStyleOptionTabWidgetFrame>
#include <QStylePainter>
#include <QTabBar>
#include <QTimer>
#include <QWindow>

#include <cmath>
#include <memory>

namespace posmaint::ui {

QFont dialogFont(int pointSize)
{
    // 宋体 first; then Simplified Chinese faces only, so that no character
    // falls back to Japanese glyph forms.
    QFont font;
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("NSimSun"),
                      QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Source Han Sans SC"),
                      QStringLiteral("AR PL UMing CN"), QStringLiteral("Droid Sans Fallback")});
    font.setPointSize(pointSize);
    return font;
}

QFont editorFont(int pointSize)
{
    // Every Latin character as wide as every other, so that hex bytes stand
    // in columns; Chinese text in a Simplified Chinese face of the same kind.
    QFont font;
    font.setFamilies({QStringLiteral("NSimSun"), QStringLiteral("新宋体"), QStringLiteral("WenQuanYi Zen Hei Mono"),
                      QStringLiteral("Noto Sans Mono CJK SC"), QStringLiteral("Sarasa Mono SC"),
                      QStringLiteral("DejaVu Sans Mono"), QStringLiteral("WenQuanYi Zen Hei"),
                      QStringLiteral("Noto Sans CJK SC")});
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPointSize(pointSize);
    return font;
}

DialogUnits DialogUnits::of(const QFont &font)
{
    const QFontMetricsF metrics(font);
    // Average width of the 52 Latin letters, as the dialog manager measures it.
    const double letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    DialogUnits units;
    units.baseX = std::round(letters / 26.0) / 2.0;
    units.baseY = std::ceil(metrics.height());
    if (units.baseX < 1)
        units.baseX = 6;
    if (units.baseY < 1)
        units.baseY = 12;
    return units;
}

int DialogUnits::x(int du) const { return int(std::lround(du * baseX / 4.0)); }
int DialogUnits::y(int du) const { return int(std::lround(du * baseY / 8.0)); }

QRect DialogUnits::toPixels(const DuRect &rect) const
{
    const int left = x(rect.x);
    const int top = y(rect.y);
    return QRect(left, top, x(rect.x + rect.width) - left, y(rect.y + rect.height) - top);
}

TabHost::TabHost(QWidget *parent) : QWidget(parent), m_bar(new QTabBar(this))
{
    m_bar->setObjectName(QStringLiteral("tabBar"));
    m_bar->setDrawBase(false);
    m_bar->setExpanding(false);
}

void TabHost::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_bar->setGeometry(0, 0, width(), m_bar->sizeHint().height());
}

void TabHost::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionTabWidgetFrame option;
    option.initFrom(this);
    option.rect = QRect(0, m_bar->height() - 1, width(), height() - m_bar->height() + 1);
    option.shape = QTabBar::RoundedNorth;
    option.tabBarSize = m_bar->size();
    option.tabBarRect = m_bar->geometry();
    painter.drawPrimitive(QStyle::PE_FrameTabWidget, option);
}

namespace {

// An edit that shows what is typed or set in upper case.
class UpperCaseLineEdit : public QLineEdit {
public:
    explicit UpperCaseLineEdit(QWidget *parent) : QLineEdit(parent)
    {
        connect(this, &QLineEdit::textChanged, this, [this](const QString &text) {
            const QString upper = text.toUpper();
            if (upper != text) {
                const int cursor = cursorPosition();
                setText(upper);
                setCursorPosition(cursor);
            }
        });
    }
};

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

} // namespace

DialogWindow::DialogWindow(const DialogLayout &layout, QWidget *parent) : QDialog(parent), m_layout(layout)
{
    if (parent)
        setWindowFlags(Qt::Widget);
    setObjectName(QStringLiteral("dialog%1").arg(layout.id));
    setFont(dialogFont(layout.pointSize));
    m_units = DialogUnits::of(font());
    if (!layout.caption.empty())
        setWindowTitle(qs(layout.caption));
    build();
    const QSize size(m_units.x(layout.width), m_units.y(layout.height));
    if (parent)
        resize(size);
    else
        setFixedSize(size);
}

void DialogWindow::build()
{
    QList<QWidget *> decorations;
    for (const ControlSpec &spec : m_layout.controls) {
        QWidget *widget = buildControl(spec);
        m_built.append(widget);
        if (!spec.name.empty())
            widget->setObjectName(qs(spec.name));
        if (spec.id != kNoId)
            m_controls.insert(spec.id, widget);
        if (spec.kind == ControlKind::GroupBox || spec.kind == ControlKind::EtchedFrame) {
            // Decorations lie under the controls they frame and take no clicks.
            widget->setAttribute(Qt::WA_TransparentForMouseEvents);
            decorations.append(widget);
        }
    }
    for (QWidget *widget : decorations)
        widget->lower();
}

QWidget *DialogWindow::buildControl(const ControlSpec &spec)
{
    QRect rect = m_units.toPixels(spec.rect);
    const QString text = qs(spec.text);
    QWidget *widget = nullptr;
    switch (spec.kind) {
    case ControlKind::PushButton: {
        auto *button = new QPushButton(text, this);
        button->setAutoDefault(false);
        if (spec.style & DefaultButton)
            button->setDefault(true);
        widget = button;
        break;
    }
    case ControlKind::RadioButton: {
        // Each group is explicit: Qt's automatic grouping would join the
        // radio buttons of every page under this window into one group.
        auto *radio = new QRadioButton(text, this);
        if ((spec.style & GroupStart) || !m_radioGroup)
            m_radioGroup = new QButtonGroup(this);
        m_radioGroup->addButton(radio);
        followOutsideToggles(radio);
        widget = radio;
        break;
    }
    case ControlKind::CheckBox: {
        auto *box = new QCheckBox(text, this);
        followOutsideToggles(box);
        widget = box;
        break;
    }
    case ControlKind::ComboBox: {
        auto *combo = new QComboBox(this);
        for (std::string_view item : spec.items)
            combo->addItem(qs(item));
        combo->setEditable(spec.style & Editable);
        if (combo->isEditable())
            combo->setInsertPolicy(QComboBox::NoInsert); // typed text never becomes a row
        combo->setMaxVisibleItems(10);
        // The layout's height includes the dropped-down list; the closed box
        // is one line high.
        rect.setHeight(std::min(rect.height(), std::max(m_units.y(12), combo->sizeHint().height())));
        widget = combo;
        break;
    }
    case ControlKind::Label: {
        auto *label = new QLabel(text, this);
        label->setAlignment((spec.style & Centered) ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignTop);
        widget = label;
        break;
    }
    case ControlKind::GroupBox:
        widget = new QGroupBox(text, this);
        break;
    case ControlKind::EtchedFrame: {
        auto *frame = new QFrame(this);
        frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
        widget = frame;
        break;
    }
    case ControlKind::Edit:
        if (spec.style & MultiLine) {
            auto *edit = new TextEditor(this);
            edit->setReadOnly(spec.style & ReadOnly);
            edit->setVerticalScrollBarPolicy((spec.style & VScrollBar) ? Qt::ScrollBarAlwaysOn
                                                                       : Qt::ScrollBarAlwaysOff);
            edit->setTabChangesFocus(true);
            // Data typed or pasted in long unbroken runs (a hex dump without
            // blanks) would take seconds to lay out with Qt's default
            // word-or-anywhere wrapping; breaking anywhere stays fast. The
            // data's owner may break at blanks only (hex bytes).
            if (spec.style & WantReturn) {
                edit->setWordWrapMode(QTextOption::WrapAnywhere);
                edit->setFont(editorFont(layout().pointSize));
            }
            widget = edit;
        } else {
            QLineEdit *edit = (spec.style & UpperCase) ? new UpperCaseLineEdit(this) : new QLineEdit(this);
            edit->setReadOnly(spec.style & ReadOnly);
            widget = edit;
        }
        break;
    case ControlKind::StatusPane: {
        auto *pane = new QLabel(text, this);
        pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        pane->setAlignment(((spec.style & Centered) ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
        widget = pane;
        break;
    }
    case ControlKind::TabControl:
        widget = new TabHost(this);
        break;
    case ControlKind::ProgressBar: {
        auto *bar = new QProgressBar(this);
        bar->setTextVisible(false);
        bar->setRange(0, 100);
        bar->setValue(0);
        widget = bar;
        break;
    }
    case ControlKind::Icon: {
        auto *label = new QLabel(this);
        label->setPixmap(QIcon(QStringLiteral(":/posmaint/icon.png")).pixmap(32, 32));
        rect.setSize(QSize(32, 32));
        widget = label;
        break;
    }
    }
    widget->setGeometry(rect);
    return widget;
}

void DialogWindow::placeAt(const DuRect &rect, const DialogUnits &parentUnits)
{
    setGeometry(parentUnits.toPixels(rect));
}

void DialogWindow::setControlText(int id, const QString &text)
{
    QWidget *widget = control(id);
    if (auto *edit = qobject_cast<QLineEdit *>(widget))
        edit->setText(text);
    else if (auto *plain = qobject_cast<QPlainTextEdit *>(widget))
        plain->setPlainText(text);
    else if (auto *label = qobject_cast<QLabel *>(widget))
        label->setText(text);
    else if (auto *button = qobject_cast<QAbstractButton *>(widget))
        button->setText(text);
    else if (auto *combo = qobject_cast<QComboBox *>(widget); combo && combo->isEditable())
        combo->setEditText(text);
}

QString DialogWindow::controlText(int id) const
{
    QWidget *widget = control(id);
    if (auto *edit = qobject_cast<QLineEdit *>(widget))
        return edit->text();
    if (auto *plain = qobject_cast<QPlainTextEdit *>(widget))
        return plain->toPlainText();
    if (auto *label = qobject_cast<QLabel *>(widget))
        return label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        return button->text();
    if (auto *combo = qobject_cast<QComboBox *>(widget))
        return combo->currentText();
    return {};
}

void DialogWindow::enableControl(int id, bool enabled)
{
    if (QWidget *widget = control(id))
        widget->setEnabled(enabled);
}

bool DialogWindow::isControlEnabled(int id) const
{
    // The control's own state, as the window manager keeps it: a control of a
    // hidden, disabled page still answers for itself.
    QWidget *widget = control(id);
    return widget && !widget->testAttribute(Qt::WA_ForceDisabled);
}

int DialogWindow::currentRow(int id) const
{
    auto *combo = control<QComboBox>(id);
    return combo ? combo->currentIndex() : -1;
}

void DialogWindow::setCurrentRow(int id, int row)
{
    if (auto *combo = control<QComboBox>(id))
        combo->setCurrentIndex(row);
}

bool DialogWindow::isChecked(int id) const
{
    auto *button = control<QAbstractButton>(id);
    return button && button->isChecked();
}

void DialogWindow::fitTo(QSize room)
{
    if (parentWidget())
        return;
    const QSize full(m_units.x(m_layout.width), m_units.y(m_layout.height));
    // The frame the window manager adds, once it is known.
    const QSize frame = frameGeometry().size() - geometry().size();
    const QSize inner = (room - frame).expandedTo(QSize(160, 120));
    if (!m_scroller && full.width() <= inner.width() && full.height() <= inner.height())
        return;
    if (!m_scroller) {
        // The controls move, in their order (which is also their tab order),
        // onto a canvas of the layout's size inside a scroll area.
        auto *canvas = new QWidget;
        canvas->setObjectName(QStringLiteral("canvas"));
        const QObjectList kids = children();
        for (QObject *kid : kids) {
            auto *widget = qobject_cast<QWidget *>(kid);
            if (!widget || widget->isWindow())
                continue;
            const QRect at = widget->geometry();
            const bool hidden = widget->isHidden();
            widget->setParent(canvas);
            widget->setGeometry(at);
            widget->setVisible(!hidden);
        }
        canvas->setFixedSize(full);
        m_scroller = new QScrollArea(this);
        m_scroller->setObjectName(QStringLiteral("scroller"));
        m_scroller->setFrameShape(QFrame::NoFrame);
        m_scroller->setWidget(canvas);
        m_scroller->show();
    }
    setFixedSize(full.boundedTo(inner));
    m_scroller->setGeometry(rect());
}

void DialogWindow::fitToScreen()
{
    if (const QScreen *where = screen())
        fitTo(where->availableGeometry().size());
}

void DialogWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (parentWidget())
        return;
    fitToScreen();
    // The window manager's frame is known only a moment after the window is.
    QTimer::singleShot(300, this, [this] { fitToScreen(); });
    if (!m_followsScreen && windowHandle()) {
        m_followsScreen = true;
        connect(windowHandle(), &QWindow::screenChanged, this, [this] { fitToScreen(); });
    }
}

void DialogWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        QDialog::keyPressEvent(event);
        return;
    }
    auto *button = qobject_cast<QPushButton *>(focusWidget());
    if (button && button->isEnabled())
        button->click();
    event->accept();
}

void DialogWindow::followOutsideToggles(QAbstractButton *button)
{
    // Handlers follow `clicked`. A click (mouse, keyboard, click()) toggles
    // between `pressed` and `released`; the window's own setChecked toggles
    // under m_settingChecked. Any other toggle comes from outside, from an
    // assistive technology's toggle action for one, and stands for the click
    // the user meant: the handler must follow it, or the window's state would
    // not match the button. A radio button turned off by its group follows
    // the one turned on and needs no handler of its own.
    auto clicking = std::make_shared<bool>(false);
    connect(button, &QAbstractButton::pressed, this, [clicking] { *clicking = true; });
    connect(button, &QAbstractButton::released, this, [clicking] { *clicking = false; });
    const bool radio = qobject_cast<QRadioButton *>(button) != nullptr;
    connect(button, &QAbstractButton::toggled, this, [this, button, clicking, radio](bool checked) {
        if (*clicking || m_settingChecked || (radio && !checked))
            return;
        Q_EMIT button->clicked(checked);
    });
}

void DialogWindow::setChecked(int id, bool checked)
{
    auto *button = control<QAbstractButton>(id);
    if (!button)
        return;
    const QScopedValueRollback<bool> setting(m_settingChecked, true);
    // A radio group may be left with no button checked.
    QButtonGroup *group = button->group();
    if (group && !checked)
        group->setExclusive(false);
    button->setChecked(checked);
    if (group && !checked)
        group->setExclusive(true);
}

} // namespace posmaint::ui
