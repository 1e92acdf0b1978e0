/*
 * Checks the diagnostics bundle, a zip of a summary, logs, settings and recent crash reports with
 * their secrets replaced. A test fills a snapshot with folders and state, calls save() and waits
 * for finished, which carries the zip's path, or an empty one after a failure; log lines and
 * notices arrive through callbacks on the way. Copies are staged under the runtime directory
 * first, so the tests also check that none stay there. Other tests call the rules directly,
 * measure the memory of a long copy in a forked process, and quit the app in the middle of a save.
 */
#include "DiagnosticsBundle.h"

#include "DiagnosticLog.h"

#include "AppTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utime.h>

using namespace tavimora;
using apptest::readZip;
using test::TempFolder;

namespace {

// Dates a file `seconds` before `from`: the bundle's tests run at a fixed "now", whatever the clock says.
void age(const QString& path, qint64 seconds, const QDateTime& from = QDateTime::currentDateTime())
{
    // With seconds = 60 the file is dated one minute before `from`. utime works in whole seconds,
    // so nothing finer is kept.
    const qint64 when = from.toSecsSinceEpoch() - seconds;
    // Access time first, then modification time; both get the same value.
    utimbuf times{time_t(when), time_t(when)};
    ::utime(QFile::encodeName(path).constData(), &times);
}

// Runs one bundle against temporary folders and records what it reports, so a test just adds files
// and reads the records.
class DiagnosticsBundleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The variable belongs to the whole process, so the old value is kept for TearDown.
        m_savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        QDir().mkpath(temp.file("runtime"));
        QFile::setPermissions(temp.file("runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", temp.file("runtime").toUtf8());
        bundle.log = [this](const QString& line) { lines.append(line); };
        bundle.notify = [this](const QString& text, bool problem) { notices.append({text, problem}); };
        bundle.reveal = [this](const QString& path) { revealed.append(path); };
        // Connected for the life of the bundle, so it also serves a test that calls save() itself
        // and not saveAndWait().
        QObject::connect(&bundle, &DiagnosticsBundle::finished, [this](const QString& zip) {
            finished = true;
            zipPath = zip;
        });
        snapshot.logFolder = temp.file("logs");
        snapshot.settingsPath = temp.file("config/settings.json");
        snapshot.libraryRoot = temp.file("library");
        snapshot.crashReportsFrom = temp.file("crashes");
        // Neither out nor out/bundles is created here: making the destination is part of what a
        // save must do.
        snapshot.diagnosticsTo = temp.file("out/bundles");
        QDir().mkpath(snapshot.logFolder);
        QDir().mkpath(*snapshot.crashReportsFrom);
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", m_savedRuntime); }

    bool saveAndWait()
    {
        // Cleared before the call, so a result of an earlier save cannot end the wait.
        finished = false;
        bundle.save(snapshot, now);
        return test::waitUntil([this] { return finished; }, 15000);
    }
    QStringList stagingLeft() const
    {
        // Hidden entries are listed too, so a leftover cannot be missed for its name. A folder
        // that was never made gives an empty list.
        return QDir(temp.file("runtime/tavimora"))
            .entryList({"tavimora-bundle-*"}, QDir::AllEntries | QDir::Hidden);
    }

    // Declared first and therefore destroyed last, so the bundle is gone before the folder it
    // works in is removed.
    TempFolder temp;
    DiagnosticsBundle bundle;
    DiagnosticsSnapshot snapshot;
    // Passed to save(), it gives the zip its name, tavimora-diagnostics-20261214-093005, and is
    // the moment the age of crash reports is counted from.
    QDateTime now = QDateTime(QDate(2026, 12, 14), QTime(9, 30, 5));
    QStringList lines;
    QList<QPair<QString, bool>> notices;
    QStringList revealed;
    bool finished = false;
    QString zipPath;

private:
    QByteArray m_savedRuntime;
};

}

TEST_F(DiagnosticsBundleTest, ZipsTheSummaryLogsSettingsAndRecentCrashReportsScrubbed)
{
    temp.write("logs/tavimora-app-20261214.log", R"([09:00:00.000] import {"password": "hunter2"} ok)");
    temp.write("logs/tavimora-app-20261213.log", "--password s3cret\n");
    temp.write("logs/notes.txt", "not a log");
    // The byte 0xff cannot occur in UTF-8, so this log is unreadable as text.
    temp.write("logs/tavimora-app-broken.log", "caf\xff");
    temp.write("config/settings.json", R"({"tools": {"apiKey": "abcd"}, "x": "https://bob:pw@host/"})");
    // The prefix is accepted in capitals here, while the ending of tavimora-3.IPS below is refused
    // for them.
    temp.write("crashes/TAVIMORA-2.ips", "report two\nAuthorization: Bearer tok123");
    temp.write("crashes/tavimora-1.crash", "report one");
    temp.write("crashes/tavimora-3.IPS", "upper-case ending");
    temp.write("crashes/tavimora-old.crash", "eight days");
    temp.write("crashes/other-4.crash", "not ours");
    // These four are all recent, so the two that are missing from the zip were refused for their
    // names and not for their age.
    for (const char* name : {"TAVIMORA-2.ips", "tavimora-1.crash", "tavimora-3.IPS", "other-4.crash"})
        age(temp.file(QString("crashes/") + name), 60, now);
    // Eight days, one more than the week that is kept.
    age(temp.file("crashes/tavimora-old.crash"), 8 * 86400, now);

    // The files are read and scrubbed off this thread: save() returns having only said it began, and
    // the progress comes back here, file by file, before the outcome.
    bool offMain = false;
    // Replaces the fixture's callback: it still records the notice, and also remembers whether any
    // call came from another thread.
    bundle.notify = [&](const QString& text, bool problem) {
        notices.append({text, problem});
        offMain |= QThread::currentThread() != QCoreApplication::instance()->thread();
    };
    // Called directly, because the next check must see the notices before this thread starts to
    // wait.
    bundle.save(snapshot, now);
    EXPECT_EQ(notices, (QList<QPair<QString, bool>>{{"Saving diagnostics\u2026", false}}));
    ASSERT_TRUE(test::waitUntil([this] { return finished; }, 15000));
    EXPECT_FALSE(offMain);
    QStringList progress;
    // Leaves out the first notice, which says the save began, and the last, which gives the
    // outcome.
    for (const auto& notice : notices.mid(1, notices.size() - 2))
        progress << notice.first;
    // Seven files: three logs, two crash reports, the settings and the summary. The log that
    // cannot be read counts as well.
    EXPECT_EQ(progress,
              (QStringList{"Saving diagnostics: 1 of 7 files\u2026", "Saving diagnostics: 2 of 7 files\u2026",
                           "Saving diagnostics: 3 of 7 files\u2026", "Saving diagnostics: 4 of 7 files\u2026",
                           "Saving diagnostics: 5 of 7 files\u2026", "Saving diagnostics: 6 of 7 files\u2026",
                           "Saving diagnostics: 7 of 7 files\u2026"}));
    const QString name = "tavimora-diagnostics-20261214-093005";
    ASSERT_EQ(zipPath, *snapshot.diagnosticsTo + "/" + name + ".zip");
    const QMap<QString, QByteArray> zip = readZip(zipPath);
    // The keys of a QMap are sorted, which puts capitals before small letters. Folders have
    // entries of their own, ending in a slash.
    EXPECT_EQ(zip.keys(),
              (QStringList{name + "/", name + "/crash-reports/", name + "/crash-reports/TAVIMORA-2.ips",
                           name + "/crash-reports/tavimora-1.crash", name + "/logs/",
                           name + "/logs/tavimora-app-20261213.log", name + "/logs/tavimora-app-20261214.log",
                           name + "/logs/tavimora-app-broken.log", name + "/settings.redacted.json",
                           name + "/summary.txt"}));
    EXPECT_EQ(zip[name + "/logs/tavimora-app-20261214.log"],
              R"([09:00:00.000] import {"password": "<set, 7 chars>"} ok)");
    EXPECT_EQ(zip[name + "/logs/tavimora-app-20261213.log"], "--password <redacted>\n");
    // The unreadable log keeps its place in the zip, with this text instead of its content.
    EXPECT_EQ(zip[name + "/logs/tavimora-app-broken.log"], "could not be read");
    // Compared as parsed JSON, so spacing and the order of keys do not matter. Of the address just
    // the password is replaced; the user name and host stay.
    EXPECT_EQ(QJsonDocument::fromJson(zip[name + "/settings.redacted.json"]).object(),
              (QJsonObject{{"tools", QJsonObject{{"apiKey", "<set, 4 chars>"}}},
                           {"x", "https://bob:<redacted>@host/"}}));
    EXPECT_EQ(zip[name + "/crash-reports/TAVIMORA-2.ips"], "report two\nAuthorization: Bearer <redacted>");
    EXPECT_TRUE(zip[name + "/summary.txt"].startsWith("Tavimora diagnostics\n"));

    EXPECT_EQ(lines.first(), "action: save diagnostics to " + zipPath);
    EXPECT_TRUE(lines.last().startsWith("diagnostics: saved " + name + ".zip ("))
        << lines.last().toStdString();
    EXPECT_EQ(notices.last().first, "Diagnostics saved to " + name + ".zip in " + *snapshot.diagnosticsTo);
    EXPECT_FALSE(notices.last().second);
    // A save does not open the folder by itself; it names the place in the notice.
    EXPECT_TRUE(revealed.isEmpty());
    EXPECT_TRUE(stagingLeft().isEmpty());
    // Only the user reads what the bundle holds.
    EXPECT_EQ(QFileInfo(zipPath).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
}

TEST_F(DiagnosticsBundleTest, WithoutLogsOrCrashReportsTheFoldersAreAsExpected)
{
    // No settings document either: left out without a word.
    ASSERT_TRUE(saveAndWait());
    const QString name = "tavimora-diagnostics-20261214-093005";
    const QMap<QString, QByteArray> zip = readZip(zipPath);
    // The logs folder is there even when empty, whereas crash-reports is made just when there is a
    // report to put in it.
    EXPECT_EQ(zip.keys(), (QStringList{name + "/", name + "/logs/", name + "/summary.txt"}));
}

TEST_F(DiagnosticsBundleTest, ADestinationThatCannotBeMadeGivesAProblemAndNoZip)
{
    // With a plain file in the middle of the path, the destination cannot be created.
    temp.write("out/file", "a plain file where a folder should be");
    snapshot.diagnosticsTo = temp.file("out/file/bundles");
    // A failed save emits finished too, or this wait would run out.
    ASSERT_TRUE(saveAndWait());
    EXPECT_TRUE(zipPath.isEmpty());
    ASSERT_FALSE(notices.isEmpty());
    EXPECT_TRUE(notices.last().first.startsWith("Could not save diagnostics: "))
        << notices.last().first.toStdString();
    EXPECT_TRUE(notices.last().first.contains(temp.file("out/file/bundles")));
    // The flag marks the notice as a problem; the notices of a successful save carry false.
    EXPECT_TRUE(notices.last().second);
    EXPECT_TRUE(lines.last().startsWith("diagnostics: could not be gathered: "));
    EXPECT_TRUE(stagingLeft().isEmpty());
}

TEST(DiagnosticsBundleRules, RecentCrashReportsAreOursFromTheLastWeekByName)
{
    TempFolder temp;
    // Refused for the name: an ending in capitals, a second ending after .ips, and a name that
    // does not start with the app's.
    for (const char* name : {"tavimora-b.ips", "TAVIMORA-2.ips", "tavimora-a.crash", "Tavimora.IPS",
                             "tavimora-x.ips.txt", "mora-1.ips", "tavimora-old.crash", "tavimora-edge.crash"})
        temp.write(name, "r");
    age(temp.file("tavimora-old.crash"), 8 * 86400);
    // One minute short of seven days. The margin keeps the file inside the week although the clock
    // runs on between this line and the call.
    age(temp.file("tavimora-edge.crash"), 7 * 86400 - 60);
    const QStringList reports =
        DiagnosticsBundle::recentCrashReports(QDateTime::currentDateTime(), temp.path());
    QStringList names;
    for (const QString& path : reports)
        names.append(QFileInfo(path).fileName());
    // In order of file name, with capitals first, not in order of age.
    EXPECT_EQ(names,
              (QStringList{"TAVIMORA-2.ips", "tavimora-a.crash", "tavimora-b.ips", "tavimora-edge.crash"}));
    // A folder that does not exist gives an empty list, the same as one without reports.
    EXPECT_TRUE(
        DiagnosticsBundle::recentCrashReports(QDateTime::currentDateTime(), temp.file("none")).isEmpty());
}

TEST(DiagnosticsBundleRules, TheSummaryDescribesScreensPlaybackAndTools)
{
    DiagnosticsSnapshot s;
    s.settingsPath = "/home/u/.config/Tavimora/settings.json";
    // Makes the settings line end in "(unreadable at launch, left alone)".
    s.settingsWritable = false;
    s.libraryRoot = "/home/u/.local/share/Tavimora/Library";
    s.libraryItems = 3;
    s.logFolder = "/home/u/.local/state/Tavimora/logs";
    // One screen shows a file from a playlist and the other shows nothing, which covers both forms
    // of the "showing" line. The path is cut to its file name there.
    s.screens = {{"screen", "display-1", 2, "/v/clip.mp4", "Evening"},
                 {"screen", "display-2", 1, std::nullopt, {}}};
    s.manuallyPaused = true;
    s.flashVerdicts = {{"/i/strobe.gif", 9}};
    s.soundMuted = false;
    s.volume = 0.5;
    s.downloaderVersion = "2023.03.04";
    s.decoders = CodecSupport{true, false, true};
    const QStringList lines = DiagnosticsBundle::summary(s, QDateTime::currentDateTime()).split('\n');
    // Compares whole lines, so extra text before or after the expected words would fail.
    const auto has = [&](const QString& line) { return lines.contains(line); };
    EXPECT_EQ(lines.first(), "Tavimora diagnostics");
    EXPECT_TRUE(lines[1].startsWith("collected      "));
    EXPECT_TRUE(
        has("settings       /home/u/.config/Tavimora/settings.json (unreadable at launch, left alone)"));
    EXPECT_TRUE(has("library        /home/u/.local/share/Tavimora/Library, 3 item(s)"));
    EXPECT_TRUE(has("logs           /home/u/.local/state/Tavimora/logs"));
    EXPECT_TRUE(has("  screen  display-1  scale 2.0"));
    EXPECT_TRUE(has("    showing clip.mp4 (playlist 'Evening')"));
    EXPECT_TRUE(has("    showing nothing (the computer's own desktop picture)"));
    EXPECT_TRUE(has("  no decision yet"));
    EXPECT_TRUE(has("  paused by hand"));
    EXPECT_TRUE(has("  flash guard: strobe.gif peaked at 9/s"));
    EXPECT_TRUE(has("  sound: on at 50%"));
    EXPECT_TRUE(has("  yt-dlp 2023.03.04 (bundled)"));
    EXPECT_TRUE(has("  decodes  H.264, VP9"));
    // The summary ends in a line feed, so the last element of the split is empty and the last line
    // of text is the one before it.
    EXPECT_EQ(lines[lines.size() - 2], "kept: they are most of what a log is for.");

    // The second round takes the other branch for each of these fields. This set of flags is
    // reported as H.264 only, with a note that the probe was not believable.
    s.decoders = CodecSupport{true, true, false};
    s.soundMuted = true;
    s.downloaderUpdated = true;
    s.downloaderVersion.reset();
    const QString other = DiagnosticsBundle::summary(s, QDateTime::currentDateTime());
    EXPECT_TRUE(other.contains("\n  decodes  H.264 only (the probe was not believable)\n"));
    EXPECT_TRUE(other.contains("\n  sound: off\n"));
    EXPECT_TRUE(other.contains("\n  yt-dlp unknown (updated)\n"));
    // No probe result at all has its own wording, different from a result that was not believed.
    s.decoders.reset();
    EXPECT_TRUE(DiagnosticsBundle::summary(s, QDateTime::currentDateTime())
                    .contains("\n  decodes  not probed yet\n"));
}

namespace {

// A field of /proc/self/status, in kilobytes.
long statusKilobytes(const char* field)
{
    // The caller passes the field with its colon: for "VmRSS:" the line "VmRSS:   12345 kB" gives
    // 12345.
    for (const QByteArray& line : test::readAll("/proc/self/status").split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLong();
    return 0;
}

}

// A log of 80 MB (a flood of 100 KB addresses from before logs had limits) is copied into a bundle an
// entry at a time: the copying process grows by a few entries, not by the file.
TEST(DiagnosticsBundleRules, ALongLogIsCopiedScrubbedInBoundedMemory)
{
    TempFolder temp;
    // The long run of letters makes each entry over 100 KB. The token comes after it, so the
    // scrubbing has to reach the end of the line.
    const QByteArray address = "https://e.invalid/away?t=" + QByteArray(100'000, 'a') + "&token=FloodTok";
    {
        // The block closes the file, so everything is on disk before its size is read and it is
        // copied.
        QFile log(temp.file("tavimora-app-20261213.log"));
        ASSERT_TRUE(log.open(QIODevice::WriteOnly));
        // Each entry is a stamped line and an indented one below it. Both hold a secret with the
        // entry's number, so every one is different.
        for (int i = 0; i < 800; ++i)
            ASSERT_GT(log.write("[10:00:00.000] web: navigation refused to " + address +
                                QByteArray::number(i) + "\n    continued sig=Cont" + QByteArray::number(i) +
                                "\n"),
                      0);
    }
    const QString from = temp.file("tavimora-app-20261213.log");
    const QString to = temp.file("copy.log");
    ASSERT_GT(QFileInfo(from).size(), 80'000'000);

    // In a child, whose growth is its own: the peak it reaches over what it had when it started copying,
    // in megabytes, is its exit status (255 for a failure).
    const pid_t child = ::fork();
    if (child == 0) {
        // Taken before the copy, since the child starts with the memory it has from the test
        // program.
        const long before = statusKilobytes("VmRSS:");
        // Forgets the peak it was born with (the test program's).
        QFile clear("/proc/self/clear_refs");
        // Writing 5 here resets the peak, VmHWM, to what is in use now. The close below makes sure
        // the buffered byte has reached the system before copying starts.
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
        clear.close();
        const QString failure = DiagnosticsBundle::copyScrubbed(from, to);
        // The difference is turned into megabytes: 20,480 kB become exit status 20. It is held to
        // 254 so that 255 can mean nothing but failure. _exit ends the child without running the
        // exit handlers it has from the test program.
        const long peak = statusKilobytes("VmHWM:");
        ::_exit(!failure.isEmpty() ? 255 : int(std::clamp<long>((peak - before) / 1024, 0, 254)));
    }
    ASSERT_GT(child, 0);
    int status = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    // WNOHANG returns 0 while the child is still running, which lets the loop look at its deadline
    // between checks.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        // The child is killed and waited for before the test fails, so it does not go on copying
        // or stay behind as a zombie.
        if (std::chrono::steady_clock::now() > giveUp) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            FAIL() << "the copy did not end";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Rules out a child ended by a signal, which has no exit status to read.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 255) << "the copy failed";
    // Well below the 80 MB of the log, so reading the whole file at once would fail here.
    EXPECT_LT(WEXITSTATUS(status), 48) << "megabytes the copying grew by";

    const QStringList copy = QString::fromUtf8(test::readAll(to)).split(u'\n');
    ASSERT_EQ(copy.size(), 1601); // every line, and the final line feed
    EXPECT_TRUE(copy[0].startsWith("[10:00:00.000] web: navigation refused to https://e.invalid/away?t=aaa"));
    EXPECT_TRUE(copy[0].endsWith("&token=<redacted>")) << copy[0].right(40).toStdString();
    // The second line of the last entry: 800 entries of two lines end at index 1599.
    EXPECT_EQ(copy[1599], "    continued sig=<redacted>");
    // "Cont7" stands for 111 of the entries, those numbered 7, 70 to 79 and 700 to 799; "FloodTok"
    // is in the first line of every one.
    for (const QString& line : copy)
        ASSERT_FALSE(line.contains("FloodTok") || line.contains("Cont7")) << line.right(60).toStdString();
}

// An entry too long to scrub is left out and said to be, a file that is not UTF-8 is not copied at all.
TEST(DiagnosticsBundleRules, AnEntryTooLongToScrubIsLeftOutAndSaidToBe)
{
    TempFolder temp;
    // 5,242,880 letters and the 6 characters of "token=" make 5,242,886, the number the copy must
    // state; the line feed is not counted.
    const QByteArray huge = "token=" + QByteArray(5 * 1024 * 1024, 'a');
    // Short lines on both sides show that the copy goes on after the one that is left out.
    temp.write("long.log", "first token=abc\n" + huge + "\nlast\n");
    ASSERT_EQ(DiagnosticsBundle::copyScrubbed(temp.file("long.log"), temp.file("long.copy")), QString());
    EXPECT_EQ(test::readAll(temp.file("long.copy")), "first token=<redacted>\n(an entry of " +
                                                         QByteArray::number(huge.size()) +
                                                         " bytes was left out: too long to scrub)\nlast\n");
    temp.write("broken.log", "fine\ncaf\xff\n");
    // The empty result means success: a source that cannot be read is no failure of the copy. The
    // good first line is not kept either, and the file holds just the note.
    ASSERT_EQ(DiagnosticsBundle::copyScrubbed(temp.file("broken.log"), temp.file("broken.copy")), QString());
    EXPECT_EQ(test::readAll(temp.file("broken.copy")), "could not be read");
    // A missing source is treated like an unreadable one.
    ASSERT_EQ(DiagnosticsBundle::copyScrubbed(temp.file("missing.log"), temp.file("missing.copy")),
              QString());
    EXPECT_EQ(test::readAll(temp.file("missing.copy")), "could not be read");
}

// A quit a moment into the save of 70 MB of logs: no scrubbed copy stays in the temporary folder, and
// either the bundle is whole or the next launch says it was not saved, once.
TEST(DiagnosticsBundleQuit, AQuitDuringASaveLeavesAWholeBundleOrALineAtTheNextLaunchAndNoStagingCopy)
{
    TempFolder folder;
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QString savedLogs = DiagnosticLog::directory();
    QDir().mkpath(folder.file("runtime"));
    QFile::setPermissions(folder.file("runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", folder.file("runtime").toUtf8());
    DiagnosticLog::setDirectory(folder.file("logs"));
    // Runs however the test ends, also when an ASSERT returns early, so later tests get their
    // environment and log folder back.
    const auto restore = qScopeGuard([&] {
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
        DiagnosticLog::setDirectory(savedLogs);
    });
    QByteArray day;
    // Seven files of 10 MB each keep the save busy long enough for the quit to land in the middle
    // of it. Every line holds a token, so there is scrubbing to do throughout.
    while (day.size() < 10 * 1000 * 1000)
        day += "[09:00:00.000] import: item " + QByteArray::number(day.size()) +
               " moved in with token=abcdef0123456789 from https://example.com/a?b=c\n";
    for (int i = 0; i < 7; ++i)
        folder.write(QString("logs/tavimora-app-2026120%1.log").arg(i + 1), day);
    const auto stagingLeft = [&] {
        return QDir(folder.file("runtime/tavimora")).entryList({"tavimora-bundle-*"}, QDir::AllEntries);
    };

    auto delegate = apptest::makeDelegate(folder);
    delegate->diagnosticsTo = folder.file("bundles");
    delegate->crashReportsFrom = folder.file("crashes");
    // An ASSERT inside the lambda leaves the lambda alone; the test goes on with the checks after
    // it.
    const QStringList saving = apptest::capturedOutput([&] {
        delegate->saveDiagnostics();
        ASSERT_TRUE(test::waitUntil(
            [&] {
                // The first progress notice shows that one file is done while others are still to
                // come, which is the moment to quit.
                const auto notice = delegate->model().notice();
                return notice && notice->text.startsWith("Saving diagnostics: 1 of");
            },
            15000));
        // Shows that staged copies did exist before the quit; without it, an empty folder
        // afterwards would prove nothing.
        ASSERT_FALSE(stagingLeft().isEmpty());
        delegate->quit();
    });
    EXPECT_TRUE(stagingLeft().isEmpty()) << stagingLeft().join(' ').toStdString();
    const QStringList zips = QDir(folder.file("bundles")).entryList(QDir::Files);
    // A zip that is there must be readable and hold entries, so a half-written one fails.
    for (const QString& zip : zips)
        EXPECT_FALSE(apptest::readZip(folder.file("bundles/" + zip)).isEmpty()) << zip.toStdString();
    // The first app is gone before the next one starts on the same folders, as with a real
    // restart.
    delegate.reset();

    auto next = apptest::makeDelegate(folder);
    const QStringList launched = apptest::capturedOutput([&] { next->applicationDidFinishLaunching(); });
    // The name of the zip may hold digits and dashes, and the message must end its line.
    const bool told = std::any_of(launched.cbegin(), launched.cend(), [](const QString& line) {
        return line.contains(
            QRegularExpression("diagnostics: tavimora-diagnostics-[0-9-]+\\.zip was not saved: "
                               "Tavimora quit while saving it$"));
    });
    // Either outcome is right, because it depends on how far the save had come. What must not
    // happen is neither: no bundle and no word about it.
    EXPECT_TRUE(told || zips.size() == 1) << saving.join('\n').toStdString() << "\n"
                                          << launched.join('\n').toStdString();
    if (told) {
        // The line in the log is not enough: the user has to see a notice too, marked as a
        // problem.
        ASSERT_TRUE(next->model().notice().has_value());
        EXPECT_TRUE(next->model().notice()->isProblem);
        EXPECT_TRUE(next->model().notice()->text.startsWith("Diagnostics were not saved"));
    }
    next->quit();
    next.reset();
    // Said once.
    auto third = apptest::makeDelegate(folder);
    // Holds for both outcomes: the second launch used up the message if there was one, so the
    // third must be silent.
    const QStringList again = apptest::capturedOutput([&] { third->applicationDidFinishLaunching(); });
    EXPECT_FALSE(again.join('\n').contains("was not saved")) << again.join('\n').toStdString();
    third->quit();
}
