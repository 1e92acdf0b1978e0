#include "Shell/MainWindow.h"

#include "Controls/SettledMove.h"
#include "Controls/Theme.h"
#include "Model/AppModel.h"
#include "Model/YouTubeBrowser.h"
#include "Shell/RootView.h"
#include "Shell/WindowServices.h"
#include "Surfaces/WorkArea.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QWebEngineView>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace tavimora {

namespace {

// The content's sizes, below the menu bar.
constexpr QSize kSize(1120, 740);
constexpr QSize kMinimum(RootView::kLeastWidth, 600);
// A move or a resize is saved once the hand has stopped for this long.
constexpr int kFrameSaveDelayMs = 500;
// The window manager's frame in screen pixels, taken as a title bar and thin borders until it has framed
// the window and says.
constexpr QMargins kLikelyFrame(6, 40, 6, 6);

QSettings frameStore()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tavimora"),
                     QStringLiteral("window"));
}

}

QString MainWindow::frameKey()
{
    return QStringLiteral("TavimoraMainWindow");
}

MainWindow::MainWindow(AppModel& model, WindowServices& services, bool rememberFrame, QWidget* parent)
    : QMainWindow(parent), m_model(model), m_services(services), m_rememberFrame(rememberFrame)
{
    setObjectName(QStringLiteral("tavimora.main"));
    setWindowTitle(QStringLiteral("Tavimora"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    Theme::tint(this);

    m_root = new RootView(model, services, this);
    setCentralWidget(m_root);
    buildMenu();
    // Return and Enter act on the focused button, card, checkbox or list row, as Space does, before any
    // Return shortcut; only the key presses of this window are looked at.
    qApp->installEventFilter(this);
    // The sizes are the content's: the menu bar comes on top of them, and the window's least size
    // follows from the content's through the layout.
    m_root->setMinimumSize(kMinimum);
    // Moved to another screen, the window takes that screen's work area once it stands still, so a drag is
    // not fought.
    m_moved = new SettledMove(
        this, [this] { keepOnScreen(); }, this);
    resize(kSize + QSize(0, menuBar()->sizeHint().height()));
    m_asked = size();
    m_centred = true;
    keepOnScreen();
    if (m_rememberFrame) {
        const QByteArray saved = frameStore().value(frameKey()).toByteArray();
        if (!saved.isEmpty() && restoreGeometry(saved)) {
            m_asked = size();
            m_centred = false;
            keepOnScreen();
        }
        // Every move and resize is kept as it happens, so a process that is killed keeps its last frame.
        m_frameSave = services.makeTimer(this);
        m_frameSave->setSingleShot(true);
        m_frameSave->setInterval(kFrameSaveDelayMs);
        connect(m_frameSave, &QTimer::timeout, this, [this] { saveFrame(); });
    }
}

QMargins MainWindow::frameMargins() const
{
    // The window's own answer is read afresh; the widget's is updated only by later moves.
    if (const QWindow* handle = windowHandle(); handle && !handle->frameMargins().isNull())
        return handle->frameMargins();
    const qreal ratio = devicePixelRatioF();
    const auto points = [ratio](int pixels) { return int(std::ceil(pixels / ratio)); };
    return QMargins(points(kLikelyFrame.left()), points(kLikelyFrame.top()), points(kLikelyFrame.right()),
                    points(kLikelyFrame.bottom()));
}

QScreen* MainWindow::screenHolding() const
{
    // Shown, the one holding most of it, as a move to another screen is told.
    if (const QWindow* handle = windowHandle(); handle && handle->isExposed())
        if (QScreen* on = WorkArea::holding(handle))
            return on;
    if (QScreen* at = QGuiApplication::screenAt(frameGeometry().center()))
        return at;
    if (QScreen* own = screen())
        return own;
    return QGuiApplication::primaryScreen();
}

void MainWindow::fitLeastSize()
{
    QScreen* screen = screenHolding();
    if (!screen)
        return;
    const QRect area = WorkArea::of(screen);
    const QMargins frame = frameMargins();
    const int menu = menuBar()->isVisible() ? menuBar()->height() : menuBar()->sizeHint().height();
    // Where the area is smaller than the least size, the least size gives way; the pages scroll.
    const QSize room(area.width() - frame.left() - frame.right(),
                     area.height() - frame.top() - frame.bottom() - menu);
    const QSize least = kMinimum.boundedTo(room).expandedTo(QSize(1, 1));
    if (m_root->minimumSize() == least)
        return;
    m_root->setMinimumSize(least);
    // The window's own least size follows through the layout now, not at its next turn.
    if (layout())
        layout()->activate();
}

void MainWindow::keepOnScreen()
{
    fitLeastSize();
    if (isMaximized() || isFullScreen() || isMinimized())
        return;
    QScreen* screen = screenHolding();
    if (!screen)
        return;
    const QRect area = WorkArea::of(screen);
    const QMargins frame = frameMargins();
    const QSize room(area.width() - frame.left() - frame.right(),
                     area.height() - frame.top() - frame.bottom());
    // Placed at the size it will have: a frame saved smaller than the least size here grows to it.
    const QSize least = layout() ? layout()->totalMinimumSize().expandedTo(minimumSize()) : minimumSize();
    const QSize wanted = (m_asked.isValid() ? m_asked : geometry().size()).expandedTo(least);
    QRect outer(placedGeometry(this).topLeft() - QPoint(frame.left(), frame.top()),
                wanted.boundedTo(room).grownBy(frame));
    if (m_centred)
        outer.moveCenter(area.center());
    // The whole frame within the area: the title bar and the menu never off the screen.
    outer.moveLeft(std::max(area.left(), std::min(outer.left(), area.right() + 1 - outer.width())));
    outer.moveTop(std::max(area.top(), std::min(outer.top(), area.bottom() + 1 - outer.height())));
    const QRect inner = outer.marginsRemoved(frame);
    if (inner != geometry())
        setGeometry(inner);
    m_fitted = inner.size();
}

void MainWindow::placeOnceFramed()
{
    // The window manager has framed the window: its frame's real size is known at last.
    if (!m_placePending || !isVisible() || !windowHandle() || windowHandle()->frameMargins().isNull())
        return;
    m_placePending = false;
    // Resized meanwhile by someone else: that size stands.
    if (size() != m_fitted) {
        m_asked = QSize();
        m_centred = false;
    }
    keepOnScreen();
    // From now on the frame is as the person leaves it.
    m_asked = QSize();
    m_centred = false;
}

MainWindow::~MainWindow()
{
    if (isVisible())
        saveFrame();
}

void MainWindow::buildMenu()
{
    QMenuBar* bar = menuBar();
    QMenu* app = bar->addMenu(QStringLiteral("&Tavimora"));
    app->addAction(QStringLiteral("About Tavimora"), this, &MainWindow::showAbout);
    app->addSeparator();
    m_settingsAction = app->addAction(QStringLiteral("Settings\u2026"), this, &MainWindow::settingsRequested);
    m_settingsAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    app->addSeparator();
    QAction* hide = app->addAction(QStringLiteral("Hide Tavimora"), this, &QWidget::close);
    hide->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    app->addSeparator();
    m_quitAction = app->addAction(QStringLiteral("Quit Tavimora"), this, &MainWindow::quitRequested);
    m_quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    m_importAction = file->addAction(QStringLiteral("Import\u2026"), this, &MainWindow::importRequested);
    m_importAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    file->addSeparator();
    QAction* close = file->addAction(QStringLiteral("Close Window"), this, &QWidget::close);
    close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));

    QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
    const struct
    {
        const char* title;
        const char* slot;
        QKeySequence key;
    } edits[] = {
        {"Undo", "undo", QKeySequence(Qt::CTRL | Qt::Key_Z)},
        {"Redo", "redo", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)},
        {nullptr, nullptr, {}},
        {"Cut", "cut", QKeySequence(Qt::CTRL | Qt::Key_X)},
        {"Copy", "copy", QKeySequence(Qt::CTRL | Qt::Key_C)},
        {"Paste", "paste", QKeySequence(Qt::CTRL | Qt::Key_V)},
        {"Select All", "selectAll", QKeySequence(Qt::CTRL | Qt::Key_A)},
    };
    for (const auto& item : edits) {
        if (!item.title) {
            edit->addSeparator();
            continue;
        }
        const char* slot = item.slot;
        QAction* action =
            edit->addAction(QString::fromLatin1(item.title), this, [this, slot] { editFocused(slot); });
        action->setShortcut(item.key);
    }

    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    m_fullScreenAction = view->addAction(QStringLiteral("Enter Full Screen"), this, [this] {
        if (isFullScreen())
            showNormal();
        else
            showFullScreen();
    });
    m_fullScreenAction->setShortcut(QKeySequence(Qt::Key_F11));

    QMenu* windows = bar->addMenu(QStringLiteral("&Window"));
    QAction* minimize = windows->addAction(QStringLiteral("Minimize"), this, &QWidget::showMinimized);
    minimize->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    windows->addAction(QStringLiteral("Zoom"), this, [this] {
        if (isMaximized())
            showNormal();
        else
            showMaximized();
    });
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::Expose && watched == windowHandle())
        placeOnceFramed();
    if ((type != QEvent::KeyPress && type != QEvent::ShortcutOverride) || !watched->isWidgetType())
        return QMainWindow::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
        (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return QMainWindow::eventFilter(watched, event);
    auto* widget = static_cast<QWidget*>(watched);
    if (widget != QApplication::focusWidget() || widget->window() != this || !widget->isEnabled() ||
        !widget->isVisible())
        return QMainWindow::eventFilter(watched, event);
    auto* button = qobject_cast<QAbstractButton*>(widget);
    auto* list = qobject_cast<QAbstractItemView*>(widget);
    if (!button && !(list && list->currentIndex().isValid()))
        return QMainWindow::eventFilter(watched, event);
    // The focused control takes the key before any Return shortcut (the playlist editor's Save) sees it.
    if (type == QEvent::ShortcutOverride) {
        key->accept();
        return true;
    }
    if (list) {
        // The row under the focus ring is the one chosen; the view then reports it activated itself.
        const QModelIndex current = list->currentIndex();
        if (list->selectionModel() && !list->selectionModel()->isSelected(current))
            list->setCurrentIndex(current);
        return QMainWindow::eventFilter(watched, event);
    }
    // A held key presses once, as a held Space does.
    if (!key->isAutoRepeat())
        button->click();
    return true;
}

void MainWindow::editFocused(const char* slot)
{
    QWidget* focused = QApplication::focusWidget();
    if (!focused || focused->window() != this)
        return;
    // The web view's page takes the edit commands itself; its focus is on an inner widget.
    for (QWidget* widget = focused; widget; widget = widget->parentWidget()) {
        if (auto* web = qobject_cast<QWebEngineView*>(widget)) {
            const QByteArray name(slot);
            const QWebEnginePage::WebAction action = name == "undo"    ? QWebEnginePage::Undo
                                                     : name == "redo"  ? QWebEnginePage::Redo
                                                     : name == "cut"   ? QWebEnginePage::Cut
                                                     : name == "copy"  ? QWebEnginePage::Copy
                                                     : name == "paste" ? QWebEnginePage::Paste
                                                                       : QWebEnginePage::SelectAll;
            web->triggerPageAction(action);
            return;
        }
    }
    const QByteArray signature = QByteArray(slot) + QByteArrayLiteral("()");
    if (focused->metaObject()->indexOfMethod(signature.constData()) >= 0) {
        QMetaObject::invokeMethod(focused, slot);
        return;
    }
    // A plain label with selectable text has no edit slots of its own.
    auto* label = qobject_cast<QLabel*>(focused);
    if (!label || !(label->textInteractionFlags() & Qt::TextSelectableByMouse))
        return;
    const QByteArray name(slot);
    if (name == "copy" && label->hasSelectedText())
        QGuiApplication::clipboard()->setText(
            label->selectedText().replace(QChar::ParagraphSeparator, u'\n'));
    else if (name == "selectAll")
        label->setSelection(0, int(label->text().size()));
}

void MainWindow::bringToFront()
{
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

void MainWindow::showAbout()
{
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("About Tavimora"),
                                QStringLiteral("Tavimora\nLiving wallpapers that step aside by themselves."),
                                QMessageBox::Ok, this);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void MainWindow::saveFrame()
{
    if (!m_rememberFrame)
        return;
    if (m_frameSave)
        m_frameSave->stop();
    QSettings store = frameStore();
    store.setValue(frameKey(), saveGeometry());
    // On disk now: a process killed later keeps this frame.
    store.sync();
}

void MainWindow::frameChanged()
{
    // Only the frame a person sees: not the moves of a hidden window or of its building.
    if (m_frameSave && isVisible())
        m_frameSave->start();
}

void MainWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    if (m_moved)
        m_moved->moved();
    placeOnceFramed();
    frameChanged();
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    placeOnceFramed();
    frameChanged();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    saveFrame();
    event->accept();
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (event->spontaneous())
        return;
    if (QWindow* handle = windowHandle(); handle && !m_followsScreen) {
        m_followsScreen = true;
        connect(handle, &QWindow::screenChanged, this, [this] {
            fitLeastSize();
            m_moved->screenChanged();
        });
    }
    // Each opening keeps the frame on the screen, which may have changed while the window was closed; the
    // frame is measured again once the window manager has framed the window.
    m_placePending = true;
    keepOnScreen();
    placeOnceFramed();
    m_root->windowShown();
}

void MainWindow::hideEvent(QHideEvent* event)
{
    QMainWindow::hideEvent(event);
    if (event->spontaneous())
        return;
    m_services.log(QStringLiteral("window: closed"));
    if (m_model.browser())
        m_model.browser()->close(QStringLiteral("the window closed"));
    m_root->windowHidden();
}

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // Maximised, full screen or minimised on request: the window manager places it, not the fit.
    if (event->type() == QEvent::WindowStateChange &&
        (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
        m_placePending = false;
    if (event->type() == QEvent::WindowStateChange && m_fullScreenAction)
        m_fullScreenAction->setText(isFullScreen() ? QStringLiteral("Exit Full Screen")
                                                   : QStringLiteral("Enter Full Screen"));
}

}
