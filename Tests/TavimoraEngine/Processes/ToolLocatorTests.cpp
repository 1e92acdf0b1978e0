/*
 * Checks how a bare program name becomes a path: which folders are searched and in what order,
 * what counts as a hit, and which paths count as the application's own. The first two tests use
 * the default folders, while the last swaps in temporary ones and must put the defaults back.
 */
#include "Processes/ToolLocator.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace tavimora {
namespace {

TEST(ToolLocator, SearchesBesideTheProgramThenSharedThenSystem)
{
    const QString exe = QCoreApplication::applicationDirPath();
    EXPECT_EQ(ToolLocator::searchFolders(),
              (QStringList{QDir::cleanPath(exe), QDir::cleanPath(exe + "/../share/tavimora"), "/usr/bin"}));
    // Holds only where the system has ffmpeg installed and no copy lies in the two folders
    // searched before it.
    EXPECT_EQ(ToolLocator::find("ffmpeg"), QString("/usr/bin/ffmpeg"));
}

TEST(ToolLocator, TellsTheApplicationsOwnCopiesFromTheSystems)
{
    const QString exe = QCoreApplication::applicationDirPath();
    EXPECT_TRUE(ToolLocator::isShipped(exe + "/yt-dlp"));
    EXPECT_TRUE(ToolLocator::isShipped(exe + "/../share/tavimora/yt-dlp"));
    EXPECT_FALSE(ToolLocator::isShipped("/usr/bin/yt-dlp"));
    EXPECT_FALSE(ToolLocator::isShipped(exe + "/../share/tavimora/sub/yt-dlp"));
    EXPECT_FALSE(ToolLocator::isShipped(QString()));
}

TEST(ToolLocator, TakesTheFirstExecutableFileAndNothingElse)
{
    test::TempFolder folder;
    QDir().mkpath(folder.file("a/yt-dlp"));     // a folder of that name
    folder.write("b/yt-dlp", "not executable"); // a file that cannot run
    const QString real = folder.write("c/yt-dlp", "#!/bin/sh\n");
    QFile::setPermissions(real, QFile::ReadOwner | QFile::ExeOwner);
    const QString later = folder.write("d/yt-dlp", "#!/bin/sh\n");
    QFile::setPermissions(later, QFile::ReadOwner | QFile::ExeOwner);

    ToolLocator::setSearchFolders({folder.file("a"), folder.file("b"), folder.file("c"), folder.file("d")});
    EXPECT_EQ(ToolLocator::find("yt-dlp"), real);
    EXPECT_EQ(ToolLocator::find("ffprobe"), std::nullopt);
    EXPECT_EQ(ToolLocator::path("ffprobe"), folder.file("d/ffprobe"));
    // From folder a this path would reach the executable in c, so the refusal is of the name
    // itself, not of a missing file.
    EXPECT_EQ(ToolLocator::find("../c/yt-dlp"), std::nullopt);
    EXPECT_EQ(ToolLocator::find(""), std::nullopt);
    // An empty list brings the defaults back; the override would otherwise outlast this test.
    ToolLocator::setSearchFolders({});
    EXPECT_EQ(ToolLocator::searchFolders().last(), "/usr/bin");
}

}
}
