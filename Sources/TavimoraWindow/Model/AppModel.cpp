/*
 * Holds the model's logic beyond its generated getters and setters: page names, installing the
 * actions and the browser, and queries worked out from the observed fields. The queries keep no
 * results of their own, so each answer reflects the fields at the time of the call.
 */
#include "Model/AppModel.h"

#include "Model/AppActions.h"
#include "Model/YouTubeBrowser.h"

#include "App/Settings.h"
#include "Diagnostics/Redact.h"
#include "Library/WallpaperLibrary.h"


namespace tavimora {

QString toString(Page page)
{
    switch (page) {
    case Page::library:
        return QStringLiteral("library");
    case Page::browse:
        return QStringLiteral("browse");
    case Page::playlists:
        return QStringLiteral("playlists");
    case Page::screens:
        return QStringLiteral("screens");
    case Page::settings:
        return QStringLiteral("settings");
    }
    return {};
}

// Searches by toString(), so the two cannot disagree on a name. A new page must be added to this
// list too, or its name yields nothing.
std::optional<Page> pageFromString(const QString& text)
{
    for (Page page : {Page::library, Page::browse, Page::playlists, Page::screens, Page::settings})
        if (toString(page) == text)
            return page;
    return std::nullopt;
}

AppModel::AppModel(QObject* parent) : QObject(parent), m_browser(new YouTubeBrowser(this)) {}

AppModel::~AppModel() = default;

QString AppModel::defaultLibraryRoot()
{
    return WallpaperLibrary::defaultRoot();
}

QString AppModel::defaultSettingsPath()
{
    return Settings::defaultPath();
}

void AppModel::setItems(const QList<LibraryItem>& items)
{
    m_storedItems = items;
    // The editor signals unconditionally, so even an equal list refreshes the pages. The items are
    // stored first, because listeners read them during the signal.
    editLibraryRevision([](qint64& revision) { ++revision; });
}

AppActions* AppModel::actions() const
{
    return qobject_cast<AppActions*>(m_actions.data());
}

void AppModel::setActions(QObject* actions)
{
    m_actions = actions;
}

void AppModel::setBrowser(YouTubeBrowser* browser)
{
    // Installing the current browser again must stop here, or the delete below would destroy the
    // one being installed.
    if (!browser || browser == m_browser)
        return;
    delete m_browser;
    m_browser = browser;
    m_browser->setParent(this);
}

std::optional<LibraryItem> AppModel::item(const std::optional<QString>& id) const
{
    if (!id)
        return std::nullopt;
    for (const LibraryItem& item : m_storedItems)
        if (item.id == *id)
            return item;
    return std::nullopt;
}

QString AppModel::showingTitle() const
{
    if (const auto shown = item(showingItemID()))
        return shown->title;
    // Named as the log names a file: the status menu's line in the log carries this title.
    if (showingPath())
        return Redact::fileName(*showingPath());
    return QStringLiteral("No wallpaper");
}

bool AppModel::isOnScreen(const QString& itemID) const
{
    if (showingItemID() == itemID)
        return true;
    for (const QString& shown : showingByScreen())
        if (shown == itemID)
            return true;
    return false;
}

// True only if every screen already shows the item and no playlist runs. Without per-screen
// entries the single showing ID decides. With two screens and one entry the answer is false, since
// a screen is unaccounted for; with two entries both must match.
bool AppModel::applyWouldDoNothing(const QString& itemID) const
{
    if (playlistRunning())
        return false;
    if (showingByScreen().isEmpty())
        return showingItemID() == itemID;
    if (showingByScreen().size() < screens().size())
        return false;
    for (const QString& shown : showingByScreen())
        if (shown != itemID)
            return false;
    return true;
}

// The choice depends on which screens are connected, so their IDs go in along with the stored
// assignments. If none applies, a default assignment is returned.
MonitorAssignment AppModel::assignment(const QString& stableID) const
{
    QList<QString> present;
    for (const ScreenInfo& screen : screens())
        present.append(screen.stableID);
    return MonitorAssignments::effectiveFor(assignments(), present, stableID).value_or(MonitorAssignment{});
}

}
