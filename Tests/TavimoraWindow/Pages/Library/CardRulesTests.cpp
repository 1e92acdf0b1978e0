/*
 * Checks the rules behind a library card without building a card: which badges an item gets, in
 * what order and colours, and when Apply is offered as a button and as a menu entry. Items are
 * made in memory and changed through their flags, so no such file has to exist. Badges are
 * compared by text and by colour against each other, while the Apply rules run through a table of
 * cases.
 */
#include "Pages/Library/CardRules.h"

#include "Controls/Theme.h"

#include <gtest/gtest.h>

namespace tavimora::test {

namespace {

// An empty file name, as the solid colour case passes, leaves the path ending at the folder,
// "items/id/".
LibraryItem made(WallpaperKind kind, const QString& file)
{
    return LibraryItem(QStringLiteral("id"), kind, QStringLiteral("items/id/") + file, QStringLiteral("T"),
                       {});
}

QStringList texts(const QList<CardBadge>& badges)
{
    QStringList result;
    for (const CardBadge& badge : badges)
        result.append(badge.text);
    return result;
}

}

TEST(CardRules, BadgesInTheirOrder)
{
    LibraryItem picture = made(WallpaperKind::image, "a.png");
    EXPECT_TRUE(CardRules::badges(picture, false).isEmpty());

    picture.aiGenerated = true;
    picture.missing = true;
    EXPECT_EQ(texts(CardRules::badges(picture, false)), QStringList({"AI-GENERATED", "FILE MISSING"}));
    const QList<CardBadge> all = CardRules::badges(picture, true);
    EXPECT_EQ(texts(all), QStringList({"ON SCREEN", "AI-GENERATED", "FILE MISSING"}));
    // On screen is told in the window's accent; the two warnings share one colour, apart from the
    // others, so a card's badges tell the three kinds apart.
    EXPECT_EQ(all[0].colour, Theme::crimson());
    EXPECT_NE(all[1].colour, all[0].colour);
    EXPECT_NE(all[2].colour, all[0].colour);
    EXPECT_NE(all[2].colour, all[1].colour);

    LibraryItem web = made(WallpaperKind::web, "index.html");
    web.allowNetwork = true;
    EXPECT_EQ(texts(CardRules::badges(web, false)), QStringList({"NETWORK"}));
    // Compared with the FILE MISSING colour taken from the picture above: the two are the pair of
    // warnings.
    EXPECT_EQ(CardRules::badges(web, false)[0].colour, all[2].colour);
    // Network access means something only for a web page.
    LibraryItem video = made(WallpaperKind::video, "a.mp4");
    video.allowNetwork = true;
    EXPECT_TRUE(CardRules::badges(video, false).isEmpty());
}

TEST(CardRules, ApplyButtonAndMenuEntry)
{
    struct Case
    {
        const char* name;
        LibraryItem item;
        // Goes to the button's rule alone. With it true and a playable picture the button is off,
        // yet the menu entry stays on.
        bool wouldDoNothing;
        bool button;
        bool menu;
    };
    LibraryItem missing = made(WallpaperKind::image, "a.png");
    missing.missing = true;
    const QList<Case> cases{
        {"playable picture", made(WallpaperKind::image, "a.png"), false, true, true},
        {"already on every screen", made(WallpaperKind::image, "a.png"), true, false, true},
        {"upper-case MOV plays", made(WallpaperKind::video, "clip.MOV"), false, true, true},
        {"webm does not play here", made(WallpaperKind::video, "clip.webm"), false, false, false},
        {"video without extension", made(WallpaperKind::video, "clip"), false, false, false},
        {"file missing", missing, false, false, false},
        {"solid colour", made(WallpaperKind::solid, ""), false, false, false},
    };
    for (const Case& c : cases) {
        // The row's name is streamed, since the line number of a failure is the same for all rows.
        EXPECT_EQ(CardRules::applyButtonEnabled(c.item, c.wouldDoNothing), c.button) << c.name;
        EXPECT_EQ(CardRules::applyMenuEnabled(c.item), c.menu) << c.name;
    }
}

}
