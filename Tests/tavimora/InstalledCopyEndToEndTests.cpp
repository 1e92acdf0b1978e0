// The build installed into a temporary prefix with `cmake --install`, and the installed application run
// from there: everything it looks for beside itself must have come along.
#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <csignal>

using namespace tavimora;
using namespace tavimora::apptest;

namespace {

// Runs a program to its end, for at most 120000 ms, and returns what it printed. Standard error is
// merged in, so an assertion that prints the result also shows the program's error messages.
QString run(const QString& program, const QStringList& arguments, int* exitCode = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.waitForFinished(120000);
    // exitCode() means something only after a normal exit, so a crash is reported as -1, which
    // fails a caller's check for 0.
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAll());
}

TEST(InstalledCopyEndToEnd, RunsFromItsPrefixWithItsArtworkScreenSaverAndDownloader)
{
    TempFolder folder;
    const QString prefix = folder.file("prefix");
    int status = -1;
    const QString installed =
        run("cmake", {"--install", QStringLiteral(TAVIMORA_BINARY_DIR), "--prefix", prefix}, &status);
    // Fatal, because everything below reads from the prefix that this step fills.
    ASSERT_EQ(status, 0) << installed.toStdString();
    // Paths are relative to the prefix. Each is checked with EXPECT, so one run names every
    // missing file.
    for (const char* path :
         {"bin/tavimora", "bin/tavimora-saver", "bin/tavimora-upscale", "share/applications/tavimora.desktop",
          "share/tavimora/tavimora-crane.png", "share/tavimora/tavimora-empty.jpg",
          "share/tavimora/Tavimora.saver/libTavimoraSaver.so", "share/tavimora/Tavimora.saver/Info.json",
          "share/tavimora/upscaler/models/realesrgan-x4plus.param"})
        EXPECT_TRUE(QFileInfo::exists(prefix + u'/' + QString::fromLatin1(path))) << path;

    const QString ytDlp = QStringLiteral("/usr/bin/yt-dlp");
    // Stays empty where yt-dlp is not installed, which skips the downloader check below. The
    // output is trimmed because it is compared inside parentheses, where its line end would break
    // the match.
    const QString version = QFileInfo(ytDlp).isExecutable() ? run(ytDlp, {"--version"}).trimmed() : QString();

    // It replaces the older module planted for it with the one the installed copy carries.
    StartedCopy app(prefix + "/bin/tavimora", folder);
    EXPECT_TRUE(app.saw("status item: image loaded")) << app.output().toStdString();
    EXPECT_TRUE(app.saw("screensaver: the installed copy was build 0, replaced with this app's 1"))
        << app.output().toStdString();
    if (!version.isEmpty()) {
        EXPECT_TRUE(app.saw("downloader: using " + ytDlp + " (" + version + ")"))
            << app.output().toStdString();
    }
    EXPECT_FALSE(app.output().contains("version unknown")) << app.output().toStdString();
    // The log line only says that the module was replaced. Comparing the bytes shows that the file
    // in the savers folder is now the one from the prefix.
    EXPECT_EQ(test::readAll(app.savers + "/Tavimora.saver/libTavimoraSaver.so"),
              test::readAll(prefix + "/share/tavimora/Tavimora.saver/libTavimoraSaver.so"));

    ::kill(pid_t(app.process.processId()), SIGTERM);
    // The exit code can be read only once the process has finished, so the wait comes first.
    EXPECT_TRUE(app.process.waitForFinished(15000));
    EXPECT_EQ(app.process.exitCode(), 0);
}

}
