/*
 * Runs SaverRefresh on throwaway folders and real child processes: reading build numbers,
 * replacing or removing an installed module, and ending recorded screensaver hosts. makeBundle()
 * writes a small module whose library text, such as "old" or "new", later tells which copy is in
 * place. A host is recorded as a file named after its pid in the records folder, and sleep plays
 * the host program.
 */
#include "TestSupport.h"

#include "Updates/SaverRefresh.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tavimora;
using namespace tavimora::test;

namespace {

// `version` goes into the JSON as it is, so the caller supplies the quotes: "\"41\"" writes a
// string, "42" a bare number.
QString makeBundle(const TempFolder& folder, const QString& name, const QByteArray& version,
                   const QByteArray& library = "module")
{
    folder.write(name + "/Info.json", "{\"CFBundleVersion\": " + version + "}");
    folder.write(name + "/libTavimoraSaver.so", library);
    return folder.file(name);
}

// A child process that the test ends itself if the code under test does not.
struct Child
{
    explicit Child(const QString& program, const QStringList& arguments)
    {
        process.start(program, arguments);
        // The pid is known once the process has started, and tests use it as the name of a record.
        process.waitForStarted();
    }
    ~Child()
    {
        process.kill();
        process.waitForFinished(3000);
    }
    qint64 pid() const { return process.processId(); }
    // Waits up to 300 ms for the process to end, so a signal sent just before has time to take
    // effect. Each true answer costs that wait.
    bool running() { return !process.waitForFinished(300) && process.state() == QProcess::Running; }
    QProcess process;
};

TEST(SaverRefresh, ReadsOnlyWholeNumberStringsAsBuildNumbers)
{
    TempFolder folder;
    struct Case
    {
        QByteArray json;
        std::optional<qint64> build;
    };
    // 9223372036854775807 is the largest qint64, so one more has no build number. The last case is
    // a JSON number and not a string, and is refused for that.
    const QList<Case> cases{
        {"\"41\"", 41},
        {"\"+7\"", 7},
        {"\"-3\"", -3},
        {"\"1.2\"", std::nullopt},
        {"\"\"", std::nullopt},
        {"\"+\"", std::nullopt},
        {"\" 4\"", std::nullopt},
        {"\"9223372036854775807\"", 9223372036854775807LL},
        {"\"9223372036854775808\"", std::nullopt},
        {"42", std::nullopt},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json.toStdString());
        EXPECT_EQ(SaverRefresh::buildNumber(makeBundle(folder, QString::number(n++), c.json)), c.build);
    }
    EXPECT_EQ(SaverRefresh::buildNumber(folder.file("missing")), std::nullopt);
}

TEST(SaverRefresh, ReplacesOnlyAnOlderInstalledCopy)
{
    struct Case
    {
        QByteArray installed;
        QByteArray app;
        bool replaced;
    };
    // The 41 to 42 case is replaced. A newer or equal installed build stays, and so does the
    // installed copy when either version cannot be read as a whole number.
    const QList<Case> cases{
        {"\"41\"", "\"42\"", true},   {"\"42\"", "\"41\"", false},  {"\"42\"", "\"42\"", false},
        {"\"1.2\"", "\"42\"", false}, {"\"41\"", "\"1.2\"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QByteArray(c.installed + " <- " + c.app).toStdString());
        TempFolder folder;
        const QString app = makeBundle(folder, "app/Tavimora.saver", c.app, "new");
        const QString installed = makeBundle(folder, "savers/Tavimora.saver", c.installed, "old");
        // The records folder is not created here, so there is no host to end.
        const std::optional<QString> line =
            SaverRefresh::refresh(app, installed, folder.file("records"), "/usr/bin/sleep");
        EXPECT_EQ(line.has_value(), c.replaced);
        EXPECT_EQ(readAll(installed + "/libTavimoraSaver.so"), c.replaced ? "new" : "old");
        if (c.replaced) {
            // The numbers can be fixed in the text because one case alone expects a replacement.
            EXPECT_EQ(*line, "screensaver: the installed copy was build 41, replaced with this app's 42");
        }
        // No temporary copy is left beside it.
        EXPECT_EQ(
            QDir(folder.file("savers")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"Tavimora.saver"});
    }

    // Nothing installed: nothing is copied.
    TempFolder folder;
    const QString app = makeBundle(folder, "app/Tavimora.saver", "\"42\"");
    EXPECT_EQ(SaverRefresh::refresh(app, folder.file("none/Tavimora.saver"), folder.file("records"),
                                    "/usr/bin/sleep"),
              std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(folder.file("none")));
}

TEST(SaverRefresh, AFailedCopyLeavesTheInstalledCopyAndTheHostAlone)
{
    TempFolder folder;
    const QString app = makeBundle(folder, "app/Tavimora.saver", "\"42\"", "new");
    // The pipe is what makes the copy fail. By build number, 41 against 42, the module would be
    // replaced.
    ASSERT_EQ(::mkfifo(QFile::encodeName(app + "/pipe").constData(), 0600), 0);
    const QString installed = makeBundle(folder, "savers/Tavimora.saver", "\"41\"", "old");
    // A live host with a proper record, which a successful refresh would end. It has to outlive a
    // failed one, since the module it loaded is still the installed one.
    Child host("/usr/bin/sleep", {"60"});
    folder.write(QStringLiteral("records/%1").arg(host.pid()), "");

    const std::optional<QString> line =
        SaverRefresh::refresh(app, installed, folder.file("records"), "/usr/bin/sleep");
    // A line comes back for a failure as well as for a replacement, so a set value alone does not
    // mean success.
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->startsWith("screensaver: could not replace the installed copy: "))
        << line->toStdString();
    EXPECT_EQ(readAll(installed + "/libTavimoraSaver.so"), "old");
    EXPECT_TRUE(host.running());
    EXPECT_EQ(QDir(folder.file("savers")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"Tavimora.saver"});
}

TEST(SaverRefresh, AMissingSourceNeverReplacesTheInstalledCopy)
{
    TempFolder folder;
    const QString installed = makeBundle(folder, "savers/Tavimora.saver", "\"41\"", "old");
    // Called directly, without refresh() comparing builds first. It returns an empty string on
    // success and the problem otherwise.
    const QString problem = SaverRefresh::replaceInstalled(folder.file("app/Tavimora.saver"), installed);
    EXPECT_TRUE(problem.startsWith("the module to copy is missing: ")) << problem.toStdString();
    EXPECT_EQ(readAll(installed + "/libTavimoraSaver.so"), "old");
    EXPECT_EQ(QDir(folder.file("savers")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"Tavimora.saver"});
}

TEST(SaverRefresh, RemovingTakesALinkInPlaceAwayWithoutTouchingItsTarget)
{
    TempFolder folder;
    const QString kept = makeBundle(folder, "kept/Tavimora.saver", "\"1\"");
    // Just the parent folder is made, so that the link itself can stand where the module would be.
    ASSERT_TRUE(QDir().mkpath(folder.file("savers")));
    const QString installed = folder.file("savers/Tavimora.saver");
    ASSERT_TRUE(QFile::link(kept, installed));
    EXPECT_TRUE(SaverRefresh::removeInstalled(installed).isEmpty());
    // isSymLink() looks at the link itself, so it would also notice one left behind with a broken
    // target.
    EXPECT_FALSE(QFileInfo(installed).isSymLink());
    EXPECT_EQ(readAll(kept + "/libTavimoraSaver.so"), "module");
    // Nothing there: the system's reason.
    EXPECT_TRUE(SaverRefresh::removeInstalled(installed).contains("No such file"));
}

TEST(SaverRefresh, RemovingTheOldCopyNeverFollowsALinkInsideIt)
{
    TempFolder folder;
    const QString app = makeBundle(folder, "app/Tavimora.saver", "\"42\"", "new");
    const QString installed = makeBundle(folder, "savers/Tavimora.saver", "\"41\"", "old");
    folder.write("precious/keep.txt", "keep");
    // The old copy holds a link to a folder outside it. Deleting through the link would take
    // keep.txt along; the link alone has to go.
    ASSERT_TRUE(QFile::link(folder.file("precious"), installed + "/elsewhere"));
    ASSERT_TRUE(SaverRefresh::replaceInstalled(app, installed).isEmpty());
    EXPECT_EQ(readAll(installed + "/libTavimoraSaver.so"), "new");
    EXPECT_EQ(readAll(folder.file("precious/keep.txt")), "keep");
}

TEST(SaverRefresh, SignalsOnlyRecordedHostsRunningTheHostExecutable)
{
    TempFolder folder;
    const QString records = folder.file("records");
    // Our host (played by sleep), an unrelated process whose command line names the host, a recorded
    // pid that runs something else, a record of a process that is gone, and a malformed record.
    Child host("/usr/bin/sleep", {"60"});
    const qint64 hostPid = host.pid();
    Child namesake("/bin/sh", {"-c", "sleep 60; echo tavimora-saver /usr/bin/sleep"});
    // The command after sleep matters: a shell may replace itself with the last command it runs,
    // and this child would then be running /usr/bin/sleep, the very program taken for the host.
    Child other("/bin/sh", {"-c", "sleep 60; true"});
    Child gone("/usr/bin/true", {});
    // Read before the wait, because QProcess reports pid 0 once the process has ended.
    const qint64 gonePid = gone.pid();
    gone.process.waitForFinished(3000);
    for (qint64 pid : {hostPid, other.pid(), gonePid})
        folder.write(QStringLiteral("records/%1").arg(pid), "");
    folder.write("records/not-a-pid", "");

    // The result counts the hosts signalled: one, out of four records.
    EXPECT_EQ(SaverRefresh::stopRecordedHosts(records, "/usr/bin/sleep"), 1);
    EXPECT_TRUE(host.process.waitForFinished(5000));
    EXPECT_EQ(host.process.exitStatus(), QProcess::CrashExit); // ended by the signal
    EXPECT_TRUE(namesake.running());
    EXPECT_TRUE(other.running());
    // Only the live host's record stays until it removes its own.
    EXPECT_EQ(QDir(records).entryList(QDir::Files), QStringList{QString::number(hostPid)});

    // Without the host executable nothing can be told apart: no signal, no record dropped.
    folder.write(QStringLiteral("records/%1").arg(other.pid()), "");
    EXPECT_EQ(SaverRefresh::stopRecordedHosts(records, folder.file("no-host")), 0);
    EXPECT_TRUE(other.running());
    EXPECT_EQ(QDir(records).entryList(QDir::Files).size(), 2);
}

// After a package upgrade the running host's program reads "<path> (deleted)": it is still our host, and
// is ended so that the new module is loaded.
TEST(SaverRefresh, AHostWhoseProgramWasReplacedIsStillEnded)
{
    TempFolder folder;
    const QString program = folder.file("tavimora-saver");
    // A private copy, so that the test can delete and replace the program. QFile::copy() keeps the
    // permissions, which leaves it executable.
    ASSERT_TRUE(QFile::copy("/usr/bin/sleep", program));
    Child host(program, {"60"});
    ASSERT_TRUE(host.running());
    // Replaced as a package manager does: a new file under the same name.
    ASSERT_TRUE(QFile::remove(program));
    // The running process still holds the deleted file, so a file at the same path is not the one
    // it runs.
    ASSERT_TRUE(QFile::copy("/usr/bin/sleep", program));
    folder.write(QStringLiteral("records/%1").arg(host.pid()), "");

    EXPECT_EQ(SaverRefresh::stopRecordedHosts(folder.file("records"), program), 1);
    EXPECT_TRUE(host.process.waitForFinished(5000));
    EXPECT_EQ(host.process.exitStatus(), QProcess::CrashExit);
}

// Links inside the module are copied as they are written, relative ones staying relative.
TEST(SaverRefresh, LinksInTheModuleKeepTheirOwnText)
{
    TempFolder folder;
    const QString app = makeBundle(folder, "app/Tavimora.saver", "\"42\"", "new");
    // The target is a bare name, which resolves in whatever folder holds the link. Rewritten as an
    // absolute path it would lead back to the app's copy.
    ASSERT_EQ(::symlink("libTavimoraSaver.so", QFile::encodeName(app + "/libTavimoraSaver.so.1").constData()),
              0);
    // Nothing is installed here and the savers folder does not exist yet; the replacement has to
    // work all the same.
    const QString installed = folder.file("savers/Tavimora.saver");
    ASSERT_TRUE(SaverRefresh::replaceInstalled(app, installed).isEmpty());
    // readlink() adds no terminating zero. The zeroed buffer and the size less one keep the text
    // terminated.
    char text[256] = {};
    ASSERT_GT(::readlink(QFile::encodeName(installed + "/libTavimoraSaver.so.1").constData(), text,
                         sizeof text - 1),
              0);
    EXPECT_STREQ(text, "libTavimoraSaver.so");
    // Reads through the copied link, which finds the library beside it.
    EXPECT_EQ(readAll(installed + "/libTavimoraSaver.so.1"), "new");
}

}
