/*
 * Checks a wallpaper page on its own, without a main window, against a real model and a recorder
 * of the actions it sends. A test opens one item's page through the fixture, works it with Qt's
 * simulated mouse and keys, then reads the widgets by object name and the calls recorded. The test
 * plays the application's part itself: it republishes the item list, and the page must follow.
 * What follows at once is checked directly, while closing dialogs and layout changes are waited
 * for.
 */
#include "Controls/Badge.h"
#include "Controls/Theme.h"
#include "Model/AppModel.h"
#include "Pages/Wallpaper/CropCanvas.h"
#include "Pages/Wallpaper/CropTrimEditor.h"
#include "Pages/Wallpaper/WallpaperPage.h"
#include "RecordingActions.h"
#include "Shell/WindowServices.h"
#include "TestSupport.h"
#include "Screenshots.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace tavimora::test {

namespace {

// The id goes into the path and the fifth argument, so makeItem("a1", image, "a.png", "Dunes") has
// the path "items/a1/a.png" and "a1-sha". The extension of `file` counts: the Apply test uses it
// to get a video that cannot be played.
LibraryItem makeItem(const QString& id, WallpaperKind kind, const QString& file, const QString& title)
{
    return LibraryItem(id, kind, "items/" + id + "/" + file, title, id + "-sha");
}

// The page is built on the model, the services and a callback that holds `this`. It is declared
// last so that it is destroyed first, while everything it refers to is still alive.
struct PageFixture
{
    AppModel model;
    RecordingActions actions;
    WindowServices services;
    QList<QUrl> opened;
    int backs = 0;
    std::unique_ptr<WallpaperPage> page;

    // The model keeps a pointer to `actions` and the lambda keeps `this`, so the fixture has to
    // stay where it was built. Two screens are needed to tell "shown on one" from "shown on all".
    PageFixture()
    {
        model.setActions(&actions);
        services.openUrl = [this](const QUrl& url) { opened.append(url); };
        model.setScreens({{"s1", "One", 1920, 1080, true, 0, 0}, {"s2", "Two", 1920, 1080, false, 1920, 0}});
    }
    // The item is in the model before the page is made, because the page is given only its id.
    // Model state set before this call is what the page first shows; a later change tests how it
    // follows.
    void open(const LibraryItem& item, int width = 1100)
    {
        QList<LibraryItem> items = model.items();
        items.append(item);
        model.setItems(items);
        page = std::make_unique<WallpaperPage>(model, services, item.id, [this] { ++backs; });
        page->resize(width, 900);
        page->show();
        // One short turn of the event loop lets the show and layout events through before a test
        // looks at the widgets.
        QTest::qWait(1);
    }
    // Replaces the item with the same id and publishes the whole list again, as the application
    // would after a change. An unknown id changes no item, but the list is still published.
    void store(const LibraryItem& item)
    {
        QList<LibraryItem> items = model.items();
        for (LibraryItem& i : items)
            if (i.id == item.id)
                i = item;
        model.setItems(items);
    }
    // Null when no child has that name, and also when the child that has it is not a T.
    template <typename T = QWidget>
    T* find(const QString& id) const
    {
        return page->findChild<T*>(id);
    }
    // Visibility is asked relative to the page, so the answer does not depend on the window being
    // on screen. A widget that does not exist counts as not shown, just like a hidden one.
    bool shown(const QString& id) const
    {
        QWidget* w = find(id);
        return w && w->isVisibleTo(page.get());
    }
};

}

TEST(WallpaperPage, ReturnInTheTitleSendsOnlyARealChangeAndTheFieldFollowsTheStore)
{
    PageFixture f;
    f.open(makeItem("a1", WallpaperKind::image, "a.png", "Dunes"));
    auto* title = f.find<QLineEdit>("detail.title");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), "Dunes");

    QTest::keyClick(title, Qt::Key_Return); // unchanged
    title->selectAll();
    QTest::keyClicks(title, "   ");
    QTest::keyClick(title, Qt::Key_Return); // blank: reverts
    EXPECT_EQ(title->text(), "Dunes");
    // Covers both presses of Return above, the unchanged title and the blank one.
    EXPECT_EQ(f.actions.count("update"), 0);

    title->selectAll();
    QTest::keyClicks(title, " Dunes at dusk ");
    QTest::keyClick(title, Qt::Key_Return);
    ASSERT_EQ(f.actions.count("update"), 1);
    const LibraryItem sent = f.actions.named("update")[0].arg<LibraryItem>(0);
    EXPECT_EQ(sent.title, " Dunes at dusk "); // as typed; the application trims it
    LibraryItem expected = *f.model.item("a1");
    expected.title = " Dunes at dusk ";
    // Compares the whole item, so a title edit that also altered another field would fail here.
    EXPECT_TRUE(sent.sameFieldsAs(expected));

    // The stored, trimmed title comes back into the field.
    LibraryItem stored = *f.model.item("a1");
    stored.title = "Dunes at dusk";
    f.store(stored);
    EXPECT_EQ(title->text(), "Dunes at dusk");

    // Typing and leaving without Return sends nothing.
    title->selectAll();
    QTest::keyClicks(title, "Half typed");
    // Destroying the page with an unsent edit in the field stands for leaving it. The count stays
    // at the 1 sent earlier.
    f.page.reset();
    EXPECT_EQ(f.actions.count("update"), 1);
}

// Each row sets what the screens show before the page opens, then checks Apply's text, whether it
// can be pressed, and the badges.
TEST(WallpaperPage, ApplyFollowsWhatTheScreensShow)
{
    struct Case
    {
        const char* what;
        QString file;
        bool missing;
        // The item shown on all screens at once; with nullopt, `byScreen` alone says what shows
        // where.
        std::optional<QString> everywhere;
        AppModel::StringMap byScreen;
        bool playlist;
        QString text;
        bool enabled;
        bool onScreenBadge;
    };
    // With s1 on "v1" and s2 on "other", the text already says "On your desktop", but Apply stays
    // on because s2 would still change. With both on "v1" it turns off. A running playlist keeps
    // it on even when every screen shows the item.
    const Case cases[] = {
        {"not shown", "a.mp4", false, std::nullopt, {}, false, "Apply", true, false},
        {"one screen of two", "a.mp4", false, std::nullopt, {{"s1", "v1"}, {"s2", "other"}}, false,
         "On your desktop", true, true},
        {"every screen", "a.mp4", false, QString("v1"), {}, false, "On your desktop", false, true},
        {"every screen, playlist", "a.mp4", false, QString("v1"), {}, true, "On your desktop", true, true},
        {"both screens by name", "a.mp4", false, std::nullopt, {{"s1", "v1"}, {"s2", "v1"}}, false,
         "On your desktop", false, true},
        {"missing file", "a.mp4", true, std::nullopt, {}, false, "Apply", false, false},
        {"not playable here", "a.mkv", false, std::nullopt, {}, false, "Apply", false, false},
    };
    for (const Case& c : cases) {
        // A new fixture for each row, so no recorded call or screen state carries over to the
        // next.
        PageFixture f;
        LibraryItem item = makeItem("v1", WallpaperKind::video, c.file, "Clip");
        item.missing = c.missing;
        f.model.setShowingItemID(c.everywhere);
        f.model.setShowingByScreen(c.byScreen);
        f.model.setPlaylistRunning(c.playlist);
        f.open(item);
        auto* apply = f.find<QPushButton>("detail.apply");
        EXPECT_EQ(apply->text(), c.text) << c.what;
        EXPECT_EQ(apply->isEnabled(), c.enabled) << c.what;
        // Looks for a badge by its text and counts only those visible within the page, so a hidden
        // badge with the right text does not pass.
        auto badge = [&](const QString& text) {
            for (Badge* b : f.page->findChildren<Badge*>())
                if (b->text() == text && b->isVisibleTo(f.page.get()))
                    return true;
            return false;
        };
        EXPECT_EQ(badge("ON SCREEN"), c.onScreenBadge) << c.what;
        EXPECT_EQ(badge("FILE MISSING"), c.missing) << c.what;
        EXPECT_TRUE(badge("VIDEO")) << c.what;
        if (c.enabled) {
            QTest::mouseClick(apply, Qt::LeftButton);
            EXPECT_EQ(f.actions.named("show").at(0).arg<QString>(0), "v1") << c.what;
        }
    }
}

TEST(WallpaperPage, SourcePageOnlyForWebAddressesAndTheFactsAsPlainText)
{
    PageFixture f;
    // Title and author carry markup and an ampersand, so a label that read them as rich text would
    // show something else.
    LibraryItem item = makeItem("w1", WallpaperKind::image, "a.png", "<b>Bold</b> & co");
    item.sourceURL = "https://example.org/photo";
    item.author = "<i>Ann</i>";
    f.open(item);
    ASSERT_TRUE(f.shown("detail.source"));
    QTest::mouseClick(f.find<QPushButton>("detail.source"), Qt::LeftButton);
    EXPECT_EQ(f.opened, QList<QUrl>{QUrl("https://example.org/photo")});
    auto* author = f.find<QLabel>("detail.info.Author");
    ASSERT_TRUE(author);
    EXPECT_EQ(author->textFormat(), Qt::PlainText);
    EXPECT_EQ(author->text(), "<i>Ann</i>");
    EXPECT_EQ(f.find<QLabel>("detail.info.Stored at")->toolTip(), Theme::plainToolTip("/"));
    EXPECT_EQ(f.find<QLabel>("detail.info.Source")->text(), "Your files");
    EXPECT_EQ(f.find<QLabel>("detail.info.Licence")->text(), "See source page");
    EXPECT_FALSE(f.find<QLabel>("detail.info.Label"));
    // The facts grid, names and values, in the callout font.
    const qreal callout = Theme::calloutFont().pointSizeF();
    // If the callout size equalled the application's default, the size checks below would pass
    // even for labels that never got the callout font.
    ASSERT_NE(callout, QApplication::font().pointSizeF());
    EXPECT_EQ(author->font().pointSizeF(), callout);
    // The name labels are found by their text among the labels that share the author value's
    // parent.
    for (QLabel* label : author->parentWidget()->findChildren<QLabel*>())
        if (label->text() == "Author" || label->text() == "Source")
            EXPECT_EQ(label->font().pointSizeF(), callout) << label->text().toStdString();

    // A file address is not a web address, so the button has to go as soon as the item is stored
    // with it.
    item.sourceURL = "file:///etc/passwd";
    f.store(item);
    EXPECT_FALSE(f.shown("detail.source"));
}

TEST(WallpaperPage, RemovalAsksWithThePlainTitleThenSendsAndGoesBack)
{
    PageFixture f;
    f.open(makeItem("r1", WallpaperKind::image, "a.png", "<b>Tide</b> & Co"));
    QTest::mouseClick(f.find<QPushButton>("detail.remove"), Qt::LeftButton);
    // The click returns with the question still open, so the test can read it and press its
    // buttons.
    QMessageBox* confirm = f.page->removeConfirmation();
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->textFormat(), Qt::PlainText);
    EXPECT_EQ(confirm->text(), "Remove <b>Tide</b> & Co?");
    EXPECT_EQ(confirm->informativeText(),
              "Tavimora's copy is deleted. The file you imported it from is not touched.");

    // Dismissed any other way: only closes.
    confirm->button(QMessageBox::Cancel)->click();
    // The box closes through the event loop, so its going is waited for. Cancel must neither send
    // nor go back.
    EXPECT_TRUE(waitUntil([&] { return !f.page->removeConfirmation(); }));
    EXPECT_EQ(f.actions.count("remove"), 0);
    EXPECT_EQ(f.backs, 0);

    QTest::mouseClick(f.find<QPushButton>("detail.remove"), Qt::LeftButton);
    auto* removeButton = f.page->removeConfirmation()->findChild<QAbstractButton*>("detail.removeConfirmed");
    ASSERT_TRUE(removeButton);
    removeButton->click();
    // The removal is recorded by the time the click returns, but going back may come a little
    // later and is waited for. The callback only counts, so the page stays usable for the next
    // part.
    EXPECT_EQ(f.actions.named("remove").at(0).arg<QString>(0), "r1");
    EXPECT_TRUE(waitUntil([&] { return f.backs == 1; }));

    // Without actions the page still closes.
    f.model.setActions(nullptr);
    QTest::mouseClick(f.find<QPushButton>("detail.remove"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return f.page->removeConfirmation() != nullptr; }));
    f.page->removeConfirmation()->findChild<QAbstractButton*>("detail.removeConfirmed")->click();
    EXPECT_TRUE(waitUntil([&] { return f.backs == 2; }));
}

TEST(WallpaperPage, FlashWarningAndAnItemRemovedElsewhere)
{
    PageFixture f;
    LibraryItem item = makeItem("f1", WallpaperKind::video, "a.mp4", "Strobe");
    f.open(item);
    EXPECT_FALSE(f.shown("detail.flashNote"));
    item.flashedAt = QDateTime::currentDateTimeUtc();
    item.flashPeakPerSecond = 6;
    f.store(item);
    ASSERT_TRUE(f.shown("detail.flashNote"));
    // Only the start of the text is compared, since the rest depends on the current date.
    EXPECT_TRUE(f.find<QLabel>("detail.flashNote")->text().startsWith("Seen to flash 6 times a second on "));
    QTest::mouseClick(f.find<QPushButton>("detail.checkAgain"), Qt::LeftButton);
    EXPECT_EQ(f.actions.named("checkAgain").at(0).arg<QString>(0), "f1");

    // With its item gone from the list, the page shows neither its Back button nor its title.
    f.model.setItems({});
    EXPECT_FALSE(f.shown("detail.back"));
    EXPECT_FALSE(f.shown("detail.title"));
}

TEST(WallpaperPage, TheCustomisationColumnGoesBelowWhenNarrow)
{
    PageFixture f;
    f.open(makeItem("n1", WallpaperKind::image, "a.png", "Wide"), 1100);
    // The window manager answers resizes in its own time.
    ASSERT_TRUE(waitUntil([&] { return f.page->width() == 1100; }));
    EXPECT_TRUE(f.page->sideBySide());
    QWidget* custom = f.find("detail.customisation");
    QWidget* title = f.find("detail.title");
    EXPECT_TRUE(waitUntil([&] {
        // The two widgets may have different parents, so both positions are mapped to the page
        // before they are compared. Side by side, the column starts more than 300 pixels to the
        // right of the title.
        return custom->mapTo(f.page.get(), QPoint()).x() > title->mapTo(f.page.get(), QPoint()).x() + 300;
    }));
    f.page->resize(700, 900);
    // The arrangement switches first and the widgets move when the layout runs, so each is waited
    // for separately.
    ASSERT_TRUE(waitUntil([&] { return !f.page->sideBySide(); }));
    EXPECT_TRUE(waitUntil([&] {
        return custom->mapTo(f.page.get(), QPoint()).y() > title->mapTo(f.page.get(), QPoint()).y();
    }));
    saveGrabOnFailure(*f.page, "wallpaper-page-narrow");
}

// Makes the same crop twice, once cancelled and once saved: only the saved one may send an update.
TEST(WallpaperPage, TheEditorSendsItsItemThroughThePageOrNothing)
{
    PageFixture f;
    TempFolder folder;
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    const QString path = folder.file("p.png");
    ASSERT_TRUE(picture.save(path));
    // Points the item at a real picture on disk, because its own path leads to no file the editor
    // could show.
    f.model.resolvePath = [path](const LibraryItem&) { return path; };
    f.open(makeItem("e1", WallpaperKind::image, "p.png", "Field"));

    QTest::mouseClick(f.find<QPushButton>("detail.crop"), Qt::LeftButton);
    ASSERT_TRUE(f.page->editor());
    EXPECT_EQ(f.page->editor()->windowModality(), Qt::WindowModal);
    // Shift+Left makes the crop narrower by 0.01 of the frame's width.
    QTest::keyClick(f.page->editor()->canvas(), Qt::Key_Left, Qt::ShiftModifier);
    QTest::mouseClick(f.page->editor()->findChild<QPushButton*>("crop.cancel"), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return !f.page->editor(); }));
    EXPECT_EQ(f.actions.count("update"), 0);

    QTest::mouseClick(f.find<QPushButton>("detail.crop"), Qt::LeftButton);
    ASSERT_TRUE(f.page->editor());
    QTest::keyClick(f.page->editor()->canvas(), Qt::Key_Left, Qt::ShiftModifier);
    QTest::mouseClick(f.page->editor()->findChild<QPushButton*>("crop.save"), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return !f.page->editor(); }));
    ASSERT_EQ(f.actions.count("update"), 1);
    const LibraryItem sent = f.actions.named("update")[0].arg<LibraryItem>(0);
    ASSERT_TRUE(sent.crop);
    // One step from the full width, 1 − 0.01 = 0.99. A crop kept from the cancelled round would
    // give 0.98.
    EXPECT_NEAR(sent.crop->width, 0.99, 1e-9);
    EXPECT_EQ(sent.title, "Field");
}

// The editor may stay open while the item changes elsewhere. Saving must merge its crop and trim
// into the item as stored at that moment, not send back the copy it was opened with.
TEST(WallpaperPage, SavingTheEditorChangesOnlyTheCropAndTrimOfTheItemAsStoredThen)
{
    PageFixture f;
    TempFolder folder;
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    const QString path = folder.file("p.png");
    ASSERT_TRUE(picture.save(path));
    f.model.resolvePath = [path](const LibraryItem&) { return path; };
    f.open(makeItem("e1", WallpaperKind::image, "p.png", "Field"));

    QTest::mouseClick(f.find<QPushButton>("detail.crop"), Qt::LeftButton);
    ASSERT_TRUE(f.page->editor());
    // While the editor is open the application turns on the upscale and records a flash.
    LibraryItem later = *f.model.item("e1");
    later.upscaleEnabled = true;
    // A fixed moment, so the value sent can be compared exactly.
    later.flashedAt = QDateTime(QDate(2026, 5, 1), QTime(10, 0), Qt::UTC);
    later.mirrorVertical = true;
    f.store(later);

    QTest::mouseClick(f.page->editor()->findChild<QPushButton*>("crop.save"), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return !f.page->editor(); }));
    ASSERT_EQ(f.actions.count("update"), 1);
    const LibraryItem sent = f.actions.named("update")[0].arg<LibraryItem>(0);
    EXPECT_TRUE(sent.upscaleEnabled);
    EXPECT_EQ(sent.flashedAt, later.flashedAt);
    EXPECT_TRUE(sent.mirrorVertical);
    // The crop was never touched, so the item is sent without one, not with a crop of the full
    // frame.
    EXPECT_FALSE(sent.crop);

    // An item removed while the editor is open is not sent back.
    f.actions.clear();
    QTest::mouseClick(f.find<QPushButton>("detail.crop"), Qt::LeftButton);
    ASSERT_TRUE(f.page->editor());
    // Removing the item may close and delete the editor. The guarded pointer then turns null and
    // the press on Save is skipped; either way nothing may be sent.
    const QPointer<CropTrimEditor> editor = f.page->editor();
    f.model.setItems({});
    if (editor)
        QTest::mouseClick(editor->findChild<QPushButton*>("crop.save"), Qt::LeftButton);
    // There is no event to wait for when nothing should happen, so queued work gets a moment to
    // run before the count is read.
    pump(10);
    EXPECT_EQ(f.actions.count("update"), 0);
}

}
