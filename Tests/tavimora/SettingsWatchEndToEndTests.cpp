// The built application while the user edits its settings.json by hand: a readable edit starts a new
// instance on the edited file and ends the old one; an unreadable edit is left alone and nothing is saved.
#include "AppTestSupport.h"

#include "Surfaces/DisplayInfo.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <csignal>

using namespace tavimora;
using namespace tavimora::apptest;
using tavimora::test::readAll;

namespace {

const QString kProgram = QStringLiteral(TAVIMORA_BINARY_DIR "/Sources/tavimora/tavimora");
const QString kLaunched = QStringLiteral("power rules: ");

// Output goes to a file, which a new instance started by this one inherits and writes on.
class AppProcess
{
public:
    AppProcess(const TempFolder& folder, const QStringList& more = {}) : m_log(folder.file("output.log"))
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(m_log);
        m_process.start(kProgram, QStringList{"--settings", folder.file("settings.json"), "--library",
                                              folder.file("Library"), "--state", folder.file("state.json")} +
                                      more);
    }
    ~AppProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    QString output() const { return QString::fromUtf8(readAll(m_log)); }
    bool waitFor(const QString& text, int milliseconds = 30000)
    {
        return waitUntil([&] { return output().contains(text); }, milliseconds);
    }
    bool waitForExit(int milliseconds = 15000)
    {
        return waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, milliseconds);
    }
    QProcess& process() { return m_process; }

private:
    QString m_log;
    QProcess m_process;
};

// The processes of this program whose arguments hold `argument` exactly.
QList<pid_t> processesWith(const QString& argument)
{
    QList<pid_t> found;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number)
            continue;
        QFile file("/proc/" + entry + "/cmdline");
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> parts = file.readAll().split('\0');
        if (!parts.isEmpty() && QString::fromLocal8Bit(parts.first()) == kProgram &&
            parts.contains(argument.toLocal8Bit()))
            found.append(pid);
    }
    return found;
}

TEST(SettingsWatchEndToEnd, AnUnreadableEditIsLeftAloneAndNothingIsSavedOverIt)
{
    TempFolder folder;
    AppProcess run(folder);
    ASSERT_TRUE(run.waitFor(kLaunched)) << run.output().toStdString();

    const QByteArray broken = "{ \"power\": { \"fpsCap\": ";
    folder.write("settings.json", broken);
    ASSERT_TRUE(run.waitFor("settings.json was changed outside Tavimora and cannot be read (", 10000))
        << run.output().toStdString();
    // A quit writes what it would write; the file stays as the user left it.
    ::kill(pid_t(run.process().processId()), SIGTERM);
    ASSERT_TRUE(run.waitForExit());
    EXPECT_EQ(readAll(folder.file("settings.json")), broken);
    EXPECT_FALSE(run.output().contains("starting again"));
}

TEST(SettingsWatchEndToEnd, AReadableEditStartsANewInstanceOnTheEditedFile)
{
    TempFolder folder;
    AppProcess run(folder);
    ASSERT_TRUE(run.waitFor(kLaunched)) << run.output().toStdString();

    const QByteArray edit = "// by hand\n{ \"power\": { \"fpsCap\": 12 } }\n";
    folder.write("settings.json", edit);
    ASSERT_TRUE(
        run.waitFor("settings: settings.json was changed outside Tavimora; starting again to use it", 10000))
        << run.output().toStdString();
    ASSERT_TRUE(run.waitForExit()) << run.output().toStdString();
    EXPECT_EQ(run.process().exitCode(), 0);

    // The new instance runs on the same settings and leaves the edit as it is.
    const QString settings = folder.file("settings.json");
    QList<pid_t> started;
    EXPECT_TRUE(waitUntil(
        [&] {
            started = processesWith(settings);
            return !started.isEmpty();
        },
        10000));
    EXPECT_TRUE(waitUntil([&] { return run.output().count(kLaunched) == 2; }, 30000))
        << run.output().toStdString();
    EXPECT_EQ(processesWith(settings).size(), 1);
    EXPECT_EQ(readAll(settings), edit);
    for (const pid_t pid : started)
        ::kill(pid, SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return processesWith(settings).isEmpty(); }, 15000));
}

// A file the first launch opened is not opened again by the new instance: that would show it, take the
// screens off their playlists and save, writing the user's edit away.
TEST(SettingsWatchEndToEnd, StartingAgainKeepsAPlaylistGivenByHandOverAFileTheFirstLaunchOpened)
{
    TempFolder folder;
    const QString picture = makeStill(folder, "picture.png", Qt::darkCyan);
    AppProcess run(folder, {picture});
    ASSERT_TRUE(run.waitFor("open: 1 file(s), 1 imported")) << run.output().toStdString();

    const QString screen = ScreenIdentity::stableID(QGuiApplication::screens().at(0));
    const QByteArray edit = "{ \"playlists\": [ { \"name\": \"Evening\", \"itemIds\": [] } ],\n"
                            "  \"monitorWallpapers\": { \"" +
                            screen.toUtf8() + "\": { \"playlistName\": \"Evening\" } } }\n";
    folder.write("settings.json", edit);
    ASSERT_TRUE(run.waitFor("starting again to use it", 10000)) << run.output().toStdString();
    ASSERT_TRUE(run.waitForExit()) << run.output().toStdString();
    ASSERT_TRUE(waitUntil([&] { return run.output().count(kLaunched) == 2; }, 30000))
        << run.output().toStdString();

    // The new instance has had time to open files and save, had it been given any.
    EXPECT_FALSE(waitUntil([&] { return run.output().contains("taken off their playlist"); }, 4000))
        << run.output().toStdString();
    EXPECT_EQ(run.output().count("open: 1 file(s)"), 1);
    const QJsonObject saved = QJsonDocument::fromJson(readAll(folder.file("settings.json"))).object();
    EXPECT_EQ(saved["monitorWallpapers"][screen]["playlistName"].toString(), "Evening")
        << readAll(folder.file("settings.json")).toStdString();

    const QList<pid_t> started = processesWith(folder.file("settings.json"));
    for (const pid_t pid : started)
        ::kill(pid, SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return processesWith(folder.file("settings.json")).isEmpty(); }, 15000));
}

}
