// The playlists page in the main window, as a person sees it on the screen while a wallpaper plays: the
// list before the first playlist, the editor's buttons reached at the window's default and least sizes,
// and the chosen playlist marked in the list.
#include "Shell/MainWindow.h"

#include "Controls/LazyGrid.h"
#include "Controls/Theme.h"
#include "Pages/Playlists/ScheduleRow.h"
#include "Pages/Playlists/TickTile.h"
#include "Lookup.h"
#include "ModelFixture.h"
#include "OnScreen.h"
#include "PlayingWallpaper.h"
#include "ScreenReader.h"
#include "Screenshots.h"
#include "Shell/RootView.h"
#include "TestSupport.h"
#include "Wheel.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QCursor>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

namespace tavimora::test {

namespace {

// The application as far as this page needs it: it stores a saved playlist after the ones it has.
class StoringActions : public RecordingActions
{
public:
    AppModel* model = nullptr;
    bool savePlaylist(const Playlist& playlist, const std::optional<QString>& originalName) override
    {
        RecordingActions::savePlaylist(playlist, originalName);
        QList<Playlist> stored = model->playlists();
        stored.append(playlist);
        model->setPlaylists(stored);
        return true;
    }
};

bool near(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The window's two sizes a person meets first: the default one and the least one.
enum class Size { standard, least };

void PrintTo(Size size, std::ostream* out)
{
    *out << (size == Size::least ? "860 × 600" : "1120 × 740");
}

class PlaylistsInWindow : public ::testing::TestWithParam<Size>
{
protected:
    void SetUp() override
    {
        if (ScreenReader::framebufferFolder().isEmpty())
            GTEST_SKIP() << "the display has no framebuffer files (run through tools/test)";
        ASSERT_TRUE(wallpaper.start()) << wallpaper.problem().toStdString();
        for (int i = 0; i < 9; ++i)
            f.item(QStringLiteral("00000000000%1").arg(i), WallpaperKind::image, "a.png",
                   QStringLiteral("Wall %1").arg(i));
        f.screen("s1", "Left", true).screen("s2", "Right");
        storing.model = &f.model;
        f.model.setActions(&storing);
    }

    // Opens the window on the playlists page at the size under test.
    void open()
    {
        window = std::make_unique<MainWindow>(f.model, f.services, false);
        window->bringToFront();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        const QSize content = GetParam() == Size::least ? QSize(860, 600) : QSize(1120, 740);
        if (GetParam() == Size::least)
            window->resize(200, 200);
        ASSERT_TRUE(waitUntil([&] { return window->rootView()->size() == content; }))
            << window->rootView()->width() << " × " << window->rootView()->height();
        window->rootView()->showPage(Page::playlists);
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // What the screen shows of `widget`'s area `box` (the whole widget when empty).
    QImage seen(QWidget* widget, QRect box = {})
    {
        // The window settles first: the widget's place is read as the screen shows it.
        const ScreenShot shot = ScreenShot::of(window.get());
        if (box.isNull())
            box = widget->rect();
        EXPECT_FALSE(shot.framebuffer.isNull()) << shot.describe().toStdString();
        return shot.framebuffer.copy(box.translated(widget->mapTo(window.get(), QPoint())));
    }

    // How many pixels of the list's row `row` show the accent.
    int accentIn(int row)
    {
        auto* list = byId<QListWidget>(window.get(), "playlist.list");
        const QRect box = list->visualItemRect(list->item(row));
        return pixelsNear(seen(list->viewport(), box), Theme::crimson(), 16);
    }

    // Presses Tab until the keyboard reaches `id`; false when it never does.
    bool tabTo(const QString& id)
    {
        for (int i = 0; i < 40; ++i) {
            QWidget* focus = QApplication::focusWidget();
            if (focus && focus->objectName() == id)
                return true;
            QTest::keyClick(focus ? focus : window.get(), Qt::Key_Tab);
        }
        return false;
    }

    // Whether `button` lies whole inside the editor's scrolled view and shows its crimson face there.
    ::testing::AssertionResult shownWhole(const QString& id)
    {
        auto* button = byId<QPushButton>(window.get(), id);
        if (!button || !button->isVisible())
            return ::testing::AssertionFailure() << id.toStdString() << " is not shown";
        auto* page = byId<QWidget>(window.get(), "page.playlists");
        QScrollArea* scroll = nullptr;
        for (QWidget* at = button; at && at != page && !scroll; at = at->parentWidget())
            scroll = qobject_cast<QScrollArea*>(at);
        if (!scroll)
            return ::testing::AssertionFailure() << id.toStdString() << " is in no scroll area";
        const QRect where(button->mapTo(scroll->viewport(), QPoint()), button->size());
        if (!scroll->viewport()->rect().contains(where))
            return ::testing::AssertionFailure()
                   << id.toStdString() << " at y " << where.y() << ".." << where.bottom()
                   << " is outside the view of height " << scroll->viewport()->height();
        if (!id.endsWith("playAll") && pixelsNear(seen(button), Theme::crimson(), 16) < 100)
            return ::testing::AssertionFailure() << id.toStdString() << " is not seen on the screen";
        return ::testing::AssertionSuccess();
    }

    PlayingWallpaper wallpaper;
    ModelFixture f;
    StoringActions storing;
    std::unique_ptr<MainWindow> window;
};

}

// Before the first playlist the list is a rounded area in the shade of the window's panels, 230 wide, and
// the right column says what to do; no white field stands beside it.
TEST_P(PlaylistsInWindow, BeforeTheFirstPlaylistTheListIsAnInsetAreaBesideTheHint)
{
    open();
    auto* list = byId<QListWidget>(window.get(), "playlist.list");
    ASSERT_NE(list, nullptr);
    // The list with whatever frames it to its column's width.
    QWidget* box = list;
    while (box->parentWidget() && box->parentWidget()->width() == box->width())
        box = box->parentWidget();
    EXPECT_EQ(box->width(), 230);
    const QColor ground = window->rootView()->palette().color(QPalette::Window);
    const QColor shade = ground.darker(106);
    const QImage area = seen(box);
    ASSERT_FALSE(area.isNull());
    const int pixels = area.width() * area.height();
    EXPECT_LT(pixelsNear(area, Qt::white, 6), pixels / 50) << "a white field";
    EXPECT_GT(pixelsNear(area, shade, 4), pixels * 9 / 10) << "not the panels' shade";
    // Rounded: the window's colour shows at the very corners, the shade a radius further in.
    for (const QPoint corner : {QPoint(0, 0), QPoint(area.width() - 1, 0), QPoint(0, area.height() - 1),
                                QPoint(area.width() - 1, area.height() - 1)}) {
        EXPECT_TRUE(near(area.pixelColor(corner), ground, 4))
            << corner.x() << "," << corner.y() << ": " << area.pixelColor(corner).name().toStdString()
            << " on " << ground.name().toStdString();
        const QPoint inside(corner.x() ? corner.x() - 10 : 10, corner.y() ? corner.y() - 10 : 10);
        EXPECT_TRUE(near(area.pixelColor(inside), shade, 4)) << inside.x() << "," << inside.y();
    }

    auto* hint = byId<QLabel>(window.get(), "playlist.hint");
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->text(),
              "No playlists yet. New Playlist makes one; then tick the wallpapers it should rotate through.");
    EXPECT_TRUE(hint->isVisible());
    EXPECT_GE(hint->height(), hint->heightForWidth(hint->width())) << "the hint is cut";
    const QImage words = seen(hint);
    EXPECT_GT(words.width() * words.height() - pixelsNear(words, ground, 30), 200)
        << "the hint draws no text";
    test::saveGrabOnFailure(*window, "playlists-empty");
}

// The editor scrolls: its scroll bar shows while the buttons lie below, Tab and the wheel bring each
// button into view, and after Create the saved playlist is the row marked in the list.
TEST_P(PlaylistsInWindow, TheEditorsButtonsAreReachedAndTheChosenPlaylistIsMarked)
{
    f.playlist("Before", {"000000000001"});
    open();
    QTest::mouseClick(byId<QPushButton>(window.get(), "playlist.new"), Qt::LeftButton);
    auto* name = byId<QLineEdit>(window.get(), "playlist.name");
    ASSERT_NE(name, nullptr);
    QScrollArea* scroll = nullptr;
    for (QWidget* at = name; at && !scroll; at = at->parentWidget())
        scroll = qobject_cast<QScrollArea*>(at);
    ASSERT_NE(scroll, nullptr);
    QApplication::processEvents();
    // Nine wallpapers put Create below the fold at both sizes; the page's scroll bar says so.
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(scroll->verticalScrollBar()->isVisible()) << "the page scrolls without a sign of it";

    // The wheel over the tiles goes down the page to Create, and back up to the name.
    for (int i = 0; i < 40 && scroll->verticalScrollBar()->value() < scroll->verticalScrollBar()->maximum();
         ++i)
        turnWheel(scroll->viewport(), -1);
    EXPECT_TRUE(shownWhole("playlist.save"));
    for (int i = 0; i < 40 && scroll->verticalScrollBar()->value() > 0; ++i)
        turnWheel(scroll->viewport(), 1);
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);

    // Tab from the name reaches Create and brings it into view.
    QTest::mouseClick(name, Qt::LeftButton);
    name->selectAll();
    QTest::keyClicks(name, "Evenings");
    ASSERT_TRUE(tabTo("playlist.save"));
    EXPECT_EQ(byId<QPushButton>(window.get(), "playlist.save")->text(), "Create");
    EXPECT_TRUE(shownWhole("playlist.save"));
    // Back into the editor from the control after it, with the page scrolled to its top.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    scroll->verticalScrollBar()->setValue(0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget()->objectName(), "playlist.save");
    EXPECT_TRUE(shownWhole("playlist.save")) << "Shift+Tab";

    // Create, with one wallpaper ticked by Space on the tiles.
    QTest::mouseClick(name, Qt::LeftButton);
    ASSERT_TRUE(tabTo("playlist.item.000000000000"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    ASSERT_TRUE(tabTo("playlist.save"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    ASSERT_EQ(storing.count("savePlaylist"), 1);
    EXPECT_EQ(byId<QPushButton>(window.get(), "playlist.save")->text(), "Save");

    // The saved playlist is the marked row, while the keyboard stays in the editor; the other is not.
    auto* list = byId<QListWidget>(window.get(), "playlist.list");
    ASSERT_EQ(list->count(), 2);
    EXPECT_FALSE(list->hasFocus());
    EXPECT_GT(accentIn(1), 300) << "Evenings is not marked";
    EXPECT_LT(accentIn(0), 20) << "Before is marked";

    // Delete…, Play on every screen and Save fit the column: the page never scrolls sideways.
    QApplication::processEvents();
    EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << "the editor is wider than its column";
    // They are reached by Tab too.
    for (const char* id : {"playlist.delete", "playlist.playAll", "playlist.save"}) {
        QTest::mouseClick(name, Qt::LeftButton);
        scroll->verticalScrollBar()->setValue(0);
        ASSERT_TRUE(tabTo(id)) << id;
        EXPECT_TRUE(shownWhole(id)) << id;
    }

    // A click on the other row marks that one instead.
    const QRect first = list->visualItemRect(list->item(0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first.center());
    EXPECT_EQ(name->text(), "Before");
    QTest::mouseClick(name, Qt::LeftButton);
    EXPECT_GT(accentIn(0), 300) << "Before is not marked";
    EXPECT_LT(accentIn(1), 20) << "Evenings is still marked";
    test::saveGrabOnFailure(*window, "playlists-editor");
}

// The editor's schedule from the keyboard alone, keys pressed through the X server: a time row added by
// Space and left as it came blocks no Create, and a refusal goes once its row is removed or its time
// mended.
TEST_P(PlaylistsInWindow, TimeRowsFromTheKeyboardLeaveNoRefusalBehind)
{
    open();
    QTest::mouseClick(byId<QPushButton>(window.get(), "playlist.new"), Qt::LeftButton);
    auto* name = byId<QLineEdit>(window.get(), "playlist.name");
    ASSERT_NE(name, nullptr);
    name->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == name; }));
    const auto focused = [] {
        QWidget* focus = QApplication::focusWidget();
        return focus ? focus->objectName() : QString();
    };
    // A key, and the event loop run until it has done what it should.
    const auto press = [](const QString& key, const std::function<bool()>& done) {
        return ScreenReader::pressKey(key) && waitUntil(done);
    };
    const auto tabToKey = [&](const QString& id, const QString& key = QStringLiteral("Tab")) {
        for (int i = 0; i < 60 && focused() != id; ++i) {
            QWidget* was = QApplication::focusWidget();
            if (!press(key, [&] { return QApplication::focusWidget() != was; }))
                return false;
        }
        return focused() == id;
    };
    const auto rows = [&] { return window->findChildren<ScheduleRow*>(); };
    auto* error = byId<QLabel>(window.get(), "playlist.scheduleError");
    ASSERT_NE(error, nullptr);
    const auto refusal = [&] { return error->isVisible() ? error->text() : QString(); };

    // Space ticks a wallpaper, Tab goes on to "Add a time", Space adds a row; Create takes the playlist
    // without it.
    ASSERT_TRUE(tabToKey("playlist.item.000000000000"));
    auto* ticked = byId<QLabel>(window.get(), "playlist.ticked");
    ASSERT_TRUE(press("space", [&] { return ticked->text().startsWith("1 ticked"); }));
    ASSERT_TRUE(press("Tab", [&] { return focused() == "playlist.addTime"; })) << focused().toStdString();
    ASSERT_TRUE(press("space", [&] { return rows().size() == 1; }));
    ASSERT_TRUE(tabToKey("playlist.save"));
    EXPECT_EQ(byId<QPushButton>(window.get(), "playlist.save")->text(), "Create");
    press("space", [&] { return storing.count("savePlaylist") == 1; });
    ASSERT_EQ(storing.count("savePlaylist"), 1) << refusal().toStdString();
    const Playlist created = storing.named("savePlaylist")[0].arg<Playlist>(0);
    EXPECT_EQ(created.itemIDs, QList<QString>{"000000000000"});
    EXPECT_TRUE(created.schedule.isEmpty());
    EXPECT_EQ(refusal(), QString());

    // A row given a wallpaper by the arrow key but no time is refused; removed by the keyboard, it takes
    // the refusal with it.
    ASSERT_TRUE(tabToKey("playlist.addTime"));
    ASSERT_TRUE(press("space", [&] { return rows().size() == 1; }));
    ASSERT_TRUE(tabToKey("playlist.scheduleWallpaper"));
    ASSERT_TRUE(press("Down", [&] { return rows()[0]->wallpaperPicker()->currentIndex() == 1; }));
    ASSERT_TRUE(tabToKey("playlist.save"));
    ASSERT_TRUE(press("space", [&] { return !refusal().isEmpty(); }));
    EXPECT_EQ(refusal(), QString::fromUtf8("'' is not a time — use HH:mm, e.g. 07:30"));
    EXPECT_EQ(storing.count("savePlaylist"), 1);
    ASSERT_TRUE(tabToKey("playlist.scheduleRemove"));
    ASSERT_TRUE(press("space", [&] { return rows().isEmpty(); }));
    EXPECT_TRUE(waitUntil([&] { return refusal().isEmpty(); })) << refusal().toStdString();

    // A time that is not one is refused, and the refusal goes as the time is mended.
    ASSERT_TRUE(tabToKey("playlist.addTime"));
    ASSERT_TRUE(press("space", [&] { return rows().size() == 1; }));
    QLineEdit* time = rows()[0]->timeField();
    ASSERT_TRUE(tabToKey("playlist.scheduleWallpaper"));
    ASSERT_TRUE(press("Down", [&] { return rows()[0]->wallpaperPicker()->currentIndex() == 1; }));
    const QString chosen = rows()[0]->wallpaperPicker()->currentData().toString();
    ASSERT_TRUE(tabToKey("playlist.scheduleTime", QStringLiteral("shift+Tab")));
    for (const char* key : {"7", "period", "5"})
        ASSERT_TRUE(press(QString::fromLatin1(key), [&, was = time->text()] { return time->text() != was; }));
    ASSERT_TRUE(tabToKey("playlist.save"));
    ASSERT_TRUE(press("space", [&] { return !refusal().isEmpty(); }));
    EXPECT_EQ(refusal(), QString::fromUtf8("'7.5' is not a time — use HH:mm, e.g. 07:30"));
    ASSERT_TRUE(tabToKey("playlist.scheduleTime", QStringLiteral("shift+Tab")));
    // Tab selects the time, so the first key replaces it.
    ASSERT_TRUE(press("0", [&] { return time->text() == "0"; }));
    EXPECT_EQ(refusal(), QString());
    for (const char* key : {"7", "period", "3", "0"})
        ASSERT_TRUE(press(QString::fromLatin1(key), [&, was = time->text()] { return time->text() != was; }));
    EXPECT_EQ(time->text(), "07.30");
    EXPECT_EQ(refusal(), QString());
    ASSERT_TRUE(tabToKey("playlist.save"));
    ASSERT_TRUE(press("space", [&] { return storing.count("savePlaylist") == 2; }))
        << refusal().toStdString();
    EXPECT_EQ(storing.named("savePlaylist")[1].arg<Playlist>(0).schedule,
              (QList<ScheduleEntry>{{{7, 30}, chosen}}));
    test::saveGrabOnFailure(*window, "playlists-keyboard-schedule");
}

INSTANTIATE_TEST_SUITE_P(Sizes, PlaylistsInWindow, ::testing::Values(Size::standard, Size::least),
                         [](const ::testing::TestParamInfo<Size>& info) {
                             return info.param == Size::least ? std::string("Least") : std::string("Default");
                         });

namespace {

struct NoToolTips : QObject
{
    NoToolTips() { qApp->installEventFilter(this); }
    ~NoToolTips() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::ToolTip; }
};

}

// With a large library, items coming and going before the tiles in view leave the editor's grid where it
// is: the tile under the pointer stays the same, on the screen too.
TEST(PlaylistEditorInWindow, TheTilesInViewStayPutWhileTheLibraryChanges)
{
    if (ScreenReader::framebufferFolder().isEmpty())
        GTEST_SKIP() << "the display has no framebuffer files (run through tools/test)";
    const auto items = [](const QString& prefix, int count) {
        QList<LibraryItem> made;
        for (int i = 0; i < count; ++i)
            made.append(makeItem(QStringLiteral("%1%2").arg(prefix).arg(i, 11, 10, QLatin1Char('0')),
                                 WallpaperKind::image, "a.png", QStringLiteral("%1 %2").arg(prefix).arg(i)));
        return made;
    };
    ModelFixture f;
    const QList<LibraryItem> library = items("a", 1000);
    f.model.setItems(library);
    f.screen("s1", "Left", true);
    MainWindow window(f.model, f.services, false);
    window.bringToFront();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.rootView()->showPage(Page::playlists);
    auto* create = byId<QPushButton>(&window, "playlist.new");
    ASSERT_NE(create, nullptr);
    QTest::mouseClick(create, Qt::LeftButton);
    auto* grid = byId<LazyGrid>(&window, "playlist.items");
    ASSERT_TRUE(grid && grid->count() == 1000);
    QWidget* view = grid->scrollView();
    // Well into the grid, as the wheel takes a person there.
    for (int turn = 0; turn < 40 && grid->mapTo(view, QPoint()).y() > -4000; ++turn)
        turnWheel(view, -5);
    ASSERT_TRUE(waitUntil([&] { return grid->mapTo(view, QPoint()).y() < -2000; }))
        << grid->mapTo(view, QPoint()).y();
    // The pointer rests on a tile left of the middle, as a person's about to tick it; a tile's tooltip,
    // which comes and goes by its own timer, would stand over what is compared.
    NoToolTips noToolTips;
    QToolTip::hideText();
    const QPoint point(view->width() / 4, view->height() / 2);
    QCursor::setPos(view->mapToGlobal(point));
    ASSERT_TRUE(waitUntil([&] { return view->underMouse(); }));
    const auto tileAt = [&]() -> TickTile* {
        for (QWidget* at = view->childAt(point); at; at = at->parentWidget())
            if (auto* tile = qobject_cast<TickTile*>(at))
                return tile;
        return nullptr;
    };
    const auto seenAround = [&] {
        TickTile* tile = tileAt();
        return tile ? seenOnScreen(tile) : QImage();
    };
    TickTile* before = tileAt();
    ASSERT_NE(before, nullptr);
    ASSERT_FALSE(seenAround().isNull());

    // Any number of items coming or going before the view leaves every tile in view where it was: the tile
    // under the pointer, and the first one in view.
    // The window settled at its size, so the columns stay as counted.
    pump(300);
    const int columns = grid->columns();
    ASSERT_GT(columns, 2);
    const QList<LibraryItem> rowsImported = items("b", 7 * columns) + library;
    const QList<LibraryItem> someImported = items("c", 7 * columns + 2) + rowsImported;
    const QList<LibraryItem> rowsRemoved = someImported.mid(0, 20) + someImported.mid(20 + 3 * columns);
    const QList<LibraryItem> oneRemoved = rowsRemoved.mid(0, 5) + rowsRemoved.mid(6);
    struct Case
    {
        const char* name;
        QList<LibraryItem> library;
    };
    const Case cases[] = {
        {"an import of whole rows lands newest first", rowsImported},
        {"an import of rows and two", someImported},
        {"whole rows before the view are removed", rowsRemoved},
        {"one item before the view is removed", oneRemoved},
        {"one item is imported", items("e", 1) + oneRemoved},
        {"items after the view are added", items("e", 1) + oneRemoved + items("d", 5)},
    };
    const auto firstInView = [&]() -> QString {
        QString first;
        int top = INT_MAX, left = INT_MAX;
        for (auto it = grid->liveCells().cbegin(); it != grid->liveCells().cend(); ++it) {
            const QPoint at = view->mapFromGlobal(it.value()->mapToGlobal(QPoint()));
            if (at.y() + it.value()->height() <= 0 || at.y() >= view->height())
                continue;
            if (at.y() < top || (at.y() == top && at.x() < left)) {
                top = at.y();
                left = at.x();
                first = static_cast<TickTile*>(it.value())->itemID();
            }
        }
        return first;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(tileAt(), nullptr);
        const QString itemID = tileAt()->itemID();
        const QString firstID = firstInView();
        const QImage seenBefore = seenAround();
        const QPoint placeBefore = view->mapFromGlobal(tileAt()->mapToGlobal(QPoint()));
        f.model.setItems(c.library);
        ASSERT_TRUE(waitUntil([&] { return grid->count() == c.library.size(); }));
        pump(100);
        ASSERT_EQ(grid->columns(), columns);
        const int at = [&] {
            for (int index = 0; index < grid->count(); ++index)
                if (c.library[index].id == itemID)
                    return index;
            return -1;
        }();
        ASSERT_GE(at, 0);
        QWidget* tile = grid->cellFor(at);
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(view->mapFromGlobal(tile->mapToGlobal(QPoint())), placeBefore);
        TickTile* after = tileAt();
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(after->itemID().toStdString(), itemID.toStdString());
        EXPECT_EQ(firstInView().toStdString(), firstID.toStdString());
        const QImage seenAfter = seenAround();
        EXPECT_TRUE(ScreenReader::same(seenAfter, seenBefore, 0.01));
    }

    // Back at the top, the tiles held in place leave no blank places before the first one: it stands in
    // the first column, with a whole row beside it.
    const auto blankPlaces = [&] {
        // A cell's column is its place among the columns' left edges.
        QList<int> lefts;
        for (QWidget* cell : grid->liveCells())
            if (!lefts.contains(cell->x()))
                lefts.append(cell->x());
        std::sort(lefts.begin(), lefts.end());
        if (lefts.size() != columns)
            return -1;
        const auto any = grid->liveCells().cbegin();
        return ((int(lefts.indexOf(any.value()->x())) - any.key()) % columns + columns) % columns;
    };
    QList<LibraryItem> grown = f.model.items();
    for (int more = 0; more < 2 && blankPlaces() == 0; ++more) {
        grown.prepend(items(QStringLiteral("f%1").arg(more), 1).first());
        f.model.setItems(grown);
        ASSERT_TRUE(waitUntil([&] { return grid->count() == grown.size(); }));
    }
    ASSERT_GT(blankPlaces(), 0) << "the imports left no blank places to look for";
    for (int turn = 0; turn < 400 && grid->mapTo(view, QPoint()).y() < 0; ++turn)
        turnWheel(view, 5);
    ASSERT_TRUE(waitUntil([&] { return grid->mapTo(view, QPoint()).y() >= 0; }))
        << grid->mapTo(view, QPoint()).y();
    pump(100);
    QWidget* first = grid->cellFor(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(static_cast<TickTile*>(first)->itemID(), grown.first().id);
    for (auto it = grid->liveCells().cbegin(); it != grid->liveCells().cend(); ++it) {
        EXPECT_GE(it.value()->x(), first->x()) << "item " << it.key() << " stands left of the first";
        EXPECT_GE(it.value()->y(), first->y()) << "item " << it.key() << " stands above the first";
    }
    for (int index = 1; index < columns; ++index) {
        QWidget* cell = grid->cellFor(index);
        ASSERT_NE(cell, nullptr) << index;
        EXPECT_EQ(cell->y(), first->y()) << "item " << index << " is not in the first row";
        EXPECT_GT(cell->x(), grid->cellFor(index - 1)->x()) << index;
    }
    // As the screen shows it: the first row's tiles drawn where they stand.
    for (int index = 0; index < columns; ++index)
        EXPECT_FALSE(seenOnScreen(grid->cellFor(index)).isNull()) << index;
}

}
