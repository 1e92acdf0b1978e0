// The window's symbols are drawn in one colour, the text's or the secondary text's, as the screen shows
// them: none is the icon theme's full-colour artwork.
#include "Shell/MainWindow.h"

#include "Controls/ButtonStyles.h"
#include "Controls/Theme.h"
#include "Controls/Thumbnail.h"
#include "LoopbackBrowser.h"
#include "Lookup.h"
#include "ModelFixture.h"
#include "OnScreen.h"
#include "Shell/RootView.h"
#include "Shell/Sidebar.h"
#include "TestSupport.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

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
    // The symbol's name and size where the screen must show that very symbol in the ink, the desktop's
    // one-colour form and not its full-colour artwork made one colour.
    QString symbol = {};
    QSize size = {};
};

// `symbol` in one colour over `ground`, as it should show.
QImage drawn(const QString& symbol, const QColor& ink, const QColor& ground, const QSize& size)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(ground);
    QPainter painter(&picture);
    painter.drawPixmap(0, 0, Theme::symbol(symbol, ink).pixmap(size));
    return picture;
}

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
    if (!seen.symbol.isEmpty())
        EXPECT_LE(pixelsOffThePicture(seen.image, drawn(seen.symbol, seen.ink, ground, seen.size)), 2)
            << "not the one-colour " << seen.symbol.toStdString();
}

// The colour a button draws its text in, which its symbol takes: the disabled text colour while disabled,
// and on a button of our own style the colour that style gives its text.
QColor textColour(const QAbstractButton* button)
{
    const ButtonLook look = buttonLook(button);
    if (look != ButtonLook::platform)
        return ButtonColours::text(look, button->isEnabled(), button->isChecked(), button->palette());
    return button->palette().color(button->isEnabled() ? QPalette::Active : QPalette::Disabled,
                                   QPalette::ButtonText);
}

// The size a button draws its symbol at: its icon size, on a desktop-style tool button no larger than
// the room inside its frame.
QSize symbolSize(const QAbstractButton* button)
{
    if (buttonLook(button) != ButtonLook::platform || !qobject_cast<const QToolButton*>(button))
        return button->iconSize();
    const int frame = button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
    return button->iconSize().boundedTo(button->size() - QSize(2 * frame, 2 * frame));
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
    auto* browser = new LoopbackBrowser;
    f.model.setBrowser(browser);
    MainWindow window(f.model, f.services, false);
    window.bringToFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    RootView* root = window.rootView();
    const QColor text = window.palette().color(QPalette::WindowText);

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

    // The placeholder of a player bar with nothing shown, in the secondary text colour.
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

    // The buttons, each symbol in its text colour: the window's, the disabled text's on a disabled button
    // (so it reads as disabled), white on a prominent button's crimson; where our style draws the button,
    // its fill alone, inside the outline, its rounded corners and the focus ring.
    const auto click = [&](const char* id) {
        auto* button = byId<QAbstractButton>(root, id);
        ASSERT_NE(button, nullptr) << id;
        button->click();
    };
    const struct
    {
        std::function<void()> reach;
        const char* id;
        const char* symbol;
        bool enabled;
    } buttons[] = {
        {[] {}, "player.screens", "display.2", true},
        {[] {}, "sound.toggle", f.model.soundMuted() ? "speaker.slash.fill" : "speaker.wave.2.fill", true},
        {[] {}, "player.next", "forward.fill", false}, // no playlist runs
        {[&] { f.model.setPlaylistRunning(true); }, "player.next", "forward.fill", true},
        {[&] { f.model.setNotice(AppModel::Notice::problem(QStringLiteral("Gone."))); }, "notice.close",
         "xmark", true},
        {[] {}, "library.import", "plus", true},
        {[&] { root->openItem("0000000000a1"); }, "detail.back", "chevron.left", true},
        {[] {}, "detail.apply", "checkmark", true},
        {[&] {
             root->showPage(Page::playlists);
             click("playlist.new");
         },
         "playlist.new", "plus", true},
        {[&] { click("playlist.addTime"); }, "playlist.addTime", "plus", true},
        {[] {}, "playlist.scheduleRemove", "minus.circle", true},
        {[&] {
             root->showPage(Page::browse);
             click("browser.open");
         },
         "browser.home", "house", true},
        {[] {}, "browser.back", "chevron.left", false}, // nothing to go back to
        {[&] { EXPECT_TRUE(browser->load(QStringLiteral("/watch"))); }, "browser.back", "chevron.left", true},
    };
    for (const auto& row : buttons) {
        row.reach();
        auto* button = byId<QAbstractButton>(root, row.id);
        ASSERT_NE(button, nullptr) << row.id;
        ASSERT_TRUE(waitUntil([&] { return button->isVisible(); })) << row.id;
        ASSERT_EQ(button->isEnabled(), row.enabled) << row.id;
        const std::string what = std::string(row.id) + (row.enabled ? "" : " (disabled)");
        const QImage seen = seenOnScreen(button);
        const QRect fill =
            buttonLook(button) == ButtonLook::platform ? seen.rect() : seen.rect().adjusted(8, 4, -8, -4);
        expectOneColour({what,
                         seen.copy(fill),
                         textColour(button),
                         {},
                         QString::fromLatin1(row.symbol),
                         symbolSize(button)});
    }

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
