#include "Controls/LazyGrid.h"
#include "Controls/Thumbnail.h"
#include "Pages/Playlists/PlaylistEditor.h"
#include "Pages/Playlists/PlaylistsPage.h"
#include "Pages/Playlists/ScheduleRow.h"
#include "Pages/Playlists/TickTile.h"
#include "RecordingActions.h"
#include "Shell/WindowServices.h"
#include "Screenshots.h"
#include "Controls/Theme.h"
#include "OnScreen.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QScrollArea>
#include <QKeyEvent>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace tavimora {
namespace {

// An application that stores what it is asked to save the way the real one does for this page: trimmed
// and sorted by name, replacing the original.
class StoringActions : public test::RecordingActions
{
public:
    // Not owned. The fixture sets it before a page exists, and savePlaylist uses it without a null
    // check.
    AppModel* model = nullptr;
    // The base class is called first and decides the answer. A refusal returns before the model is
    // touched, so the page must keep its draft with no new list to fall back on.
    bool savePlaylist(const Playlist& playlist, const std::optional<QString>& originalName) override
    {
        if (!RecordingActions::savePlaylist(playlist, originalName))
            return false;
        QList<Playlist> stored = model->playlists();
        // A save of an existing playlist removes the entry under its original name, so a rename
        // does not leave the old one behind. A new playlist has no original name, and its own
        // trimmed name is used instead. Case is ignored: creating "  Evenings  " would replace a
        // stored "evenings".
        stored.removeIf([&](const Playlist& p) {
            return p.name.compare(originalName.value_or(playlist.name.trimmed()), Qt::CaseInsensitive) == 0;
        });
        Playlist trimmed = playlist;
        trimmed.name = playlist.name.trimmed();
        stored.append(trimmed);
        // The sort ignores case, as the removal above does, and names that differ only in case
        // keep their relative order.
        std::stable_sort(stored.begin(), stored.end(), [](const Playlist& a, const Playlist& b) {
            return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
        });
        // The model already holds the new list when the page receives true, so the page can look
        // the playlist up under its stored, trimmed name.
        model->setPlaylists(stored);
        return true;
    }
};

// Each test gets a fresh fixture. The page is not made in the constructor, so that a test can
// change the model before the first build().
class PlaylistsPageTest : public ::testing::Test
{
protected:
    PlaylistsPageTest()
    {
        actions.model = &model;
        model.setActions(&actions);
        // The titles carry markup characters to show whether text is displayed literally. Of these
        // four wallpapers "x" is the one that is expected to get no tile.
        model.setItems({LibraryItem("a", WallpaperKind::image, "items/a.png", "Dawn & <b>dusk</b>", ""),
                        LibraryItem("b", WallpaperKind::web, "items/b/index.html", "Rain", ""),
                        LibraryItem("c", WallpaperKind::video, "items/c.mp4", "Sea", ""),
                        LibraryItem("x", WallpaperKind::video, "items/x.webm", "Not here", "")});
        model.setScreens({AppModel::ScreenInfo{"s1", "screen", 1920, 1080, true, 0, 0},
                          AppModel::ScreenInfo{"s2", "screen", 1280, 1024, false, 0, 0}});
    }

    // A miss records a failure but does not stop the test, because the ASSERT macros only work in
    // functions returning void. The caller then gets a null pointer. The search covers all
    // descendants of the page, not just its direct children.
    template <typename T> T* find(const QString& name)
    {
        T* widget = page->findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }

    // May be called more than once in a test: the new page is made before the old one is
    // destroyed, and pointers into the old page are dead afterwards. A failed ASSERT here leaves
    // only this helper, not the calling test.
    void build()
    {
        page = std::make_unique<PlaylistsPage>(model, services);
        page->resize(1000, 900);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    }

    // Looks for QAbstractButton so that push buttons, tool buttons and check boxes can all be
    // clicked by name.
    void click(const QString& name) { QTest::mouseClick(find<QAbstractButton>(name), Qt::LeftButton); }

    // Clicks the tile, so it toggles: calling it twice with the same id unticks the wallpaper
    // again.
    void tick(const QString& id)
    {
        PlaylistEditor* editor = page->editor();
        const int index = editor->tileIndex(id);
        ASSERT_GE(index, 0) << id.toStdString();
        // Tiles exist only near the visible part of the grid, so the grid has to scroll there
        // before cellFor can be expected to return a widget.
        editor->wallpaperGrid()->ensureVisible(index);
        QWidget* tile = editor->wallpaperGrid()->cellFor(index);
        ASSERT_NE(tile, nullptr) << id.toStdString();
        QTest::mouseClick(tile, Qt::LeftButton);
    }

    void chooseRow(int row)
    {
        // A list widget's rows are not widgets of their own. The click goes to the viewport, and
        // visualItemRect gives the row's place in the viewport's coordinates.
        auto* list = find<QListWidget>("playlist.list");
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(row)).center());
    }

    // Searched afresh on every call, because saving or choosing a playlist may replace the rows.
    // Keep a row's pointer only where the test means to prove that the widget survives.
    QList<ScheduleRow*> rows() { return page->findChildren<ScheduleRow*>(); }

    StoringActions actions;
    AppModel model;
    WindowServices services;
    // Declared last so that it is destroyed first, while the model, services and actions that the
    // page was built over still exist.
    std::unique_ptr<PlaylistsPage> page;
};

// The page is built over an empty library, where a new playlist has nothing to tick, so the button
// has to be disabled.
TEST_F(PlaylistsPageTest, HintsAndTheNewPlaylistButton)
{
    model.setItems({});
    build();
    EXPECT_FALSE(find<QPushButton>("playlist.new")->isEnabled());
    EXPECT_EQ(find<QLabel>("playlist.hint")->text(),
              "No playlists yet. New Playlist makes one; then tick the wallpapers it should rotate through.");
    // Set after build(): the hint has to change on the open page, without a rebuild.
    model.setPlaylists({Playlist{"Evenings", {"a"}}});
    EXPECT_EQ(find<QLabel>("playlist.hint")->text(), "Choose a playlist to edit it.");
    EXPECT_TRUE(find<QLabel>("playlist.hint")->isVisible());

    // "New Playlist" with its plus image, the hint under the list image: pictures, not typed characters.
    EXPECT_EQ(find<QPushButton>("playlist.new")->text(), "New Playlist");
    EXPECT_FALSE(find<QPushButton>("playlist.new")->icon().isNull());
    auto* symbol = find<QLabel>("playlist.hint.symbol");
    EXPECT_TRUE(symbol->text().isEmpty());
    const QImage seen = test::seenOnScreen(symbol);
    ASSERT_FALSE(seen.isNull()) << "no framebuffer";
    const QColor background = page->palette().color(QPalette::Window);
    // Counts the pixels that differ from the window's background: all pixels minus those within 12
    // of that colour. An image that failed to draw would leave almost none.
    EXPECT_GT(seen.width() * seen.height() - test::pixelsNear(seen, background, 12), 100)
        << "the image draws nothing";
    EXPECT_GE(seen.height(), 40);
}

TEST_F(PlaylistsPageTest, ANewPlaylistIsCreatedOnlyWhenTheApplicationTakesIt)
{
    // Both names are taken, the first only when case is ignored, so the suggested name has to move
    // on to "New Playlist 3".
    model.setPlaylists({Playlist{"new playlist", {"a"}}, Playlist{"New Playlist 2", {"b"}}});
    build();
    click("playlist.new");
    auto* name = find<QLineEdit>("playlist.name");
    EXPECT_EQ(name->text(), "New Playlist 3");
    EXPECT_EQ(find<QPushButton>("playlist.save")->text(), "Create");
    EXPECT_FALSE(find<QPushButton>("playlist.delete")->isVisible());
    EXPECT_TRUE(find<QListWidget>("playlist.list")->selectedItems().isEmpty());

    // Only playable wallpapers get a tile; a ticked one counts in the subtitle.
    EXPECT_EQ(page->editor()->tileItems().size(), 3);
    tick("c");
    tick("a");
    EXPECT_EQ(find<QLabel>("playlist.ticked")->text(),
              "2 ticked, played in the order ticked unless shuffled.");
    tick("c");
    EXPECT_EQ(page->state().draft.itemIDs, (QList<QString>{"a"}));
    // The order of ticking is the order of play. The draft was c, a; unticking c left a; ticking
    // it again puts it at the end, giving a, c.
    tick("c");

    click("playlist.addTime");
    click("playlist.addTime");
    ASSERT_EQ(rows().size(), 2);
    // With schedule rows in the draft, the shuffle switch is not available.
    EXPECT_FALSE(find<QWidget>("playlist.shuffle")->isEnabled());
    QTest::keyClicks(rows()[0]->timeField(), "21:00");
    // Emits the signal that a person's choice would send, without opening the popup. Entry 1 is
    // the first wallpaper and entry 2 is "Rain"; entry 0 is not one of the wallpapers.
    rows()[0]->wallpaperPicker()->activated(2); // Rain
    QTest::keyClicks(rows()[1]->timeField(), "7.5");
    rows()[1]->wallpaperPicker()->activated(1);

    // A schedule problem: nothing is sent.
    name->selectAll();
    // The spaces are deliberate: the draft keeps them as typed, and only the stored name is
    // trimmed.
    QTest::keyClicks(name, "  Evenings  ");
    // Return in the name field tries to save just as the button does, so it has to meet the same
    // schedule check.
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_EQ(actions.count("savePlaylist"), 0);
    EXPECT_EQ(find<QLabel>("playlist.scheduleError")->text(),
              QString::fromUtf8("'7.5' is not a time — use HH:mm, e.g. 07:30"));
    // Beside it the warning image in crimson; "Add a time" and each row's remove button show images too.
    {
        auto* errorSymbol = find<QLabel>("playlist.scheduleError.symbol");
        EXPECT_TRUE(errorSymbol->isVisible());
        const QImage symbol = errorSymbol->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_GT(test::pixelsNear(symbol, Theme::crimson()), 15);
        EXPECT_EQ(find<QPushButton>("playlist.addTime")->text(), "Add a time");
        EXPECT_FALSE(find<QPushButton>("playlist.addTime")->icon().isNull());
        auto* remove = rows()[0]->findChild<QToolButton*>("playlist.scheduleRemove");
        ASSERT_NE(remove, nullptr);
        EXPECT_TRUE(remove->text().isEmpty());
        EXPECT_FALSE(remove->icon().isNull());
    }

    // The application refuses: the draft, its rows and "Create" stay.
    rows()[1]->timeField()->setText("");
    // A dot is accepted between hours and minutes, but the minutes need two digits: "7.5" was
    // refused above, while "7.05" is read as 07:05.
    QTest::keyClicks(rows()[1]->timeField(), "7.05");
    // The call is still recorded when the answer is false, so the count below goes to 1 although
    // nothing is stored.
    actions.savePlaylistAnswer = false;
    click("playlist.save");
    ASSERT_EQ(actions.count("savePlaylist"), 1);
    EXPECT_FALSE(find<QLabel>("playlist.scheduleError")->isVisible());
    EXPECT_EQ(find<QPushButton>("playlist.save")->text(), "Create");
    EXPECT_EQ(rows().size(), 2);
    EXPECT_EQ(name->text(), "  Evenings  ");

    // Taken: sorted rows, scheduled wallpapers ticked, the stored name selected.
    actions.savePlaylistAnswer = true;
    click("playlist.save");
    ASSERT_EQ(actions.count("savePlaylist"), 2);
    // Index 1 is the accepted attempt; index 0 is the one that was refused.
    const auto call = actions.named("savePlaylist")[1];
    // No original name is sent, because the refused attempt must not have turned the draft into an
    // existing playlist.
    EXPECT_EQ(call.arg<std::optional<QString>>(1), std::nullopt);
    const Playlist sent = call.arg<Playlist>(0);
    // The ticked wallpapers come first in their order, a and c. Then b follows, which was never
    // ticked but is used by the 21:00 row.
    EXPECT_EQ(sent.itemIDs, (QList<QString>{"a", "c", "b"}));
    EXPECT_EQ(name->text(), "Evenings");
    EXPECT_EQ(find<QPushButton>("playlist.save")->text(), "Save");
    ASSERT_EQ(rows().size(), 2);
    // This time was typed into the second row as "7.05". After the save it is written out in full
    // and stands first, ahead of 21:00.
    EXPECT_EQ(rows()[0]->timeField()->text(), "07:05");
    EXPECT_EQ(rows()[0]->wallpaperPicker()->currentText(), "Dawn & <b>dusk</b>");
    EXPECT_EQ(find<QListWidget>("playlist.list")->selectedItems().value(0)->data(Qt::UserRole).toString(),
              "Evenings");
    EXPECT_TRUE(find<QPushButton>("playlist.playAll")->isVisible());
    QTest::qWait(50);
    test::saveGrabOnFailure(*page, "screens-playlists");
}

TEST_F(PlaylistsPageTest, PlayOnEveryScreenUsesTheStoredNameAndKeepsEachHold)
{
    model.setPlaylists({Playlist{"Evenings", {"a"}}, Playlist{"Mornings", {"b"}}});
    // Only s2 has an assignment, with its last field true. The calls below have to carry that true
    // over for s2 and use false for s1, which had none.
    model.setAssignments({{"s2", MonitorAssignment{"a", std::nullopt, true}}});
    build();
    chooseRow(1);
    EXPECT_EQ(find<QLineEdit>("playlist.name")->text(), "Mornings");
    // The edit is not saved, so playing must send "Mornings", the name that the application knows,
    // and not the text in the field.
    QTest::keyClicks(find<QLineEdit>("playlist.name"), " edited");
    click("playlist.playAll");
    const auto calls = actions.named("setAssignment");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].arg<MonitorAssignment>(0), (MonitorAssignment{std::nullopt, "Mornings", false}));
    EXPECT_EQ(calls[0].arg<QString>(1), "s1");
    EXPECT_EQ(calls[1].arg<MonitorAssignment>(0), (MonitorAssignment{std::nullopt, "Mornings", true}));
    EXPECT_EQ(actions.count("savePlaylist"), 0);

    // Choosing the chosen row again keeps the edit; another row drops it.
    chooseRow(1);
    EXPECT_EQ(find<QLineEdit>("playlist.name")->text(), "Mornings edited");
    chooseRow(0);
    EXPECT_EQ(find<QLineEdit>("playlist.name")->text(), "Evenings");
}

TEST_F(PlaylistsPageTest, DeletingAsksFirstAndClearsTheSelection)
{
    model.setPlaylists({Playlist{"Rock & <b>roll</b>", {"a"}}});
    build();
    chooseRow(0);
    click("playlist.delete");
    // The box is found as a child of the page right after the click, so it must open without
    // blocking: a modal exec() would not return here until it was answered.
    auto* box = page->findChild<QMessageBox*>("playlist.confirmDelete");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text(), "Delete Rock & <b>roll</b>?");
    QTest::mouseClick(box->findChild<QPushButton*>("playlist.confirmDelete.delete"), Qt::LeftButton);
    ASSERT_EQ(actions.count("deletePlaylist"), 1);
    EXPECT_EQ(actions.named("deletePlaylist")[0].arg<QString>(0), "Rock & <b>roll</b>");
    EXPECT_FALSE(page->state().selected);
    EXPECT_TRUE(find<QLabel>("playlist.hint")->isVisible());
}

TEST_F(PlaylistsPageTest, TilesAreMadeAndReadOnlyNearTheViewAndTheKeyboardReachesThem)
{
    QTemporaryDir folder;
    QList<LibraryItem> items;
    for (int i = 0; i < 120; ++i) {
        // The number is padded to three digits, so that ids sort in the same order as the tiles:
        // w000 to w119.
        const QString id = QStringLiteral("w%1").arg(i, 3, 10, QLatin1Char('0'));
        QImage picture(64, 36, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv((i * 37) % 360, 160, 200));
        picture.save(folder.filePath(id + ".jpg"));
        items.append(
            LibraryItem(id, WallpaperKind::image, "items/" + id + ".png", "Wall " + QString::number(i), ""));
    }
    model.setItems(items);
    const QString root = folder.path();
    // The root path is captured by value, because the model belongs to the fixture and outlives
    // the local folder object.
    model.resolveThumbnail = [root](const LibraryItem& item) {
        return QString(root + "/" + item.id + ".jpg");
    };
    // The counter is static and other tests add to it, so only the difference from this starting
    // value means anything.
    const qint64 readBefore = Thumbnail::filesRead();
    build();
    click("playlist.new");
    LazyGrid* grid = page->editor()->wallpaperGrid();
    QTRY_VERIFY(Thumbnail::filesRead() > readBefore);
    // Gives further reads time to happen. Without the wait, the upper bounds below could pass
    // merely because reading had just begun.
    QTest::qWait(200);
    EXPECT_LT(grid->madeCells(), 120);
    EXPECT_LT(Thumbnail::filesRead() - readBefore, 120);

    auto* first = qobject_cast<TickTile*>(grid->cellFor(0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->objectName(), "playlist.item.w000");
    EXPECT_EQ(first->accessibleName(), "Tick Wall 0");

    // Tab from the name stops at one tile; arrows move, Space ticks.
    find<QLineEdit>("playlist.name")->setFocus();
    // At most ten Tabs, so that a broken focus chain fails the check below and does not loop
    // forever.
    for (int i = 0; i < 10 && !qobject_cast<TickTile*>(QApplication::focusWidget()); ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), first);
    QTest::keyClick(first, Qt::Key_Space);
    EXPECT_EQ(page->state().draft.itemIDs, (QList<QString>{"w000"}));
    EXPECT_EQ(first->accessibleName(), "Untick Wall 0");
    EXPECT_EQ(find<QLabel>("playlist.ticked")->text(),
              "1 ticked, played in the order ticked unless shuffled.");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    auto* below = qobject_cast<TickTile*>(QApplication::focusWidget());
    ASSERT_NE(below, nullptr);
    // Right goes from tile 0 to 1 and Down adds one row. With 5 columns that is tile 6. The column
    // count depends on the width, so it is asked of the grid.
    EXPECT_EQ(below->itemID(), items[1 + grid->columns()].id);
    QTest::keyClick(below, Qt::Key_Space);
    EXPECT_EQ(page->state().draft.itemIDs, (QList<QString>{"w000", below->itemID()}));

    // The last tile is made, shown and read when the keyboard gets there.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    auto* last = qobject_cast<TickTile*>(QApplication::focusWidget());
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->itemID(), "w119");
    // The tile's rectangle is mapped into the scroll view's coordinates; it has to lie inside
    // whole, not just overlap the visible part.
    EXPECT_TRUE(grid->scrollView()->rect().contains(
        QRect(last->mapTo(grid->scrollView(), QPoint(0, 0)), last->size())));
    QTRY_VERIFY(last->thumbnail()->hasPicture());
    EXPECT_LT(grid->madeCells(), 120);

    // Tab leaves the grid and Shift+Tab comes back to the same tile.
    QTest::keyClick(last, Qt::Key_Tab);
    EXPECT_FALSE(qobject_cast<TickTile*>(QApplication::focusWidget()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), last);
    test::saveGrabOnFailure(*page, "playlist-tiles");
}

// The tiles are one Tab stop of the window: Tab enters at the tile last used and leaves the grid for the
// schedule, Shift+Tab comes back to that tile, arrows and the page keys move; the tile holding the keys
// keeps its wallpaper while the grid scrolls, so Space ticks what it shows.
TEST_F(PlaylistsPageTest, TheTilesAreOneTabStopThatKeepsItsWallpaperWhileTheGridScrolls)
{
    QList<LibraryItem> items;
    for (int i = 0; i < 120; ++i) {
        const QString id = QStringLiteral("w%1").arg(i, 3, 10, QLatin1Char('0'));
        items.append(
            LibraryItem(id, WallpaperKind::image, "items/" + id + ".png", "Wall " + QString::number(i), ""));
    }
    model.setItems(items);
    build();
    click("playlist.new");
    // Keyboard focus is only reported for the active window, so without this focusWidget() could
    // be null.
    page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    LazyGrid* grid = page->editor()->wallpaperGrid();
    // Asked anew each time, because every key press may move the focus to another tile.
    const auto focusedTile = [] { return qobject_cast<TickTile*>(QApplication::focusWidget()); };
    // The name of the control the key leads to.
    const auto tabFrom = [](QWidget* from, Qt::Key key) {
        QTest::keyClick(from, key);
        return QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                           : std::string();
    };

    // In from the shuffle switch, the control before the grid, and out to the schedule after it.
    auto* shuffle = find<QCheckBox>("playlist.shuffle");
    shuffle->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(tabFrom(shuffle, Qt::Key_Tab), "playlist.item.w000");
    // One Tab leads past the other 119 tiles, straight to the schedule.
    EXPECT_EQ(tabFrom(focusedTile(), Qt::Key_Tab), "playlist.addTime");
    EXPECT_EQ(tabFrom(QApplication::focusWidget(), Qt::Key_Backtab), "playlist.item.w000");

    // Arrows, End and the page keys move between tiles; Shift+Tab from the grid goes back to the switch.
    const int columns = grid->columns();
    // Each move starts where the one before it ended. With 5 columns the path is 0, 1, 6, 5, 0,
    // 119, 0. A target of -1 means that the exact tile depends on the view's height, so only a
    // jump of more than one row is required.
    const struct
    {
        Qt::Key key;
        int to;
    } moves[] = {{Qt::Key_Right, 1}, {Qt::Key_Down, 1 + columns}, {Qt::Key_Left, columns}, {Qt::Key_Up, 0},
                 {Qt::Key_End, 119}, {Qt::Key_Home, 0},           {Qt::Key_PageDown, -1}};
    for (const auto& move : moves) {
        const int from = page->editor()->tileIndex(focusedTile()->itemID());
        QTest::keyClick(focusedTile(), move.key);
        ASSERT_NE(focusedTile(), nullptr) << move.key;
        const int at = page->editor()->tileIndex(focusedTile()->itemID());
        if (move.to >= 0)
            EXPECT_EQ(at, move.to) << move.key;
        else
            EXPECT_GT(at, from + columns) << "a page down, not a row";
    }
    QTest::keyClick(focusedTile(), Qt::Key_Home);
    EXPECT_EQ(tabFrom(focusedTile(), Qt::Key_Backtab), "playlist.shuffle");

    // The page scrolled to its end under the pointer's wheel or bar: the tile with the keys still shows
    // the first wallpaper, and Space ticks that one.
    shuffle->setFocus(Qt::TabFocusReason);
    QTest::keyClick(shuffle, Qt::Key_Tab);
    TickTile* first = focusedTile();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->itemID(), "w000");
    grid->scrollBar()->setValue(grid->scrollBar()->maximum());
    // Lets work queued by the scrolling run first, since that is when a tile could be handed to
    // another wallpaper.
    QApplication::processEvents();
    ASSERT_NE(focusedTile(), nullptr);
    EXPECT_EQ(focusedTile()->itemID(), "w000");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(page->state().draft.itemIDs, (QList<QString>{"w000"}));
    // A click makes its tile the one Tab comes back to.
    auto* clicked = qobject_cast<TickTile*>(grid->cellFor(118));
    ASSERT_NE(clicked, nullptr);
    QTest::mouseClick(clicked, Qt::LeftButton);
    EXPECT_EQ(page->state().draft.itemIDs, (QList<QString>{"w000", "w118"}));
    EXPECT_EQ(tabFrom(clicked, Qt::Key_Tab), "playlist.addTime");
    EXPECT_EQ(tabFrom(QApplication::focusWidget(), Qt::Key_Backtab), "playlist.item.w118");
}

TEST_F(PlaylistsPageTest, TheIntervalIsReadAsItIsShownInEveryLocale)
{
    // The default locale belongs to the whole process, so it is kept here and put back at the end
    // for the tests that follow.
    const QLocale before;
    // Egyptian Arabic writes its numbers in its own digits.
    for (const char* name : {"en_US", "de_DE", "ar_EG"}) {
        SCOPED_TRACE(name);
        // Set before build(), so that the page and its interval field are created under this
        // locale.
        QLocale::setDefault(QLocale(QString::fromLatin1(name)));
        // As the field writes numbers: without group separators.
        QLocale locale;
        // Otherwise 1440 would be written as "1,440" in en_US and would not match the field.
        locale.setNumberOptions(QLocale::OmitGroupSeparator);
        Playlist daily{"Daily", {"a"}};
        daily.intervalMinutes = 1440;
        // Stored again for each locale, because the previous round's saves changed the interval.
        model.setPlaylists({daily});
        actions.clear();
        build();
        page->select(QStringLiteral("Daily"));
        auto* interval = find<QLineEdit>("playlist.interval");
        EXPECT_EQ(interval->text(), locale.toString(1440));

        // The last digit taken away, as a person does it.
        interval->setFocus(Qt::MouseFocusReason);
        // Moves the caret to the end without selecting, so Backspace takes one digit, 1440 to 144,
        // and not the whole text.
        interval->end(false);
        QTest::keyClick(interval, Qt::Key_Backspace);
        EXPECT_EQ(interval->text(), locale.toString(144));
        click("playlist.save");
        ASSERT_EQ(actions.count("savePlaylist"), 1);
        EXPECT_EQ(actions.named("savePlaylist")[0].arg<Playlist>(0).intervalMinutes, 144);
        // The stepper shows its value the same way.
        click("playlist.interval.up");
        EXPECT_EQ(interval->text(), locale.toString(145));

        // Typed afresh in the locale's own digits, and in 0 to 9: both are read.
        const QList<std::pair<QString, qint64>> typings{{locale.toString(90), 90},
                                                        {QStringLiteral("75"), 75}};
        for (const auto& [typed, minutes] : typings) {
            interval->selectAll();
            QTest::keyClick(interval, Qt::Key_Backspace);
            // Typed as a keyboard of that script sends them: as key events carrying the characters.
            for (const QChar c : typed) {
                // QTest's key clicks take Latin-1 characters and cannot type Arabic digits, so the
                // event carries the character as its text. sendEvent delivers it before returning,
                // so the event can live on the stack.
                QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
                QApplication::sendEvent(interval, &press);
            }
            EXPECT_EQ(interval->text(), typed);
            actions.clear();
            // The same field is used again in the next round, so a save and the new list it brings
            // must leave the widget in place.
            click("playlist.save");
            ASSERT_EQ(actions.count("savePlaylist"), 1);
            EXPECT_EQ(actions.named("savePlaylist")[0].arg<Playlist>(0).intervalMinutes, minutes)
                << typed.toStdString();
        }
        // Letters are still refused.
        QTest::keyClicks(interval, "x");
        EXPECT_FALSE(interval->text().contains(u'x'));
    }
    QLocale::setDefault(before);
}

// Covers the model publishing a changed library while a row is half edited: the row may refresh
// its choices but must not be rebuilt.
TEST_F(PlaylistsPageTest, ALibraryRepublishKeepsATimeBeingTypedWithItsFocusAndCaret)
{
    Playlist days{"Days", {"a"}};
    days.schedule = {ScheduleEntry{TimeOfDay{7, 30}, "a"}, ScheduleEntry{TimeOfDay{19, 0}, "b"}};
    model.setPlaylists({days});
    build();
    page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    page->select(QStringLiteral("Days"));
    ASSERT_EQ(rows().size(), 2);
    ScheduleRow* second = rows()[1];
    QLineEdit* time = second->timeField();
    time->setFocus(Qt::MouseFocusReason);
    time->setCursorPosition(2);
    // The caret stands after the 9 in "19:00". Backspace removes it, leaving "1:00" with the caret
    // at 1.
    QTest::keyClick(time, Qt::Key_Backspace);
    ASSERT_EQ(time->text(), "1:00");

    // The application renames a wallpaper and adds one meanwhile.
    QList<LibraryItem> items = model.items();
    items[0].title = "Morning";
    items.append(LibraryItem("d", WallpaperKind::image, "items/d.png", "Fog", ""));
    // The list edited above is a copy, so the page learns of both the rename and the new wallpaper
    // through this one call.
    model.setItems(items);

    ASSERT_EQ(rows().size(), 2);
    // The half-typed "1:00" would sort before 07:30, yet the row has to stay second and remain the
    // same widget, or the focus and caret would be lost.
    ASSERT_EQ(rows()[1], second) << "the row is the same widget";
    EXPECT_TRUE(time->hasFocus());
    EXPECT_EQ(time->cursorPosition(), 1);
    // Typed at the kept caret, between "1" and ":00", the 8 gives "18:00". At any other position
    // the text would differ.
    QTest::keyClick(time, '8');
    EXPECT_EQ(time->text(), "18:00");
    // The choices follow the library; each row keeps its own.
    EXPECT_EQ(rows()[0]->wallpaperPicker()->currentText(), "Morning");
    EXPECT_EQ(second->wallpaperPicker()->currentText(), "Rain");
    EXPECT_GE(second->wallpaperPicker()->findText("Fog"), 0);

    click("playlist.save");
    ASSERT_EQ(actions.count("savePlaylist"), 1);
    const Playlist sent = actions.named("savePlaylist")[0].arg<Playlist>(0);
    ASSERT_EQ(sent.schedule.size(), 2);
    // The finished time is what gets saved, and 18:00 still comes after 07:30, so it is entry 1.
    EXPECT_EQ(sent.schedule[1].from, (TimeOfDay{18, 0}));
}

}
}
