/*
 * Checks the main window from the outside: its title, menu and content sizes, how its frame
 * reaches the settings file, what closing it does, and that an edit item reaches the focused
 * field. Each test builds a window over a ModelFixture, which supplies the model, the services and
 * timers that move only when told to. The constructor's third argument decides whether the frame
 * is restored and saved. The tests that pass true share one stored key, so they remove it first as
 * well as last, since a failed assertion can end a run before its last lines.
 */
#include "Shell/MainWindow.h"

#include "Lookup.h"
#include "ModelFixture.h"
#include "Shell/RootView.h"
#include "TestSupport.h"

#include "Model/YouTubeBrowser.h"
#include "Screenshots.h"

#include <QAction>
#include <QLineEdit>
#include <QMenuBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace tavimora::test {

namespace {

// Writes the browser's close into the same list as the window's log lines, to show their order.
class LoggingBrowser : public YouTubeBrowser
{
public:
    explicit LoggingBrowser(QStringList& lines) : m_lines(lines) {}
    void close(const QString& reason) override { m_lines << "browser: closed (" + reason + ")"; }

private:
    // A reference, so the browser's entry lands in the very list the log service writes to.
    QStringList& m_lines;
};

// Flattens the menu bar into one list, each item as its text, a bar and its shortcut, so "Zoom|"
// has no shortcut. The top titles are left out and nothing marks where one menu ends. It relies on
// every top action having a menu.
QStringList menuTitles(QMenuBar* bar)
{
    QStringList titles;
    for (QAction* top : bar->actions()) {
        for (QAction* item : top->menu()->actions())
            titles << (item->isSeparator() ? QStringLiteral("-")
                                           : item->text() + QLatin1Char('|') + item->shortcut().toString());
    }
    return titles;
}

// Each call opens the user's settings file anew. QSettings objects on one file in the same process
// see each other's changes at once; sync() is needed only where the file itself is read.
QSettings frames()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, "Tavimora", "window");
}

}

TEST(MainWindow, IsBuiltOnceWithItsSizesTitleAndMenu)
{
    ModelFixture f;
    MainWindow window(f.model, f.services, false);
    EXPECT_EQ(window.objectName(), "tavimora.main");
    EXPECT_EQ(window.windowTitle(), "Tavimora");
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // One pixel of slack, as an odd difference between screen and window width cannot be halved
    // evenly.
    EXPECT_LE(std::abs(window.geometry().center().x() - available.center().x()), 1);

    // "Quit" runs straight into "Import…" because a new menu leaves no entry; a "-" is a separator
    // within a menu.
    const QStringList expected{
        "About Tavimora|", "-", QString::fromUtf8("Settings…|Ctrl+,"), "-", "Hide Tavimora|Ctrl+H", "-",
        "Quit Tavimora|Ctrl+Q", QString::fromUtf8("Import…|Ctrl+O"), "-", "Close Window|Ctrl+W", "Undo|Ctrl+Z",
        "Redo|Ctrl+Shift+Z", "-", "Cut|Ctrl+X", "Copy|Ctrl+C", "Paste|Ctrl+V", "Select All|Ctrl+A",
        "Enter Full Screen|F11", "Minimize|Ctrl+M", "Zoom|"};
    EXPECT_EQ(menuTitles(window.menuBar()), expected);

    QSignalSpy settings(&window, &MainWindow::settingsRequested);
    QSignalSpy import(&window, &MainWindow::importRequested);
    QSignalSpy quit(&window, &MainWindow::quitRequested);
    window.settingsAction()->trigger();
    window.importAction()->trigger();
    window.quitAction()->trigger();
    EXPECT_EQ(settings.count(), 1);
    EXPECT_EQ(import.count(), 1);
    EXPECT_EQ(quit.count(), 1);
}

// The sizes are the content's, below the menu bar: 1120 × 740 at first, never less than 860 × 600.
TEST(MainWindow, TheContentHasItsSizesBelowTheMenuBar)
{
    ModelFixture f;
    MainWindow window(f.model, f.services, false);
    window.bringToFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    RootView* root = window.rootView();
    ASSERT_TRUE(waitUntil([&] { return root->size() == QSize(1120, 740); }))
        << root->width() << " × " << root->height();
    EXPECT_GT(window.menuBar()->height(), 0);
    EXPECT_EQ(root->mapTo(&window, QPoint()).y(), window.menuBar()->height());
    // The sizes asked are the whole window's, menu bar included, so even 860 × 600 leaves the
    // content too low and has to be raised. 900 × 500 gives 900 × 600: the width is allowed, the
    // height is not.
    for (const QSize asked : {QSize(200, 200), QSize(860, 600), QSize(900, 500)}) {
        window.resize(asked);
        EXPECT_TRUE(waitUntil([&] { return root->size() == QSize(std::max(860, asked.width()), 600); }))
            << asked.width() << " × " << asked.height() << " gave " << root->width() << " × "
            << root->height();
    }
}

// A run on the default settings file keeps the frame as the person leaves it: each move and resize is on
// disk once the hand has stopped, without waiting for a clean close.
TEST(MainWindow, MovesAndResizesAreSavedOnceTheHandStops)
{
    frames().remove(MainWindow::frameKey());
    frames().sync();
    const QString file = frames().fileName();
    // Reads the raw file, because QSettings would also report a value that is still only in
    // memory.
    const auto onDisk = [&] { return readAll(file).contains("TavimoraMainWindow="); };
    ModelFixture f;
    MainWindow window(f.model, f.services, true);
    window.bringToFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Lets a save set off by showing the window run out, then wipes it, so that what is found
    // later comes from the resize and move below.
    f.timers.advance(1000);
    frames().remove(MainWindow::frameKey());
    frames().sync();

    window.resize(1000, 760);
    ASSERT_TRUE(waitUntil([&] { return window.size() == QSize(1000, 760); }));
    const QPoint before = window.pos();
    window.move(before + QPoint(30, 20));
    ASSERT_TRUE(waitUntil([&] { return window.pos() != before; }));
    pump(50);
    // The wait lies between the two steps: nothing is written after 200 ms, and by 700 ms it is.
    f.timers.advance(200);
    EXPECT_FALSE(onDisk()) << "saved while the hand still moves";
    f.timers.advance(500);
    EXPECT_TRUE(onDisk());

    // What was written is the frame a killed process leaves: a window made from it takes that size.
    const QSize left = window.size();
    // The first window is still open here, so its close cannot have written the frame.
    MainWindow again(f.model, f.services, true);
    EXPECT_EQ(again.size(), left);
    frames().remove(MainWindow::frameKey());
    frames().sync();
}

TEST(MainWindow, ClosingHidesLogsThenClosesTheBrowser)
{
    ModelFixture f;
    QStringList lines;
    f.services.log = [&](const QString& line) { lines << line; };
    f.model.setBrowser(new LoggingBrowser(lines));
    MainWindow window(f.model, f.services, false);
    // Becomes null if the root view is deleted, so the last comparison fails if closing destroyed
    // it.
    QPointer<RootView> root = window.rootView();
    window.bringToFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(lines, QStringList({"window: closed", "browser: closed (the window closed)"}));
    // Opening again shows the same window with the same root view.
    window.bringToFront();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.rootView(), root.data());
}

TEST(MainWindow, TheFrameIsKeptOnlyWhenAsked)
{
    frames().remove(MainWindow::frameKey());
    ModelFixture f;
    {
        MainWindow window(f.model, f.services, false);
        window.show();
        window.setGeometry(100, 100, 900, 650);
        window.close();
    }
    EXPECT_FALSE(frames().contains(MainWindow::frameKey()));
    {
        MainWindow window(f.model, f.services, true);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.resize(930, 660);
        pump(50);
        window.close();
    }
    EXPECT_TRUE(frames().contains(MainWindow::frameKey()));
    MainWindow again(f.model, f.services, true);
    EXPECT_EQ(again.size(), QSize(930, 660));
    // The 930 × 660 frame is still stored at this point, and a window told not to keep frames must
    // ignore it. The menu bar's size hint stands for its height, as this window is not shown and
    // so not laid out.
    MainWindow fresh(f.model, f.services, false);
    EXPECT_EQ(fresh.size(), QSize(1120, 740 + fresh.menuBar()->sizeHint().height()));
    frames().remove(MainWindow::frameKey());
}

TEST(MainWindow, EditItemsActOnTheFocusedField)
{
    ModelFixture f;
    MainWindow window(f.model, f.services, false);
    auto* field = new QLineEdit("hello", window.rootView()->currentPage());
    field->show();
    window.bringToFront();
    // Waits for an active window, not just an exposed one, since only an active window gives its
    // field the keyboard focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    // Starts with nothing selected, so the selection checked below can come only from the menu
    // item.
    field->deselect();
    QAction* selectAll = nullptr;
    for (QAction* top : window.menuBar()->actions())
        for (QAction* item : top->menu()->actions())
            if (item->text() == "Select All")
                selectAll = item;
    ASSERT_NE(selectAll, nullptr);
    selectAll->trigger();
    EXPECT_EQ(field->selectedText(), "hello");
    saveGrabOnFailure(window, "tavimora-main");
}

}
