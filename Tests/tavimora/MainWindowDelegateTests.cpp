// The main window on the real delegate: its opening and closing, the menu's items reaching the
// delegate, and files dropped on it entering the library.
#include "AppTestSupport.h"

#include "../TavimoraWindow/Settings/SettingsDriving.h"
#include "DiagnosticLog.h"
#include "SmallDisk.h"

#include "Shell/MainWindow.h"
#include "Shell/RootView.h"
#include "StatusMenu.h"

#include "App/Settings.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>

namespace tavimora::apptest {

namespace {

// Keeps the captured lines that begin with "window: " or "browser: ", in the order they were
// written. Callers compare the result with a whole list, so a second window line or an unexpected
// browser line fails the test, while output from other parts of the program is ignored.
QStringList windowLines(const QStringList& lines)
{
    QStringList picked;
    for (const QString& line : lines)
        if (line.startsWith("window: ") || line.startsWith("browser: "))
            picked << line;
    return picked;
}

}

TEST(MainWindowOnTheDelegate, OneWindowForTheRunOpenedAndClosedWithItsLines)
{
    TempFolder folder;
    auto delegate = makeDelegate(folder);
    // Making the delegate makes no window; the pointer stays null until openWindow() is called.
    EXPECT_EQ(delegate->window(), nullptr);
    QStringList lines = capturedOutput([&] { EXPECT_TRUE(delegate->openWindow()); });
    MainWindow* window = delegate->window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(windowLines(lines), QStringList{"window: opened"});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->objectName(), "tavimora.main");
    EXPECT_FALSE(window->remembersFrame()) << "a run on another settings file keeps no frame";

    lines = capturedOutput([&] { window->close(); });
    EXPECT_EQ(windowLines(lines), QStringList{"window: closed"}) << "a closed browser writes nothing";
    EXPECT_FALSE(window->isVisible());

    // "Settings…" with the window closed opens the same window on the settings page.
    lines = capturedOutput([&] { window->settingsAction()->trigger(); });
    // The same pointer as before the close: closing hides the window and keeps the object, which
    // is why its settings action can still be triggered above.
    EXPECT_EQ(delegate->window(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(windowLines(lines), QStringList{"window: opened"});
    EXPECT_EQ(window->rootView()->page(), Page::settings);
    window->close();
}

// "Open settings.json" with no program here to open it: the notice banner says so, with the file.
TEST(MainWindowOnTheDelegate, AFileNothingOpensIsToldInTheNoticeBanner)
{
    TempFolder folder;
    auto delegate = makeDelegate(folder);
    // Stands in for the desktop's opener and answers false before it returns, so the banner can be
    // checked straight after the click with no waiting.
    delegate->openExternally = [](const QString&, std::function<void(bool)> done) { done(false); };
    ASSERT_TRUE(delegate->openWindow());
    MainWindow* window = delegate->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->rootView()->showPage(Page::settings);
    QPushButton* open = nullptr;
    // The button is found by its text; isVisibleTo leaves out buttons hidden within the window,
    // such as those on a page not shown.
    for (QPushButton* button : window->findChildren<QPushButton*>())
        if (button->text() == "Open settings.json" && button->isVisibleTo(window))
            open = button;
    ASSERT_NE(open, nullptr);
    open->click();
    auto* notice = window->findChild<QLabel*>("notice");
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), "Could not open " + folder.file("settings.json") +
                                  ": no program on this computer opens files of its kind.");
    window->close();
}

// The settings page's buttons on the real opener, where the desktop's opener finds no program: each one
// says so in the banner and the log; where it finds one, nothing is said.
TEST(MainWindowOnTheDelegate, TheSettingsPageButtonsSayWhenNothingOpens)
{
    TempFolder folder;
    // The log directory is set through static functions and so outlives this delegate; the old one
    // is kept here and put back at the end for the tests that follow.
    const QString savedLogs = DiagnosticLog::directory();
    DiagnosticLog::setDirectory(folder.file("logs"));
    auto delegate = makeDelegate(folder);
    ASSERT_TRUE(delegate->openWindow());
    MainWindow* window = delegate->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->rootView()->showPage(Page::settings);
    // Looks the button up afresh at each call and gives the first visible one with that exact
    // text, or null when there is none.
    const auto button = [&](const QString& text) -> QPushButton* {
        for (QPushButton* candidate : window->findChildren<QPushButton*>())
            if (candidate->text() == text && candidate->isVisibleTo(window))
                return candidate;
        return nullptr;
    };
    auto* notice = window->findChild<QLabel*>("notice");
    ASSERT_NE(notice, nullptr);

    // Each row pairs a button with the whole banner text it must lead to. A file with no program
    // and a folder with no file manager are worded differently, and each text names the path under
    // this test's own folder.
    const struct
    {
        const char* button;
        QString told;
    } cases[] = {
        {"Open settings.json", "Could not open " + folder.file("settings.json") +
                                   ": no program on this computer opens files of its kind."},
        {"Show logs", "Could not show the folder " + folder.file("logs") +
                          ": there is no file manager on this computer to open it."},
        {"Show in the file manager", "Could not show the folder " + folder.file("Library") +
                                         ": there is no file manager on this computer to open it."},
    };
    {
        const OpenerStandIn nothingOpens("echo 'xdg-open: no method available for opening' >&2; exit 3");
        for (const auto& c : cases) {
            // Without this the banner from the previous case would still be up, and the wait below
            // would end at once on the old text.
            delegate->model().setNotice(std::nullopt);
            QPushButton* pressed = button(c.button);
            ASSERT_NE(pressed, nullptr) << c.button;
            const QStringList lines = capturedOutput([&] {
                pressed->click();
                // The wait is inside the capture so that lines logged between the click and the
                // banner are counted too.
                EXPECT_TRUE(waitUntil([&] { return notice->isVisible(); }, 8000)) << c.button;
            });
            EXPECT_EQ(notice->text(), c.told) << c.button;
            EXPECT_EQ(lines.filter("open: nothing here opens ").size(), 1) << c.button;
        }
    }
    {
        const OpenerStandIn opens("exit 0");
        // Clears the banner the last failing case left, so that one seen below could only come
        // from these clicks.
        delegate->model().setNotice(std::nullopt);
        for (const auto& c : cases)
            button(c.button)->click();
        // There is no event to wait for when nothing should happen, so events run for a fixed
        // second after all three clicks before the banner is checked.
        test::pump(1000);
        EXPECT_FALSE(notice->isVisible());
    }
    window->close();
    DiagnosticLog::setDirectory(savedLogs);
}

// settings.json on a disk full of bytes: a power rule changed on the settings page leaves the file as it
// was, byte for byte, and the banner over the page and the log say that the disk is full, never "saved",
// whether the file fits Qt's 16 KB write buffer or not.
TEST(MainWindowOnTheDelegate, ASettingChangedOnAFullDiskKeepsTheFileAndSaysSoOnThePage)
{
    TempFolder folder;
    test::SmallDisk disk(folder.file("disk"), 1 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << disk.why().toStdString();
    const QString path = disk.file("settings.json");
    // With no playlists the file stays within 16 KB; with 200 it goes past it.
    for (const int playlists : {0, 200}) {
        SCOPED_TRACE(playlists);
        // The round before ends with the disk full and its file in place; this one needs room
        // again, since the first persist below must succeed.
        disk.empty();
        QFile::remove(path);
        AppDelegate::Setup setup;
        setup.settingsPath = path;
        setup.settings.firstRunShown = true;
        for (int n = 0; n < playlists; ++n)
            setup.settings.playlists.append(
                Playlist{.name = QStringLiteral("Playlist %1").arg(n), .itemIDs = {QString(12, u'a')}});
        auto delegate = makeDelegate(folder, setup);
        // Writes the file while there is still room; its bytes are what the failed save must leave
        // untouched.
        delegate->persist(QStringLiteral("start"));
        const QByteArray kept = test::readAll(path);
        // Checks the test's own premise: the shift binds before the comparison, so the size is
        // held against 16384 bytes, and only the round with playlists may be above it.
        ASSERT_EQ(kept.size() > 16 << 10, playlists > 0) << kept.size();
        ASSERT_TRUE(disk.fillLeaving(0));

        ASSERT_TRUE(delegate->openWindow());
        MainWindow* window = delegate->window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        window->rootView()->showPage(Page::settings);
        auto* battery = window->findChild<QComboBox*>("power.battery");
        ASSERT_NE(battery, nullptr);
        battery->setFocus(Qt::TabFocusReason);
        auto* notice = window->findChild<QLabel*>("notice");
        ASSERT_NE(notice, nullptr);
        const QStringList lines = capturedOutput([&] {
            // A fatal failure here leaves only the lambda, so the checks after the capture still
            // run.
            ASSERT_TRUE(test::pick(battery, "Pause"));
            EXPECT_TRUE(waitUntil([&] { return notice->isVisible(); }));
        });
        EXPECT_EQ(test::readAll(path), kept);
        // Also catches a partly written file left beside the settings under another name.
        EXPECT_EQ(QDir(disk.path()).entryList(QDir::Files), QStringList{"settings.json"});
        EXPECT_EQ(notice->text(),
                  "Could not save settings: settings could not be saved (the disk is full): " + path);
        EXPECT_EQ(lines.filter("settings: settings could not be saved (the disk is full): " + path).size(), 1)
            << lines.join('\n').toStdString();
        EXPECT_TRUE(lines.filter("settings: saved").isEmpty()) << lines.join('\n').toStdString();
        window->close();
        delegate->quit();
    }
}

TEST(MainWindowOnTheDelegate, TwoPicturesAndAWebLinkDroppedOnTheWindowEnterTheLibrary)
{
    TempFolder folder;
    auto delegate = makeDelegate(folder);
    ASSERT_TRUE(delegate->openWindow());
    MainWindow* window = delegate->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // Starts on another page, so that finding the library page at the end shows the drop itself
    // led there.
    window->rootView()->showPage(Page::screens);

    const QString red = makeStill(folder, "red.png", Qt::red);
    const QString blue = makeStill(folder, "blue.png", Qt::blue);
    // The web link sits between the two files, so the blue picture arriving shows that the link
    // did not end the import.
    ASSERT_TRUE(dropUrls(
        window->rootView()->currentPage(),
        {QUrl::fromLocalFile(red), QUrl("https://example.com/picture.png"), QUrl::fromLocalFile(blue)}));

    ASSERT_TRUE(waitUntil([&] { return delegate->model().items().size() == 2; }, 20000));
    QStringList titles;
    for (const LibraryItem& item : delegate->model().items())
        titles << item.title;
    // The order in which the pictures enter is not tested, so the titles are sorted first. A title
    // is the file's name without its extension.
    titles.sort();
    EXPECT_EQ(titles, QStringList({"blue", "red"}));
    EXPECT_EQ(window->rootView()->page(), Page::library);
    window->close();
    delegate->quit();
}

}

namespace tavimora::apptest {

// On a new settings file the window opens with the welcome, which holds the keyboard: Escape pressed
// through the X server (xdotool, to whichever window has the focus) ends it, recorded as shown.
TEST(MainWindowOnTheDelegate, TheWelcomeTakesTheKeysAndEscapeRecordsIt)
{
    TempFolder folder;
    auto delegate = makeDelegate(folder);
    ASSERT_TRUE(delegate->model().showWelcome());
    ASSERT_TRUE(delegate->openWindow());
    MainWindow* window = delegate->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // Filled in by the condition of the wait below, which ends once the sheet both exists and is
    // visible.
    QDialog* sheet = nullptr;
    ASSERT_TRUE(
        waitUntil([&] { return (sheet = window->rootView()->welcomeSheet()) && sheet->isVisible(); }));
    EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == sheet; }))
        << "the active window is "
        << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString() : "none");
    // The key goes wherever the X server has its focus, which the window manager may still be moving.
    const auto xFocus = [] {
        // Asks xdotool for the focused window's number. If it cannot run or prints nothing, the
        // empty text converts to 0, which does not match the sheet, and the caller's wait goes on.
        QProcess ask;
        ask.start("xdotool", {"getwindowfocus"});
        ask.waitForFinished(5000);
        return ask.readAllStandardOutput().trimmed().toULongLong();
    };
    EXPECT_TRUE(waitUntil([&] { return xFocus() == sheet->winId(); })) << "the X focus is on " << xFocus();

    const QStringList lines = capturedOutput([&] {
        QProcess xdotool;
        xdotool.start("xdotool", {"key", "Escape"});
        ASSERT_TRUE(xdotool.waitForFinished(5000));
        // xdotool ending means only that the key was sent; the window handles it once events run,
        // so the wait stays inside the capture to catch the line it logs.
        waitUntil([&] { return !delegate->model().showWelcome(); });
    });
    EXPECT_TRUE(lines.contains("action: welcome dismissed")) << lines.join('\n').toStdString();
    EXPECT_FALSE(delegate->model().showWelcome());
    EXPECT_EQ(window->rootView()->welcomeSheet(), nullptr);
    window->close();
}

}
