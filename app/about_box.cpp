#include "app/about_box.h"

#include "res/layouts.h"

#include <QPushButton>

namespace posmaint {

AboutBox::AboutBox(QWidget *parent) : ui::DialogWindow(res::aboutLayout(), nullptr)
{
    // A separate modal window over its parent, not a child widget.
    setParent(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::CustomizeWindowHint);
    setModal(true);
    connect(control<QPushButton>(res::id::AboutOk), &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace posmaint
