#include "Controls/Picker.h"

#include "Controls/Theme.h"

#include <QHelpEvent>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QToolTip>

#include <algorithm>

namespace tavimora {

Picker::Picker(QWidget* parent) : QComboBox(parent) {}

QString Picker::wholeText() const
{
    return currentIndex() < 0 && !placeholderText().isEmpty() ? placeholderText() : currentText();
}

QStyleOptionComboBox Picker::closedOption() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    if (currentIndex() < 0 && !placeholderText().isEmpty()) {
        option.palette.setBrush(QPalette::ButtonText, option.palette.placeholderText());
        option.currentText = placeholderText();
    }
    if (option.editable || option.currentText.isEmpty())
        return option;
    // The room the style draws the label in: the edit field less a point at each side, and less the icon
    // and its gap where there is one. The text is clipped to it, so what does not fit is elided instead.
    const QRect field =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    int room = field.width() - 2;
    if (!option.currentIcon.isNull())
        room -= option.iconSize.width() + 4;
    option.currentText = option.fontMetrics.elidedText(option.currentText, Qt::ElideRight, std::max(0, room));
    return option;
}

void Picker::paintEvent(QPaintEvent*)
{
    // As QComboBox paints itself, the label's text elided to its room.
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    const QStyleOptionComboBox option = closedOption();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

bool Picker::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip && !isEditable()) {
        const QString whole = wholeText();
        if (!whole.isEmpty() && closedOption().currentText != whole) {
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), Theme::plainToolTip(whole),
                               this);
            return true;
        }
    }
    return QComboBox::event(event);
}

}
