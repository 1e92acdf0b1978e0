// The built application asked on its command line to update the downloader from a releases page on this
// machine: the test serves the release, its sums and their signature itself and makes the key with gpg.
#include "AppTestSupport.h"
#include "Gpg.h"
#include "LoopbackServer.h"
#include "UpdateFixtures.h"

#include "Library/ToolUpdate.h"
#include "Processes/ToolLocator.h"
#include "Updates/ToolUpdater.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QProcess>

#include <csignal>

using namespace tavimora;
using namespace tavimora::apptest;
using namespace updatefixtures;

namespace {

// The path is fixed when the test is compiled, so the application must already be built in that
// build tree for either test to start it.
const QString kProgram = QStringLiteral(TAVIMORA_BINARY_DIR "/Sources/tavimora/tavimora");
// A version date far ahead, because the shipped program here is whatever ToolLocator finds and its
// version is not set by the test.
const QString kNew = QStringLiteral("2099.01.05");

// One run of the application on the test's settings, library and report; its log as it arrives.
class AppLaunch
{
public:
    AppLaunch(const TempFolder& folder, const QStringList& options)
    {
        // Merging the channels keeps standard error and standard output in one stream, so line
        // positions can be compared. The handler is connected before the start, and the run's
        // paths all lie in the test's folder, so launches given the same folder build on what
        // earlier ones left there.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&m_process, &QProcess::readyRead, [this] { m_output += m_process.readAll(); });
        m_process.start(kProgram, QStringList{"--settings", folder.file("settings.json"), "--library",
                                              folder.file("Library"), "--state", folder.file("state.json")} +
                                      options);
    }
    ~AppLaunch()
    {
        // A process that never started or has already ended is skipped: its id would be 0, and
        // kill() with 0 signals the test's own process group. Otherwise SIGTERM gets ten seconds
        // before the hard kill. The process has to end here, since m_output is destroyed before
        // m_process and the readyRead handler writes to it.
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_process.processId()), SIGTERM);
            if (!m_process.waitForFinished(10000))
                m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Decoding the whole buffer on each call keeps a UTF-8 character intact even when it arrived
    // split over two reads.
    QString output() const { return QString::fromUtf8(m_output); }
    // Searches everything logged since the start, so text that arrived before the call counts at
    // once. New output arrives through readyRead, so it depends on events being handled during the
    // wait.
    bool waitFor(const QString& text, int milliseconds = 120000)
    {
        return waitUntil([&] { return output().contains(text); }, milliseconds);
    }
    // The index of the first line holding `text` at or after `from`, else -1.
    qsizetype line(const QString& text, qsizetype from = 0) const
    {
        // `from` must not be negative, as it is used directly as an index. The last line may still
        // be incomplete while the process runs.
        const QStringList lines = output().split(u'\n');
        for (qsizetype i = from; i < lines.size(); ++i)
            if (lines.at(i).contains(text))
                return i;
        return -1;
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

}

// Four launches share one folder and one server, and their order matters: a refused update, an
// installed one, a launch that reuses the installed copy, and one that refuses that same copy.
TEST(DownloaderLaunchEndToEnd, UpdateAskedForOnTheCommandLineIsInstalledAndUsedFromThenOn)
{
    Gpg gpg;
    ASSERT_TRUE(gpg.ok()) << "gpg is needed";
    const QString signer = gpg.makeKey(QStringLiteral("rsa2048"), QStringLiteral("Releases"));
    ASSERT_FALSE(signer.isEmpty());
    TempFolder folder;
    const QString key = folder.write("releases.asc", gpg.exportKey(signer));

    LoopbackServer server;
    const QByteArray zip =
        zipBytes({{ToolUpdater::executableName(), versionScript(kNew), ZipEntry::Type::file, 0755}});
    // The layout sha256sum writes: hex digest, two spaces, file name, newline.
    const QByteArray sums = QCryptographicHash::hash(zip, QCryptographicHash::Sha256).toHex() + "  " +
                            ToolUpdater::assetName().toUtf8() + "\n";
    // The version is found in the redirect's target; the page it leads to has no version in its
    // body.
    server.route("/releases/latest", {302, {}, {}, "/releases/tag/" + kNew.toUtf8()});
    server.route("/releases/tag/" + kNew, {200, "release\n"});
    const QString base = "/releases/download/" + kNew + u'/';
    server.route(base + "SHA2-256SUMS", {200, sums});
    // The signature covers the sums, not the archive; the archive is tied to it through its digest
    // in the sums.
    server.route(base + "SHA2-256SUMS.sig", {200, gpg.sign(signer, sums)});
    server.route(base + ToolUpdater::assetName(), {200, zip});
    // Seen three days ago, so the release is old enough to install.
    folder.write("Tools/yt-dlp.pending",
                 ToolUpdate::formatPending(kNew, QDateTime::currentDateTimeUtc().addDays(-3)).toUtf8());
    const QString releases = server.url("/releases").toString();
    // The shipped copy's version is unknown here, so expectations about it stop at the opening
    // bracket.
    const QString shipped = ToolLocator::path(QStringLiteral("yt-dlp"));
    const QString updated = folder.file("Tools/yt-dlp/") + ToolUpdater::executableName();

    {
        SCOPED_TRACE("without a key of its own: the release is not what yt-dlp signed");
        // This has to be the first launch: the check that no updated copy exists means nothing
        // once one is installed.
        AppLaunch run(folder, {"--update-downloader", "--downloader-releases", releases});
        ASSERT_TRUE(run.waitFor("downloader: not updated: ")) << run.output().toStdString();
        EXPECT_TRUE(run.waitFor("downloader: using " + shipped + " (", 10000)) << run.output().toStdString();
        EXPECT_FALSE(QFile::exists(updated));
    }
    {
        SCOPED_TRACE("with the key the release was signed with");
        AppLaunch run(folder,
                      {"--update-downloader", "--downloader-releases", releases, "--downloader-key", key});
        ASSERT_TRUE(run.waitFor("downloader: using " + updated + " (" + kNew + ")"))
            << run.output().toStdString();
        // The last line of the sequence has already been waited for, so the earlier ones can be
        // looked up without waiting, and their indices give the order.
        const qsizetype checking = run.line("downloader: checking (asked for on the command line)");
        ASSERT_GE(checking, 0) << run.output().toStdString();
        const qsizetype installed = run.line("downloader: updated to " + kNew, checking);
        EXPECT_GT(installed, checking) << run.output().toStdString();
        EXPECT_GT(run.line("downloader: using " + updated + " (" + kNew + ")", installed), installed);
        EXPECT_TRUE(QFileInfo(updated).isExecutable());
    }
    {
        SCOPED_TRACE("the next launch with that key verifies the copy and uses it without looking again");
        // Taken before the launch and compared after it, so a single request to the releases page
        // would make the lists differ.
        const QStringList seenBefore = server.requests();
        AppLaunch run(folder, {"--downloader-releases", releases, "--downloader-key", key});
        ASSERT_TRUE(run.waitFor("downloader: using " + updated + " (" + kNew + ")"))
            << run.output().toStdString();
        EXPECT_GE(run.line("downloader: the updated copy " + kNew + " is what yt-dlp signed"), 0)
            << run.output().toStdString();
        EXPECT_EQ(run.line("downloader: checking ("), -1) << run.output().toStdString();
        EXPECT_EQ(server.requests(), seenBefore);
    }
    {
        SCOPED_TRACE("a plain launch trusts only yt-dlp's own key");
        // The copy on disk is unchanged since the previous launch accepted it; the missing key
        // option is what turns the verdict.
        AppLaunch run(folder, {});
        ASSERT_TRUE(run.waitFor("downloader: using " + shipped + " (")) << run.output().toStdString();
        EXPECT_GE(run.line("downloader: the updated copy is not used: "), 0) << run.output().toStdString();
    }
}

TEST(DownloaderLaunchEndToEnd, EveryBuildTakesTheUpdateFeedOfItsCommandLine)
{
    // Every build, a release included: the feed check only reads the feed, and downloads and runs nothing.
    TempFolder folder;
    LoopbackServer server;
    server.route("/feed.json", {200, "{\"items\": []}"});
    const QString feed = server.url("/feed.json").toString();
    AppLaunch run(folder, {"--update-feed", feed, "--check-for-updates-in-background"});
    // Waiting for the started line first gives the two absence checks below a log that has already
    // reached the feed's setup.
    ASSERT_TRUE(run.waitFor("app update: started, feed " + feed, 60000)) << run.output().toStdString();
    EXPECT_EQ(run.line("app update: off"), -1);
    EXPECT_EQ(run.line("--update-feed is for checks"), -1);
    // The log line can come before the request reaches the server, so the request gets a wait of
    // its own.
    EXPECT_TRUE(waitUntil([&] { return server.requests().contains("GET /feed.json"); }, 30000))
        << server.requests().join(", ").toStdString() << "\n"
        << run.output().toStdString();
}
