#pragma once

#include "Library/LibraryItem.h"
#include "Library/Playlist.h"
#include "Model/AppModel.h"

#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

// What the screens page decides without a window: where each screen's tile sits, which screen is edited
// and highlighted, and which assignment each choice of the screen editor sends.
namespace tavimora::ScreensRules {

// One rectangle per screen, in the order of `screens`, for a desk of `size`. The screens' `y` grows
// upward (the core's desk space); the tiles' grows downward, so the highest screen is drawn on top.
// Screens as the desk draws them: in their order, a screen that overlaps one before it (two X screens,
// each at 0,0, or a mirrored pair) moves to the right of all of those, so each tile and its badge shows.
QList<AppModel::ScreenInfo> spread(const QList<AppModel::ScreenInfo>& screens);
// The screens are spread first (above).
QList<QRectF> deskLayout(const QList<AppModel::ScreenInfo>& screens, QSizeF size);

// The selected screen while it is connected, else the first main screen, else the first screen.
std::optional<AppModel::ScreenInfo> editedScreen(const QList<AppModel::ScreenInfo>& screens,
                                                 const std::optional<QString>& selected);
// The selected screen's ID; with nothing selected the first main screen's. A stale selection
// highlights nothing.
std::optional<QString> highlightedScreen(const QList<AppModel::ScreenInfo>& screens,
                                         const std::optional<QString>& selected);

// The three things a screen can show, in the order of the editor's radio buttons.
enum class Source { shared, wallpaper, playlist };
QString label(Source source);
Source derivedSource(const MonitorAssignment& current);

// The library's one rule for what plays here.
bool playableHere(const LibraryItem& item);
QList<LibraryItem> playableItems(const QList<LibraryItem>& items);

// The assignment sent when `chosen` is picked; none when nothing is to be sent (a playlist asked for
// while there is none). The hold is always kept.
std::optional<MonitorAssignment> assignmentFor(Source chosen, const MonitorAssignment& current,
                                               const std::optional<QString>& showingItemID,
                                               const QList<LibraryItem>& items,
                                               const QList<Playlist>& playlists);

// The library item screens without a wallpaper or playlist of their own show: what such a screen shows,
// `editedID` first; else, while the first screen has none of its own, the model's shown item (which is then
// the shared one). None for a shared wallpaper outside the library or one that shows nowhere.
std::optional<QString> sharedItemID(const AppModel& model, const QString& editedID);
// That item's title, else the shared file's name, else "no wallpaper" (it stands inside a sentence).
QString sharedTitle(const AppModel& model, const QString& editedID);

// "3840 × 2160 pixels, the main screen": the screen's own pixels, not its frame's scaled units.
QString subtitle(const AppModel::ScreenInfo& screen);

}
