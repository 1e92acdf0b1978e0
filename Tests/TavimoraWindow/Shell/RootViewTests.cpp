/*
 * Checks the root view: which page shows and when it is rebuilt, the sidebar, drags and drops, the
 * sheets that ask questions, and the player bar's layout. Input arrives as clicks, keys, drag
 * events sent by hand or changes to the model. Results are read from the current page, the
 * recorded action calls and, for drawing, from pixels. An import starts on a later turn of the
 * event loop, so the tests wait for it, or let events run before they claim that none came.
 */
#include "Shell/RootView.h"
#include "Contrast.h"

#include "Shell/MainWindow.h"

#include "Controls/SoundControl.h"
#include "Lookup.h"
#include "ModelFixture.h"
#include "Shell/Sidebar.h"
#include "TestSupport.h"

#include "Model/YouTubeBrowser.h"
#include "ScreenReader.h"
#include "Screenshots.h"

#include <QApplication>
#include <QMenuBar>
#include <QImage>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSplitter>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace tavimora::test {

namespace {

// A browser that only counts what the window asked of it.
class CountingBrowser : public YouTubeBrowser
{
public:
    int paused = 0;
    QStringList closed;
    void pauseMedia() override { ++paused; }
    void close(const QString& reason) override { closed << reason; }
    void openForTest() { setOpen(true); }
};

// A shown root view with one library item and no main window around it. The view is a member, so
// it is built before the constructor's body puts the browser and the item into the model; it has
// to pick both up from there.
struct RootFixture : ModelFixture
{
    CountingBrowser* browser = new CountingBrowser;
    RootView root{model, services};

    RootFixture()
    {
        model.setBrowser(browser);
        item("0000000000a1", WallpaperKind::image, "a.png", "Alpha");
        root.resize(1120, 740);
        root.show();
        // Without a main window nobody else tells the view that it is on screen, and its sheets
        // wait for that.
        root.windowShown();
    }

    void click(Page page) { QTest::mouseClick(byId(&root, pageIdentifier(page)), Qt::LeftButton); }
    // Tells pages apart by object name; with no page the name is empty.
    QString shown() const { return root.currentPage() ? root.currentPage()->objectName() : QString(); }
    void request(Page page)
    {
        // The serial makes every request a new value: 1 for the first, then one more each time.
        // Asking for the same page twice is therefore still two requests.
        const qint64 serial = model.pageRequest() ? model.pageRequest()->serial + 1 : 1;
        model.setPageRequest(AppModel::PageRequest{page, serial});
    }
};

// Sends a whole drag (enter, move, drop) to a widget, as a drag from a file manager arrives.
bool dropOn(QWidget* target, QMimeData* data)
{
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    // sendEvent runs event filters before the target's own handler, which lets a drag aimed at a
    // child be taken on its way there.
    QCoreApplication::sendEvent(target, &enter);
    // A widget that refuses the enter gets no move or drop from Qt, so the drag ends here.
    if (!enter.isAccepted())
        return false;
    QDragMoveEvent move(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &move);
    QDropEvent drop(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

}

TEST(RootView, NavigationFollowsTheSidebarRequestsAndReselection)
{
    RootFixture f;
    EXPECT_EQ(f.shown(), "page.library");
    EXPECT_TRUE(f.root.sidebar()->row(Page::library)->isChecked());

    f.root.openItem("0000000000a1");
    EXPECT_EQ(f.shown(), "page.wallpaper");
    // Clicking the row of the page shown closes the wallpaper page.
    f.click(Page::library);
    EXPECT_EQ(f.shown(), "page.library");
    EXPECT_FALSE(f.root.detailID());

    f.root.openItem("0000000000a1");
    // Leaving by another page's row drops the open item too: the way back leads to the grid, not
    // to the wallpaper page.
    f.click(Page::settings);
    EXPECT_EQ(f.shown(), "page.settings");
    EXPECT_TRUE(f.root.sidebar()->row(Page::settings)->isChecked());
    f.click(Page::library);
    EXPECT_EQ(f.shown(), "page.library");

    // A request for the page already shown still closes the wallpaper page; each request is followed.
    f.root.openItem("0000000000a1");
    f.request(Page::library);
    EXPECT_EQ(f.shown(), "page.library");
    f.request(Page::settings);
    f.request(Page::settings);
    EXPECT_EQ(f.shown(), "page.settings");

    // An item removed from the library leaves the grid showing.
    f.click(Page::library);
    f.root.openItem("0000000000a1");
    f.model.setItems({});
    EXPECT_EQ(f.shown(), "page.library");
}

// A request already in the model when the view is built counts as old, whatever its serial, so the
// view starts on the library.
TEST(RootView, ARequestPresentBeforeTheViewIsNotFollowed)
{
    ModelFixture f;
    f.model.setPageRequest(AppModel::PageRequest{Page::screens, 4});
    RootView root(f.model, f.services);
    EXPECT_EQ(root.page(), Page::library);
}

TEST(RootView, EveryShowBuildsThePageAfresh)
{
    RootFixture f;
    // Turns null when the page is deleted, which tells a rebuilt page from the old one shown
    // again. Comparing addresses would not do, as a new page may get the old one's.
    QPointer<QWidget> first = f.root.currentPage();
    f.click(Page::screens);
    f.click(Page::library);
    // Leaves time for a deletion that is put off to a later turn.
    pump(10);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(f.shown(), "page.library");
}

TEST(RootView, LeavingTheBrowsePagePausesTheBrowserOnlyThen)
{
    RootFixture f;
    f.click(Page::screens);
    f.click(Page::library);
    EXPECT_EQ(f.browser->paused, 0);
    f.click(Page::browse);
    // The second click lands on the page already shown, which is not leaving it.
    f.click(Page::browse);
    EXPECT_EQ(f.browser->paused, 0);
    // Leaving through a request from the model counts as much as a click does.
    f.request(Page::settings);
    EXPECT_EQ(f.browser->paused, 1);
}

TEST(RootView, SidebarCannotBeDraggedOutsideItsWidths)
{
    RootFixture f;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.root));
    QSplitter* split = f.root.splitter();
    EXPECT_EQ(split->sizes().at(0), 210);
    // A splitter's handle at an index lies before that widget, so 1 is the one between sidebar and
    // page; handle 0 is hidden.
    QSplitterHandle* handle = split->handle(1);
    const auto drag = [&](int dx) {
        const QPoint start = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, start);
        QTest::mouseMove(handle, start + QPoint(dx, 0));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, start + QPoint(dx, 0));
    };
    // From 210 the drag asks for 60 and is held at 190; from there the next asks for 590 and is
    // held at 260.
    drag(-150);
    EXPECT_EQ(split->sizes().at(0), 190);
    drag(400);
    EXPECT_EQ(split->sizes().at(0), 260);
}

TEST(RootView, TheSidebarsTaglineShowsWholeAtEveryWidthInTheSmallestWindow)
{
    ModelFixture f;
    TempFolder folder;
    QImage artwork(68, 68, QImage::Format_RGB32);
    artwork.fill(Qt::darkGray);
    ASSERT_TRUE(artwork.save(folder.file("crane.png")));
    // With a picture to show, the sidebar also has its artwork label, so the tagline is measured
    // in the layout that includes it.
    f.services.artworkPath = [&] { return std::optional<QString>(folder.file("crane.png")); };
    RootView root(f.model, f.services);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    ASSERT_NE(byId<QLabel>(&root, "sidebar.artwork"), nullptr);
    QSplitter* split = root.splitter();
    auto* tagline = byId<QLabel>(&root, "sidebar.tagline");
    ASSERT_NE(tagline, nullptr);
    EXPECT_EQ(tagline->text(), "Wallpapers that step aside.");
    // The smallest window leaves the sidebar its narrowest width; a larger one lets it be dragged wider.
    for (const auto& [window, width] : {std::pair{860, 190}, std::pair{1120, 210}, std::pair{1120, 260}}) {
        root.resize(window, 600);
        QApplication::processEvents();
        split->setSizes({width, root.width() - width});
        QApplication::processEvents();
        // The splitter may adjust the sizes it is given, so the width is confirmed before anything
        // is measured at it.
        ASSERT_EQ(split->sizes().at(0), width);
        const int room = tagline->contentsRect().width();
        // A wrapped label is whole when it is as high as its text needs at this width, a single
        // line when the text's advance fits inside the margins.
        const bool whole = tagline->wordWrap()
                               ? tagline->height() >= tagline->heightForWidth(tagline->width())
                               : tagline->fontMetrics().horizontalAdvance(tagline->text()) <= room;
        EXPECT_TRUE(whole) << "at " << width << ": " << room << " wide, " << tagline->height() << " high";
        // A label can have room for its text and still reach past the sidebar, so its right edge
        // is checked as well.
        EXPECT_LE(tagline->mapTo(split, QPoint(tagline->width(), 0)).x(), width) << width;
    }
}

TEST(RootView, DroppedFilesAreImportedInOrderWithoutWebLinksThenTheGridShows)
{
    RootFixture f;
    f.root.openItem("0000000000a1");
    // A web link stands between two files, so the result shows both that it is left out and that
    // the files keep their order. The space in the last name must arrive as a space, not in its
    // encoded form.
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile("/tmp/b.png"), QUrl("https://example.com/c.png"),
                   QUrl::fromLocalFile("/tmp/a b.mp4")});
    // Dropped on a child: the root view takes it before the child can.
    ASSERT_TRUE(dropOn(f.root.currentPage(), data));
    EXPECT_FALSE(f.root.dropTargeted());
    EXPECT_EQ(f.actions.count("importFiles"), 0) << "the import follows on the next turn";
    ASSERT_TRUE(waitUntil([&] { return f.actions.count("importFiles") == 1; }));
    EXPECT_EQ(f.actions.calls[0].arg<QList<QString>>(0), QList<QString>({"/tmp/b.png", "/tmp/a b.mp4"}));
    EXPECT_EQ(f.shown(), "page.library");
    EXPECT_FALSE(f.root.detailID());
    // The drag events only point at the data and do not take it over, so the test frees it, once
    // the import has run.
    delete data;
}

TEST(RootView, ADragWithoutFilesIsRefusedAndShowsNoOverlay)
{
    RootFixture f;
    QMimeData data;
    data.setText("hello");
    // Having addresses is not enough: this one is not a local file, so neither it nor the text
    // makes the window take the drag.
    data.setUrls({QUrl("https://example.com/")});
    EXPECT_FALSE(dropOn(f.root.currentPage(), &data));
    EXPECT_FALSE(f.root.dropOverlay()->isVisible());
    // An import would start only on a later turn, so events run before the calls are counted.
    pump(10);
    EXPECT_EQ(f.actions.calls.size(), 0u);
}

TEST(RootView, OverlayShowsWhileFilesHoverAndTakesNoClicks)
{
    RootFixture f;
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/tmp/x.png")});
    QWidget* target = f.root.currentPage();
    // Only the enter is sent, so the drag stays over the window while the overlay is examined; the
    // leave below ends it.
    QDragEnterEvent enter(target->rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    EXPECT_TRUE(f.root.dropTargeted());
    EXPECT_TRUE(f.root.dropOverlay()->isVisible());
    EXPECT_TRUE(f.root.dropOverlay()->testAttribute(Qt::WA_TransparentForMouseEvents));
    saveGrabOnFailure(f.root, "tavimora-drop-overlay");
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(target, &leave);
    EXPECT_FALSE(f.root.dropOverlay()->isVisible());
}

// A drag of thousands of files is read as it enters, not again at every move of the pointer: a file
// manager's drag hands its list over anew each time it is asked.
TEST(RootView, ALargeDragIsReadOnceAsItEntersNotAtEveryMove)
{
    // Counts how often the list of addresses is asked for. QMimeData fetches its contents through
    // retrieveData, and that method is const, hence the mutable counter.
    struct CountingData : QMimeData
    {
        mutable int reads = 0;
        QVariant retrieveData(const QString& type, QMetaType asType) const override
        {
            if (type == QStringLiteral("text/uri-list"))
                ++reads;
            return QMimeData::retrieveData(type, asType);
        }
    };
    RootFixture f;
    CountingData data;
    QList<QUrl> urls;
    for (int i = 0; i < 5000; ++i)
        urls.append(QUrl::fromLocalFile(QStringLiteral("/tmp/drop/p%1.png").arg(i)));
    data.setUrls(urls);
    QWidget* target = f.root.currentPage();
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    ASSERT_TRUE(enter.isAccepted());
    // Entering may read the list more than once; what matters is that the count stands still from
    // here on.
    const int onEntering = data.reads;
    for (int move = 0; move < 50; ++move) {
        // The position changes from move to move, up to 6 across and 4 down, so none of them
        // repeats the one just before.
        QDragMoveEvent over(at + QPoint(move % 7, move % 5), Qt::CopyAction, &data, Qt::LeftButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(target, &over);
        EXPECT_TRUE(over.isAccepted());
    }
    EXPECT_EQ(data.reads, onEntering) << "read again while the pointer moved";
    EXPECT_TRUE(f.root.dropOverlay()->isVisible());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    ASSERT_TRUE(waitUntil([&] { return f.actions.count("importFiles") == 1; }));
    // The drop still delivers the whole list, so sparing the reads during the moves loses no file.
    EXPECT_EQ(f.actions.calls[0].arg<QList<QString>>(0).size(), 5000);
}

TEST(RootView, WithoutActionsADropStillShowsTheLibrary)
{
    RootFixture f;
    // With no actions there is nothing to hand the files to, yet the drop is accepted and the
    // change of page must not depend on the import.
    f.withoutActions();
    f.click(Page::screens);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/tmp/x.png")});
    ASSERT_TRUE(dropOn(f.root.currentPage(), &data));
    ASSERT_TRUE(waitUntil([&] { return f.root.page() == Page::library; }));
}

TEST(RootView, WelcomeAnswersOnceHoweverItEnds)
{
    struct Case
    {
        const char* how;
        Page expectedPage;
    };
    // The four ways the sheet can end: its review button, Return, Escape, and the model taking the
    // question back. Each gets a fixture of its own, so the answers counted are that case's alone.
    for (const Case c : {Case{"review", Page::settings}, Case{"ok", Page::library},
                         Case{"escape", Page::library}, Case{"model", Page::library}}) {
        RootFixture f;
        // An open wallpaper page shows whether the end of the sheet disturbs what lies beneath it.
        f.root.openItem("0000000000a1");
        f.model.setShowWelcome(true);
        QDialog* sheet = f.root.welcomeSheet();
        ASSERT_NE(sheet, nullptr) << c.how;
        ASSERT_TRUE(waitUntil([&] { return sheet->isVisible(); }));
        const QString how = c.how;
        if (how == "review")
            QTest::mouseClick(byId<QPushButton>(sheet, "welcome.review"), Qt::LeftButton);
        else if (how == "ok")
            QTest::keyClick(sheet, Qt::Key_Return);
        else if (how == "escape")
            QTest::keyClick(sheet, Qt::Key_Escape);
        else
            f.model.setShowWelcome(false);
        pump(10);
        EXPECT_EQ(f.root.welcomeSheet(), nullptr) << c.how;
        // When the model takes the question back there is nothing to answer, so nothing is sent;
        // the other ways send one dismissal each.
        EXPECT_EQ(f.actions.count("dismissWelcome"), how == "model" ? 0 : 1) << c.how;
        EXPECT_EQ(f.root.page(), c.expectedPage) << c.how;
        // Only the review button moves on to the settings and so closes the wallpaper page; the
        // other three leave it open.
        EXPECT_EQ(f.root.detailID().has_value(), how == "ok" || how == "escape" || how == "model") << c.how;
    }
}

TEST(RootView, LinkQuestionsGetTheCancellingAnswerOnlyWhenDismissedWhilePending)
{
    RootFixture f;
    AppModel::Picker picker;
    picker.videoTitle = "A & B";
    // The sheet follows the model: setting the picker opens it and resetting the picker takes it
    // away.
    f.model.editLink([&](AppModel::LinkImport& link) {
        link.phase = AppModel::LinkImport::Phase::choosing;
        link.picker = picker;
    });
    QDialog* sheet = f.root.resolutionSheet();
    ASSERT_NE(sheet, nullptr);
    // Window modal, so it blocks the window it belongs to and no other.
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    QTest::keyClick(sheet, Qt::Key_Escape);
    pump(10);
    ASSERT_EQ(f.actions.count("chooseResolution"), 1);
    // The cancelling answer is an empty resolution together with false, so it cannot be mistaken
    // for a choice.
    EXPECT_FALSE(f.actions.named("chooseResolution")[0].arg<std::optional<qint64>>(0).has_value());
    EXPECT_FALSE(f.actions.named("chooseResolution")[0].arg<bool>(1));

    // Answered by the sheet itself: nothing more when it goes.
    f.model.editLink([&](AppModel::LinkImport& link) { link.picker.reset(); });
    // Resetting the picker and setting it again opens a second sheet for the same question.
    f.model.editLink([&](AppModel::LinkImport& link) { link.picker = picker; });
    sheet = f.root.resolutionSheet();
    ASSERT_NE(sheet, nullptr);
    // An accepted sheet has had its answer. If its end were taken for a dismissal, the count below
    // would be 2, as the Escape above already made it 1.
    sheet->accept();
    f.model.editLink([&](AppModel::LinkImport& link) { link.picker.reset(); });
    pump(10);
    EXPECT_EQ(f.actions.count("chooseResolution"), 1);

    // Taken away by the model: nothing sent.
    f.model.editLink([&](AppModel::LinkImport& link) {
        link.longVideo = AppModel::LongVideo{"Long", "3:10:00"};
    });
    ASSERT_NE(f.root.longVideoSheet(), nullptr);
    f.model.editLink([&](AppModel::LinkImport& link) { link.longVideo.reset(); });
    pump(10);
    EXPECT_EQ(f.root.longVideoSheet(), nullptr);
    EXPECT_EQ(f.actions.count("confirmLongVideo"), 0);

    // Closed with Escape while pending: "not fetched", once.
    f.model.editLink([&](AppModel::LinkImport& link) {
        link.longVideo = AppModel::LongVideo{"Long", "3:10:00"};
    });
    // The question withdrawn before sent nothing, so the single call counted below is this
    // Escape's.
    QTest::keyClick(f.root.longVideoSheet(), Qt::Key_Escape);
    pump(10);
    ASSERT_EQ(f.actions.count("confirmLongVideo"), 1);
    EXPECT_FALSE(f.actions.named("confirmLongVideo")[0].arg<bool>(0));
}

TEST(RootView, SheetsWaitForTheWindowAndAreNotAnsweredWhenItCloses)
{
    ModelFixture f;
    f.model.setShowWelcome(true);
    RootView root(f.model, f.services);
    // The question was in the model before the view was built, but a sheet needs a window on
    // screen to belong to.
    EXPECT_EQ(root.welcomeSheet(), nullptr);
    root.show();
    root.windowShown();
    ASSERT_NE(root.welcomeSheet(), nullptr);
    // The view is told before it is hidden, so it can take the sheet down as a closing window's,
    // not as one the person dismissed.
    root.windowHidden();
    root.hide();
    pump(10);
    EXPECT_EQ(root.welcomeSheet(), nullptr);
    EXPECT_EQ(f.actions.count("dismissWelcome"), 0);
    root.show();
    root.windowShown();
    // No answer was sent, so the model still holds the question and the next showing asks it
    // again.
    EXPECT_NE(root.welcomeSheet(), nullptr);
}

TEST(RootView, RowsCarryIdentifiersNamesAndKeyboardReach)
{
    RootFixture f;
    for (Page page : allPages()) {
        auto* row = byId<SidebarRow>(&f.root, pageIdentifier(page));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->accessibleName(), pageTitle(page));
        EXPECT_EQ(row->focusPolicy(), Qt::StrongFocus);
    }
    EXPECT_EQ(pageTitle(Page::browse), "YouTube");
    f.root.sidebar()->row(Page::library)->setFocus();
    // The arrow moves to the next row and opens its page in one step, with no Return needed.
    QTest::keyClick(f.root.sidebar()->row(Page::library), Qt::Key_Down);
    EXPECT_EQ(f.root.page(), Page::browse);
    saveGrabOnFailure(f.root, "tavimora-root");
}

// A drag without local files is not the window's: it reaches the child under the pointer, which may take
// it. A video link dragged from a web browser onto the link bar is one; a drag inside the in-app
// browser's page, with the web engine's own data, is another.
TEST(RootView, DragsWithoutFilesGoThroughToTheChildThatTakesThem)
{
    RootFixture f;
    f.click(Page::library);
    auto* field = findById<QLineEdit>(&f.root, "link.url");
    ASSERT_TRUE(field);
    ASSERT_TRUE(field->isEnabled());
    // Carries the link as an address and as text, since a line edit takes its drop from the text.
    QMimeData link;
    link.setUrls({QUrl("https://www.youtube.com/watch?v=abc")});
    link.setText("https://www.youtube.com/watch?v=abc");
    EXPECT_TRUE(dropOn(field, &link));
    EXPECT_EQ(field->text(), "https://www.youtube.com/watch?v=abc");
    EXPECT_FALSE(f.root.dropOverlay()->isVisible());

    // A child that takes drags of its own kind, as the browser's page does.
    struct Taker : QWidget
    {
        int dropped = 0;
        Taker(QWidget* parent) : QWidget(parent) { setAcceptDrops(true); }
        void dragEnterEvent(QDragEnterEvent* event) override { event->acceptProposedAction(); }
        void dropEvent(QDropEvent* event) override
        {
            ++dropped;
            event->acceptProposedAction();
        }
    };
    // Made after the page was built, so the view also has to let drags through to children it did
    // not create itself.
    auto* taker = new Taker(f.root.currentPage());
    taker->setGeometry(0, 0, 200, 200);
    taker->show();
    QMimeData inPage;
    inPage.setData("application/x-page-drag", "node 7");
    EXPECT_TRUE(dropOn(taker, &inPage));
    EXPECT_EQ(taker->dropped, 1);
    // Gives a wrongly started import the time to show up before the count.
    pump(10);
    EXPECT_EQ(f.actions.count("importFiles"), 0);

    // Files still go to the window's import, wherever they fall.
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/tmp/x.png")});
    EXPECT_TRUE(dropOn(taker, &files));
    // Still 1 from the drag before: the files were taken on their way and did not reach the
    // child's own drop handler.
    EXPECT_EQ(taker->dropped, 1);
    EXPECT_TRUE(waitUntil([&] { return f.actions.count("importFiles") == 1; }));
}

// A focused sidebar row is ringed so that it shows, on the crimson of the current page's row too: the
// ring's pixels stand apart from what the row shows unfocused and from the sidebar.
TEST(RootView, AFocusedSidebarRowShowsItsRingOnTheCurrentPageToo)
{
    RootFixture f;
    f.root.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.root));
    // Holds the focus while the row is grabbed without its ring.
    QWidget* elsewhere = byId<QWidget>(&f.root, "link.url");
    ASSERT_NE(elsewhere, nullptr);
    // The library is the current page and its row is crimson; the playlists' row is not, so the
    // ring is tried on both grounds.
    for (const Page page : {Page::library, Page::playlists}) {
        SidebarRow* row = f.root.sidebar()->row(page);
        SCOPED_TRACE(row->text().toStdString());
        ASSERT_EQ(row->isChecked(), page == Page::library);
        // The row's left edge, halfway down: where a ring is drawn.
        const QPoint edge(9, row->height() / 2);
        elsewhere->setFocus(Qt::TabFocusReason);
        const QImage unfocused = row->grab().toImage();
        row->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(row->hasFocus());
        const QImage focused = row->grab().toImage();
        // The grab is in device pixels while the points are in the widget's own units. At a ratio
        // of 2 the point 9 across is read at 18.
        const qreal ratio = focused.devicePixelRatio();
        const QColor ring = focused.pixelColor(edge * ratio);
        const QColor sidebar = focused.pixelColor(QPoint(2, row->height() / 2) * ratio);
        // Both contrasts are needed: a ring that differs only from the sidebar would vanish into
        // the row's own colour, and one that differs only from the row would vanish into the
        // sidebar.
        EXPECT_GE(contrast(ring, unfocused.pixelColor(edge * ratio)), 3.0) << ring.name().toStdString();
        EXPECT_GE(contrast(ring, sidebar), 3.0) << ring.name().toStdString();
    }
}

TEST(RootView, ReturnAndEnterOnAFocusedSidebarRowOpenItsPage)
{
    RootFixture f;
    // Qt reports the main key as Return and the keypad's as Enter, so handling one does not cover
    // the other.
    for (auto [page, key] :
         {std::pair{Page::settings, Qt::Key_Return}, std::pair{Page::screens, Qt::Key_Enter}}) {
        SidebarRow* row = f.root.sidebar()->row(page);
        row->setFocus(Qt::TabFocusReason);
        QTest::keyClick(row, key);
        EXPECT_EQ(f.root.page(), page);
    }
    // On the page already shown it closes an open wallpaper page, as a click does.
    f.root.showPage(Page::library);
    f.root.openItem("0000000000a1");
    QTest::keyClick(f.root.sidebar()->row(Page::library), Qt::Key_Return);
    EXPECT_EQ(f.shown(), "page.library");
}

TEST(RootView, TheSmallestWindowKeepsThePlayerBarsTitleAndStatus)
{
    RootFixture f;
    f.model.setShowingItemID(QStringLiteral("0000000000a1"));
    f.model.setShowingPath(QStringLiteral("/library/items/0000000000a1/a.png"));
    for (QSize size : {QSize(860, 600), QSize(1920, 1080)}) {
        f.root.resize(size);
        QApplication::processEvents();
        for (const char* id : {"player.title", "player.status"}) {
            auto* label = byId<QLabel>(&f.root, id);
            ASSERT_NE(label, nullptr);
            EXPECT_TRUE(label->isVisible()) << id;
            // Room for a readable start of the text; the rest is elided.
            EXPECT_GE(label->width(), 90) << id << " at " << size.width();
            // A label can be wide enough and yet be clipped or covered; the visible region counts
            // only what is left to see.
            EXPECT_GE(label->visibleRegion().boundingRect().width(), 90) << id;
        }
        // Nothing in the bar is pushed out of the window.
        auto* screens = byId<QWidget>(&f.root, "player.screens");
        // The right edge of the screens element is measured in the root view's coordinates, so a
        // bar wider than the window shows up here.
        EXPECT_LE(screens->mapTo(&f.root, QPoint(screens->width(), 0)).x(), f.root.width()) << size.width();
    }
}

// The player bar keeps its 14 between elements and the volume slider its full width wherever the window
// has room, and the title and status always show, elided, down to the smallest window: the sidebar, then
// the slider, give way to them there. What the screen shows is read from the framebuffer, of a real main
// window.
TEST(RootView, ThePlayerBarKeepsItsSpacingAndItsTextsAtEverySize)
{
    const QString longTitle =
        QStringLiteral("A very long title of a wallpaper from a video site, many words long");
    for (const QString& title : {QStringLiteral("Alpha"), longTitle}) {
        // The last size is invalid on purpose and stands for the maximised window, whose size
        // depends on the screen.
        for (const QSize size : {QSize(860, 600), QSize(1120, 740), QSize()}) {
            const std::string name =
                (size.isValid() ? std::to_string(size.width()) : std::string("maximised")) +
                (title == longTitle ? ", long title" : "");
            // The sidebar with its artwork, as the application shows it.
            ModelFixture f;
            TempFolder folder;
            const QString crane = folder.file("crane.png");
            QImage artwork(68, 68, QImage::Format_RGB32);
            artwork.fill(Qt::darkGray);
            ASSERT_TRUE(artwork.save(crane));
            // Captures the path by value, so the function holds its own copy and not a reference
            // into this round of the loop.
            f.services.artworkPath = [crane] { return std::optional<QString>(crane); };
            MainWindow window(f.model, f.services, false);
            RootView& root = *window.rootView();
            window.show();
            // The item arrives after the window is shown, so the bar has to lay itself out again
            // for the new title.
            f.item("0000000000b2", WallpaperKind::image, "b.png", title);
            f.model.setShowingItemID(QStringLiteral("0000000000b2"));
            f.model.setShowingPath(QStringLiteral("/library/items/0000000000b2/b.png"));
            // resize() sets the whole window, so the menu bar's height is added to give the root
            // view exactly the size asked for.
            if (size.isValid())
                window.resize(size + QSize(0, window.menuBar()->height()));
            else
                window.showMaximized();
            // A maximised window has no size known beforehand; wider than 1120 is enough to tell
            // that it has grown, and needs a screen that wide.
            ASSERT_TRUE(waitUntil([&] {
                return !size.isValid() ? root.width() > 1120 : root.size() == size;
            })) << name;
            QApplication::processEvents();
            // An element's rectangle in the window's coordinates, the same that the framebuffer is
            // read with below.
            const auto area = [&](const char* id) {
                QWidget* w = byId<QWidget>(&root, id);
                return QRect(w->mapTo(&window, QPoint()), w->size());
            };
            const QRect bar = area("player.bar");
            // 14 between neighbours, with the flexible spaces on either side of pause and next.
            EXPECT_EQ(area("player.title").left() - (bar.left() + 18 + 80), 14) << name;
            // QRect::right() is the last pixel inside, one less than left plus width. An element
            // from 0 that is 100 wide ends at 99; with its neighbour at 114 the gap is 114 - 99 -
            // 1 = 14.
            EXPECT_EQ(area("player.next").left() - area("player.pause").right() - 1, 14) << name;
            EXPECT_EQ(area("sound.toggle").left() - area("player.shareSafe").right() - 1, 14) << name;
            EXPECT_EQ(area("player.screens").left() - area("sound.label").right() - 1, 14) << name;
            EXPECT_LE(area("player.screens").right(), bar.right() - 18) << name;
            const int volume = area("sound.volume").width();
            // Below 1120 the slider may give up width for the texts, but not beyond its least
            // width.
            if (root.width() >= 1120)
                EXPECT_EQ(volume, 96) << name;
            else
                EXPECT_GE(volume, SoundControl::kLeastVolumeWidth) << name;

            const ScreenShot shot = ScreenShot::of(&window);
            ASSERT_FALSE(shot.framebuffer.isNull()) << name << shot.describe().toStdString();
            for (const char* id : {"player.title", "player.status"}) {
                auto* label = byId<QLabel>(&root, id);
                const QRect box = area(id);
                EXPECT_TRUE(label->isVisible()) << name << " " << id;
                EXPECT_GE(box.width(), 90) << name << " " << id;
                // Ink from the label's start across most of what its text (or its elided start) needs.
                const QImage seen = shot.framebuffer.copy(box);
                // The bar's bare colour, read just inside its corner, as the measure for what
                // counts as ink.
                const QColor ground = shot.framebuffer.pixelColor(bar.left() + 4, bar.top() + 4);
                // Ends as the rightmost column with ink, since the columns are walked from left to
                // right. It stays -1 for a label drawn blank, which then fails the check.
                int last = -1;
                for (int x = 0; x < seen.width(); ++x)
                    for (int y = 0; y < seen.height(); ++y) {
                        const QColor c = seen.pixelColor(x, y);
                        if (std::abs(c.lightness() - ground.lightness()) > 60)
                            last = x;
                    }
                // A text wider than its label can fill no more than the label. With 480 needed in
                // a label 200 wide, 200 counts and the ink must reach column 150. The quarter left
                // over allows for an elided end that stops short.
                const int needed =
                    std::min(box.width(), label->fontMetrics().horizontalAdvance(label->text()));
                EXPECT_GE(last, needed * 3 / 4)
                    << name << " " << id << " ink to " << last << " of " << needed;
            }
            // The sidebar's own texts stay whole where it narrows for the page.
            for (QLabel* label : root.sidebar()->findChildren<QLabel*>()) {
                if (label->text().isEmpty() || !label->isVisible())
                    continue;
                // A wrapped label shows a lack of room in its height, a single line in its width,
                // so each is measured where it would be cut.
                if (label->wordWrap())
                    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << name;
                else
                    EXPECT_GE(label->width(), label->sizeHint().width())
                        << name << " " << label->text().toStdString();
            }
            // Room to spare goes to the long title before the flexible spaces take it.
            if (title == longTitle && root.width() >= 1120)
                EXPECT_GT(area("player.title").width(), 200) << name;
        }
    }
}
}
