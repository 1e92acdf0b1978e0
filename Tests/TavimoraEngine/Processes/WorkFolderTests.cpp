#include "Processes/WorkFolder.h"

#include "SmallDisk.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavimora {
namespace {

// Points the cache and runtime folders at a temporary home for one test.
class WorkFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_oldCache = qgetenv("XDG_CACHE_HOME");
        m_oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_home.file("cache")));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_home.file("run")));
        QDir().mkpath(m_home.file("run"));
    }
    void TearDown() override
    {
        restore("XDG_CACHE_HOME", m_oldCache);
        restore("XDG_RUNTIME_DIR", m_oldRuntime);
    }
    static void restore(const char* name, const QByteArray& value)
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    static int mode(const QString& path)
    {
        struct stat st
        {
        };
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    }

    test::TempFolder m_home;
    QByteArray m_oldCache, m_oldRuntime;
};

TEST_F(WorkFolderTest, MakesPrivateLockedFoldersInTheirPlaces)
{
    Result<WorkFolder> media = WorkFolder::make(WorkFolder::kLinkPrefix);
    ASSERT_TRUE(media) << media.error().toStdString();
    const QString mediaPath = media->path();
    EXPECT_EQ(QFileInfo(mediaPath).absolutePath(), m_home.file("cache/Tavimora/jobs"));
    EXPECT_TRUE(QFileInfo(mediaPath).fileName().startsWith("tavimora-link-"));
    EXPECT_EQ(mode(mediaPath), 0700);
    EXPECT_EQ(mode(m_home.file("cache/Tavimora/jobs")), 0700);
    EXPECT_TRUE(WorkFolder::isHeld(mediaPath));

    Result<WorkFolder> small = WorkFolder::make(WorkFolder::kCookiesPrefix, WorkFolder::Place::small);
    ASSERT_TRUE(small);
    EXPECT_EQ(QFileInfo(small->path()).absolutePath(), m_home.file("run/tavimora"));
    EXPECT_NE(small->path(), mediaPath);

    // Files put in are ours alone; names that would leave the folder or replace a file are refused.
    const QString source = m_home.write("Cookies", "store");
    ::chmod(QFile::encodeName(source).constData(), 0644);
    EXPECT_TRUE(small->copyIn(source, "db"));
    EXPECT_EQ(test::readAll(small->filePath("db")), "store");
    EXPECT_EQ(mode(small->filePath("db")), 0600);
    EXPECT_FALSE(small->copyIn(source, "db"));
    EXPECT_FALSE(small->copyIn(source, "../escape"));
    EXPECT_FALSE(small->copyIn(m_home.file("missing"), "other"));
    EXPECT_FALSE(QFile::exists(small->filePath("other")));
    EXPECT_TRUE(small->writeFile("note", "x"));
    EXPECT_EQ(mode(small->filePath("note")), 0600);

    // Moving hands over the folder and its lock; the last owner removes it.
    WorkFolder moved = std::move(media).value();
    EXPECT_TRUE(WorkFolder::isHeld(mediaPath));
    {
        WorkFolder gone = std::move(moved);
    }
    EXPECT_FALSE(QFileInfo::exists(mediaPath));

    // A prefix that names another folder is refused.
    EXPECT_FALSE(WorkFolder::make("../tavimora-link-"));
}

// A copy the disk cannot hold whole is refused and leaves nothing, however short its last piece: a browser's
// sign-in store cut short would be read as a damaged one.
TEST_F(WorkFolderTest, ACopyOntoAFullDiskIsRefusedAndLeavesNothing)
{
    test::SmallDisk disk(m_home.file("cache"), 4 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << disk.why().toStdString();
    Result<WorkFolder> folder = WorkFolder::make(WorkFolder::kCookiesPrefix);
    ASSERT_TRUE(folder) << folder.error().toStdString();
    const QString small = m_home.write("Cookies", "store");
    const QString large = m_home.write("History", QByteArray((1 << 20) + 5000, 'h'));
    for (const qint64 room : {qint64(0), qint64(1 << 20)}) {
        SCOPED_TRACE(room);
        ASSERT_TRUE(disk.fillLeaving(room));
        EXPECT_FALSE(folder->copyIn(room == 0 ? small : large, "db"));
        EXPECT_FALSE(QFileInfo::exists(folder->filePath("db")));
        disk.empty();
    }
    EXPECT_TRUE(folder->copyIn(large, "db"));
    EXPECT_EQ(QFileInfo(folder->filePath("db")).size(), (1 << 20) + 5000);
}

TEST_F(WorkFolderTest, RefusesAPlaceThatIsNotPrivatelyOurs)
{
    QDir().mkpath(m_home.file("elsewhere"));
    QDir().mkpath(m_home.file("cache/Tavimora"));
    ASSERT_TRUE(QFile::link(m_home.file("elsewhere"), m_home.file("cache/Tavimora/jobs")));
    EXPECT_FALSE(WorkFolder::make(WorkFolder::kPingPongPrefix));
    EXPECT_TRUE(QDir(m_home.file("elsewhere")).isEmpty());

    // A folder that others may enter is made private before use.
    QFile::remove(m_home.file("cache/Tavimora/jobs"));
    QDir().mkpath(m_home.file("cache/Tavimora/jobs"));
    ::chmod(QFile::encodeName(m_home.file("cache/Tavimora/jobs")).constData(), 0755);
    EXPECT_TRUE(WorkFolder::make(WorkFolder::kPingPongPrefix));
    EXPECT_EQ(mode(m_home.file("cache/Tavimora/jobs")), 0700);
}

TEST_F(WorkFolderTest, SweepRemovesLeftoversButNotLiveFoldersOrWhatLinksPointAt)
{
    Result<WorkFolder> live = WorkFolder::make(WorkFolder::kUpscalePrefix);
    ASSERT_TRUE(live);
    const QString jobs = m_home.file("cache/Tavimora/jobs");
    const QString run = m_home.file("run/tavimora");
    QDir().mkpath(run);

    // A job of another process that is still running holds its folder too.
    const QString otherLive = jobs + "/tavimora-pingpong-other";
    QDir().mkpath(otherLive);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        const int fd = ::open(QFile::encodeName(otherLive).constData(), O_RDONLY | O_DIRECTORY);
        ::flock(fd, LOCK_EX);
        (void)::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);

    QDir().mkpath(jobs + "/tavimora-link-old/sub");
    m_home.write("cache/Tavimora/jobs/tavimora-link-old/sub/video.mp4", "partial");
    QDir().mkpath(run + "/tavimora-cookies-old");
    m_home.write("run/tavimora/tavimora-cookies-stray", "file");
    const QString outside = m_home.write("precious/keep.txt", "keep");
    ASSERT_TRUE(QFile::link(m_home.file("precious"), jobs + "/tavimora-repack-link"));
    QDir().mkpath(jobs + "/not-tavimora-link-x");
    QDir().mkpath(jobs + "/other");

    // Only the two real folders count: a stray file and a link are no work folders of ours.
    EXPECT_EQ(WorkFolder::sweep(), 2);
    EXPECT_TRUE(QFileInfo(live->path()).isDir());
    EXPECT_TRUE(QFileInfo(otherLive).isDir());
    EXPECT_FALSE(QFileInfo::exists(jobs + "/tavimora-link-old"));
    EXPECT_FALSE(QFileInfo::exists(run + "/tavimora-cookies-old"));
    EXPECT_TRUE(QFileInfo(run + "/tavimora-cookies-stray").isFile());
    EXPECT_TRUE(QFileInfo(jobs + "/tavimora-repack-link").isSymLink());
    EXPECT_EQ(test::readAll(outside), "keep");
    EXPECT_TRUE(QFileInfo(jobs + "/not-tavimora-link-x").isDir());
    EXPECT_TRUE(QFileInfo(jobs + "/other").isDir());

    // Once its maker has gone, the folder is a leftover like any other.
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(WorkFolder::sweep(), 1);
    EXPECT_FALSE(QFileInfo::exists(otherLive));
    EXPECT_EQ(WorkFolder::sweep(), 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

}
}
