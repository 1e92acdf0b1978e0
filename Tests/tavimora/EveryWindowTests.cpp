// Every window the application opens over its main window, as one list, on small and scaled screens with
// a panel along their bottom, under openbox: each lies whole in the work area with every button in view,
// and Tab brings each of its controls into view. A window the application gains belongs in this list.
#include "FilesAndFoldersPanel.h"

#include "Desk.h"
#include "FitChecks.h"
#include "Lookup.h"
#include "ModelFixture.h"
#include "OwnXvfb.h"
#include "ScreenReader.h"
#include "Screenshots.h"
#include "TestSupport.h"

#include "Pages/Library/LibraryPage.h"
#include "Pages/Wallpaper/CropCanvas.h"
#include "Pages/Wallpaper/CropTrimEditor.h"
#include "Pages/Wallpaper/WallpaperPage.h"
#include "Shell/MainWindow.h"
#include "Shell/RootView.h"
#include "Shell/UpdateAnswer.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tavimora::test {

namespace {

// Where everything shows at once.
const QList<FitDisplay> kDisplays{{"1366x768", "1.25"}, {"1920x1080", "2"}};

// The main window as the application opens it, over a library of a clip and a picture and a playlist,
// its file panels the application's own.
struct App : ModelFixture
{
    // Members are built in the order they stand here, so the panel is up before the next line
    // measures the work area it leaves. Swapping the two would measure the area without it.
    DockPanel panel{kFitPanel};
    QRect area = workAreaWithPanel();
    TempFolder folder;
    QString clip = folder.path() + "/clip.mp4";
    QString picture = folder.path() + "/picture.png";
    // Declared after the folder and therefore destroyed before it, so the clip and the picture
    // stay on disk for as long as the window lives.
    std::unique_ptr<MainWindow> window;

    // The ASSERT lines only return from this method and don't end the test, so the caller wraps
    // the call in ASSERT_NO_FATAL_FAILURE.
    void open()
    {
        // Two seconds at 25 frames a second, in the same 320 by 180 that the library item below
        // states as its size.
        ASSERT_TRUE(makeMedia(
            clip, {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-t", "2", "-pix_fmt", "yuv420p"}));
        QImage still(400, 300, QImage::Format_RGB32);
        still.fill(Qt::darkCyan);
        ASSERT_TRUE(still.save(picture));
        // The openings further down name these two items by their ids, so a change of id here has
        // to be made there too.
        LibraryItem video = makeItem("0000000000c1", WallpaperKind::video, "clip.mp4", "Waves");
        video.width = 320;
        video.height = 180;
        LibraryItem image = makeItem("0000000000p1", WallpaperKind::image, "picture.png", "Teal");
        image.width = 400;
        image.height = 300;
        item(video).item(image).screen("s1", "Screen", true).playlist("Evenings", {"0000000000c1"});
        // Goes by kind alone: a video resolves to the one clip and anything else to the one
        // picture. A second video added to this library would play the same clip.
        model.resolvePath = [this](const LibraryItem& i) {
            return i.kind == WallpaperKind::video ? clip : picture;
        };
        // Set before the window is made, since the window is handed the services in its
        // constructor.
        services.pickFilesAndFolders = [](QWidget* parent, std::function<void(const QList<QString>&)> done) {
            FilesAndFoldersPanel::askForMedia(parent, std::move(done));
        };
        window = std::make_unique<MainWindow>(model, services, false);
        // File → Import… opens the panel on no window, as the application's menu does.
        QObject::connect(window.get(), &MainWindow::importRequested, window.get(), [this] {
            // Without a parent nothing else would delete the panel, hence WA_DeleteOnClose.
            // Rejecting it closes it and so deletes it, and the QPointer in menuPanel then turns
            // null instead of dangling.
            auto* panel = new FilesAndFoldersPanel(nullptr, QStringLiteral("Pictures, clips, or a folder."));
            panel->setAttribute(Qt::WA_DeleteOnClose);
            panel->setObjectName(QStringLiteral("import.menuPanel"));
            menuPanel = panel;
            panel->show();
            panel->raise();
            panel->activateWindow();
        });
        window->bringToFront();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // The main window has to fit first; otherwise the checks on what opens over it would say
        // little.
        ASSERT_TRUE(framedWithin(window.get(), area));
    }

    RootView* root() const { return window->rootView(); }

    // The newest visible dialog over the window (or on its own) of type T.
    template <typename T = QDialog> T* shownDialog(const QString& id = QString()) const
    {
        // Returns the first visible match in the order Qt lists top-level widgets. That is
        // unambiguous while one dialog is open at a time, which the test ensures by closing each
        // before it opens the next.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<T*>(widget);
                dialog && dialog->isVisible() && (id.isEmpty() || dialog->objectName() == id))
                return dialog;
        // Null means not there yet, so callers can ask again from inside a waitUntil.
        return nullptr;
    }

    // The text is compared exactly. “Import…” has to be given with the single ellipsis character,
    // and a mnemonic's ampersand in the menu text would keep it from matching.
    void trigger(const QString& menuAction)
    {
        for (QAction* action : window->menuBar()->findChildren<QAction*>())
            if (action->text() == menuAction) {
                action->trigger();
                return;
            }
        // Records a failure without ending the test. The opening then waits in vain and returns
        // null, and the test's own ASSERT_NE stops the run.
        ADD_FAILURE() << "no menu item " << menuAction.toStdString();
    }

    QPointer<QDialog> menuPanel;
};

// One window of the list: its name, how the application comes to open it, and how it is let go.
struct Opening
{
    const char* name;
    // Returns null when a step on the way fails; the test reports that as “did not open”.
    std::function<QDialog*(App&)> open;
    // Rejecting is the default answer. Openings whose sheet is brought up by the model's state
    // replace it and take that state back instead.
    std::function<void(App&, QDialog*)> close = [](App&, QDialog* dialog) { dialog->reject(); };
};

// The one shown of the widgets of type T under `root`: pages and sheets let go wait for their deletion.
template <typename T> T* shown(QWidget* root)
{
    for (T* widget : root->findChildren<T*>())
        if (widget->isVisible())
            return widget;
    return nullptr;
}

WallpaperPage* wallpaperPage(App& app, const QString& itemID)
{
    // The result of the wait is ignored on purpose: the predicate assigns the page as it looks, so
    // a wait that runs out leaves it null, and that null is the answer.
    app.root()->openItem(itemID);
    WallpaperPage* page = nullptr;
    waitUntil([&] { return (page = shown<WallpaperPage>(app.window.get())) != nullptr; });
    return page;
}

// Takes the user's route to the sheet: the item's page, then a click on its crop button. A missing
// page, button or editor gives null.
QDialog* cropSheet(App& app, const QString& itemID)
{
    WallpaperPage* page = wallpaperPage(app, itemID);
    if (!page)
        return nullptr;
    auto* crop = findById<QAbstractButton>(page, "detail.crop");
    if (!crop)
        return nullptr;
    QTest::mouseClick(crop, Qt::LeftButton);
    CropTrimEditor* editor = nullptr;
    waitUntil([&] { return (editor = shown<CropTrimEditor>(page)) != nullptr; });
    // Judged with its picture in, at the size it then keeps.
    if (editor)
        waitUntil([&] { return !editor->canvas()->shownPicture().isNull(); }, 20000);
    return editor;
}

// Built once and run in this order against one App. The lambdas capture nothing and are handed the
// App, so the list keeps no reference to it. The removal and delete questions are rejected, which
// keeps the items and the playlist there for later entries.
const QList<Opening>& everyWindow()
{
    static const QList<Opening> list = {
        {"the welcome sheet",
         [](App& app) -> QDialog* {
             app.model.setShowWelcome(true);
             // The sheet is asked for anew at each look and tested for null before its visibility,
             // as it may not exist yet right after the flag is set.
             waitUntil([&] { return app.root()->welcomeSheet() && app.root()->welcomeSheet()->isVisible(); });
             return app.root()->welcomeSheet();
         },
         [](App& app, QDialog*) { app.model.setShowWelcome(false); }},
        {"the crop and trim sheet for a clip", [](App& app) { return cropSheet(app, "0000000000c1"); }},
        {"the crop sheet for a picture", [](App& app) { return cropSheet(app, "0000000000p1"); }},
        {"the resolution question, eight rows and its note",
         [](App& app) -> QDialog* {
             AppModel::Picker picker;
             picker.videoTitle = QStringLiteral("Waves");
             picker.subtitle = QStringLiteral("“Waves” · 12:05 · chosen for your 1920 × 1080 screen");
             // Eight heights make eight rows, the number the test expects of the “picker.row.”
             // buttons; the two have to change together.
             for (int height : {4320, 2160, 1440, 1080, 720, 480, 360, 240})
                 picker.rows << pickerRow(height);
             picker.mayBeIncomplete = true;
             // The phase and its picker go in with one edit, so no state in between is shown.
             // Since the link's state brings the sheet up, clearing the link lets it go.
             app.model.editLink([&](AppModel::LinkImport& link) {
                 link.phase = AppModel::LinkImport::Phase::choosing;
                 link.picker = picker;
             });
             QDialog* sheet = nullptr;
             waitUntil([&] {
                 // Looked up without an id, then accepted only once it holds the download button,
                 // which tells it from another dialog.
                 sheet = app.shownDialog();
                 return sheet && findById(sheet, "picker.download");
             });
             return sheet;
         },
         [](App& app, QDialog*) { app.model.setLink({}); }},
        {"the long-video question",
         [](App& app) -> QDialog* {
             app.model.editLink([](AppModel::LinkImport& link) {
                 link.phase = AppModel::LinkImport::Phase::confirmingLong;
                 link.longVideo = AppModel::LongVideo{QStringLiteral("Waves"), QStringLiteral("12:05")};
             });
             QDialog* sheet = nullptr;
             waitUntil([&] {
                 sheet = app.shownDialog();
                 return sheet && findById(sheet, "long.fetch");
             });
             return sheet;
         },
         [](App& app, QDialog*) { app.model.setLink({}); }},
        {"the wallpaper page's remove confirmation",
         [](App& app) -> QDialog* {
             WallpaperPage* page = wallpaperPage(app, "0000000000p1");
             if (!page || !findById<QAbstractButton>(page, "detail.remove"))
                 return nullptr;
             QTest::mouseClick(findById<QAbstractButton>(page, "detail.remove"), Qt::LeftButton);
             // The confirmation comes into being through the click, so it is tested for null
             // before it is asked whether it shows.
             waitUntil([&] { return page->removeConfirmation() && page->removeConfirmation()->isVisible(); });
             return page->removeConfirmation();
         }},
        {"the library's remove question",
         [](App& app) -> QDialog* {
             app.root()->showPage(Page::library);
             LibraryPage* page = nullptr;
             waitUntil([&] { return (page = shown<LibraryPage>(app.window.get())) != nullptr; });
             if (!page)
                 return nullptr;
             // As a card's menu asks it.
             page->askToRemove("0000000000c1");
             waitUntil([&] { return page->removalQuestion() && page->removalQuestion()->isVisible(); });
             return page->removalQuestion();
         }},
        {"the playlist's delete confirmation",
         [](App& app) -> QDialog* {
             app.root()->showPage(Page::playlists);
             auto* list = findById<QListWidget>(app.window.get(), "playlist.list");
             if (!list || list->count() == 0)
                 return nullptr;
             // visualItemRect answers in the viewport's coordinates, so the click goes to the
             // viewport and not to the list around it.
             QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                               list->visualItemRect(list->item(0)).center());
             auto* remove = findById<QAbstractButton>(app.window.get(), "playlist.delete");
             // Choosing the playlist is what brings its delete button into view; a click before
             // that would reach nothing.
             if (!remove || !waitUntil([&] { return remove->isVisible(); }))
                 return nullptr;
             QTest::mouseClick(remove, Qt::LeftButton);
             QDialog* box = nullptr;
             waitUntil([&] { return (box = app.shownDialog("playlist.confirmDelete")) != nullptr; });
             return box;
         }},
        {"About",
         [](App& app) -> QDialog* {
             app.trigger(QStringLiteral("About Tavimora"));
             QDialog* box = nullptr;
             waitUntil([&] {
                 // A message box is found by its type and then checked by its title, so another
                 // message box is not taken for About.
                 box = app.shownDialog<QMessageBox>();
                 return box && box->windowTitle() == "About Tavimora";
             });
             return box;
         }},
        {"the answer to a check for updates",
         [](App& app) -> QDialog* {
             return UpdateAnswer::show(app.window.get(),
                                       QStringLiteral("Tavimora 1.5.0 is available. It is installed the next time "
                                                      "Tavimora starts; your library and settings are kept."));
         }},
        {"the library's import panel",
         [](App& app) -> QDialog* {
             app.root()->showPage(Page::library);
             auto* import = findById<QAbstractButton>(app.window.get(), "library.import");
             if (!import)
                 return nullptr;
             QTest::mouseClick(import, Qt::LeftButton);
             QDialog* panel = nullptr;
             waitUntil([&] { return (panel = app.shownDialog<FilesAndFoldersPanel>()) != nullptr; });
             return panel;
         }},
        {"File → Import…'s panel",
         [](App& app) -> QDialog* {
             // The menu item emits importRequested, and the handler connected in App::open fills
             // menuPanel; the wait covers both steps.
             app.trigger(QStringLiteral("Import\u2026"));
             waitUntil([&] { return app.menuPanel && app.menuPanel->isVisible(); });
             return app.menuPanel;
         }},
    };
    return list;
}

int tabStops(QDialog* dialog)
{
    int stops = 0;
    // TabFocus is a bit that StrongFocus and WheelFocus also contain and ClickFocus does not, so
    // masking finds what Tab can stop at.
    for (QWidget* widget : dialog->findChildren<QWidget*>())
        if (widget->isVisibleTo(dialog) && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus))
            ++stops;
    return stops;
}

}

TEST(EveryWindow, LiesWithinTheWorkAreaWithItsButtonsAndEveryControlTabReaches)
{
    // The first run only passes on its own full name and returns; the checks below belong to the
    // child runs. Renaming the test means changing this string as well.
    if (!isChildRun()) {
        onEachDisplay(
            QStringLiteral("EveryWindow.LiesWithinTheWorkAreaWithItsButtonsAndEveryControlTabReaches"));
        return;
    }
    App app;
    ASSERT_NO_FATAL_FAILURE(app.open());
    for (const Opening& opening : everyWindow()) {
        SCOPED_TRACE(opening.name);
        // A QPointer, because a window may delete itself on closing; the last check of the loop
        // counts a null pointer as closed.
        QPointer<QDialog> dialog = opening.open(app);
        ASSERT_NE(dialog, nullptr) << "did not open";
        EXPECT_TRUE(framedWithin(dialog, app.area));
        const QList<QAbstractButton*> buttons = standingButtons(dialog);
        // Without this, a window where no button was found would pass the loop below with nothing
        // checked.
        EXPECT_FALSE(buttons.isEmpty());
        for (QAbstractButton* button : buttons)
            EXPECT_TRUE(shownWhole(button, app.area));
        // Applies to the resolution question, the window holding this note.
        if (QWidget* note = findById(dialog, "picker.incomplete")) {
            EXPECT_EQ(dialog->findChildren<QAbstractButton*>(QRegularExpression("^picker\\.row\\.")).size(),
                      8);
            EXPECT_TRUE(shownWhole(note, app.area));
        }
        // The checks that follow read the focus widget, so the window must have the keyboard
        // first.
        EXPECT_TRUE(waitUntil([&] { return dialog->isActiveWindow() && QApplication::focusWidget(); }))
            << "the keys are not with it";
        // With a single stop Tab has nowhere to go, so the control that has the focus is judged by
        // itself.
        if (tabStops(dialog) > 1) {
            EXPECT_TRUE(everyStopShown(dialog, app.area));
        } else {
            EXPECT_TRUE(shownWhole(QApplication::focusWidget(), app.area));
        }
        // Grabbed before the window is let go, while there is still something to see.
        if (::testing::Test::HasFailure())
            saveGrabOnFailure(*dialog, QStringLiteral("every-window"));
        opening.close(app, dialog);
        // Fatal, because a window left open could be mistaken for the next one by shownDialog.
        ASSERT_TRUE(waitUntil([&] { return !dialog || !dialog->isVisible(); })) << "did not close";
    }
}

}
