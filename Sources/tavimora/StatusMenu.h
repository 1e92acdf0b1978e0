#pragma once

#include "Library/LibraryItem.h"
#include "Rendering/VideoFit.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace tavimora {

class AppDelegate;

// The tray icon and its menu. The menu is never edited in place: every refresh builds a new one from
// the delegate's state, hangs it on the icon and logs it in one line. The icon is shown whether or not a
// tray host runs: it goes into the tray whenever one starts or restarts. Main thread only.
class StatusMenu : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMostWallpaperItems = 20;

    explicit StatusMenu(AppDelegate& delegate);
    ~StatusMenu() override;

    // Makes the tray icon with its first menu and logs how it came out; once.
    void install();
    // Builds a new menu, hangs it on the icon, logs it and publishes the playback state.
    void refresh();
    // How many times the menu was refreshed.
    int refreshCount() const { return m_refreshes; }
    // The menu's log line: "menu: " and the items, "--" for a separator, the title with "(on)" when
    // checked and "(off)" when disabled (without a submenu), a submenu's items in brackets.
    static QString describe(const QMenu& menu);
    // A new menu from the current state, owned by the caller.
    std::unique_ptr<QMenu> build();
    // The menu on the icon now; none before install() or the first refresh().
    QMenu* menu() const { return m_menu.get(); }
    QSystemTrayIcon* trayIcon() const { return m_tray.get(); }

    // ---- What the menu's items do.
    void openWindow();
    void togglePause();
    void toggleScreenShareSafe();
    void chooseWallpaper(const QAction* sender);
    bool screenShareSafe() const;
    void chooseFit(const QAction* sender);
    void addWallpaper();
    void quit();
    // The main window's menu bar: the settings page, and importing with the library page shown after.
    void showSettingsPage();
    void importFromMenu();

    // ---- The delegate's fit choice and import by default; tests put their own in.
    std::function<void(FitMode)> onSetFit;
    // Imports the files and folders and returns the first new item.
    std::function<std::optional<LibraryItem>(const QList<QString>& paths, bool showFirst)> onImportAll;
    // Ends the application after the quit path has let go of the screens.
    std::function<void()> onTerminate;
    // Asks for files and folders with `message`; an empty list when cancelled. Tests answer themselves.
    std::function<QList<QString>(const QString& message, bool activate)> pickFiles;

private:
    // `current`: the library item shown now, looked up once per menu.
    void addWallpaperMenu(QMenu& menu, const std::optional<LibraryItem>& current);
    void addFitMenu(QMenu& menu, const std::optional<LibraryItem>& current);

    AppDelegate& m_delegate;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::unique_ptr<QMenu> m_menu;
    int m_refreshes = 0;
};

}
