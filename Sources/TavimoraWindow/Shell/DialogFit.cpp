#include "Shell/DialogFit.h"

#include "Controls/SettledMove.h"
#include "Controls/SheetBody.h"
#include "Surfaces/WorkArea.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace tavimora::DialogFit {

namespace {

// The window manager's frame in screen pixels, taken as a title bar and thin borders until a window says.
constexpr QMargins kLikelyFrame(6, 40, 6, 6);

QMargins frameMargins(const QWidget* dialog)
{
    if (const QWindow* handle = dialog->windowHandle(); handle && !handle->frameMargins().isNull())
        return handle->frameMargins();
    if (const QWidget* parent = dialog->parentWidget())
        if (const QWindow* handle = parent->window()->windowHandle();
            handle && !handle->frameMargins().isNull())
            return handle->frameMargins();
    const qreal ratio = dialog->devicePixelRatioF();
    const auto points = [ratio](int pixels) { return int(std::ceil(pixels / ratio)); };
    return QMargins(points(kLikelyFrame.left()), points(kLikelyFrame.top()), points(kLikelyFrame.right()),
                    points(kLikelyFrame.bottom()));
}

// Opening, the dialog belongs on its parent window's screen; moved, on the one it was put on.
QScreen* screenFor(const QWidget* dialog, bool moved)
{
    if (const QWidget* parent = dialog->parentWidget(); !moved && parent && parent->window()->isVisible()) {
        if (QScreen* at = QGuiApplication::screenAt(parent->window()->frameGeometry().center()))
            return at;
    }
    if (const QWindow* handle = dialog->windowHandle(); handle && handle->isExposed())
        if (QScreen* on = WorkArea::holding(handle))
            return on;
    if (QScreen* at = QGuiApplication::screenAt(dialog->frameGeometry().center()))
        return at;
    if (QScreen* own = dialog->screen())
        return own;
    return QGuiApplication::primaryScreen();
}

void fit(QWidget* dialog, bool moved)
{
    if (dialog->isMaximized() || dialog->isFullScreen() || dialog->isMinimized())
        return;
    QScreen* screen = screenFor(dialog, moved);
    if (!screen)
        return;
    const QRect area = WorkArea::of(screen);
    const QMargins frame = frameMargins(dialog);
    const QSize room(area.width() - frame.left() - frame.right(),
                     area.height() - frame.top() - frame.bottom());
    // A dialog larger than the room gives way as far as its least size lets it.
    const QSize size = dialog->size().boundedTo(room).expandedTo(dialog->minimumSize());
    QRect outer(placedGeometry(dialog).topLeft() - QPoint(frame.left(), frame.top()), size.grownBy(frame));
    outer.moveLeft(std::max(area.left(), std::min(outer.left(), area.right() + 1 - outer.width())));
    outer.moveTop(std::max(area.top(), std::min(outer.top(), area.bottom() + 1 - outer.height())));
    const QRect inner = outer.marginsRemoved(frame);
    if (inner != dialog->geometry())
        dialog->setGeometry(inner);
}

// Follows one dialog's window: its framing and its moves to other screens.
class Follower : public QObject
{
public:
    Follower(QWidget* dialog, QWindow* handle) : QObject(dialog), m_dialog(dialog), m_handle(handle)
    {
        setObjectName(QStringLiteral("dialog.fit"));
        connect(handle, &QWindow::screenChanged, &m_moved, &SettledMove::screenChanged);
        handle->installEventFilter(this);
        dialog->installEventFilter(this);
    }

    QWindow* handle() const { return m_handle; }
    // Shown afresh: fitted again once framed.
    void opened()
    {
        m_moved.stop();
        m_framedPending = true;
        m_draggedMeanwhile = false;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_handle && event->type() == QEvent::Expose && m_framedPending && m_handle &&
            !m_handle->frameMargins().isNull()) {
            m_framedPending = false;
            // A dialog dragged meanwhile stays on the screen it was put on.
            fit(m_dialog, m_draggedMeanwhile);
        } else if (watched == m_dialog && event->type() == QEvent::Move) {
            m_moved.moved();
            // Only a person's drag moves it: while the window manager frames it, Qt may tell a passing place
            // (the window's corner within its new frame) that nobody put it at.
            if (m_framedPending && !m_draggedMeanwhile && WorkArea::pointerHeld())
                m_draggedMeanwhile = true;
        }
        return false;
    }

private:
    QWidget* m_dialog;
    QPointer<QWindow> m_handle;
    SettledMove m_moved{m_dialog, [this] { fit(m_dialog, true); }};
    bool m_framedPending = false;
    // Dragged by a person between its showing and its framing.
    bool m_draggedMeanwhile = false;
};

QWidget* dialogOf(QWindow* window)
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->windowHandle() == window)
            return qobject_cast<QDialog*>(widget) ? widget : nullptr;
    return nullptr;
}

class Keeper : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The window's own show comes after the dialog has taken its size and place (a message box sizes
        // itself as it shows) and before the window is mapped.
        if (event->type() != QEvent::Show || !watched->isWindowType())
            return false;
        auto* window = static_cast<QWindow*>(watched);
        QWidget* dialog = dialogOf(window);
        if (!dialog || dialog->findChild<SheetBody*>())
            return false;
        auto* follower =
            dialog->findChild<Follower*>(QStringLiteral("dialog.fit"), Qt::FindDirectChildrenOnly);
        if (follower && follower->handle() != window) {
            delete follower;
            follower = nullptr;
        }
        if (!follower)
            follower = new Follower(dialog, window);
        fit(dialog, false);
        follower->opened();
        return false;
    }
};

}

void install()
{
    static QPointer<Keeper> keeper;
    if (keeper || !qApp)
        return;
    keeper = new Keeper(qApp);
    qApp->installEventFilter(keeper);
}

}
