/*
 * Checks the pure rules behind the screens page with plain values and no window. A list of screens
 * runs through the layout rules, where overlapping screens are first spread along x and the result
 * is then scaled into the desk's area. The same kind of list, with an optional selection, decides
 * which screen is edited and which is highlighted. The editor rules turn a choice of source into
 * the assignment to send, and read from a filled model what the screens without their own
 * wallpaper show. Most tests are tables of cases whose label is printed when a row fails, so a new
 * rule is usually one more row.
 */
#include "Pages/Screens/ScreensRules.h"

#include <gtest/gtest.h>

namespace tavimora {
namespace {

using Screen = AppModel::ScreenInfo;

// The id doubles as the name. The pixel size is left unset, so the rules work from the frame's w
// and h unless a test fills in pixelWidth and pixelHeight itself. x and y are the lower left
// corner, as y grows upward.
Screen screen(const QString& id, qint64 w, qint64 h, double x, double y, bool isMain = false)
{
    return Screen{id, id, w, h, isMain, x, y};
}

// The id doubles as the title, and only the kind and the path's suffix matter to the rules tested
// with it.
LibraryItem item(const QString& id, WallpaperKind kind, const QString& path)
{
    return LibraryItem(id, kind, path, id, QString());
}

TEST(DeskLayout, OneScreenIsCentredInItsLimitingDimension)
{
    // The expected numbers follow from a margin of 10 on each side, which leaves 780 × 220. The
    // scale is the smaller of 780 / 1920 = 0.406 and 220 / 1080 = 0.2037, so the height limits:
    // the tile is 1920 × 0.2037 = 391.1 wide and starts at (800 - 391.1) / 2 = 204.4.
    const auto tiles = ScreensRules::deskLayout({screen("a", 1920, 1080, 0, 0)}, QSizeF(800, 240));
    // Fatal on purpose, since the lines below index the first tile.
    ASSERT_EQ(tiles.size(), 1);
    EXPECT_NEAR(tiles[0].width(), 391.1, 0.05);
    EXPECT_NEAR(tiles[0].height(), 220.0, 1e-9);
    EXPECT_NEAR(tiles[0].x(), 204.4, 0.05);
    EXPECT_NEAR(tiles[0].y(), 10.0, 1e-9);
}

TEST(DeskLayout, ScreensKeepTheirPlaceOnTheDesk)
{
    // Side by side: the shorter second screen's top lies 56 points under the desk's top.
    {
        const auto tiles = ScreensRules::deskLayout(
            {screen("a", 1920, 1080, 0, 0), screen("b", 1280, 1024, 1920, 0)}, QSizeF(800, 240));
        // The desk spans 1920 + 1280 = 3200 by 1080. Both screens stand on y = 0, so their tops
        // are at 1080 and 1024, which gives the 56; at a scale of 0.2037 that is about 11.4 in the
        // drawing.
        const double scale = std::min(780.0 / 3200, 220.0 / 1080);
        EXPECT_NEAR(tiles[1].y() - tiles[0].y(), 56 * scale, 1e-9);
        EXPECT_NEAR(tiles[1].x() - tiles[0].x(), 1920 * scale, 1e-9);
    }
    // y grows upward: a screen above the primary is drawn above it, one below under it.
    {
        const auto tiles =
            ScreensRules::deskLayout({screen("main", 1920, 1080, 0, 0), screen("above", 1920, 1080, 0, 1080),
                                      screen("below", 1920, 1080, 0, -1080)},
                                     QSizeF(800, 240));
        // The screens touch, and a QRectF's bottom is its top plus its height, so the two edges
        // are equal but for rounding. The tolerance allows for that.
        EXPECT_LT(tiles[1].bottom(), tiles[0].top() + 1e-9);
        EXPECT_GT(tiles[2].top(), tiles[0].bottom() - 1e-9);
    }
    // Xvfb's two screens both at the origin: side by side in their order, not one tile over the other.
    {
        const auto tiles = ScreensRules::deskLayout(
            {screen("a", 1024, 768, 0, 0), screen("b", 1024, 768, 0, 0)}, QSizeF(600, 240));
        EXPECT_NEAR(tiles[1].left(), tiles[0].right(), 1e-9);
        EXPECT_EQ(tiles[1].top(), tiles[0].top());
        EXPECT_EQ(tiles[1].size(), tiles[0].size());
    }
    // Two touching 1920 × 1080 outputs at 150 %: frames of 1280 × 720 whose corners Qt keeps in pixels.
    // The desk lays them out by their pixels, edge to edge.
    {
        // Measured by their frames the screens would leave a gap from 1280 to 1920. By their
        // pixels the first one ends at 1920, just where the second begins.
        QList<Screen> scaled{screen("a", 1280, 720, 0, 0), screen("b", 1280, 720, 1920, 0)};
        for (Screen& s : scaled) {
            s.pixelWidth = 1920;
            s.pixelHeight = 1080;
        }
        const auto tiles = ScreensRules::deskLayout(scaled, QSizeF(800, 240));
        EXPECT_NEAR(tiles[1].left(), tiles[0].right(), 1e-9);
        EXPECT_EQ(tiles[1].size(), tiles[0].size());
    }
    EXPECT_TRUE(ScreensRules::deskLayout({}, QSizeF(800, 240)).isEmpty());
}

TEST(DeskLayout, ScreensThatOverlapAreLaidSideBySideInTheirOrder)
{
    // Only x may change: a screen that overlaps an earlier one moves right until it is clear of
    // those before it. In the last case c leaves a at 0, would land on b at 1920, and so ends at
    // 3840.
    const struct
    {
        const char* what;
        QList<Screen> screens;
        QList<double> xs; // where each screen lies on the desk once spread
    } cases[] = {
        {"two X screens at the origin",
         {screen("a", 1920, 1080, 0, 0), screen("b", 1280, 1024, 0, 0)},
         {0, 1920}},
        {"three at the origin, in their order",
         {screen("a", 1920, 1080, 0, 0), screen("b", 1280, 1024, 0, 0), screen("c", 800, 600, 0, 0)},
         {0, 1920, 3200}},
        {"a partial overlap", {screen("a", 1920, 1080, 0, 0), screen("b", 1920, 1080, 1000, 500)}, {0, 1920}},
        {"edges that only touch stay",
         {screen("a", 1920, 1080, 0, 0), screen("b", 1280, 1024, 1920, 0)},
         {0, 1920}},
        {"a screen above stays", {screen("a", 1920, 1080, 0, 0), screen("b", 2560, 1440, 0, 1080)}, {0, 0}},
        {"one moved clears the others too",
         {screen("a", 1920, 1080, 0, 0), screen("b", 1920, 1080, 1920, 0), screen("c", 1920, 1080, 0, 0)},
         {0, 1920, 3840}},
    };
    for (const auto& c : cases) {
        const auto spread = ScreensRules::spread(c.screens);
        // The loop below indexes both lists, so a wrong count has to stop the test here.
        ASSERT_EQ(spread.size(), c.xs.size()) << c.what;
        for (int i = 0; i < spread.size(); ++i) {
            EXPECT_EQ(spread[i].x, c.xs[i]) << c.what << " screen " << i;
            // In the partial overlap b goes from x = 1000 to 1920 but keeps its y of 500.
            EXPECT_EQ(spread[i].y, c.screens[i].y) << c.what << " screen " << i;
            EXPECT_EQ(spread[i].stableID, c.screens[i].stableID);
        }
        // No tile covers another.
        const auto tiles = ScreensRules::deskLayout(c.screens, QSizeF(800, 240));
        // Each pair is compared once. Tiles that share an edge have an intersection without area,
        // which does not count as covering.
        for (int i = 0; i < tiles.size(); ++i)
            for (int j = i + 1; j < tiles.size(); ++j)
                EXPECT_FALSE(tiles[i].intersected(tiles[j]).isValid() &&
                             !tiles[i].intersected(tiles[j]).isEmpty())
                    << c.what << " tiles " << i << " and " << j;
    }
}

TEST(ScreensPageRules, EditedAndHighlightedScreen)
{
    // The main screen comes second, so a rule that simply took the first one would fail.
    const QList<Screen> mainSecond = {screen("a", 10, 10, 0, 0), screen("b", 10, 10, 0, 0, true)};
    const QList<Screen> noMain = {screen("a", 10, 10, 0, 0), screen("b", 10, 10, 0, 0)};
    struct Case
    {
        const char* what;
        QList<Screen> screens;
        std::optional<QString> selected;
        std::optional<QString> edited;
        std::optional<QString> highlighted;
    };
    const Case cases[] = {
        {"nothing selected: the main screen", mainSecond, std::nullopt, "b", "b"},
        {"a connected selection", mainSecond, "a", "a", "a"},
        {"a stale selection: edit the main one, highlight none", mainSecond, "gone", "b", std::nullopt},
        {"no main screen: edit the first, highlight none", noMain, std::nullopt, "a", std::nullopt},
        {"no screens", {}, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto edited = ScreensRules::editedScreen(c.screens, c.selected);
        // Reduced to the id, so that one comparison catches both a wrong screen and a missing one.
        EXPECT_EQ(edited ? std::optional<QString>(edited->stableID) : std::nullopt, c.edited) << c.what;
        EXPECT_EQ(ScreensRules::highlightedScreen(c.screens, c.selected), c.highlighted) << c.what;
    }
}

TEST(ScreenEditorRules, TheAssignmentSentForEachChoice)
{
    using S = ScreensRules::Source;
    // The order matters: with nothing showing, the first item that plays here is taken, and the
    // mkv and webm files stand before the clip. The upper-case suffixes show that letter case does
    // not decide it.
    const QList<LibraryItem> library = {
        item("mkv", WallpaperKind::video, "a.mkv"), item("webm", WallpaperKind::video, "b.WEBM"),
        item("clip", WallpaperKind::video, "c.MP4"), item("pic", WallpaperKind::image, "d.png")};
    const QList<Playlist> playlists = {Playlist{"Evenings", {"pic"}}, Playlist{"Mornings", {"pic"}}};
    const MonitorAssignment none;
    const MonitorAssignment held{std::nullopt, std::nullopt, true};
    // Names an item and a playlist at once, and the playlist is in no list below. It shows which
    // of the two wins and that a missing name is kept.
    const MonitorAssignment both{"pic", "Gone", false};
    struct Case
    {
        const char* what;
        S chosen;
        MonitorAssignment current;
        std::optional<QString> showing;
        QList<LibraryItem> items;
        QList<Playlist> playlists;
        // No value means that nothing is sent at all, unlike an assignment that names nothing,
        // which clears the screen's own choice.
        std::optional<MonitorAssignment> sent;
    };
    const Case cases[] = {
        {"shared keeps only the hold", S::shared, MonitorAssignment{"pic", "Evenings", true}, std::nullopt,
         library, playlists, held},
        {"own wallpaper takes what every screen shows", S::wallpaper, none, "clip", library, playlists,
         MonitorAssignment{"clip", std::nullopt, false}},
        {"own wallpaper skips videos this computer does not play", S::wallpaper, none, std::nullopt, library,
         playlists, MonitorAssignment{"clip", std::nullopt, false}},
        {"own wallpaper with an empty library names nothing, keeps the hold",
         S::wallpaper,
         held,
         std::nullopt,
         {},
         playlists,
         held},
        {"own wallpaper keeps the item and drops the playlist", S::wallpaper, both, "clip", library,
         playlists, MonitorAssignment{"pic", std::nullopt, false}},
        {"a playlist: the first one", S::playlist, held, std::nullopt, library, playlists,
         MonitorAssignment{std::nullopt, "Evenings", true}},
        {"a playlist keeps a named one, even a missing one", S::playlist, both, std::nullopt, library,
         playlists, MonitorAssignment{std::nullopt, "Gone", false}},
        {"a playlist with none: nothing is sent", S::playlist, none, std::nullopt, library, {}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScreensRules::assignmentFor(c.chosen, c.current, c.showing, c.items, c.playlists), c.sent)
            << c.what;

    // A playlist outranks an item when both are named, and a hold alone does not give a screen a
    // source of its own.
    EXPECT_EQ(ScreensRules::derivedSource(both), S::playlist);
    EXPECT_EQ(ScreensRules::derivedSource(MonitorAssignment{"pic", std::nullopt, false}), S::wallpaper);
    EXPECT_EQ(ScreensRules::derivedSource(held), S::shared);
}

// What the screens without their own show, as the model publishes a placement: the first screen's item is
// the model's shown item, whether it is the screen's own or the shared one.
TEST(ScreenEditorRules, TheSharedWallpaperIsWhatScreensWithoutTheirOwnShow)
{
    using Assignments = QList<std::pair<QString, MonitorAssignment>>;
    const MonitorAssignment ownPhoto{"photo", std::nullopt, false};
    const MonitorAssignment held{std::nullopt, std::nullopt, true};
    const MonitorAssignment evenings{std::nullopt, "Evenings", false};
    struct Case
    {
        const char* what;
        Assignments assignments;
        // Item ids by screen id. Some cases leave out "right", the screen asked about, so the
        // answer has to come from another screen without its own or from the path.
        AppModel::StringMap byScreen;
        std::optional<QString> showingItem;
        // The file of the shared wallpaper, which can differ from the shown item: in the first
        // case the item is the photo and the path is the clip's.
        std::optional<QString> showingPath;
        // Empty when the shared wallpaper is no item of the library; the title then falls back to
        // the file name, or to "no wallpaper" without a path.
        std::optional<QString> shared;
        QString title;
    };
    const Case cases[] = {
        {"the left screen its own photo, the right the shared clip",
         {{"left", ownPhoto}},
         {{"left", "photo"}, {"right", "clip"}},
         "photo",
         "/library/items/clip/clip.mp4",
         "clip",
         "Clip"},
        {"a held screen still shows the shared one",
         {{"right", held}},
         {{"left", "clip"}, {"right", "clip"}},
         "clip",
         "/library/items/clip/clip.mp4",
         "clip",
         "Clip"},
        {"the shared wallpaper shown on the first screen only",
         {},
         {{"left", "clip"}},
         "clip",
         "/library/items/clip/clip.mp4",
         "clip",
         "Clip"},
        {"the first screen on a playlist: another screen without its own names it",
         {{"left", evenings}},
         {{"left", "photo"}, {"middle", "clip"}},
         "photo",
         "/library/items/clip/clip.mp4",
         "clip",
         "Clip"},
        {"a shared file outside the library is named by its file",
         {{"left", ownPhoto}},
         {{"left", "photo"}},
         "photo",
         "/home/me/Videos/waves.mp4",
         std::nullopt,
         "waves.mp4"},
        {"an item the library no longer holds: its file",
         {},
         {{"left", "gone"}, {"right", "gone"}},
         "gone",
         "/library/items/gone/gone.png",
         std::nullopt,
         "gone.png"},
        {"nothing shown", {}, {}, std::nullopt, std::nullopt, std::nullopt, "no wallpaper"},
    };
    for (const Case& c : cases) {
        // A new model for each case, so that no assignment or shown item carries over from the row
        // before.
        AppModel model;
        model.setScreens({screen("left", 1920, 1080, 0, 0, true), screen("middle", 1920, 1080, 1920, 0),
                          screen("right", 1920, 1080, 3840, 0)});
        model.setItems({LibraryItem("photo", WallpaperKind::image, "items/photo/photo.jpg", "Photo", ""),
                        LibraryItem("clip", WallpaperKind::video, "items/clip/clip.mp4", "Clip", "")});
        MonitorAssignmentMap assignments;
        // The map is built up by feeding each result back in, as the call returns the extended
        // map.
        for (const auto& [id, assignment] : c.assignments)
            assignments = MonitorAssignments::with(assignments, id, assignment);
        model.setAssignments(assignments);
        model.setShowingByScreen(c.byScreen);
        model.setShowingItemID(c.showingItem);
        model.setShowingPath(c.showingPath);
        EXPECT_EQ(ScreensRules::sharedItemID(model, "right"), c.shared) << c.what;
        EXPECT_EQ(ScreensRules::sharedTitle(model, "right"), c.title) << c.what;
    }
}

TEST(ScreenSubtitle, CountsTheScreensOwnPixels)
{
    // Sets the frame and the pixels apart from each other, as on a scaled monitor.
    const auto scaled = [](qint64 w, qint64 h, qint64 pw, qint64 ph, bool isMain) {
        Screen s = screen("x", w, h, 0, 0, isMain);
        s.pixelWidth = pw;
        s.pixelHeight = ph;
        return s;
    };
    // The 1707 × 960 frame is already rounded: 1707 × 1.5 gives 2560.5, not 2560. The subtitle
    // therefore has to take the stored pixels and cannot work them out from the frame.
    const struct
    {
        Screen screen;
        const char* subtitle;
    } cases[] = {
        // A 4K monitor at twice the size: its frame is half its pixels.
        {scaled(1920, 1080, 3840, 2160, true), "3840 × 2160 pixels, the main screen"},
        {scaled(1707, 960, 2560, 1440, false), "2560 × 1440 pixels"},
        {scaled(1280, 1024, 1280, 1024, false), "1280 × 1024 pixels"},
        // Without the pixels known, the frame stands in.
        {screen("x", 800, 600, 0, 0), "800 × 600 pixels"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScreensRules::subtitle(c.screen), c.subtitle);
}

}
}
