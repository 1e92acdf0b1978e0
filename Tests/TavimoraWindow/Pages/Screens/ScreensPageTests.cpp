#include "Controls/Thumbnail.h"
#include "Pages/Screens/Desk.h"
#include "Pages/Screens/ScreenEditor.h"
#include "Pages/Screens/ScreensPage.h"
#include "Pages/Screens/ScreensRules.h"
#include "RecordingActions.h"
#include "Shell/WindowServices.h"
#include "Screenshots.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace tavimora {
namespace {

using Screen = AppModel::ScreenInfo;

// Two screens as the core publishes Xvfb's (both at the origin), and a third above the first.
QList<Screen> screens()
{
    return {Screen{"xvfb-0|1920x1080", "screen", 1920, 1080, true, 0, 0},
            Screen{"xvfb-1|1280x1024", "screen", 1280, 1024, false, 0, 0},
            Screen{"dell|2560x1440", "DELL <U2720Q>", 2560, 1440, false, 0, 1080}};
}

class ScreensPageTest : public ::testing::Test
{
protected:
    ScreensPageTest()
    {
        model.setActions(&actions);
        model.setScreens(screens());
        model.setItems({LibraryItem("pic", WallpaperKind::image, "items/pic.png", "Pic", ""),
                        LibraryItem("mkv", WallpaperKind::video, "items/clip.mkv", "Clip", "")});
    }

    DeskTile* tile(ScreensPage& page, int number)
    {
        return page.findChild<DeskTile*>(QStringLiteral("screen.%1").arg(number));
    }

    test::RecordingActions actions;
    AppModel model;
    WindowServices services;
};

TEST_F(ScreensPageTest, TheDeskDrawsEveryScreenAndChoosingOneOnlyChangesTheEditor)
{
    ScreensPage page(model, services);
    page.resize(860, 760);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));

    Desk* desk = page.desk();
    const QList<QRectF> expected = ScreensRules::deskLayout(model.screens(), QSizeF(desk->size()));
    ASSERT_EQ(desk->tiles().size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(desk->tiles()[i]->geometry(), expected[i].toRect());
    EXPECT_EQ(tile(page, 3)->accessibleName(), "3  DELL <U2720Q>");
    // The screen above the main one is drawn above it.
    EXPECT_LT(tile(page, 3)->geometry().top(), tile(page, 1)->geometry().top());

    EXPECT_TRUE(tile(page, 1)->isHighlighted());
    EXPECT_EQ(page.editor()->screen().stableID, "xvfb-0|1920x1080");
    QTest::mouseClick(tile(page, 3), Qt::LeftButton, {}, QPoint(40, 20));
    EXPECT_TRUE(tile(page, 3)->isHighlighted());
    EXPECT_FALSE(tile(page, 1)->isHighlighted());
    EXPECT_EQ(page.editor()->screen().stableID, "dell|2560x1440");
    auto* panelTitle = page.editor()->findChild<QLabel*>();
    EXPECT_EQ(panelTitle->textFormat(), Qt::PlainText);
    EXPECT_EQ(actions.calls.size(), 0u);
    QTest::qWait(50);
    test::saveGrabOnFailure(page, "screens-page");

    // The chosen screen goes away: the main screen is edited and no tile is highlighted.
    QList<Screen> two = screens();
    two.removeLast();
    model.setScreens(two);
    ASSERT_EQ(page.desk()->tiles().size(), 2);
    EXPECT_FALSE(tile(page, 1)->isHighlighted());
    EXPECT_FALSE(tile(page, 2)->isHighlighted());
    EXPECT_EQ(page.editor()->screen().stableID, "xvfb-0|1920x1080");

    model.setScreens({});
    EXPECT_TRUE(page.desk()->tiles().isEmpty());
    EXPECT_EQ(page.editor(), nullptr);
}

// The first screen shows a photo of its own and the others the shared clip, as the placement publishes it:
// the editor of a screen without its own names the clip, not the photo the first screen shows, and its own
// wallpaper starts as that clip, so taking it changes nothing on the screen.
TEST_F(ScreensPageTest, AScreenWithoutItsOwnNamesTheSharedWallpaper)
{
    model.setItems({LibraryItem("photo", WallpaperKind::image, "items/photo/photo.jpg", "Photo", ""),
                    LibraryItem("clip", WallpaperKind::video, "items/clip/clip.mp4", "Clip", "")});
    model.setAssignments(MonitorAssignments::with({}, "xvfb-0|1920x1080", {"photo", std::nullopt, false}));
    model.setShowingByScreen(
        {{"xvfb-0|1920x1080", "photo"}, {"xvfb-1|1280x1024", "clip"}, {"dell|2560x1440", "clip"}});
    model.setShowingItemID(QStringLiteral("photo"));
    model.setShowingPath(QStringLiteral("/library/items/clip/clip.mp4"));
    ScreensPage page(model, services);
    page.resize(860, 760);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));

    QTest::mouseClick(tile(page, 2), Qt::LeftButton, {}, QPoint(40, 20));
    ASSERT_EQ(page.editor()->screen().stableID, "xvfb-1|1280x1024");
    auto* shared = page.editor()->findChild<QLabel*>("screen.shared");
    EXPECT_TRUE(shared->isVisibleTo(page.editor()));
    EXPECT_EQ(shared->text(), "Showing Clip, like every screen without its own.");
    auto* own = page.editor()->findChild<QRadioButton*>("screen.source.wallpaper");
    QTest::mouseClick(own, Qt::LeftButton, {}, QPoint(8, own->height() / 2));
    const auto sent = actions.named("setAssignment");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].arg<MonitorAssignment>(0), (MonitorAssignment{"clip", std::nullopt, false}));

    // The shared wallpaper becomes the photo too: the sentence follows what the screens show.
    model.setShowingByScreen(
        {{"xvfb-0|1920x1080", "photo"}, {"xvfb-1|1280x1024", "photo"}, {"dell|2560x1440", "photo"}});
    EXPECT_EQ(shared->text(), "Showing Photo, like every screen without its own.");
}

TEST_F(ScreensPageTest, ScreensAtOneOriginShowSideBySideWithBothBadges)
{
    ScreensPage page(model, services);
    page.resize(860, 600);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QTest::qWait(20);
    Desk* desk = page.desk();
    DeskTile* first = tile(page, 1);
    DeskTile* second = tile(page, 2);
    // Both X screens lie at 0,0: the second is drawn to the right of the first, not over it.
    EXPECT_FALSE(first->geometry().intersects(second->geometry()));
    EXPECT_LT(first->geometry().right(), second->geometry().left());

    // What the screen shows: each badge's backing, at its left padding, in the badge material's colour,
    // not the other tile's fill or border.
    const QImage shot = desk->grab().toImage();
    const QColor material = desk->palette().color(QPalette::Window);
    for (DeskTile* t : {first, second, tile(page, 3)}) {
        const QRect badge = t->badgeRect().translated(t->pos());
        ASSERT_TRUE(desk->rect().contains(badge)) << t->objectName().toStdString();
        for (DeskTile* other : desk->tiles())
            if (other != t)
                EXPECT_FALSE(other->geometry().intersects(badge))
                    << t->objectName().toStdString() << " under " << other->objectName().toStdString();
        const QColor seen = shot.pixelColor(badge.left() + 3, badge.center().y());
        EXPECT_LT(std::abs(seen.lightness() - material.lightness()), 24) << t->objectName().toStdString();
    }
}

TEST_F(ScreensPageTest, TileThumbnailsAreReadOffTheGuiThreadAndFollowTheScreens)
{
    QTemporaryDir thumbs;
    model.resolveThumbnail = [&](const LibraryItem& item) {
        const QString path = thumbs.filePath(item.id + ".jpg");
        return QFileInfo::exists(path) ? path : QStringLiteral("/");
    };
    QImage red(320, 180, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(thumbs.filePath("pic.jpg")));
    model.setShowingByScreen({{"xvfb-0|1920x1080", "pic"}});

    ScreensPage page(model, services);
    page.resize(860, 600);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    DeskTile* first = tile(page, 1);
    ASSERT_NE(first->thumbnail(), nullptr);
    EXPECT_TRUE(first->thumbnail()->isVisible());
    EXPECT_EQ(first->thumbnail()->item().id, "pic");
    EXPECT_FALSE(tile(page, 2)->thumbnail()->isVisible()) << "no item: the faint fill";
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->thumbnail()->hasPicture(); }, 2000));

    // A change of what the screens show reads nothing on the GUI thread: the read is queued, and the
    // picture comes when it is done.
    const qint64 before = Thumbnail::filesRead();
    QImage blue = red;
    blue.fill(Qt::blue);
    ASSERT_TRUE(blue.save(thumbs.filePath("mkv.jpg")));
    model.setShowingByScreen({{"xvfb-0|1920x1080", "mkv"}, {"xvfb-1|1280x1024", "pic"}});
    EXPECT_TRUE(first->thumbnail()->isLoading());
    EXPECT_TRUE(tile(page, 2)->thumbnail()->isVisible());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !first->thumbnail()->isLoading() && !tile(page, 2)->thumbnail()->isLoading(); }, 2000));
    EXPECT_EQ(Thumbnail::filesRead() - before, 2);
    QTest::qWait(20);
    const QImage shot = first->grab().toImage();
    const QColor middle = shot.pixelColor(shot.width() / 2, shot.height() / 3);
    EXPECT_GT(middle.blue(), 200);
    EXPECT_LT(middle.red(), 60);
}

TEST_F(ScreensPageTest, SizesAreTheScreensOwnPixels)
{
    // The main screen is a 4K monitor shown at twice the size.
    model.editScreens([](AppModel::ScreenInfoList& list) {
        list[0].pixelWidth = 3840;
        list[0].pixelHeight = 2160;
    });
    ScreensPage page(model, services);
    page.resize(860, 760);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));

    const auto texts = [&] {
        QStringList all;
        for (QWidget* widget : page.findChildren<QWidget*>()) {
            if (!widget->isVisible())
                continue;
            if (auto* label = qobject_cast<QLabel*>(widget))
                all << label->text();
            all << widget->accessibleName() << widget->accessibleDescription() << widget->toolTip();
        }
        return all;
    };
    EXPECT_TRUE(texts().contains("3840 × 2160 pixels, the main screen")) << texts().join(" | ").toStdString();
    QTest::mouseClick(tile(page, 2), Qt::LeftButton, {}, QPoint(40, 20));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.editor()->isVisible(); }));
    EXPECT_TRUE(texts().contains("1280 × 1024 pixels")) << texts().join(" | ").toStdString();
    for (const QString& text : texts())
        EXPECT_FALSE(text.contains("point", Qt::CaseInsensitive)) << text.toStdString();
}

TEST_F(ScreensPageTest, TheKeyboardReachesAndChoosesEachTile)
{
    ScreensPage page(model, services);
    page.resize(860, 600);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    tile(page, 1)->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile(page, 1)->hasFocus(); }));

    // Tab goes from tile to tile in the screens' order, then on to the editor; Space chooses.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(tile(page, 2)->hasFocus());
    QTest::keyClick(tile(page, 2), Qt::Key_Space);
    EXPECT_TRUE(tile(page, 2)->isHighlighted());
    EXPECT_EQ(page.editor()->screen().stableID, "xvfb-1|1280x1024");
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.editor()->isVisible(); }));
    QTest::keyClick(tile(page, 2), Qt::Key_Tab);
    EXPECT_TRUE(tile(page, 3)->hasFocus());
    QTest::keyClick(tile(page, 3), Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_TRUE(page.editor()->isAncestorOf(QApplication::focusWidget()))
        << QApplication::focusWidget()->objectName().toStdString();
    EXPECT_EQ(actions.calls.size(), 0u);

    // A screen goes away: the tiles made anew still come before the editor on the way of Tab.
    QList<Screen> two = screens();
    two.removeLast();
    model.setScreens(two);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.editor()->isVisible(); }));
    QList<QWidget*> stops;
    for (QWidget* w = page.nextInFocusChain(); w != &page; w = w->nextInFocusChain())
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            stops << w;
    ASSERT_GE(stops.size(), 3);
    EXPECT_EQ(stops[0], tile(page, 1));
    EXPECT_EQ(stops[1], tile(page, 2));
    EXPECT_TRUE(page.editor()->isAncestorOf(stops[2])) << stops[2]->objectName().toStdString();
}

class ScreenEditorTest : public ScreensPageTest
{
protected:
    QRadioButton* radio(const char* name)
    {
        return editor.findChild<QRadioButton*>(QString("screen.source.") + name);
    }
    // On the button's mark, which is where a radio button takes clicks.
    void choose(const char* name)
    {
        QRadioButton* button = radio(name);
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
    }
    MonitorAssignment sent(size_t index = 0)
    {
        const auto calls = actions.named("setAssignment");
        EXPECT_GT(calls.size(), index);
        EXPECT_EQ(calls.at(index).arg<QString>(1), "xvfb-1|1280x1024");
        return calls.at(index).arg<MonitorAssignment>(0);
    }
    void assign(const MonitorAssignment& assignment)
    {
        model.setAssignments(MonitorAssignments::with({}, "xvfb-1|1280x1024", assignment));
    }

    ScreenEditor editor{model, screens()[1]};
};

TEST_F(ScreenEditorTest, ControlsFollowTheModelAndChangesSendWholeAssignments)
{
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    EXPECT_EQ(editor.findChild<QLabel*>("screen.shared")->text(),
              "Showing no wallpaper, like every screen without its own.");
    model.setShowingItemID("pic");
    EXPECT_TRUE(radio("shared")->isChecked());
    EXPECT_EQ(editor.findChild<QLabel*>("screen.shared")->text(),
              "Showing Pic, like every screen without its own.");

    // The group's label stands on the line of the first choice.
    const auto middle = [&](QWidget* w) { return w->mapTo(&editor, w->rect().center()).y(); };
    EXPECT_LE(std::abs(middle(editor.findChild<QLabel*>("screen.source.label")) - middle(radio("shared"))),
              2);

    // "A playlist" with no playlists: nothing is sent and the radio stays.
    choose("playlist");
    EXPECT_EQ(actions.count("setAssignment"), 0);
    EXPECT_TRUE(radio("shared")->isChecked());

    // Its own wallpaper: what every screen shows; the recording application stores nothing, so the radio
    // snaps back to the model.
    choose("wallpaper");
    EXPECT_EQ(sent(), (MonitorAssignment{"pic", std::nullopt, false}));
    EXPECT_TRUE(radio("shared")->isChecked());

    // Stored: the picker lists only what plays here and shows the item.
    assign(MonitorAssignment{"pic", std::nullopt, true});
    EXPECT_TRUE(radio("wallpaper")->isChecked());
    auto* wallpaper = editor.findChild<QComboBox*>("screen.wallpaper");
    ASSERT_TRUE(wallpaper->isVisible());
    EXPECT_EQ(wallpaper->count(), 1);
    EXPECT_EQ(wallpaper->currentText(), "Pic");
    EXPECT_TRUE(editor.findChild<QCheckBox*>("screen.paused")->isChecked());

    // A hold switched off keeps the item.
    actions.clear();
    auto* hold = editor.findChild<QCheckBox*>("screen.paused");
    QTest::mouseClick(hold, Qt::LeftButton, {}, QPoint(8, hold->height() / 2));
    EXPECT_EQ(sent(), (MonitorAssignment{"pic", std::nullopt, false}));

    // A path or a missing playlist matches no row.
    assign(MonitorAssignment{"/home/me/clip.mkv", std::nullopt, false});
    EXPECT_EQ(wallpaper->currentIndex(), -1);
    model.setPlaylists({Playlist{"Evenings", {"pic"}}});
    assign(MonitorAssignment{std::nullopt, "Gone", false});
    auto* playlist = editor.findChild<QComboBox*>("screen.playlist");
    EXPECT_TRUE(radio("playlist")->isChecked());
    EXPECT_TRUE(playlist->isVisible());
    EXPECT_EQ(playlist->currentIndex(), -1);
    actions.clear();
    playlist->activated(0);
    EXPECT_EQ(sent(), (MonitorAssignment{std::nullopt, "Evenings", false}));

    // A playlist named while none exist: the note instead of the picker.
    model.setPlaylists({});
    EXPECT_FALSE(playlist->isVisible());
    EXPECT_TRUE(editor.findChild<QLabel*>("screen.noPlaylists")->isVisible());

    // Without the application the change is dropped and the controls show the model.
    model.setActions(nullptr);
    choose("shared");
    EXPECT_TRUE(radio("playlist")->isChecked());
    test::saveGrabOnFailure(editor, "screens-editor");
}

}
}
