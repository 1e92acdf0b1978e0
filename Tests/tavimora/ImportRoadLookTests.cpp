// The import road takes only what plays, stages only in the library's own folder, and moves a large drop
// in without holding the window: files that are not what they claim, a staging folder that cannot be
// had, and 5,000 pictures dropped on the window.
#include "AppTestSupport.h"
#include "ImportRoad.h"
#include "PlaylistRunner.h"
#include "StatusMenu.h"

#include "Processes/ToolLocator.h"

#include "Shell/MainWindow.h"
#include "Shell/RootView.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace tavimora;
using namespace tavimora::apptest;

namespace {

QStringList noticesOf(AppModel& model, const std::function<void()>& body)
{
    QStringList seen;
    const auto connection = QObject::connect(&model, &AppModel::noticeChanged, &model, [&] {
        if (model.notice())
            seen.append((model.notice()->isProblem ? "problem: " : "info: ") + model.notice()->text);
    });
    body();
    QObject::disconnect(connection);
    return seen;
}

bool settled(AppDelegate& delegate)
{
    return waitUntil([&] { return delegate.importRoad().preparing() == 0; }, 60000);
}

}

// A text file renamed notes.mp4 was once imported as a video, put on both screens, remembered and
// announced as playing; a 0-byte picture became a "Picture". Now both are refused by name and reason, and
// nothing else changes.
TEST(ImportRoadLook, OpenedFilesThatAreNotWhatTheyClaimAreRefusedAndChangeNothing)
{
    TempFolder folder;
    auto delegate = makeDelegate(folder);
    const std::optional<LibraryItem> shown = delegate->library().importItem(makeStill(folder, "sea.png", Qt::blue));
    ASSERT_TRUE(shown);
    delegate->show(shown->id);
    ASSERT_TRUE(waitUntil([&] { return delegate->statusMenu().refreshCount() > 0; }));
    const MonitorAssignmentMap assignments{
        {QStringLiteral("screen-1"), MonitorAssignment{std::nullopt, QStringLiteral("Calm"), false}}};
    delegate->model().setAssignments(assignments);
    delegate->settings().monitorWallpapers = assignments;
    const QByteArray settingsBefore = test::readAll(folder.file("settings.json"));
    const std::optional<QString> contentBefore = delegate->content();

    const QString notes = folder.write("notes.mp4", "these are my notes, not a video");
    const QString empty = folder.write("empty.png", "");
    QStringList lines;
    const QStringList notices = noticesOf(delegate->model(), [&] {
        lines = capturedOutput([&] {
            delegate->importRoad().openFiles({notes, empty});
            ASSERT_TRUE(settled(*delegate));
            pump(100);
        });
    });

    EXPECT_EQ(notices, QStringList{"problem: Not imported \u2014 notes.mp4: not a video: it has no video track; "
                                   "empty.png: not a picture: the file is empty"});
    for (const QString& line : {QStringLiteral("open: refused notes.mp4 \u2014 not a video: it has no video track"),
                                QStringLiteral("open: refused empty.png \u2014 not a picture: the file is empty")})
        EXPECT_EQ(lines.filter(line).size(), 1) << lines.join('\n').toStdString();
    EXPECT_EQ(delegate->library().items().size(), 1);
    EXPECT_EQ(delegate->content(), contentBefore);
    EXPECT_EQ(delegate->model().assignments(), assignments);
    EXPECT_EQ(delegate->settings().monitorWallpapers, assignments);
    EXPECT_EQ(test::readAll(folder.file("settings.json")), settingsBefore);
    EXPECT_TRUE(lines.filter("action: show").isEmpty()) << lines.join('\n').toStdString();
}

// Without ffprobe, or when it runs out of time, a playable video was refused as having no video track. A
// reader that gives no answer says nothing against the file: it comes in unmeasured, filling the screen;
// a file ffprobe did read and found no video in is still refused. A clip the application reads itself
// needs no ffprobe to be measured.
TEST(ImportRoadLook, AVideoComesInUnmeasuredWhenFfprobeIsMissing)
{
    TempFolder folder;
    // MPEG-4 Part 2 is not read in-process: only ffprobe measures it.
    const QString clip = folder.file("clip.mp4");
    ASSERT_TRUE(test::makeMedia(
        clip, {"-f", "lavfi", "-i", "color=c=0x2060c0:size=320x180:rate=30", "-t", "1", "-c:v", "mpeg4"}));
    const QString readHere = makeClip(folder, "read-here.mp4", "0x60c020", 1);
    ASSERT_FALSE(readHere.isEmpty());
    const QString audio = folder.file("sound.mp4");
    ASSERT_TRUE(
        test::makeMedia(audio, {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac"}));
    auto delegate = makeDelegate(folder);

    QStringList lines =
        capturedOutput([&] { EXPECT_FALSE(delegate->importRoad().importAll({audio}, false)); });
    EXPECT_EQ(lines.filter("refused sound.mp4 \u2014 not a video: it has no video track").size(), 1)
        << lines.join('\n').toStdString();

    ASSERT_TRUE(QDir().mkpath(folder.file("no-tools")));
    ToolLocator::setSearchFolders({folder.file("no-tools")});
    ASSERT_FALSE(ToolLocator::find("ffprobe"));
    std::optional<LibraryItem> item;
    lines = capturedOutput([&] { item = delegate->importRoad().importAll({clip}, false); });
    ToolLocator::setSearchFolders({});
    ASSERT_TRUE(item) << lines.join('\n').toStdString();
    EXPECT_EQ(item->kind, WallpaperKind::video);
    EXPECT_EQ(std::make_pair(item->width, item->height), std::make_pair(qint64(0), qint64(0)));
    EXPECT_EQ(item->fit, FitMode::fill);
    EXPECT_EQ(test::readAll(delegate->library().path(*item)), test::readAll(clip));
    EXPECT_EQ(delegate->library().items().size(), 1);

    ToolLocator::setSearchFolders({folder.file("no-tools")});
    lines = capturedOutput([&] { item = delegate->importRoad().importAll({readHere}, false); });
    ToolLocator::setSearchFolders({});
    ASSERT_TRUE(item) << lines.join('\n').toStdString();
    EXPECT_EQ(std::make_pair(item->width, item->height), std::make_pair(qint64(320), qint64(180)));
}

// With no staging folder to be had, the import refuses and says why; it never copies on the main thread
// instead, and never writes where a link in the folder's place leads.
TEST(ImportRoadLook, WithoutAStagingFolderOfItsOwnTheImportRefusesAndSaysWhy)
{
    struct Case
    {
        const char* planted;
        const char* reason;
    };
    const Case cases[] = {
        {"file", "the library's staging folder .incoming is a file, not a folder"},
        {"link", "the library's staging folder .incoming is a link, not a folder of its own"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.planted);
        TempFolder folder;
        auto delegate = makeDelegate(folder);
        const QString still = makeStill(folder, "still.png", Qt::red);
        const QString staging = delegate->library().root() + "/.incoming";
        folder.write("Documents/keep/file.txt", "the user's words");
        if (QByteArray(c.planted) == "file")
            folder.write("Library/.incoming", "a plain file");
        else
            ASSERT_EQ(::symlink(QFile::encodeName(folder.file("Documents")).constData(),
                                QFile::encodeName(staging).constData()),
                      0);

        QStringList lines;
        const QStringList notices = noticesOf(delegate->model(), [&] {
            lines = capturedOutput([&] {
                delegate->importFiles({still});
                ASSERT_TRUE(settled(*delegate));
            });
        });
        const QString reason = QString::fromUtf8(c.reason);
        EXPECT_EQ(notices, QStringList{"problem: Not imported \u2014 still.png: " + reason});
        EXPECT_EQ(lines.filter("open: refused still.png \u2014 " + reason).size(), 1) << lines.join('\n').toStdString();
        EXPECT_TRUE(delegate->library().items().isEmpty());
        EXPECT_TRUE(QDir(folder.file("Library/items")).isEmpty());
        EXPECT_EQ(
            QDir(folder.file("Documents")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{"keep"});
        EXPECT_EQ(test::readAll(folder.file("Documents/keep/file.txt")), "the user's words");
    }
}

// 5,000 small pictures dropped on the window: they all come in with one index write, one publish of the
// library and one notice, moved in over many short turns of the main thread. (The bench script
// bench/import_drop.sh measures the longest stall and the time against sha256sum and cp.)
TEST(ImportRoadLook, AFiveThousandPictureDropMovesInWithOneIndexWriteAndOnePublish)
{
    constexpr int kCount = 5000;
    TempFolder folder;
    QDir().mkpath(folder.file("drop"));
    QList<QUrl> urls;
    for (int i = 0; i < kCount; ++i) {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(QColor::fromRgb(QRgb(0xff000000u | uint(i * 2654435761u >> 8))));
        image.setPixel(0, 0, uint(i)); // every picture differs
        const QString path = folder.file(QStringLiteral("drop/p%1.png").arg(i, 4, 10, QChar(u'0')));
        ASSERT_TRUE(image.save(path));
        urls.append(QUrl::fromLocalFile(path));
    }
    auto delegate = makeDelegate(folder);
    ASSERT_TRUE(delegate->openWindow());
    MainWindow* window = delegate->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    int publishes = 0;
    QObject::connect(&delegate->model(), &AppModel::libraryRevisionChanged, [&] { ++publishes; });
    // Turns of the main thread while the drop comes in: the road gives the loop back between short turns.
    int turns = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++turns; });
    ticker.start(0);
    const int writesBefore = delegate->library().indexWrites();

    QStringList notices;
    const QStringList lines = capturedOutput([&] {
        notices = noticesOf(delegate->model(), [&] {
            ASSERT_TRUE(dropUrls(window->rootView()->currentPage(), urls));
            ASSERT_TRUE(waitUntil([&] { return delegate->importRoad().preparing() > 0; }));
            ASSERT_TRUE(waitUntil([&] { return delegate->importRoad().preparing() == 0; }, 240000));
        });
    });
    ticker.stop();

    EXPECT_EQ(delegate->library().items().size(), kCount);
    EXPECT_EQ(delegate->model().items().size(), kCount);
    EXPECT_EQ(delegate->library().indexWrites() - writesBefore, 1);
    EXPECT_EQ(publishes, 1);
    EXPECT_EQ(notices, QStringList{QStringLiteral("info: Added %1 wallpapers").arg(kCount)});
    EXPECT_EQ(lines.filter(QStringLiteral("open: %1 file(s), %1 imported, 0 refused").arg(kCount)).size(), 1);
    EXPECT_GT(turns, 10);
    EXPECT_EQ(window->rootView()->page(), Page::library);
    const QString staging = delegate->library().root() + "/.incoming";
    EXPECT_TRUE(QDir(staging).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    // A quit right after the move-in, its index write maybe still under way, keeps every row.
    const QString index = delegate->library().indexPath();
    window->close();
    delegate->quit();
    delegate.reset();
    EXPECT_EQ(QJsonDocument::fromJson(test::readAll(index)).array().size(), kCount);
}

// A large drop once moved nothing in until every file had been looked at and staged, so the main
// thread's share of the work only began when the import's threads had finished theirs. Files now move in,
// in order, while later ones are still being looked at; the index is still written once, when the whole
// batch is in, and a quit halfway writes what moved in.
TEST(ImportRoadLook, FilesMoveInWhileLaterOnesAreStillBeingLookedAt)
{
    for (const bool quitHalfway : {false, true}) {
        SCOPED_TRACE(quitHalfway ? "quit halfway" : "to the end");
        TempFolder folder;
        std::unique_ptr<AppDelegate> delegate = makeDelegate(folder);
        AppDelegate& app = *delegate;
        QList<QString> paths;
        for (int i = 0; i < 6; ++i)
            paths.append(
                makeStill(folder, QStringLiteral("p%1.png").arg(i), QColor::fromHsv(i * 50, 255, 255)));
        // The last picture's look waits until the test lets it go (or at most 30 s, so a failure never
        // hangs the run).
        std::atomic<bool> letGo{false};
        const QString last = paths.last();
        WallpaperLibrary::SizeReader read = app.library().readImageSize;
        app.library().readImageSize = [&letGo, last, read](const QString& path) {
            if (path == last)
                for (int waited = 0; !letGo && waited < 3000; ++waited)
                    QThread::msleep(10);
            return read(path);
        };
        struct LetGo
        {
            std::atomic<bool>& flag;
            ~LetGo() { flag = true; }
        } guard{letGo};
        const int writesBefore = app.library().indexWrites();

        app.importFiles(paths);
        EXPECT_TRUE(waitUntil([&] { return app.library().items().size() == paths.size() - 1; }, 20000))
            << app.library().items().size() << " moved in while the last file was held";
        EXPECT_EQ(app.importRoad().preparing(), 1);
        EXPECT_EQ(app.library().indexWrites(), writesBefore);
        QStringList titles;
        for (const LibraryItem& item : app.library().items())
            titles.append(item.title);
        EXPECT_EQ(titles, (QStringList{"p0", "p1", "p2", "p3", "p4"}));

        if (quitHalfway) {
            letGo = true;
            delegate.reset(); // the quit waits for the held file, and the index names what moved in
            WallpaperLibrary again(folder.file("Library"));
            EXPECT_GE(again.items().size(), paths.size() - 1);
            continue;
        }
        letGo = true;
        ASSERT_TRUE(settled(app));
        EXPECT_EQ(app.library().items().size(), paths.size());
        EXPECT_EQ(app.library().indexWrites() - writesBefore, 1);
        for (const LibraryItem& item : app.library().items())
            EXPECT_TRUE(QFileInfo(app.library().thumbnailPath(item)).isFile()) << item.title.toStdString();
        EXPECT_TRUE(QDir(app.library().root() + "/.incoming")
                        .isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
        EXPECT_EQ(WallpaperLibrary(folder.file("Library")).items().size(), paths.size());
    }
}

// A WebP cut in half, its header whole, was said as having a header that cannot be read; a still one
// whose size still read came in and showed nothing. Both are said as cut short.
TEST(ImportRoadLook, AWebPCutInHalfIsSaidAsCutShort)
{
    TempFolder folder;
    auto delegate = makeDelegate(folder);
    const QString animated = folder.file("moving.webp");
    ASSERT_TRUE(test::makeMedia(animated, {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=10", "-t", "2",
                                           "-c:v", "libwebp_anim", "-loop", "0"}));
    const QString still = folder.file("still.webp");
    ASSERT_TRUE(test::makeMedia(still, {"-f", "lavfi", "-i", "testsrc2=size=64x64", "-frames:v", "1"}));
    QStringList cut;
    for (const QString& whole : {animated, still}) {
        const QByteArray bytes = test::readAll(whole);
        cut.append(folder.write("cut-" + QFileInfo(whole).fileName(), bytes.left(bytes.size() / 2)));
    }

    const QStringList lines = capturedOutput([&] {
        delegate->importRoad().openFiles(cut);
        ASSERT_TRUE(settled(*delegate));
        pump(100);
    });
    for (const QString& file : cut)
        EXPECT_EQ(lines
                      .filter("open: refused " + QFileInfo(file).fileName() +
                              " \u2014 not a picture: the file is cut short (incomplete)")
                      .size(),
                  1)
            << lines.join('\n').toStdString();
    EXPECT_TRUE(delegate->library().items().isEmpty());
}
