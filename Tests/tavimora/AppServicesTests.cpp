// The services around the delegate: the settings lock, the release flag, the tray artwork and the
// one quit path.
#include "AppTestSupport.h"

#include "AppLog.h"
#include "DiagnosticLog.h"
#include "SingleInstance.h"
#include "StatusItemImage.h"
#include "TavimoraApplication.h"

#include "Processes/ProcessRunner.h"
#include "Support/AtomicFile.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace tavimora;
using namespace tavimora::apptest;

namespace {

// Runs flock(1) on the lock file without waiting; answers its exit code (1 when the lock is held).
int tryLockElsewhere(const QString& lockFile)
{
    QProcess process;
    process.start(QStringLiteral("flock"), {QStringLiteral("-n"), lockFile, QStringLiteral("true")});
    process.waitForFinished(10000);
    return process.exitCode();
}

TEST(SingleInstance, OneHolderPerSettingsDocument)
{
    TempFolder folder;
    const QString settings = folder.file("not/yet/there/settings.json");
    ASSERT_TRUE(SingleInstance::claim(settings)) << "the folders are made first";
    const QString lock = settings + ".lock";
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(lock).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(tryLockElsewhere(lock), 1) << "another process cannot take it";

    SingleInstance::release();
    EXPECT_FALSE(SingleInstance::holdsLock());
    EXPECT_EQ(tryLockElsewhere(lock), 0);
    SingleInstance::release(); // nothing held: nothing happens

    // The lock file left behind does not block the next claim.
    ASSERT_TRUE(QFileInfo::exists(lock));
    EXPECT_TRUE(SingleInstance::claim(settings));
    SingleInstance::release();

    EXPECT_TRUE(SingleInstance::claim("/proc/no-such-place/settings.json"))
        << "an unopenable lock never blocks";
}

TEST(StatusItemImage, FindsTheArtworkAndDrawsItAtTwoPixelsPerPoint)
{
    TempFolder folder;
    const QString second = folder.file("share");
    StatusItemImage::setSearchFolders({folder.file("bin"), second});
    EXPECT_FALSE(StatusItemImage::artworkURL());
    EXPECT_FALSE(StatusItemImage::load());

    QImage big(300, 120, QImage::Format_ARGB32);
    big.fill(Qt::black);
    QDir().mkpath(second);
    big.save(second + "/tavimora-crane.png");
    ASSERT_EQ(StatusItemImage::artworkURL(), second + "/tavimora-crane.png");
    const auto icon = StatusItemImage::load();
    ASSERT_TRUE(icon);
    const QPixmap pixmap = icon->pixmap(QSize(18, 18), 2.0);
    EXPECT_EQ(pixmap.size(), QSize(36, 36));

    folder.write("bin/tavimora-crane.png", "not a picture");
    EXPECT_EQ(StatusItemImage::artworkURL(), folder.file("bin/tavimora-crane.png"));
    EXPECT_FALSE(StatusItemImage::load()) << "an unreadable file gives no image";
    StatusItemImage::setSearchFolders({});
}

TEST(StatusItemImage, TheShippedArtworkIsBesideTheExecutable)
{
    StatusItemImage::setSearchFolders({QStringLiteral(TAVIMORA_BINARY_DIR "/Sources/tavimora")});
    EXPECT_TRUE(StatusItemImage::load());
    StatusItemImage::setSearchFolders({});
}

TEST(TavimoraApplication, QuittingPutsAwayEveryAttachedDialog)
{
    QWidget window;
    window.show();
    QWidget plain;
    plain.show();
    auto* lower = new QDialog(&window);
    lower->setWindowModality(Qt::WindowModal);
    lower->show();
    auto* upper = new QDialog(&window);
    upper->setWindowModality(Qt::WindowModal);
    upper->show();
    int count = -1;
    const QStringList lines = capturedOutput([&] { count = TavimoraApplication::putAwaySheets(); });
    EXPECT_EQ(count, 1);
    EXPECT_EQ(lines, QStringList{"quitting: 1 sheet(s) to put away"});
    EXPECT_FALSE(lower->isVisible());
    EXPECT_FALSE(upper->isVisible());

    const QStringList none = capturedOutput([] { TavimoraApplication::putAwaySheets(); });
    EXPECT_EQ(none, QStringList{"quitting: 0 sheet(s) to put away"});
}

// Whether the process is gone or only its exit status is left.
bool ended(pid_t pid)
{
    const QByteArray stat = test::readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype state = stat.lastIndexOf(')') + 2;
    return stat.isEmpty() || (state > 1 && state < stat.size() && (stat[state] == 'Z' || stat[state] == 'X'));
}

}

// The process's end waits for no thread: neither a read that never returns nor a child program keeps it;
// the child is killed, a whole-file write under way lands first, and nothing is logged after the end began.
TEST(TavimoraApplication, LeavingWaitsForNoStuckReadKillsTheChildrenAndLetsAWriteLand)
{
    TempFolder folder;
    const QString pidFile = folder.file("child.pid");
    const QString written = folder.file("written.txt");
    const QByteArray whole(1 << 20, 'w');
    // In a child of this process, which the end of leave() ends.
    const auto endingRun = [&] {
        DiagnosticLog::setDirectory(folder.file("logs"));
        log(QStringLiteral("before the end"));
        // A read that never returns: its pipe's write end stays open in this process.
        int fds[2];
        if (::pipe(fds) != 0)
            ::_exit(10);
        std::thread([fd = fds[0]] {
            char byte;
            (void)::read(fd, &byte, 1);
        }).detach();
        std::thread([pidFile] {
            (void)ProcessRunner::run(
                QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("echo $$ > '%1'; exec sleep 60").arg(pidFile)});
            log(QStringLiteral("after the end"));
        }).detach();
        // No event loop here: the child shares the parent's connections.
        for (int i = 0; !test::readAll(pidFile).endsWith('\n'); ++i) {
            if (i == 2000)
                ::_exit(11);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::atomic<bool> writing{false};
        std::thread([&writing, written, whole] {
            const AtomicFile::WriteUnderWay underWay;
            writing = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            (void)AtomicFile::writeNew(written, whole);
        }).detach();
        while (!writing)
            std::this_thread::yield();
        TavimoraApplication::leave(7);
    };
    EXPECT_EXIT(endingRun(), ::testing::ExitedWithCode(7), "");
    const pid_t child = pid_t(test::readAll(pidFile).trimmed().toInt());
    ASSERT_GT(child, 0);
    EXPECT_TRUE(waitUntil([&] { return ended(child); }, 10000)) << "the child program outlived the process";
    EXPECT_EQ(test::readAll(written), whole);
    QStringList logged;
    for (const QString& name : QDir(folder.file("logs")).entryList(QDir::Files))
        logged.append(QString::fromUtf8(test::readAll(folder.file("logs/" + name))));
    const QString all = logged.join(u'\n');
    EXPECT_TRUE(all.contains("before the end")) << all.toStdString();
    EXPECT_FALSE(all.contains("after the end")) << all.toStdString();
}
