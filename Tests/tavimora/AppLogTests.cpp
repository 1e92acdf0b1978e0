/*
 * Logs text through log() and checks what reaches the captured output, the daily file and the
 * transcript. A typical test logs inside capturedOutput, then reads the files back through the
 * fixture's two helpers; both files put a time before the text, so comparisons look at how a line
 * ends. The fixture gives the daily log a folder of its own and removes the transcript, because
 * line counts are exact. Lines from other threads wait for the main thread, so those tests depend
 * on when it logs, turns its event loop or exits.
 */
#include "AppTestSupport.h"

#include "AppLog.h"
#include "DiagnosticLog.h"

#include "Diagnostics/LogLimits.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

#include <cstdlib>
#include <thread>

using namespace tavimora;
using namespace tavimora::apptest;

namespace {

// The log folder and the transcript switch are static and outlive a test, so SetUp sets both
// afresh and TearDown puts the folder back.
class AppLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_savedDirectory = DiagnosticLog::directory();
        DiagnosticLog::setDirectory(m_folder.file("logs"));
        DiagnosticLog::startNewRun();
        // Lines left from before would break the exact counts, such as the single transcript line
        // the first test expects.
        QFile::remove(AppLog::transcriptPath());
        AppLog::setWritesTranscript(true);
    }
    void TearDown() override
    {
        // The folder goes back first, so that the new run begins there and not in the test's
        // folder.
        DiagnosticLog::setDirectory(m_savedDirectory);
        DiagnosticLog::startNewRun();
        QFile::remove(AppLog::transcriptPath());
    }
    // Empty when there is no current file or it holds no text; last() must not be called on such a
    // result.
    QStringList dailyLines() const
    {
        const auto current = DiagnosticLog::current();
        if (!current)
            return {};
        return QString::fromUtf8(test::readAll(*current)).split(u'\n', Qt::SkipEmptyParts);
    }
    QStringList transcriptLines() const
    {
        // A line break at the end of the file would otherwise add an empty last entry and raise
        // the count by one.
        return QString::fromUtf8(test::readAll(AppLog::transcriptPath())).split(u'\n', Qt::SkipEmptyParts);
    }

    TempFolder m_folder;
    QString m_savedDirectory;
};

TEST_F(AppLogTest, EverySinkGetsTheLineScrubbed)
{
    const QString line = QStringLiteral("link: fetching https://example.com/v?token=abcdef1234567890");
    const QStringList out = capturedOutput([&] { log(line); });
    ASSERT_EQ(out.size(), 1);
    EXPECT_FALSE(out.first().contains("abcdef1234567890")) << out.first().toStdString();

    const QStringList daily = dailyLines();
    ASSERT_FALSE(daily.isEmpty());
    EXPECT_FALSE(daily.last().contains("abcdef1234567890"));
    EXPECT_TRUE(daily.last().endsWith(out.first())) << daily.last().toStdString();

    const QStringList transcript = transcriptLines();
    ASSERT_EQ(transcript.size(), 1);
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d+)?Z ")
                    .match(transcript.first())
                    .hasMatch())
        << transcript.first().toStdString();
    EXPECT_TRUE(transcript.first().endsWith(out.first()));
}

TEST_F(AppLogTest, LineBreaksCannotForgeAnEntry)
{
    // The newline, the \r\n pair and the final newline give three captured lines: the pair counts
    // as one break, and the last break adds no empty line.
    const QString title =
        QStringLiteral("library: added Nice\n[12:00:00.000] settings: saved (forged)\r\nend\n");
    const QStringList out = capturedOutput([&] { log(title); });
    ASSERT_EQ(out.size(), 3);
    EXPECT_EQ(out.at(0), "library: added Nice");
    EXPECT_EQ(out.at(1), "    [12:00:00.000] settings: saved (forged)");
    EXPECT_EQ(out.at(2), "    end");
    // A continuation has four spaces where an entry has its bracketed time, so a time inside the
    // message cannot stand at the start of a line.
    for (const QString& entry : dailyLines().mid(1))
        if (entry.contains("forged"))
            EXPECT_TRUE(entry.startsWith("    ")) << entry.toStdString();
}

TEST_F(AppLogTest, ControlsAndSeparatorsShowAsEscapesInEverySink)
{
    struct Case
    {
        QString given;
        QString shown;
    };
    const QList<Case> cases{
        // A terminal would erase the line and print only the forged entry.
        {QStringLiteral("open: a\x1b[2K\r\x1b[1A[12:00:00.000] settings: saved.png"),
         QStringLiteral("open: a\\x1b[2K\n    \\x1b[1A[12:00:00.000] settings: saved.png")},
        {QStringLiteral("tab\there, bell\a, nul") + QChar(0) + QStringLiteral(" del\x7f"),
         QStringLiteral("tab\\x09here, bell\\x07, nul\\x00 del\\x7f")},
        {QStringLiteral("c1 ") + QChar(0x9b) + QStringLiteral("31m next") + QChar(0x85) +
             QStringLiteral("line"),
         QStringLiteral("c1 \\x9b31m next\\x85line")},
        {QStringLiteral("a") + QChar(0x2028) + QStringLiteral("b") + QChar(0x2029) + QStringLiteral("c"),
         QStringLiteral("a\\u2028b\\u2029c")},
        {QStringLiteral("caf\u00e9 \u2014 \U0001F600 plain"),
         QStringLiteral("caf\u00e9 \u2014 \U0001F600 plain")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AppLog::flattened(c.given), c.shown) << c.shown.toStdString();
        const QStringList out = capturedOutput([&] { log(c.given); });
        EXPECT_EQ(out.join(u'\n'), c.shown);
        // The first case is shown on two lines, so its second line is compared, spaces included;
        // the other cases have one line.
        EXPECT_TRUE(transcriptLines().last().endsWith(c.shown.split(u'\n').last()));
        EXPECT_TRUE(dailyLines().last().endsWith(c.shown.split(u'\n').last()));
    }
}

TEST_F(AppLogTest, TranscriptIsPrivateAppendedAndOnlyForOtherDocuments)
{
    capturedOutput([] {
        log(QStringLiteral("one"));
        log(QStringLiteral("two"));
    });
    EXPECT_EQ(transcriptLines().size(), 2);
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(AppLog::transcriptPath()).constData(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The file has to be gone first, or its presence afterwards would not show whether "three" was
    // written.
    QFile::remove(AppLog::transcriptPath());
    AppLog::setWritesTranscript(false);
    capturedOutput([] { log(QStringLiteral("three")); });
    EXPECT_FALSE(QFileInfo::exists(AppLog::transcriptPath()));
    AppLog::setWritesTranscript(true);
}

// Lines of other threads are handed to the main thread: written at its next turn, each thread's lines in
// their order, and after what other threads logged before a line of the main thread.
TEST_F(AppLogTest, LinesOfOtherThreadsAreWrittenByTheMainThreadInOrder)
{
    // Numbers run from 0 to count - 1, so a lost or misplaced line shows at its index.
    const auto logLines = [](const QString& prefix, int count) {
        for (int i = 0; i < count; ++i)
            log(prefix + QString::number(i));
    };
    QStringList out = capturedOutput([&] {
        std::thread worker(logLines, QStringLiteral("worker "), 50);
        // Joining waits for the worker but turns no events, so its 50 lines are still queued when
        // the capture ends.
        worker.join();
    });
    EXPECT_TRUE(out.isEmpty()) << "written on the worker's own thread";

    // Logging on the main thread writes the queued lines first: 50 from the worker and then this
    // one make 51.
    out = capturedOutput([] { log(QStringLiteral("main")); });
    ASSERT_EQ(out.size(), 51);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(out.at(i), "worker " + QString::number(i));
    EXPECT_EQ(out.last(), "main");

    // Two threads at once: nothing lost, each in its own order, written once the event loop turns.
    out = capturedOutput([&] {
        std::thread a(logLines, QStringLiteral("a "), 300);
        std::thread b(logLines, QStringLiteral("b "), 300);
        a.join();
        b.join();
        // The joins block the main thread, so the 600 lines can only be written once events are
        // handled here, still inside the capture.
        pump(50);
    });
    ASSERT_EQ(out.size(), 600);
    for (const QString prefix : {QStringLiteral("a "), QStringLiteral("b ")}) {
        // How the two threads interleave is not fixed, so each one's lines are picked out before
        // their order is checked.
        const QStringList own = out.filter(QRegularExpression(QStringLiteral("^") + prefix));
        ASSERT_EQ(own.size(), 300);
        for (int i = 0; i < 300; ++i)
            EXPECT_EQ(own.at(i), prefix + QString::number(i));
    }
    EXPECT_TRUE(dailyLines().filter(QStringLiteral("] b 299")).size() == 1);
}

// A line logged on another thread as the process ends, when the main thread turns no more events, still
// reaches the daily log.
TEST_F(AppLogTest, ALineLoggedAsTheProcessEndsIsNotLost)
{
    // In this style the child starts the test program anew instead of going on from a bare fork,
    // so its own m_folder is a different one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again: it takes the parent's folder from the environment.
    const char* kFolder = "TAVIMORA_TEST_LATE_LOGS";
    // Only the parent finds the variable empty and sets it; the child inherits the value and keeps
    // the parent's path.
    if (qEnvironmentVariableIsEmpty(kFolder))
        qputenv(kFolder, QFile::encodeName(m_folder.file("late")));
    const QString folder = qEnvironmentVariable(kFolder);
    // The worker is joined and no event loop runs afterwards, so the line is still waiting when
    // std::exit begins, and must be written during the exit.
    EXPECT_EXIT(
        {
            DiagnosticLog::setDirectory(folder);
            DiagnosticLog::startNewRun();
            std::thread([] { log(QStringLiteral("logged as the process ends")); }).join();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    qunsetenv(kFolder);
    QString written;
    for (const QString& name : QDir(folder).entryList(QDir::Files))
        written += QString::fromUtf8(test::readAll(QDir(folder).filePath(name)));
    EXPECT_TRUE(written.contains("] logged as the process ends")) << written.toStdString();
}

// A page refused navigations to long addresses many times a second: each line keeps the start of its
// address, the day's file stops at its limit and the transcript moves its earlier part aside.
TEST_F(AppLogTest, AFloodOfLongLinesKeepsEachLogWithinItsSize)
{
    // A file left from an earlier run would meet half of the loop's stop condition at once.
    QFile::remove(AppLog::transcriptPath() + ".1");
    const QString address = "https://e.invalid/away?t=" + QString(20'000, u'a') + "&token=FloodTok1";
    const QString line = "web: navigation refused to " + address;
    qint64 lines = 0;
    const QStringList out = capturedOutput([&] {
        for (; lines < 3'000; ++lines) {
            log(line);
            // Sizes are looked at on every hundredth line only; if the two limits are not both
            // met, the loop ends at 3,000 lines.
            if (lines % 100 == 0 && QFileInfo::exists(AppLog::transcriptPath() + ".1") &&
                QFileInfo(*DiagnosticLog::current()).size() >= LogLimits::dayFileBytes)
                break;
        }
    });
    ASSERT_GE(out.size(), 1);
    // The count is that of the whole line after the token is replaced: 20,068 characters, less 9
    // for FloodTok1, plus 10 for <redacted>, gives 20,069.
    const QString mark = QString("…<cut: %1 characters>")
                             .arg(line.size() - QString("FloodTok1").size() + QString("<redacted>").size());
    // The mark comes on top of the limit: exactly longestLine characters are kept before it.
    EXPECT_EQ(out.first().size(), LogLimits::longestLine + mark.size());
    EXPECT_TRUE(out.first().startsWith("web: navigation refused to https://e.invalid/away?t=aaa"));
    EXPECT_TRUE(out.first().endsWith(mark)) << out.first().right(40).toStdString();

    const QFileInfo daily(*DiagnosticLog::current());
    EXPECT_GE(daily.size(), LogLimits::dayFileBytes - 2 * LogLimits::longestLine);
    EXPECT_LE(daily.size(), LogLimits::dayFileBytes + 1'000);
    // The notice stands once, however many lines are logged after the limit is reached.
    EXPECT_EQ(dailyLines().filter("log: this file reached its").size(), 1);

    const QFileInfo transcript(AppLog::transcriptPath());
    const QFileInfo earlier(AppLog::transcriptPath() + ".1");
    ASSERT_TRUE(earlier.exists());
    EXPECT_LE(transcript.size(), LogLimits::transcriptBytes);
    EXPECT_LE(earlier.size(), LogLimits::transcriptBytes);
    // The earlier part must be nearly full, which shows that it was moved aside for its size and
    // not too soon.
    EXPECT_GT(earlier.size(), LogLimits::transcriptBytes - 2 * LogLimits::longestLine);
    const QStringList fresh = transcriptLines();
    ASSERT_FALSE(fresh.isEmpty());
    EXPECT_TRUE(fresh.first().endsWith(" log: the earlier lines of this log are in tavimora.log.1"))
        << fresh.first().toStdString();
    // TearDown removes only the transcript itself, not this second file.
    QFile::remove(AppLog::transcriptPath() + ".1");
}

TEST_F(AppLogTest, TranscriptIsNeverWrittenThroughALink)
{
    const QString target = m_folder.write("elsewhere.txt", "kept\n");
    // The link can be made only because SetUp removed the transcript; an existing file at that
    // path would make this fail.
    ASSERT_TRUE(QFile::link(target, AppLog::transcriptPath()));
    capturedOutput([] { log(QStringLiteral("through the link?")); });
    EXPECT_EQ(test::readAll(target), "kept\n");
    // Removes the link if it is still there, not the file it points to.
    QFile::remove(AppLog::transcriptPath());
}

}
