// What the delegate hands to others: the downloader's updater and the callbacks of the model and the
// thumbnail maker, before and after the delegate is gone.
#include "AppTestSupport.h"

#include "Library/LibraryRules.h"
#include "Updates/OpenPGPKey.h"
#include "Updates/ToolUpdater.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <thread>

using namespace tavimora;
using namespace tavimora::apptest;

TEST(DelegateHooks, TheUpdaterUsesTheDefaultsBesideTheLibrary)
{
    TempFolder folder;
    auto delegate = makeDelegate(folder);
    const ToolUpdater& updater = delegate->toolUpdater();
    EXPECT_EQ(updater.releases(), ToolUpdater::defaultReleases());
    EXPECT_EQ(updater.signingKey(), OpenPGPKey::ytDlp());
    EXPECT_EQ(QDir::cleanPath(updater.directory()), QDir::cleanPath(folder.file("Tools")));
    // Read once per run.
    EXPECT_EQ(&delegate->toolUpdater(), &updater);
}

TEST(DelegateHooks, AKeyFileThatIsNotAnArmoredKeyFallsBackToTheBuiltInKeyWithoutAWord)
{
    TempFolder folder;
    const QStringList keyFiles{folder.write("plain.txt", "this is not a key\n"),
                               folder.write("broken.asc", "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nAAAA\n"
                                                          "-----END PGP PUBLIC KEY BLOCK-----\n"),
                               folder.file("missing.asc")};
    for (const QString& keyFile : keyFiles) {
        SCOPED_TRACE(keyFile.toStdString());
        auto delegate = makeDelegate(folder);
        delegate->downloaderReleases = QStringLiteral("http://127.0.0.1:9/releases");
        delegate->downloaderKey = keyFile;
        const QStringList lines = capturedOutput([&] {
            const ToolUpdater& updater = delegate->toolUpdater();
            EXPECT_EQ(updater.signingKey(), OpenPGPKey::ytDlp());
            EXPECT_EQ(updater.releases(), QUrl("http://127.0.0.1:9/releases"));
        });
        EXPECT_TRUE(lines.filter("key", Qt::CaseInsensitive).isEmpty()) << lines.join('\n').toStdString();
    }
}

TEST(DelegateHooks, LinesTheUpdaterLogsFromAnotherThreadReachTheLogUnchangedInOrder)
{
    TempFolder folder;
    auto delegate = makeDelegate(folder);
    const auto logger = delegate->toolUpdater().logger();
    QStringList sent;
    for (int i = 0; i < 50; ++i)
        sent.append(QStringLiteral("downloader: line %1 \u2014 \"quoted\" 100%").arg(i));
    const QStringList lines = capturedOutput([&] {
        std::thread worker([&] {
            for (const QString& line : std::as_const(sent))
                logger(line);
        });
        worker.join();
        test::pump(200);
    });
    QStringList got;
    for (const QString& line : lines)
        if (line.contains(u"downloader: line "))
            got.append(line.mid(line.indexOf(u"downloader: line ")));
    EXPECT_EQ(got, sent);
}

TEST(DelegateHooks, ModelAndThumbnailCallbacksAnswerNeutrallyOnceTheDelegateIsGone)
{
    TempFolder folder;
    auto delegate = makeDelegate(folder);
    AppModel& model = delegate->model();
    const qint64 before = model.thumbnailGeneration();
    const std::optional<LibraryItem> item =
        delegate->library().importItem(makeStill(folder, "a.png", Qt::red));
    ASSERT_TRUE(item);
    // Its thumbnail is made in the background, and the views told once it is written.
    ASSERT_TRUE(waitUntil([&] { return model.thumbnailGeneration() > before; }, 20000));
    delegate->upscaleOfferFor = [](const LibraryItem&) {
        return AppModel::UpscaleOffer{true, true, QStringLiteral("Make it sharper")};
    };

    // Alive: a late thumbnail drops orphans and tells the views to reload.
    const QString orphan = folder.write("Library/thumbs/ffffffffffff.jpg", "x");
    const qint64 generation = model.thumbnailGeneration();
    const auto late = delegate->lateThumbnails();
    late();
    EXPECT_EQ(model.thumbnailGeneration(), generation + 1);
    EXPECT_FALSE(QFileInfo::exists(orphan));
    EXPECT_TRUE(QFileInfo::exists(delegate->library().thumbnailPath(*item)));
    EXPECT_TRUE(model.upscaleOffer(*item).available);
    // The item's own file in the library, holding what was imported, and its thumbnail beside the others.
    const QString root = delegate->library().root();
    const QString resolved = model.resolvePath(*item);
    EXPECT_EQ(resolved, root + "/items/" + item->id + "/a.png");
    EXPECT_EQ(test::readAll(resolved), test::readAll(folder.file("a.png")));
    EXPECT_EQ(model.resolveThumbnail(*item), root + "/thumbs/" + item->id + ".jpg");
    EXPECT_TRUE(QFileInfo::exists(model.resolveThumbnail(*item)));

    const auto resolvePath = model.resolvePath;
    const auto resolveThumbnail = model.resolveThumbnail;
    const auto hasPingPong = model.hasPingPongCopy;
    const auto upscaleOffer = model.upscaleOffer;
    delegate.reset();
    EXPECT_EQ(resolvePath(*item), "/");
    EXPECT_EQ(resolveThumbnail(*item), "/");
    EXPECT_FALSE(hasPingPong(*item));
    EXPECT_EQ(upscaleOffer(*item), AppModel::UpscaleOffer{});

    // Touches nothing: an orphan planted now stays, and the delegate that took the gone one's place (maybe
    // in its memory) is not told to reload.
    auto next = makeDelegate(folder);
    const QString planted = folder.write("Library/thumbs/eeeeeeeeeeee.jpg", "x");
    const qint64 nextGeneration = next->model().thumbnailGeneration();
    late();
    EXPECT_TRUE(QFileInfo::exists(planted));
    EXPECT_EQ(next->model().thumbnailGeneration(), nextGeneration);
    // The new delegate's own hook still works.
    next->lateThumbnails()();
    EXPECT_FALSE(QFileInfo::exists(planted));
    EXPECT_EQ(next->model().thumbnailGeneration(), nextGeneration + 1);
}

TEST(DelegateHooks, AVideoThumbnailFinishedAfterTheDelegateIsGoneTouchesNothing)
{
    TempFolder folder;
    const QString video = makeClip(folder, "late.mp4", "yellow", 1);
    ASSERT_FALSE(video.isEmpty());
    auto delegate = makeDelegate(folder);
    ASSERT_TRUE(delegate->importAll({video}, false));
    const QString thumbnail = delegate->library().thumbnailPath(delegate->library().items().first());
    delegate.reset();
    // Another delegate on the same library, and an orphan that only a library's own tidying would take.
    auto next = makeDelegate(folder);
    const QString planted = folder.write("Library/thumbs/eeeeeeeeeeee.jpg", "x");
    const qint64 generation = next->model().thumbnailGeneration();
    // The thumbnail is made in the background and its callback queued after the delegate went.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(thumbnail); }, 20000));
    test::pump(300);
    EXPECT_TRUE(QFileInfo::exists(planted));
    EXPECT_EQ(next->model().thumbnailGeneration(), generation);
}
