// The services around the delegate: the settings lock, the release flag, the tray artwork and the
// one quit path.
#include "AppTestSupport.h"

#include "AppLog.h"
#include "SingleInstance.h"
#include "StatusItemImage.h"
#include "TavimoraApplication.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QWidget>

#include <sys/stat.h>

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

}
