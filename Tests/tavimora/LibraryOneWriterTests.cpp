// The library under a crash and a second process: a child that drops files while the user crops and
// removes, killed outright at chosen moments, leaves a library that the next start finds whole, nothing
// lost and nothing left over; a run that finds the library in use by another process writes nothing to it
// and says so.
#include "AppTestSupport.h"
#include "TakeBackRoad.h"
#include "LockHolder.h"

#include "ImportRoad.h"
#include "PlacementController.h"
#include "SaverHandOff.h"

#include "Library/LibraryLock.h"
#include "Library/WallpaperLibrary.h"
#include "System/PlaybackController.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>

#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace tavimora;
using namespace tavimora::apptest;
using tavimora::test::LockHolder;
using tavimora::test::readAll;

namespace {

const char* const kChildLibrary = "TAVIMORA_TEST_CRASH_LIBRARY";
const char* const kChildFiles = "TAVIMORA_TEST_CRASH_FILES";
const char* const kChildEdits = "TAVIMORA_TEST_CRASH_EDITS";

const QString kEdited = QStringLiteral("child: edited mid-drop");

// Small pictures, each its own bytes.
QStringList makeDrop(const TempFolder& folder, int count)
{
    QStringList files;
    for (int i = 0; i < count; ++i) {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(QColor::fromRgb(QRgb(0xff000000u | quint32(i * 2654435761u))));
        image.setPixel(0, 0, qRgb(i % 256, (i / 256) % 256, 7));
        const QString file = folder.file(QStringLiteral("drop/%1.png").arg(i, 4, 10, QLatin1Char('0')));
        QDir().mkpath(QFileInfo(file).absolutePath());
        if (!image.save(file))
            return {};
        files.append(file);
    }
    return files;
}

QJsonArray rowsOnDisk(const QString& root)
{
    return QJsonDocument::fromJson(readAll(root + "/library.json")).array();
}

QString sha256Of(const QString& file)
{
    return QString::fromLatin1(QCryptographicHash::hash(readAll(file), QCryptographicHash::Sha256).toHex());
}

// The child started by a test of this file: the test executable again, running only the child's test.
class Child
{
public:
    Child(const QString& root, const QStringList& files, const QString& cropID, const QString& removeID)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kChildLibrary, root);
        environment.insert(kChildFiles, files.join(u'\n'));
        environment.insert(kChildEdits, cropID + u' ' + removeID);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&m_process, &QProcess::readyRead, [this] { m_output += m_process.readAll(); });
        m_process.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_filter=LibraryCrashChild.*")});
    }
    ~Child() { killNow(); }
    QString output() const { return QString::fromUtf8(m_output); }
    bool waitFor(const QRegularExpression& line, int milliseconds = 90000)
    {
        return waitUntil([&] { return output().contains(line) || m_process.state() == QProcess::NotRunning; },
                         milliseconds) &&
               output().contains(line);
    }
    // SIGKILL: nothing of the child runs after it, as when the session ends it or the machine's memory
    // runs out.
    void killNow()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(10000);
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

// What the next start finds: the library taken as the application's launch takes it.
struct Relaunch
{
    explicit Relaunch(const QString& root) : library(root) { lines = library.takeBackOrphans(); }
    WallpaperLibrary library;
    QStringList lines;
};

// Every folder under items/ is some row's, and every row's file is there.
void expectNothingOrphanedOrMissing(const WallpaperLibrary& library, const QString& when)
{
    QSet<QString> ids;
    for (const LibraryItem& item : library.items()) {
        ids.insert(item.id);
        EXPECT_TRUE(QFileInfo::exists(library.path(item)))
            << when.toStdString() << ": " << item.id.toStdString();
    }
    const QStringList folders =
        QDir(library.root() + "/items").entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& folder : folders)
        EXPECT_TRUE(ids.contains(folder)) << when.toStdString() << ": items/" << folder.toStdString();
}

}

// The child's side, run only when a test below starts this executable for it: a drop of many pictures,
// and a crop and a removal made while it moves in. It runs on until it is killed.
TEST(LibraryCrashChild, DropsWhileTheUserCropsAndRemoves)
{
    const QString root = qEnvironmentVariable(kChildLibrary);
    if (root.isEmpty())
        GTEST_SKIP() << "the child of the LibraryCrash tests, started by them";
    const QStringList files = qEnvironmentVariable(kChildFiles).split(u'\n');
    const QStringList edits = qEnvironmentVariable(kChildEdits).split(u' ');
    AppDelegate::Setup setup;
    setup.libraryRoot = root;
    setup.settingsPath = QFileInfo(root).absolutePath() + "/settings.json";
    auto delegate = std::make_unique<AppDelegate>(setup);
    ASSERT_TRUE(delegate->library().writable());
    const qsizetype before = delegate->library().items().size();
    delegate->importRoad().importInBackground(files, false);
    ASSERT_TRUE(waitUntil([&] { return delegate->library().items().size() >= before + 10; }, 60000));

    LibraryItem cropped = delegate->library().find(edits.at(0)).value();
    cropped.crop = CropRect{0.1, 0.1, 0.5, 0.5};
    delegate->update(cropped);
    delegate->remove(edits.at(1));
    ASSERT_GT(delegate->importRoad().preparing(), 0) << "the drop is still moving in";
    std::printf("%s\n", qPrintable(kEdited));
    std::fflush(stdout);
    waitUntil([] { return false; }, 120000);
}

// Killed at chosen moments of a real drop (just after a crop and a removal made during it; a moment later;
// just after the drop said what it imported), the next start finds the crop and the removal written,
// every folder that moved in listed, none left over, and importing the files again copies nothing.
TEST(LibraryCrash, AChildKilledDuringADropLosesNothingAndLeavesNothingBehind)
{
    struct Moment
    {
        const char* what;
        QRegularExpression line;
        int afterMs;
    };
    const Moment moments[] = {
        {"right after the edits", QRegularExpression(QRegularExpression::escape(kEdited)), 0},
        {"a moment after the edits", QRegularExpression(QRegularExpression::escape(kEdited)), 150},
        {"right after the summary", QRegularExpression("open: \\d+ file\\(s\\), \\d+ imported"), 0},
    };
    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.what);
        TempFolder folder;
        const QString root = folder.file("Library");
        QString cropID;
        QString removeID;
        {
            WallpaperLibrary library(root);
            cropID = library.importItem(makeStill(folder, "cropped.png", Qt::red)).value().id;
            removeID = library.importItem(makeStill(folder, "removed.png", Qt::blue)).value().id;
        }
        const QStringList files = makeDrop(folder, 400);
        ASSERT_EQ(files.size(), 400);

        Child child(root, files, cropID, removeID);
        ASSERT_TRUE(child.waitFor(moment.line)) << child.output().toStdString();
        if (moment.afterMs > 0)
            pump(moment.afterMs);
        child.killNow();

        const QString output = child.output();
        // Once the drop says what it imported, the index holds every one of them already.
        if (output.contains(QRegularExpression("open: \\d+ file\\(s\\), \\d+ imported"))) {
            QSet<QString> hashes;
            for (const QJsonValue& row : rowsOnDisk(root))
                hashes.insert(row.toObject().value("sha256").toString());
            for (const QString& file : files)
                EXPECT_TRUE(hashes.contains(sha256Of(file))) << file.toStdString();
        }

        Relaunch next(root);
        const WallpaperLibrary& library = next.library;
        ASSERT_TRUE(library.find(cropID));
        EXPECT_TRUE(library.find(cropID)->crop) << "the crop made during the drop";
        EXPECT_FALSE(library.find(removeID)) << "the removal made during the drop";
        EXPECT_FALSE(QFileInfo::exists(root + "/items/" + removeID));
        expectNothingOrphanedOrMissing(library, QStringLiteral("at the next start"));

        // Whatever moved in before the kill is in the library; the same files again copy nothing anew.
        WallpaperLibrary again(root);
        const qsizetype folders = QDir(root + "/items").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
        qsizetype held = 0;
        for (const LibraryItem& item : again.items())
            held += item.id != cropID ? 1 : 0;
        int imported = 0;
        for (const QString& file : files) {
            const qsizetype before = again.items().size();
            ASSERT_TRUE(again.importItem(file)) << again.lastError().value_or("").toStdString();
            imported += again.items().size() > before ? 1 : 0;
        }
        EXPECT_EQ(QDir(root + "/items").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(),
                  folders + imported);
        EXPECT_EQ(held + imported, files.size()) << "each file once";
        expectNothingOrphanedOrMissing(again, QStringLiteral("after importing the files again"));
    }
}

namespace {

// A controller on no buses: the policy sees only the screens and their windows.
std::unique_ptr<PlaybackController> offlineController()
{
    SystemWatcher::Sources sources;
    sources.displaysAsleep = [] { return std::optional<bool>(false); };
    return std::make_unique<PlaybackController>(sources);
}

}

// A run that finds its library in use by another process: the launch logs which library and shows it as
// a problem, a drop is refused in those words, a file gone meanwhile is shown as missing, and nothing in
// the library folder changes, its leftovers included.
TEST(LibraryOneWriter, ARunOnALibraryInUseWritesNothingAndSaysWhichLibrary)
{
    TempFolder folder;
    const QString root = folder.file("Library");
    {
        WallpaperLibrary library(root);
        ASSERT_TRUE(library.importItem(makeStill(folder, "first.png", Qt::green)));
    }
    const QString leftover = root + "/items/0123456789ab/left.png";
    folder.write("Library/items/0123456789ab/left.png", "left over");
    const QByteArray index = readAll(root + "/library.json");

    LockHolder other(root + "/" + LibraryLock::fileName());
    ASSERT_TRUE(other.holding());
    auto delegate = makeDelegate(folder);
    delegate->playbackControllerFactory = offlineController;
    const QStringList lines = capturedOutput([&] { delegate->applicationDidFinishLaunching(); });
    const QString sentence =
        "The library at " + delegate->library().root() + " is in use by another Tavimora";
    EXPECT_TRUE(lines.contains("library: 1 item(s) at " + delegate->library().root()));
    EXPECT_EQ(lines.filter("library: " + sentence).size(), 1) << lines.join('\n').toStdString();
    ASSERT_TRUE(delegate->model().notice());
    EXPECT_TRUE(delegate->model().notice()->isProblem);
    EXPECT_TRUE(delegate->model().notice()->text.startsWith(sentence));

    const QString dropped = makeStill(folder, "dropped.png", Qt::yellow);
    const QStringList refused = capturedOutput([&] { delegate->importRoad().importAll({dropped}, false); });
    EXPECT_EQ(refused.filter("open: refused dropped.png \u2014 " + sentence).size(), 1)
        << refused.join('\n').toStdString();
    EXPECT_TRUE(delegate->model().notice()->text.contains(sentence));

    // A file gone meanwhile is shown as missing, though nothing is written.
    const LibraryItem first = delegate->library().items().value(0);
    ASSERT_TRUE(QFile::remove(delegate->library().path(first)));
    capturedOutput([&] { delegate->importRoad().show(first.id); });
    ASSERT_EQ(delegate->model().items().size(), 1);
    EXPECT_TRUE(delegate->model().items().first().missing);
    EXPECT_TRUE(delegate->model().notice()->text.contains("is missing"))
        << delegate->model().notice()->text.toStdString();

    EXPECT_EQ(readAll(root + "/library.json"), index);
    EXPECT_TRUE(QFileInfo::exists(leftover));
    EXPECT_FALSE(QFileInfo::exists(root + "/.incoming"));
    capturedOutput([&] { delegate->applicationWillTerminate(); });
}

// After the launch's first picture a folder that a run moved in but never listed is taken back and logged.
TEST(LibraryOneWriter, TheLaunchTakesBackAFolderMovedInButNeverListed)
{
    TempFolder folder;
    const QString picture = makeStill(folder, "sunset.png", Qt::darkRed);
    const QString id = sha256Of(picture).left(12);
    ASSERT_TRUE(QDir().mkpath(folder.file("Library/items/" + id)));
    ASSERT_TRUE(QFile::copy(picture, folder.file("Library/items/" + id + "/sunset.png")));
    auto delegate = makeDelegate(folder);
    delegate->playbackControllerFactory = offlineController;
    const QStringList lines = capturedOutput([&] {
        delegate->applicationDidFinishLaunching();
        EXPECT_TRUE(waitUntil(
            [&] { return delegate->library().find(id) && !delegate->takeBackRoad().running(); }, 20000));
    });
    EXPECT_EQ(lines.filter("library: took back items/" + id + " (").size(), 1)
        << lines.join('\n').toStdString();
    ASSERT_TRUE(delegate->library().find(id));
    EXPECT_GT(delegate->library().find(id)->width, 0) << "measured as an import measures it";
    EXPECT_EQ(delegate->model().items().size(), 1);
    capturedOutput([&] { delegate->applicationWillTerminate(); });
}

// A library whose index was moved aside, as the notice of a damaged one says: two folders no row names,
// each with its thumbnail, form the playlist of the first screen; the shared wallpaper is the second,
// and the saver plays the first. Once the take-back ends everything that names them reads them as if
// they had been there at launch: the playlist shows its first item, the saver's plan and the remembered
// wallpaper name them, and both thumbnails are the ones they had.
TEST(LibraryOneWriter, WhatNamesTheFoldersTakenBackShowsThemAndTheirThumbnailsStay)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_GE(screens.size(), 2);
    const QString first = ScreenIdentity::stableID(screens.at(0));
    TempFolder folder;
    const QString red = folder.file("Library/items/aaaaaaaaaaa1/red.png");
    const QString blue = folder.file("Library/items/aaaaaaaaaaa2/blue.png");
    for (const auto& [path, colour] : {std::pair{red, QColor(Qt::red)}, std::pair{blue, QColor(Qt::blue)}}) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        ASSERT_TRUE(QFile::copy(makeStill(folder, QFileInfo(path).fileName(), colour), path));
    }
    folder.write("Library/thumbs/aaaaaaaaaaa1.jpg", "red's thumbnail");
    folder.write("Library/thumbs/aaaaaaaaaaa2.jpg", "blue's thumbnail");
    folder.write("Library/library.json.mine", "[{ cut short");

    AppDelegate::Setup setup;
    Playlist two;
    two.name = "Two";
    two.itemIDs = {"aaaaaaaaaaa1", "aaaaaaaaaaa2"};
    setup.playlists.insert(two.name, two);
    setup.assignments.insert(first, MonitorAssignment{std::nullopt, two.name, false});
    setup.content = blue;
    setup.settings.screensaver.itemId = "aaaaaaaaaaa1";
    auto delegate = makeDelegate(folder, setup);
    delegate->playbackControllerFactory = offlineController;
    const QString redInLibrary = delegate->library().root() + "/items/aaaaaaaaaaa1/red.png";
    const auto shownFirst = [&] {
        const auto shown = delegate->placement().shownByScreen.constFind(first);
        return shown != delegate->placement().shownByScreen.cend() ? shown->path : QString();
    };
    const auto saverChose = [&] {
        const std::optional<SaverPlan>& plan = delegate->saverHandOff().lastSaverPlan();
        return plan && plan->chosen ? plan->chosen->path : QString();
    };
    const QStringList lines = capturedOutput([&] {
        delegate->applicationDidFinishLaunching();
        EXPECT_TRUE(waitUntil(
            [&] {
                const std::optional<LastWallpaper>& last = delegate->settings().lastWallpaper;
                return delegate->library().items().size() == 2 && !delegate->takeBackRoad().running() &&
                       shownFirst() == redInLibrary && saverChose() == redInLibrary && last &&
                       last->itemID == QStringLiteral("aaaaaaaaaaa2");
            },
            30000));
    });
    EXPECT_EQ(shownFirst(), redInLibrary) << lines.join('\n').toStdString();
    EXPECT_EQ(saverChose(), redInLibrary);
    ASSERT_TRUE(delegate->settings().lastWallpaper);
    EXPECT_EQ(delegate->settings().lastWallpaper->itemID, "aaaaaaaaaaa2");
    EXPECT_EQ(readAll(folder.file("Library/thumbs/aaaaaaaaaaa1.jpg")), "red's thumbnail");
    EXPECT_EQ(readAll(folder.file("Library/thumbs/aaaaaaaaaaa2.jpg")), "blue's thumbnail");
    capturedOutput([&] { delegate->applicationWillTerminate(); });
}
