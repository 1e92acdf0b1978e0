// Files given to a second launch of the built application reach the running one over the session bus,
// which imports them (a Matroska file after repackaging) and shows the first.
#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

using namespace tavimora;
using namespace tavimora::apptest;

namespace {

const QString kProgram = QStringLiteral(TAVIMORA_BINARY_DIR "/Sources/tavimora/tavimora");

// One run of the application with its settings, library and report in `folder`; killed when dropped.
struct Launch
{
    Launch(const TempFolder& folder, const QStringList& files)
    {
        process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process, &QProcess::readyRead, [this] { output += process.readAll(); });
        process.start(kProgram, QStringList{"--settings", folder.file("settings.json"), "--library",
                                            folder.file("Library"), "--state", folder.file("state.json")} +
                                    files);
    }
    ~Launch()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    QString text() const { return QString::fromUtf8(output); }
    bool waitFor(const QString& line, int milliseconds = 60000)
    {
        return waitUntil([&] { return text().contains(line); }, milliseconds);
    }

    QProcess process;
    QByteArray output;
};

}

TEST(OpenedFilesEndToEnd, ASecondLaunchHandsItsFilesToTheRunningOne)
{
    TempFolder folder;
    const QString still = makeStill(folder, "still one.png", Qt::magenta);
    const QString movie = folder.file("movie.mkv");
    ASSERT_TRUE(test::makeMedia(movie, {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=15", "-f", "lavfi",
                                        "-i", "sine", "-t", "1", "-pix_fmt", "yuv420p", "-c:v", "libx264",
                                        "-c:a", "libvorbis"}));

    Launch first(folder, {});
    ASSERT_TRUE(first.waitFor("power rules: ")) << first.text().toStdString();

    Launch second(folder, {still, movie});
    ASSERT_TRUE(waitUntil([&] { return second.process.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(second.process.exitCode(), 0) << second.text().toStdString();

    // The picture is imported and shown at once; the Matroska file joins the library once repackaged.
    ASSERT_TRUE(first.waitFor("open: repackaged movie.mkv as an MP4, streams copied"))
        << first.text().toStdString();
    ASSERT_TRUE(first.waitFor("open: movie.mp4 -> ")) << first.text().toStdString();
    EXPECT_TRUE(first.text().contains("open: repackaging 1 file(s) in the background"));
    EXPECT_TRUE(first.text().contains(QRegularExpression("library [0-9a-f]{12} -> .*/still one\\.png")))
        << first.text().toStdString();
    // The index is written on the import's own thread, just after the files move in.
    QStringList titles;
    waitUntil([&] {
        titles.clear();
        const QJsonArray items =
            QJsonDocument::fromJson(test::readAll(folder.file("Library/library.json"))).array();
        for (const QJsonValue& item : items)
            titles.append(item.toObject().value("title").toString());
        titles.sort();
        return titles.size() == 2;
    });
    EXPECT_EQ(titles, (QStringList{"movie", "still one"}));
}
