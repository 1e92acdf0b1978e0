// Every pop-up of the window, closed, on the scaled displays: its text shows whole, or its start and "…",
// never cut mid-letter, and where it is shortened its tooltip gives it whole.
#include "FitChecks.h"
#include "Lookup.h"
#include "OwnXvfb.h"
#include "Controls/Theme.h"
#include "Model/PageInfo.h"
#include "Pages/Playlists/PlaylistsPage.h"
#include "Pages/Wallpaper/CropTrimEditor.h"
#include "Screenshots.h"
#include "Shell/RootView.h"
#include "TestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QHelpEvent>
#include <QImage>
#include <QToolTip>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tavimora::test {

namespace {

// Scaling leaves less room than the pixel counts suggest: 1366x768 at 1.25 gives about 1093x614
// logical pixels, and 1920x1080 at 2 gives 960x540, so the display with more pixels is the tighter
// one.
const QList<FitDisplay> kScaled{{"1366x768", "1.25", true}, {"1920x1080", "2", true}};

// A web video's title as sites write them, and a playlist named at length.
const QString kVideo = QStringLiteral("0000000000v1");
// Has to stay too long for the pickers that hold it: were it to fit, the check on the long ones
// below would fail.
const QString kLongTitle =
    QStringLiteral("Harbour lights at dusk – the whole evening from the pier to the lighthouse and back "
                   "again, slowly (4K, 60 fps, remastered)");
const QString kLongPlaylist = QStringLiteral("Evenings by the sea, the slow ones first and the storms after");

// The tooltip the closed picker gives where a person rests the pointer on it.
QString toolTipOf(QComboBox* picker)
{
    // The event goes straight to the picker, so no pointer has to move and no hover delay has to
    // pass. sendEvent returns once the event is handled, so the tooltip can be read right after
    // it. A picker that shows none yields an empty string.
    const QPoint middle = picker->rect().center();
    QHelpEvent help(QEvent::ToolTip, middle, picker->mapToGlobal(middle));
    QApplication::sendEvent(picker, &help);
    const QString text = QToolTip::isVisible() ? QToolTip::text() : QString();
    QToolTip::hideText();
    return text;
}

// Every shown pop-up of `window` judged: none cut; each shortened one gives its whole text as its tooltip.
// Answers the identifiers of the shortened ones.
QStringList judgePickers(QWidget* window, const std::string& where)
{
    QStringList shortened;
    for (QComboBox* picker : window->findChildren<QComboBox*>()) {
        // findChildren also descends into hidden pages and into dialogs parented inside the
        // window. Comparing the top-level window leaves a dialog's pickers to the call that judges
        // that dialog.
        if (!picker->isVisible() || picker->window() != window)
            continue;
        const std::string name = where + ": " + nameOf(picker);
        EXPECT_EQ(textCut(picker), "") << where;
        const QList<DrawnText> drawn = drawnTexts(picker);
        // A picker with no current text must draw nothing, any other exactly one text. A failed
        // EXPECT doesn't stop the loop, so the next line tests for an empty list before it takes
        // the first entry.
        EXPECT_EQ(drawn.size(), picker->currentText().isEmpty() ? 0 : 1) << name;
        if (drawn.isEmpty() || drawn.first().text == picker->currentText())
            continue;
        shortened << picker->objectName();
        EXPECT_EQ(toolTipOf(picker), Theme::plainToolTip(picker->currentText())) << name;
    }
    return shortened;
}

}

TEST(ClosedPickers, ShowTheirTextWholeOrItsStartAndAnEllipsis)
{
    // The first run only starts this test again for each display and returns; everything below
    // happens in the child runs. The string repeats the suite and test name, so rename them
    // together.
    if (!isChildRun()) {
        onEachDisplay(QStringLiteral("ClosedPickers.ShowTheirTextWholeOrItsStartAndAnEllipsis"), kScaled);
        return;
    }
    TempFolder folder;
    QImage picture(320, 180, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QString picturePath = folder.file(QStringLiteral("sea.png"));
    ASSERT_TRUE(picture.save(picturePath));

    OpenWindow f;
    f.item(kVideo, WallpaperKind::video, QStringLiteral("clip.mp4"), kLongTitle)
        .item(QStringLiteral("0000000000b2"), WallpaperKind::image, QStringLiteral("sea.png"),
              QStringLiteral("Sea"))
        .playlist(kLongPlaylist, {kVideo, QStringLiteral("0000000000b2")});
    // Puts the long title into the schedule's picker: one entry, 7:30, playing the video.
    f.model.editPlaylists([](AppModel::PlaylistList& playlists) {
        playlists.first().schedule = {{TimeOfDay{7, 30}, kVideo}};
    });
    f.model.setScreensaver(ScreensaverSettings{kVideo, false});
    ASSERT_NO_FATAL_FAILURE(f.open());
    RootView* root = f.window->rootView();

    // Where each pop-up of the window shows, and the ones there that hold the long names.
    std::unique_ptr<CropTrimEditor> crop;
    // `open` brings a window into the state to judge and returns it. Each of `pickers` must become
    // visible there; those also in `longOnes` must come out shortened, so the test can't pass
    // merely because everything fitted.
    struct Place
    {
        const char* where;
        std::function<QWidget*()> open;
        QStringList pickers;
        QStringList longOnes;
    };
    // The places share one window and run in this order.
    const QList<Place> places{
        {"screens, a wallpaper",
         [&]() -> QWidget* {
             f.model.setAssignments(
                 MonitorAssignments::with({}, QStringLiteral("s1"), {kVideo, std::nullopt, false}));
             root->showPage(Page::screens);
             return f.window.get();
         },
         {"screen.wallpaper"},
         {"screen.wallpaper"}},
        {"screens, a playlist",
         [&]() -> QWidget* {
             // Relies on the place before having shown the screens page: only the assignment
             // changes, from a wallpaper to a playlist.
             f.model.setAssignments(
                 MonitorAssignments::with({}, QStringLiteral("s1"), {std::nullopt, kLongPlaylist, false}));
             return f.window.get();
         },
         {"screen.playlist"},
         {"screen.playlist"}},
        {"playlists",
         [&]() -> QWidget* {
             root->showPage(Page::playlists);
             if (auto* page = qobject_cast<PlaylistsPage*>(root->currentPage()))
                 page->select(kLongPlaylist);
             return f.window.get();
         },
         {"playlist.scheduleWallpaper"},
         {"playlist.scheduleWallpaper"}},
        {"settings",
         [&]() -> QWidget* {
             root->showPage(Page::settings);
             return f.window.get();
         },
         {"import.resolution", "import.signIn", "saver.whatPlays", "a11y.flashing", "transitions.effect"},
         {"saver.whatPlays"}},
        {"crop sheet",
         [&]() -> QWidget* {
             f.model.resolvePath = [picturePath](const LibraryItem&) { return picturePath; };
             // The sheet is declared after the fixture and so destroyed before it, while the model
             // and services it was given still exist.
             crop = std::make_unique<CropTrimEditor>(
                 *f.model.item(QStringLiteral("0000000000b2")), f.model, f.services,
                 [](std::optional<LibraryItem>) {}, root);
             bool loaded = false;
             // Connected before the sheet opens, so the signal can't be missed.
             QObject::connect(crop.get(), &CropTrimEditor::loaded, [&loaded] { loaded = true; });
             crop->open();
             waitUntil([&] { return loaded; }, 20000);
             return crop.get();
         },
         {"crop.aspect"},
         {}},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.where);
        QWidget* window = place.open();
        ASSERT_NE(window, nullptr);
        // Lets pending layout and paint events run before anything is measured.
        QApplication::processEvents();
        for (const QString& id : place.pickers) {
            auto* picker = findById<QComboBox>(window, id);
            ASSERT_NE(picker, nullptr) << id.toStdString();
            ASSERT_TRUE(waitUntil([&] { return picker->isVisible(); })) << id.toStdString();
        }
        const QStringList shortened = judgePickers(window, place.where);
        for (const QString& id : place.longOnes)
            EXPECT_TRUE(shortened.contains(id)) << id.toStdString() << " shows its long text whole?";
        // Stops at the first place that fails, so the saved picture shows the window as it was
        // judged. A failed ASSERT above leaves the test before this point, without a picture.
        if (::testing::Test::HasFailure()) {
            saveGrabOnFailure(*window, QStringLiteral("closed-pickers"));
            break;
        }
    }
}

}
