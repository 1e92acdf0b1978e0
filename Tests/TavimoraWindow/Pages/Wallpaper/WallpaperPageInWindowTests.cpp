#include "Controls/Badge.h"
#include "Controls/ButtonStyles.h"
#include "Controls/Theme.h"
#include "Controls/Thumbnail.h"
#include "FitChecks.h"
#include "Lookup.h"
#include "Media/LibraryThumbnails.h"
#include "ModelFixture.h"
#include "OnScreen.h"
#include "Pages/Wallpaper/CropCanvas.h"
#include "Pages/Wallpaper/CropTrimEditor.h"
#include "Pages/Wallpaper/ItemPreview.h"
#include "Pages/Wallpaper/WallpaperPage.h"
#include "ScreenReader.h"
#include "Shell/MainWindow.h"
#include "Shell/RootView.h"
#include "TestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace tavimora::test {

namespace {

// The wallpaper page of a white picture in a real main window.
class WallpaperPageInWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QImage white(1600, 900, QImage::Format_RGB32);
        white.fill(Qt::white);
        path = folder.file("white.png");
        ASSERT_TRUE(white.save(path));
        f.item("0000000000a1", WallpaperKind::image, "white.png", "Snow")
            .item("0000000000b2", WallpaperKind::image, "b.png", "Bravo")
            .screen("s1", "Left", true)
            .playlist("Evenings", {"0000000000a1", "0000000000b2"});
        f.model.resolvePath = [this](const LibraryItem&) { return path; };
        window = std::make_unique<MainWindow>(f.model, f.services, false);
        window->bringToFront();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    RootView* root() const { return window->rootView(); }
    // Clicks the window's menu `menu`, then its item `item`, as a person would.
    bool clickMenuItem(const QString& menu, const QString& item)
    {
        QMenuBar* bar = window->menuBar();
        for (QAction* top : bar->actions()) {
            if (QString(top->text()).remove(u'&') != menu)
                continue;
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(top).center());
            QMenu* popup = top->menu();
            if (!waitUntil([&] { return popup->isVisible(); }))
                return false;
            for (QAction* entry : popup->actions())
                if (entry->text() == item) {
                    QTest::mouseClick(popup, Qt::LeftButton, {}, popup->actionGeometry(entry).center());
                    return waitUntil([&] { return !popup->isVisible(); });
                }
        }
        return false;
    }
    WallpaperPage* openPage()
    {
        root()->openItem(QStringLiteral("0000000000a1"));
        auto* page = qobject_cast<WallpaperPage*>(root()->currentPage());
        if (page && !waitUntil([&] { return page->picture()->hasPicture(); }))
            return nullptr;
        return page;
    }
    // The crop editor as the keyboard opens it: Return on the page's Crop button; null when it did not show.
    CropTrimEditor* openCropEditor(WallpaperPage* page)
    {
        auto* open = byId<QPushButton>(page, "detail.crop");
        if (!open)
            return nullptr;
        open->setFocus(Qt::TabFocusReason);
        if (!waitUntil([&] { return QApplication::focusWidget() == open; }) ||
            !ScreenReader::pressKey("Return"))
            return nullptr;
        CropTrimEditor* editor = nullptr;
        waitUntil([&] {
            editor = window->findChild<CropTrimEditor*>();
            return editor && editor->isVisible() && !editor->frame().isNull();
        });
        return editor && editor->isVisible() && !editor->frame().isNull() ? editor : nullptr;
    }
    // The picture stored deep enough that its path shows on two lines and cut; answers the path.
    QString storeDeep()
    {
        QString deep = folder.path();
        for (const char* part :
             {"a-folder-with-a-rather-long-name", "and another folder with spaces in it",
              "one-more-folder-so-the-path-wraps-twice", "and-the-last-folder-before-the-file"})
            deep += QLatin1Char('/') + QLatin1String(part);
        const QString stored = deep + QStringLiteral("/white picture.png");
        if (!QDir().mkpath(deep) || !QFile::copy(path, stored))
            return {};
        path = stored;
        return stored;
    }
    // A library item changed as the application would republish it.
    void store(const QString& id, const std::function<void(LibraryItem&)>& change)
    {
        QList<LibraryItem> items = f.model.items();
        for (LibraryItem& item : items)
            if (item.id == id)
                change(item);
        f.model.setItems(items);
    }

    TempFolder folder;
    QString path;
    ModelFixture f;
    std::unique_ptr<MainWindow> window;
};

// How many rows of a button's picture hold its crimson fill.
int crimsonRows(const QImage& image)
{
    int rows = 0;
    for (int y = 0; y < image.height(); ++y)
        if (pixelsNear(image.copy(0, y, image.width(), 1), Theme::crimson(), 40) >= 3)
            ++rows;
    return rows;
}

// The colour most of a picture has.
QColor commonest(const QImage& image)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb best = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    return QColor::fromRgb(best);
}

}

// The kind badge lets the picture through as black at 0.6 of the badge's 0.9 does; the action row's
// buttons are as high as the library's "Import…", the large size.
TEST_F(WallpaperPageInWindow, TheKindBadgeIsHalfClearAndTheActionsAreLarge)
{
    auto* import = byId<QPushButton>(root(), "library.import");
    ASSERT_NE(import, nullptr);
    const int large = crimsonRows(seenOnScreen(import));
    ASSERT_GT(large, 0);

    WallpaperPage* page = openPage();
    ASSERT_NE(page, nullptr);
    auto* badge = byId<Badge>(page, "detail.kind");
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->text(), "PICTURE");
    // White under black at 0.6 × 0.9 reads 117; a badge at 0.9 of black reads 25.
    const QColor ground = commonest(seenOnScreen(badge));
    EXPECT_GE(ground.red(), 100) << ground.name().toStdString();
    EXPECT_LE(ground.red(), 130) << ground.name().toStdString();
    EXPECT_NEAR(ground.green(), ground.red(), 3);
    EXPECT_NEAR(ground.blue(), ground.red(), 3);

    for (const char* id : {"detail.apply", "detail.reveal", "detail.remove"}) {
        auto* button = byId<QPushButton>(page, id);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled()) << id;
        EXPECT_NEAR(crimsonRows(seenOnScreen(button)), large, 1) << id;
    }
}

// A fact selected with the keys stays selected, on screen too, while the page follows changes elsewhere;
// a row changes only when its own value does.
TEST_F(WallpaperPageInWindow, ASelectedFactStaysSelectedWhileOtherThingsChange)
{
    WallpaperPage* page = openPage();
    ASSERT_NE(page, nullptr);
    QPointer<QLabel> source = byId<QLabel>(page, "detail.info.Source");
    QPointer<QLabel> author = byId<QLabel>(page, "detail.info.Author");
    ASSERT_TRUE(source && author);
    source->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == source; }));
    ASSERT_TRUE(ScreenReader::pressKey("Home"));
    ASSERT_TRUE(ScreenReader::pressKey("shift+End"));
    ASSERT_TRUE(waitUntil([&] { return source->selectedText() == "Your files"; }))
        << source->selectedText().toStdString();
    const QImage selected = seenOnScreen(source);
    ASSERT_FALSE(selected.isNull());

    // A playlist steps on, another wallpaper shows, the screens and thumbnails change, another item is
    // renamed.
    f.model.setPlaylistRunning(true);
    f.model.setShowingItemID(QStringLiteral("0000000000b2"));
    f.model.setShowingByScreen({{QStringLiteral("s1"), QStringLiteral("0000000000b2")}});
    f.model.editScreens([](auto& screens) { screens[0].name = QStringLiteral("Left monitor"); });
    f.model.setThumbnailGeneration(f.model.thumbnailGeneration() + 1);
    store(QStringLiteral("0000000000b2"),
          [](LibraryItem& item) { item.title = QStringLiteral("Bravo two"); });
    pump(50);
    ASSERT_TRUE(source) << "the row was made again";
    EXPECT_EQ(source->selectedText(), "Your files");
    EXPECT_TRUE(ScreenReader::same(seenOnScreen(source), selected, 0.001));

    // The item's own author changes: that row says so, the selection elsewhere stays.
    store(QStringLiteral("0000000000a1"), [](LibraryItem& item) { item.author = QStringLiteral("Ada"); });
    ASSERT_TRUE(waitUntil([&] {
        auto* row = findById<QLabel>(page, "detail.info.Author");
        return row && row->text() == "Ada";
    }));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->selectedText(), "Your files");
}

// With "Flip left to right" on, a crop moved with the keys to the left edge of the picture the editor shows
// reads "from 0% across", and the screen shows it there.
TEST_F(WallpaperPageInWindow, TheCropSummaryReadsAsTheFlippedPictureShows)
{
    // Red on the frame's left, blue on its right: flipped, blue shows on the left.
    QImage halves(1600, 900, QImage::Format_RGB32);
    halves.fill(Qt::red);
    for (int y = 0; y < 900; ++y)
        for (int x = 800; x < 1600; ++x)
            halves.setPixelColor(x, y, Qt::blue);
    path = folder.file("halves.png");
    ASSERT_TRUE(halves.save(path));
    // The frame's crop from 45% across is shown from 5% across.
    store(QStringLiteral("0000000000a1"), [](LibraryItem& item) {
        item.mirrorHorizontal = true;
        item.crop = CropRect{0.45, 0, 0.5, 1};
    });
    WallpaperPage* page = openPage();
    ASSERT_NE(page, nullptr);
    CropTrimEditor* editor = openCropEditor(page);
    ASSERT_NE(editor, nullptr);
    auto* summary = byId<QLabel>(editor, "crop.summary");
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->text().toStdString(),
              "Showing 50% \u00d7 100% of the frame, from 5% across and 0% down.");

    CropCanvas* canvas = editor->canvas();
    canvas->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == canvas; }));
    for (int press = 0; press < 8; ++press)
        ASSERT_TRUE(ScreenReader::pressKey("Left"));
    ASSERT_TRUE(waitUntil([&] { return std::abs(editor->crop().x - 0.5) < 1e-6; })) << editor->crop().x;
    EXPECT_EQ(summary->text().toStdString(),
              "Showing 50% \u00d7 100% of the frame, from 0% across and 0% down.");

    // On screen the crop, undimmed, is the blue left half; the red right half is dimmed.
    const QImage seen = seenOnScreen(canvas);
    ASSERT_FALSE(seen.isNull());
    const QRectF box = canvas->pictureBox();
    const QColor left = seen.pixelColor(QPointF(box.left() + 0.25 * box.width(), box.center().y()).toPoint());
    const QColor right =
        seen.pixelColor(QPointF(box.left() + 0.75 * box.width(), box.center().y()).toPoint());
    EXPECT_GT(left.blue(), left.red() + 100) << left.name().toStdString();
    EXPECT_GT(right.red(), right.blue() + 40) << right.name().toStdString();
    EXPECT_GT(left.blue(), right.red() + 40) << "the crop is the undimmed part";
}

// A fact shown on two lines and cut in its middle copies as its whole value: selected by the mouse or all
// at once, copied by the keys or the Edit menu.
TEST_F(WallpaperPageInWindow, ACopiedFactIsItsWholeValue)
{
    const QString stored = storeDeep();
    ASSERT_FALSE(stored.isEmpty());
    WallpaperPage* page = openPage();
    ASSERT_NE(page, nullptr);
    QPointer<QLabel> fact = byId<QLabel>(page, "detail.info.Stored at");
    ASSERT_TRUE(fact);
    // The fact as it shows: broken onto a second line and cut.
    ASSERT_TRUE(fact->text().contains(u'\n')) << fact->text().toStdString();
    ASSERT_LT(fact->text().size(), stored.size()) << fact->text().toStdString();

    struct Case
    {
        const char* name;
        std::function<bool()> select;
        std::function<bool()> copy;
    };
    const auto dragAcross = [&] {
        const QRect text = fact->contentsRect();
        QTest::mousePress(fact, Qt::LeftButton, {}, text.topLeft() + QPoint(1, 3));
        QTest::mouseMove(fact, text.center());
        QTest::mouseMove(fact, text.bottomRight() - QPoint(1, 1));
        QTest::mouseRelease(fact, Qt::LeftButton, {}, text.bottomRight() - QPoint(1, 1));
        return fact->selectionStart() == 0 && fact->selectedText().size() == fact->text().size();
    };
    const auto clickIn = [&] {
        QTest::mouseClick(fact, Qt::LeftButton, {}, fact->contentsRect().center());
        return waitUntil([&] { return QApplication::focusWidget() == fact; });
    };
    const auto keys = [](const char* key) { return [key] { return ScreenReader::pressKey(key); }; };
    const Case cases[] = {
        {"dragged, Ctrl+C", dragAcross, keys("ctrl+c")},
        {"dragged, Edit > Copy", dragAcross, [&] { return clickMenuItem("Edit", "Copy"); }},
        {"Ctrl+A, Ctrl+C", [&] { return clickIn() && ScreenReader::pressKey("ctrl+a"); }, keys("ctrl+c")},
        {"Edit > Select All, Edit > Copy", [&] { return clickIn() && clickMenuItem("Edit", "Select All"); },
         [&] { return clickMenuItem("Edit", "Copy"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QApplication::clipboard()->setText(QStringLiteral("before"));
        ASSERT_TRUE(c.select());
        ASSERT_TRUE(waitUntil([&] { return fact->selectedText().size() == fact->text().size(); }))
            << fact->selectedText().toStdString();
        ASSERT_TRUE(c.copy());
        EXPECT_TRUE(waitUntil([&] { return QApplication::clipboard()->text() == stored; }))
            << QApplication::clipboard()->text().toStdString();
        fact->setSelection(0, 0);
    }

    // Part of the first line copies as it shows.
    fact->setSelection(2, 5);
    ASSERT_TRUE(clickMenuItem("Edit", "Copy"));
    EXPECT_EQ(QApplication::clipboard()->text(), stored.mid(2, 5));
}

// A selection made with the keys offers the middle button's paste the fact's whole value too, not the
// lines as they show with their break and their ellipsis.
TEST_F(WallpaperPageInWindow, AFactSelectedWithTheKeysOffersItsWholeValueToPaste)
{
    QClipboard* clipboard = QApplication::clipboard();
    if (!clipboard->supportsSelection())
        GTEST_SKIP() << "the display has no selection to paste";
    const QString stored = storeDeep();
    ASSERT_FALSE(stored.isEmpty());
    WallpaperPage* page = openPage();
    ASSERT_NE(page, nullptr);
    QPointer<QLabel> fact = byId<QLabel>(page, "detail.info.Stored at");
    ASSERT_TRUE(fact);
    ASSERT_TRUE(fact->text().contains(u'\n')) << fact->text().toStdString();
    ASSERT_LT(fact->text().size(), stored.size()) << fact->text().toStdString();

    struct Case
    {
        const char* name;
        QStringList keys;
        QString offered;
    };
    const Case cases[] = {
        {"Shift+Right", {"shift+Right", "shift+Right", "shift+Right"}, stored.left(3)},
        {"Shift+Down, Shift+End", {"shift+Down", "shift+End"}, stored},
        {"Ctrl+A", {"ctrl+a"}, stored},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clipboard->setText(QStringLiteral("before"), QClipboard::Selection);
        // The caret to the start, by a click there.
        fact->setSelection(0, 0);
        QTest::mouseClick(fact, Qt::LeftButton, {}, fact->contentsRect().topLeft() + QPoint(1, 3));
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == fact; }));
        for (const QString& key : c.keys)
            ASSERT_TRUE(ScreenReader::pressKey(key)) << key.toStdString();
        EXPECT_TRUE(waitUntil([&] { return clipboard->text(QClipboard::Selection) == c.offered; }))
            << "offered: " << clipboard->text(QClipboard::Selection).toStdString();
    }
}

// A long title shows its start, also once it has been edited and the keys have gone on.
TEST_F(WallpaperPageInWindow, ALongTitleShowsItsStart)
{
    const QString title =
        QStringLiteral("Begins here, and then goes on for far longer than the title field is "
                       "wide, so that only a part of it can show at a time: ends here");
    store(QStringLiteral("0000000000a1"), [&](LibraryItem& item) { item.title = title; });
    WallpaperPage* page = openPage();
    ASSERT_NE(page, nullptr);
    auto* field = byId<QLineEdit>(page, "detail.title");
    ASSERT_NE(field, nullptr);
    ASSERT_GT(field->fontMetrics().horizontalAdvance(title), field->width());
    EXPECT_EQ(field->cursorPosition(), 0);

    QTest::mouseClick(field, Qt::LeftButton, {}, field->rect().center());
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == field; }));
    ASSERT_TRUE(ScreenReader::pressKey("End"));
    ASSERT_TRUE(waitUntil([&] { return field->cursorPosition() == title.size(); }));
    ASSERT_TRUE(ScreenReader::pressKey("Tab"));
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() != field; }));
    EXPECT_EQ(field->cursorPosition(), 0);
}

// Pictures whose pixels are one-bit palette indices show their colours on the library's card, the item's
// page and the crop editor, as the desktop does, not a grey dither.
TEST_F(WallpaperPageInWindow, OneBitPalettePicturesShowTheirColours)
{
    const QColor crimson(0xC0, 0x30, 0x20), green(0x20, 0xA0, 0x30), yellow(0xF0, 0xD0, 0x20);
    struct Case
    {
        const char* name;
        QList<quint32> palette;
        std::function<int(int, int)> index;
        QColor left;
        QColor right;
    };
    const Case cases[] = {
        {"solid", {0xC03020, 0x000000}, [](int, int) { return 0; }, crimson, crimson},
        {"green and yellow",
         {0x20A030, 0xF0D020},
         [](int x, int) { return x < 1200 ? 0 : 1; },
         green,
         yellow},
    };
    f.thumbnailsIn(folder.path());
    const auto halvesShow = [](const QImage& seen, const QColor& left, const QColor& right) {
        const int w = seen.width();
        const int h = seen.height();
        const QImage leftPart = seen.copy(w / 8, h / 4, w / 4, h / 2);
        const QImage rightPart = seen.copy(w * 5 / 8, h / 4, w / 4, h / 2);
        const int wanted = leftPart.width() * leftPart.height() * 9 / 10;
        return pixelsNear(leftPart, left, 30) >= wanted && pixelsNear(rightPart, right, 30) >= wanted;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        path =
            folder.write(QString::fromLatin1(c.name) + ".png", palettePng(2400, 1350, 1, c.palette, c.index));
        // The thumbnail as the import makes it.
        const auto look = LibraryThumbnails::lookAtPicture(path);
        ASSERT_TRUE(look);
        QFile::remove(folder.file("0000000000a1.jpg"));
        LibraryThumbnails::writeStaged(look->picture, folder.file("0000000000a1.jpg"));
        f.model.setThumbnailGeneration(f.model.thumbnailGeneration() + 1);

        Thumbnail* card = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            for (Thumbnail* view : root()->currentPage()->findChildren<Thumbnail*>())
                if (view->item().id == "0000000000a1" && view->isVisible() && view->hasPicture())
                    card = view;
            return card != nullptr;
        }));
        EXPECT_TRUE(halvesShow(seenOnScreen(card), c.left, c.right));

        WallpaperPage* page = openPage();
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(halvesShow(seenOnScreen(page->picture()), c.left, c.right));

        CropTrimEditor* editor = openCropEditor(page);
        ASSERT_NE(editor, nullptr);
        const QImage canvas = seenOnScreen(editor->canvas());
        ASSERT_FALSE(canvas.isNull());
        EXPECT_TRUE(halvesShow(canvas.copy(editor->canvas()->pictureBox().toRect()), c.left, c.right));
        ASSERT_TRUE(ScreenReader::pressKey("Escape"));
        ASSERT_TRUE(waitUntil([&] { return !window->findChild<CropTrimEditor*>() || !editor->isVisible(); }));
        root()->showPage(Page::library);
    }
}

// A clip's page, whose columns are taller than the window, at every window width from 900 to 1000 pixels:
// the arrangement is chosen from the width left beside the page's scroll bar, so it never scrolls sideways.
TEST(WallpaperPageArrangement, TheClipsPageNeverScrollsSideways)
{
    ModelFixture f;
    f.item("0000000000c1", WallpaperKind::video, "clip.mp4", "Waves").screen("s1", "Left", true);
    MainWindow window(f.model, f.services, false);
    window.bringToFront();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.rootView()->openItem(QStringLiteral("0000000000c1"));
    auto* page = qobject_cast<WallpaperPage*>(window.rootView()->currentPage());
    ASSERT_NE(page, nullptr);
    auto* scroll = page->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    bool sawBoth[2] = {false, false};
    for (int width = 900; width <= 1000; ++width) {
        SCOPED_TRACE(width);
        window.resize(width, window.height());
        ASSERT_TRUE(waitUntil([&] { return window.width() == width; }));
        // The page's layouts and its scroll area follow the new width.
        for (int turn = 0; turn < 3; ++turn)
            QApplication::processEvents();
        // The page is taller than the window here, so its scroll bar is up.
        EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
        EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible())
            << "scrolls sideways by " << scroll->horizontalScrollBar()->maximum()
            << (page->sideBySide() ? ", side by side" : ", one above the other");
        sawBoth[page->sideBySide()] = true;
    }
    // The band crosses the point where the columns go side by side.
    EXPECT_TRUE(sawBoth[0] && sawBoth[1]);
}

// Apply pressed from the keyboard turns off once the screens show the item: the focus stays where Apply
// was, ringed there, so the next Return or Space sends nothing, and Tab goes on to the next button, not
// round to the start.
TEST_F(WallpaperPageInWindow, ApplyFromTheKeyboardKeepsTheFocusWhereItWas)
{
    WallpaperPage* page = openPage();
    ASSERT_NE(page, nullptr);
    auto* title = byId<QLineEdit>(page, "detail.title");
    auto* apply = byId<QPushButton>(page, "detail.apply");
    auto* reveal = byId<QPushButton>(page, "detail.reveal");
    ASSERT_TRUE(title && apply && reveal);
    QTest::mouseClick(title, Qt::LeftButton, {}, title->rect().center());
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == title; }));
    ASSERT_TRUE(ScreenReader::pressKey("Tab"));
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == apply; }));
    const QColor ring = ButtonColours::focusRing(apply->palette());
    const int ringedBefore = pixelsNear(seenOnScreen(apply), ring, 40);
    ASSERT_GT(ringedBefore, 0);

    ASSERT_TRUE(ScreenReader::pressKey("space"));
    ASSERT_TRUE(waitUntil([&] { return f.actions.named("show").size() == 1; }));
    // The application shows it on every screen, so Apply would do nothing now.
    f.model.setShowingItemID(QStringLiteral("0000000000a1"));
    ASSERT_TRUE(waitUntil([&] { return !apply->isEnabled(); }));
    QApplication::processEvents();
    QWidget* focused = QApplication::focusWidget();
    ASSERT_TRUE(focused && page->isAncestorOf(focused)) << nameOf(focused);
    EXPECT_NE(focused, reveal);
    EXPECT_GE(pixelsNear(seenOnScreen(apply), ring, 40), ringedBefore / 2)
        << "the focus shows where Apply was";

    f.actions.clear();
    for (const char* key : {"Return", "space", "Tab"})
        ASSERT_TRUE(ScreenReader::pressKey(key)) << key;
    // The keys come in order: once Tab has moved the focus, Return and Space have been handled.
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() != focused; }));
    EXPECT_EQ(QApplication::focusWidget(), reveal) << nameOf(QApplication::focusWidget());
    EXPECT_TRUE(f.actions.calls.empty()) << f.actions.calls.front().name.toStdString();
    EXPECT_EQ(apply->text(), "On your desktop");
}

}
