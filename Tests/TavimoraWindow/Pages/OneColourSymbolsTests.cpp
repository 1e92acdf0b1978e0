// The window's symbols are drawn in one colour, the text's or the secondary text's, as the screen shows
// them: none is the icon theme's full-colour artwork.
#include "Shell/MainWindow.h"

#include "Controls/Theme.h"
#include "Controls/Thumbnail.h"
#include "Lookup.h"
#include "ModelFixture.h"
#include "OnScreen.h"
#include "Shell/RootView.h"
#include "Shell/Sidebar.h"
#include "TestSupport.h"

#include <QDialog>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace tavimora::test {

namespace {

struct Seen
{
    std::string what;
    QImage image;
    // The colour the symbol is drawn in, over the ground it stands on; none to take the ground from the
    // picture's commonest colour.
    QColor ink;
    QColor ground;
};

void expectOneColour(const Seen& seen)
{
    SCOPED_TRACE(seen.what);
    ASSERT_FALSE(seen.image.isNull()) << "no framebuffer";
    const QColor ground = seen.ground.isValid() ? seen.ground : commonestColour(seen.image);
    // The symbol shows, in its colour …
    EXPECT_GE(pixelsNear(seen.image, seen.ink, 40), 4)
        << "ink " << seen.ink.name().toStdString() << " on " << ground.name().toStdString();
    // … and nothing of any other.
    EXPECT_LE(pixelsOffTheBlend(seen.image, ground, seen.ink), 2)
        << "ink " << seen.ink.name().toStdString() << " on " << ground.name().toStdString();
}

QImage part(QWidget* widget, const QRect& area)
{
    return seenOnScreen(widget).copy(area);
}

}

TEST(OneColourSymbols, TheWindowsSymbolsAreOneColourOnScreen)
{
    ModelFixture f;
    f.item(makeItem("0000000000a1", WallpaperKind::video, "a.mp4", "Clip")).screen("s1", "Left", true);
    MainWindow window(f.model, f.services, false);
    window.bringToFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    RootView* root = window.rootView();
    const QColor text = window.palette().color(QPalette::WindowText);
    const QColor buttonText = window.palette().color(QPalette::ButtonText);

    // The sidebar: the current page's symbol in the selected row's white on crimson, the others in the
    // text colour.
    for (const Page page : {Page::library, Page::playlists, Page::settings}) {
        SidebarRow* row = root->sidebar()->row(page);
        ASSERT_NE(row, nullptr);
        const QRect symbol(16, (row->height() - row->iconSize().height()) / 2, row->iconSize().width(),
                           row->iconSize().height());
        const bool current = page == Page::library;
        expectOneColour({"sidebar " + row->text().toStdString(), part(row, symbol),
                         current ? QColor(Qt::white) : text, current ? Theme::crimson() : QColor()});
    }

    // The player bar: the screens button and the sound switch in the text colour, the placeholder of a
    // bar with nothing shown in the secondary one.
    for (const char* id : {"player.screens", "sound.toggle"}) {
        auto* button = byId<QWidget>(root, id);
        ASSERT_NE(button, nullptr) << id;
        expectOneColour({id, seenOnScreen(button), buttonText, {}});
    }
    auto* placeholder = byId<QLabel>(root, "player.placeholder");
    ASSERT_NE(placeholder, nullptr);
    const QImage bare = seenOnScreen(placeholder);
    const QColor backdrop = commonestColour(bare);
    expectOneColour({"player placeholder", bare, over(backdrop, text, 0.62), backdrop});

    // A library card without a thumbnail: its kind's symbol over the backdrop, secondary like its label.
    auto* card = byId<QWidget>(root, "card.0000000000a1");
    ASSERT_NE(card, nullptr);
    auto* thumbnail = card->findChild<Thumbnail*>();
    ASSERT_NE(thumbnail, nullptr);
    const QImage empty = seenOnScreen(thumbnail);
    const QColor cardBackdrop = commonestColour(empty);
    expectOneColour({"card placeholder", empty, over(cardBackdrop, text, 0.6), cardBackdrop});

    // The welcome's three rules, each symbol secondary as its text.
    f.model.setShowWelcome(true);
    QDialog* sheet = root->welcomeSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return sheet->isVisible(); }));
    const QList<QLabel*> rules = sheet->findChildren<QLabel*>(QStringLiteral("welcome.rule.symbol"));
    ASSERT_EQ(rules.size(), 3);
    // A symbol fills most of its label: the ground is the sheet's.
    const QColor sheetGround = commonestColour(seenOnScreen(sheet));
    const QColor secondary = over(sheetGround, sheet->palette().color(QPalette::WindowText), 0.62);
    for (QLabel* rule : rules)
        expectOneColour({"welcome rule", seenOnScreen(rule), secondary, sheetGround});
}

}
