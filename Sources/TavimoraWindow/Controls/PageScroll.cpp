#include "Controls/PageScroll.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScrollBar>

#include <algorithm>

namespace tavimora {

namespace {

int holdingStill = 0;

}

PageScroll::HoldStill::HoldStill()
{
    ++holdingStill;
}

PageScroll::HoldStill::~HoldStill()
{
    --holdingStill;
}

PageScroll::PageScroll(QWidget* content, QWidget* parent) : QScrollArea(parent)
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setWidget(content);
    // Whichever way the keyboard comes in, the control it reaches is scrolled into view; a click leaves
    // the page where it is.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (!now || holdingStill > 0 || QGuiApplication::mouseButtons() != Qt::NoButton || !widget() ||
            !widget()->isAncestorOf(now))
            return;
        // A list of its own scrolls its row into view as the focus moves on; the page follows after.
        if (m_intoLists)
            QMetaObject::invokeMethod(
                this,
                [this, focused = QPointer<QWidget>(now)] {
                    if (focused && focused->hasFocus())
                        bringIntoView(focused);
                },
                Qt::QueuedConnection);
        bringIntoView(now);
    });
}

void PageScroll::bringIntoView(QWidget* child)
{
    if (!widget() || !widget()->isAncestorOf(child))
        return;
    // The whole control, not only a text field's cursor, which is all ensureWidgetVisible shows of one;
    // inside a list of its own, the part of it the list shows.
    QRect box = child->rect();
    for (QWidget* at = child; at != widget(); at = at->parentWidget()) {
        QWidget* parent = at->parentWidget();
        // Unless asked, a list of its own, and what it holds, brings its rows into view itself.
        if (!parent || (!m_intoLists && qobject_cast<QAbstractScrollArea*>(at)))
            return;
        box.translate(at->pos());
        const auto* list = qobject_cast<QAbstractScrollArea*>(parent->parentWidget());
        if (list && list->viewport() == parent)
            box &= parent->rect();
    }
    if (box.isEmpty())
        return;
    // A little room around it where the view has that room; larger than the view, its start shows.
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
