/*
 * Exercises the library page as a user would: typing in the search field, choosing kinds,
 * importing, removing and walking the cards with the keyboard. Most tests fill the model, open the
 * page through the fixture and then check widgets found by their ids, together with the actions
 * the page sent. Several change the model while the page is open, because the page has to follow
 * it without being rebuilt. The last tests look at rendered pixels and at the empty panel's
 * picture, which is loaded in the background.
 */
#include "Pages/Library/LibraryPage.h"

#include "Controls/LazyGrid.h"
#include "Lookup.h"
#include "ModelFixture.h"
#include "OnScreen.h"
#include "Controls/Theme.h"
#include "Pages/Library/EmptyLibrary.h"
#include "Pages/Library/LibraryCard.h"
#include "Shell/MainWindow.h"
#include "Shell/RootView.h"
#include "TestSupport.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QScrollBar>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tavimora::test {

namespace {

// The page is declared here and the model in the base, so the page is destroyed before the model
// it refers to.
struct PageFixture : ModelFixture
{
    std::unique_ptr<LibraryPage> page;

    // Separate from construction so that a test can first put items, screens or a problem into the
    // model. It has to run before get, shows, count or type, which all reach through the page
    // pointer.
    LibraryPage& open()
    {
        page = std::make_unique<LibraryPage>(model, services);
        page->resize(1000, 800);
        page->show();
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so do
        // not compile in a function that returns one.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        return *page;
    }
    template <typename T = QWidget> T* get(const QString& id) { return byId<T>(page.get(), id); }
    // False for a widget that does not exist as well as for a hidden one, so tests need not know
    // which way the page leaves a part out.
    bool shows(const QString& id)
    {
        return findById(page.get(), id) && findById(page.get(), id)->isVisible();
    }
    QString count() { return get<QLabel>("library.count")->text(); }
    // Replaces the whole text: what was there is selected and deleted before the new keys are
    // sent. That makes type("") the way to clear the search.
    void type(const QString& text)
    {
        QLineEdit* field = get<QLineEdit>("library.search");
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
};

}

TEST(LibraryPage, EmptyLibraryShowsTheInvitationOnly)
{
    PageFixture f;
    f.model.setLibraryProblem(QStringLiteral("The library index could not be read."));
    f.open();
    EXPECT_TRUE(f.shows("library.import"));
    EXPECT_TRUE(f.shows("library.problem"));
    EXPECT_EQ(f.get<QLabel>("library.problem")->textFormat(), Qt::PlainText);
    // Asks just for the bar's presence, not whether it is visible.
    EXPECT_NE(findById(f.page.get(), "link.bar"), nullptr);
    EXPECT_TRUE(f.shows("library.empty"));
    EXPECT_FALSE(f.shows("library.search"));
    EXPECT_FALSE(f.shows("library.count"));
    EXPECT_FALSE(f.shows("library.grid"));

    // The first item replaces the invitation with the grid; the problem line follows the model.
    f.item("0000000000a1", WallpaperKind::image, "a.png", "Dunes");
    f.model.setLibraryProblem(std::nullopt);
    EXPECT_FALSE(f.shows("library.empty"));
    EXPECT_FALSE(f.shows("library.problem"));
    EXPECT_TRUE(f.shows("library.search"));
    EXPECT_EQ(f.count(), "1 of 1");
}

TEST(LibraryPage, SearchAndKindNarrowTheGrid)
{
    PageFixture f;
    f.item("0000000000a1", WallpaperKind::video, "sea.mp4", "Foo Harbour")
        .item("0000000000a2", WallpaperKind::image, "cat.gif", "Bar Cat")
        .item("0000000000a3", WallpaperKind::image, "peak.jpg", "Foo Bar Peak");
    f.open();
    EXPECT_EQ(f.count(), "3 of 3");

    f.type("  FOO   bar ");
    // Case and extra blanks do not count, but both words are needed: "Foo Harbour" lacks bar and
    // "Bar Cat" lacks foo, which leaves the third item.
    EXPECT_EQ(f.page->shownIDs(), QList<QString>({"0000000000a3"}));
    EXPECT_EQ(f.count(), "1 of 3");
    EXPECT_NE(f.page->grid()->cellFor(0), nullptr);
    // Cells are numbered by what is shown, not by the library: cell 0 now holds the library's
    // third item.
    EXPECT_EQ(f.page->grid()->cellFor(0)->objectName(), "card.0000000000a3");

    f.type("video");
    // No title contains the word; the item is found by the label of its kind.
    EXPECT_EQ(f.page->shownIDs(), QList<QString>({"0000000000a1"}));

    f.type("zebra");
    EXPECT_EQ(f.count(), "0 of 3");
    bool nothingMatches = false;
    // The viewport may hold other labels, so one visible label with this text is enough.
    for (QLabel* label : f.page->grid()->viewport()->findChildren<QLabel*>())
        nothingMatches |= label->isVisible() && label->text() == "Nothing matches.";
    EXPECT_TRUE(nothingMatches);

    f.type("");
    QTest::mouseClick(f.get<QToolButton>("library.kind.Pictures"), Qt::LeftButton);
    // The gif is stored as an image too, yet it belongs under Animated and is missing here.
    EXPECT_EQ(f.page->shownIDs(), QList<QString>({"0000000000a3"}));
    QTest::mouseClick(f.get<QToolButton>("library.kind.Animated"), Qt::LeftButton);
    EXPECT_EQ(f.page->shownIDs(), QList<QString>({"0000000000a2"}));
    EXPECT_EQ(f.count(), "1 of 3");
    // Searching and filtering stay within the page; the application hears nothing of them.
    EXPECT_TRUE(f.actions.calls.empty());
}

TEST(LibraryPage, OnePickerChoiceIsOneImport)
{
    PageFixture f;
    f.open();
    // Cancelled: nothing is sent.
    QTest::mouseClick(f.get<QPushButton>("library.empty.import"), Qt::LeftButton);
    // The fixture's answer is still empty, which stands for a cancelled picker; the count proves
    // that it was opened all the same.
    EXPECT_EQ(f.pickerShown, 1);
    EXPECT_TRUE(f.actions.calls.empty());

    f.pickerAnswer = {"/home/me/a.png", "/home/me/clips"};
    QTest::mouseClick(f.get<QPushButton>("library.import"), Qt::LeftButton);
    EXPECT_EQ(f.pickerShown, 2);
    // Both paths, a file and a folder, travel in a single call. Two calls, one for each path,
    // would fail here.
    ASSERT_EQ(f.actions.names(), QStringList({"importFiles"}));
    EXPECT_EQ(f.actions.calls[0].arg<QList<QString>>(0), f.pickerAnswer);
}

TEST(LibraryPage, RemovalRemovesTheItemItNamed)
{
    PageFixture f;
    f.item("0000000000a1", WallpaperKind::image, "a.png", "<i>Dunes</i> & Co")
        .item("0000000000a2", WallpaperKind::image, "b.png", "Harbour");
    f.open();

    // Dismissed: nothing is sent.
    f.page->askToRemove("0000000000a2");
    // askToRemove returns while the question is still open, so the test can go on and handle the
    // box itself.
    QMessageBox* question = f.page->removalQuestion();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->text(), "Remove Harbour?");
    QTest::keyClick(question, Qt::Key_Escape);
    // Lets whatever the closing queued run first, so that a removal sent late would be noticed.
    QApplication::processEvents();
    EXPECT_TRUE(f.actions.calls.empty());

    // From the card's menu; the grid changes under the open question.
    auto* card = qobject_cast<LibraryCard*>(f.page->grid()->cellFor(0));
    ASSERT_NE(card, nullptr);
    ASSERT_EQ(card->itemID(), "0000000000a1");
    std::unique_ptr<QMenu> menu(card->makeMenu());
    menu->actions().last()->trigger();
    // Fetched again, since the earlier pointer belongs to the question that was dismissed.
    question = f.page->removalQuestion();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->textFormat(), Qt::PlainText);
    // The title is a user's text: its tags and its ampersand must appear as typed and not be taken
    // as formatting.
    EXPECT_EQ(question->text(), "Remove <i>Dunes</i> & Co?");
    f.type("harbour");
    // The search has already hidden Dunes, and now the two items trade places as well. A removal
    // that went by row or by what is shown would hit Harbour; the id taken when the question was
    // asked must be the one sent.
    f.model.setItems({f.model.items()[1], f.model.items()[0]});
    QTest::mouseClick(byId<QPushButton>(question, "library.confirmRemove.remove"), Qt::LeftButton);
    ASSERT_EQ(f.actions.names(), QStringList({"remove"}));
    EXPECT_EQ(f.actions.calls[0].arg<QString>(0), "0000000000a1");
}

TEST(LibraryPage, CardsFollowWhatTheScreensShow)
{
    PageFixture f;
    f.screen("s1", "Left").item("0000000000a1", WallpaperKind::image, "a.png", "Dunes");
    f.open();
    auto* card = qobject_cast<LibraryCard*>(f.page->grid()->cellFor(0));
    ASSERT_NE(card, nullptr);
    EXPECT_FALSE(card->isShowing());
    f.model.setShowingItemID(QStringLiteral("0000000000a1"));
    // The pointer from before the change is used on purpose: the card must be updated in place,
    // not replaced by a new one.
    EXPECT_TRUE(card->isShowing());
    EXPECT_FALSE(f.get<QPushButton>("card.apply.0000000000a1")->isEnabled());
    f.model.setPlaylistRunning(true);
    // The item is still on the only screen, but with a playlist running Apply is offered again.
    EXPECT_TRUE(f.get<QPushButton>("card.apply.0000000000a1")->isEnabled());

    QStringList opened;
    // Details leaves the page as a signal carrying the item's id.
    QObject::connect(f.page.get(), &LibraryPage::openItem, [&](const QString& id) { opened << id; });
    QTest::mouseClick(f.get<QPushButton>("card.details.0000000000a1"), Qt::LeftButton);
    EXPECT_EQ(opened, QStringList({"0000000000a1"}));
}

TEST(LibraryPage, TheKeyboardReachesEveryCardThroughOneTabStop)
{
    PageFixture f;
    // The ids are a c and the number padded to eleven digits, so 7 becomes c00000000007. They are
    // all different, which the count of reached cards below relies on.
    for (int i = 0; i < 120; ++i)
        f.item(QStringLiteral("c%1").arg(i, 11, 10, QChar(u'0')), WallpaperKind::image,
               QStringLiteral("p%1.png").arg(i), QStringLiteral("Card %1").arg(i));
    f.open().resize(640, 480);
    f.page->activateWindow();
    // Without an active window there is no focus widget, and the keys below would have no
    // receiver.
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.page.get()));
    auto* grid = f.get<LazyGrid>("library.grid");
    auto focused = [] {
        return QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                           : std::string();
    };
    // Sends the key to whichever widget has the focus and returns the name of the one that has it
    // afterwards.
    auto tab = [&](bool back = false) {
        QTest::keyClick(QApplication::focusWidget(), back ? Qt::Key_Backtab : Qt::Key_Tab);
        return focused();
    };

    // From the search field: the five kinds, then the grid's first card, its two buttons, and out.
    f.get<QLineEdit>("library.search")->setFocus(Qt::TabFocusReason);
    QStringList chain;
    // Nine steps: the five kinds, the card, its two buttons, and a ninth that must land outside
    // the cards.
    for (int i = 0; i < 9; ++i)
        chain << QString::fromStdString(tab());
    // Drops the five characters of "card." and keeps the id, from which the button names are
    // built.
    const std::string first = grid->cellFor(0)->objectName().mid(5).toStdString();
    EXPECT_EQ(chain.mid(0, 8).join(", ").toStdString(),
              "library.kind.All, library.kind.Pictures, library.kind.Animated, library.kind.Videos, "
              "library.kind.Web, card." +
                  first + ", card.apply." + first + ", card.details." + first);
    EXPECT_FALSE(chain[8].startsWith("card.")) << chain[8].toStdString();
    // Back in, the way it came.
    EXPECT_EQ(tab(true), "card.details." + first);
    EXPECT_EQ(tab(true), "card.apply." + first);
    EXPECT_EQ(tab(true), "card." + first);
    EXPECT_EQ(tab(true), "library.kind.Web");

    // The arrows walk every card, far past the cells made at first, and the focus never leaves.
    tab();
    // Starts with the first card, which the Tab before has entered.
    std::set<std::string> reached{focused()};
    for (int i = 1; i < 120; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        reached.insert(focused());
    }
    // The starting card and 119 steps give 120 names. A set drops repeats, so one step that stayed
    // put or went back would leave it short.
    EXPECT_EQ(reached.size(), 120);
    EXPECT_EQ(grid->currentIndex(), 119);
    EXPECT_EQ(focused(), grid->cellFor(119)->objectName().toStdString());
    // Having the focus is not enough: part of the last card must really be in view, so the grid
    // has to scroll along.
    EXPECT_TRUE(grid->cellFor(119)->visibleRegion().boundingRect().height() > 0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
    EXPECT_EQ(focused(), "card." + first);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    // Down from index 0 leads to the card below it, whose index equals the number of columns: with
    // two columns, index 2.
    EXPECT_EQ(grid->currentIndex(), grid->columns());

    // Scrolled away with the wheel's bar, Tab still enters at the card it left and goes on out.
    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum() / 2);
    const std::string id = focused().substr(5);
    // The focused card may be out of view by now, but its cell must still exist and keep the
    // focus.
    EXPECT_EQ(id, grid->cellFor(grid->columns())->objectName().mid(5).toStdString());
    EXPECT_EQ(tab(), "card.apply." + id);
    EXPECT_EQ(tab(), "card.details." + id);
    // Searching backwards from position 0 can match only at the start, so this says that the name
    // does not begin with "card.".
    EXPECT_NE(tab().rfind("card.", 0), 0u);
}

TEST(LibraryPage, TheProblemsSymbolIsCrimsonAndTheCountsDigitsTakeOneWidth)
{
    const QString unequal = familyWithUnequalDigits();
    const QFont before = QApplication::font();
    // Set before the page is built, so its labels start from a font in which equal digit widths do
    // not come by themselves. If no such family is found, the check runs with the usual font.
    if (!unequal.isEmpty())
        QApplication::setFont(QFont(unequal, 10));
    {
        PageFixture f;
        f.item("0000000000a1", WallpaperKind::image, "a.png");
        f.model.setLibraryProblem(QStringLiteral("The library index could not be read."));
        f.open();
        EXPECT_TRUE(digitsOfEqualWidth(f.get<QLabel>("library.count")->font()));
        // Restored before the ASSERT below, which leaves the test at once and would otherwise pass
        // the replaced font on to later tests.
        QApplication::setFont(before);

        const QImage symbol = seenOnScreen(f.get("library.problem.symbol"));
        ASSERT_FALSE(symbol.isNull()) << "no framebuffer";
        EXPECT_GT(pixelsNear(symbol, Theme::crimson()), 20);
    }
    QApplication::setFont(before);
}

// The darkest ink of a text as the screen shows it, 0 (black) to 255.
int darkestInk(QWidget* label)
{
    const QImage seen = seenOnScreen(label);
    // An image that could not be taken has no rows, so the result stays 255 and the caller's limit
    // of 200 catches it.
    int darkest = 255;
    for (int y = 0; y < seen.height(); ++y)
        for (int x = 0; x < seen.width(); ++x)
            darkest = std::min(darkest, qGray(seen.pixel(x, y)));
    return darkest;
}

// A search that finds nothing says so in the secondary style of the count beside it, not as a heading.
TEST(LibraryPage, NothingMatchesIsSaidInTheSecondaryStyle)
{
    ModelFixture f;
    f.item("0000000000a1", WallpaperKind::image, "a.png", "Alpha");
    MainWindow window(f.model, f.services, false);
    window.bringToFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::keyClicks(byId<QLineEdit>(window.rootView(), "library.search"), "zzz");
    auto* nothing = byId<QLabel>(window.rootView(), "grid.empty");
    ASSERT_NE(nothing, nullptr);
    ASSERT_TRUE(waitUntil([&] { return nothing->isVisible(); }));
    EXPECT_EQ(nothing->text(), "Nothing matches.");
    const int count = darkestInk(byId<QLabel>(window.rootView(), "library.count"));
    const int said = darkestInk(nothing);
    ASSERT_LT(count, 200) << "no framebuffer, or no text on it";
    // Smoothed strokes need not reach their full colour, so a difference of 25 is allowed: for a
    // count at 110, anything from 85 to 135 passes.
    EXPECT_NEAR(said, count, 25) << "the count's ink " << count << ", the text's " << said;
}

// The empty library's picture is read on the pool, once, and joins the panel when it is ready.
TEST(LibraryPage, TheEmptyPanelsPictureIsReadOffTheWindowsThreadOnceARun)
{
    TempFolder folder;
    const QString path = folder.file("empty.png");
    QImage picture(900, 500, QImage::Format_RGB32);
    picture.fill(QColor(20, 160, 40));
    ASSERT_TRUE(picture.save(path));

    EmptyLibrary first(path);
    first.resize(860, 600);
    first.show();
    auto* shown = first.findChild<QLabel*>("library.empty.picture");
    ASSERT_NE(shown, nullptr);
    // Made and shown without the picture: its reading has not held up the window.
    EXPECT_FALSE(shown->isVisible());
    ASSERT_TRUE(waitUntil([&] { return shown->isVisible(); }));
    EXPECT_EQ(shown->pixmap().width(), 520);
    // Scaled from 900 by 500 to a width of 520, the picture is about 289 rows high; 200 full rows
    // of its green are enough.
    EXPECT_GT(pixelsNear(seenOnScreen(shown), QColor(20, 160, 40)), 520 * 200);

    // Read once: a panel made after the file has gone shows it at once, from what was read.
    ASSERT_TRUE(QFile::remove(path));
    EmptyLibrary second(path);
    second.resize(860, 600);
    second.show();
    EXPECT_TRUE(second.findChild<QLabel*>("library.empty.picture")->isVisible());

    // A missing picture is left out; the texts and the button stay.
    EmptyLibrary missing(folder.file("none.jpg"));
    missing.resize(860, 600);
    missing.show();
    // The picture joins late even when all goes well, so an immediate check would prove nothing;
    // the wait gives it time to appear wrongly.
    QTest::qWait(200);
    EXPECT_FALSE(missing.findChild<QLabel*>("library.empty.picture")->isVisible());
    EXPECT_TRUE(byId(&missing, "library.empty.import")->isVisible());
}

}
