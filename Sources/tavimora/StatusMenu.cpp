#include "StatusMenu.h"

#include "AppDelegate.h"
#include "AppLog.h"
#include "FilesAndFoldersPanel.h"
#include "StatusItemImage.h"
#include "TavimoraApplication.h"

#include "Shell/DialogFit.h"
#include "System/PlaybackController.h"

#include <QAction>
#include <QApplication>
#include <QCollator>
#include <QCursor>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <algorithm>

namespace tavimora {

namespace {

QString describeItems(const QMenu& menu, const QString& separator)
{
    QStringList parts;
    for (const QAction* action : menu.actions()) {
        if (action->isSeparator()) {
            parts.append(QStringLiteral("--"));
            continue;
        }
        // "&&" is a literal ampersand; a lone "&" only marks the accelerator.
        const QString raw = action->text();
        QString text;
        for (qsizetype i = 0; i < raw.size(); ++i) {
            if (raw.at(i) != u'&')
                text += raw.at(i);
            else if (i + 1 < raw.size() && raw.at(i + 1) == u'&')
                text += raw.at(++i);
        }
        if (action->isCheckable() && action->isChecked())
            text += QStringLiteral("(on)");
        if (!action->isEnabled() && !action->menu())
            text += QStringLiteral("(off)");
        if (const QMenu* sub = action->menu())
            text += QStringLiteral(" [") + describeItems(*sub, QStringLiteral(", ")) + u']';
        parts.append(text);
    }
    return parts.join(separator);
}

// A title as a menu shows it: a lone "&" would turn into a keyboard accelerator.
QString menuText(const QString& title)
{
    QString text = title;
    return text.replace(u'&', QStringLiteral("&&"));
}

// The icon where the artwork is missing: the desktop's picture icon, or a plain drawn frame.
QIcon fallbackIcon()
{
    const QIcon themed = QIcon::fromTheme(QStringLiteral("image-x-generic"));
    if (!themed.isNull())
        return themed;
    QPixmap pixmap(36, 36);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(230, 230, 230), 3));
    painter.drawRoundedRect(QRectF(4, 7, 28, 22), 3, 3);
    painter.drawLine(QPointF(8, 25), QPointF(16, 16));
    painter.drawLine(QPointF(16, 16), QPointF(28, 25));
    painter.end();
    QIcon icon(pixmap);
    icon.setIsMask(true);
    return icon;
}

QList<QString> runFilePanel(const QString& message, bool activate)
{
    // Opened without the window too: the panel still fits the screen it opens on.
    DialogFit::install();
    FilesAndFoldersPanel panel(nullptr, message);
    if (activate) {
        panel.show();
        panel.raise();
        panel.activateWindow();
    }
    if (panel.exec() != QDialog::Accepted)
        return {};
    return panel.selectedFiles();
}

const QString kPanelMessage = QStringLiteral("Pictures, clips, or a folder containing index.html.");

}

StatusMenu::StatusMenu(AppDelegate& delegate) : pickFiles(runFilePanel), m_delegate(delegate)
{
    onSetFit = [&delegate](FitMode fit) { delegate.setFit(fit); };
    // Read and staged on the import's threads like every other import; the first item is shown once in.
    onImportAll = [&delegate](const QList<QString>& paths, bool) {
        delegate.openFiles(paths);
        return std::optional<LibraryItem>();
    };
}

StatusMenu::~StatusMenu()
{
    if (m_tray)
        m_tray->setContextMenu(nullptr);
}

void StatusMenu::install()
{
    if (m_tray)
        return;
    m_tray = std::make_unique<QSystemTrayIcon>();
    const std::optional<QIcon> artwork = StatusItemImage::load();
    // Shown even where no tray host runs yet: the toolkit embeds a shown icon in a tray host that starts
    // later, and again in one that restarts, as a panel started after the application does at a login.
    const bool hasHost = QSystemTrayIcon::isSystemTrayAvailable();
    m_tray->setIcon(artwork ? *artwork : fallbackIcon());
    m_tray->setToolTip(QStringLiteral("Tavimora"));
    m_menu = build();
    m_tray->setContextMenu(m_menu.get());
    // Clicking the icon itself opens the menu too, as a status item's button does.
    connect(m_tray.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger && m_menu)
                    m_menu->popup(m_tray->geometry().isValid() ? m_tray->geometry().bottomLeft()
                                                               : QCursor::pos());
            });
    m_tray->show();

    const QRect geometry = m_tray->geometry();
    const double width = hasHost ? double(geometry.width()) : -1.0;
    log(QStringLiteral("status item: image ") +
        (artwork ? QStringLiteral("loaded") : QStringLiteral("FAILED to load")) +
        QStringLiteral(", button width ") + QString::number(width, 'f', 1) + QStringLiteral(", visible ") +
        (hasHost && m_tray->isVisible() ? QStringLiteral("true") : QStringLiteral("false")) +
        QStringLiteral(", in a window ") +
        (hasHost && geometry.isValid() ? QStringLiteral("true") : QStringLiteral("false")));
}

QString StatusMenu::describe(const QMenu& menu)
{
    return QStringLiteral("menu: ") + describeItems(menu, QStringLiteral(" | "));
}

void StatusMenu::refresh()
{
    std::unique_ptr<QMenu> menu = build();
    if (m_tray)
        m_tray->setContextMenu(menu.get());
    // The old menu may be the one whose item is being handled right now.
    if (m_menu)
        m_menu.release()->deleteLater();
    m_menu = std::move(menu);
    ++m_refreshes;
    log(describe(*m_menu));
    m_delegate.publishPlayback();
}

std::unique_ptr<QMenu> StatusMenu::build()
{
    auto menu = std::make_unique<QMenu>();
    const AppModel& model = m_delegate.model();

    QAction* heading = menu->addAction(m_delegate.content() ? menuText(model.showingTitle())
                                                            : QStringLiteral("No wallpaper"));
    heading->setEnabled(false);
    if (const auto& decision = m_delegate.decision())
        if (const auto because = decision->stoppedBecause()) {
            QAction* stopped = menu->addAction(QStringLiteral("Stopped: ") + menuText(*because));
            stopped->setEnabled(false);
        }
    menu->addSeparator();

    QAction* open = menu->addAction(QStringLiteral("Open Tavimora…"));
    open->setShortcut(QKeySequence(QStringLiteral("Ctrl+O")));
    connect(open, &QAction::triggered, this, &StatusMenu::openWindow);

    const bool paused = m_delegate.manualPause && m_delegate.manualPause();
    QAction* pause = menu->addAction(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    connect(pause, &QAction::triggered, this, &StatusMenu::togglePause);

    QAction* safe = menu->addAction(QStringLiteral("Safe to screen-share (pause while on)"));
    safe->setCheckable(true);
    safe->setChecked(screenShareSafe());
    connect(safe, &QAction::triggered, this, &StatusMenu::toggleScreenShareSafe);

    const std::optional<LibraryItem> current = m_delegate.library().findByAbsolutePath(m_delegate.content());
    addWallpaperMenu(*menu, current);
    addFitMenu(*menu, current);
    menu->addSeparator();

    if (QAction* update = m_delegate.appUpdateMenuItem(menu.get()))
        menu->addAction(update);

    QAction* quitItem = menu->addAction(QStringLiteral("Quit Tavimora"));
    quitItem->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    connect(quitItem, &QAction::triggered, this, &StatusMenu::quit);
    return menu;
}

void StatusMenu::addWallpaperMenu(QMenu& menu, const std::optional<LibraryItem>& current)
{
    QMenu* wallpapers = menu.addMenu(QStringLiteral("Wallpaper"));
    const QList<LibraryItem>& items = m_delegate.library().items();
    // The first titles in the collator's order, equal titles in the library's: each title's key is made
    // once and only the shown few are put in order, so a refresh costs little however large the library.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::vector<std::pair<QCollatorSortKey, qsizetype>> order;
    order.reserve(size_t(items.size()));
    for (qsizetype i = 0; i < items.size(); ++i)
        order.emplace_back(collator.sortKey(items[i].title.toLower()), i); // keys ignore the case setting
    const auto shown = order.begin() + std::min<qsizetype>(items.size(), kMostWallpaperItems);
    std::partial_sort(order.begin(), shown, order.end(), [](const auto& a, const auto& b) {
        const int byTitle = a.first.compare(b.first);
        return byTitle != 0 ? byTitle < 0 : a.second < b.second;
    });
    if (items.isEmpty()) {
        wallpapers->addAction(QStringLiteral("Nothing in the library yet"))->setEnabled(false);
    } else {
        for (auto at = order.begin(); at != shown; ++at) {
            const LibraryItem& item = items.at(at->second);
            QAction* entry = wallpapers->addAction(
                menuText(item.missing ? item.title + QStringLiteral(" (missing)") : item.title));
            entry->setData(item.id);
            entry->setCheckable(true);
            entry->setChecked(current && current->id == item.id);
            if (item.missing) {
                entry->setEnabled(false);
                continue;
            }
            connect(entry, &QAction::triggered, this, [this, entry] { chooseWallpaper(entry); });
        }
        if (items.size() > kMostWallpaperItems)
            wallpapers
                ->addAction(QStringLiteral("…and ") + QString::number(items.size() - kMostWallpaperItems) +
                            QStringLiteral(" more"))
                ->setEnabled(false);
    }
    wallpapers->addSeparator();
    QAction* add = wallpapers->addAction(QStringLiteral("Add Wallpaper…"));
    connect(add, &QAction::triggered, this, &StatusMenu::addWallpaper);
}

void StatusMenu::addFitMenu(QMenu& menu, const std::optional<LibraryItem>& current)
{
    QMenu* fits = menu.addMenu(QStringLiteral("Fit"));
    const FitMode shown = current ? current->fit : m_delegate.model().fit();
    for (const FitMode mode : allFitModes()) {
        const QString raw = toString(mode);
        QAction* entry = fits->addAction(raw.left(1).toUpper() + raw.mid(1));
        entry->setData(raw);
        entry->setCheckable(true);
        entry->setChecked(mode == shown);
        connect(entry, &QAction::triggered, this, [this, entry] { chooseFit(entry); });
    }
}

// ---- Actions.

void StatusMenu::openWindow()
{
    m_delegate.openWindow();
}

void StatusMenu::togglePause()
{
    m_delegate.togglePause();
}

bool StatusMenu::screenShareSafe() const
{
    // The controller holds the switch; before it runs, the model's copy is all there is.
    if (const PlaybackController* controller = m_delegate.playbackController())
        return controller->screenShareSafe();
    return m_delegate.model().screenShareSafe();
}

void StatusMenu::toggleScreenShareSafe()
{
    m_delegate.setScreenShareSafe(!screenShareSafe());
}

void StatusMenu::chooseWallpaper(const QAction* sender)
{
    if (!sender || sender->data().typeId() != QMetaType::QString)
        return;
    const QString id = sender->data().toString();
    const auto item = m_delegate.library().find(id);
    if (!item || item->missing)
        return;
    log(QStringLiteral("menu: wallpaper -> ") + id + QStringLiteral(" (") + item->title + u')');
    m_delegate.show(id);
}

void StatusMenu::chooseFit(const QAction* sender)
{
    if (!sender || sender->data().typeId() != QMetaType::QString)
        return;
    const auto mode = fitModeFromString(sender->data().toString());
    if (mode && onSetFit)
        onSetFit(*mode);
}

void StatusMenu::addWallpaper()
{
    const QList<QString> paths = pickFiles ? pickFiles(kPanelMessage, true) : QList<QString>{};
    if (paths.isEmpty() || !onImportAll)
        return;
    if (const auto first = onImportAll(paths, true))
        m_delegate.show(first->id);
}

void StatusMenu::quit()
{
    // The application's quit runs the delegate's quit itself, after it let go of the bus name and said
    // it is quitting: running it here first held the click up for as long as the roads take to end.
    if (!onTerminate) {
        if (TavimoraApplication* app = TavimoraApplication::instance()) {
            app->terminate();
            return;
        }
    }
    m_delegate.quit();
    if (onTerminate)
        onTerminate();
    else
        QCoreApplication::quit();
}

void StatusMenu::showSettingsPage()
{
    openWindow();
    AppModel& model = m_delegate.model();
    const qint64 serial = model.pageRequest() ? model.pageRequest()->serial + 1 : 1;
    model.setPageRequest(AppModel::PageRequest{Page::settings, serial});
}

void StatusMenu::importFromMenu()
{
    const QList<QString> paths = pickFiles ? pickFiles(kPanelMessage, false) : QList<QString>{};
    if (paths.isEmpty())
        return;
    m_delegate.importFiles(paths);
    AppModel& model = m_delegate.model();
    const qint64 serial = model.pageRequest() ? model.pageRequest()->serial + 1 : 1;
    model.setPageRequest(AppModel::PageRequest{Page::library, serial});
}

}
