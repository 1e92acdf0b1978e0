// Tooltips that hold outside text (titles from file names and video sites, renames, statuses, facts) show
// that text as written: markup in it is never applied.
#include "Controls/ElidedLabel.h"
#include "Controls/PlayerBar.h"
#include "Controls/Theme.h"
#include "Lookup.h"
#include "ModelFixture.h"
#include "Pages/Library/LibraryCard.h"
#include "Pages/Link/LinkBar.h"
#include "Pages/Playlists/TickTile.h"
#include "Pages/Wallpaper/WallpaperPage.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QTest>
#include <QTextDocumentFragment>
#include <QToolTip>

#include <gtest/gtest.h>

namespace tavimora::test {

namespace {

// Holds a tag and an entity: if the markup were applied, the reader would see "Huge & bold", which
// no longer equals this string, in very large letters.
const QString kHostile = QStringLiteral("<span style='font-size:60pt'>Huge &amp; bold</span>");

// A default one, with empty text and a height of -1, stands for "no tip appeared" and fails the
// checks in expectPlain.
struct ShownTip
{
    QString text; // as the reader sees it
    QSize size;
};

// Opens the tooltip a hover would open on `widget` and reads what it shows.
ShownTip tipOf(QWidget* widget)
{
    // Takes away a tip left by an earlier widget, so that the search below cannot read that one
    // instead.
    QToolTip::hideText();
    QApplication::processEvents();
    const QPoint centre = widget->rect().center();
    // Sent directly, so the test need not move the pointer or wait out the hover delay.
    QHelpEvent event(QEvent::ToolTip, centre, widget->mapToGlobal(centre));
    QApplication::sendEvent(widget, &event);
    QApplication::processEvents();
    // Qt shows a tooltip in a top-level QLabel of this object name, so it is looked for among the
    // application's windows and not among the widget's children.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* label = qobject_cast<QLabel*>(top);
        if (!label || label->objectName() != QLatin1String("qtooltip_label") || !label->isVisible())
            continue;
        const QString raw = label->text();
        // Follows QLabel's own choice: AutoText counts as rich only if the text looks like markup.
        // An escaped "&lt;b&gt;" in a rich tip is thus read back as "<b>", while a plain tip is
        // taken as it stands.
        const bool rich = label->textFormat() == Qt::RichText ||
                          (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(raw));
        ShownTip tip{rich ? QTextDocumentFragment::fromHtml(raw).toPlainText() : raw, label->size()};
        QToolTip::hideText();
        return tip;
    }
    return {};
}

// Text and height are judged separately: the first shows that no character was lost or decoded,
// the second that no font size from the markup took effect.
void expectPlain(QWidget* widget, const char* where)
{
    const ShownTip tip = tipOf(widget);
    EXPECT_EQ(tip.text, kHostile) << where;
    // Markup applied would make a tip about 100 px high at 60 points.
    EXPECT_GT(tip.size.height(), 0) << where;
    EXPECT_LT(tip.size.height(), 50) << where;
}

}

TEST(PlainToolTip, OutsideTextShowsAsWrittenInEveryTooltip)
{
    ModelFixture f;
    // The first item carries the markup in its title, the second in its author, so the title
    // widgets use a1 and the wallpaper page uses a2.
    f.item(makeItem("0000000000a1", WallpaperKind::image, "a.png", kHostile)).screen("s1", "Left", true);
    LibraryItem withAuthor = makeItem("0000000000a2", WallpaperKind::image, "b.png", "Plain");
    withAuthor.author = kHostile;
    f.item(withAuthor);
    // The player bar takes its title from the item being shown, so a1 must be showing before the
    // bar is checked.
    f.model.setShowingItemID(QStringLiteral("0000000000a1"));
    f.model.setShowingByScreen({{"s1", "0000000000a1"}});

    LibraryCard card(f.model, [](const QString&) {}, [](const QString&) {});
    card.resize(300, LibraryCard::heightFor(300));
    card.bind("0000000000a1");
    card.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
    // The card may hold several elided labels, so the title is found by its text. The assertion
    // ends the test before a null label could be used.
    ElidedLabel* cardTitle = nullptr;
    for (ElidedLabel* label : card.findChildren<ElidedLabel*>())
        if (label->text() == kHostile)
            cardTitle = label;
    ASSERT_NE(cardTitle, nullptr);
    expectPlain(cardTitle, "library card title");

    PlayerBar bar(f.model, [](Page) {});
    bar.resize(1200, bar.sizeHint().height());
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    expectPlain(byId<QLabel>(&bar, "player.title"), "player bar title");

    TickTile tile(f.model);
    tile.resize(240, TickTile::heightFor(240));
    tile.bind(*f.model.item("0000000000a1"), false);
    tile.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tile));
    expectPlain(&tile, "playlist tile");

    LinkBar link(f.model);
    AppModel::LinkImport state;
    state.phase = AppModel::LinkImport::Phase::fetching;
    state.status = kHostile;
    // Set after the bar was built, so the status has to reach the label through the model's
    // change.
    f.model.setLink(state);
    link.resize(800, link.sizeHint().height());
    link.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&link));
    expectPlain(byId<QLabel>(&link, "link.status"), "link status");

    WallpaperPage page(f.model, f.services, "0000000000a2", [] {});
    page.resize(1100, 900);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // The row is found by its object name, which ends in the fact's label.
    expectPlain(page.findChild<QLabel*>("detail.info.Author"), "wallpaper fact");
}

TEST(PlainToolTip, KeepsSpacesAndLeavesNoTipEmpty)
{
    // Qt shows no tooltip for an empty string, so empty text must not be wrapped in markup, which
    // would make it non-empty.
    EXPECT_EQ(Theme::plainToolTip(QString()), QString());
    // HTML would fold the two spaces into one and swallow the tag, so a round trip gives the same
    // string only if spaces, ampersand and brackets are all protected.
    const QString spaced = QStringLiteral("two  spaces & <b>");
    EXPECT_EQ(QTextDocumentFragment::fromHtml(Theme::plainToolTip(spaced)).toPlainText(), spaced);
}

}
