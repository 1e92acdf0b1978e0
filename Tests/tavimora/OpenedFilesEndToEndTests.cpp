// Files given to a second launch of the built application reach the running one over the session bus,
// which imports them (a Matroska file after repackaging) and shows the first, unless the user changed the
// screens while they were imported.
#include "AppTestSupport.h"
#include "ImportRoad.h"
#include "SingleInstance.h"

#include "System/PlaybackController.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>

using namespace tavimora;
using namespace tavimora::apptest;

namespace {

const QString kProgram = QStringLiteral(TAVIMORA_BINARY_DIR "/Sources/tavimora/tavimora");

// One run of the application with its settings, library and report in `folder`; killed when dropped.
struct Launch
{
    Launch(const TempFolder& folder, const QStringList& files)
    {
        process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process, &QProcess::readyRead, [this] { output += process.readAll(); });
        process.start(kProgram, QStringList{"--settings", folder.file("settings.json"), "--library",
                                            folder.file("Library"), "--state", folder.file("state.json")} +
                                    files);
    }
    ~Launch()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    QString text() const { return QString::fromUtf8(output); }
    bool waitFor(const QString& line, int milliseconds = 60000)
    {
        return waitUntil([&] { return text().contains(line); }, milliseconds);
    }

    QProcess process;
    QByteArray output;
};

// A controller on no buses: the policy sees only the screens and their windows.
std::unique_ptr<PlaybackController> offlineController()
{
    SystemWatcher::Sources sources;
    sources.displaysAsleep = [] { return std::optional<bool>(false); };
    return std::make_unique<PlaybackController>(sources);
}

// Small pictures of a colour each, so none is taken for another's copy.
QStringList pictures(const TempFolder& folder, const QString& under, int count, int hue)
{
    QDir().mkpath(folder.file(under));
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(QColor(i % 256, (i / 256) * 50, hue));
        const QString path = folder.file(under + u'/' + under + QString::asprintf("-%04d.png", i));
        if (!picture.save(path))
            return {};
        paths.append(path);
    }
    return paths;
}

QJsonObject screensOnDisk(const TempFolder& folder)
{
    return QJsonDocument::fromJson(test::readAll(folder.file("settings.json")))
        .object()
        .value("monitorWallpapers")
        .toObject();
}

}

TEST(OpenedFilesEndToEnd, ASecondLaunchHandsItsFilesToTheRunningOne)
{
    TempFolder folder;
    const QString still = makeStill(folder, "still one.png", Qt::magenta);
    const QString movie = folder.file("movie.mkv");
    ASSERT_TRUE(test::makeMedia(movie, {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=15", "-f", "lavfi",
                                        "-i", "sine", "-t", "1", "-pix_fmt", "yuv420p", "-c:v", "libx264",
                                        "-c:a", "libvorbis"}));

    Launch first(folder, {});
    ASSERT_TRUE(first.waitFor("power rules: ")) << first.text().toStdString();

    Launch second(folder, {still, movie});
    ASSERT_TRUE(waitUntil([&] { return second.process.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(second.process.exitCode(), 0) << second.text().toStdString();

    // The picture is imported and shown at once; the Matroska file joins the library once repackaged.
    ASSERT_TRUE(first.waitFor("open: repackaged movie.mkv as an MP4, streams copied"))
        << first.text().toStdString();
    ASSERT_TRUE(first.waitFor("open: movie.mp4 -> ")) << first.text().toStdString();
    EXPECT_TRUE(first.text().contains("open: repackaging 1 file(s) in the background"));
    EXPECT_TRUE(first.text().contains(QRegularExpression("library [0-9a-f]{12} -> .*/still one\\.png")))
        << first.text().toStdString();
    // The index is written on the import's own thread, just after the files move in.
    QStringList titles;
    waitUntil([&] {
        titles.clear();
        const QJsonArray items =
            QJsonDocument::fromJson(test::readAll(folder.file("Library/library.json"))).array();
        for (const QJsonValue& item : items)
            titles.append(item.toObject().value("title").toString());
        titles.sort();
        return titles.size() == 2;
    });
    EXPECT_EQ(titles, (QStringList{"movie", "still one"}));
}

// Six clips handed to the running Tavimora, which is told to quit at once: after the next launch each clip
// is in the library or named by that launch; none goes without a word.
TEST(OpenedFilesEndToEnd, FilesHandedOverAndCutByAQuitAreInTheLibraryOrNamedAtTheNextLaunch)
{
    TempFolder folder;
    const QStringList colours{"red", "green", "blue", "yellow", "white", "purple"};
    QStringList clips;
    for (const QString& colour : colours) {
        clips.append(folder.file(colour + ".mp4"));
        ASSERT_TRUE(test::makeMedia(clips.last(), {"-f", "lavfi", "-i", "color=c=" + colour + ":size=640x360",
                                                   "-t", "4", "-pix_fmt", "yuv420p", "-c:v", "libx264"}));
    }
    {
        Launch first(folder, {});
        ASSERT_TRUE(first.waitFor("power rules: ")) << first.text().toStdString();
        Launch second(folder, clips);
        ASSERT_TRUE(waitUntil([&] { return second.process.state() == QProcess::NotRunning; }, 20000));
        ASSERT_EQ(::kill(pid_t(first.process.processId()), SIGTERM), 0);
        ASSERT_TRUE(first.process.waitForFinished(20000)) << first.text().toStdString();
        ASSERT_TRUE(first.text().contains("--- app exiting ---")) << first.text().toStdString();
    }

    Launch next(folder, {});
    ASSERT_TRUE(next.waitFor("power rules: ")) << next.text().toStdString();
    QStringList titles;
    const QJsonArray items =
        QJsonDocument::fromJson(test::readAll(folder.file("Library/library.json"))).array();
    for (const QJsonValue& item : items)
        titles.append(item.toObject().value("title").toString());
    QString said;
    for (const QString& line : next.text().split(u'\n'))
        if (line.contains("open: not imported at the last quit \u2014 "))
            said += line;
    for (const QString& colour : colours)
        EXPECT_TRUE(titles.contains(colour) || said.contains(colour + ".mp4"))
            << colour.toStdString() << " is neither in the library nor named\n"
            << next.text().toStdString();
}

// The running instance is a delegate in this process, so the test can act while the files are imported;
// the second launch is the built program, on the same settings. (Standard output is captured for the
// log lines, which would swallow a failure's message: what is judged is taken out and judged after.)
TEST(OpenedFilesEndToEnd, APlaylistPutOnTheScreensWhileASecondLaunchsFilesAreImportedStaysThere)
{
    AppLog::setWritesTranscript(false);
    TempFolder folder;
    const QStringList many = pictures(folder, "many", 1000, 7);
    const QStringList few = pictures(folder, "few", 3, 200);
    ASSERT_EQ(many.size(), 1000);
    ASSERT_EQ(few.size(), 3);
    ASSERT_TRUE(SingleInstance::claim(folder.file("settings.json")));
    auto delegate = makeDelegate(folder);
    delegate->playbackControllerFactory = offlineController;
    const std::optional<LibraryItem> calm =
        delegate->library().importItem(makeStill(folder, "calm.png", Qt::blue));
    ASSERT_TRUE(calm);
    ImportRoad& road = delegate->importRoad();
    const auto shownTitle = [&]() -> QString {
        for (const LibraryItem& item : delegate->library().items())
            if (delegate->content() == delegate->library().path(item))
                return item.title;
        return delegate->content().value_or(QStringLiteral("none"));
    };

    QList<QString> screens;
    bool underWay = false;
    QJsonObject chosen;
    QString shownBefore;
    QJsonObject whileImported;
    const QStringList lines = capturedOutput([&] {
        delegate->applicationDidFinishLaunching();
        if (!delegate->savePlaylist(Playlist{"Calm", {calm->id}, 5, false, {}}, std::nullopt))
            return;
        screens = delegate->session().stableIDs();
        // The user puts the playlist on every screen while the thousand pictures are still coming in.
        Launch second(folder, many);
        if (!waitUntil([&] { return road.preparing() > 0; }, 30000))
            return;
        for (const QString& id : screens)
            delegate->setAssignment(MonitorAssignment{std::nullopt, QStringLiteral("Calm"), false}, id);
        underWay = road.preparing() > 0;
        chosen = screensOnDisk(folder);
        shownBefore = shownTitle();
        waitUntil([&] { return road.preparing() == 0 && second.process.state() == QProcess::NotRunning; },
                  120000);
        pump(300);
    });
    ASSERT_EQ(screens.size(), 2);
    ASSERT_TRUE(underWay) << "the import landed before the playlist was put on";
    ASSERT_EQ(chosen.size(), 2);
    for (const QString& id : screens)
        EXPECT_EQ(chosen.value(id).toObject().value("playlistName").toString(), "Calm");
    // The import is in the library; the screens keep the playlist, in the settings as on the desktop.
    EXPECT_EQ(delegate->library().items().size(), 1001);
    EXPECT_EQ(screensOnDisk(folder), chosen);
    for (const QString& id : screens)
        EXPECT_EQ(delegate->model().assignment(id).playlistName, "Calm");
    EXPECT_EQ(shownTitle(), shownBefore);
    EXPECT_TRUE(lines.filter("taken off their playlist").isEmpty()) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter("open: many-0000 is added, not shown: the screens were changed meanwhile").size(),
              1);

    // Nothing changed while these come in: the first is shown on every screen, off the playlist.
    const QStringList plain = capturedOutput([&] {
        Launch third(folder, few);
        waitUntil(
            [&] {
                return delegate->library().items().size() == 1004 && road.preparing() == 0 &&
                       third.process.state() == QProcess::NotRunning;
            },
            60000);
        pump(300);
    });
    EXPECT_EQ(delegate->library().items().size(), 1004);
    EXPECT_EQ(shownTitle(), "few-0000");
    EXPECT_EQ(screensOnDisk(folder), QJsonObject());
    EXPECT_EQ(plain.filter("action: 2 screen(s) taken off their playlist").size(), 1)
        << plain.join('\n').toStdString();

    capturedOutput([&] { delegate->applicationWillTerminate(); });
    SingleInstance::release();
    AppLog::setWritesTranscript(true);
}
