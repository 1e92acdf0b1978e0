// The tray menu as objects (the test display has no tray host): its items and log line for each state of
// the model, and its items reaching the delegate when triggered.
#include "AppTestSupport.h"

#include "AppLog.h"
#include "PlacementController.h"
#include "StatusItemImage.h"
#include "StatusMenu.h"

#include "Updates/AppUpdater.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QRegularExpression>
#include <QSystemTrayIcon>

using namespace tavimora;
using namespace tavimora::apptest;

namespace {

// A delegate that counts what the menu asks of it.
class RecordingDelegate : public AppDelegate
{
public:
    using AppDelegate::AppDelegate;
    // The overrides only record. Triggering Pause or the screen-share item in these tests
    // therefore leaves the model as it was, and a state a test wants shown has to be set by other
    // means.
    void show(const QString& itemID) override { shown.append(itemID); }
    void togglePause() override { ++pauseToggles; }
    void setScreenShareSafe(bool on) override { screenShareSafe.append(on); }
    void importFiles(const QList<QString>& paths) override { imported.append(paths); }

    // Lists rather than flags, so a test sees the order of the calls, their arguments and any call
    // too many.
    QList<QString> shown;
    int pauseToggles = 0;
    QList<bool> screenShareSafe;
    QList<QString> imported;
};

// An updater that starts without an error (an empty optional) and then does nothing. It stands for
// a running update service, which adds the "Check for Updates…" item to the menu.
struct QuietUpdater : AppUpdater
{
    std::optional<AppUpdateError> start() override { return std::nullopt; }
    std::optional<QUrl> feedUrl() const override { return std::nullopt; }
    bool automaticallyChecksForUpdates() const override { return false; }
    void setAutomaticallyChecksForUpdates(bool) override {}
    std::optional<QDateTime> lastUpdateCheckDate() const override { return std::nullopt; }
    bool canCheckForUpdates() const override { return true; }
    void checkForUpdates() override {}
    void checkForUpdatesInBackground() override {}
};

class StatusMenuTest : public ::testing::Test
{
protected:
    // The folder and settings path are filled in last, over whatever the caller put there, so a
    // delegate made here works inside the test's temporary folder. Two delegates made in one test
    // are given the same library folder.
    std::unique_ptr<RecordingDelegate> make(AppDelegate::Setup setup = {})
    {
        setup.libraryRoot = m_folder.file("Library");
        setup.settingsPath = m_folder.file("settings.json");
        return std::make_unique<RecordingDelegate>(setup);
    }

    // A library item from a small picture of its own colour (the library refuses duplicates).
    LibraryItem addItem(AppDelegate& delegate, const QString& title, FitMode fit = FitMode::fill)
    {
        // The counter gives each picture its own file name and colour: the first is (9, 37, 71).
        // The three factors are odd, so the colours repeat only after 256 items.
        const int n = ++m_made;
        const QString path = makeStill(m_folder, QStringLiteral("pic%1.png").arg(n),
                                       QColor::fromRgb(n * 9 % 256, n * 37 % 256, n * 71 % 256), {8, 8});
        LibraryItem item = *delegate.library().importItem(path);
        item.title = title;
        item.fit = fit;
        // The title and fit were set on a local copy; update() is what carries them into the
        // library. The item is then read back, so the caller holds what the library holds.
        EXPECT_TRUE(delegate.library().update(item));
        return *delegate.library().find(item.id);
    }

    // An item whose file is gone, as the library's check finds it.
    static void makeMissing(AppDelegate& delegate, const LibraryItem& item)
    {
        // The file has to go before verify() runs, since the check looks at what is on disk. A
        // failed assertion leaves only this helper, not the test that called it.
        ASSERT_TRUE(QFile::remove(delegate.library().path(item)));
        delegate.library().verify();
        ASSERT_TRUE(delegate.library().find(item.id)->missing);
    }

    // Builds a new menu for each call, so the line shows the model as it is now. The temporary
    // menu lives until describe() has returned its text.
    static QString line(AppDelegate& delegate)
    {
        return StatusMenu::describe(*delegate.statusMenu().build());
    }

    // Searches depth first for an exact text, an item before its own submenu, so "Wallpaper" gives
    // the action that opens the submenu. The result is null when nothing matches, and callers use
    // it directly, so the text must be exact down to the "…" character.
    static QAction* find(QMenu& menu, const QString& text)
    {
        for (QAction* action : menu.actions()) {
            if (action->text() == text)
                return action;
            if (action->menu())
                if (QAction* inner = find(*action->menu(), text))
                    return inner;
        }
        return nullptr;
    }

    // Test bodies keep their delegates in local variables, which are destroyed before this member,
    // so the folder outlives the delegates working in it.
    TempFolder m_folder;
    int m_made = 0;
};

// The part that stays the same while nothing is paused and screen-share-safe is off. In these
// lines "--" is a separator, "(off)" a greyed item, "(on)" a ticked one, and brackets hold a
// submenu.
const QString kTail =
    QStringLiteral(" | -- | Open Tavimora… | Pause | Safe to screen-share (pause while on)");

TEST_F(StatusMenuTest, ItemsAndLogLineFollowTheModel)
{
    auto delegate = make();
    // Nothing shown, an empty library, nothing stopped, no update service.
    EXPECT_EQ(line(*delegate), "menu: No wallpaper(off)" + kTail +
                                   " | Wallpaper [Nothing in the library yet(off), --, Add Wallpaper…]"
                                   " | Fit [Fill(on), Fit, Stretch, Center] | -- | Quit Tavimora");

    // A file outside the library: no wallpaper ticked, the model's fit ticked; "&" stays one "&".
    const LibraryItem rock = addItem(*delegate, "Rock & Roll");
    const QString outside = makeStill(m_folder, "outside.png", Qt::red);
    // The delegate's content and the model's showing path are set one by one, because no load runs
    // here to bring them into step.
    delegate->setContent(outside);
    delegate->model().setShowingPath(outside);
    delegate->model().setFit(FitMode::stretch);
    EXPECT_EQ(line(*delegate), "menu: outside.png(off)" + kTail +
                                   " | Wallpaper [Rock & Roll, --, Add Wallpaper…]"
                                   " | Fit [Fill, Fit, Stretch(on), Center] | -- | Quit Tavimora");

    // A library item with a fit of its own wins over the model's; a missing item is grey and marked.
    const LibraryItem sea = addItem(*delegate, "sea", FitMode::center);
    // Added after "Rock & Roll" yet expected before it, so the line also shows that the submenu is
    // sorted by title and not by age.
    makeMissing(*delegate, addItem(*delegate, "Gone"));
    delegate->setContent(delegate->library().path(sea));
    delegate->model().setItems(delegate->library().items());
    delegate->model().setShowingItemID(sea.id);
    // The model's fit is deliberately not Center, so the tick on Center can only come from the
    // item's own fit.
    delegate->model().setFit(FitMode::fill);
    EXPECT_EQ(line(*delegate),
              "menu: sea(off)" + kTail +
                  " | Wallpaper [Gone (missing)(off), Rock & Roll, sea(on), --, Add Wallpaper…]"
                  " | Fit [Fill, Fit, Stretch, Center(on)] | -- | Quit Tavimora");

    // Paused by the user, screen-share-safe on, stopped by a rule, and the update service running.
    bool paused = true;
    // The pause state is supplied through this callback because the recording delegate's
    // togglePause() changes nothing. Returning true turns "Pause" into "Resume".
    delegate->manualPause = [&paused] { return paused; };
    delegate->model().setScreenShareSafe(true);
    // The feed address and the factory are in place before startAppUpdates() is called. The
    // updater the factory makes ignores the address, so nothing is fetched.
    delegate->updateFeed = QStringLiteral("http://127.0.0.1:9/feed.json");
    delegate->appUpdaterFactory = [](AppUpdaterDelegate*) { return std::make_unique<QuietUpdater>(); };
    delegate->startAppUpdates();
    // The test builds no menu here: the line has to be written by applyDecision() itself while the
    // output is captured.
    const QStringList logged = capturedOutput([&] {
        delegate->applyDecision(PlaybackDecision{
            {MonitorPlayback{"a", PlaybackMode::stopped, true, QStringLiteral("on battery")}}, 30, 1.0});
    });
    // Against the line before, this one gains the greyed reason, "Resume" for "Pause", the tick on
    // the screen-share item and the update item. The wallpapers and the fit must not move.
    const QString expected =
        "menu: sea(off) | Stopped: on battery(off) | -- | Open Tavimora… | Resume"
        " | Safe to screen-share (pause while on)(on)"
        " | Wallpaper [Gone (missing)(off), Rock & Roll, sea(on), --, Add Wallpaper…]"
        " | Fit [Fill, Fit, Stretch, Center(on)] | -- | Check for Updates… | Quit Tavimora";
    EXPECT_TRUE(logged.contains(expected)) << logged.join('\n').toStdString();
    // The applied decision reached the model with the same menu.
    EXPECT_EQ(delegate->model().stoppedBecause(), u"on battery");
    EXPECT_TRUE(delegate->model().manuallyPaused());
    ASSERT_NE(delegate->statusMenu().menu(), nullptr);
    // The menu kept by the status item gives the same text as the logged line, so the log
    // describes the menu the user gets.
    EXPECT_EQ(StatusMenu::describe(*delegate->statusMenu().menu()), expected);
}

TEST_F(StatusMenuTest, ShowsTheFirstTwentyByTitleRegardlessOfCase)
{
    auto delegate = make();
    QStringList titles;
    // Titles are added in reverse, from "BItem y" down to "BItem a", with the first letter's case
    // alternating. Neither the order of adding nor a sort that heeds case would give the expected
    // list.
    for (int i = 0; i < 25; ++i)
        titles.append(QStringLiteral("%1Item %2").arg(i % 2 ? "b" : "B").arg(char('a' + (24 - i))));
    titles[3] = QStringLiteral("aardvark"); // lower case sorts among the upper case titles
    for (const QString& title : titles)
        addItem(*delegate, title);
    const std::unique_ptr<QMenu> menu = delegate->statusMenu().build();
    QMenu* wallpapers = find(*menu, "Wallpaper")->menu();
    ASSERT_NE(wallpapers, nullptr);
    const QList<QAction*> actions = wallpapers->actions();
    // Twenty wallpapers, the "…and 5 more" line, a separator and "Add Wallpaper…" make 23.
    ASSERT_EQ(actions.size(), 23);
    EXPECT_EQ(actions.at(0)->text(), "aardvark");
    QStringList sorted = titles;
    sorted.removeOne("aardvark");
    // The expected order is worked out apart from the menu. No two titles are equal when case is
    // ignored, so there is just one right answer.
    std::sort(sorted.begin(), sorted.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    // Place 0 is "aardvark", so places 1 to 19 match the first nineteen of the other titles. The
    // five left out end in t, u, w, x and y; v was replaced by "aardvark".
    for (int i = 1; i < 20; ++i)
        EXPECT_EQ(actions.at(i)->text(), sorted.at(i - 1)) << i;
    EXPECT_EQ(actions.at(20)->text(), "…and 5 more");
    EXPECT_FALSE(actions.at(20)->isEnabled());
    EXPECT_TRUE(actions.at(21)->isSeparator());
    EXPECT_EQ(actions.at(22)->text(), "Add Wallpaper…");
}

TEST_F(StatusMenuTest, ItemsReachTheDelegate)
{
    auto delegate = make();
    const LibraryItem dune = addItem(*delegate, "Dune");
    makeMissing(*delegate, addItem(*delegate, "Gone"));
    StatusMenu& status = delegate->statusMenu();
    QList<FitMode> fits;
    // This replaces the delegate's own handling of a fit, so only the menu's side is checked here.
    // The StatusMenuFit test below covers the way on to the model.
    status.onSetFit = [&fits](FitMode fit) { fits.append(fit); };
    int windows = 0;
    delegate->showMainWindow = [&windows] { ++windows; };
    int terminated = 0;
    // Counting in place of quitting keeps the test process alive when Quit is triggered.
    status.onTerminate = [&terminated] { ++terminated; };
    QList<QPair<QList<QString>, bool>> imports;
    const LibraryItem added = addItem(*delegate, "Added");
    // The answer is the same item whatever the paths, so the id shown afterwards must come from
    // the import's result. No file is needed at the picked path.
    status.onImportAll = [&](const QList<QString>& paths, bool showFirst) {
        imports.append({paths, showFirst});
        return std::optional<LibraryItem>(added);
    };
    // Captured by reference below: left empty it plays a cancelled panel, and filling it later
    // changes what the next one returns.
    QList<QString> pick;
    QList<bool> activated;
    status.pickFiles = [&](const QString& message, bool activate) {
        EXPECT_EQ(message, "Pictures, clips, or a folder containing index.html.");
        activated.append(activate);
        return pick;
    };

    // Built only after the items exist, as a menu lists what the library held when it was built.
    const std::unique_ptr<QMenu> menu = status.build();
    find(*menu, "Pause")->trigger();
    find(*menu, "Safe to screen-share (pause while on)")->trigger();
    find(*menu, "Open Tavimora…")->trigger();
    find(*menu, "Center")->trigger();
    const QStringList chosen = capturedOutput([&] { find(*menu, "Dune")->trigger(); });
    EXPECT_TRUE(chosen.contains("menu: wallpaper -> " + dune.id + " (Dune)"))
        << chosen.join('\n').toStdString();
    // A missing item cannot be chosen, even called directly; a fit that names no mode is ignored.
    status.chooseWallpaper(find(*menu, "Gone (missing)"));
    // Neither the text nor the data of this action names a fit, and the null pointer after it
    // carries no data at all. The list of fits must still hold Center alone.
    QAction bogus(QStringLiteral("Sideways"));
    bogus.setData(QStringLiteral("sideways"));
    status.chooseFit(&bogus);
    status.chooseFit(nullptr);

    EXPECT_EQ(delegate->pauseToggles, 1);
    EXPECT_EQ(delegate->screenShareSafe, QList<bool>{true});
    EXPECT_EQ(windows, 1);
    EXPECT_EQ(fits, QList<FitMode>{FitMode::center});
    // "Gone" is absent, which shows that the direct call for the missing item was turned away.
    EXPECT_EQ(delegate->shown, QList<QString>{dune.id});

    // Add Wallpaper…: a cancelled panel does nothing; a chosen file is imported and its item shown.
    find(*menu, "Add Wallpaper…")->trigger();
    EXPECT_TRUE(imports.isEmpty());
    pick = {m_folder.file("new.png")};
    find(*menu, "Add Wallpaper…")->trigger();
    ASSERT_EQ(imports.size(), 1);
    EXPECT_EQ(imports.at(0).first, pick);
    EXPECT_TRUE(imports.at(0).second);
    EXPECT_EQ(delegate->shown, (QList<QString>{dune.id, added.id}));
    // The cancelled panel counts too: both runs from the tray menu asked for activation, while the
    // menu bar's run further down does not.
    EXPECT_EQ(activated, (QList<bool>{true, true}));

    // The main window's menu bar: each request one serial further.
    status.showSettingsPage();
    EXPECT_EQ(windows, 2);
    // The serial makes two requests for the same page differ, so a repeated request can still be
    // told from the one before.
    EXPECT_EQ(delegate->model().pageRequest(), (AppModel::PageRequest{Page::settings, 1}));
    // Takes its files from the same picker but hands them to the delegate's importFiles(), not to
    // onImportAll.
    status.importFromMenu();
    EXPECT_EQ(delegate->imported, pick);
    EXPECT_EQ(delegate->model().pageRequest(), (AppModel::PageRequest{Page::library, 2}));
    EXPECT_EQ(activated.last(), false);

    find(*menu, "Quit Tavimora")->trigger();
    EXPECT_EQ(terminated, 1);
}

TEST_F(StatusMenuTest, InstallsWithoutATrayHostAndRefreshesOnLoad)
{
    // The log's word for the artwork follows what its folder holds.
    struct Restore
    {
        // The search folders are shared by the whole process. The destructor resets them even when
        // an assertion ends the test early.
        ~Restore() { StatusItemImage::setSearchFolders({}); }
    } restore;
    QByteArray picture;
    {
        QImage image(64, 64, QImage::Format_ARGB32);
        image.fill(Qt::darkCyan);
        QBuffer buffer(&picture);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(image.save(&buffer, "PNG"));
    }
    struct Case
    {
        const char* name;
        // An empty optional means no file is written at all, which is a different case from a file
        // with bad contents.
        std::optional<QByteArray> file;
        QString word;
    };
    const Case cases[] = {
        {"a picture", picture, "loaded"},
        {"no file", std::nullopt, "FAILED to load"},
        {"a file that is no picture", QByteArray("not a picture"), "FAILED to load"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so artwork from the case before cannot be found.
        TempFolder art;
        if (c.file)
            art.write("tavimora-crane.png", *c.file);
        StatusItemImage::setSearchFolders({art.path()});
        auto delegate = make();
        const QStringList lines = capturedOutput([&] { delegate->installStatusItem(); });
        const QStringList said = lines.filter("status item: ");
        ASSERT_EQ(said.size(), 1) << lines.join('\n').toStdString();
        EXPECT_TRUE(said.first().startsWith("status item: image " + c.word + ", button width "))
            << said.first().toStdString();
        // Without a tray host the width and visibility are fixed values; with one they depend on
        // the desktop, so only the start of the line is checked.
        if (!QSystemTrayIcon::isSystemTrayAvailable()) {
            EXPECT_TRUE(said.first().endsWith(", button width -1.0, visible false, in a window false"))
                << said.first().toStdString();
        }
    }
    // The last case's folder has gone out of scope, so the search must not point at it any longer.
    StatusItemImage::setSearchFolders({});

    auto delegate = make();
    capturedOutput([&] { delegate->installStatusItem(); });
    // Kept to compare addresses. After the load below it must not be dereferenced, as the menu it
    // points to has been replaced.
    QMenu* first = delegate->statusMenu().menu();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(delegate->statusMenu().trayIcon()->contextMenu(), first);

    // A content load ends with a new menu on the icon.
    bool loaded = false;
    const QStringList later = capturedOutput([&] {
        delegate->placement().loadEverything(false, [&loaded] { loaded = true; });
        ASSERT_TRUE(waitUntil([&] { return loaded; }, 5000));
    });
    // Exactly one line: a load that rebuilt the menu twice, or not at all, would fail here.
    EXPECT_EQ(later.filter(QRegularExpression("^menu: No wallpaper\\(off\\) \\| --")).size(), 1)
        << later.join('\n').toStdString();
    EXPECT_NE(delegate->statusMenu().menu(), first);
    EXPECT_EQ(delegate->statusMenu().trayIcon()->contextMenu(), delegate->statusMenu().menu());
}

}

namespace {

// Uses an ordinary delegate with its callbacks as the application connects them, so the trigger
// has to travel from the menu through the delegate to the model and the log.
TEST(StatusMenuFit, TheFitItemReachesTheDelegatesFitChoice)
{
    TempFolder folder;
    auto delegate = makeDelegate(folder);
    const std::unique_ptr<QMenu> menu = delegate->statusMenu().build();
    QAction* center = nullptr;
    for (QAction* action : menu->actions())
        if (action->menu() && action->text() == "Fit")
            for (QAction* inner : action->menu()->actions())
                if (inner->text() == "Center")
                    center = inner;
    ASSERT_NE(center, nullptr);
    const QStringList lines = capturedOutput([&] { center->trigger(); });
    EXPECT_EQ(delegate->model().fit(), FitMode::center);
    EXPECT_TRUE(lines.contains("action: fit center")) << lines.join('\n').toStdString();
}

}
