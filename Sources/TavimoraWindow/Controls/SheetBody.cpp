#include "Controls/SheetBody.h"

#include "Controls/SettledMove.h"

#include "Surfaces/WorkArea.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QScreen>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <optional>

namespace tavimora {

namespace {

// The window manager's frame in screen pixels, taken as a title bar and thin borders until a window
// says.
constexpr QMargins kLikelyFrame(6, 40, 6, 6);
constexpr int kLeastLines = 4;
}

SheetParts layOutSheet(QDialog* sheet, const QMargins& columnMargins, int spacing)
{
    // Edge to edge: the body's scroll bar and the buttons' row keep their own margins.
    auto* outer = new QVBoxLayout(sheet);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* content = new QWidget(sheet);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(columnMargins);
    column->setSpacing(spacing);
    return {outer, content, column};
}

SheetBody::SheetBody(QWidget* content, QDialog* sheet) : PageScroll(content, sheet), m_sheet(sheet)
{
    setObjectName(QStringLiteral("sheet.body"));
    // A sheet's lists (the resolution rows) scroll their row into view; the body follows after.
    setFollowsIntoLists(true);
    m_moved = new SettledMove(
        m_sheet, [this] { fit(Place::whereItIs); }, this);
    sheet->installEventFilter(this);
}

QSize SheetBody::sizeHint() const
{
    const QWidget* content = widget();
    const int margin = 2 * frameWidth();
    const int width = std::max(m_sheet->width(), m_sheet->minimumWidth()) - margin;
    if (!content)
        return {width + margin, margin};
    const int forWidth = content->hasHeightForWidth() ? content->heightForWidth(width) : -1;
    const int height = std::max(forWidth >= 0 ? forWidth : content->sizeHint().height(),
                                content->minimumSizeHint().height());
    return {width + margin, height + margin};
}

QSize SheetBody::minimumSizeHint() const
{
    const QSize whole = sizeHint();
    const int lines = kLeastLines * fontMetrics().lineSpacing();
    const int content = widget() ? widget()->minimumSizeHint().height() + 2 * frameWidth() : 0;
    const int least = std::max(lines, std::min(content, m_bodyRoom));
    return {whole.width(), std::min(whole.height(), least)};
}

bool SheetBody::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_sheet && event->type() == QEvent::Show && !event->spontaneous()) {
        // Before the dialog's own placement, which a placed sheet skips.
        m_moved->stop();
        fit(Place::overParent);
        if (QWindow* handle = m_sheet->windowHandle()) {
            handle->removeEventFilter(this);
            handle->installEventFilter(this);
            connect(handle, &QWindow::screenChanged, m_moved, &SettledMove::screenChanged,
                    Qt::UniqueConnection);
        }
        m_framedPending = true;
        m_draggedMeanwhile = false;
    } else if (event->type() == QEvent::Expose && m_sheet->windowHandle() == watched && m_framedPending &&
               !m_sheet->windowHandle()->frameMargins().isNull()) {
        // Framed at last: the frame's real size is known. A sheet dragged meanwhile stays where it was put.
        m_framedPending = false;
        fit(m_draggedMeanwhile ? Place::whereItIs : Place::overParent);
    } else if (watched == m_sheet && event->type() == QEvent::Move) {
        m_moved->moved();
        // Only a person's drag moves it: while the window manager frames it, Qt may tell a passing place
        // (the window's corner within its new frame) that nobody put it at.
        if (m_framedPending && !m_draggedMeanwhile && WorkArea::pointerHeld())
            m_draggedMeanwhile = true;
    }
    if (watched == m_sheet && event->type() == QEvent::KeyPress) {
        // The arrow and page keys no control of the sheet took scroll the body, which holds no Tab stop of
        // its own: a body of text is read to its end with the keys too.
        const auto* key = static_cast<QKeyEvent*>(event);
        const auto action = [&]() -> std::optional<QAbstractSlider::SliderAction> {
            if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
                return std::nullopt;
            switch (key->key()) {
            case Qt::Key_PageDown:
                return QAbstractSlider::SliderPageStepAdd;
            case Qt::Key_PageUp:
                return QAbstractSlider::SliderPageStepSub;
            case Qt::Key_Down:
                return QAbstractSlider::SliderSingleStepAdd;
            case Qt::Key_Up:
                return QAbstractSlider::SliderSingleStepSub;
            default:
                return std::nullopt;
            }
        }();
        if (action && verticalScrollBar()->maximum() > 0) {
            verticalScrollBar()->triggerAction(*action);
            return true;
        }
    }
    return QScrollArea::eventFilter(watched, event);
}

QScreen* SheetBody::screenForSheet(Place place) const
{
    if (const QWidget* parent = m_sheet->parentWidget();
        place == Place::overParent && parent && parent->window()->isVisible()) {
        if (QScreen* at = QGuiApplication::screenAt(parent->window()->frameGeometry().center()))
            return at;
        if (QScreen* own = parent->window()->screen())
            return own;
    }
    if (m_sheet->isVisible()) {
        if (const QWindow* handle = m_sheet->windowHandle(); handle && handle->isExposed())
            if (QScreen* on = WorkArea::holding(handle))
                return on;
        if (QScreen* at = QGuiApplication::screenAt(m_sheet->frameGeometry().center()))
            return at;
    }
    if (QScreen* own = m_sheet->screen())
        return own;
    return QGuiApplication::primaryScreen();
}

QMargins SheetBody::frameMargins() const
{
    // The sheet's own frame once it has one; until then its parent's, framed by the same window manager.
    if (const QWindow* handle = m_sheet->windowHandle(); handle && !handle->frameMargins().isNull())
        return handle->frameMargins();
    if (const QWidget* parent = m_sheet->parentWidget())
        if (const QWindow* handle = parent->window()->windowHandle();
            handle && !handle->frameMargins().isNull())
            return handle->frameMargins();
    const qreal ratio = m_sheet->devicePixelRatioF();
    const auto points = [ratio](int pixels) { return int(std::ceil(pixels / ratio)); };
    return QMargins(points(kLikelyFrame.left()), points(kLikelyFrame.top()), points(kLikelyFrame.right()),
                    points(kLikelyFrame.bottom()));
}

void SheetBody::fit(Place place)
{
    QScreen* screen = screenForSheet(place);
    if (!screen || m_sheet->isMaximized() || m_sheet->isFullScreen())
        return;
    const QRect area = WorkArea::of(screen);
    const QMargins frame = frameMargins();
    const QSize room(area.width() - frame.left() - frame.right(),
                     area.height() - frame.top() - frame.bottom());
    // The sheet's own width where the screen has it, else the screen's.
    if (m_width == 0)
        m_width = m_sheet->width();
    const int width = std::max(1, std::min(m_width, room.width()));
    if (m_sheet->minimumWidth() == m_sheet->maximumWidth())
        m_sheet->setFixedWidth(width);
    else
        m_sheet->resize(width, m_sheet->height());
    QLayout* layout = m_sheet->layout();
    const auto relayout = [layout] {
        if (layout) {
            layout->invalidate();
            layout->activate();
        }
    };
    relayout();
    Q_EMIT fitting(QSize(width, room.height()));
    relayout();
    const QSize wanted(m_sheet->width(), m_sheet->sizeHint().height());
    // What the buttons leave the body; its least size follows.
    m_bodyRoom = std::max(0, room.height() - (wanted.height() - sizeHint().height()));
    updateGeometry();
    relayout();
    QRect outer(QPoint(), wanted.boundedTo(room).expandedTo(m_sheet->minimumSize()).grownBy(frame));
    const QWidget* parent = m_sheet->parentWidget() ? m_sheet->parentWidget()->window() : nullptr;
    if (place == Place::whereItIs && m_sheet->isVisible())
        outer.moveTopLeft(placedGeometry(m_sheet).topLeft() - QPoint(frame.left(), frame.top()));
    else if (parent && parent->isVisible())
        outer.moveCenter(parent->frameGeometry().center());
    else if (m_sheet->isVisible())
        outer.moveCenter(m_sheet->frameGeometry().center());
    else
        outer.moveCenter(area.center());
    outer.moveLeft(std::max(area.left(), std::min(outer.left(), area.right() + 1 - outer.width())));
    outer.moveTop(std::max(area.top(), std::min(outer.top(), area.bottom() + 1 - outer.height())));
    const QRect inner = outer.marginsRemoved(frame);
    if (inner != m_sheet->geometry())
        m_sheet->setGeometry(inner);
}

}
