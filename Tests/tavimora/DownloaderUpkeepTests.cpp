/*
 * Runs the downloader's upkeep inside the test process, through an application delegate pointed at
 * a loopback releases page, a throwaway signing key and a small script standing in as the shipped
 * program. The fixture prepares the signed release and the shipped copy; a test then makes a
 * delegate, starts its upkeep, waits for the verification and run signals, and checks the captured
 * log lines together with the model's state. Delegates made in one test share its folder, so a
 * second one behaves like the next launch and finds what the first installed. A release is
 * installed once it has been known for long enough, which tests arrange by writing the pending
 * record before the start.
 */
#include "AppTestSupport.h"
#include "Gpg.h"
#include "LoopbackServer.h"
#include "ToolUpkeep.h"
#include "UpdateFixtures.h"

#include "Library/ToolUpdate.h"
#include "Processes/WorkFolder.h"
#include "Updates/ToolUpdater.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace tavimora;
using namespace tavimora::apptest;
using namespace updatefixtures;

namespace {

// The shipped date is earlier than the new one, so the served release counts as an update.
const QString kShipped = QStringLiteral("2025.10.22");
const QString kNew = QStringLiteral("2026.01.05");

// The index of the first line containing `text` at or after `from`, else -1.
qsizetype lineWith(const QStringList& lines, const QString& text, qsizetype from = 0)
{
    // A negative start is raised to 0, so the -1 of a failed search can be passed on and means a
    // search from the top.
    for (qsizetype i = std::max<qsizetype>(from, 0); i < lines.size(); ++i) {
        if (lines[i].contains(text))
            return i;
    }
    return -1;
}

// Each text on a later line than the one before.
void expectInOrder(const QStringList& lines, const QStringList& texts)
{
    // The search resumes one past the last hit, so two texts cannot be satisfied by the same line.
    // With lines B, A and texts A, B, A is found at 1, B is sought from 2 and the check fails. It
    // stops at the first missing text, since later positions would have no starting point.
    qsizetype at = 0;
    for (const QString& text : texts) {
        const qsizetype found = lineWith(lines, text, at);
        EXPECT_GE(found, 0) << qPrintable(text) << "\n" << qPrintable(lines.join(u'\n'));
        if (found < 0)
            return;
        at = found + 1;
    }
}

class DownloaderUpkeep : public ::testing::Test
{
protected:
    // Making an RSA key is slow, so one key serves the whole suite. If gpg is not usable `signer`
    // stays empty, and SetUp reports it for the test about to run.
    static void SetUpTestSuite()
    {
        gpg = new Gpg;
        if (gpg->ok())
            signer = gpg->makeKey(QStringLiteral("rsa2048"), QStringLiteral("Releases"));
    }
    static void TearDownTestSuite()
    {
        delete gpg;
        gpg = nullptr;
    }

    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so tests can rely on the
        // key and the served release.
        ASSERT_TRUE(gpg->ok()) << "gpg is needed";
        ASSERT_FALSE(signer.isEmpty());
        keyFile = folder.write(QStringLiteral("releases.asc"), gpg->exportKey(signer));
        shipped = folder.write(QStringLiteral("shipped/yt-dlp"), versionScript(kShipped));
        // The script is run as a program, so its owner needs the execute permission.
        QFile::setPermissions(shipped, QFile::permissions(shipped) | QFile::ExeOwner);
        // States the shipped version beside the program; the test that wants the program itself to
        // be asked clears this path.
        versionFile = folder.write(QStringLiteral("shipped/yt-dlp.version"), kShipped.toUtf8() + "\n");
        tools = folder.file(QStringLiteral("Tools"));

        const QByteArray zip =
            zipBytes({{ToolUpdater::executableName(), versionScript(kNew), ZipEntry::Type::file, 0755}});
        // The digest is computed from the very bytes served below, so the sums match the archive.
        const QByteArray sums = QCryptographicHash::hash(zip, QCryptographicHash::Sha256).toHex() + "  " +
                                ToolUpdater::assetName().toUtf8() + "\n";
        server.route(QStringLiteral("/releases/latest"), {302, {}, {}, "/releases/tag/" + kNew.toUtf8()});
        server.route(QStringLiteral("/releases/tag/") + kNew, {200, "release\n"});
        const QString base = QStringLiteral("/releases/download/") + kNew + u'/';
        server.route(base + QStringLiteral("SHA2-256SUMS"), {200, sums});
        server.route(base + QStringLiteral("SHA2-256SUMS.sig"), {200, gpg->sign(signer, sums)});
        server.route(base + ToolUpdater::assetName(), {200, zip});
    }

    // Returns a delegate that is set up but not started, so a test can still change its fields
    // before startDownloaderUpdates. Calling it again on the same fixture stands for the next
    // launch.
    std::unique_ptr<AppDelegate> launch(bool autoUpdate = true)
    {
        AppDelegate::Setup setup;
        setup.settings.tools.autoUpdateDownloader = autoUpdate;
        auto delegate = makeDelegate(folder, setup);
        delegate->downloaderReleases = server.url(QStringLiteral("/releases")).toString();
        delegate->downloaderKey = keyFile;
        delegate->bundledYtDlp = shipped;
        delegate->bundledYtDlpVersionFile = versionFile;
        return delegate;
    }

    // Backdates the first sighting of the new release by three days. Without it the release counts
    // as just seen, and a run ends with "not updated yet", as in the test of two overlapping runs.
    void seenLongAgo()
    {
        folder.write(QStringLiteral("Tools/yt-dlp.pending"),
                     ToolUpdate::formatPending(kNew, QDateTime::currentDateTimeUtc().addDays(-3)).toUtf8());
    }

    // Starts the upkeep and waits for the launch verification and, when asked for, the run.
    QStringList start(AppDelegate& delegate, bool now)
    {
        // Both counters are attached before the start, so a signal sent early is not missed. The
        // run's counter matters only when `now` is set, because otherwise no run is asked for and
        // waiting for one would use up the two minutes.
        test::SignalCount verified(&delegate.toolUpkeep(), &ToolUpkeep::verificationFinished);
        test::SignalCount ran(&delegate.toolUpkeep(), &ToolUpkeep::runFinished);
        return capturedOutput([&] {
            delegate.startDownloaderUpdates(now);
            EXPECT_TRUE(waitUntil([&] { return verified.count > 0 && (!now || ran.count > 0); }, 120000));
            pump(50); // the updater's own lines come through the event loop
        });
    }

    static inline Gpg* gpg = nullptr;
    static inline QString signer;
    // Delegates are locals or temporaries of the test bodies, so they are gone before this folder
    // and server are destroyed.
    TempFolder folder;
    LoopbackServer server;
    QString keyFile, shipped, versionFile, tools;
};

}

TEST_F(DownloaderUpkeep, AnUpdateAskedForAtLaunchIsInstalledAndUsed)
{
    seenLongAgo();
    auto delegate = launch();
    const QString updated = tools + QStringLiteral("/yt-dlp/") + ToolUpdater::executableName();
    const QStringList lines = start(*delegate, true);
    // The shipped copy is announced before the update is in, so there is a usable downloader while
    // the release is fetched; the switch to the new copy follows the installation.
    expectInOrder(lines, {QStringLiteral("downloader: checking (asked for on the command line)"),
                          QStringLiteral("downloader: using %1 (%2)").arg(shipped, kShipped),
                          QStringLiteral("downloader: updated to ") + kNew,
                          QStringLiteral("downloader: using %1 (%2)").arg(updated, kNew)});
    EXPECT_GE(lineWith(lines,
                       QStringLiteral("downloader: %1 is out, %2 runs now; fetching it").arg(kNew, kShipped)),
              0);
    EXPECT_EQ(lineWith(lines, QStringLiteral("is not used")), -1) << "no updated copy is not a refusal";

    EXPECT_EQ(delegate->currentYtDlp(), std::make_pair(updated, std::optional<QString>(kNew)));
    EXPECT_EQ(delegate->model().downloaderVersion(), kNew);
    EXPECT_TRUE(delegate->model().downloaderIsUpdated());
    EXPECT_EQ(delegate->model().downloaderCopy(), DownloaderCopy::updated);
    EXPECT_TRUE(delegate->model().downloaderLastCheck().has_value());

    // Switching automatic updates off goes back to the shipped copy at once, and is saved once.
    const QStringList off = capturedOutput([&] {
        // The second call changes nothing and must log nothing, which the count of one action line
        // below confirms.
        delegate->setAutoUpdateDownloader(false);
        delegate->setAutoUpdateDownloader(false);
    });
    expectInOrder(off, {QStringLiteral("action: keep the downloader up to date off"),
                        QStringLiteral("settings: saved (downloader updates)"),
                        QStringLiteral("downloader: using %1 (%2)").arg(shipped, kShipped)});
    EXPECT_EQ(off.filter(QStringLiteral("action: keep the downloader")).size(), 1);
    EXPECT_EQ(delegate->currentYtDlp().first, shipped);
    EXPECT_FALSE(delegate->model().downloaderIsUpdated());
    // The test's "shipped" program lies outside the application's folders, as the system's does.
    EXPECT_EQ(delegate->model().downloaderCopy(), DownloaderCopy::system);
    EXPECT_EQ(delegate->model().downloaderVersion(), kShipped);
    EXPECT_FALSE(delegate->model().autoUpdateDownloader());
    // Both the model, which the interface reads, and the stored settings have to show the switch.
    EXPECT_FALSE(delegate->settings().tools.autoUpdateDownloader);
}

TEST_F(DownloaderUpkeep, EveryLaunchVerifiesTheUpdatedCopyBeforeTrustingIt)
{
    seenLongAgo();
    // The delegate is a temporary destroyed at the end of this statement, so the installing launch
    // is over before the next one begins.
    start(*launch(), true);

    auto next = launch();
    // No run is asked for, so the updated copy named here comes from verifying what is on disk.
    const QStringList trusted = start(*next, false);
    expectInOrder(trusted, {QStringLiteral("downloader: the updated copy %1 is what yt-dlp signed").arg(kNew),
                            QStringLiteral("downloader: using %1/yt-dlp/").arg(tools)});
    EXPECT_TRUE(next->model().downloaderIsUpdated());

    // A changed copy is refused and the shipped one runs; a run asked for meanwhile waits for that verdict.
    folder.write(QStringLiteral("Tools/yt-dlp/extra.py"), "print('hello')\n");
    // The signed files themselves are untouched; one additional file is enough for the copy to be
    // refused.
    auto tampered = launch();
    const QStringList refused = start(*tampered, true);
    // The request is logged first, yet its outcome comes after the verdict and the fallback to the
    // shipped copy. The pending record was not backdated again, so this run ends in waiting
    // instead of a new installation.
    expectInOrder(refused,
                  {QStringLiteral("downloader: checking (asked for on the command line)"),
                   QStringLiteral("downloader: the updated copy is not used: the copy in place is not what "
                                  "yt-dlp signed (extra.py was added)"),
                   QStringLiteral("downloader: using %1 (%2)").arg(shipped, kShipped),
                   QStringLiteral("downloader: not updated yet: %1 is installed from ").arg(kNew)});
    EXPECT_EQ(tampered->currentYtDlp().first, shipped);
    EXPECT_FALSE(tampered->model().downloaderIsUpdated());
}

TEST_F(DownloaderUpkeep, ARunAskedForDuringAnotherLeavesNoTrace)
{
    auto delegate = launch();
    test::SignalCount ran(&delegate->toolUpkeep(), &ToolUpkeep::runFinished);
    const QStringList lines = capturedOutput([&] {
        delegate->startDownloaderUpdates(true);
        // Called straight after the start, before the event loop has run, so the first run cannot
        // have finished yet.
        delegate->toolUpkeep().runDownloaderUpdate(QStringLiteral("again"));
        EXPECT_TRUE(waitUntil([&] { return ran.count > 0; }, 120000));
        // A second run that was merely queued would get time to appear here, before the counts are
        // checked.
        pump(200);
    });
    // The text stops at the bracket, so it matches whatever reason is given and would catch the
    // second request too.
    EXPECT_EQ(lines.filter(QStringLiteral("downloader: checking (")).size(), 1);
    EXPECT_EQ(ran.count, 1);
    EXPECT_GE(lineWith(lines, QStringLiteral("downloader: not updated yet: %1 is installed from ").arg(kNew)),
              0);
}

TEST(DownloaderOptions, AKeyOfOnesOwnOnlyBesideALoopbackReleasesPage)
{
    for (const char* url :
         {"http://127.0.0.1:8080/releases", "http://localhost/r", "http://[::1]:9/r", "http://127.3.2.1/"})
        EXPECT_TRUE(ToolUpkeep::isLoopback(QUrl(QString::fromLatin1(url)))) << url;
    for (const char* url : {"https://github.com/yt-dlp/yt-dlp/releases", "http://10.0.0.1/r",
                            "http://localhost.example.org/", "file:///tmp/releases"})
        EXPECT_FALSE(ToolUpkeep::isLoopback(QUrl(QString::fromLatin1(url)))) << url;
}

TEST_F(DownloaderUpkeep, TheShippedProgramIsAskedItsVersionAwayFromTheMainThread)
{
    // A shipped program that answers only once the test lets it go. Asked on the main thread, the start
    // would wait until the program gives up and then name no version.
    const QString gate = folder.file(QStringLiteral("go"));
    // The script polls for the gate file up to 200 times with 0.05 seconds between, so about ten
    // seconds, then exits with 1 if the file is still absent. A start that blocked on the answer
    // would therefore end without a version rather than hang the test.
    const QByteArray waitForGate = "i=0\nwhile [ ! -e '" + gate.toUtf8() +
                                   "' ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
                                   "[ -e '" +
                                   gate.toUtf8() + "' ] || exit 1\n";
    const QString gated = folder.write(QStringLiteral("gated/yt-dlp"), versionScript(kShipped, waitForGate));
    QFile::setPermissions(gated, QFile::permissions(gated) | QFile::ExeOwner);
    auto delegate = launch(false);
    delegate->bundledYtDlp = gated;
    // With no version file to read, the version has to come from running the gated script.
    delegate->bundledYtDlpVersionFile.clear();

    const QStringList lines = capturedOutput([&] {
        delegate->startDownloaderUpdates(false);
        // The gate opens only after the start has returned. If the start waited for the program,
        // this line would come too late and the version would never reach the model.
        folder.write(QStringLiteral("go"), {});
        EXPECT_TRUE(waitUntil([&] { return delegate->model().downloaderVersion() == kShipped; }, 30000));
        pump(50);
    });
    EXPECT_GE(lineWith(lines, QStringLiteral("downloader: using %1 (%2)").arg(gated, kShipped)), 0)
        << qPrintable(lines.join(u'\n'));
}

// A quit while the launch verifies the updated copy leaves its check folder; the next launch removes it,
// and only it: a check that another run holds now, and a link of that name, stay as they are.
TEST_F(DownloaderUpkeep, ACheckFolderAQuitLeftIsGoneAfterTheNextLaunch)
{
    seenLongAgo();
    // Installs an updated copy first, so the next launch has something to verify and makes a check
    // folder of its own.
    start(*launch(), true);
    folder.write(QStringLiteral("Tools/yt-dlp.check-1a2b3c4d/yt-dlp/yt-dlp"), "left\n");
    // `held` stays in scope to the end of the test, so its folder counts as in use during the
    // whole launch below.
    Result<WorkFolder> held = WorkFolder::makeIn(tools, QStringLiteral("yt-dlp.check-"));
    ASSERT_TRUE(held);
    const QString elsewhere = folder.write(QStringLiteral("elsewhere/keep.txt"), "kept\n");
    // The link points to a folder outside Tools; a cleanup that followed it would delete keep.txt,
    // which is read back below.
    ASSERT_TRUE(
        QFile::link(QFileInfo(elsewhere).absolutePath(), tools + QStringLiteral("/yt-dlp.check-link")));

    auto next = launch();
    const QStringList lines = start(*next, false);
    EXPECT_FALSE(QFileInfo::exists(tools + QStringLiteral("/yt-dlp.check-1a2b3c4d")));
    EXPECT_TRUE(QFileInfo(held->path()).isDir());
    EXPECT_TRUE(QFileInfo(tools + QStringLiteral("/yt-dlp.check-link")).isSymLink());
    EXPECT_EQ(test::readAll(elsewhere), "kept\n");
    // The count of 1 shows that neither the held folder nor the link was taken for a leftover.
    EXPECT_GE(
        lineWith(lines, QStringLiteral("downloader: removed 1 check folder(s) an earlier run left behind")),
        0)
        << qPrintable(lines.join(u'\n'));
    // The launch's own check leaves nothing behind either.
    QStringList checks = QDir(tools).entryList({QStringLiteral("yt-dlp.check-*")},
                                               QDir::AllEntries | QDir::System | QDir::Hidden);
    // The held folder has a name not known beforehand, so it is taken out of the list before the
    // exact comparison. System and Hidden entries are listed too, so that a broken link or a
    // hidden leftover would also show up.
    checks.removeOne(QFileInfo(held->path()).fileName());
    EXPECT_EQ(checks, QStringList{QStringLiteral("yt-dlp.check-link")});
    // Clearing old check folders must not disturb the verdict: the updated copy is still the one
    // in use.
    EXPECT_TRUE(next->model().downloaderIsUpdated());
}
