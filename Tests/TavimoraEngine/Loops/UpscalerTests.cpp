#include "Loops/Upscaler.h"
#include "Media/MediaTools.h"
#include "Processes/ToolLocator.h"
#include "Support/AtomicFile.h"
#include "Support/Paths.h"

#include "SmallDisk.h"
#include "SurfaceTestSupport.h"
#include "StandInTools.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMutex>
#include <QPainter>
#include <QScopeGuard>

using namespace tavimora;

namespace {

// The first 16 digits become the start of a cached copy's file name, and the tests spell them out,
// so a change here must be carried into those literal names.
const QString kSha = QStringLiteral("fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210");
// Expected names and log lines below contain realesrgan-x4plus literally, so they hold only while
// this is the default model.
const QString kModel = QString::fromLatin1(Upscale::defaultModel);

QString standIn()
{
    return QStringLiteral(TAVIMORA_BINARY_DIR "/Sources/tavimora/tavimora-upscale");
}

QString standInModels()
{
    return QStringLiteral(TAVIMORA_BINARY_DIR "/Sources/tavimora/upscaler/models");
}

// Left half red, right half blue, so a picture turned or mirrored on the way shows it.
QImage halves(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height, Qt::red);
    // The second width is the remainder, so an odd width leaves no unpainted column: a width of 5
    // gives 2 red and 3 blue.
    painter.fillRect(width / 2, 0, width - width / 2, height, Qt::blue);
    return image;
}

// Writes body as an executable shell script and returns its path. The execute bit has to be added
// because a plain written file lacks it, and build answers a file without it as if no tool were
// installed. A second call with the same name replaces the script.
QString script(const test::TempFolder& folder, const QString& name, const QString& body)
{
    const QString path = folder.write(name, ("#!/bin/sh\n" + body).toUtf8());
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
    return path;
}

// Hidden is in the filter so that a work folder whose name starts with a dot is counted too. A
// jobs folder that does not exist gives an empty list, which reads as nothing left over.
QStringList leftoverWorkFolders()
{
    return QDir(Paths::cacheFolder() + QStringLiteral("/jobs"))
        .entryList({Upscaler::workPrefix + u'*'}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
}

// What one build gave back, together with what it reported on the way, in the order the callbacks
// were called.
struct Outcome
{
    Upscaler::Result result;
    QStringList log;
    QList<double> progress;
};

// Calls build and waits for its result. An empty cancel token means the run cannot be cancelled,
// and onProgress, when given, is called after each reported value.
Outcome upscale(Upscaler::Request request, const std::shared_ptr<CancelToken>& cancel = {},
                const std::function<void()>& onProgress = {})
{
    Outcome run;
    // Guards log and progress, as the callbacks may come from different threads. They are read
    // without the lock once build has returned, so build must not call back after that.
    QMutex lock;
    run.result = Upscaler::build(
        request,
        [&](const QString& line) {
            QMutexLocker locker(&lock);
            run.log.append(line);
        },
        [&](double value) {
            {
                QMutexLocker locker(&lock);
                run.progress.append(value);
            }
            // Called with the lock already released: QMutex is not recursive, so a callback that
            // led to another log line or progress value on the same thread would otherwise
            // deadlock.
            if (onProgress)
                onProgress();
        },
        cancel);
    return run;
}

// A complete request that should succeed; tests then spoil one field at a time. The digest is kSha
// whatever the source holds, so two sources in one folder share their cache names.
Upscaler::Request request(const test::TempFolder& folder, const QString& source, int scale = 2)
{
    return Upscaler::Request{.cacheRoot = folder.file(QStringLiteral("root")),
                             .source = source,
                             .sha256 = kSha,
                             .scale = scale,
                             .executable = standIn(),
                             .modelDirectory = standInModels()};
}

}

// Follows one source through its cached life: built at 2, built at 4 beside it, built again at 2,
// and finally changed so that neither copy counts any more. The later steps rely on the files the
// earlier ones left.
TEST(Upscaler, StandInBuildsAndShrinksToTheWantedFactor)
{
    test::TempFolder folder;
    const QString source = folder.file(QStringLiteral("small.png"));
    ASSERT_TRUE(halves(960, 540).save(source));

    const Outcome run = upscale(request(folder, source, 2));
    ASSERT_TRUE(run.result.ok()) << run.result.message.toStdString();
    const QString copy =
        folder.file(QStringLiteral("root/cache/upscale/fedcba9876543210-realesrgan-x4plus-x2.png"));
    EXPECT_EQ(run.result.output, copy);
    EXPECT_EQ(run.result.message, QStringLiteral("Upscaled to 1920x1080."));
    // A successful run logs this one line only; a tool failure adds a second with the exit code.
    EXPECT_EQ(run.log, QStringList{"upscale: 960x540 x2 with realesrgan-x4plus"});
    // The tool's own "NN.N%" lines, then 1.0 from the build.
    EXPECT_GT(run.progress.size(), 5);
    EXPECT_EQ(run.progress.last(), 1.0);
    // Progress must not step back, also not where the tool's own values give way to the build's
    // closing 1.0.
    EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end()));

    const QImage larger(copy);
    EXPECT_EQ(larger.size(), QSize(1920, 1080));
    // At 1920 wide the colours meet at x = 960, so x = 100 and x = 1800 lie well inside their
    // halves, away from pixels blended by the scaling.
    EXPECT_TRUE(surfacetest::near(larger.pixelColor(100, 540), Qt::red));
    EXPECT_TRUE(surfacetest::near(larger.pixelColor(1800, 540), Qt::blue));

    const std::optional<UpscaleManifest> manifest = Upscaler::readManifest(copy);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->schemaVersion, 2);
    EXPECT_EQ(manifest->sourceSha256, kSha);
    EXPECT_EQ(manifest->sourceLengthBytes, QFileInfo(source).size());
    EXPECT_EQ(manifest->model, kModel);
    EXPECT_EQ(manifest->scale, 2);
    EXPECT_EQ(manifest->outputWidth, 1920);
    EXPECT_EQ(manifest->outputHeight, 1080);
    EXPECT_EQ(manifest->outputBytes, QFileInfo(copy).size());
    EXPECT_TRUE(test::readAll(Upscale::manifestPath(copy)).startsWith("{\n    \"schemaVersion\": 2,\n"));
    EXPECT_TRUE(leftoverWorkFolders().isEmpty());

    EXPECT_EQ(Upscaler::findUsable(folder.file("root"), source, kSha, kModel, 2), copy);
    // A copy answers only for its own factor: the one built at 2 is not offered when 4 is asked
    // for.
    EXPECT_EQ(Upscaler::findUsable(folder.file("root"), source, kSha, kModel, 4), std::nullopt);

    // At factor 4 the tool's output is kept as it is; both copies exist and the larger is the one shown.
    const Outcome four = upscale(request(folder, source, 4));
    ASSERT_TRUE(four.result.ok());
    EXPECT_EQ(QImageReader(*four.result.output).size(), QSize(3840, 2160));
    EXPECT_EQ(Upscaler::builtCopy(WallpaperKind::image, true, folder.file("root"), source, kSha, kModel),
              four.result.output);

    // Building again replaces the copy and its manifest; a changed source no longer matches either.
    const QDateTime firstBuilt = manifest->builtUtc;
    const Outcome again = upscale(request(folder, source, 2));
    ASSERT_TRUE(again.result.ok());
    // Equal times are allowed, since both builds may fall within the same tick of the stored time.
    EXPECT_GE(Upscaler::readManifest(copy)->builtUtc, firstBuilt);
    // One more row changes the file while the digest passed in stays kSha, so the mismatch has to
    // be noticed from the source on disk, whose length the manifest recorded.
    ASSERT_TRUE(halves(960, 541).save(source));
    EXPECT_EQ(Upscaler::findUsable(folder.file("root"), source, kSha, kModel, 2), std::nullopt);
    EXPECT_EQ(Upscaler::builtCopy(WallpaperKind::image, true, folder.file("root"), source, kSha, kModel),
              std::nullopt);
}

// A camera's 5 MP photo for a 4K screen: the offer's factor 2 has the tool make a 10368x7776 picture, far
// above the limit for a user's picture, which is read to shrink it all the same.
TEST(Upscaler, APhotoForAFourKScreenIsBuiltAtTwice)
{
    test::TempFolder folder;
    const QString photo = folder.file(QStringLiteral("photo.png"));
    ASSERT_TRUE(halves(2592, 1944).save(photo));
    // The screen needs 3840 / 2592, about 1.48, across and 2160 / 1944, about 1.11, down, so 2 is
    // enough to cover it.
    ASSERT_EQ(Upscale::scaleForScreens(2592, 1944, {QSize(3840, 2160)}), 2);

    const Outcome run = upscale(request(folder, photo, 2));
    ASSERT_TRUE(run.result.ok()) << run.result.message.toStdString();
    EXPECT_EQ(run.result.message, QStringLiteral("Upscaled to 5184x3888."));
    QImageReader reader(*run.result.output);
    // Zero lifts QImageReader's limit on decoded size, so this check does not hang on that
    // setting: 5184x3888 at 4 bytes a pixel is about 81 MB.
    reader.setAllocationLimit(0);
    const QImage larger = reader.read();
    EXPECT_EQ(larger.size(), QSize(5184, 3888));
    EXPECT_TRUE(surfacetest::near(larger.pixelColor(100, 1944), Qt::red));
    EXPECT_TRUE(surfacetest::near(larger.pixelColor(5000, 1944), Qt::blue));
    EXPECT_TRUE(leftoverWorkFolders().isEmpty());
}

// Guards against measuring the stored pixels instead of the shown ones. Size, tool input and final
// result must all follow the orientation tag, or a sideways photo would come back lying down.
TEST(Upscaler, SidewaysPhotoIsMeasuredAndSentUpright)
{
    test::TempFolder folder;
    // Stored 300x400 with orientation 6: shown 400x300, the stored left edge on top.
    const QString photo =
        folder.write(QStringLiteral("photo.jpg"), surfacetest::jpegWithOrientation(halves(300, 400), 6));
    EXPECT_EQ(Upscaler::imageSize(photo), QSize(400, 300));
    EXPECT_EQ(Upscaler::frameCount(photo), 1);

    const QString input = folder.file(QStringLiteral("in.png"));
    // The input file must hold pixels that are already turned, so that neither the tool nor a
    // later reader needs the tag.
    EXPECT_EQ(Upscaler::writeInput(photo, input), QSize(400, 300));
    const QImage upright(input);
    EXPECT_EQ(upright.size(), QSize(400, 300));
    // The colours now meet at y = 150, so rows 20 and 280 lie on either side. Pixels left unturned
    // would part left and right instead, and a turn the other way would put blue on top.
    EXPECT_TRUE(surfacetest::near(upright.pixelColor(200, 20), Qt::red));
    EXPECT_TRUE(surfacetest::near(upright.pixelColor(200, 280), Qt::blue));

    const Outcome run = upscale(request(folder, photo, 2));
    ASSERT_TRUE(run.result.ok()) << run.result.message.toStdString();
    // Twice the shown 400x300; working from the stored size would have given 600x800.
    EXPECT_EQ(run.result.message, QStringLiteral("Upscaled to 800x600."));
}

// Takes the refusals in turn, from a missing tool to a file that is no picture. Each must give its
// own message, and those that need no tool run must come before anything is written.
TEST(Upscaler, RefusesWhatItCannotUpscale)
{
    test::TempFolder folder;
    const QString picture = folder.file(QStringLiteral("p.png"));
    ASSERT_TRUE(halves(64, 48).save(picture));
    const QString root = folder.file(QStringLiteral("root"));

    Upscaler::Request noTool = request(folder, picture);
    noTool.executable.reset();
    EXPECT_EQ(upscale(noTool).result.message, Upscale::notInstalledMessage());
    noTool.executable = folder.write(QStringLiteral("not-executable"), "#!/bin/sh\n");
    EXPECT_EQ(upscale(noTool).result.message, Upscale::notInstalledMessage());
    // The cache root is still absent, so a refused request leaves no empty folders behind.
    EXPECT_FALSE(QFileInfo::exists(root));

    EXPECT_EQ(upscale(request(folder, folder.file("gone.png"))).result.message,
              Upscale::sourceMissingMessage());

    // The name says PNG but the bytes are a GIF with two frames, so the frame count has to come
    // from the content and not from the suffix.
    const QString gif = folder.write(QStringLiteral("moving.png"), surfacetest::tinyGif({{0, 10}, {1, 10}}));
    EXPECT_EQ(Upscaler::frameCount(gif), 2);
    EXPECT_EQ(upscale(request(folder, gif)).result.message, Upscale::animatedMessage());

    Upscaler::Request noModels = request(folder, picture);
    noModels.modelDirectory.reset();
    EXPECT_EQ(upscale(noModels).result.message, Upscale::modelFilesMessage());
    // Weights without the matching .param file do not make a model: both are needed before the
    // tool is started.
    folder.write(QStringLiteral("models/realesrgan-x4plus.bin"), "weights");
    noModels.modelDirectory = folder.file(QStringLiteral("models"));
    EXPECT_EQ(upscale(noModels).result.message, Upscale::modelFilesMessage());
    EXPECT_FALSE(QFileInfo::exists(root));

    // A damaged model file is found out by the tool itself, in the real tool's words.
    folder.write(QStringLiteral("models/realesrgan-x4plus.param"), "");
    // Both files exist now, so the check before the run passes and the tool is started. Its
    // complaint about the empty .param must lead to the same message as a missing file.
    const Outcome damaged = upscale(noModels);
    EXPECT_EQ(damaged.result.message, Upscale::modelFilesMessage());
    EXPECT_TRUE(damaged.log.last().startsWith(u"upscale: exit 255: param is empty"));

    const QString text = folder.write(QStringLiteral("notes.png"), "just some words, not a picture\n");
    const Outcome unreadable = upscale(request(folder, text));
    EXPECT_EQ(
        unreadable.result.message,
        QStringLiteral("The upscaler could not read this image. Tavimora will keep showing the original."));
    EXPECT_TRUE(leftoverWorkFolders().isEmpty());
    // Earlier runs in this test may have created the folder, so the check is for files in it; a
    // folder that does not exist passes as well.
    EXPECT_TRUE(QDir(root + QStringLiteral("/cache/upscale")).entryList(QDir::Files).isEmpty());
}

// Feeds build scripted exit codes and error output and checks the sentence the user gets. The
// technical words belong in the log, the plain ones in the message.
TEST(Upscaler, ToolFailuresAreExplained)
{
    test::TempFolder folder;
    const QString picture = folder.file(QStringLiteral("p.png"));
    ASSERT_TRUE(halves(64, 48).save(picture));
    struct Case
    {
        const char* body;
        const char* logStart;
        QString message;
    };
    // In the second case a progress line comes before the real error, so the explanation has to be
    // found further on than the first line. The third exits with 0 but writes no picture, which
    // still counts as a failure.
    const QList<Case> cases{
        {"echo 'vkCreateInstance failed -9' >&2; exit 1\n", "upscale: exit 1: vkCreateInstance failed -9",
         "This computer's graphics driver does not support Vulkan, which the upscaler needs. Tavimora will "
         "keep "
         "showing the original wallpaper."},
        {"echo '12.5%' >&2; echo 'vkAllocateMemory failed' >&2; exit 3\n", "upscale: exit 3: 12.5%",
         "The graphics card ran out of memory upscaling this wallpaper. A smaller scale may work. Tavimora "
         "will "
         "keep showing the original."},
        {"echo 'done' >&2; exit 0\n", "upscale: exit 0: done",
         "The upscale did not finish. Tavimora will keep showing the original wallpaper."},
    };
    for (const Case& c : cases) {
        Upscaler::Request stub = request(folder, picture);
        stub.executable = script(folder, QStringLiteral("bin/stub"), QString::fromLatin1(c.body));
        const Outcome run = upscale(stub);
        EXPECT_FALSE(run.result.ok());
        EXPECT_EQ(run.result.message, c.message) << c.body;
        // An ASSERT and not an EXPECT, because the next line reads log[1], which a shorter list
        // does not have.
        ASSERT_EQ(run.log.size(), 2);
        EXPECT_TRUE(run.log[1].startsWith(QString::fromLatin1(c.logStart))) << run.log[1].toStdString();
    }

    // A tool that returns a picture no larger than the input.
    Upscaler::Request same = request(folder, picture);
    // Arguments 2 and 4 are taken as the input and output paths, so this script and the slow one
    // below depend on the order in which build passes its arguments.
    same.executable = script(folder, QStringLiteral("bin/same"), QStringLiteral("cp \"$2\" \"$4\"\n"));
    EXPECT_EQ(upscale(same).result.message,
              QStringLiteral("The upscaler returned a 64x48 image from a 64x48 one, which is not an upscale. "
                             "Tavimora will keep showing the original wallpaper."));
    EXPECT_TRUE(leftoverWorkFolders().isEmpty());
}

// An upscale that another program ended (the system's out-of-memory killer, a user's kill) is told by the
// upscaler's own explanation; only a signal the tool raised on itself is its bound's doing.
TEST(Upscaler, ARunKilledFromOutsideIsNotToldAsMemory)
{
    test::TempFolder folder;
    const QString picture = folder.file(QStringLiteral("p.png"));
    ASSERT_TRUE(halves(64, 48).save(picture));
    struct Case
    {
        const char* what;
        QByteArray death;
        QString message;
    };
    // The parentheses matter: $$ inside a subshell is still the outer shell's process id, so the
    // signal comes from another process. Without them the shell's own kill signals itself, which
    // counts as the tool's own crash. Only the last case, dying close to its memory cap, may be
    // told as running out of memory.
    const Case cases[] = {
        {"SIGTERM from another process", "(kill -TERM $$)", Upscale::explain(std::nullopt)},
        {"SIGKILL from another process", "(kill -KILL $$)", Upscale::explain(std::nullopt)},
        // A crash of its own far under its cap is the tool's, not the bound's.
        {"a crash of its own", "ulimit -c 0; kill -SEGV $$", Upscale::explain(std::nullopt)},
        {"a crash near its cap", test::nearItsCapThen("SIGSEGV"),
         MediaTools::outOfMemorySentence(QStringLiteral("The upscaler")) +
             QStringLiteral(" Tavimora will keep showing the original.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Upscaler::Request killed = request(folder, picture);
        // The sleep is reached only if the signal has not ended the shell yet. With exec it takes
        // over the same process, so a late signal still hits the tool and leaves no child running.
        killed.executable =
            script(folder, QStringLiteral("bin/killed"),
                   QStringLiteral("echo '10.0%' >&2\n%1\nexec sleep 30\n").arg(QString::fromUtf8(c.death)));
        const Outcome run = upscale(killed);
        EXPECT_FALSE(run.result.ok());
        EXPECT_EQ(run.result.message, c.message);
    }
    EXPECT_TRUE(leftoverWorkFolders().isEmpty());
}

// The script reports 10% and then sleeps, and that first progress value triggers the cancel from
// inside the callback. The cancel thus falls in the middle of a run without any timing in the
// test, before the script reaches its copy step.
TEST(Upscaler, CancelLeavesNoWorkAndNoNewCopy)
{
    test::TempFolder folder;
    const QString picture = folder.file(QStringLiteral("p.png"));
    ASSERT_TRUE(halves(64, 48).save(picture));
    Upscaler::Request slow = request(folder, picture);
    slow.executable = script(folder, QStringLiteral("bin/slow"),
                             QStringLiteral("echo '10.0%' >&2\nsleep 30\ncp \"$2\" \"$4\"\n"));
    const auto cancel = CancelToken::make();
    const Outcome run = upscale(slow, cancel, [&] { cancel->cancel(); });
    // A cancelled run has its own message, although the tool also ended without finishing its
    // picture.
    EXPECT_EQ(run.result.message, QStringLiteral("The upscale was cancelled."));
    EXPECT_FALSE(run.result.ok());
    EXPECT_TRUE(leftoverWorkFolders().isEmpty());
    EXPECT_TRUE(QDir(folder.file("root/cache/upscale")).entryList(QDir::Files).isEmpty());
}

TEST(Upscaler, OnlyARealDigestNamesACachedCopy)
{
    // The digest comes from library.json: anything but 64 hexadecimal digits has no cached copy, and
    // nothing is built under it.
    test::TempFolder folder;
    const QString source = folder.file(QStringLiteral("small.png"));
    ASSERT_TRUE(halves(96, 54).save(source));
    // Two folders deeper than usual, so that a path climbing out of the root still ends inside the
    // temporary folder, where the test can see it.
    const QString root = folder.file(QStringLiteral("a/b/root"));
    // The first entry is exactly 16 characters, so cutting it to 16 leaves it whole: from
    // a/b/root/cache/upscale its four steps up lead to a/abcd-realesrgan-x4plus-x2.png. The last
    // two begin with the same 16 digits as kSha and would share its file names if the length were
    // not checked.
    const QStringList digests{QStringLiteral("../../../../abcd"), QString(),
                              QStringLiteral("fedcba9876543210"), kSha + u'0'};
    for (const QString& digest : digests) {
        SCOPED_TRACE(digest.toStdString());
        Upscaler::Request wanted = request(folder, source);
        wanted.cacheRoot = root;
        wanted.sha256 = digest;
        const Outcome run = upscale(wanted);
        EXPECT_FALSE(run.result.ok());
        EXPECT_EQ(run.result.message, Upscale::explain(std::nullopt));

        // Plants a copy and a manifest where this digest would lead. Length, model, factor, size
        // (96x54 doubled is 192x108) and the 4 bytes of "copy" all agree, so the digest alone can
        // be the reason for turning it down.
        const QString planted = Upscale::cachePath(root, digest, kModel, 2);
        // The kernel walks through every folder a "../" follows.
        QDir().mkpath(root + u"/cache/upscale");
        QDir().mkpath(QDir::cleanPath(QFileInfo(planted).absolutePath()));
        QFile copy(planted);
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
        copy.write("copy");
        copy.close();
        UpscaleManifest manifest;
        manifest.schemaVersion = 2;
        manifest.sourceSha256 = digest;
        manifest.sourceLengthBytes = QFileInfo(source).size();
        manifest.model = kModel;
        manifest.scale = 2;
        manifest.outputWidth = 192;
        manifest.outputHeight = 108;
        manifest.builtUtc = QDateTime::currentDateTimeUtc();
        manifest.outputBytes = 4;
        AtomicFile::write(Upscale::manifestPath(planted), manifest.encode());
        EXPECT_EQ(Upscaler::findUsable(root, source, digest, kModel, 2), std::nullopt);
        EXPECT_EQ(Upscaler::builtCopy(WallpaperKind::image, true, root, source, digest, kModel),
                  std::nullopt);
        // Nothing is forgotten under such a digest either, or a climbing name could delete files
        // outside the cache.
        EXPECT_EQ(Upscaler::forgetSource(root, digest), 0);
        // The planted files go before the next round, because several digests share a file name
        // and the final listing must show only what build itself left.
        QFile::remove(planted);
        QFile::remove(Upscale::manifestPath(planted));
    }
    QStringList made;
    QDirIterator it(folder.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        made << QDir(folder.path()).relativeFilePath(it.next());
    // Only files are listed, so the folders made for planting do not matter. The source alone
    // remains, which shows that the refused builds wrote nothing in the folder.
    EXPECT_EQ(made, QStringList{"small.png"});
    EXPECT_TRUE(leftoverWorkFolders().isEmpty());
}

// Plants four copies with manifests, then forgets one source and trims the rest. The two steps
// build on each other: trimming works on the two copies that forgetting left.
TEST(Upscaler, CacheTrimAndForgettingASource)
{
    test::TempFolder folder;
    const QString root = folder.path();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString mine = kSha.left(16);
    // The last name carries the digest where the model belongs, so forgetting must match the start
    // of the name and not just any part of it.
    const QStringList names{mine + "-realesrgan-x4plus-x2", mine + "-realesrgan-x4plus-x4",
                            "0000000000000000-realesrgan-x4plus-x2", "1111111111111111-" + mine + "-x2"};
    for (int i = 0; i < names.size(); ++i) {
        const QString copy = folder.write("cache/upscale/" + names[i] + ".png", QByteArray(100, 'p'));
        folder.write("cache/upscale/" + names[i] + ".json", "{}");
        QFile file(copy);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // The access times run from 10 days ago for the first copy to 7 days ago for the last, so
        // the order of use is fixed and does not depend on how fast the files were written.
        ASSERT_TRUE(file.setFileTime(now.addDays(i - 10), QFileDevice::FileAccessTime));
    }

    // Four files go but the answer is 2: copies are counted, and each takes its manifest with it.
    EXPECT_EQ(Upscaler::forgetSource(root, kSha), 2);
    EXPECT_EQ(QDir(folder.file("cache/upscale")).entryList(QDir::Files),
              (QStringList{"0000000000000000-realesrgan-x4plus-x2.json",
                           "0000000000000000-realesrgan-x4plus-x2.png",
                           "1111111111111111-" + mine + "-x2.json", "1111111111111111-" + mine + "-x2.png"}));

    // The older of the two stays when kept, even though it alone is over the budget.
    const QString older = folder.file("cache/upscale/0000000000000000-realesrgan-x4plus-x2.png");
    // The two remaining copies hold 200 bytes against a budget of 50. The kept one was last used 8
    // days ago and the other 7, so being kept has to outweigh age.
    EXPECT_EQ(Upscaler::trimCache(root, 50, older),
              QStringList{folder.file("cache/upscale/1111111111111111-" + mine + "-x2.png")});
    EXPECT_EQ(QDir(folder.file("cache/upscale")).entryList(QDir::Files),
              (QStringList{"0000000000000000-realesrgan-x4plus-x2.json",
                           "0000000000000000-realesrgan-x4plus-x2.png"}));
    // A root that does not exist is an ordinary case, answered with nothing removed.
    EXPECT_TRUE(Upscaler::trimCache(folder.file("nowhere"), 0, std::nullopt).isEmpty());
    EXPECT_EQ(Upscaler::forgetSource(folder.file("nowhere"), kSha), 0);
}

TEST(Upscaler, FindsTheRealToolBeforeTheStandIn)
{
    test::TempFolder folder;
    // The search folders are shared by the whole process, so the destructor resets them even when
    // an assertion ends the test early; otherwise later tests would search a deleted folder.
    struct Restore
    {
        ~Restore() { ToolLocator::setSearchFolders({}); }
    } restore;
    ToolLocator::setSearchFolders({folder.file("bin"), folder.file("share")});
    EXPECT_EQ(Upscaler::findTool(), std::nullopt);

    const QString standIn = script(folder, QStringLiteral("bin/tavimora-upscale"), {});
    EXPECT_EQ(Upscaler::findTool(), std::nullopt); // no models yet
    folder.write(QStringLiteral("share/upscaler/models/realesrgan-x4plus.param"), "7767517\n");
    folder.write(QStringLiteral("share/upscaler/models/realesrgan-x4plus.bin"), "w");
    // The placeholder content is enough here: findTool pairs an executable with a model folder and
    // leaves judging the model to the tool.
    EXPECT_EQ(Upscaler::findTool(), (Upscaler::Tool{standIn, folder.file("share/upscaler/models")}));

    const QString real = script(folder, QStringLiteral("share/realesrgan-ncnn-vulkan"), {});
    EXPECT_EQ(Upscaler::findTool()->executable, standIn); // the real tool without its models is not used
    folder.write(QStringLiteral("share/models/realesrgan-x4plus.param"), "7767517\n");
    folder.write(QStringLiteral("share/models/realesrgan-x4plus.bin"), "w");
    EXPECT_EQ(Upscaler::findTool(), (Upscaler::Tool{real, folder.file("share/models")}));
}

// A disk that fills while a picture is upscaled again: whichever file it stops (the picture handed to the
// tool, the tool's own output, the smaller copy), the upscale fails in words naming the full disk, never
// "could not read this image", and the earlier copy and its manifest stay byte for byte.
TEST(Upscaler, AFullDiskIsSaidAsSuchAndKeepsTheEarlierCopy)
{
    test::TempFolder folder;
    // Noise, so that the files are as large as their pixels.
    QImage noise(240, 180, QImage::Format_RGB32);
    quint32 state = 1;
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x) {
            // A generator with a fixed seed, so each run makes the same picture; quint32 wraps
            // round by design. The low 8 bits vary least and are dropped: the first state is
            // 1015568748, which gives the pixel 0xff3c8859.
            state = state * 1664525U + 1013904223U;
            noise.setPixel(x, y, 0xff000000U | (state >> 8));
        }
    const QString source = folder.file(QStringLiteral("noise.png"));
    ASSERT_TRUE(noise.save(source));
    test::SmallDisk disk(folder.file(QStringLiteral("disk")), 32 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << disk.why().toStdString();
    const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
    // Points the user cache at the small disk as well, so that the work folders run out of space
    // along with the cached copy.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(disk.path()));
    const auto restore = qScopeGuard([&] { qputenv("XDG_CACHE_HOME", savedCache); });
    Upscaler::Request asked = request(folder, source, 2);
    asked.cacheRoot = disk.file(QStringLiteral("root"));

    // This build with ample room gives the earlier copy that must survive, and its file sizes set
    // the amounts of room tried below.
    const Outcome first = upscale(asked);
    ASSERT_TRUE(first.result.ok()) << first.result.message.toStdString();
    const QMap<QString, QByteArray> kept = test::filesUnder(asked.cacheRoot);
    ASSERT_EQ(kept.size(), 2); // the copy and its manifest
    const qint64 input = QFileInfo(source).size();
    const qint64 copy = QFileInfo(*first.result.output).size();

    const qint64 page = 4096;
    // With no room not even the input fits. With input + page the input fits but hardly anything
    // after it. With input + copy the tool has only the finished copy's size left for a picture of
    // four times as many pixels. The last amount lets the run get further still.
    const QList<qint64> rooms{0, input + page, input + copy, input + 3 * copy};
    for (const qint64 room : rooms) {
        SCOPED_TRACE(room);
        ASSERT_TRUE(disk.fillLeaving(room));
        const Outcome again = upscale(asked);
        // Comes before the checks so that the next round starts with space again. It must take
        // away only the filler, as the earlier copy lies on the same disk and is compared just
        // below.
        disk.empty();
        EXPECT_FALSE(again.result.ok());
        EXPECT_EQ(again.result.message, Upscale::diskFullMessage()) << again.log.join('\n').toStdString();
        EXPECT_EQ(test::filesUnder(asked.cacheRoot), kept);
        EXPECT_TRUE(leftoverWorkFolders().isEmpty());
    }
}
