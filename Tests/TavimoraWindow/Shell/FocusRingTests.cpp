#include "Shell/MainWindow.h"
#include "Contrast.h"

#include "App/MonitorAssignment.h"
#include "Lookup.h"
#include "ModelFixture.h"
#include "OnScreen.h"
#include "Pages/Playlists/TickTile.h"
#include "Pages/Wallpaper/CropTrimEditor.h"
#include "Screenshots.h"
#include "ScreenReader.h"
#include "Shell/RootView.h"
#include "TestSupport.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

namespace tavimora::test {

namespace {

// How many pixels around and over `control` the focus turns into a colour at least 3:1 against what was
// there without it, as the framebuffer shows them. `focus` gives the control its focus.
int ringPixels(QWidget* window, QWidget* control, const std::function<void()>& focus)
{
    const QRect area = QRect(control->mapTo(window, QPoint()), control->size()).adjusted(-4, -4, 4, 4) &
                       QRect(QPoint(), window->size());
    control->clearFocus();
    EXPECT_TRUE(waitUntil([&] { return !control->hasFocus(); }));
    const ScreenShot without = ScreenShot::of(window);
    focus();
    EXPECT_TRUE(waitUntil([&] { return control->hasFocus(); }));
    const ScreenShot with = ScreenShot::of(window);
    EXPECT_FALSE(without.framebuffer.isNull()) << without.describe().toStdString();
    if (without.framebuffer.isNull() || with.framebuffer.isNull())
        return 0;
    return pixelsChangedClearly(without.framebuffer, with.framebuffer, area);
}

// A ring 2 wide around even a small control has well over this many pixels; a tint has none at 3:1.
constexpr int kRing = 120;

// Presses Tab through the X server until the keyboard reaches a widget `arrived` accepts.
QWidget* tabUntil(const std::function<bool(QWidget*)>& arrived)
{
    for (int i = 0; i < 60; ++i) {
        if (QWidget* focus = QApplication::focusWidget(); focus && arrived(focus))
            return focus;
        const QWidget* was = QApplication::focusWidget();
        if (!ScreenReader::pressKey(QStringLiteral("Tab")))
            return nullptr;
        waitUntil([&] { return QApplication::focusWidget() != was; }, 2000);
    }
    return nullptr;
}

void showInItsScrollArea(QWidget* widget)
{
    for (QWidget* up = widget->parentWidget(); up; up = up->parentWidget())
        if (auto* scroll = qobject_cast<QScrollArea*>(up))
            scroll->ensureWidgetVisible(widget, 20, 20);
}

// How many pixels of the frame `width` wide just inside `area` changed clearly (3:1) from one picture to
// the other: a ring around the area, not a caret or a tint.
int ringedEdgePixels(const QImage& before, const QImage& after, const QRect& area, int width = 3)
{
    int count = 0;
    for (const QRect& side : {QRect(area.left(), area.top(), area.width(), width),
                              QRect(area.left(), area.bottom() - width + 1, area.width(), width),
                              QRect(area.left(), area.top(), width, area.height()),
                              QRect(area.right() - width + 1, area.top(), width, area.height())})
        count += pixelsChangedClearly(before, after, side);
    return count;
}

void openWindow(MainWindow& window)
{
    window.bringToFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}
}

TEST(FocusRing, EveryKindOfControlShowsItsFocusAsClearlyAsAButton)
{
    ModelFixture f;
    f.item("0000000000a1", WallpaperKind::image, "a.png", "Alpha").screen("s1", "Left", true);
    f.model.setAssignments(MonitorAssignments::with({}, "s1", {"0000000000a1", std::nullopt, false}));
    MainWindow window(f.model, f.services, false);
    window.bringToFront();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    RootView* root = window.rootView();

    const std::pair<Page, const char*> controls[] = {
        {Page::library, "library.import"},          // the button, for comparison
        {Page::settings, "settings.launchAtLogin"}, // a switch
        {Page::settings, "a11y.motion"},            // a slider
        {Page::screens, "screen.source.shared"},    // a radio button
        {Page::screens, "screen.paused"},           // a switch
        {Page::library, "player.shareSafe"},        // a checkbox
        {Page::library, "sound.volume"},            // a slider
    };
    for (const auto& [page, id] : controls) {
        root->showPage(page);
        QWidget* control = byId<QWidget>(root, id);
        ASSERT_NE(control, nullptr) << id;
        for (QWidget* up = control->parentWidget(); up; up = up->parentWidget())
            if (auto* scroll = qobject_cast<QScrollArea*>(up))
                scroll->ensureWidgetVisible(control, 8, 8);
        const int ring = ringPixels(&window, control, [&] { control->setFocus(Qt::TabFocusReason); });
        EXPECT_GE(ring, kRing) << id;
        if (ring < kRing)
            saveGrabOnFailure(window, QStringLiteral("focus-") + id);
    }
}

// The buttons drawn as an icon or a word alone: the player bar's, the notice's close and the wallpaper
// page's way back.
TEST(FocusRing, BorderlessButtonsAreRingedLikeTheOthers)
{
    ModelFixture f;
    f.item("0000000000a1", WallpaperKind::image, "a.png", "Alpha").screen("s1", "Left", true);
    f.model.setAssignments(MonitorAssignments::with({}, "s1", {"0000000000a1", std::nullopt, false}));
    f.model.setPlaylistRunning(true);
    f.model.setNotice(AppModel::Notice::problem(QStringLiteral("Gone.")));
    MainWindow window(f.model, f.services, false);
    window.bringToFront();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.rootView()->openItem("0000000000a1");

    for (const char* id : {"sound.toggle", "player.next", "player.screens", "notice.close", "detail.back"}) {
        QWidget* control = byId<QWidget>(window.rootView(), id);
        ASSERT_NE(control, nullptr) << id;
        ASSERT_TRUE(control->isEnabled() && control->isVisible()) << id;
        const int ring = ringPixels(&window, control, [&] { control->setFocus(Qt::TabFocusReason); });
        EXPECT_GE(ring, kRing) << id;
        if (ring < kRing)
            saveGrabOnFailure(window, QStringLiteral("focus-") + id);
    }
}

TEST(FocusRing, TheCropEditorShowsWhereItsFirstFocusIs)
{
    ModelFixture f;
    TempFolder folder;
    QImage picture(640, 360, QImage::Format_RGB32);
    picture.fill(QColor(90, 120, 160));
    ASSERT_TRUE(picture.save(folder.file("a.png")));
    LibraryItem item = makeItem("0000000000a1", WallpaperKind::image, "a.png", "Alpha");
    item.crop = CropRect{0.25, 0.25, 0.5, 0.5};
    f.item(item).screen("s1", "Left", true);
    f.model.setLibraryRoot(folder.path());
    MainWindow window(f.model, f.services, false);
    window.bringToFront();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.rootView()->openItem("0000000000a1");
    QTest::mouseClick(byId<QPushButton>(window.rootView(), "detail.crop"), Qt::LeftButton);
    auto* editor = window.rootView()->findChild<CropTrimEditor*>();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(editor));
    ASSERT_TRUE(waitUntil([&] { return editor->isAncestorOf(QApplication::focusWidget()); }));
    QWidget* first = QApplication::focusWidget();
    const Qt::FocusReason reason = Qt::ActiveWindowFocusReason;
    const int ring = ringPixels(editor, first, [&] { first->setFocus(reason); });
    EXPECT_GE(ring, kRing) << first->metaObject()->className() << " " << first->objectName().toStdString();
    if (ring < kRing)
        saveGrabOnFailure(*editor, QStringLiteral("focus-crop"));

    // The frame on the dark canvas, reached with Tab.
    auto* canvas = byId<QWidget>(editor, "crop.canvas");
    ASSERT_NE(canvas, nullptr);
    EXPECT_GE(ringPixels(editor, canvas, [&] { canvas->setFocus(Qt::TabFocusReason); }), kRing);
}

// The settings page's path lines take the keyboard to be selected and copied: focused, each is ringed, not
// marked by a text caret alone.
TEST(FocusRing, ASettingsPathLineIsRingedWhenTabReachesIt)
{
    if (ScreenReader::framebufferFolder().isEmpty())
        GTEST_SKIP() << "the display has no framebuffer files (run through tools/test)";
    ModelFixture f;
    f.model.setSettingsPath(QStringLiteral("/home/someone/.config/Tavimora/settings.json"));
    f.model.setLibraryRoot(QStringLiteral("/home/someone/.local/share/Tavimora"));
    MainWindow window(f.model, f.services, false);
    openWindow(window);
    window.rootView()->showPage(Page::settings);
    for (const char* name : {"Settings file", "Library"}) {
        SCOPED_TRACE(name);
        QLabel* path = nullptr;
        for (QLabel* label : window.findChildren<QLabel*>())
            if (label->accessibleName() == QLatin1String(name) && label->focusPolicy() != Qt::NoFocus)
                path = label;
        ASSERT_NE(path, nullptr);
        showInItsScrollArea(path);
        // From the control before it.
        QWidget* before = path->previousInFocusChain();
        while (before != path &&
               !(before->isVisible() && before->isEnabled() && (before->focusPolicy() & Qt::TabFocus)))
            before = before->previousInFocusChain();
        before->setFocus(Qt::TabFocusReason);
        const QImage unfocused = seenOnScreen(path);
        ASSERT_FALSE(unfocused.isNull());
        ASSERT_EQ(tabUntil([&](QWidget* w) { return w == path; }), path);
        const QImage focused = seenOnScreen(path);
        const QRect all = focused.rect();
        EXPECT_GE(ringedEdgePixels(unfocused, focused, all), all.width() + all.height())
            << "no ring around the path line";
    }
}

// A playlist editor's tile over a red picture is ringed in the page's text colour, a gap away from the
// picture, so the ring reads whatever the picture's colours are.
TEST(FocusRing, APlaylistTileOverARedPictureIsRingedWhenTabReachesIt)
{
    if (ScreenReader::framebufferFolder().isEmpty())
        GTEST_SKIP() << "the display has no framebuffer files (run through tools/test)";
    ModelFixture f;
    TempFolder thumbs;
    QImage red(320, 180, QImage::Format_RGB32);
    red.fill(QColor(230, 20, 30));
    ASSERT_TRUE(red.save(thumbs.file("0000000000a1.jpg")));
    f.item("0000000000a1", WallpaperKind::image, "a.png", "Red").thumbnailsIn(thumbs.path());
    f.screen("s1", "Left", true);
    MainWindow window(f.model, f.services, false);
    openWindow(window);
    window.rootView()->showPage(Page::playlists);
    auto* create = byId<QPushButton>(&window, "playlist.new");
    ASSERT_NE(create, nullptr);
    QTest::mouseClick(create, Qt::LeftButton);
    auto* name = byId<QWidget>(&window, "playlist.name");
    ASSERT_NE(name, nullptr);
    name->setFocus(Qt::TabFocusReason);
    auto* tile = byId<TickTile>(&window, "playlist.item.0000000000a1");
    ASSERT_NE(tile, nullptr);
    showInItsScrollArea(tile);
    const QImage unfocused = seenOnScreen(tile);
    ASSERT_FALSE(unfocused.isNull());
    ASSERT_EQ(tabUntil([&](QWidget* w) { return w == tile; }), tile);
    const QImage focused = seenOnScreen(tile);
    // Around the picture: the tile's top, as wide as the tile, 16:9.
    const QRect picture(0, 0, tile->width(), tile->width() * 9 / 16);
    EXPECT_GE(ringedEdgePixels(unfocused, focused, picture), picture.width() + picture.height())
        << "no ring that reads around the red picture";
    const QColor ring = window.palette().color(QPalette::WindowText);
    EXPECT_GE(pixelsNear(focused.copy(picture), ring, 60) - pixelsNear(unfocused.copy(picture), ring, 60),
              picture.width() + picture.height())
        << "the ring is not in the text colour";
}

// A fact of the wallpaper page, selectable and a Tab stop, is ringed outside its text: its first character
// (the "/" a path starts with) and its last line's descenders show whole within the ring.
TEST(FocusRing, AFactsRingStandsOutsideItsText)
{
    if (ScreenReader::framebufferFolder().isEmpty())
        GTEST_SKIP() << "the display has no framebuffer files (run through tools/test)";
    ModelFixture f;
    f.item("0000000000a1", WallpaperKind::image, "a.png", "Alpha").screen("s1", "Left", true);
    const QString stored = QStringLiteral(
        "/home/someone/.local/share/Tavimora/items/0000000000a1/a folder of pictures kept for the quiet "
        "evenings by the sea/and another folder with a rather long name of its own/a photograph of a "
        "grey morning by the quay.png");
    f.model.resolvePath = [&](const LibraryItem&) { return stored; };
    MainWindow window(f.model, f.services, false);
    openWindow(window);
    window.rootView()->openItem("0000000000a1");
    auto* fact = byId<QLabel>(&window, "detail.info.Stored at");
    ASSERT_NE(fact, nullptr);
    ASSERT_TRUE(fact->text().contains(u'\n')) << fact->text().toStdString();
    showInItsScrollArea(fact);
    auto* back = byId<QWidget>(&window, "detail.back");
    ASSERT_NE(back, nullptr);
    back->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return back->hasFocus(); }));
    const QImage unfocused = seenOnScreen(fact);
    ASSERT_FALSE(unfocused.isNull());
    ASSERT_EQ(tabUntil([&](QWidget* w) { return w == fact; }), fact);
    // The caret to the end, away from the first character.
    ASSERT_TRUE(ScreenReader::pressKey(QStringLiteral("ctrl+End")));
    pump(100);
    const QImage focused = seenOnScreen(fact);
    ASSERT_EQ(focused.size(), unfocused.size());

    // The text: what stands clearly apart from the ground without the focus.
    const QColor ground = commonestColour(unfocused);
    std::optional<QRect> text;
    for (int y = 0; y < unfocused.height(); ++y)
        for (int x = 0; x < unfocused.width(); ++x)
            if (contrast(unfocused.pixelColor(x, y), ground) >= 1.5)
                text = text ? text->united(QRect(x, y, 1, 1)) : QRect(x, y, 1, 1);
    ASSERT_TRUE(text);
    const auto changed = [&](int x, int y) {
        return contrast(unfocused.pixelColor(x, y), focused.pixelColor(x, y)) >= 3;
    };
    // A ring shows …
    const QRect all = focused.rect();
    EXPECT_GE(ringedEdgePixels(unfocused, focused, all), all.width() + all.height()) << "no ring";
    // … and none of it inside the text's bounds: no row there crossed by a line (the caret is one pixel
    // wide) and no column covered from the first line to the last (the caret is one line high).
    int widestRow = 0;
    int tallestColumn = 0;
    for (int y = text->top(); y <= text->bottom(); ++y) {
        int row = 0;
        for (int x = text->left(); x <= text->right(); ++x)
            row += changed(x, y) ? 1 : 0;
        widestRow = std::max(widestRow, row);
    }
    for (int x = text->left(); x <= text->right(); ++x) {
        int column = 0;
        for (int y = text->top(); y <= text->bottom(); ++y)
            column += changed(x, y) ? 1 : 0;
        tallestColumn = std::max(tallestColumn, column);
    }
    EXPECT_LE(widestRow, 3) << "the ring crosses the text's lines (its descenders)";
    EXPECT_LT(tallestColumn, text->height() * 2 / 3) << "the ring runs through the text's first character";
    saveGrabOnFailure(window, QStringLiteral("focus-fact"));
}

// The wallpaper page's title field has no border, but reached by Tab it shows its focus as the window's
// other fields do: its edges turn the colour a focused field's edges have.
TEST(FocusRing, TheTitleReachedByTabShowsItsFocusAsTheOtherFieldsDo)
{
    if (ScreenReader::framebufferFolder().isEmpty())
        GTEST_SKIP() << "the display has no framebuffer files (run through tools/test)";
    ModelFixture f;
    f.item("0000000000a1", WallpaperKind::image, "a.png", "Alpha").screen("s1", "Left", true);
    MainWindow window(f.model, f.services, false);
    openWindow(window);

    // The library's search field, for comparison: how its edges show while it has the focus.
    auto* search = byId<QLineEdit>(&window, "library.search");
    ASSERT_NE(search, nullptr);
    search->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return search->hasFocus(); }));
    const QImage searchFocused = seenOnScreen(search);
    ASSERT_FALSE(searchFocused.isNull());
    // The middle of each edge: top, bottom, left, right.
    const auto edges = [](const QImage& image) {
        const int w = image.width();
        const int h = image.height();
        return QList<QColor>{image.pixelColor(w / 2, 0), image.pixelColor(w / 2, h - 1),
                             image.pixelColor(0, h / 2), image.pixelColor(w - 1, h / 2)};
    };

    window.rootView()->openItem("0000000000a1");
    auto* title = byId<QLineEdit>(&window, "detail.title");
    ASSERT_NE(title, nullptr);
    auto* back = byId<QWidget>(&window, "detail.back");
    ASSERT_NE(back, nullptr);
    back->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return back->hasFocus(); }));
    const QImage unfocused = seenOnScreen(title);
    ASSERT_FALSE(unfocused.isNull());
    ASSERT_EQ(tabUntil([&](QWidget* w) { return w == title; }), title);
    const QImage focused = seenOnScreen(title);
    const QRect all = focused.rect();
    EXPECT_GE(ringedEdgePixels(unfocused, focused, all), all.width() + all.height())
        << "the title shows no focus";
    const QList<QColor> seen = edges(focused);
    const QList<QColor> wanted = edges(searchFocused);
    for (int edge = 0; edge < 4; ++edge) {
        const QColor a = seen[edge];
        const QColor b = wanted[edge];
        EXPECT_LE(std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                            std::abs(a.blue() - b.blue())}),
                  40)
            << "edge " << edge << " shows " << a.name().toStdString() << ", a focused field's "
            << b.name().toStdString();
    }
    saveGrabOnFailure(window, QStringLiteral("focus-title"));
}

}
