// The window and its sheets as a person meets them while a video wallpaper plays: what the screen shows
// (the framebuffer), what screenshot and screen-sharing programs capture (the root window) and what the
// widgets paint agree, and every sheet and message box holds the keyboard as soon as it shows, answering
// keys pressed through the X server (no focus set by the test).
#include "Shell/MainWindow.h"

#include "Lookup.h"
#include "ModelFixture.h"
#include "Pages/Wallpaper/CropTrimEditor.h"
#include "Pages/Wallpaper/WallpaperPage.h"
#include "PlayingWallpaper.h"
#include "ScreenReader.h"
#include "Shell/RootView.h"
#include "TestSupport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tavimora::test {

namespace {

class ScreenCapture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (ScreenReader::framebufferFolder().isEmpty())
            GTEST_SKIP() << "the display has no framebuffer files (run through tools/test)";
        ASSERT_TRUE(wallpaper.start()) << wallpaper.problem().toStdString();
    }

    PlayingWallpaper wallpaper;
};

QString who(const QWidget* widget)
{
    if (!widget)
        return QStringLiteral("nothing");
    return QStringLiteral("%1 '%2' (X window 0x%3)")
        .arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName())
        .arg(widget->internalWinId(), 0, 16);
}

// Waits until `sheet` is the application's active window and holds the X input focus.
::testing::AssertionResult holdsKeyboard(QWidget* sheet)
{
    if (!sheet)
        return ::testing::AssertionFailure() << "no sheet";
    const bool held = waitUntil(
        [&] {
            return sheet->isVisible() && QApplication::activeWindow() == sheet &&
                   ScreenReader::focusedXWindow() == quint32(sheet->winId());
        },
        5000);
    if (held)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the keyboard is not with " << who(sheet).toStdString() << ": the active window is "
           << who(QApplication::activeWindow()).toStdString() << ", the X focus is on window 0x"
           << QString::number(ScreenReader::focusedXWindow(), 16).toStdString();
}

// The main window as the application opens it, fronted and active.
struct OpenWindow : ModelFixture
{
    MainWindow window{model, services, false};

    explicit OpenWindow(bool welcome = false)
    {
        item("0000000000a1", WallpaperKind::image, "a.png", "Alpha");
        model.setShowWelcome(welcome);
        window.bringToFront();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    RootView* root() const { return window.rootView(); }
};

AppModel::Picker picker()
{
    AppModel::Picker question;
    question.videoTitle = "Waves";
    question.subtitle = "Pick the height to download.";
    for (int height : {1080, 720}) {
        AppModel::PickerRow row;
        row.option.format.height = height;
        row.option.playable = true;
        row.headline = QString::number(height) + "p";
        row.advice = "Sharp on most screens.";
        row.size = "12 MB";
        question.rows << row;
    }
    question.preselectedHeight = 720;
    return question;
}

}

TEST_F(ScreenCapture, MainWindowOnTwoPages)
{
    OpenWindow f;
    for (Page page : {Page::library, Page::settings}) {
        f.root()->showPage(page);
        const ScreenShot shot = ScreenShot::of(&f.window);
        EXPECT_TRUE(shot.ok()) << toString(page).toStdString() << "\n" << shot.describe().toStdString();
    }
    EXPECT_GT(wallpaper.frames(), 10);
}

// On a fresh start the welcome shows with the window: it is on top of it, holds the keys, and Escape or
// Return ends it (each recorded as the welcome dismissed once) and leaves the page as it was.
TEST_F(ScreenCapture, WelcomeSheetOnAFreshStartHoldsTheKeys)
{
    for (const char* key : {"Escape", "Return"}) {
        OpenWindow f(true);
        ASSERT_TRUE(waitUntil([&] { return f.root()->welcomeSheet() && f.root()->welcomeSheet()->isVisible(); }))
            << key;
        QDialog* sheet = f.root()->welcomeSheet();
        EXPECT_TRUE(holdsKeyboard(sheet)) << key;
        const ScreenShot shot = ScreenShot::of(sheet);
        EXPECT_TRUE(shot.ok()) << key << "\n" << shot.describe().toStdString();

        ASSERT_TRUE(ScreenReader::pressKey(key));
        EXPECT_TRUE(waitUntil([&] { return f.root()->welcomeSheet() == nullptr; })) << key;
        EXPECT_EQ(f.actions.count("dismissWelcome"), 1) << key;
        EXPECT_EQ(f.root()->page(), Page::library) << key;
    }
}

// The link import's questions: Return downloads the chosen height and Escape cancels the resolution
// sheet; the long-video sheet cancels on Escape and takes no Return (its "Fetch anyway" has no key).
TEST_F(ScreenCapture, LinkQuestionsHoldTheKeys)
{
    struct Case
    {
        bool longVideo;
        const char* key;
        QString call;
        QString arguments; // empty: nothing sent
    };
    const QList<Case> cases{{false, "Return", "chooseResolution", "720, false"},
                            {false, "Escape", "chooseResolution", "none, false"},
                            {true, "Escape", "confirmLongVideo", "false"},
                            {true, "Return", "confirmLongVideo", ""}};
    for (const Case& c : cases) {
        const std::string name = std::string(c.longVideo ? "long video, " : "resolution, ") + c.key;
        OpenWindow f;
        ASSERT_TRUE(holdsKeyboard(&f.window)) << name;
        f.model.editLink([&](AppModel::LinkImport& link) {
            if (c.longVideo)
                link.longVideo = AppModel::LongVideo{"Waves", "12:05"};
            else
                link.picker = picker();
        });
        QDialog* sheet = c.longVideo ? f.root()->longVideoSheet() : f.root()->resolutionSheet();
        ASSERT_NE(sheet, nullptr) << name;
        EXPECT_TRUE(holdsKeyboard(sheet)) << name;
        const ScreenShot shot = ScreenShot::of(sheet);
        EXPECT_TRUE(shot.ok()) << name << "\n" << shot.describe().toStdString();

        ASSERT_TRUE(ScreenReader::pressKey(c.key));
        if (c.arguments.isEmpty()) {
            pump(300);
            EXPECT_EQ(f.actions.count(c.call), 0) << name;
            EXPECT_TRUE(sheet->isVisible()) << name;
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return f.actions.count(c.call) == 1; })) << name;
        const auto call = f.actions.named(c.call).at(0);
        if (c.longVideo) {
            EXPECT_FALSE(call.arg<bool>(0)) << name;
        } else {
            const auto height = call.arg<std::optional<qint64>>(0);
            EXPECT_EQ(height ? QString::number(*height) : QStringLiteral("none"), c.arguments.section(',', 0, 0))
                << name;
            EXPECT_FALSE(call.arg<bool>(1)) << name;
        }
    }
}

// The crop editor over the wallpaper page holds the keys; its shape menu's pop-up shows on screen as it
// paints; Escape closes the pop-up, then cancels the editor; Return saves.
TEST_F(ScreenCapture, CropEditorAndItsShapeMenu)
{
    TempFolder folder;
    QImage picture(640, 360, QImage::Format_RGB32);
    picture.fill(QColor(40, 120, 200));
    const QString path = folder.file("a.png");
    ASSERT_TRUE(picture.save(path));

    for (const char* key : {"Escape", "Return"}) {
        OpenWindow f;
        f.model.resolvePath = [path](const LibraryItem&) { return path; };
        f.root()->openItem("0000000000a1");
        auto* crop = byId<QPushButton>(f.root()->currentPage(), "detail.crop");
        ASSERT_NE(crop, nullptr);
        QTest::mouseClick(crop, Qt::LeftButton);
        auto* editor = f.window.findChild<CropTrimEditor*>();
        ASSERT_NE(editor, nullptr) << key;
        EXPECT_TRUE(holdsKeyboard(editor)) << key;
        ASSERT_TRUE(waitUntil([&] { return !editor->frame().isNull(); })) << key;
        ScreenShot shot = ScreenShot::of(editor);
        EXPECT_TRUE(shot.ok()) << key << "\n" << shot.describe().toStdString();

        if (QString(key) == "Escape") {
            auto* shape = byId<QComboBox>(editor, "crop.aspect");
            ASSERT_NE(shape, nullptr);
            shape->showPopup();
            QWidget* popup = shape->view()->window();
            ASSERT_TRUE(waitUntil([&] { return popup->isVisible(); }));
            shot = ScreenShot::of(popup);
            EXPECT_TRUE(shot.ok()) << "the shape pop-up\n" << shot.describe().toStdString();
            ASSERT_TRUE(ScreenReader::pressKey("Escape"));
            ASSERT_TRUE(waitUntil([&] { return !popup->isVisible(); }));
            EXPECT_TRUE(editor->isVisible()) << "Escape closes the pop-up first";
        }

        QPointer<CropTrimEditor> watched(editor);
        ASSERT_TRUE(ScreenReader::pressKey(key));
        EXPECT_TRUE(waitUntil([&] { return !watched || !watched->isVisible(); })) << key;
        EXPECT_EQ(f.actions.count("update"), QString(key) == "Return" ? 1 : 0) << key;
    }
}

// Message boxes over the window: the wallpaper page's removal question and the About box.
TEST_F(ScreenCapture, MessageBoxesHoldTheKeys)
{
    {
        OpenWindow f;
        f.root()->openItem("0000000000a1");
        auto* page = qobject_cast<WallpaperPage*>(f.root()->currentPage());
        ASSERT_NE(page, nullptr);
        QTest::mouseClick(byId<QPushButton>(page, "detail.remove"), Qt::LeftButton);
        QMessageBox* box = page->removeConfirmation();
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(holdsKeyboard(box));
        const ScreenShot shot = ScreenShot::of(box);
        EXPECT_TRUE(shot.ok()) << shot.describe().toStdString();
        // Return takes the default button, Cancel: nothing is removed.
        ASSERT_TRUE(ScreenReader::pressKey("Return"));
        EXPECT_TRUE(waitUntil([&] { return page->removeConfirmation() == nullptr; }));
        EXPECT_EQ(f.actions.count("remove"), 0);
    }
    {
        OpenWindow f;
        QAction* about = nullptr;
        for (QAction* menu : f.window.menuBar()->actions())
            for (QAction* action : menu->menu()->actions())
                if (action->text() == "About Tavimora")
                    about = action;
        ASSERT_NE(about, nullptr);
        about->trigger();
        QMessageBox* box = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (box = f.window.findChild<QMessageBox*>()) && box->isVisible(); }));
        EXPECT_TRUE(holdsKeyboard(box));
        const ScreenShot shot = ScreenShot::of(box);
        EXPECT_TRUE(shot.ok()) << shot.describe().toStdString();
        QPointer<QMessageBox> watched(box);
        ASSERT_TRUE(ScreenReader::pressKey("Escape"));
        EXPECT_TRUE(waitUntil([&] { return !watched || !watched->isVisible(); }));
    }
}

}
