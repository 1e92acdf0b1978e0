/*
 * Drives an AppModel on its own, with no delegate behind it, and checks its signals and the
 * answers it works out from its state. Setters compare and stay silent on an equal value, except
 * for the item list, while the edit calls signal each time. The title and the question whether
 * applying an item would change anything combine several fields, so those tests set the fields one
 * after another and ask again after each step.
 */
#include "Model/AppActions.h"
#include "Model/AppModel.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

using namespace tavimora;

namespace {

// Items differ only in id and title, and the path follows from the id: "b" gives items/b/a.png.
LibraryItem makeItem(const QString& id, const QString& title)
{
    return LibraryItem(id, WallpaperKind::image, QStringLiteral("items/") + id + QStringLiteral("/a.png"),
                       title, QString(64, u'a'));
}

TEST(AppModel, EqualValuesTellNobodyAndInPlaceEditsAlwaysTell)
{
    AppModel model;
    test::SignalCount volume(&model, &AppModel::volumeChanged);
    test::SignalCount link(&model, &AppModel::linkChanged);
    test::SignalCount warning(&model, &AppModel::flashWarningChanged);
    test::SignalCount job(&model, &AppModel::pingPongJobChanged);

    // Both values equal what a new model holds, so neither setter signals.
    model.setVolume(1.0);
    model.setLink(AppModel::LinkImport{});
    EXPECT_EQ(volume.count, 0);
    EXPECT_EQ(link.count, 0);

    model.setVolume(0.5);
    EXPECT_EQ(volume.count, 1);
    EXPECT_EQ(model.volume(), 0.5);

    model.setFlashWarning(AppModel::FlashWarning{QStringLiteral("k"), QStringLiteral("t"), false, true});
    // The callback gets the optional itself and dereferences it, so a value must have been set
    // before.
    model.editFlashWarning([](AppModel::OptionalFlashWarning& w) { w->dismissed = true; });
    EXPECT_EQ(warning.count, 2) << "an in-place change tells even when nothing differs";

    model.setPingPongJob(AppModel::PingPongJob{QStringLiteral("id"), 0.5, QString()});
    // Writes the 0.5 that is already there; the signal still comes, making two with the one from
    // the setter.
    model.editPingPongJob([](AppModel::OptionalJob& j) { j->progress = 0.5; });
    EXPECT_EQ(job.count, 2);
}

TEST(AppModel, EveryItemsAssignmentRaisesTheRevision)
{
    AppModel model;
    test::SignalCount revision(&model, &AppModel::libraryRevisionChanged);
    const QList<LibraryItem> items{makeItem("a", "A")};
    model.setItems(items);
    // The same list again still counts, taking the revision from 1 to 2.
    model.setItems(items);
    EXPECT_EQ(model.libraryRevision(), 2);
    EXPECT_EQ(revision.count, 2);
}

TEST(AppModel, ItemLookupAndShowingTitle)
{
    AppModel model;
    EXPECT_EQ(model.showingTitle(), "No wallpaper");
    model.setShowingPath(QStringLiteral("/somewhere/sunset.mp4"));
    EXPECT_EQ(model.showingTitle(), "sunset.mp4");
    // A value written in a folder's name never reaches the title the status menu and the player bar show.
    model.setShowingPath(QStringLiteral("/home/u/Pictures/code=7/sunset.jpg"));
    EXPECT_EQ(model.showingTitle(), "sunset.jpg");

    // Two items share the id "a"; the lookup answers with the first in the list.
    model.setItems({makeItem("a", "First"), makeItem("a", "Second"), makeItem("b", "Bee")});
    EXPECT_FALSE(model.item(std::nullopt));
    EXPECT_EQ(model.item(QStringLiteral("a"))->title, "First");
    EXPECT_FALSE(model.item(QStringLiteral("zz")));
    // The path set above is still there, but the title of a known item goes before the file name.
    model.setShowingItemID(QStringLiteral("b"));
    EXPECT_EQ(model.showingTitle(), "Bee");
}

TEST(AppModel, WhetherShowingAnItemEverywhereWouldChangeAnything)
{
    AppModel model;
    model.setScreens({AppModel::ScreenInfo{"s1", "one", 10, 10, true, 0, 0},
                      AppModel::ScreenInfo{"s2", "two", 10, 10, false, 10, 0}});
    // Nothing per screen: only the shared wallpaper counts.
    model.setShowingItemID(QStringLiteral("a"));
    EXPECT_TRUE(model.applyWouldDoNothing("a"));
    EXPECT_FALSE(model.applyWouldDoNothing("b"));

    // With an entry for s1 alone, s2 no longer counts as showing the shared item, although the
    // shared id is still "a".
    model.setShowingByScreen({{"s1", "a"}});
    EXPECT_FALSE(model.applyWouldDoNothing("a")) << "the second screen shows something else";
    EXPECT_TRUE(model.isOnScreen("a"));

    model.setShowingByScreen({{"s1", "a"}, {"s2", "a"}});
    EXPECT_TRUE(model.applyWouldDoNothing("a"));
    // Both screens still show "a", but a running playlist alone makes the answer false.
    model.setPlaylistRunning(true);
    EXPECT_FALSE(model.applyWouldDoNothing("a"));
}

TEST(AppModel, AssignmentOfAnUnassignedScreenIsEmptyNotAbsent)
{
    AppModel model;
    model.setScreens({AppModel::ScreenInfo{"s1", "one", 10, 10, true, 0, 0}});
    model.setAssignments({{"s1", MonitorAssignment{QStringLiteral("x"), std::nullopt, true}}});
    EXPECT_EQ(model.assignment("s1").itemID, "x");
    // An unknown screen gives a default assignment, so a caller has no missing value to handle.
    EXPECT_EQ(model.assignment("s9"), MonitorAssignment{});
}

TEST(AppModel, CallbacksAnswerNeutrallyBeforeTheDelegateInstallsThem)
{
    AppModel model;
    const LibraryItem item = makeItem("a", "A");
    EXPECT_EQ(model.resolvePath(item), "/");
    EXPECT_EQ(model.resolveThumbnail(item), "/");
    EXPECT_FALSE(model.hasPingPongCopy(item));
    EXPECT_EQ(model.upscaleOffer(item), AppModel::UpscaleOffer{});
    // Null until something is installed, so a caller has to check it before use.
    EXPECT_EQ(model.actions(), nullptr);
}

}
