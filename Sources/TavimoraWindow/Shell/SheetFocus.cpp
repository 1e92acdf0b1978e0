/*
 * Keeps the keyboard with open modal dialogs through one event filter on the application object. A
 * sheet is recorded and raised as its Show event passes. When a window becomes active, the newest
 * visible sheet parented in it is looked up in that record and brought forward once control is
 * back in the event loop. The filter only watches: it returns false, so the events still reach
 * their widgets.
 */
#include "Shell/SheetFocus.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace tavimora::SheetFocus {

namespace {

bool isSheet(const QWidget* widget)
{
    // Read at the Show event, so modality and parent must be set before the dialog is shown.
    const auto* dialog = qobject_cast<const QDialog*>(widget);
    return dialog && dialog->isWindow() && dialog->parentWidget() && dialog->windowModality() != Qt::NonModal;
}

void bringForward(QWidget* sheet)
{
    sheet->raise();
    // Before the sheet is mapped the platform keeps the request and makes it once the window is there.
    sheet->activateWindow();
}

class Keeper : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::Show && type != QEvent::WindowActivate)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || !widget->isWindow())
            return false;
        if (type == QEvent::Show) {
            if (isSheet(widget)) {
                // Showing a sheet again moves it to the end, which keeps the list in order of
                // latest showing.
                m_shown.removeAll(widget);
                m_shown.append(widget);
                bringForward(widget);
            }
            return false;
        }
        // A window became active: hand the keys to the newest sheet it holds, after the activation ends.
        if (QWidget* sheet = newestSheetOver(widget)) {
            // The sheet may hide, close or gain focus before the timer fires, so its state is
            // checked again then.
            QTimer::singleShot(0, sheet, [sheet = QPointer<QWidget>(sheet)] {
                if (sheet && sheet->isVisible() && !sheet->isActiveWindow())
                    bringForward(sheet);
            });
        }
        return false;
    }

private:
    QWidget* newestSheetOver(QWidget* window)
    {
        // Deleted sheets leave null entries; the loop below dereferences without a check and
        // relies on this.
        m_shown.removeIf([](const QPointer<QWidget>& sheet) { return sheet.isNull(); });
        for (qsizetype i = m_shown.size() - 1; i >= 0; --i) {
            QWidget* sheet = m_shown.at(i);
            if (sheet != window && sheet->isVisible() && sheet->parentWidget()->window() == window)
                return sheet;
        }
        return nullptr;
    }

    QList<QPointer<QWidget>> m_shown;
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
