// Files given to a second launch of the built application reach the running one over the session bus,
// which imports them (a Matroska file after repackaging) and shows the first, unless the user changed the
// screens while they were imported.
#include "AppTestSupport.h"
#include "HandedOverFiles.h"
#include "ImportRoad.h"
#include "OwnXvfb.h"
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
#include <functional>

using namespace tavimora;
using namespace tavimora::apptest;

namespace {

const QString kProgram = QStringLiteral(TAVIMORA_BINARY_DIR "/Sources/tavimora/tavimora");

// One run of the application with its settings, library and report in `folder`; killed when dropped.
struct Launch
{
    // On `display` when given; `beforeStart` runs in the child before the program starts.
    Launch(const TempFolder& folder, const QStringList& files, const QString& display = {},
           std::function<void()> beforeStart = {})
    {
        if (!display.isEmpty()) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert("DISPLAY", display);
            process.setProcessEnvironment(environment);
        }
        if (beforeStart)
            process.setChildProcessModifier(beforeStart);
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

// Clips of about 40 MB, of a colour each (so none is taken for another's copy), made side by side.
QStringList largeClips(const TempFolder& folder, const QStringList& colours)
{
    QList<std::shared_ptr<QProcess>> runs;
    QStringList clips;
    for (const QString& colour : colours) {
        clips.append(folder.file(colour + ".mp4"));
        auto run = std::make_shared<QProcess>();
        run->setProcessChannelMode(QProcess::MergedChannels);
        run->start("ffmpeg", {"-v",
                              "error",
                              "-y",
                              "-threads",
                              "1",
                              "-f",
                              "lavfi",
                              "-i",
                              "color=c=" + colour + ":size=640x360:rate=30",
                              "-vf",
                              "noise=alls=60:allf=t",
                              "-t",
                              "3",
                              "-pix_fmt",
                              "yuv420p",
                              "-c:v",
                              "libx264",
                              "-preset",
                              "ultrafast",
                              "-qp",
                              "0",
                              clips.last()});
        runs.append(run);
    }
    for (const std::shared_ptr<QProcess>& run : runs)
        if (!run->waitForFinished(120000) || run->exitCode() != 0)
            return {};
    return clips;
}

// The launch after a run that ended while `colours`' clips were imported: each clip is in its library or
// named in its log, never both and never twice, and the list of files handed over is left empty.
void expectEveryClipInOrNamedOnce(const TempFolder& folder, const QStringList& colours)
{
    // A list left means files not crossed off: the launch says what became of them once it knows.
    const bool listed = QFile::exists(folder.file(HandedOverFiles::fileName()));
    Launch next(folder, {});
    ASSERT_TRUE(next.waitFor("power rules: ")) << next.text().toStdString();
    if (listed) {
        ASSERT_TRUE(next.waitFor(" handed to an earlier run ")) << next.text().toStdString();
    }
    QStringList titles;
    const QJsonArray items =
        QJsonDocument::fromJson(test::readAll(folder.file("Library/library.json"))).array();
    for (const QJsonValue& item : items)
        titles.append(item.toObject().value("title").toString());
    QStringList said;
    for (const QString& line : next.text().split(u'\n'))
        if (line.contains("open: not imported "))
            said.append(line);
    for (const QString& colour : colours) {
        const qsizetype named = said.join('\n').count(colour + ".mp4");
        EXPECT_TRUE(titles.contains(colour) ? named == 0 : named == 1)
            << colour.toStdString()
            << (titles.contains(colour) ? " is in the library" : " is not in the library") << " and named "
            << named << " time(s)\n"
            << next.text().toStdString();
    }
    EXPECT_FALSE(QFile::exists(folder.file(HandedOverFiles::fileName()))) << next.text().toStdString();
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

// Five large clips handed to the running Tavimora, whose run then ends other than by SIGTERM: the terminal
// it was started from closes (SIGHUP), it is killed, or its display goes away (its own X server ended by
// pid). The next launch has each clip in its library or names it, once, and no run crashes.
TEST(OpenedFilesEndToEnd, FilesHandedOverAreInTheLibraryOrNamedOnceHoweverTheRunEnds)
{
    TempFolder clipsFolder;
    const QStringList colours{"red", "green", "blue", "yellow", "white"};
    const QStringList clips = largeClips(clipsFolder, colours);
    ASSERT_EQ(clips.size(), colours.size());
    enum class End { hangUp, kill, display };
    struct Case
    {
        const char* name;
        End end;
    };
    // The display twice: its end crashed the run now and then.
    const Case cases[] = {{"SIGHUP", End::hangUp},
                          {"SIGKILL", End::kill},
                          {"the display ending", End::display},
                          {"the display ending again", End::display}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        {
            std::unique_ptr<test::OwnXvfb> ownDisplay;
            if (c.end == End::display) {
                ownDisplay = std::make_unique<test::OwnXvfb>(QStringList{"1280x720"});
                ASSERT_FALSE(ownDisplay->display().isEmpty());
            }
            const QString display = ownDisplay ? ownDisplay->display() : QString();
            Launch first(folder, {}, display);
            ASSERT_TRUE(first.waitFor("power rules: ")) << first.text().toStdString();
            Launch second(folder, clips, display);
            ASSERT_TRUE(waitUntil([&] { return second.process.state() == QProcess::NotRunning; }, 20000));
            ASSERT_EQ(second.process.exitCode(), 0) << second.text().toStdString();
            const pid_t pid = pid_t(first.process.processId());
            switch (c.end) {
            case End::hangUp:
                ASSERT_EQ(::kill(pid, SIGHUP), 0);
                break;
            case End::kill:
                ASSERT_EQ(::kill(pid, SIGKILL), 0);
                break;
            case End::display:
                ASSERT_EQ(::kill(pid_t(ownDisplay->pid()), SIGTERM), 0);
                break;
            }
            ASSERT_TRUE(first.process.waitForFinished(30000)) << first.text().toStdString();
            // A quit, ended by no signal: SIGHUP as SIGTERM, the display's end with status 1.
            if (c.end != End::kill) {
                EXPECT_EQ(first.process.exitStatus(), QProcess::NormalExit) << first.text().toStdString();
                EXPECT_EQ(first.process.exitCode(), c.end == End::display ? 1 : 0)
                    << first.text().toStdString();
                EXPECT_TRUE(first.text().contains("--- app exiting ---")) << first.text().toStdString();
            }
        }
        expectEveryClipInOrNamedOnce(folder, colours);
    }
}

// A run started to outlive its terminal (nohup) keeps SIGHUP ignored: it goes on answering.
TEST(OpenedFilesEndToEnd, ARunStartedIgnoringHangUpsOutlivesItsTerminal)
{
    TempFolder folder;
    const QString still = makeStill(folder, "late.png", Qt::cyan);
    Launch first(folder, {}, {}, [] { ::signal(SIGHUP, SIG_IGN); });
    ASSERT_TRUE(first.waitFor("power rules: ")) << first.text().toStdString();
    ASSERT_EQ(::kill(pid_t(first.process.processId()), SIGHUP), 0);
    // The signals come in order: by the report, a hang-up heard would have started the quit.
    ASSERT_EQ(::kill(pid_t(first.process.processId()), SIGUSR1), 0);
    ASSERT_TRUE(first.waitFor("media report: ")) << first.text().toStdString();
    Launch second(folder, {still});
    ASSERT_TRUE(first.waitFor("open: late.png -> ")) << first.text().toStdString();
    EXPECT_EQ(first.process.state(), QProcess::Running);
    EXPECT_FALSE(first.text().contains("quitting: ")) << first.text().toStdString();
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
