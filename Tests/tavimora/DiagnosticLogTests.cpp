/*
 * Checks the diagnostic log's day files, the machine and version text in their headers, and the
 * record an uncaught exception leaves. The log is driven through static calls, so its folder,
 * clock and current run are state shared by the process; the fixture points them at a temporary
 * folder and a settable time, then resets them. Its tests write entries, move the time and read
 * the files back. A crash would end the test program itself, so those tests start the same program
 * again on one disabled test, let it die and read what it left on disk.
 */
#include "DiagnosticLog.h"

#include "Diagnostics/LogLimits.h"
#include "MachineSummary.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <stdexcept>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <thread>

using namespace tavimora;
using test::TempFolder;

namespace {

// The line of 72 signs that opens and closes a run's header, at indexes 1 and 5 of the seven lines
// a first entry produces.
const QString kRule(72, u'=');

// A value of the build's CMake cache ("CMAKE_PROJECT_VERSION"), empty when it has none.
QString buildSetting(const QByteArray& key)
{
    // Cache lines read KEY:TYPE=VALUE. The colon added to the key keeps CMAKE_PROJECT_VERSION from
    // also matching CMAKE_PROJECT_VERSION_MAJOR, and cutting at the first equals sign keeps a
    // value that contains another one whole.
    for (const QByteArray& line : test::readAll(TAVIMORA_BINARY_DIR "/CMakeCache.txt").split('\n'))
        if (line.startsWith(QByteArray(key + ':')) && line.contains('='))
            return QString::fromUtf8(line.mid(line.indexOf('=') + 1)).trimmed();
    return {};
}

// The machine's line as the system tells it to anyone: its pretty name, the board's product name, the
// architecture, the processors online and the memory.
QString machineLine()
{
    // The 12 skipped below are the length of PRETTY_NAME= with its equals sign; the quotes around
    // the value are dropped.
    QString name;
    for (const QByteArray& line : test::readAll("/etc/os-release").split('\n'))
        if (line.startsWith("PRETTY_NAME="))
            name = QString::fromUtf8(line.mid(12)).remove(u'"');
    // Trimmed because the value ends in a line feed. What is empty after that becomes "unknown
    // machine", the wording SystemLine expects when there is no model.
    QString model = QString::fromUtf8(test::readAll("/sys/class/dmi/id/product_name")).trimmed();
    if (model.isEmpty())
        model = "unknown machine";
    // Zeroed first, so the architecture is an empty string, not garbage, if uname fills nothing
    // in.
    utsname machine{};
    ::uname(&machine);
    // The line looks like "MemTotal:   16384000 kB": skipping 9 characters, trimming and taking
    // the first word gives 16384000, which is multiplied by 1024 below because formatMemory takes
    // bytes.
    qint64 kilobytes = 0;
    for (const QByteArray& line : test::readAll("/proc/meminfo").split('\n'))
        if (line.startsWith("MemTotal:"))
            kilobytes = line.mid(9).trimmed().split(' ').first().toLongLong();
    return name + "   " + model + ", " + QString::fromLatin1(machine.machine) + ", " +
           QString::number(::get_nprocs()) + " cores, " + MachineSummary::formatMemory(kilobytes * 1024);
}

// Gives each test its own log folder and a clock that stands still until the test moves it.
class DiagnosticLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Read before setDirectory replaces it, so that TearDown can put it back.
        m_savedDirectory = DiagnosticLog::directory();
        DiagnosticLog::setDirectory(m_temp.file("logs"));
        // The lambda reads m_now at each call, so a test moves the log's time just by assigning to
        // m_now.
        DiagnosticLog::setClock([this] { return m_now; });
        // Without this, a run begun by an earlier test could go on here, and the first entry would
        // not be sure to get the header the tests count on.
        DiagnosticLog::startNewRun();
    }
    void TearDown() override
    {
        // The clock holds a pointer to this fixture, so it has to go before the fixture is
        // destroyed.
        DiagnosticLog::setClock({});
        DiagnosticLog::setDirectory(m_savedDirectory);
        DiagnosticLog::startNewRun();
    }

    // Works for files that do not exist yet, since it just builds the path.
    QString logPath(const QString& name) const { return m_temp.file("logs/" + name); }
    QStringList lines(const QString& name) const
    {
        // Splitting "a\n" gives "a" and an empty string. The empty one is dropped, so a list's
        // size is the number of lines in the file and last() is the newest entry.
        QStringList out = QString::fromUtf8(test::readAll(logPath(name))).split(u'\n');
        if (!out.isEmpty() && out.last().isEmpty())
            out.removeLast(); // the file ends in a line feed
        return out;
    }
    static void setModified(const QString& path, const QDateTime& when)
    {
        // setFileTime needs an open file. ReadWrite opens it without cutting its content, which
        // WriteOnly would do.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
    }

    TempFolder m_temp;
    QString m_savedDirectory;
    // The 250 milliseconds are there to show up in the stamps, as in [09:30:00.250]; the header's
    // start time leaves them out.
    QDateTime m_now{QDate(2026, 12, 14), QTime(9, 30, 0, 250)};
};

}

TEST_F(DiagnosticLogTest, FirstEntryOfARunOpensTheDaysFileWithAHeader)
{
    DiagnosticLog::write("startup: launched");
    const QString name = "tavimora-app-20261214.log";
    EXPECT_EQ(DiagnosticLog::day(), name);
    EXPECT_EQ(DiagnosticLog::current(), logPath(name));

    const QStringList got = lines(name);
    // An empty line, the rule, the version, the machine, the process, the rule again and then the
    // entry: six header lines and one of text.
    ASSERT_EQ(got.size(), 7) << got.join('\n').toStdString();
    EXPECT_EQ(got[0], "");
    EXPECT_EQ(got[1], kRule);
    // Taken from the build's cache and not from the app, so the header is compared with a source
    // of its own.
    const QString version = buildSetting("CMAKE_PROJECT_VERSION");
    ASSERT_FALSE(version.isEmpty());
    // The build number follows in brackets when the build has one.
    const QString build = buildSetting("TAVIMORA_BUILD_NUMBER");
    const QString versionLine = "Tavimora app " + version +
                                (build.isEmpty() ? QString() : " (" + build + ")") +
                                "   started 2026-12-14 09:30:00";
    EXPECT_EQ(got[2].toStdString(), versionLine.toStdString());
    EXPECT_EQ(got[3].toStdString(), machineLine().toStdString());
    EXPECT_EQ(
        got[4],
        QString("pid %1   locale %2").arg(QCoreApplication::applicationPid()).arg(QLocale::system().name()));
    EXPECT_EQ(got[5], kRule);
    EXPECT_EQ(got[6], "[09:30:00.250] startup: launched");

    // Logs can hold paths and account names: the file is the user's alone.
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(logPath(name)).constData(), &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving read and write for the
    // owner and nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DiagnosticLogTest, EntriesAreScrubbedAndOnlyTheFirstLineIsStamped)
{
    // The quoted key has 13 characters, 3 for "sk-" and 10 digits, and its replacement keeps that
    // count. A token in an address is replaced without its length.
    DiagnosticLog::write(R"(settings: {"apiKey": "sk-1234567890"} from https://x/?token=abcdefghij)");
    DiagnosticLog::write("link: two lines\nsecond line");
    // Skips the six header lines, so index 0 is the first entry.
    const QStringList got = lines("tavimora-app-20261214.log").mid(6);
    EXPECT_EQ(
        got, (QStringList{
                 R"([09:30:00.250] settings: {"apiKey": "<set, 13 chars>"} from https://x/?token=<redacted>)",
                 "[09:30:00.250] link: two lines",
                 "second line",
             }));
}

TEST_F(DiagnosticLogTest, TwoRunsOnOneDayShareTheFileWithTwoHeaders)
{
    DiagnosticLog::write("first run");
    DiagnosticLog::startNewRun();
    // The clock moves after startNewRun, yet the second header says 10:30: a header is written and
    // dated at the run's first entry, not when the run is declared.
    m_now = m_now.addSecs(3600);
    DiagnosticLog::write("second run");
    const QStringList got = lines("tavimora-app-20261214.log");
    // Two runs of seven lines each, so the second header starts at index 7, its version line is at
    // 9 and its entry is last, at 13.
    ASSERT_EQ(got.size(), 14);
    EXPECT_EQ(got[6], "[09:30:00.250] first run");
    EXPECT_EQ(got[7], "");
    EXPECT_EQ(got[8], kRule);
    EXPECT_TRUE(got[9].endsWith("started 2026-12-14 10:30:00"));
    EXPECT_EQ(got[13], "[10:30:00.250] second run");
}

TEST_F(DiagnosticLogTest, MidnightOpensTheNextDaysFileAndPrunesOldLogs)
{
    // The last millisecond of the day, so that the next write, one millisecond later, falls on a
    // new date.
    m_now = QDateTime(QDate(2026, 12, 14), QTime(23, 59, 59, 999));
    DiagnosticLog::write("before midnight");

    const QDateTime midnight(QDate(2026, 12, 15), QTime(0, 0));
    // Retention goes by modification date, not by the date in the name.
    const QString stale = m_temp.write("logs/tavimora-app-20261230.log", "old\n");
    // A log of another writer with the same lower-case prefix is pruned as well.
    const QString otherWriter = m_temp.write("logs/tavimora-saver-20261201.log", "old\n");
    const QString recent = m_temp.write("logs/tavimora-app-20261209.log", "recent\n");
    const QString notes = m_temp.write("logs/notes.txt", "mine\n");
    // Just as old as the stale files, but it must stay: the prefix is matched with its case.
    const QString upperCase = m_temp.write("logs/TAVIMORA-app-20261201.log", "not ours\n");
    // The new day's file already exists and is made to look thirty days old. It has to survive the
    // pruning and be appended to.
    const QString today = m_temp.write("logs/tavimora-app-20261215.log", "earlier run\n");
    setModified(stale, midnight.addDays(-8));
    setModified(otherWriter, midnight.addDays(-8));
    setModified(recent, midnight.addDays(-6));
    setModified(notes, midnight.addDays(-8));
    setModified(upperCase, midnight.addDays(-8));
    setModified(today, midnight.addDays(-30));

    m_now = midnight;
    // Pruning is set off by this write, the first one on the new date; the test makes no other
    // call for it.
    DiagnosticLog::write("after midnight");

    EXPECT_EQ(lines("tavimora-app-20261214.log").last(), "[23:59:59.999] before midnight");
    const QStringList next = lines("tavimora-app-20261215.log");
    // The earlier run's line plus a full header and the entry, 1 + 6 + 1. The header comes again
    // although startNewRun was not called, because each day's file gets one.
    ASSERT_EQ(next.size(), 8);
    EXPECT_EQ(next[0], "earlier run");
    EXPECT_EQ(next[2], kRule);
    EXPECT_EQ(next[7], "[00:00:00.000] after midnight");
    EXPECT_EQ(DiagnosticLog::day(), "tavimora-app-20261215.log");

    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_FALSE(QFileInfo::exists(otherWriter));
    EXPECT_TRUE(QFileInfo::exists(recent));
    EXPECT_TRUE(QFileInfo::exists(notes));
    EXPECT_TRUE(QFileInfo::exists(upperCase));
    // Yesterday's file was written to a moment ago by the real clock or dated by this test not at
    // all, and it stays beside the new one.
    EXPECT_TRUE(QFileInfo::exists(logPath("tavimora-app-20261214.log")));
}

// A day's file stops at its limit with one line saying so; the next day's file tells how many lines
// were left out, and a crash is recorded whatever the size.
TEST_F(DiagnosticLogTest, ADaysFileStaysWithinItsLimitAndTheNextDayCountsWhatWasLeftOut)
{
    const QString name = "tavimora-app-20261214.log";
    // About 5,000 characters a line, so each write below offers some 10 KB.
    const QString line =
        "web: navigation refused to https://e.invalid/" + QStringLiteral("a/").repeated(2'500);
    // If the limit holds, the size never reaches the first bound and the loop ends after 4,000
    // writes, some 40 MB offered. If it does not hold, the first bound stops the loop before the
    // disk fills. A new QFileInfo is made each time because one object may cache the size.
    int written = 0;
    for (; QFileInfo(logPath(name)).size() < LogLimits::dayFileBytes + 100'000 && written < 4'000; ++written)
        DiagnosticLog::write(QStringList{line, line});
    const qint64 size = QFileInfo(logPath(name)).size();
    // The closing line may itself pass the limit, so 1,000 bytes are allowed for it.
    EXPECT_LE(size, LogLimits::dayFileBytes + 1'000);
    const QStringList day = lines(name);
    EXPECT_EQ(day.filter("log: this file reached its 10 MB limit").size(), 1) << day.last().toStdString();
    EXPECT_TRUE(day.last().endsWith("is left out, and counted there")) << day.last().toStdString();
    // The lines that got in, told apart from the header and the closing line by their text.
    const qint64 kept = day.filter("web: navigation refused to").size();

    m_now = QDateTime(QDate(2026, 12, 15), QTime(0, 0, 1));
    DiagnosticLog::write("the next day");
    const QStringList next = lines("tavimora-app-20261215.log");
    ASSERT_GE(next.size(), 2);
    // Each write offered two lines, so with 4,000 writes and 2,000 lines kept the count would be
    // 6,000. The message comes after the new day's header and before its first entry, hence the
    // second place from the end.
    EXPECT_EQ(next[next.size() - 2], QString("[00:00:01.000] log: %1 line(s) were left out of %2, which had "
                                             "reached its 10 MB limit")
                                         .arg(written * 2 - kept)
                                         .arg(name));
    EXPECT_EQ(next.last(), "[00:00:01.000] the next day");
}

TEST_F(DiagnosticLogTest, AFolderThatCannotBeMadeDropsTheDayAndTheNextDayTriesAgain)
{
    // A plain file as the parent makes creating the folder fail for every account; a folder
    // without write permission would not stop root.
    const QString blocker = m_temp.write("blocker", "a plain file where the folder should be");
    DiagnosticLog::setDirectory(blocker + "/logs");
    DiagnosticLog::write("lost");
    // There is no file to point to, but day() still gives the name the file would have had.
    EXPECT_EQ(DiagnosticLog::current(), std::nullopt);
    EXPECT_EQ(DiagnosticLog::day(), "tavimora-app-20261214.log");

    // Not retried within the day, even once the folder could be made.
    ASSERT_TRUE(QFile::remove(blocker));
    DiagnosticLog::write("also lost");
    EXPECT_FALSE(QFileInfo::exists(blocker + "/logs"));

    // The change of date is what clears the failure: neither setDirectory nor startNewRun is
    // called again.
    m_now = m_now.addDays(1);
    DiagnosticLog::write("next day");
    EXPECT_EQ(DiagnosticLog::current(), blocker + "/logs/tavimora-app-20261215.log");
    EXPECT_TRUE(test::readAll(blocker + "/logs/tavimora-app-20261215.log").endsWith("next day\n"));
}

TEST(MachineSummary, SystemLine)
{
    // The cast comes before the shift because 16 << 30 does not fit in an int.
    EXPECT_EQ(MachineSummary::describeSystem("Debian GNU/Linux 12 (bookworm)", QString("ThinkPad T14"),
                                             "x86_64", 8, qint64(16) << 30),
              "Debian GNU/Linux 12 (bookworm)   ThinkPad T14, x86_64, 8 cores, 16 GB");
    // Without a model the line keeps its shape and says "unknown machine" in its place.
    EXPECT_EQ(MachineSummary::describeSystem("Fedora Linux 40", std::nullopt, "arm64", 4, qint64(8) << 30),
              "Fedora Linux 40   unknown machine, arm64, 4 cores, 8 GB");
    // The real machine's line has the same shape.
    EXPECT_TRUE(QRegularExpression(R"(^.+   .+, [^,]+, \d+ cores, [\d.]+ (bytes|KB|MB|GB|TB|PB)$)")
                    .match(MachineSummary::system())
                    .hasMatch())
        << MachineSummary::system().toStdString();
}

TEST(MachineSummary, VersionWithItsBuildNumber)
{
    EXPECT_EQ(MachineSummary::describeVersion("2.1", "214"), "2.1 (214)");
    EXPECT_EQ(MachineSummary::describeVersion("2.1", ""), "2.1");
    // A missing version is replaced by "unknown" while the build number is kept; a missing build
    // number just loses its brackets.
    EXPECT_EQ(MachineSummary::describeVersion("", "214"), "unknown (214)");
    EXPECT_EQ(MachineSummary::describeVersion("", ""), "unknown");
    // This build has both; the log header and the bundle's summary show them.
    EXPECT_TRUE(QRegularExpression(R"(^\S+ \(\S+\)$)").match(MachineSummary::appVersion()).hasMatch())
        << MachineSummary::appVersion().toStdString();
    // The macro has to be a string literal here, since it is joined to the bracket by the
    // compiler.
    EXPECT_TRUE(MachineSummary::appVersion().startsWith(QStringLiteral(TAVIMORA_VERSION " (")));
}

TEST(MachineSummary, MemoryInBinaryUnits)
{
    // Units step by 1024. 1536 bytes are 1.5 KB and come out as a whole "2 KB", while gigabytes
    // keep up to two decimals without trailing zeros: 3 << 29 is "1.5 GB", and 16,759,000,000 /
    // 2^30 is 15.608, so "15.61 GB".
    const struct
    {
        qint64 bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},
        {512, "512 bytes"},
        {1536, "2 KB"},
        {qint64(512) << 20, "512 MB"},
        {(qint64(3) << 29), "1.5 GB"},
        {qint64(16) << 30, "16 GB"},
        {qint64(16'759'000'000), "15.61 GB"},
        {qint64(2) << 40, "2 TB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MachineSummary::formatMemory(c.bytes), c.text) << c.bytes;
}

// The uncaught-exception record, from a real child process: the child is this test program running one
// of the disabled tests below, with exceptions not caught by the test framework.
namespace {

// What the child left behind. A child that did not start or finish gives the defaults: empty texts
// and crashed false.
struct ChildRun
{
    // The text of all its log files, joined in name order.
    QString log;
    QString crashReport;
    // Set together with crashReport, and just when there is exactly one report; none or several
    // leave both empty.
    QString crashReportName;
    bool crashed = false;
};

ChildRun runCrashingChild(const TempFolder& temp, const QString& test)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Sends the child's logs and crash reports to the temporary folder, away from the user's own
    // and from this process's.
    env.insert("XDG_STATE_HOME", temp.file("state"));
    QProcess child;
    child.setProcessEnvironment(env);
    // The DISABLED_ prefix keeps these tests out of a normal run, so they must be asked for.
    // Catching is turned off because the framework would otherwise turn the exception into a
    // failed test and nothing would crash.
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=DISABLED_DiagnosticLogChild." + test, "--gtest_also_run_disabled_tests",
                 "--gtest_catch_exceptions=0"});
    ChildRun run;
    // Gives up after a minute; the QProcess destructor then kills a child that is still running.
    if (!child.waitForFinished(60000))
        return run;
    // CrashExit means the child was ended by a signal. A child that fails its test and exits
    // counts as a normal exit, whatever its code.
    run.crashed = child.exitStatus() == QProcess::CrashExit;
    const QDir logs(temp.file("state/Tavimora/logs"));
    for (const QString& name : logs.entryList(QDir::Files))
        run.log += QString::fromUtf8(test::readAll(logs.filePath(name)));
    const QDir crashes(temp.file("state/Tavimora/crashes"));
    const QStringList reports = crashes.entryList(QDir::Files);
    if (reports.size() == 1) {
        run.crashReportName = reports.first();
        run.crashReport = QString::fromUtf8(test::readAll(crashes.filePath(reports.first())));
    }
    return run;
}

}

TEST(DISABLED_DiagnosticLogChild, ThrowsOnTheMainThread)
{
    // Has to come before the throw, as it is what gets the exception recorded.
    DiagnosticLog::catchExceptions();
    DiagnosticLog::write("child: about to fail");
    throw std::runtime_error("boom while fetching https://x/?token=abcdefghijkl");
}

TEST(DISABLED_DiagnosticLogChild, ThrowsWithoutAReasonOnAnotherThread)
{
    DiagnosticLog::catchExceptions();
    DiagnosticLog::write("child: about to fail");
    // An exception that leaves a thread's function ends the process. Joining keeps the main thread
    // here until that happens.
    std::thread([] { throw std::logic_error(""); }).join();
}

TEST(DiagnosticLogCrash, UncaughtExceptionIsRecordedBeforeTheProcessEnds)
{
    TempFolder temp;
    const ChildRun run = runCrashingChild(temp, "ThrowsOnTheMainThread");
    EXPECT_TRUE(run.crashed);

    const QStringList lines = run.log.split(u'\n');
    // The first stamped ERROR entry; the lines around it are then checked by their distance from
    // it.
    const qsizetype at = lines.indexOf(QRegularExpression(R"(^\[\d\d:\d\d:\d\d\.\d\d\d\] ERROR: .*)"));
    ASSERT_GE(at, 0) << run.log.toStdString();
    EXPECT_TRUE(lines[at - 1].endsWith("] child: about to fail"));
    EXPECT_TRUE(
        lines[at].endsWith("] ERROR: uncaught exception - the process is going down: std::runtime_error: "
                           "boom while fetching https://x/?token=<redacted>"))
        << lines[at].toStdString();
    // The backtrace follows without time stamps.
    ASSERT_GT(lines.size(), at + 2);
    EXPECT_FALSE(lines[at + 1].isEmpty());
    EXPECT_FALSE(lines[at + 1].startsWith(u'['));
    // Looks at the whole log, backtrace included, so the token may not turn up anywhere in it.
    EXPECT_FALSE(run.log.contains("abcdefghijkl"));

    EXPECT_TRUE(
        QRegularExpression(R"(^tavimora-\d{8}-\d{6}-\d+\.crash$)").match(run.crashReportName).hasMatch())
        << run.crashReportName.toStdString();
    EXPECT_TRUE(run.crashReport.contains(
        "exception  std::runtime_error: boom while fetching https://x/?token=<redacted>"))
        << run.crashReport.toStdString();
    EXPECT_TRUE(run.crashReport.contains("thread     main"));
    EXPECT_TRUE(run.crashReport.contains("\nbacktrace:\n"));
    struct stat st
    {
    };
    ASSERT_EQ(
        ::stat(QFile::encodeName(temp.file("state/Tavimora/crashes/" + run.crashReportName)).constData(),
               &st),
        0);
    // The report is as private as the log: the owner may read and write it, nobody else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(DiagnosticLogCrash, AnExceptionWithoutAReasonOnAnotherThreadIsRecordedToo)
{
    TempFolder temp;
    const ChildRun run = runCrashingChild(temp, "ThrowsWithoutAReasonOnAnotherThread");
    EXPECT_TRUE(run.crashed);
    // An empty what() is written as "no reason". The line feed in the expected text makes sure
    // nothing follows it.
    EXPECT_TRUE(run.log.contains(
        "] ERROR: uncaught exception - the process is going down: std::logic_error: no reason\n"))
        << run.log.toStdString();
    EXPECT_TRUE(run.crashReport.contains("thread     other")) << run.crashReport.toStdString();
}
