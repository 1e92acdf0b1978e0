// The window at its least size on the smallest screens it meets, with a panel along their bottom: every
// page scrolls or gives way, with every line whole and every control usable, the player bar's too.
#include "FitChecks.h"
#include "Lookup.h"
#include "Controls/LazyGrid.h"
#include "Model/PageInfo.h"
#include "Pages/Playlists/PlaylistEditor.h"
#include "Pages/Playlists/PlaylistsPage.h"
#include "RecordingActions.h"
#include "OwnXvfb.h"
#include "ScreenReader.h"
#include "Screenshots.h"
#include "Shell/RootView.h"
#include "Shell/Sidebar.h"
#include "TestSupport.h"
#include "Wheel.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

namespace tavimora::test {

namespace {

// 683×384 points, where the least size gives way to the screen, and 1093×614 points, where it holds.
const QList<FitDisplay> kSmallest{{"1366x768", "2", false}, {"1366x768", "1.25", true}};

// A volume slider long enough to set a level by hand.
constexpr int kUsableSlider = 60;

void shrinkToLeast(OpenWindow& f)
{
    f.window->resize(f.window->minimumSize());
    ASSERT_TRUE(waitUntil([&] { return f.window->size() == f.window->minimumSize(); }));
    ASSERT_TRUE(framedWithin(f.window.get(), f.area));
}

// Scrolls the page holding `widget` until it is in view, as a person scrolling to it would.
QWidget* broughtIntoView(QWidget* widget)
{
    if (!widget)
        return nullptr;
    for (QWidget* at = widget->parentWidget(); at; at = at->parentWidget())
        if (auto* scroll = qobject_cast<QScrollArea*>(at);
            scroll && scroll->widget() && scroll->widget()->isAncestorOf(widget)) {
            const QRect box(widget->mapTo(scroll->widget(), QPoint()), widget->size());
            scroll->ensureVisible(box.center().x(), box.center().y(), box.width() / 2 + 2,
                                  box.height() / 2 + 2);
            QApplication::processEvents();
        }
    return widget;
}

// Every part of the player bar shown whole, none over another, the slider long enough to use.
void playerBarUsable(QWidget* window, const QRect& area, const std::string& where)
{
    QList<QWidget*> parts;
    for (const char* id : {"player.title", "player.status", "player.pause", "player.next", "player.shareSafe",
                           "sound.toggle", "sound.volume", "sound.label", "player.screens"}) {
        QWidget* part = byId(window, id);
        if (!part)
            return;
        EXPECT_TRUE(shownWhole(part, area)) << where;
        parts << part;
    }
    const auto box = [&](QWidget* w) { return QRect(w->mapTo(window, QPoint()), w->size()); };
    for (qsizetype a = 0; a < parts.size(); ++a)
        for (qsizetype b = a + 1; b < parts.size(); ++b)
            EXPECT_FALSE(box(parts[a]).intersects(box(parts[b])))
                << where << ": " << nameOf(parts[a]) << " at " << rectText(box(parts[a])) << " lies over "
                << nameOf(parts[b]) << " at " << rectText(box(parts[b]));
    EXPECT_GE(byId(window, "sound.volume")->width(), kUsableSlider) << where;
}

}

TEST(SmallestScreen, EveryPageAtTheLeastSizeShowsItsControlsWhole)
{
    if (!isChildRun()) {
        onEachDisplay(QStringLiteral("SmallestScreen.EveryPageAtTheLeastSizeShowsItsControlsWhole"),
                      kSmallest);
        return;
    }
    OpenWindow f;
    f.services.emptyPicturePath = [] {
        return std::optional<QString>(
            QStringLiteral(TAVIMORA_BINARY_DIR "/Sources/tavimora/tavimora-empty.jpg"));
    };
    f.item("0000000000b2", WallpaperKind::image, "b.png", QStringLiteral("Harbour at dusk"));
    f.model.setShowingItemID(QStringLiteral("0000000000b2"));
    f.model.setShowingPath(QStringLiteral("/library/items/0000000000b2/b.png"));
    f.model.setItems({});
    ASSERT_NO_FATAL_FAILURE(f.open());
    ASSERT_NO_FATAL_FAILURE(shrinkToLeast(f));
    QWidget* window = f.window.get();
    RootView* root = f.window->rootView();

    // The empty library: its picture, title, hint and button, and the link bar, each scrolled to whole.
    root->showPage(Page::library);
    ASSERT_TRUE(waitUntil([&] {
        return findById(window, "library.empty.picture") &&
               findById(window, "library.empty.picture")->isVisible();
    }));
    for (QWidget* part : QList<QWidget*>{
             byId(window, "library.empty.picture"),
             labelWithText(window, QStringLiteral("Your library is ready for its first fold")),
             labelWithText(window,
                           QStringLiteral("Drop pictures, clips or a web folder anywhere in this window, "
                                          "or import them.")),
             byId(window, "library.empty.import"), byId(window, "link.url"), byId(window, "link.fetch")})
        EXPECT_TRUE(shownWhole(broughtIntoView(part), f.area)) << "empty library";
    everyTextWhole(window, "empty library");
    playerBarUsable(window, f.area, "empty library");
    const ScreenShot empty = ScreenShot::of(window);
    EXPECT_TRUE(empty.ok()) << empty.describe().toStdString();
    if (::testing::Test::HasFailure())
        saveGrabOnFailure(*window, QStringLiteral("smallest-empty-library"));

    // Cards, after a link import was cancelled: its status stays under the link bar.
    f.item("0000000000b2", WallpaperKind::image, "b.png", QStringLiteral("Harbour at dusk"))
        .item("0000000000c3", WallpaperKind::image, "c.png", QStringLiteral("Sea"))
        .item("0000000000d4", WallpaperKind::video, "d.mp4", QStringLiteral("Rain"));
    f.model.editLink([](AppModel::LinkImport& link) {
        link.phase = AppModel::LinkImport::Phase::cancelled;
        link.status = QStringLiteral("Cancelled");
    });
    for (Page page : allPages()) {
        const std::string where = pageIdentifier(page).toStdString();
        root->showPage(page);
        QApplication::processEvents();
        everyTextWhole(window, where);
        playerBarUsable(window, f.area, where);
        if (page == Page::library) {
            for (const char* id :
                 {"link.status", "library.search", "card.apply.0000000000b2", "card.details.0000000000b2"})
                EXPECT_TRUE(shownWhole(broughtIntoView(byId(window, id)), f.area)) << where;
        }
        // Tab reaches every control of the page and brings it into view.
        QWidget* start = root->sidebar()->row(page);
        start->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == start; }));
        EXPECT_TRUE(everyStopShown(window, f.area)) << where;
        const ScreenShot shot = ScreenShot::of(window);
        EXPECT_TRUE(shot.ok()) << where << " " << shot.describe().toStdString();
        if (::testing::Test::HasFailure()) {
            saveGrabOnFailure(*window, QStringLiteral("smallest-") + pageIdentifier(page));
            break;
        }
    }
}

// The texts the playlists and settings pages write in their own words, whole on the smallest screens: the
// hint beside the list wraps to its column, and the screen saver's status to the panel's width.
TEST(SmallestScreen, ThePlaylistsHintAndTheScreenSaverStatusAreWhole)
{
    if (!isChildRun()) {
        onEachDisplay(QStringLiteral("SmallestScreen.ThePlaylistsHintAndTheScreenSaverStatusAreWhole"),
                      kSmallest);
        return;
    }
    OpenWindow f;
    f.item("0000000000b2", WallpaperKind::image, "b.png", QStringLiteral("Harbour at dusk"))
        .playlist("Evenings", {"0000000000b2"});
    f.model.setSaverStatus(SaverStatus{SaverStatus::Installed::newer, true, 5});
    ASSERT_NO_FATAL_FAILURE(f.open());
    ASSERT_NO_FATAL_FAILURE(shrinkToLeast(f));
    QWidget* window = f.window.get();
    RootView* root = f.window->rootView();

    root->showPage(Page::playlists);
    QApplication::processEvents();
    auto* hint = byId<QLabel>(window, "playlist.hint");
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->text(), "Choose a playlist to edit it.");
    EXPECT_TRUE(shownWhole(broughtIntoView(hint), f.area)) << "playlists";
    EXPECT_EQ(textCut(hint), "");
    EXPECT_TRUE(shownWhole(broughtIntoView(byId(window, "playlist.hint.symbol")), f.area)) << "playlists";
    everyTextWhole(window, "playlists");
    if (::testing::Test::HasFailure())
        saveGrabOnFailure(*window, QStringLiteral("smallest-playlists-hint"));

    root->showPage(Page::settings);
    QApplication::processEvents();
    auto* status = byId<QLabel>(window, "saver.status");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), "A newer copy is installed, from a newer Tavimora");
    EXPECT_TRUE(shownWhole(broughtIntoView(status), f.area)) << "settings";
    EXPECT_EQ(textCut(status), "");
    for (const char* id : {"saver.chosen", "saver.remove"})
        EXPECT_TRUE(shownWhole(broughtIntoView(byId(window, id)), f.area)) << id;
    everyTextWhole(window, "settings");
    const ScreenShot shot = ScreenShot::of(window);
    EXPECT_TRUE(shot.ok()) << shot.describe().toStdString();
    if (::testing::Test::HasFailure())
        saveGrabOnFailure(*window, QStringLiteral("smallest-saver-status"));
}

// A new playlist on the smallest screens, where its Create lies below the fold: the wallpapers ticked on
// the way down are the ones the saved playlist holds, in the order ticked, whether the page is scrolled
// to Create by its scroll bar or the wheel and it is clicked, or the keyboard walks there.
TEST(SmallestScreen, ANewPlaylistKeepsTheWallpapersTickedBeforeCreateIsReached)
{
    if (!isChildRun()) {
        onEachDisplay(
            QStringLiteral("SmallestScreen.ANewPlaylistKeepsTheWallpapersTickedBeforeCreateIsReached"),
            kSmallest);
        return;
    }
    OpenWindow f;
    for (int i = 0; i < 9; ++i)
        f.item(QStringLiteral("00000000000%1").arg(i), WallpaperKind::image, "a.png",
               QStringLiteral("Wall %1").arg(i));
    ASSERT_NO_FATAL_FAILURE(f.open());
    ASSERT_NO_FATAL_FAILURE(shrinkToLeast(f));
    QWidget* window = f.window.get();
    f.window->rootView()->showPage(Page::playlists);
    QApplication::processEvents();

    enum class Way { scrollBar, wheel, keys };
    for (const Way way : {Way::scrollBar, Way::wheel, Way::keys}) {
        SCOPED_TRACE(way == Way::keys    ? "by the keys"
                     : way == Way::wheel ? "by the wheel"
                                         : "by the scroll bar");
        const bool byKeys = way == Way::keys;
        f.actions.clear();
        QTest::mouseClick(broughtIntoView(byId<QPushButton>(window, "playlist.new")), Qt::LeftButton);
        auto* create = byId<QPushButton>(window, "playlist.save");
        ASSERT_TRUE(waitUntil([&] { return create->isVisible(); }));
        ASSERT_EQ(create->text(), "Create");
        // The editor as the screen shows it, laid out for the new draft.
        ScreenShot::of(window);
        const QList<QString> ticked{"000000000004", "000000000001", "000000000008"};
        for (const QString& id : ticked) {
            // The grid makes the tiles near the view: the page is scrolled down to each as a person would.
            auto* page = findById<PlaylistsPage>(window, "page.playlists");
            ASSERT_NE(page, nullptr);
            LazyGrid* grid = page->editor()->wallpaperGrid();
            const int index = page->editor()->tileIndex(id);
            grid->ensureVisible(index);
            QWidget* tile = nullptr;
            ASSERT_TRUE(waitUntil([&] {
                tile = grid->cellFor(index);
                return tile && tile->isVisible() && tile->objectName() == "playlist.item." + id;
            })) << id.toStdString();
            broughtIntoView(tile);
            // What a person aims at is the tile shown there once the page has scrolled.
            tile = grid->cellFor(index);
            ASSERT_TRUE(tile && tile->objectName() == "playlist.item." + id) << id.toStdString();
            if (byKeys) {
                tile->setFocus(Qt::TabFocusReason);
                ASSERT_TRUE(waitUntil([&] { return tile->hasFocus(); }));
                ASSERT_EQ(tile->objectName(), "playlist.item." + id);
                ASSERT_TRUE(ScreenReader::pressKey("space"));
            } else {
                ASSERT_TRUE(shownWhole(tile, f.area)) << id.toStdString();
                QTest::mouseClick(tile, Qt::LeftButton);
            }
            ASSERT_TRUE(waitUntil([&] {
                return findById(window, "playlist.ticked") &&
                       byId<QLabel>(window, "playlist.ticked")
                           ->text()
                           .startsWith(QString::number(ticked.indexOf(id) + 1) + " ticked");
            })) << id.toStdString();
        }
        if (byKeys) {
            for (int press = 0; press < 20 && QApplication::focusWidget() != create; ++press) {
                QWidget* at = QApplication::focusWidget();
                ASSERT_TRUE(ScreenReader::pressKey("Tab"));
                ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() != at; }));
            }
            ASSERT_EQ(QApplication::focusWidget(), create);
            QApplication::processEvents();
            EXPECT_TRUE(shownWhole(create, f.area));
            ASSERT_TRUE(ScreenReader::pressKey("space"));
        } else if (way == Way::wheel) {
            // Over the tiles, down the page until Create shows whole.
            QScrollArea* page = nullptr;
            for (QWidget* at = create; at && !page; at = at->parentWidget())
                page = qobject_cast<QScrollArea*>(at);
            ASSERT_NE(page, nullptr);
            for (int notch = 0; notch < 60 && !shownWhole(create, f.area); ++notch) {
                turnWheel(page->viewport(), -1);
                QApplication::processEvents();
            }
            ASSERT_TRUE(shownWhole(create, f.area));
            QTest::mouseClick(create, Qt::LeftButton);
        } else {
            ASSERT_TRUE(shownWhole(broughtIntoView(create), f.area));
            QTest::mouseClick(create, Qt::LeftButton);
        }
        ASSERT_TRUE(waitUntil([&] { return f.actions.count("savePlaylist") == 1; }));
        EXPECT_EQ(f.actions.named("savePlaylist")[0].arg<Playlist>(0).itemIDs, ticked);
        // Saved, Delete…, Play on every screen and Save stand within the editor's column: it never scrolls
        // sideways, and each is reached whole.
        ASSERT_TRUE(waitUntil([&] { return byId(window, "playlist.delete")->isVisible(); }));
        QScrollArea* editor = nullptr;
        for (QWidget* at = create; at && !editor; at = at->parentWidget())
            editor = qobject_cast<QScrollArea*>(at);
        ASSERT_NE(editor, nullptr);
        ScreenShot::of(window);
        EXPECT_EQ(editor->horizontalScrollBar()->maximum(), 0)
            << "the editor is " << editor->widget()->width() << " wide in " << editor->viewport()->width();
        for (const char* id : {"playlist.delete", "playlist.playAll", "playlist.save"})
            EXPECT_TRUE(shownWhole(broughtIntoView(byId(window, id)), f.area)) << id;
        if (::testing::Test::HasFailure()) {
            saveGrabOnFailure(*window, QStringLiteral("smallest-new-playlist"));
            return;
        }
    }
}

}
