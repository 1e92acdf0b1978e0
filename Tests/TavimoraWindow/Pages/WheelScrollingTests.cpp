/*
 * Checks that turning the wheel over an unfocused pop-up or slider scrolls the page around it and
 * leaves the setting alone. Each test fills a model, shows one page in a window too small for its
 * content, and gathers the controls to try. A shared routine then wheels over them one by one and
 * compares values and recorded actions with those from before. Timers are faked, so a slider's
 * delayed commit can be brought on at once.
 */
#include "Controls/CommitSlider.h"
#include "FakeTimers.h"
#include "Model/AppModel.h"
#include "Pages/Playlists/PlaylistEditor.h"
#include "Pages/Playlists/PlaylistsPage.h"
#include "Pages/Playlists/ScheduleRow.h"
#include "Pages/Screens/ScreensPage.h"
#include "Pages/Settings/SettingsPage.h"
#include "Pages/Wallpaper/WallpaperPage.h"
#include "RecordingActions.h"
#include "Shell/WindowServices.h"
#include "Wheel.h"

#include <QApplication>
#include <QComboBox>
#include <QScrollArea>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

// Every page that scrolls: the wheel over a pop-up or a slider that has not been clicked or tabbed to
// scrolls the page and changes nothing.
namespace tavimora::test {

namespace {

// Declared first in each test, so it outlives the page that holds references to its model and
// services.
struct Fixture
{
    AppModel model;
    RecordingActions actions;
    FakeTimers timers;
    WindowServices services;

    Fixture()
    {
        model.setActions(&actions);
        timers.install(services);
    }

    // The combo boxes and commit sliders shown under `root`: the controls that change a setting.
    static QList<QWidget*> controls(QWidget* root, int* popUps = nullptr, int* sliders = nullptr)
    {
        QList<QWidget*> found;
        for (QComboBox* box : root->findChildren<QComboBox*>())
            if (box->isVisibleTo(root))
                found << box;
        // Counted before any slider joins the list, while it still holds nothing but combo boxes.
        if (popUps)
            *popUps = int(found.size());
        for (CommitSlider* row : root->findChildren<CommitSlider*>())
            if (row->isVisibleTo(root))
                found << row->slider();
        // What remains after the pop-ups: with 22 controls found and 16 of them pop-ups, 6 are
        // sliders. This relies on the pop-up count having been filled in above.
        if (sliders)
            *sliders = int(found.size()) - (popUps ? *popUps : 0);
        return found;
    }

    // Expects a combo box or a slider and nothing else, because whatever fails the first cast is
    // read as a slider.
    static int valueOf(QWidget* control)
    {
        if (auto* box = qobject_cast<QComboBox*>(control))
            return box->currentIndex();
        return qobject_cast<QSlider*>(control)->value();
    }

    // Wheels over each control in turn; nothing may be sent, even once a slider's wait has passed.
    void wheelOverEach(const QList<QWidget*>& controls, QScrollArea* page)
    {
        // With no controls the loop would pass without having tested anything.
        ASSERT_FALSE(controls.isEmpty());
        // Compared with this snapshot and not with an empty list, so actions recorded earlier do
        // not matter.
        const std::string before = actions.names().join(u',').toStdString();
        for (QWidget* control : controls) {
            const QString id = control->objectName();
            const int value = valueOf(control);
            const WheelOutcome outcome = wheelOver(control, page);
            EXPECT_TRUE(outcome.scrolled) << id.toStdString();
            EXPECT_FALSE(outcome.focused) << id.toStdString();
            EXPECT_EQ(valueOf(control), value) << id.toStdString();
            // Twice the slider's wait, so that a commit set off by the wheel would have been sent
            // before the actions are compared.
            timers.advance(CommitSlider::kWaitMs * 2);
            EXPECT_EQ(actions.names().join(u',').toStdString(), before) << id.toStdString();
        }
    }
};

// The sizes passed in are kept low so that the content overflows and there is something to scroll.
// A failed check here ends only this helper, though the test is still marked as failed.
void showSmall(QWidget* page, int width, int height)
{
    page->resize(width, height);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page));
    // Keyboard focus goes to widgets of the active window, so the check that no control took focus
    // would mean little without this.
    page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page));
}

}

TEST(WheelScrolling, TheSettingsPageScrollsPastItsPopUpsAndSliders)
{
    Fixture f;
    // Every control shown: the coverage slider needs cover to count, the length transitions on.
    PowerSettings power;
    power.onOccluded = PauseAction::pause;
    f.model.setPower(power);
    f.model.editTransitions([](TransitionSettings& t) { t.enabled = true; });
    SettingsPage page(f.model, f.services);
    showSmall(&page, 760, 420);

    int popUps = 0;
    int sliders = 0;
    // The page is itself the scroll area, so the search starts at the content inside it.
    const QList<QWidget*> controls = Fixture::controls(page.widget(), &popUps, &sliders);
    // Fixed counts show that no control was hidden and so skipped; adding or removing a setting on
    // this page means changing them.
    EXPECT_EQ(popUps, 16);
    EXPECT_EQ(sliders, 6);
    f.wheelOverEach(controls, &page);
}

TEST(WheelScrolling, TheScreenEditorsPickersLetThePageScroll)
{
    Fixture f;
    f.model.setScreens({AppModel::ScreenInfo{"s1", "Left", 1920, 1080, true, 0, 0}});
    // Two wallpapers, and two playlists below, give each picker another entry it could wrongly
    // move to.
    f.model.setItems({LibraryItem("a", WallpaperKind::image, "items/a.png", "Dawn", ""),
                      LibraryItem("b", WallpaperKind::image, "items/b.png", "Dusk", "")});
    f.model.setPlaylists({Playlist{"Evenings", {"a"}}, Playlist{"Mornings", {"b"}}});
    f.model.setAssignments({{"s1", MonitorAssignment{"a", std::nullopt, false}}});
    ScreensPage page(f.model, f.services);
    showSmall(&page, 760, 300);
    auto* scroll = page.findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);

    auto* wallpaper = page.findChild<QComboBox*>("screen.wallpaper");
    ASSERT_TRUE(wallpaper && wallpaper->isVisibleTo(&page));
    f.wheelOverEach({wallpaper}, scroll);

    // The assignment decides which picker is shown, so switching the screen from a wallpaper to a
    // playlist brings up the second one.
    f.model.setAssignments({{"s1", MonitorAssignment{std::nullopt, "Evenings", false}}});
    // Lets the page act on the new assignment before the picker is looked up.
    QApplication::processEvents();
    auto* playlist = page.findChild<QComboBox*>("screen.playlist");
    ASSERT_TRUE(playlist && playlist->isVisibleTo(&page));
    f.wheelOverEach({playlist}, scroll);
}

TEST(WheelScrolling, ThePlaylistEditorsScheduleRowsLetThePageScroll)
{
    Fixture f;
    f.model.setItems({LibraryItem("a", WallpaperKind::image, "items/a.png", "Dawn", ""),
                      LibraryItem("b", WallpaperKind::image, "items/b.png", "Dusk", "")});
    Playlist days{"Days", {"a", "b"}};
    // One row is expected for each entry, which is where the count of two pickers below comes
    // from.
    days.schedule = {ScheduleEntry{TimeOfDay{7, 30}, "a"}, ScheduleEntry{TimeOfDay{19, 0}, "b"}};
    f.model.setPlaylists({days});
    PlaylistsPage page(f.model, f.services);
    page.select(QStringLiteral("Days"));
    showSmall(&page, 1000, 420);
    // The page may hold several scroll areas; the right one is the one whose content is the
    // editor.
    QScrollArea* scroll = nullptr;
    for (QScrollArea* area : page.findChildren<QScrollArea*>())
        if (area->widget() == page.editor())
            scroll = area;
    ASSERT_TRUE(scroll);

    QList<QWidget*> pickers;
    for (ScheduleRow* row : page.findChildren<ScheduleRow*>())
        pickers << row->wallpaperPicker();
    ASSERT_EQ(pickers.size(), 2);
    f.wheelOverEach(pickers, scroll);
}

TEST(WheelScrolling, TheWallpaperPagesPanelsLetThePageScroll)
{
    Fixture f;
    LibraryItem item("v", WallpaperKind::video, "items/v/clip.mp4", "Clip", "");
    // A sharpness above zero leaves a slider showing it room to move down as well as up.
    item.enhanceSharpness = 0.45;
    f.model.setItems({item});
    WallpaperPage page(f.model, f.services, item.id, [] {});
    showSmall(&page, 1100, 360);
    auto* scroll = page.findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);

    const QList<QWidget*> controls = Fixture::controls(&page);
    ASSERT_FALSE(controls.isEmpty());
    f.wheelOverEach(controls, scroll);
}

}
