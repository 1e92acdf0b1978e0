#include "Shell/MainWindow.h"

#include "Controls/CommitSlider.h"
#include "Lookup.h"
#include "ModelFixture.h"
#include "OnScreen.h"
#include "ScreenReader.h"
#include "Shell/RootView.h"
#include "Shell/Sidebar.h"
#include "TestSupport.h"
#include "Wheel.h"

#include "App/MonitorAssignment.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tavimora::test {

namespace {

// A real main window, shown and active, with keys pressed through the X server as a person's are.
class WindowKeys : public ::testing::Test
{
protected:
    void open()
    {
        window = std::make_unique<MainWindow>(f.model, f.services, false);
        window->bringToFront();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    RootView* root() const { return window->rootView(); }

    // The focus as Tab gives it.
    void focus(QWidget* control)
    {
        ASSERT_NE(control, nullptr);
        control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == control; }));
    }
    void press(const char* key) { ASSERT_TRUE(ScreenReader::pressKey(QString::fromLatin1(key))) << key; }

    ModelFixture f;
    std::unique_ptr<MainWindow> window;
};

QString focusName()
{
    QWidget* focused = QApplication::focusWidget();
    return focused ? QString::fromLatin1(focused->metaObject()->className()) + " " + focused->objectName()
                   : QStringLiteral("none");
}

}

TEST_F(WindowKeys, ReturnAndEnterPressAFocusedButtonAsSpaceDoes)
{
    f.item("0000000000a1", WallpaperKind::image, "a.png", "Alpha").screen("s1", "Left", true);
    open();

    focus(byId<QPushButton>(root(), "library.import"));
    press("Return");
    EXPECT_TRUE(waitUntil([&] { return f.pickerShown == 1; }));

    focus(byId<QPushButton>(root(), "card.apply.0000000000a1"));
    press("KP_Enter");
    EXPECT_TRUE(waitUntil([&] { return f.actions.count("show") == 1; }));

    focus(byId<QPushButton>(root(), "card.details.0000000000a1"));
    press("Return");
    EXPECT_TRUE(waitUntil([&] { return root()->detailID() == QStringLiteral("0000000000a1"); }));

    // A held key presses once; a key with a modifier is not a press.
    root()->closeItem();
    focus(byId<QPushButton>(root(), "card.apply.0000000000a1"));
    f.actions.clear();
    press("shift+Return");
    press("space");
    ASSERT_TRUE(waitUntil([&] { return f.actions.count("show") == 1; }));
    pump(50);
    EXPECT_EQ(f.actions.count("show"), 1);
}

namespace {

// Answers the player bar's actions as the application would, so the screen shows what they did.
class AnsweringActions : public RecordingActions
{
public:
    explicit AnsweringActions(AppModel& model) : m_model(model) {}
    void togglePause() override
    {
        RecordingActions::togglePause();
        m_model.setManuallyPaused(!m_model.manuallyPaused());
    }
    void nextInPlaylist() override
    {
        RecordingActions::nextInPlaylist();
        m_model.setShowingItemID(QStringLiteral("0000000000b2"));
    }

private:
    AppModel& m_model;
};

// The playlist editor open on "Evenings", its name field shown.
QLineEdit* openEvenings(RootView* root)
{
    root->showPage(Page::playlists);
    auto* list = byId<QListWidget>(root, "playlist.list");
    if (!list || list->count() != 1)
        return nullptr;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    auto* name = byId<QLineEdit>(root, "playlist.name");
    if (!waitUntil([&] { return name && name->isVisible() && name->text() == "Evenings"; }))
        return nullptr;
    return name;
}

// Whether `widget` comes to look other than `before` on the screen.
bool changesOnScreen(QWidget* widget, const QImage& before)
{
    return waitUntil([&] { return !ScreenReader::same(seenOnScreen(widget), before, 0.001); });
}

}

// Return on the player bar's buttons and on a sidebar row presses them, while the playlist editor is open
// on another part of the window: it neither saves nor restarts the playlist.
TEST_F(WindowKeys, ReturnOutsideThePlaylistEditorActsOnTheFocusedControl)
{
    f.item("0000000000a1", WallpaperKind::image, "a.png", "Alpha")
        .item("0000000000b2", WallpaperKind::image, "b.png", "Bravo")
        .screen("s1", "Left", true)
        .playlist("Evenings", {"0000000000a1", "0000000000b2"});
    AnsweringActions actions(f.model);
    f.model.setActions(&actions);
    f.model.setPlaylistRunning(true);
    f.model.setShowingItemID(QStringLiteral("0000000000a1"));
    open();
    ASSERT_NE(openEvenings(root()), nullptr);

    struct Case
    {
        const char* name;
        QWidget* control;
        const char* key;
        QWidget* changes; // what the screen shows differently afterwards
        std::function<bool()> done;
    };
    QWidget* screensRow = root()->sidebar()->row(Page::screens);
    const Case cases[] = {
        {"Pause", byId<QWidget>(root(), "player.pause"), "Return", byId<QWidget>(root(), "player.pause"),
         [&] { return actions.count("togglePause") == 1 && f.model.manuallyPaused(); }},
        {"Next", byId<QWidget>(root(), "player.next"), "KP_Enter", byId<QWidget>(root(), "player.title"),
         [&] { return actions.count("nextInPlaylist") == 1; }},
        {"the Screens row", screensRow, "Return", screensRow,
         [&] { return root()->page() == Page::screens; }},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.control, nullptr) << c.name;
        ASSERT_NE(c.changes, nullptr) << c.name;
        focus(c.control);
        const QImage before = seenOnScreen(c.changes);
        ASSERT_FALSE(before.isNull()) << c.name;
        press(c.key);
        EXPECT_TRUE(waitUntil(c.done)) << c.name << ": focus on " << focusName().toStdString();
        EXPECT_TRUE(changesOnScreen(c.changes, before)) << c.name;
        pump(50);
        EXPECT_EQ(actions.count("savePlaylist"), 0) << c.name;
    }
    EXPECT_EQ(actions.count("togglePause"), 1);
    EXPECT_EQ(actions.count("nextInPlaylist"), 1);
    f.model.setActions(&f.actions);
}

// Inside the editor Return saves from its fields; a focused button, checkbox or tile there takes the key
// itself, and so does the page's list of playlists beside it.
TEST_F(WindowKeys, ReturnSavesThePlaylistEditorOnlyFromInsideIt)
{
    f.item("0000000000a1", WallpaperKind::image, "a.png", "Alpha")
        .screen("s1", "Left", true)
        .playlist("Evenings", {"0000000000a1"});
    open();
    QLineEdit* name = openEvenings(root());
    ASSERT_NE(name, nullptr);

    focus(name);
    press("Return");
    EXPECT_TRUE(waitUntil([&] { return f.actions.count("savePlaylist") == 1; }));
    focus(byId<QWidget>(root(), "playlist.interval"));
    press("KP_Enter");
    EXPECT_TRUE(waitUntil([&] { return f.actions.count("savePlaylist") == 2; }));
    f.actions.clear();

    // The shuffle checkbox ticks, as the screen shows; "Add a time" adds a row (which turns shuffling
    // off); the list's row stays chosen.
    auto* shuffle = byId<QCheckBox>(root(), "playlist.shuffle");
    ASSERT_NE(shuffle, nullptr);
    const bool shuffled = shuffle->isChecked();
    focus(shuffle);
    const QImage unticked = seenOnScreen(shuffle);
    press("KP_Enter");
    EXPECT_TRUE(waitUntil([&] { return shuffle->isChecked() != shuffled; }));
    EXPECT_TRUE(changesOnScreen(shuffle, unticked));
    auto* add = byId<QWidget>(root(), "playlist.addTime");
    focus(add);
    press("Return");
    EXPECT_TRUE(waitUntil([&] { return findById<QWidget>(root(), "playlist.scheduleRow") != nullptr; }));
    auto* list = byId<QListWidget>(root(), "playlist.list");
    focus(list);
    press("Return");
    pump(100);
    EXPECT_EQ(f.actions.count("savePlaylist"), 0) << "focus on " << focusName().toStdString();
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_TRUE(list->item(0)->isSelected());
    EXPECT_TRUE(name->isVisible());
}

TEST_F(WindowKeys, AScreensPickersSendOnlyARowChosenInTheirList)
{
    f.item("0000000000a1", WallpaperKind::image, "a.png", "Alpha")
        .item("0000000000b2", WallpaperKind::image, "b.png", "Bravo")
        .item("0000000000c3", WallpaperKind::image, "c.png", "Charlie")
        .screen("s1", "Left", true)
        .playlist("Evenings", {"0000000000a1"})
        .playlist("Mornings", {"0000000000b2"});
    open();
    root()->showPage(Page::screens);

    struct Case
    {
        MonitorAssignment stored;
        const char* picker;
        int rowsDown;
        MonitorAssignment chosen;
    };
    const Case cases[] = {
        {{"0000000000a1", std::nullopt, false}, "screen.wallpaper", 2, {"0000000000c3", std::nullopt, false}},
        {{std::nullopt, "Evenings", true}, "screen.playlist", 1, {std::nullopt, "Mornings", true}},
    };
    for (const Case& c : cases) {
        f.actions.clear();
        f.model.setAssignments(MonitorAssignments::with({}, "s1", c.stored));
        auto* picker = byId<QComboBox>(root(), c.picker);
        ASSERT_NE(picker, nullptr);
        ASSERT_TRUE(waitUntil([&] { return picker->isVisible(); }));
        focus(picker);

        // The wheel and the arrows on the closed picker send nothing; an arrow opens the list.
        turnWheel(picker, -1);
        turnWheel(picker, 1);
        pump(20);
        EXPECT_EQ(f.actions.count("setAssignment"), 0) << c.picker;
        EXPECT_FALSE(picker->view()->isVisible());
        press("Down");
        ASSERT_TRUE(waitUntil([&] { return picker->view()->isVisible(); })) << c.picker;
        EXPECT_EQ(f.actions.count("setAssignment"), 0) << c.picker;

        // Stepping through the open list sends nothing until a row is chosen.
        for (int step = 0; step < c.rowsDown; ++step)
            press("Down");
        pump(50);
        EXPECT_EQ(f.actions.count("setAssignment"), 0) << c.picker;
        press("Return");
        ASSERT_TRUE(waitUntil([&] { return f.actions.count("setAssignment") == 1; })) << c.picker;
        const auto call = f.actions.named("setAssignment").at(0);
        EXPECT_EQ(call.arg<MonitorAssignment>(0), c.chosen) << c.picker;
        EXPECT_EQ(call.arg<QString>(1), "s1");
        pump(50);
        EXPECT_EQ(f.actions.count("setAssignment"), 1) << c.picker;
    }

    // A letter on the closed picker opens the list at the row it starts, and sends nothing either.
    f.actions.clear();
    f.model.setAssignments(MonitorAssignments::with({}, "s1", {"0000000000a1", std::nullopt, false}));
    auto* wallpaper = byId<QComboBox>(root(), "screen.wallpaper");
    focus(wallpaper);
    press("c");
    ASSERT_TRUE(waitUntil([&] { return wallpaper->view()->isVisible(); }));
    EXPECT_EQ(wallpaper->view()->currentIndex().data().toString(), "Charlie");
    EXPECT_EQ(f.actions.count("setAssignment"), 0);
    press("Escape");
    ASSERT_TRUE(waitUntil([&] { return !wallpaper->view()->isVisible(); }));
    EXPECT_EQ(f.actions.count("setAssignment"), 0);
}

TEST_F(WindowKeys, AfterAFetchEndsTheKeysAreBackInTheLinkField)
{
    using Phase = AppModel::LinkImport::Phase;
    f.item("0000000000a1", WallpaperKind::image, "a.png", "Alpha").screen("s1", "Left", true);
    open();
    auto* field = byId<QLineEdit>(root(), "link.url");
    auto* search = byId<QLineEdit>(root(), "library.search");
    ASSERT_NE(field, nullptr);
    ASSERT_NE(search, nullptr);
    auto* apply = byId<QPushButton>(root(), "card.apply.0000000000a1");
    const auto phase = [&](Phase phase) {
        AppModel::LinkImport link;
        link.phase = phase;
        link.status = QStringLiteral("Working");
        f.model.setLink(link);
    };

    struct Case
    {
        const char* name;
        Phase end;
        bool cancelled;
        bool elsewhere;
    };
    const Case cases[] = {
        {"failed", Phase::failed, false, false},
        {"cancelled with the button", Phase::cancelled, true, false},
        {"failed, after the person moved on to a card", Phase::failed, false, true},
    };
    for (const Case& c : cases) {
        focus(field);
        field->setText(QStringLiteral("https://example.invalid/watch?v=1"));
        press("Return");
        ASSERT_TRUE(waitUntil([&] { return f.actions.count("importLink") == 1; })) << c.name;
        f.actions.clear();
        phase(Phase::looking);
        phase(Phase::fetching);
        EXPECT_FALSE(field->isEnabled());
        if (c.cancelled)
            QTest::mouseClick(byId<QPushButton>(root(), "link.cancel"), Qt::LeftButton);
        if (c.elsewhere)
            focus(apply);
        phase(c.end);
        QWidget* expected = c.elsewhere ? static_cast<QWidget*>(apply) : field;
        EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == expected; }))
            << c.name << ": focus on " << focusName().toStdString();
        phase(Phase::idle);
    }
    // Typing goes on in the field, not into the library's search.
    focus(field);
    phase(Phase::looking);
    phase(Phase::failed);
    field->selectAll();
    press("x");
    EXPECT_TRUE(waitUntil([&] { return field->text() == "x"; })) << field->text().toStdString();
    EXPECT_TRUE(search->text().isEmpty());
}

TEST_F(WindowKeys, AClickOnASlidersTrackCommitsAtOnce)
{
    f.screen("s1", "Left", true);
    open();
    root()->showPage(Page::settings);
    auto* slider = byId<QSlider>(root(), "a11y.motion");
    ASSERT_NE(slider, nullptr);
    auto* row = qobject_cast<CommitSlider*>(slider->parentWidget());
    ASSERT_NE(row, nullptr);
    if (auto* page = root()->currentPage()->findChild<QScrollArea*>())
        page->ensureWidgetVisible(slider);
    const int before = f.actions.count("setAccessibility");

    // A click on the track away from the handle is a whole gesture; the owner stores nothing here, so the
    // next click moves from the same value again.
    const double away = slider->value() > (slider->minimum() + slider->maximum()) / 2 ? 0.1 : 0.9;
    for (int click = 1; click <= 2; ++click) {
        QTest::mouseClick(slider, Qt::LeftButton, {},
                          QPoint(int(slider->width() * away), slider->height() / 2));
        EXPECT_EQ(f.actions.count("setAccessibility"), before + click);
        EXPECT_FALSE(row->live().has_value());
    }
    // A key is no whole gesture: its step is committed once the 0.4 s wait has run out, not before.
    focus(slider);
    QTest::keyClick(slider, away < 0.5 ? Qt::Key_Left : Qt::Key_Right);
    ASSERT_TRUE(row->live().has_value());
    f.timers.advance(CommitSlider::kWaitMs - 1);
    EXPECT_EQ(f.actions.count("setAccessibility"), before + 2);
    f.timers.advance(1);
    EXPECT_EQ(f.actions.count("setAccessibility"), before + 3);
    EXPECT_FALSE(row->live().has_value());
}

}
