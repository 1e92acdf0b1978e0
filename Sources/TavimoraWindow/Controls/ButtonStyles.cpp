#include "Controls/ButtonStyles.h"

#include "Controls/Theme.h"

#include <QAbstractButton>

namespace tavimora {

void makeProminent(QAbstractButton* button)
{
    // A style sheet, because the desktop style only tints a palette colour, and white on a tinted
    // gradient is hard to read.
    const QColor crimson = Theme::crimson();
    button->setStyleSheet(
        QStringLiteral(
            "QAbstractButton { background: %1; color: white; border: 1px solid %2; border-radius: 5px;"
            " padding: 3px 12px; }"
            "QAbstractButton:hover { background: %3; }"
            "QAbstractButton:pressed { background: %2; }"
            "QAbstractButton:focus { border: 2px solid %4; }"
            "QAbstractButton:disabled { background: %5; border-color: %5; color: rgba(255, 255, 255, 200); }")
            .arg(crimson.name(), crimson.darker(125).name(), crimson.lighter(112).name(),
                 button->palette().color(QPalette::Highlight).name(),
                 QColor::fromRgbF(0.85, 0.62, 0.63).name()));
}

}
