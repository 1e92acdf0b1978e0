/*
 * Builds pages of the window in various states and sizes and looks for word-wrapped labels that
 * were given less height than their text needs. Each case supplies a size and a function that may
 * adjust the model before it creates the page. The loop shows the page, waits for its layout, and
 * collects a description of each clipped label, so one failure lists them all.
 */
#include "Library/LibraryItem.h"
#include "ModelFixture.h"
#include "Pages/Browse/BrowsePage.h"
#include "Pages/Library/LibraryPage.h"
#include "Pages/Playlists/PlaylistsPage.h"
#include "Pages/Screens/ScreensPage.h"
#include "Pages/Settings/SettingsPage.h"
#include "Pages/Wallpaper/WallpaperPage.h"
#include "Shell/WelcomeSheet.h"
#include "Screenshots.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tavimora::test {

namespace {

// Word-wrapped labels shown shorter than their text needs at the width they were given.
QStringList clippedLabels(QWidget* page)
{
    QStringList clipped;
    for (QLabel* label : page->findChildren<QLabel*>()) {
        // Labels that are hidden, empty or do not wrap cannot lose a wrapped line, and a hidden
        // one may never have been given its real size.
        if (!label->wordWrap() || !label->isVisibleTo(page) || label->text().isEmpty())
            continue;
        // Asked for at the width the label really has, since a narrower label wraps into more
        // lines and needs more height.
        const int needed = label->heightForWidth(label->width());
        if (label->height() < needed)
            clipped << QStringLiteral("%1 \"%2\": %3 high at %4 wide, needs %5")
                           .arg(label->objectName(), label->text().left(40))
                           .arg(label->height())
                           .arg(label->width())
                           .arg(needed);
    }
    return clipped;
}

// The function runs once the fixture holds its two items, so it can add to the model or replace
// what is there. The page it returns belongs to the caller.
struct Case
{
    const char* name;
    QSize size;
    std::function<QWidget*(ModelFixture&)> make;
};

}

TEST(WrappedLabels, EveryPageShowsAllTheLinesOfItsWrappedLabels)
{
    // The playlist case below repeats this id as text, so the two must stay the same.
    const QString video = QStringLiteral("0000000000b1");
    const QString image = QStringLiteral("0000000000c1");
    const Case cases[] = {
        {"playlists, no playlists", {900, 680},
         [](ModelFixture& f) { return new PlaylistsPage(f.model, f.services); }},
        {"playlists, one playlist", {900, 680},
         [](ModelFixture& f) {
             f.playlist("Evenings", {"0000000000b1"});
             return new PlaylistsPage(f.model, f.services);
         }},
        {"video item, wide", {1000, 700},
         [video](ModelFixture& f) { return new WallpaperPage(f.model, f.services, video, [] {}); }},
        {"video item, narrow", {640, 700},
         [video](ModelFixture& f) { return new WallpaperPage(f.model, f.services, video, [] {}); }},
        {"image item with an upscale offer, wide", {1000, 700},
         [image](ModelFixture& f) {
             // A long offer text makes the note wrap, which is the condition under test. It has to
             // be in place before the page is built and asks for it.
             f.model.upscaleOffer = [](const LibraryItem&) {
                 return AppModel::UpscaleOffer{
                     true, true,
                     QStringLiteral("About 40 seconds on this computer; the copy takes 24 MB. It is rebuilt "
                                    "when the crop changes.")};
             };
             return new WallpaperPage(f.model, f.services, image, [] {});
         }},
        {"browse, closed", {900, 680}, [](ModelFixture& f) { return new BrowsePage(f.model, f.services); }},
        {"screens", {900, 680},
         [](ModelFixture& f) {
             f.screen("s1", "Left", true).screen("s2", "Right");
             return new ScreensPage(f.model, f.services);
         }},
        {"settings", {900, 680}, [](ModelFixture& f) { return new SettingsPage(f.model, f.services); }},
        // The narrowest page area: the smallest window beside the widest sidebar.
        {"settings, narrowest", {600, 560}, [](ModelFixture& f) { return new SettingsPage(f.model, f.services); }},
        {"library", {900, 680}, [](ModelFixture& f) { return new LibraryPage(f.model, f.services); }},
        {"library, empty", {900, 680},
         [](ModelFixture& f) {
             // Takes out the two items the loop adds for every case.
             f.model.setItems({});
             return new LibraryPage(f.model, f.services);
         }},
        {"welcome", {560, 520}, [](ModelFixture&) { return new WelcomeSheet(std::nullopt); }},
    };
    for (const Case& c : cases) {
        // A new model for each case keeps one case's playlists, screens or offer out of the next.
        // It is declared before the page, so the page is destroyed first.
        ModelFixture f;
        f.item(video, WallpaperKind::video, "clip.mp4", "Clip").item(image, WallpaperKind::image, "still.png", "Still");
        std::unique_ptr<QWidget> page(c.make(f));
        page->resize(c.size);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get())) << c.name;
        // Gives layouts that are still pending after the window appears time to settle; heights
        // read too early could be out of date.
        QTest::qWait(50);
        // Comparing the joined list with an empty text makes a failure print each clipped label
        // with its sizes.
        EXPECT_EQ(clippedLabels(page.get()).join("\n").toStdString(), "") << c.name;
        // The difference of the two addresses is the case's index, which keeps the file names
        // apart. It works because the loop variable is a reference into the array and not a copy.
        saveGrabOnFailure(*page, QStringLiteral("wrapped-%1").arg(&c - cases));
    }
}

}
