/*
 * Runs the updater end to end against a loopback HTTP server, with releases signed by a throwaway
 * gpg key, and tests the zip unpacker on archives built for the purpose. The updater tests share a
 * path: build a release, serve it, write or omit a record of an earlier sighting, run the updater
 * on a second thread, then compare the outcome and the exact folder listing. The order matters,
 * because serving sets every route a release needs and a test then overrides the one it wants to
 * break. The unpacker tests use no server or keys and judge the refusal text and what reached the
 * disk.
 */
#include "Gpg.h"
#include "LoopbackServer.h"
#include "TestSupport.h"
#include "UpdateFixtures.h"
#include "Library/ToolUpdate.h"
#include "Updates/ToolUpdater.h"
#include "Updates/ZipUnpacker.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <memory>

#include <signal.h>
#include <sys/stat.h>

using namespace tavimora;
using namespace updatefixtures;
using tavimora::test::TempFolder;

namespace {

const QString kShipped = QStringLiteral("2025.10.22");
const QString kNew = QStringLiteral("2026.01.05");

// Runs the work on a thread of its own while the caller sits in waitUntil, and hands back its
// result. The limit given to waitUntil does not stop the work: the wait() after it has no limit,
// so the work has ended before the result is read.
template <class F> auto offMainThread(F work)
{
    using T = decltype(work());
    // An optional lets the result type do without a default constructor.
    std::optional<T> result;
    std::atomic<bool> done{false};
    std::unique_ptr<QThread> thread(QThread::create([&] {
        result = work();
        // Set after the result is stored, so whoever sees true also finds the result in place.
        done = true;
    }));
    thread->start();
    tavimora::test::waitUntil([&] { return done.load(); }, 180000);
    thread->wait();
    return *result;
}

// Follows links and looks at the owner's execute bit; a path that does not exist counts as not
// executable.
bool isExecutable(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && (st.st_mode & S_IXUSR);
}

QStringList entriesOf(const QString& folder)
{
    // Hidden entries and broken links are listed too, so a leftover with a dot in front or a
    // dangling link still upsets an exact comparison. A folder that does not exist gives an empty
    // list.
    QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// The gpg home and its two keys are shared by the whole suite, while the folder, the server and
// the log are new for each test. Methods that build an updater read the directory and key at the
// time of the call, so SetUp has to have filled them.
class ToolUpdaterTest : public ::testing::Test
{
protected:
    // Keys are made once here rather than in each test. If gpg does not work, this returns with no
    // keys and the assertions in SetUp fail each test before its body runs.
    static void SetUpTestSuite()
    {
        gpg = new Gpg;
        if (!gpg->ok())
            return;
        signer = gpg->makeKey(QStringLiteral("rsa2048"), QStringLiteral("Releases"));
        // The updater is not given this key, so what it signs is a genuine signature from the
        // wrong signer.
        stranger = gpg->makeKey(QStringLiteral("rsa2048"), QStringLiteral("Stranger"));
    }
    static void TearDownTestSuite()
    {
        delete gpg;
        gpg = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(gpg->ok()) << "gpg is needed";
        ASSERT_FALSE(signer.isEmpty());
        key = *OpenPGPKey::fromArmored(QString::fromLatin1(gpg->exportKey(signer)));
        directory = folder.file(QStringLiteral("Tools"));
    }

    // Builds a new updater over the current directory, so two calls share nothing but what is on
    // disk. The log callback holds this fixture, which must therefore outlive the updater.
    ToolUpdater updater(const QUrl& releases = {})
    {
        ToolUpdater u(directory, releases.isEmpty() ? server.url(QStringLiteral("/releases")) : releases,
                      kShipped, *key, [this](const QString& line) {
                          // The updater runs on the worker thread of offMainThread, so lines can
                          // arrive from there.
                          QMutexLocker locker(&logLock);
                          logs.append(line);
                      });
        // Kept short so that the cases with a stalling server end soon.
        u.setStallTimeout(1000);
        return u;
    }

    // What the server hands out for one version. The parts are separate so that a test can swap
    // one and leave the rest consistent.
    struct Release
    {
        QString version;
        QByteArray zip;
        QByteArray sums;
        QByteArray signature;
    };

    // Builds a consistent release: a zip holding the program script and any extra entries, sums
    // that list the digest of that zip, and a signature over those sums. A test that changes the
    // zip or the sums later must redo what depends on them, unless the mismatch is the point.
    Release release(const QString& version, QList<ZipEntry> extra = {}, const QByteArray& scriptBody = {})
    {
        Release r;
        r.version = version;
        QList<ZipEntry> entries{
            {ToolUpdater::executableName(), versionScript(version, scriptBody), ZipEntry::Type::file, 0755}};
        entries += extra;
        r.zip = zipBytes(entries);
        const QByteArray digest = QCryptographicHash::hash(r.zip, QCryptographicHash::Sha256).toHex();
        // Each line is 64 hex digits, two spaces and a name. The wanted line stands between two
        // others with made-up digests, so taking the first or last line, or matching only the
        // start of the name, gives a wrong digest.
        r.sums = QByteArray(64, 'e') + "  yt-dlp_linux_aarch64.zip\n" + digest + "  " +
                 ToolUpdater::assetName().toUtf8() + "\n" + QByteArray(64, 'f') + "  yt-dlp.tar.gz\n";
        r.signature = gpg->sign(signer, r.sums, {QStringLiteral("--digest-algo"), QStringLiteral("SHA256")});
        return r;
    }

    // Sets all routes for a release, which also undoes whatever an earlier case changed on them.
    // Overrides must therefore come after this call.
    void serve(const Release& r, const QString& tag = QString())
    {
        const QString named = tag.isEmpty() ? r.version : tag;
        // The version is learnt from where this redirect leads, not from the page's content.
        server.route(QStringLiteral("/releases/latest"), {302, {}, {}, "/releases/tag/" + named.toUtf8()});
        server.route(QStringLiteral("/releases/tag/") + named, {200, "the release page\n"});
        const QString base = QStringLiteral("/releases/download/") + r.version + u'/';
        server.route(base + QStringLiteral("SHA2-256SUMS"), {200, r.sums});
        server.route(base + QStringLiteral("SHA2-256SUMS.sig"), {200, r.signature});
        server.route(base + ToolUpdater::assetName(), {200, r.zip});
    }

    // A sighting three days ago, so the release may be installed now.
    void seenLongAgo(const QString& version)
    {
        // Three days is past the two-day wait that a new release has to sit out.
        const auto when = QDateTime::currentDateTimeUtc().addDays(-3);
        // The folder may not exist yet, or a test may have just removed it.
        QDir().mkpath(directory);
        QFile file(directory + QStringLiteral("/yt-dlp.pending"));
        file.open(QIODevice::WriteOnly);
        file.write(ToolUpdate::formatPending(version, when).toUtf8());
    }

    // The ordinary good path: serve, pretend the wait is over, run. Passing nullopt names no
    // running version, and the updater then falls back on the shipped one.
    ToolUpdater::Outcome install(const Release& r)
    {
        serve(r);
        seenLongAgo(r.version);
        return offMainThread([&] { return updater().run(std::nullopt); });
    }

    static inline Gpg* gpg = nullptr;
    static inline QString signer, stranger;
    std::optional<OpenPGPKey> key;
    TempFolder folder;
    QString directory;
    LoopbackServer server;
    // Guards the log lines, which are appended on the worker thread.
    QMutex logLock;
    QStringList logs;
};

}

// The extra entries put a folder, a file and a link beside the program, so the later verify has
// each kind of entry to compare.
TEST_F(ToolUpdaterTest, InstallsASignedReleaseThatVerifiesAfterwards)
{
    const Release r =
        release(kNew, {{QStringLiteral("_internal/"), {}, ZipEntry::Type::folder, 0755},
                       {QStringLiteral("_internal/lib.txt"), "library\n"},
                       {QStringLiteral("_internal/current"), "lib.txt", ZipEntry::Type::link, 0777}});
    const auto outcome = install(r);
    EXPECT_EQ(outcome, ToolUpdater::Outcome::installed(kNew)) << qPrintable(outcome.text);

    // A fresh updater over the same folder, so everything checked from here on was read back from
    // disk.
    ToolUpdater u = updater();
    EXPECT_TRUE(isExecutable(u.installedExecutable()));
    EXPECT_EQ(u.installedVersion(), kNew);
    EXPECT_EQ(test::readAll(u.keptZip()), r.zip);
    EXPECT_EQ(test::readAll(u.keptSums()), r.sums);
    EXPECT_EQ(test::readAll(u.keptSignature()), r.signature);
    EXPECT_TRUE(u.lastCheck().has_value());
    // The exact listing shows that the pending record is gone after an install and that no
    // temporary names are left.
    EXPECT_EQ(entriesOf(directory),
              (QStringList{QStringLiteral("yt-dlp"), QStringLiteral("yt-dlp.SHA2-256SUMS"),
                           QStringLiteral("yt-dlp.SHA2-256SUMS.sig"), QStringLiteral("yt-dlp.checked"),
                           QStringLiteral("yt-dlp.version"), QStringLiteral("yt-dlp.zip")}));
    EXPECT_TRUE(
        logs.contains(QStringLiteral("downloader: %1 is out, %2 runs now; fetching it").arg(kNew, kShipped)));

    // Checks the unpacked copy against the kept zip, sums and signature, without a new download.
    EXPECT_EQ(offMainThread([&] { return u.verify(); }).valueOr(QStringLiteral("refused")), kNew);
    // With an updated copy in place, that copy is chosen over the path passed in.
    EXPECT_EQ(u.executable(QStringLiteral("/usr/bin/yt-dlp")).first, u.installedExecutable());
    EXPECT_EQ(entriesOf(directory).filter(QStringLiteral(".check-")), QStringList());

    // The next run finds nothing newer than what it was told runs now, after one request and its redirect.
    const qsizetype before = server.requests().size();
    EXPECT_EQ(offMainThread([&] { return updater().run(kNew); }), ToolUpdater::Outcome::current(kNew));
    EXPECT_EQ(server.requests().mid(before), (QStringList{QStringLiteral("HEAD /releases/latest"),
                                                          QStringLiteral("HEAD /releases/tag/") + kNew}));
}

TEST_F(ToolUpdaterTest, EveryFailedRunLeavesTheFolderAsItWas)
{
    const Release good = release(kNew);
    Release badSignature = good;
    // Correctly made over the very same sums, so only the identity of the signer is wrong.
    badSignature.signature =
        gpg->sign(stranger, good.sums, {QStringLiteral("--digest-algo"), QStringLiteral("SHA256")});
    Release wrongDigest = good;
    // The program in this zip prints another version, so its bytes differ from those whose digest
    // the signed sums list.
    wrongDigest.zip = release(QStringLiteral("2026.01.06")).zip;
    Release unlisted = good;
    unlisted.sums = QByteArray(64, 'e') + "  yt-dlp_linux_other.zip\n";
    // Signed anew, so that the refusal comes from the missing name and not from a signature that
    // no longer fits.
    unlisted.signature = gpg->sign(signer, unlisted.sums);
    const QString download = QStringLiteral("/releases/download/") + kNew + u'/';

    // One way for a run to fail. The release is served first, then the change, if there is one,
    // replaces a single route.
    struct Case
    {
        const char* what;
        Release served;
        std::function<void(LoopbackServer&)> change;
        QString expected;
        // For messages that go on with details of the transport error, where only the start is
        // compared.
        bool prefixOnly = false;
    };
    // The port belongs to this run's server and appears in the messages that quote the releases
    // page's address.
    const QString port = QString::number(server.url().port());
    const Case cases[] = {
        {"404 on the sums", good,
         [&](LoopbackServer& s) {
             s.route(download + "SHA2-256SUMS", {404, "gone"});
         },
         QStringLiteral("its checksums could not be fetched")},
        {"500 on the signature", good,
         [&](LoopbackServer& s) {
             // The sums arrive and only their signature fails, and the message has to say which of
             // the two it was.
             s.route(download + "SHA2-256SUMS.sig", {500, "oops"});
         },
         QStringLiteral("its checksums' signature could not be fetched")},
        {"403 on the zip", good,
         [&](LoopbackServer& s) {
             s.route(download + ToolUpdater::assetName(), {403, "no"});
         },
         QStringLiteral("the download was refused")},
        {"a stranger's signature",
         badSignature,
         {},
         QStringLiteral("its checksums are refused: it is not signed by yt-dlp's key")},
        {"an armored signature", good,
         [&](LoopbackServer& s) {
             // The right key over the right sums, but in text form; the updater takes only the
             // binary form.
             s.route(download + "SHA2-256SUMS.sig",
                     {200, gpg->sign(signer, good.sums, {QStringLiteral("--armor")})});
         },
         QStringLiteral("its checksums are refused: the signature file is damaged")},
        {"a wrong digest",
         wrongDigest,
         {},
         QStringLiteral("the download does not match yt-dlp's published checksum")},
        {"an unlisted archive",
         unlisted,
         {},
         QStringLiteral("yt-dlp's checksums do not list ") + ToolUpdater::assetName()},
        {"a nightly tag", good,
         [&](LoopbackServer& s) {
             // The redirect works, but the last part of the address it leads to is not a version.
             // The message quotes that final address.
             s.route(QStringLiteral("/releases/latest"), {302, {}, {}, "/releases/tag/nightly"});
         },
         QStringLiteral("the releases page did not name a version (http://127.0.0.1:%1/releases/tag/nightly)")
             .arg(port)},
        {"a version wrapped in line feeds", good,
         [&](LoopbackServer& s) {
             // %0A is an encoded line feed, so the decoded tag holds a well-formed version on a
             // line of its own, which a pattern matching line by line would accept. The expected
             // text is joined with + because arg() would look at the percent signs in the address.
             s.route(QStringLiteral("/releases/latest"), {302, {}, {}, "/releases/tag/%0A2026.2.1%0A"});
         },
         QStringLiteral("the releases page did not name a version (http://127.0.0.1:") + port +
             QStringLiteral("/releases/tag/%0A2026.2.1%0A)")},
        {"a version with a tab after it", good,
         [&](LoopbackServer& s) {
             // A trailing tab must not be trimmed away to leave a usable version.
             s.route(QStringLiteral("/releases/latest"), {302, {}, {}, "/releases/tag/2026.2.1%09"});
         },
         QStringLiteral("the releases page did not name a version (http://127.0.0.1:") + port +
             QStringLiteral("/releases/tag/2026.2.1%09)")},
        {"a releases page that answers 404", good,
         [&](LoopbackServer& s) {
             // Without a redirect the address stays that of the latest page, and that is what the
             // message quotes.
             s.route(QStringLiteral("/releases/latest"), {404, "no"});
         },
         QStringLiteral("the releases page did not name a version (http://127.0.0.1:%1/releases/latest)")
             .arg(port)},
        {"a zip cut short", good,
         [&](LoopbackServer& s) {
             // The route still holds the whole zip; the server breaks off while sending it. The
             // run has to report a failed download, not a digest that does not match.
             s.route(download + ToolUpdater::assetName(),
                     {200, good.zip, {}, {}, LoopbackServer::Behaviour::cutShort});
         },
         QStringLiteral("the download failed: "), true},
        {"sums that stall", good,
         [&](LoopbackServer& s) {
             s.route(download + "SHA2-256SUMS", {200, good.sums, {}, {}, LoopbackServer::Behaviour::stall});
         },
         QStringLiteral("the download failed: "), true},
        {"a zip that stalls", good,
         [&](LoopbackServer& s) {
             // This stall comes after the sums and signature were fetched, so it covers the large
             // download as the previous case covers the small one.
             s.route(download + ToolUpdater::assetName(),
                     {200, good.zip, {}, {}, LoopbackServer::Behaviour::stall});
         },
         QStringLiteral("the download failed: "), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without a folder, so no stamp or record from the case before can
        // satisfy the checks below.
        QDir(directory).removeRecursively();
        serve(c.served);
        // Cases with {} here hold an empty function, which would throw if called.
        if (c.change)
            c.change(server);
        // Without this the run would stop at waiting and not reach the failure under test.
        seenLongAgo(kNew);
        // Read before the run, to compare byte for byte afterwards.
        const QByteArray pending = test::readAll(directory + QStringLiteral("/yt-dlp.pending"));
        const auto outcome = offMainThread([&] { return updater().run(std::nullopt); });
        EXPECT_EQ(outcome.kind, ToolUpdater::Outcome::Kind::failed);
        if (c.prefixOnly)
            EXPECT_TRUE(outcome.text.startsWith(c.expected)) << qPrintable(outcome.text);
        else
            EXPECT_EQ(outcome.text, c.expected) << qPrintable(outcome.text);
        // Only the stamp of the look is new. No part of the download or of an unpacked copy stays
        // behind.
        EXPECT_EQ(entriesOf(directory),
                  (QStringList{QStringLiteral("yt-dlp.checked"), QStringLiteral("yt-dlp.pending")}));
        // The first sighting survives a failure, so a retry does not have to wait two more days.
        EXPECT_EQ(test::readAll(directory + QStringLiteral("/yt-dlp.pending")), pending);
    }
}

TEST_F(ToolUpdaterTest, AnUnreachableReleasesPageStillCountsAsALook)
{
    QUrl closed;
    {
        // This server lives just long enough to be given a port. Once it is gone nothing listens
        // there, and a connection is refused.
        LoopbackServer gone;
        closed = gone.url(QStringLiteral("/releases"));
    }
    const auto outcome = offMainThread([&] { return updater(closed).run(std::nullopt); });
    EXPECT_EQ(outcome.text, QStringLiteral("could not reach 127.0.0.1: Connection refused"));
    // This updater has the ordinary address but the same folder, and the stamp is found through
    // the folder.
    EXPECT_TRUE(updater().lastCheck().has_value());

    // A folder that cannot be made ends the run before any look, and leaves no stamp.
    folder.write(QStringLiteral("blocked"), "a file");
    // The parent is a plain file, so no folder can be created beneath it. The updater built on the
    // next line picks up the changed path.
    directory = folder.file(QStringLiteral("blocked/Tools"));
    const auto blocked = offMainThread([&] { return updater(closed).run(std::nullopt); });
    EXPECT_TRUE(blocked.text.startsWith(u"the folder for it could not be made: "))
        << qPrintable(blocked.text);
}

TEST_F(ToolUpdaterTest, ANewReleaseWaitsTwoDaysFromItsFirstSighting)
{
    // No earlier sighting is written here, so the first run is the one that records it.
    serve(release(kNew));
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const auto first = offMainThread([&] { return updater().run(std::nullopt); });
    ASSERT_EQ(first.kind, ToolUpdater::Outcome::Kind::waiting) << qPrintable(first.text);
    EXPECT_EQ(first.text, kNew);
    // The sighting happens somewhere between the two clock readings, so the end of the wait must
    // lie between those readings plus two days.
    EXPECT_GE(first.until, before.addDays(2));
    EXPECT_LE(first.until, QDateTime::currentDateTimeUtc().addDays(2));
    const QByteArray pending = test::readAll(directory + QStringLiteral("/yt-dlp.pending"));
    EXPECT_EQ(ToolUpdate::readPending(QString::fromUtf8(pending))->version, kNew);

    const auto second = offMainThread([&] { return updater().run(std::nullopt); });
    // The wait is counted from the stored sighting. If each run counted afresh, the end would move
    // along with the clock and a release looked for often would not get installed.
    EXPECT_EQ(second, first);
    EXPECT_EQ(test::readAll(directory + QStringLiteral("/yt-dlp.pending")), pending);
    // Only the releases page was asked.
    for (const QString& request : server.requests())
        EXPECT_FALSE(request.contains(u"/download/")) << qPrintable(request);

    // A sighting of another version, or one in the future, is replaced.
    for (const QString& stale : {ToolUpdate::formatPending(QStringLiteral("2025.12.01"), before.addDays(-5)),
                                 ToolUpdate::formatPending(kNew, before.addDays(3))}) {
        // The first record is five days old but names 2025.12.01; crediting its age to the new
        // version would install at once. The second names the right version but lies three days
        // ahead, and keeping it would stretch the wait to five days.
        folder.write(QStringLiteral("Tools/yt-dlp.pending"), stale.toUtf8());
        const auto again = offMainThread([&] { return updater().run(std::nullopt); });
        EXPECT_EQ(again.kind, ToolUpdater::Outcome::Kind::waiting);
        EXPECT_GE(again.until, before.addDays(2));
        const auto record =
            ToolUpdate::readPending(QString::fromUtf8(test::readAll(directory + "/yt-dlp.pending")));
        EXPECT_EQ(record->version, kNew);
        // Shows that the future time was replaced by the time of this run.
        EXPECT_LE(record->firstSeen, QDateTime::currentDateTimeUtc());
    }
}

TEST_F(ToolUpdaterTest, TheTrialRunJudgesTheNewProgram)
{
    // A release whose program claims the version that already runs is not swapped in.
    Release same = release(kNew);
    // The release is tagged with the new version, but its program prints the shipped one.
    same.zip =
        zipBytes({{ToolUpdater::executableName(), versionScript(kShipped), ZipEntry::Type::file, 0755}});
    // Sums and signature are made to fit the altered zip, so it passes both checks and only
    // running the program reveals the difference.
    same.sums = QCryptographicHash::hash(same.zip, QCryptographicHash::Sha256).toHex() + "  " +
                ToolUpdater::assetName().toUtf8() + "\n";
    same.signature = gpg->sign(signer, same.sums);
    EXPECT_EQ(install(same), ToolUpdater::Outcome::current(kShipped));
    // The outcome is not a failure, yet nothing was installed, so the record of the sighting
    // stays.
    EXPECT_TRUE(QFile::exists(directory + QStringLiteral("/yt-dlp.pending")));
    EXPECT_FALSE(QFile::exists(directory + QStringLiteral("/yt-dlp")));

    // One that hangs is stopped with everything it started.
    const QString pidFile = folder.file(QStringLiteral("child.pid"));
    // The script starts a child in the background, writes the child's process id to a file and
    // then sleeps itself. Both sleeps far outlast the trial limit, so neither ends by itself
    // during the test.
    const Release hanging =
        release(kNew, {}, "sleep 600 &\necho $! > '" + pidFile.toUtf8() + "'\nsleep 600\n");
    // No new sighting is written: the record left by the first half names the same version and is
    // old enough.
    serve(hanging);
    ToolUpdater u = updater();
    // Has to leave the script time to write the process id before it is stopped.
    u.setTrialLimit(1500);
    const auto outcome = offMainThread([&] { return u.run(std::nullopt); });
    EXPECT_EQ(outcome,
              ToolUpdater::Outcome::failed(QStringLiteral("the download does not run (exit code -1)")));
    const int child = QString::fromLatin1(test::readAll(pidFile)).trimmed().toInt();
    // Zero would mean the file was missing or empty, and the check below would then look at no
    // real process.
    ASSERT_GT(child, 0);
    EXPECT_TRUE(test::waitUntil([&] {
        // An empty read means the process is gone. In this file the state letter follows the
        // command name in parentheses, and Z marks a process that has ended but has not been
        // collected by its parent, which counts as stopped too.
        const QByteArray stat = test::readAll(QStringLiteral("/proc/%1/stat").arg(child));
        return stat.isEmpty() || stat.contains(") Z ");
    })) << "the trial run's child outlived it";
}

TEST_F(ToolUpdaterTest, AFailedSwapPutsThePreviousCopyBack)
{
    // A copy has to be in place first, or there would be nothing to put back.
    ASSERT_EQ(install(release(kNew)), ToolUpdater::Outcome::installed(kNew));
    const QStringList installed = entriesOf(directory);
    const Release next = release(QStringLiteral("2026.02.01"));
    serve(next);

    // Each round fails one step of the swap, so the way back is tried from every one of these
    // depths, from nothing moved yet to almost everything replaced.
    for (const auto step : {ToolUpdater::SwapStep::moveAside, ToolUpdater::SwapStep::moveIn,
                            ToolUpdater::SwapStep::writeVersion, ToolUpdater::SwapStep::moveArchive,
                            ToolUpdater::SwapStep::writeSums, ToolUpdater::SwapStep::writeSignature}) {
        SCOPED_TRACE(int(step));
        // Needed in every round, since the record is removed at the end of each.
        seenLongAgo(next.version);
        ToolUpdater u = updater();
        // A non-empty text makes the step fail with that reason; an empty one lets it go ahead.
        u.setSwapFault([step](ToolUpdater::SwapStep at) {
            return at == step ? QStringLiteral("disk full") : QString();
        });
        const auto outcome = offMainThread([&] { return u.run(kNew); });
        EXPECT_EQ(outcome,
                  ToolUpdater::Outcome::failed(QStringLiteral("it could not be put in place: disk full")));
        // The old files plus the record of the sighting, which a failed run keeps. Sorting moves
        // it to its place in the list, between the checked and version files.
        QStringList expected = installed + QStringList{QStringLiteral("yt-dlp.pending")};
        expected.sort();
        EXPECT_EQ(entriesOf(directory), expected);
        EXPECT_EQ(u.installedVersion(), kNew);
        // The names alone could match a mix of old and new files. Verifying shows that the
        // program, zip, sums and signature still belong together.
        EXPECT_EQ(offMainThread([&] { return u.verify(); }).valueOr(QStringLiteral("refused")), kNew);
        QFile::remove(directory + QStringLiteral("/yt-dlp.pending"));
    }

    // When putting it back fails too, the run says the previous copy is lost.
    seenLongAgo(next.version);
    // Fails a step of the swap and then the way back as well.
    ToolUpdater broken = updater();
    broken.setSwapFault([](ToolUpdater::SwapStep at) {
        return at == ToolUpdater::SwapStep::writeSums || at == ToolUpdater::SwapStep::putBack
                   ? QStringLiteral("gone")
                   : QString();
    });
    const auto lost = offMainThread([&] { return broken.run(kNew); });
    EXPECT_EQ(lost.kind, ToolUpdater::Outcome::Kind::failed);
    EXPECT_TRUE(lost.lostPrevious);

    // The next good run clears what that left and installs.
    seenLongAgo(next.version);
    // With the previous copy lost, no running version is passed, and the release is compared with
    // the shipped one.
    EXPECT_EQ(offMainThread([&] { return updater().run(std::nullopt); }),
              ToolUpdater::Outcome::installed(next.version));
    // Copies set aside by the broken run must not pile up.
    EXPECT_EQ(entriesOf(directory).filter(QStringLiteral(".old")), QStringList());
}

TEST_F(ToolUpdaterTest, VerifyRefusesATamperedCopy)
{
    // Two files and a link inside a folder, so that each kind of change below has something to act
    // on.
    const QList<ZipEntry> extra{{QStringLiteral("lib/"), {}, ZipEntry::Type::folder, 0755},
                                {QStringLiteral("lib/data.txt"), "data\n"},
                                {QStringLiteral("lib/other.txt"), "other\n"},
                                {QStringLiteral("lib/link"), "data.txt", ZipEntry::Type::link, 0777}};
    ASSERT_EQ(install(release(kNew, extra)), ToolUpdater::Outcome::installed(kNew));
    const QString copy = directory + QStringLiteral("/yt-dlp/");

    // Every undo must restore the copy exactly, because all cases work on the same installation.
    struct Case
    {
        const char* what;
        std::function<void()> tamper;
        std::function<void()> undo;
        QString refusal;
    };
    const QString prefix = QStringLiteral("the copy in place is not what yt-dlp signed (");
    // Renaming lib/other.txt to lib/zzz.txt makes one file missing and one extra; the extra one is
    // reported, although the missing name sorts first. The edited file goes from data to DATA, so
    // its length stays the same and only comparing the content shows the change.
    const Case cases[] = {
        {"a file added",
         [&] {
             // The two files are created in reverse order and the refusal names aa.txt, so it goes
             // by name and not by the order found on disk.
             folder.write("Tools/yt-dlp/lib/zz.txt", "x");
             folder.write("Tools/yt-dlp/lib/aa.txt", "x");
         },
         [&] {
             QFile::remove(copy + "lib/zz.txt");
             QFile::remove(copy + "lib/aa.txt");
         },
         prefix + QStringLiteral("lib/aa.txt was added)")},
        {"a file removed", [&] { QFile::rename(copy + "lib/other.txt", directory + "/keep"); },
         [&] { QFile::rename(directory + "/keep", copy + "lib/other.txt"); },
         prefix + QStringLiteral("lib/other.txt is missing)")},
        {"added before missing", [&] { QFile::rename(copy + "lib/other.txt", copy + "lib/zzz.txt"); },
         [&] { QFile::rename(copy + "lib/zzz.txt", copy + "lib/other.txt"); },
         prefix + QStringLiteral("lib/zzz.txt was added)")},
        {"a file edited", [&] { folder.write("Tools/yt-dlp/lib/data.txt", "DATA\n"); },
         [&] { folder.write("Tools/yt-dlp/lib/data.txt", "data\n"); },
         prefix + QStringLiteral("lib/data.txt was changed)")},
        {"a file turned into a link",
         [&] {
             // The link leads to the original bytes, so reading through it would find nothing
             // wrong. The kind of entry has to be compared as well.
             QFile::rename(copy + "lib/other.txt", directory + "/keep");
             QFile::link(directory + "/keep", copy + "lib/other.txt");
         },
         [&] {
             QFile::remove(copy + "lib/other.txt");
             QFile::rename(directory + "/keep", copy + "lib/other.txt");
         },
         prefix + QStringLiteral("lib/other.txt is not what it was)")},
        {"a link retargeted",
         [&] {
             // The new target exists inside the copy, so the link still works and leads nowhere
             // outside; its stored target is what differs.
             QFile::remove(copy + "lib/link");
             QFile::link("other.txt", copy + "lib/link");
         },
         [&] {
             QFile::remove(copy + "lib/link");
             QFile::link("data.txt", copy + "lib/link");
         },
         prefix + QStringLiteral("lib/link is not what it was)")},
        {"the archive edited",
         [&] {
             // One byte at the end is enough to change the digest, wherever a zip reader would
             // stop reading.
             QFile f(directory + "/yt-dlp.zip");
             f.open(QIODevice::Append);
             f.write("x");
         },
         [&] {
             QFile f(directory + "/yt-dlp.zip");
             // ReadWrite keeps the content, where WriteOnly alone would empty the file; the added
             // byte is then cut off.
             f.open(QIODevice::ReadWrite);
             f.resize(f.size() - 1);
         },
         QStringLiteral("its zip does not match yt-dlp's signed checksum")},
        {"no signature kept",
         [&] { QFile::rename(directory + "/yt-dlp.SHA2-256SUMS.sig", directory + "/keep"); },
         [&] { QFile::rename(directory + "/keep", directory + "/yt-dlp.SHA2-256SUMS.sig"); },
         QStringLiteral("nothing was kept to check it against")},
        {"sums edited",
         [&] {
             // An extra empty line changes no listed digest, but the signature covers the exact
             // bytes.
             QFile f(directory + "/yt-dlp.SHA2-256SUMS");
             f.open(QIODevice::Append);
             f.write("\n");
         },
         [&] {
             QFile f(directory + "/yt-dlp.SHA2-256SUMS");
             f.open(QIODevice::ReadWrite);
             f.resize(f.size() - 1);
         },
         QStringLiteral("its checksums are refused: it is not signed by yt-dlp's key")},
        {"no copy", [&] { QFile::rename(copy, directory + "/keep"); },
         [&] { QFile::rename(directory + "/keep", copy); }, QStringLiteral("there is no updated copy")},
    };
    // One updater serves all cases, so each verify has to look at the disk again and not rely on
    // an earlier result.
    ToolUpdater u = updater();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.tamper();
        const auto result = offMainThread([&] { return u.verify(); });
        EXPECT_EQ(result.error(), c.refusal);
        // A refusal must clear its temporary files just as a success does.
        EXPECT_EQ(entriesOf(directory).filter(QStringLiteral(".check-")), QStringList());
        c.undo();
        // Stops the test if the copy was not restored, as every later refusal would then have the
        // wrong cause.
        ASSERT_EQ(offMainThread([&] { return u.verify(); }).valueOr(QStringLiteral("refused")), kNew);
    }
}

TEST(ZipUnpacker, RefusesEntriesThatReachOutside)
{
    TempFolder folder;
    const QByteArray script = "#!/bin/sh\necho hi\n";
    // An empty error matches any text, so those cases only ask that the archive is refused at all.
    struct Case
    {
        const char* what;
        QByteArray zip;
        const char* error; // a part of the refusal
    };
    // For the chain of links, a/L1 leads to the target folder itself and b/L2 leads there through
    // it. The text b/L2/../x looks like b/x, but followed on disk it is the target's parent plus
    // x, which is outside. Links therefore have to be resolved through those already unpacked and
    // not by their text alone.
    const Case cases[] = {
        {"an absolute path", zipBytes({{QStringLiteral("/tmp/evil"), "x"}}),
         "/tmp/evil leads outside the folder"},
        {"a climb", zipBytes({{QStringLiteral("a/../../evil"), "x"}}),
         "a/../../evil leads outside the folder"},
        {"a link out", zipBytes({{QStringLiteral("out"), "../../outside", ZipEntry::Type::link, 0777}}),
         "out is a link that leads outside the folder"},
        {"an absolute link", zipBytes({{QStringLiteral("out"), "/etc", ZipEntry::Type::link, 0777}}),
         "out is a link that leads outside the folder"},
        // Each link alone stays inside in its text; through the first one, the others climb out.
        {"a climb through an earlier link",
         zipBytes(
             {{QStringLiteral("p/q/L1"), "../..", ZipEntry::Type::link, 0777},
              {QStringLiteral("up"), "p/q/L1/..", ZipEntry::Type::link, 0777},
              {QStringLiteral("yt-dlp_linux"), "p/q/L1/../../etc/hostname", ZipEntry::Type::link, 0777}}),
         "up is a link that leads outside the folder"},
        {"the program through an earlier link",
         zipBytes(
             {{QStringLiteral("p/q/L1"), "../..", ZipEntry::Type::link, 0777},
              {QStringLiteral("yt-dlp_linux"), "p/q/L1/../../etc/hostname", ZipEntry::Type::link, 0777}}),
         "yt-dlp_linux is a link that leads outside the folder"},
        {"a link through a chain of links",
         zipBytes({{QStringLiteral("a/L1"), "..", ZipEntry::Type::link, 0777},
                   {QStringLiteral("b/L2"), "../a/L1", ZipEntry::Type::link, 0777},
                   {QStringLiteral("out"), "b/L2/../x", ZipEntry::Type::link, 0777}}),
         "out is a link that leads outside the folder"},
        // A later entry could still make "d" a link, so what lies beyond it cannot be judged yet.
        {"a climb past a name not yet unpacked",
         zipBytes({{QStringLiteral("early"), "d/../x", ZipEntry::Type::link, 0777},
                   {QStringLiteral("p/L1"), "..", ZipEntry::Type::link, 0777},
                   {QStringLiteral("d"), "p/L1", ZipEntry::Type::link, 0777}}),
         "early is a link that leads outside the folder"},
        {"a write through a link",
         zipBytes({{QStringLiteral("sub"), "inner", ZipEntry::Type::link, 0777},
                   {QStringLiteral("inner/"), {}, ZipEntry::Type::folder, 0755},
                   {QStringLiteral("sub/file"), "x"}}),
         ""},
        {"a device",
         markAsDevice(zipBytes({{QStringLiteral("ok"), "x"}, {QStringLiteral("dev"), "x"}}),
                      QStringLiteral("dev")),
         "dev is not a file, folder or link"},
        {"not a zip", QByteArray("plain text, not an archive"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString zip = folder.write(QStringLiteral("in.zip"), c.zip);
        // The target sits one level down, so a/../../evil would land in box, where the listing
        // below would show it.
        const QString target = folder.file(QStringLiteral("box/out"));
        QDir(folder.file(QStringLiteral("box"))).removeRecursively();
        // Only the parent is made; the unpacker creates the target itself.
        QDir().mkpath(folder.file(QStringLiteral("box")));
        const QString error = ZipUnpacker::unpack(zip, target);
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.error))) << qPrintable(error);
        // The target folder remains even after a refusal, but nothing may appear beside it.
        EXPECT_EQ(entriesOf(folder.file(QStringLiteral("box"))), QStringList{QStringLiteral("out")});
        // This is where sub/file would end up if the unpacker wrote through the link from sub to
        // inner.
        EXPECT_FALSE(QFile::exists(folder.file(QStringLiteral("box/out/inner/file"))));
        EXPECT_FALSE(QFile::exists(folder.file(QStringLiteral("evil"))));
    }
}

TEST(ZipUnpacker, KeepsExecuteBitsButNoSetIdOrSharedWriteBits)
{
    TempFolder folder;
    const QString zip = folder.file(QStringLiteral("in.zip"));
    // The modes mix set-id, sticky and shared write bits with plain ones. The last two links check
    // the opposite of the test above: lib/sub/current climbs two levels to the target folder and
    // comes back down to dir/inner, and lib/again reaches it through that link.
    ASSERT_TRUE(
        makeZip(zip, {{QStringLiteral("run"), "#!/bin/sh\n", ZipEntry::Type::file, 04755},
                      {QStringLiteral("group"), "x", ZipEntry::Type::file, 02775},
                      {QStringLiteral("plain"), "x", ZipEntry::Type::file, 0640},
                      {QStringLiteral("dir/"), {}, ZipEntry::Type::folder, 01777},
                      {QStringLiteral("dir/inner"), "x", ZipEntry::Type::file, 0600},
                      {QStringLiteral("link"), "dir/inner", ZipEntry::Type::link, 0777},
                      {QStringLiteral("lib/sub/current"), "../../dir/inner", ZipEntry::Type::link, 0777},
                      {QStringLiteral("lib/again"), "sub/current", ZipEntry::Type::link, 0777}}));
    const QString out = folder.file(QStringLiteral("out"));
    // An empty text means success.
    ASSERT_EQ(ZipUnpacker::unpack(zip, out), QString());
    const auto mode = [&](const char* name) {
        // lstat describes the link itself; stat would report the file it leads to, and the link
        // check below would fail.
        struct stat st;
        ::lstat(QFile::encodeName(out + u'/' + QLatin1String(name)).constData(), &st);
        return st.st_mode;
    };
    // Nobody else may change what is unpacked: group and other write bits go with the set-id bits.
    EXPECT_EQ(mode("run") & 07777, 0755u);
    // 02775 loses the set-group bit and group write, which leaves 0755.
    EXPECT_EQ(mode("group") & 07777, 0755u);
    // Has none of the bits that are taken away, so it must come through unchanged.
    EXPECT_EQ(mode("plain") & 07777, 0640u);
    // 01777 loses the sticky bit and both shared write bits.
    EXPECT_EQ(mode("dir") & 07777, 0755u);
    EXPECT_TRUE(S_ISLNK(mode("link")));
    EXPECT_EQ(test::readAll(out + QStringLiteral("/link")), QByteArray("x"));
    // Links that climb and stay inside, directly or through another link, are kept.
    EXPECT_EQ(test::readAll(out + QStringLiteral("/lib/sub/current")), QByteArray("x"));
    EXPECT_EQ(test::readAll(out + QStringLiteral("/lib/again")), QByteArray("x"));

    // Writers may list a folder after what it holds.
    const QString late = folder.file(QStringLiteral("late.zip"));
    // Unpacking the file already creates lib, so the later folder entry meets an existing folder.
    // That must be neither an error nor a reason to empty it.
    ASSERT_TRUE(makeZip(late, {{QStringLiteral("lib/data.txt"), "data"},
                               {QStringLiteral("lib/"), {}, ZipEntry::Type::folder, 0755}}));
    EXPECT_EQ(ZipUnpacker::unpack(late, folder.file(QStringLiteral("late"))), QString());
    EXPECT_EQ(test::readAll(folder.file(QStringLiteral("late/lib/data.txt"))), QByteArray("data"));
}
