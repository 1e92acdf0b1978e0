/*
 * Drives a single LibraryCard against a model filled by the test and checks what it shows, what it
 * lets the user do and how it is drawn. Each test puts items into the model, binds the card to an
 * id and then reads badges, buttons, border and menu. Applying and revealing arrive as recorded
 * actions, while opening details and asking for removal arrive through the two callbacks given to
 * the card. The hover and size tests need a window that is really exposed.
 */
#include "Pages/Library/LibraryCard.h"

#include "Controls/Badge.h"
#include "Controls/Theme.h"
#include "Lookup.h"
#include "ModelFixture.h"
#include "OnScreen.h"
#include "Controls/ButtonStyles.h"

#include <QFontInfo>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tavimora::test {

namespace {

// The model comes from the base and the two lists stand before the card, so all that the card and
// its callbacks refer to is built before it and destroyed after it.
struct CardFixture : ModelFixture
{
    QStringList opened;
    QStringList removeAsked;
    LibraryCard card{model, [this](const QString& id) { opened << id; },
                     [this](const QString& id) { removeAsked << id; }};

    CardFixture()
    {
        screen("s1", "Left").screen("s2", "Right");
        card.resize(260, LibraryCard::heightFor(260));
    }

    QStringList badgeTexts()
    {
        QStringList texts;
        // isVisibleTo asks whether the badge would show if the card did, so this also works for a
        // card that was never shown, as in the web badge test.
        for (Badge* badge : card.findChildren<Badge*>())
            if (badge->isVisibleTo(&card))
                texts << badge->text();
        return texts;
    }
    // The button is named after the bound item, so it is looked up afresh on each call; a bind to
    // another id changes the name to search for.
    QPushButton* apply() { return byId<QPushButton>(&card, "card.apply." + card.itemID()); }
    // Separators count as actions, so they keep their place here: Apply is 0, Details 1, the file
    // manager 2, the separator 3 and Remove 4. The other tests trigger entries by these indexes.
    QStringList menuEntries(QMenu* menu)
    {
        QStringList entries;
        for (QAction* action : menu->actions())
            entries << (action->isSeparator() ? QStringLiteral("—")
                                              : action->text() + (action->isEnabled() ? "" : " (off)"));
        return entries;
    }
};

}

TEST(LibraryCard, MissingAiPictureShowsItsBadgesAndCannotBeApplied)
{
    CardFixture f;
    LibraryItem item = makeItem("0000000000a1", WallpaperKind::image, "a.png", "Dunes");
    item.aiGenerated = true;
    item.missing = true;
    f.item(item);
    f.card.bind("0000000000a1");
    f.card.show();

    EXPECT_EQ(f.card.objectName(), "card.0000000000a1");
    EXPECT_EQ(f.badgeTexts(), QStringList({"AI-GENERATED", "FILE MISSING"}));
    EXPECT_FALSE(f.apply()->isEnabled());
    // The caller owns the menu that makeMenu returns, hence the unique_ptr here and in the other
    // tests.
    std::unique_ptr<QMenu> menu(f.card.makeMenu());
    EXPECT_EQ(f.menuEntries(menu.get()), QStringList({"Apply (off)", "Details…", "Show in the file manager",
                                                      "—", "Remove from Library…"}));

    // A double click asks all the same; the application answers with a notice.
    QTest::mouseDClick(&f.card, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(f.actions.names(), QStringList({"show"}));
    EXPECT_EQ(f.actions.calls[0].arg<QString>(0), "0000000000a1");
}

TEST(LibraryCard, OnEveryScreenTheButtonRestsButTheMenuStillApplies)
{
    CardFixture f;
    f.item("0000000000b2", WallpaperKind::video, "clip.mp4", "Harbour");
    f.model.setShowingItemID(QStringLiteral("0000000000b2"));
    // Both screens of the fixture show the item, so applying it again would change nothing and the
    // button is expected to be off.
    f.model.setShowingByScreen({{"s1", "0000000000b2"}, {"s2", "0000000000b2"}});
    f.card.bind("0000000000b2");
    f.card.show();

    EXPECT_EQ(f.badgeTexts(), QStringList({"ON SCREEN"}));
    EXPECT_FALSE(f.apply()->isEnabled());
    EXPECT_EQ(f.card.borderWidth(), 2);
    EXPECT_EQ(f.card.borderColour(), Theme::crimson());
    std::unique_ptr<QMenu> menu(f.card.makeMenu());
    ASSERT_TRUE(menu->actions()[0]->isEnabled());
    menu->actions()[0]->trigger();
    // The entries are triggered out of menu order. Apply and the file manager reach the recorded
    // actions, Details and Remove the callbacks, so the lists below also prove that neither kind
    // strays into the other.
    menu->actions()[2]->trigger();
    menu->actions()[1]->trigger();
    menu->actions()[4]->trigger();
    EXPECT_EQ(f.actions.names(), QStringList({"show", "revealInFinder"}));
    EXPECT_EQ(f.actions.calls[1].arg<std::optional<QString>>(0), QString("0000000000b2"));
    EXPECT_EQ(f.opened, QStringList({"0000000000b2"}));
    EXPECT_EQ(f.removeAsked, QStringList({"0000000000b2"}));

    // On one screen of two: still on screen, and Apply would change something.
    f.model.setShowingItemID(std::nullopt);
    f.model.setShowingByScreen({{"s1", "0000000000b2"}});
    f.card.bind("0000000000b2");
    EXPECT_EQ(f.badgeTexts(), QStringList({"ON SCREEN"}));
    EXPECT_TRUE(f.apply()->isEnabled());
    QTest::mouseClick(f.apply(), Qt::LeftButton);
    // The record still holds the two calls from the menu, so the click's own call is the last one.
    EXPECT_EQ(f.actions.names().last(), "show");
}

TEST(LibraryCard, BorderFollowsTheHover)
{
    CardFixture f;
    f.item("0000000000c3", WallpaperKind::web, "index.html", "Clock");
    f.card.bind("0000000000c3");
    f.card.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.card));
    // One pixel is the border of an item that is not on screen; one on screen has two, and a card
    // without an item none.
    EXPECT_EQ(f.card.borderWidth(), 1);
    // The pointer may rest over the new window: start from outside.
    QEvent leave(QEvent::Leave);
    // sendEvent delivers before it returns, so the hover state can be read on the next line,
    // wherever the real pointer is.
    QApplication::sendEvent(&f.card, &leave);
    EXPECT_FALSE(f.card.isHovering());
    const QColor rest = f.card.borderColour();
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), f.card.mapToGlobal(QPointF(10, 10)));
    QApplication::sendEvent(&f.card, &enter);
    EXPECT_TRUE(f.card.isHovering());
    // Hovering makes the border more opaque; after the leave it must be back at exactly the
    // resting colour.
    EXPECT_GT(f.card.borderColour().alphaF(), rest.alphaF());
    QApplication::sendEvent(&f.card, &leave);
    EXPECT_EQ(f.card.borderColour(), rest);
}

TEST(LibraryCard, ACardForARemovedItemShowsNothing)
{
    CardFixture f;
    f.card.bind("000000000404");
    f.card.show();
    EXPECT_TRUE(f.card.isEmpty());
    // Without an item there is nothing to offer, so callers of makeMenu have to expect null.
    EXPECT_EQ(f.card.makeMenu(), nullptr);
    EXPECT_EQ(f.card.borderWidth(), 0);
    EXPECT_FALSE(f.apply()->isVisible());
    QTest::mouseDClick(&f.card, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_TRUE(f.actions.calls.empty());
    // Nothing but the window's own background is drawn.
    const QImage grab = f.card.grab().toImage();
    // A point in the middle of the upper part, where a picture or placeholder would be, must have
    // the colour of the corner.
    EXPECT_EQ(grab.pixelColor(grab.width() / 2, grab.height() / 3), grab.pixelColor(1, 1));
}

TEST(LibraryCard, WebBadgeAndUnplayableVideo)
{
    CardFixture f;
    LibraryItem web = makeItem("0000000000d4", WallpaperKind::web, "index.html", "Radar");
    web.allowNetwork = true;
    LibraryItem webm = makeItem("0000000000e5", WallpaperKind::video, "clip.webm", "Raw");
    webm.allowNetwork = true;
    f.item(web).item(webm);
    f.card.bind("0000000000d4");
    EXPECT_EQ(f.badgeTexts(), QStringList({"NETWORK"}));
    EXPECT_TRUE(f.apply()->isEnabled());
    // The same card is bound a second time: the NETWORK badge of the web page must not linger on
    // the video, although that item has network access set too.
    f.card.bind("0000000000e5");
    EXPECT_TRUE(f.badgeTexts().isEmpty());
    EXPECT_FALSE(f.apply()->isEnabled());
    std::unique_ptr<QMenu> menu(f.card.makeMenu());
    EXPECT_FALSE(menu->actions()[0]->isEnabled());
}

// The height of the crimson fill down the middle of a prominent button, as the screen shows it.
static int crimsonRun(const QImage& seen)
{
    int longest = 0;
    int run = 0;
    for (int y = 0; y < seen.height(); ++y) {
        // The column lies at an eighth of the width, since strokes of the caption in the scanned
        // column would break the run.
        const QColor c = seen.pixelColor(seen.width() / 8, y);
        // A channel may be off by up to 29: for a crimson red of 200, values from 171 to 229 pass.
        const bool crimson = std::abs(c.red() - Theme::crimson().red()) < 30 &&
                             std::abs(c.green() - Theme::crimson().green()) < 30 &&
                             std::abs(c.blue() - Theme::crimson().blue()) < 30;
        // Another colour starts the count again, so rows of 3 and then 5 crimson pixels with a gap
        // between them give 5, not 8.
        run = crimson ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

TEST(LibraryCard, ItsButtonsAreOfTheSmallControlSize)
{
    CardFixture f;
    f.item("0000000000a1", WallpaperKind::image, "a.png");
    f.card.bind("0000000000a1");
    f.card.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.card));
    // A page's prominent button of the regular size beside it.
    QPushButton regular(QStringLiteral("Apply"));
    makeProminent(&regular);
    regular.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&regular));

    const QImage small = seenOnScreen(f.apply());
    const QImage normal = seenOnScreen(&regular);
    ASSERT_FALSE(small.isNull()) << "no framebuffer";
    // Shows that the fill was found at all; a run of 0 would satisfy the comparison below.
    EXPECT_GT(crimsonRun(small), 8);
    // At least four rows shorter: against a regular fill of 28 rows, 24 passes and 25 fails.
    EXPECT_LE(crimsonRun(small), crimsonRun(normal) - 4);
    EXPECT_LT(QFontInfo(f.apply()->font()).pixelSize(), QFontInfo(regular.font()).pixelSize());
    // The card's height counts its buttons as they are.
    EXPECT_GE(LibraryCard::heightFor(260), f.apply()->geometry().bottom() + 1);
}

}
