#include "Controls/PageScroll.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScrollBar>

#include <algorithm>

namespace tavimora {

PageScroll::PageScroll(QWidget* content, QWidget* parent) : QScrollArea(parent)
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setWidget(content);
    // Whichever way the keyboard comes in, the control it reaches is scrolled into view. A click leaves
    // the page where it is, and a scroll area inside the page brings its own controls into view.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (!now || QGuiApplication::mouseButtons() != Qt::NoButton || !widget() ||
            !widget()->isAncestorOf(now))
            return;
        for (QWidget* at = now; at != widget(); at = at->parentWidget())
            if (qobject_cast<QAbstractScrollArea*>(at))
                return;
        bringIntoView(now);
    });
}

void PageScroll::bringIntoView(QWidget* child)
{
    if (!widget() || !widget()->isAncestorOf(child))
        return;
    // The whole control, not only a text field's cursor, which is all ensureWidgetVisible shows of one,
    // with a little room around it where the view has that room; a control larger than the view shows its
    // start.
    const QRect box(child->mapTo(widget(), QPoint()), child->size());
    const auto follow = [](QScrollBar* bar, int start, int length, int view) {
        const int room = std::clamp((view - length) / 2, 0, 8);
        if (length + 2 * room > view || start - room < bar->value())
            bar->setValue(start - room);
        else if (start + length + room > bar->value() + view)
            bar->setValue(start + length + room - view);
    };
    follow(verticalScrollBar(), box.top(), box.height(), viewport()->height());
    follow(horizontalScrollBar(), box.left(), box.width(), viewport()->width());
}

}
