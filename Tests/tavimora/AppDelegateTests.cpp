/*
 * Checks how an AppDelegate behaves before its launch is run: what construction passes from a
 * Setup to the model, how files are opened, revealed and saved, and how a menu is put into words.
 * Delegates get a TempFolder, and expected paths are built from it. Lambdas set on the delegate's
 * hooks record what was requested and report success or failure, so a test can play a desktop that
 * opens things or one that does not. Revealing a file asks the file manager over the session bus
 * first and reaches openExternally only when none answers. That outcome arrives through the event
 * loop, so those tests wait with waitUntil.
 */
#include "AppTestSupport.h"
#include "StatusMenu.h"

#include "PlacementController.h"

#include <gtest/gtest.h>

#include "DiagnosticLog.h"
#include "DiagnosticsBundle.h"

#include <QAction>
#include <QDBusConnection>
#include <QFileInfo>
#include <QMenu>
#include <QUrl>

#include <limits>

using namespace tavimora;
using namespace tavimora::apptest;

namespace {

// A file manager on the test bus that records what it was asked to show.
class FileManagerStandIn : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // A connection under its own name is separate from the process's shared session connection, so
    // a call from the delegate arrives as from another program, and closing this one leaves the
    // shared one alone.
    FileManagerStandIn() : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "file-manager"))
    {
        // The object is exported before the name is claimed, so a caller that sees the name also
        // finds the object. Only slots marked Q_SCRIPTABLE are exported.
        m_bus.registerObject("/org/freedesktop/FileManager1", this, QDBusConnection::ExportScriptableSlots);
        // False when the bus is unreachable or the name already has an owner; the test asserts it
        // before relying on any answer.
        registered = m_bus.registerService("org.freedesktop.FileManager1");
    }
    // Gives the name up first, so that a reveal after this object's scope finds no file manager.
    // The named connection must be dropped too, or the next connectToBus with that name would get
    // the old one back.
    ~FileManagerStandIn() override
    {
        m_bus.unregisterService("org.freedesktop.FileManager1");
        m_bus.unregisterObject("/org/freedesktop/FileManager1");
        QDBusConnection::disconnectFromBus("file-manager");
    }
    bool registered = false;
    // URIs in order of arrival, gathered over all calls: two reveals of one file leave two
    // entries.
    QStringList shown;

public Q_SLOTS:
    // The unused second argument has to stay: D-Bus matches a call by its signature, here a string
    // list followed by a string.
    Q_SCRIPTABLE void ShowItems(const QStringList& uris, const QString&) { shown += uris; }

private:
    QDBusConnection m_bus;
};

TEST(AppDelegateConstruction, VolumeIsClampedWithoutTouchingTheDocument)
{
    // Above the range, below it, not a number, and inside it. NaN compares false with both bounds,
    // so a plain clamp would pass it on; it is expected to come out as 0.0.
    const struct
    {
        double given;
        double published;
    } cases[] = {{1.5, 1.0}, {-0.2, 0.0}, {std::numeric_limits<double>::quiet_NaN(), 0.0}, {0.4, 0.4}};
    for (const auto& c : cases) {
        TempFolder folder;
        AppDelegate::Setup setup;
        setup.volume = c.given;
        // The remembered wallpaper must exist before its volume can be set. Its 0.7 differs from
        // the given and published volumes, so a write-back from either would show.
        setup.settings.lastWallpaper = LastWallpaper{};
        setup.settings.lastWallpaper->volume = 0.7;
        auto delegate = makeDelegate(folder, setup);
        EXPECT_EQ(delegate->model().volume(), c.published) << c.given;
        EXPECT_EQ(delegate->settings().lastWallpaper->volume, 0.7);
    }
}

TEST(AppDelegateConstruction, PublishesTheSettingsIntoTheModel)
{
    TempFolder folder;
    AppDelegate::Setup setup;
    // Inserted out of order, so the names read back below show that the model's list is sorted.
    for (const QString& name : {QStringLiteral("beta"), QStringLiteral("Alpha"), QStringLiteral("gamma")}) {
        Playlist playlist;
        playlist.name = name;
        setup.playlists.insert(name, playlist);
    }
    setup.settings.firstRunShown = true;
    setup.settings.transitions.seconds = 30;
    // The settings hold a whole record for a flashing file, while the model publishes just its
    // path.
    setup.settings.flashingPaths = {FlashingPath{"/a.gif", QDateTime::currentDateTimeUtc(), 5}};
    setup.fit = FitMode::center;
    auto delegate = makeDelegate(folder, setup);
    const AppModel& model = delegate->model();

    QStringList names;
    for (const Playlist& playlist : model.playlists())
        names.append(playlist.name);
    EXPECT_EQ(names, (QStringList{"Alpha", "beta", "gamma"}));
    EXPECT_FALSE(model.showWelcome());
    EXPECT_EQ(model.transitions().seconds, 5) << "published sanitised";
    EXPECT_EQ(delegate->settings().transitions.seconds, 30) << "the document keeps what it holds";
    EXPECT_EQ(model.flashingPaths(), QList<QString>{"/a.gif"});
    EXPECT_EQ(model.fit(), FitMode::center);
    EXPECT_EQ(model.settingsPath(), folder.file("settings.json"));
    EXPECT_EQ(model.libraryRoot(), folder.file("Library"));

    // Nothing is started or opened by construction alone.
    EXPECT_TRUE(delegate->session().surfaces().isEmpty());
    EXPECT_FALSE(delegate->placement().hasDecoders());
    EXPECT_EQ(model.actions(), static_cast<AppActions*>(delegate.get()));

    // With firstRunShown left at its default the welcome is shown, the reverse of the first
    // delegate.
    AppDelegate::Setup fresh;
    EXPECT_TRUE(makeDelegate(folder, fresh)->model().showWelcome());
}

TEST(AppDelegateConstruction, ModelCallbacksAndActionsLetGoOfAGoneDelegate)
{
    TempFolder folder;
    auto delegate = makeDelegate(folder);
    AppModel& model = delegate->model();
    // This item is never imported: the thumbnail path is worked out from the id alone, whether or
    // not a file exists there.
    const LibraryItem item(QStringLiteral("0123456789abcdef0123456789abcdef"), WallpaperKind::image,
                           QStringLiteral("items/x/a.png"), QStringLiteral("A"), QString(64, u'a'));
    EXPECT_EQ(model.resolveThumbnail(item),
              folder.file("Library/thumbs/0123456789abcdef0123456789abcdef.jpg"));
    // Copies kept by a page outlive the delegate.
    const auto resolveThumbnail = model.resolveThumbnail;
    const auto resolvePath = model.resolvePath;
    const auto hasPingPong = model.hasPingPongCopy;
    // The model a window reads acts through the delegate, weakly: once it is gone, nothing is reached.
    AppModel standalone;
    // A model local to the test can still be read after the delegate is destroyed, which is what
    // the last check needs.
    standalone.setActions(delegate.get());
    ASSERT_EQ(standalone.actions(), static_cast<AppActions*>(delegate.get()));
    delegate.reset();
    // With the delegate gone the path callbacks answer "/" instead of an empty path, and the
    // ping-pong question answers no.
    EXPECT_EQ(resolveThumbnail(item), "/");
    EXPECT_EQ(resolvePath(item), "/");
    EXPECT_FALSE(hasPingPong(item));
    EXPECT_EQ(standalone.actions(), nullptr);
}

TEST(AppDelegateConstruction, DismissingTheFlashWarningTellsObserversOnlyWhenThereIsOne)
{
    TempFolder folder;
    auto delegate = makeDelegate(folder);
    AppModel& model = delegate->model();
    test::SignalCount spy(&model, &AppModel::flashWarningChanged);
    delegate->dismissFlashWarning();
    EXPECT_EQ(spy.count, 0);
    model.setFlashWarning(AppModel::FlashWarning{"k", "t", true, false});
    delegate->dismissFlashWarning();
    // One signal comes from setting the warning and one from dismissing it; the earlier dismissal,
    // with no warning present, added none.
    EXPECT_EQ(spy.count, 2);
    // Dismissing marks the warning and keeps it in the model; it does not clear it.
    EXPECT_TRUE(model.flashWarning()->dismissed);
}

TEST(AppDelegateConstruction, OpeningTheSettingsFileCreatesItOnlyWhenWritable)
{
    for (const bool writable : {true, false}) {
        TempFolder folder;
        AppDelegate::Setup setup;
        setup.settingsWritable = writable;
        auto delegate = makeDelegate(folder, setup);
        QStringList opened;
        // The callback is answered at once with success, so no notice is due and the checks need
        // no waiting.
        delegate->openExternally = [&](const QString& target, std::function<void(bool)> done) {
            opened.append(target);
            done(true);
        };
        delegate->openSettingsFile();
        EXPECT_EQ(QFileInfo::exists(folder.file("settings.json")), writable);
        // A read-only run has no file to open and writes none.
        EXPECT_EQ(opened, writable ? QStringList{folder.file("settings.json")} : QStringList{});

        // Drops the settings file's entry, so that only the two reveals below are counted.
        opened.clear();
        delegate->revealInFinder(std::nullopt);
        // An id the library does not know is treated like no id at all: the library folder is
        // opened, which makes two equal entries.
        delegate->revealInFinder(QStringLiteral("no-such-item"));
        EXPECT_EQ(opened, (QStringList{folder.file("Library"), folder.file("Library")}));
        EXPECT_FALSE(delegate->model().notice()) << "what opened needs no word";
    }
}

// When no program opens what the user asked for, the notice banner says so, with the path; a shown file
// whose file manager does not answer falls back to its folder, and says so when that does not open either.
TEST(AppDelegateConstruction, WhatNothingOpensIsToldToTheUser)
{
    TempFolder folder;
    const QString savedLogs = DiagnosticLog::directory();
    // The log folder is shared by the whole process, so the earlier one is kept and put back at
    // the end of the test.
    DiagnosticLog::setDirectory(folder.file("logs"));
    auto delegate = makeDelegate(folder);
    const auto item = delegate->library().importItem(makeStill(folder, "my still.png", Qt::blue));
    ASSERT_TRUE(item);
    QStringList asked;
    delegate->openExternally = [&](const QString& target, std::function<void(bool)> done) {
        asked.append(target);
        done(false);
    };
    // Returns an empty text when there is no notice, so the comparison fails with a message
    // instead of reading an empty optional.
    const auto problem = [&]() -> QString {
        const auto notice = delegate->model().notice();
        EXPECT_TRUE(notice && notice->isProblem);
        return notice ? notice->text : QString();
    };

    struct Case
    {
        const char* what;
        std::function<void()> act;
        QString notice;
    };
    const Case cases[] = {
        {"Open settings.json", [&] { delegate->openSettingsFile(); },
         "Could not open " + folder.file("settings.json") +
             ": no program on this computer opens files of its kind."},
        {"Show logs", [&] { delegate->showLogs(); },
         "Could not show the folder " + folder.file("logs") +
             ": there is no file manager on this computer to open it."},
        {"the library's Show in the file manager", [&] { delegate->revealInFinder(std::nullopt); },
         "Could not show the folder " + folder.file("Library") +
             ": there is no file manager on this computer to open it."},
    };
    for (const Case& c : cases) {
        // Cleared before each case, so a notice left by the previous one cannot pass for this
        // one's.
        delegate->model().setNotice(std::nullopt);
        const QStringList lines = capturedOutput(c.act);
        EXPECT_EQ(problem(), c.notice) << c.what;
        EXPECT_EQ(lines.filter("open: nothing here opens ").size(), 1) << c.what;
    }

    // The private test bus has no file manager: the item's folder is asked, and that fails too.
    delegate->model().setNotice(std::nullopt);
    // The cases above filled this list too; only the folder asked for by the next reveal may
    // remain in it.
    asked.clear();
    delegate->revealInFinder(item->id);
    // The notice is set only after the bus call has failed and the folder has been tried, so it is
    // not there yet when revealInFinder returns.
    ASSERT_TRUE(waitUntil([&] { return delegate->model().notice().has_value(); }, 8000));
    const QString itemFolder = QFileInfo(delegate->library().path(*item)).absolutePath();
    EXPECT_EQ(asked, QStringList{itemFolder});
    EXPECT_EQ(problem(), "Could not show the folder " + itemFolder +
                             ": there is no file manager on this computer to open it.");

    // A saved bundle's showing was not asked for: when it fails, the save's own notice stays.
    const QString zip = folder.write("bundle one.zip", "PK");
    const AppModel::Notice saved =
        AppModel::Notice::info(QStringLiteral("Diagnostics saved to bundle one.zip"));
    delegate->model().setNotice(saved);
    asked.clear();
    // The wait sits inside the capture because the log line is written while events are processed,
    // after reveal has returned.
    const QStringList lines = capturedOutput([&] {
        delegate->diagnostics().reveal(zip);
        EXPECT_TRUE(waitUntil([&] { return !asked.isEmpty(); }, 8000));
    });
    // The zip lies directly in the temporary folder, so that folder is the one asked for.
    EXPECT_EQ(asked, QStringList{folder.path()});
    EXPECT_EQ(delegate->model().notice(), saved);
    EXPECT_EQ(lines.filter("diagnostics: nothing here shows the folder " + folder.path()).size(), 1);
    DiagnosticLog::setDirectory(savedLogs);
}

TEST(AppDelegateConstruction, SettingsAreNotWrittenOverAnOutsideEdit)
{
    TempFolder folder;
    auto delegate = makeDelegate(folder);
    int outsideEdits = 0;
    // Counts the relaunches: the delegate starts a program once when it finds the settings file
    // changed by someone else.
    delegate->launchDetached = [&](const QString&, const QStringList&, QString*) {
        ++outsideEdits;
        return true;
    };
    // Replaced so that the delegate's quit does not end the test process.
    delegate->quitApplication = [] {};
    // The first save gives the delegate the file's bytes as it knows them; without that there is
    // nothing for the outside edit to differ from.
    delegate->persist(QStringLiteral("first"));
    ASSERT_TRUE(delegate->settingsFileBytes().has_value());

    folder.write("settings.json", "{ \"firstRunShown\": true }\n");
    // Memory now says false and the disk says true, so an overwrite would show in the bytes
    // compared below.
    delegate->settings().firstRunShown = false;
    delegate->persist(QStringLiteral("second"));
    EXPECT_EQ(test::readAll(folder.file("settings.json")), "{ \"firstRunShown\": true }\n");
    EXPECT_EQ(outsideEdits, 1);
}

TEST(AppDelegateMenu, DescribesItemsStatesAndSubmenus)
{
    QMenu menu;
    // The ampersand marks the keyboard shortcut and is left out of the description.
    menu.addAction(QStringLiteral("&Pause"));
    QAction* sound = menu.addAction(QStringLiteral("Sound"));
    sound->setCheckable(true);
    sound->setChecked(true);
    menu.addSeparator();
    QAction* disabled = menu.addAction(QStringLiteral("Next"));
    disabled->setEnabled(false);
    QMenu* fit = menu.addMenu(QStringLiteral("Fit"));
    // A disabled submenu gets no "(off)", unlike the disabled "Next": the expected text has plain
    // "Fit" followed by its entries in brackets.
    fit->setEnabled(false);
    QAction* fill = fit->addAction(QStringLiteral("Fill"));
    fill->setCheckable(true);
    fill->setChecked(true);
    fit->addAction(QStringLiteral("Center"));
    EXPECT_EQ(StatusMenu::describe(menu),
              "menu: Pause | Sound(on) | -- | Next(off) | Fit [Fill(on), Center]");
}

// "Show in the file manager" and the diagnostics bundle's reveal select the file when a file manager
// answers on the bus, and open its folder when none does.
TEST(AppDelegateConstruction, RevealingSelectsTheFileInTheFileManagerOrOpensItsFolder)
{
    TempFolder folder;
    auto delegate = makeDelegate(folder);
    const auto item = delegate->library().importItem(makeStill(folder, "my still.png", Qt::blue));
    ASSERT_TRUE(item);
    const QString path = delegate->library().path(*item);
    // The space in the name makes the encoding matter: the file manager must receive
    // "bundle%20one.zip".
    const QString zip = folder.write("bundle one.zip", "PK");
    QStringList opened;
    delegate->openExternally = [&](const QString& target, std::function<void(bool)> done) {
        opened.append(target);
        done(true);
    };

    {
        FileManagerStandIn fileManager;
        ASSERT_TRUE(fileManager.registered);
        delegate->revealInFinder(item->id);
        delegate->diagnostics().reveal(zip);
        EXPECT_TRUE(waitUntil([&] { return fileManager.shown.size() == 2; }, 5000));
        EXPECT_EQ(fileManager.shown, (QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded),
                                                  QUrl::fromLocalFile(zip).toString(QUrl::FullyEncoded)}));
        // Leaves time for a folder to be opened late, which would mean the fallback ran although
        // the file manager had answered.
        test::pump(100);
        EXPECT_TRUE(opened.isEmpty());
    }

    // The same request as before, now with nobody owning the name, ends in the item's folder being
    // opened.
    delegate->revealInFinder(item->id);
    EXPECT_TRUE(waitUntil([&] { return opened.size() == 1; }, 6000));
    EXPECT_EQ(opened, QStringList{QFileInfo(path).absolutePath()});
}

}

#include "AppDelegateTests.moc"
