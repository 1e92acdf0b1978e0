#include "Shell/MainWindow.h"

#include "Controls/CommitSlider.h"
#include "Lookup.h"
#include "ModelFixture.h"
#include "ScreenReader.h"
#include "Shell/RootView.h"
#include "Shell/Sidebar.h"
#include "TestSupport.h"
#include "Wheel.h"

#include "App/MonitorAssignment.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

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

TEST_F(WindowKeys, ReturnSavesThePlaylistEditorWhereverTheFocusIs)
{
    f.item("0000000000a1", WallpaperKind::image, "a.png", "Alpha")
        .screen("s1", "Left", true)
        .playlist("Evenings", {"0000000000a1"});
    open();
    root()->showPage(Page::playlists);
    auto* list = byId<QListWidget>(root(), "playlist.list");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 1);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    auto* name = byId<QLineEdit>(root(), "playlist.name");
    ASSERT_TRUE(waitUntil([&] { return name && name->isVisible() && name->text() == "Evenings"; }));

    // In the editor's field, on one of its other buttons (which Return does not press), and outside it:
    // the sidebar and the page's list.
    const std::pair<QWidget*, const char*> places[] = {
        {name, "Return"},
        {byId<QWidget>(root(), "playlist.addTime"), "Return"},
        {root()->sidebar()->row(Page::playlists), "KP_Enter"},
        {list, "Return"},
    };
    int saves = 0;
    for (const auto& [place, key] : places) {
        focus(place);
        press(key);
        ++saves;
        EXPECT_TRUE(waitUntil([&] { return f.actions.count("savePlaylist") == saves; }))
            << "focus on " << focusName().toStdString();
        saves = f.actions.count("savePlaylist");
    }
    EXPECT_EQ(root()->page(), Page::playlists);
    EXPECT_FALSE(findById<QWidget>(root(), "playlist.scheduleRow"));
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
    // The 0.4 s wait of a drag or a key keeps its time.
    const QList<QTimer*> timers = row->findChildren<QTimer*>();
    ASSERT_FALSE(timers.isEmpty());
    for (QTimer* timer : timers)
        if (timer->interval() == CommitSlider::kWaitMs)
            EXPECT_EQ(timer->timerType(), Qt::PreciseTimer);
}

}
