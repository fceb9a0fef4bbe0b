#pragma once

// A window built from a DialogLayout. Every control is reachable by its id
// within its window (ids repeat across layouts), and carries an object name.
// Rectangles are converted from dialog units with the dialog font's metrics,
// so the window keeps its proportions at any scale.

#include "platform/ui/layout.h"

#include <QDialog>
#include <QFont>
#include <QHash>
#include <QRect>
#include <QString>

class QAbstractButton;
class QButtonGroup;
class QScrollArea;
class QTabBar;

namespace posmaint::ui {

// The dialog font: 宋体 (SimSun) when present, else a Simplified Chinese face.
QFont dialogFont(int pointSize = 9);

// The font of a multi-line data editor: fixed-width, Simplified Chinese.
QFont editorFont(int pointSize = 9);

// Dialog base units of a font: x is the average character width, y the
// character height; one dialog unit is x / 4 by y / 8 pixels.
struct DialogUnits {
    double baseX = 0;
    double baseY = 0;
    static DialogUnits of(const QFont &font);
    QRect toPixels(const DuRect &rect) const;
    int x(int du) const;
    int y(int du) const;
};

// Host of the tab pages: a tab bar over a frame. Pages are its children,
// placed by their own layouts; the host does not show or hide them.
class TabHost : public QWidget {
    Q_OBJECT
public:
    explicit TabHost(QWidget *parent);
    QTabBar *tabBar() const { return m_bar; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QTabBar *m_bar;
};

class DialogWindow : public QDialog {
    Q_OBJECT
public:
    // A top-level dialog (parent null) or a child page (parent given, no
    // caption, placed by `placeAt` in dialog units of the parent's font).
    DialogWindow(const DialogLayout &layout, QWidget *parent = nullptr);

    const DialogLayout &layout() const { return m_layout; }
    const DialogUnits &units() const { return m_units; }

    QWidget *control(int id) const { return m_controls.value(id, nullptr); }
    // Every control built, in layout order, with or without an id.
    const QList<QWidget *> &builtControls() const { return m_built; }
    template <class T> T *control(int id) const { return qobject_cast<T *>(control(id)); }

    // The calls the handlers make on controls, by id.
    void setControlText(int id, const QString &text);
    QString controlText(int id) const;
    void enableControl(int id, bool enabled);
    bool isControlEnabled(int id) const;
    int currentRow(int id) const; // -1 when no row is selected
    void setCurrentRow(int id, int row);
    bool isChecked(int id) const;
    void setChecked(int id, bool checked);

    // Places a child page at `rect` (dialog units of the parent window).
    void placeAt(const DuRect &rect, const DialogUnits &parentUnits);

    // A top-level window takes at most `room` (its frame included where
    // known): where its layout is larger, the controls scroll, so every one
    // stays reachable on a small screen. Done on every show and screen change.
    void fitTo(QSize room);
    QScrollArea *scroller() const { return m_scroller; }

protected:
    // Enter presses the push button that has the focus and does nothing
    // else: no default button is pressed from another control.
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void fitToScreen();
    void build();
    QWidget *buildControl(const ControlSpec &spec);
    void followOutsideToggles(QAbstractButton *button);

    const DialogLayout &m_layout;
    DialogUnits m_units;
    QHash<int, QWidget *> m_controls;
    QList<QWidget *> m_built;
    QButtonGroup *m_radioGroup = nullptr; // the group radio buttons join while building
    bool m_settingChecked = false;        // inside setChecked()
    QScrollArea *m_scroller = nullptr;    // only once the window is larger than its screen
    bool m_followsScreen = false;
};

} // namespace posmaint::ui
