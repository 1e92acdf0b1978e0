#include "Controls/PageScroll.h"

#include <QApplication>
#include <QGuiApplication>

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
    // The whole control, not only a text field's cursor, which is all ensureWidgetVisible shows of one.
    const QRect box(child->mapTo(widget(), QPoint()), child->size());
    ensureVisible(box.center().x(), box.center().y(), box.width() / 2 + 8, box.height() / 2 + 8);
}

}
