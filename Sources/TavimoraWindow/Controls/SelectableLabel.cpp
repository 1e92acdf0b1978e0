#include "Controls/SelectableLabel.h"

#include "Controls/ButtonStyles.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>

namespace tavimora {

SelectableLabel::SelectableLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::StrongFocus);
    // Room for the ring around the text, clear of its first character and of its last line's descenders,
    // as far from the text as the other controls' rings stand from theirs.
    setContentsMargins(5, 3, 5, 3);
}

std::pair<int, int> SelectableLabel::selectionRange() const
{
    const int start = selectionStart();
    if (start < 0)
        return {-1, -1};
    return {start, start + int(selectedText().size())};
}

QString SelectableLabel::valueBehind(int start, int end) const
{
    // The label's document holds a line break as one character, as the text does.
    return text().mid(start, end - start);
}

QString SelectableLabel::selectedValue() const
{
    const auto [start, end] = selectionRange();
    if (start < 0 || end <= start)
        return {};
    return valueBehind(start, end);
}

void SelectableLabel::copy()
{
    const QString value = selectedValue();
    if (!value.isEmpty())
        QGuiApplication::clipboard()->setText(value);
}

void SelectableLabel::selectAll()
{
    setSelection(0, int(text().size()));
    offerSelection();
}

void SelectableLabel::offerSelection()
{
    // The selection the middle button pastes: the value behind it, however it was made.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection())
        return;
    const QString value = selectedValue();
    if (!value.isEmpty())
        clipboard->setText(value, QClipboard::Selection);
}

void SelectableLabel::paintEvent(QPaintEvent* event)
{
    QLabel::paintEvent(event);
    if (!hasFocus())
        return;
    QPainter painter(this);
    paintFocusRect(painter, QRectF(rect()), 4, palette());
}

void SelectableLabel::focusInEvent(QFocusEvent* event)
{
    QLabel::focusInEvent(event);
    update();
}

void SelectableLabel::focusOutEvent(QFocusEvent* event)
{
    QLabel::focusOutEvent(event);
    update();
}

void SelectableLabel::keyPressEvent(QKeyEvent* event)
{
    // The label's own handling would copy the shown text, line breaks and ellipsis included.
    if (event == QKeySequence::Copy) {
        copy();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        selectAll();
        return;
    }
    // The label's own handling offers the shown text of a selection made with the keys.
    const auto before = selectionRange();
    QLabel::keyPressEvent(event);
    if (selectionRange() != before)
        offerSelection();
}

void SelectableLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    offerSelection();
}

void SelectableLabel::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* copyAction = menu.addAction(QStringLiteral("Copy"), this, &SelectableLabel::copy);
    copyAction->setEnabled(!selectedValue().isEmpty());
    menu.addAction(QStringLiteral("Select All"), this, &SelectableLabel::selectAll);
    menu.exec(event->globalPos());
}

}
