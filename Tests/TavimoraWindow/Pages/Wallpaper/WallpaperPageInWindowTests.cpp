#include "Controls/Badge.h"
#include "Controls/Theme.h"
#include "Lookup.h"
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
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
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
    WallpaperPage* openPage()
    {
        root()->openItem(QStringLiteral("0000000000a1"));
        auto* page = qobject_cast<WallpaperPage*>(root()->currentPage());
        if (page && !waitUntil([&] { return page->picture()->hasPicture(); }))
            return nullptr;
        return page;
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
    auto* open = byId<QPushButton>(page, "detail.crop");
    ASSERT_NE(open, nullptr);
    open->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == open; }));
    ASSERT_TRUE(ScreenReader::pressKey("Return"));
    CropTrimEditor* editor = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        editor = window->findChild<CropTrimEditor*>();
        return editor && editor->isVisible() && !editor->frame().isNull();
    }));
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
}
