// What the window opens on small and scaled screens with a panel along their bottom, under openbox: the
// crop and trim sheet and the welcome sheet lie in the work area with their buttons and rows shown whole
// (where the screen is too low for all of them, the body scrolls to each control the keyboard reaches),
// and the browse page's web view keeps its whole frame at the window's least size; the resolution question
// opens with its chosen row in the list's view.
#include "Desk.h"
#include "FitChecks.h"
#include "LoopbackBrowser.h"
#include "Lookup.h"
#include "ModelFixture.h"
#include "OwnXvfb.h"
#include "Pages/Wallpaper/CropCanvas.h"
#include "Pages/Wallpaper/CropTrimEditor.h"
#include "RecordingActions.h"
#include "ScreenReader.h"
#include "Screenshots.h"
#include "Shell/MainWindow.h"
#include "Shell/RootView.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <memory>
#include <tuple>

namespace tavimora::test {

namespace {

// The sheet's body scrolls only up and down: nothing is wider than the sheet.
::testing::AssertionResult noSidewaysScroll(QDialog* sheet)
{
    auto* body = findById<QScrollArea>(sheet, "sheet.body");
    if (!body)
        return ::testing::AssertionFailure() << nameOf(sheet) << " has no scrolling body";
    if (body->horizontalScrollBar()->isVisible())
        return ::testing::AssertionFailure()
               << nameOf(sheet) << "'s body scrolls sideways: its content is " << body->widget()->width()
               << " wide in " << body->viewport()->width();
    return ::testing::AssertionSuccess();
}

void checkCropSheet(OpenWindow& f, const LibraryItem& item, const QString& path)
{
    f.model.resolvePath = [path](const LibraryItem&) { return path; };
    QList<bool> answers;
    auto* editor = new CropTrimEditor(
        item, f.model, f.services, [&answers](std::optional<LibraryItem> r) { answers << r.has_value(); },
        f.window->rootView());
    const std::unique_ptr<CropTrimEditor> owned(editor);
    bool loaded = false;
    QObject::connect(editor, &CropTrimEditor::loaded, [&loaded] { loaded = true; });
    editor->open();
    ASSERT_TRUE(waitUntil([&] { return loaded; }, 20000));
    ASSERT_TRUE(framedWithin(editor, f.area));

    QList<QWidget*> controls{byId(editor, "crop.save"),    byId(editor, "crop.cancel"),
                             byId(editor, "crop.whole"),   byId(editor, "crop.aspect"),
                             byId(editor, "crop.summary"), labelWithText(editor, "Shape")};
    if (item.kind == WallpaperKind::video)
        controls << labelWithText(editor, "Loop") << byId(editor, "trim.whole") << byId(editor, "trim.loop")
                 << labelWithText(editor, "Starts at") << byId(editor, "trim.start")
                 << byId(editor, "trim.start.value") << labelWithText(editor, "Loops back at")
                 << byId(editor, "trim.end") << byId(editor, "trim.end.value")
                 << byId(editor, "trim.showing");
    // The buttons below the body, always.
    for (QWidget* control : controls.mid(0, 2))
        EXPECT_TRUE(shownWhole(control, f.area));
    if (allInView()) {
        for (QWidget* control : controls)
            EXPECT_TRUE(shownWhole(control, f.area));
        // The canvas gives way, no further than a box that still takes a drag.
        EXPECT_TRUE(shownWhole(editor->canvas(), f.area));
        EXPECT_GE(editor->canvas()->height(), CropCanvas::kLeast.height());
    }
    const ScreenShot shot = ScreenShot::of(editor);
    EXPECT_TRUE(shot.ok()) << shot.describe().toStdString();
    EXPECT_TRUE(noSidewaysScroll(editor));
    EXPECT_TRUE(everyStopShown(editor, f.area));
    if (::testing::Test::HasFailure())
        saveGrabOnFailure(*editor, QStringLiteral("crop-sheet-fit"));

    // Return still saves from the buttons' row.
    byId(editor, "crop.save")->setFocus();
    ASSERT_TRUE(ScreenReader::pressKey("Return"));
    EXPECT_TRUE(waitUntil([&] { return answers == QList<bool>{true}; }));
}

}

TEST(SheetFit, CropAndTrimSheetForAClipAndAPicture)
{
    if (!isChildRun()) {
        onEachDisplay(QStringLiteral("SheetFit.CropAndTrimSheetForAClipAndAPicture"));
        return;
    }
    OpenWindow f;
    ASSERT_NO_FATAL_FAILURE(f.open());
    TempFolder folder;
    const QString clip = folder.path() + "/clip.mp4";
    ASSERT_TRUE(makeMedia(
        clip, {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-t", "2", "-pix_fmt", "yuv420p"}));
    const QString picture = folder.path() + "/picture.png";
    QImage still(400, 300, QImage::Format_RGB32);
    still.fill(Qt::darkCyan);
    ASSERT_TRUE(still.save(picture));
    for (auto [kind, path, size] : {std::tuple{WallpaperKind::video, clip, QSize(320, 180)},
                                    std::tuple{WallpaperKind::image, picture, QSize(400, 300)}}) {
        SCOPED_TRACE(kind == WallpaperKind::video ? "a clip" : "a picture");
        LibraryItem item = makeItem("0000000000c1", kind, QFileInfo(path).fileName(), "Edited");
        item.width = size.width();
        item.height = size.height();
        checkCropSheet(f, item, path);
    }
}

TEST(SheetFit, WelcomeSheet)
{
    if (!isChildRun()) {
        onEachDisplay(QStringLiteral("SheetFit.WelcomeSheet"));
        return;
    }
    OpenWindow f;
    // With its picture, as the application ships it.
    f.services.emptyPicturePath = [] {
        return std::optional<QString>(
            QStringLiteral(TAVIMORA_BINARY_DIR "/Sources/tavimora/tavimora-empty.jpg"));
    };
    f.model.setShowWelcome(true);
    ASSERT_NO_FATAL_FAILURE(f.open());
    RootView* root = f.window->rootView();
    ASSERT_TRUE(waitUntil([&] { return root->welcomeSheet() && root->welcomeSheet()->isVisible(); }));
    QDialog* sheet = root->welcomeSheet();
    ASSERT_TRUE(framedWithin(sheet, f.area));
    EXPECT_TRUE(shownWhole(byId(sheet, "welcome.picture"), f.area) || !allInView());

    for (const char* id : {"welcome.ok", "welcome.review"})
        EXPECT_TRUE(shownWhole(byId(sheet, id), f.area));
    const QList<QLabel*> rules = sheet->findChildren<QLabel*>("welcome.rule");
    EXPECT_EQ(rules.size(), 3);
    for (QLabel* rule : rules) {
        // Every line whole: the label as high as its text needs at its width, one line at least.
        EXPECT_GE(rule->height(), rule->fontMetrics().height()) << nameOf(rule);
        EXPECT_GE(rule->height(), rule->heightForWidth(rule->width())) << nameOf(rule);
        if (allInView())
            EXPECT_TRUE(shownWhole(rule, f.area));
    }
    const ScreenShot shot = ScreenShot::of(sheet);
    EXPECT_TRUE(shot.ok()) << shot.describe().toStdString();
    EXPECT_TRUE(noSidewaysScroll(sheet));
    EXPECT_TRUE(everyStopShown(sheet, f.area));
    // With the focus on a button, Page Down brings the last line into view.
    QLabel* last = labelWithText(sheet, "Drop a picture or a clip anywhere in the window to begin.");
    for (int press = 0; press < 10 && !shownWhole(last, f.area); ++press) {
        ASSERT_TRUE(ScreenReader::pressKey("Next"));
        waitUntil([&] { return bool(shownWhole(last, f.area)); }, 500);
    }
    EXPECT_TRUE(shownWhole(last, f.area));
    EXPECT_TRUE(shownWhole(byId(sheet, "welcome.ok"), f.area));
    if (::testing::Test::HasFailure())
        saveGrabOnFailure(*sheet, QStringLiteral("welcome-fit"));
    ASSERT_TRUE(ScreenReader::pressKey("Return"));
    EXPECT_TRUE(waitUntil([&] { return root->welcomeSheet() == nullptr; }));
    EXPECT_EQ(f.actions.count("dismissWelcome"), 1);
}

TEST(SheetFit, BrowsePageAtTheWindowsLeastSize)
{
    if (!isChildRun()) {
        onEachDisplay(QStringLiteral("SheetFit.BrowsePageAtTheWindowsLeastSize"));
        return;
    }
    OpenWindow f;
    auto* browser = new LoopbackBrowser;
    f.model.setBrowser(browser);
    ASSERT_NO_FATAL_FAILURE(f.open());
    f.window->rootView()->showPage(Page::browse);
    auto* open = byId<QPushButton>(f.window.get(), "browser.open");
    ASSERT_NE(open, nullptr);
    QTest::mouseClick(open, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return browser->shows("/home"); }, 20000));

    f.window->resize(f.window->minimumSize());
    ASSERT_TRUE(waitUntil([&] { return f.window->size() == f.window->minimumSize(); }));
    ASSERT_TRUE(framedWithin(f.window.get(), f.area));
    QWidget* frame = byId(f.window.get(), "browser.frame");
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(waitUntil([&] { return shownWhole(frame, f.area); })) << shownWhole(frame, f.area).message();
    // The view fills the frame and nothing past it.
    EXPECT_EQ(browser->webView()->geometry(), frame->rect());
    const ScreenShot shot = ScreenShot::of(f.window.get());
    EXPECT_TRUE(shot.ok()) << shot.describe().toStdString();
    if (::testing::Test::HasFailure())
        saveGrabOnFailure(*f.window, QStringLiteral("browse-fit"));
}

// On a computer that decodes H.264 only, with the list's "may be incomplete" note: the rows above 1080p
// carry a warning each, so the chosen 1080p row lies far down the list. It opens in the list's view, and
// Download fetches it.
TEST(SheetFit, ResolutionQuestionOpensWithItsChosenRowInView)
{
    if (!isChildRun()) {
        onEachDisplay(QStringLiteral("SheetFit.ResolutionQuestionOpensWithItsChosenRowInView"));
        return;
    }
    OpenWindow f;
    ASSERT_NO_FATAL_FAILURE(f.open());
    AppModel::Picker picker;
    picker.videoTitle = QStringLiteral("Waves");
    picker.subtitle = QStringLiteral("Waves \u2014 chosen for your 1920 \u00d7 1080 screen.");
    picker.mayBeIncomplete = true;
    for (const auto& [height, codec] : {std::pair{4320, "AV1"},
                                        {2160, "VP9"},
                                        {1440, "VP9"},
                                        {1080, "H.264"},
                                        {720, "H.264"},
                                        {480, "H.264"},
                                        {360, "H.264"},
                                        {240, "H.264"}}) {
        AppModel::PickerRow row;
        row.option.format.height = height;
        row.option.playable = height <= 1080;
        row.headline =
            QString::number(height) + QStringLiteral("p \u00b7 ") + codec + QStringLiteral(" \u00b7 30fps");
        row.advice = height > 1080 ? QStringLiteral("Sharper than your screens: a larger file for no gain.")
                                   : QStringLiteral("Matches your 1920 \u00d7 1080 screen.");
        row.size = QStringLiteral("about 40 MB");
        if (!row.option.playable)
            row.warning =
                QString::fromLatin1(codec) == "AV1"
                    ? QStringLiteral("This computer has no AV1 decoder. Pick a VP9 row, or 1080p or lower.")
                    : QStringLiteral("This computer cannot decode VP9. Pick 1080p or lower, which is "
                                     "H.264 and plays as it is.");
        picker.rows << row;
    }
    picker.preselectedHeight = 1080;
    f.model.editLink([&](AppModel::LinkImport& link) {
        link.phase = AppModel::LinkImport::Phase::choosing;
        link.picker = picker;
    });
    RootView* root = f.window->rootView();
    ASSERT_TRUE(waitUntil([&] { return root->resolutionSheet() && root->resolutionSheet()->isVisible(); }));
    QDialog* sheet = root->resolutionSheet();
    ASSERT_TRUE(framedWithin(sheet, f.area));
    auto* list = byId<QScrollArea>(sheet, "picker.rows");
    QWidget* chosen = byId(sheet, "picker.row.1080");
    ASSERT_NE(list, nullptr);
    ASSERT_NE(chosen, nullptr);
    // The list holds fewer rows than it has: it scrolls, and shows the chosen one whole.
    const auto inList = [&] {
        return list->viewport()->rect().contains(
            QRect(chosen->mapTo(list->viewport(), QPoint()), chosen->size()));
    };
    const ScreenShot shot = ScreenShot::of(sheet);
    EXPECT_TRUE(shot.ok()) << shot.describe().toStdString();
    EXPECT_GT(list->verticalScrollBar()->maximum(), 0) << "every row shows at once; the list was to scroll";
    EXPECT_TRUE(inList()) << "the chosen row at "
                          << rectText(QRect(chosen->mapTo(list->viewport(), QPoint()), chosen->size()))
                          << " lies outside the list's view " << rectText(list->viewport()->rect());
    if (allInView())
        EXPECT_TRUE(shownWhole(chosen, f.area));
    if (::testing::Test::HasFailure())
        saveGrabOnFailure(*sheet, QStringLiteral("resolution-chosen-row"));
    QTest::mouseClick(byId<QPushButton>(sheet, "picker.download"), Qt::LeftButton);
    ASSERT_EQ(f.actions.count("chooseResolution"), 1);
    EXPECT_EQ(f.actions.named("chooseResolution")[0].arg<std::optional<qint64>>(0), 1080);
}

}
