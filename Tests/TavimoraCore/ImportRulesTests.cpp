/*
 * Checks the rules that judge a file offered to the library: its kind, whether it is imported,
 * refused or a duplicate, where it is kept and under which title, and how refusals are worded.
 * What a rule needs to know of the disk, such as whether the path exists or is a folder, is handed
 * in as an argument, so the made-up paths need no files behind them. Larger groups run as tables,
 * with the path or case name printed on failure, and EXPECT lets the remaining rows run after one
 * fails. The tests share no state, so their order does not matter.
 */
#include "Library/LibraryRules.h"

#include <gtest/gtest.h>

using namespace tavimora;
using namespace tavimora::LibraryRules;

// The extension is compared without regard to case, and counts only with something before its dot:
// ".mp4" has nothing there and is no video, while "..mp4" has a "." there and is one. In
// "dir.mp4/README" the folder's extension says nothing about the file.
TEST(ImportRules, KindFollowsTheExtensionOfTheLastComponent)
{
    struct Case
    {
        const char* path;
        WallpaperKind kind;
    };
    const Case cases[] = {
        {"/Users/x/Clip.MP4", WallpaperKind::video},
        {"C:\\walls\\sea.WebM", WallpaperKind::video},
        {"page.HTM", WallpaperKind::web},
        {"photo.jpeg/", WallpaperKind::image},
        {"photo.jpeg\\\\", WallpaperKind::image},
        {".mp4", WallpaperKind::none},
        {"..mp4", WallpaperKind::video},
        {"movie.", WallpaperKind::none},
        {"archive.tar.gz", WallpaperKind::none},
        {"dir.mp4/README", WallpaperKind::none},
        {"", WallpaperKind::none},
        {"a.avif", WallpaperKind::image},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kindOf(c.path), c.kind) << c.path;
    // Separators at the end are dropped before the last one is looked for, so "/a/b/" gives "b",
    // and "///", which has nothing else, gives an empty name.
    EXPECT_EQ(lastComponent("/a/b/"), "b");
    EXPECT_EQ(lastComponent("plain"), "plain");
    EXPECT_EQ(lastComponent("///"), "");
}

TEST(ImportRules, DecidesImportsInOrder)
{
    // Pairs of item id and hash. The second and third differ only in case, so a file hashed "bbb"
    // matches both and the first in the list, id2, must be the one named.
    const QList<std::pair<QString, QString>> held{{"id1", "aaa"}, {"id2", "BBB"}, {"id3", "bbb"}};
    struct Case
    {
        // For a folder the index is asked about first: a missing one gives the same refusal
        // whether or not the folder exists. For a plain file hasIndex is false even in the rows
        // that are imported.
        bool exists, isFolder, hasIndex;
        const char* file;
        // Without a hash there is nothing to compare with the held ones, so a supported file is
        // imported.
        std::optional<QString> hash;
        ImportOutcome expected;
    };
    const Case cases[] = {
        {false, true, false, "/x/site/index.html", std::nullopt,
         ImportOutcome::rejected("folder has no index.html")},
        {true, true, false, "/x/site/index.html", std::nullopt,
         ImportOutcome::rejected("folder has no index.html")},
        {false, false, false, "/x/a.mp4", std::nullopt, ImportOutcome::rejected("file not found")},
        // The kind test comes before the duplicate test.
        {true, false, false, "/x/setup.exe", QString("aaa"),
         ImportOutcome::rejected("'.exe' is not a supported wallpaper type")},
        {true, false, false, "/x/clip.MOV.txt", std::nullopt,
         ImportOutcome::rejected("'.txt' is not a supported wallpaper type")},
        {true, false, false, "/x/README", std::nullopt,
         ImportOutcome::rejected("'' is not a supported wallpaper type")},
        {true, false, false, "/x/Notes.TXT", std::nullopt,
         ImportOutcome::rejected("'.txt' is not a supported wallpaper type")},
        {true, false, false, "/x/a.mp4", QString("AAA"), ImportOutcome::duplicate("id1")},
        {true, false, false, "/x/a.mp4", QString("bbb"), ImportOutcome::duplicate("id2")},
        {true, true, true, "/x/site/index.html", QString("ccc"), ImportOutcome::imported()},
        {true, false, false, "/x/a.mp4", std::nullopt, ImportOutcome::imported()},
    };
    // The refusal quotes only the last extension, in lower case: "clip.MOV.txt" and "Notes.TXT"
    // both give '.txt', and "README", having none, gives empty quotes.
    for (const Case& c : cases)
        EXPECT_EQ(decideImport(c.exists, c.isFolder, c.hasIndex, c.file, c.hash, held), c.expected) << c.file;
}

// Every folder on the way counts, not just the file: "Tools.app/Contents/Info.plist" stays out
// because of its first component. Only a last extension blocks, so "js/app.js" and "a.so.1" enter,
// and so does ".sh", which has no name before its dot.
TEST(ImportRules, KeepsProgramsAndBlockedFilesOutOfWebFolders)
{
    struct Case
    {
        const char* path;
        // Keeps a file out whatever it is called: "a/b" has no extension to object to.
        bool executable;
        bool enters;
    };
    const Case cases[] = {
        {"css/site.css", false, true},
        {"bin/run.SH", false, false},
        {"Tools.app/Contents/Info.plist", false, false},
        {"a/b", true, false},
        {"LICENSE", false, true},
        {"", false, true},
        {"lib\\x.dll", false, false},
        {"libfoo.so", false, false},
        {"a.so.1", false, true},
        {".sh", false, true},
        {"js/app.js", false, true},
        {"x.workflow/doc.txt", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(entersLibrary(c.path, c.executable), c.enters) << c.path;
}

TEST(ImportRules, NamesFitsTitlesAndPlaces)
{
    // Only a picture taller than wide is fitted; a square one fills. A side of zero or less is no
    // usable size and falls back to fill, though 0 by 1920 would otherwise pass for upright.
    EXPECT_EQ(defaultFit(1080, 1920), FitMode::fit);
    EXPECT_EQ(defaultFit(1920, 1080), FitMode::fill);
    EXPECT_EQ(defaultFit(1000, 1000), FitMode::fill);
    EXPECT_EQ(defaultFit(0, 1920), FitMode::fill);
    EXPECT_EQ(defaultFit(-5, 10), FitMode::fill);

    // Only a file loses its extension, and only the last one, so "clip.tar.mp4" becomes "clip.tar"
    // and the folder "My.Site" stays whole. A name with nothing before its only dot, or nothing
    // after it, is kept as it is.
    EXPECT_EQ(titleFor("/a/b/Ocean Waves.mp4", false, std::nullopt), "Ocean Waves");
    EXPECT_EQ(titleFor("/a/My.Site", true, std::nullopt), "My.Site");
    EXPECT_EQ(titleFor("/a/My.Site/", true, std::nullopt), "My.Site");
    EXPECT_EQ(titleFor("/a/.hidden", false, std::nullopt), ".hidden");
    EXPECT_EQ(titleFor("/a/clip.tar.mp4", false, std::nullopt), "clip.tar");
    EXPECT_EQ(titleFor("/a/dots.", false, std::nullopt), "dots.");
    // A given title wins even when empty; only nullopt falls back to the file's name.
    EXPECT_EQ(titleFor("/a/b/Ocean.mp4", false, QString("")), "");
    EXPECT_EQ(titleFor("/a/b/Ocean.mp4", false, QString("Given")), "Given");

    // The path comes as separate components. A folder's own name is not kept: its entry is the
    // index page under the item's id.
    EXPECT_EQ(relativePathFor("3f2a9c1b0d4e", "/x/y/sea.mov", false),
              (QStringList{"items", "3f2a9c1b0d4e", "sea.mov"}));
    EXPECT_EQ(relativePathFor("3f2a9c1b0d4e", "/x/y/site", true),
              (QStringList{"items", "3f2a9c1b0d4e", "index.html"}));
}

TEST(ImportRules, ForgetsDerivedCachesOnlyWithTheLastCopy)
{
    EXPECT_TRUE(forgetDerivedCache("abc", {}));
    EXPECT_TRUE(forgetDerivedCache("abc", {"def"}));
    // Hashes are matched without regard to case, so "ABC" still counts as a holder of "abc" and
    // the cache stays.
    EXPECT_FALSE(forgetDerivedCache("abc", {"def", "ABC"}));
}

TEST(ImportRules, TellsSafeIdsAndItemPaths)
{
    // An id is exactly twelve lower-case hex digits. It becomes a folder name under items, so
    // upper case, a wrong length, a "g" or a climbing path must all fail.
    EXPECT_TRUE(isLibraryID("3f9a0c1b2d4e"));
    for (const char* id : {"3F9A0C1B2D4E", "abc", "3f9a0c1b2d4e0", "3f9a0c1b2d4g", "../../../..", ""})
        EXPECT_FALSE(isLibraryID(id)) << id;

    const QString id = "3f9a0c1b2d4e";
    struct Case
    {
        const char* path;
        bool safe;
    };
    // Both slashes separate, and a doubled one inside the path is harmless, but a leading one
    // makes the path absolute and fails. After "items" and this very id at least one more
    // component must follow, and a "." or ".." fails even where the path would end up back inside
    // the folder.
    const Case cases[] = {
        {"items/3f9a0c1b2d4e/sea.mp4", true},
        {"items/3f9a0c1b2d4e/index.html", true},
        {"items\\3f9a0c1b2d4e\\sea.mp4", true},
        {"items/3f9a0c1b2d4e//sea.mp4", true},
        {"items/3f9a0c1b2d4e/sub/page.html", true},
        {"items/3f9a0c1b2d4e", false},
        {"items/3f9a0c1b2d4e/", false},
        {"items/000000000000/sea.mp4", false},
        {"items/3f9a0c1b2d4e/../000000000000/sea.mp4", false},
        {"items/3f9a0c1b2d4e/..\\..\\..\\etc\\passwd", false},
        {"items/3f9a0c1b2d4e/./sea.mp4", false},
        {"/items/3f9a0c1b2d4e/sea.mp4", false},
        {"\\items\\3f9a0c1b2d4e\\sea.mp4", false},
        {"/etc/passwd", false},
        {"thumbs/3f9a0c1b2d4e.jpg", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isItemPath(id, c.path), c.safe) << c.path;
    // The path agrees with the id here, so only the id's own form can make this fail.
    EXPECT_FALSE(isItemPath("ABC", "items/ABC/sea.mp4"));
}

// The ceilings every road that reads a picture holds to: an animation by its canvas and length, a still
// by what its reader must decode at the least.
TEST(ImportRules, RefusesAPictureOnlyPastWhatAnyScreenCouldShow)
{
    struct Case
    {
        const char* name;
        PictureHeader header;
        std::optional<QString> refusal;
    };
    // At four bytes a pixel, 8000 by 8000 is 256,000,000 bytes, about 244 MB of 1,048,576 bytes,
    // and passes as a still though the same canvas is refused as an animation. The progressive
    // figure is 12000 by 9008, the height rounded up to blocks of 16 rows, times 1.5 samples of
    // two bytes: 324,288,000.
    const QList<Case> cases = {
        {"8K animation", {{7680, 4320}, 2, true, 1}, std::nullopt},
        {"animation past 8K",
         {{8000, 8000}, 2, true, 1},
         "its frames of 8000\u00d78000 pixels are larger than any screen shows (7680\u00d74320 at most)"},
        {"as many frames as allowed", {{1, 1}, 10000, true, 1}, std::nullopt},
        {"one frame too many", {{1, 1}, 10001, true, 1}, "it has more than 10,000 frames"},
        // A camera's photo: libjpeg decodes it an eighth a side for a screen.
        {"108-megapixel JPEG", {{12000, 9000}, 1, false, 8}, std::nullopt},
        // Decoded whole: 432 MB.
        {"108-megapixel PNG",
         {{12000, 9000}, 1, false, 1},
         "its 12000\u00d79000 pixels take more memory to decode than one picture may (256 MB)"},
        {"still GIF of 8000 x 8000 (244 MB)", {{8000, 8000}, 1, false, 1}, std::nullopt},
        // A progressive photo's coefficients are held whatever size it decodes to: 324 MB sampled 4:2:0.
        {"108-megapixel progressive JPEG",
         {{12000, 9000}, 1, false, 8, 324288000},
         "its 12000\u00d79000 pixels, stored progressively, take more memory to decode than one picture may "
         "(256 MB)"},
        {"24-megapixel progressive JPEG (72 MB)", {{6000, 4000}, 1, false, 8, 72000000}, std::nullopt},
        {"no size told", {{}, 1, false, 1}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pictureRefusal(c.header), c.refusal) << c.name;
        // The import asks the same question through the one answer to what a file is.
        FirstLook look;
        // These values refuse nothing by themselves, as the rows expecting nullopt show, so a
        // refusal here comes from the header alone.
        look.entry = FirstLook::Entry::file;
        look.bytes = 100;
        look.measured = QSize(1, 1);
        look.picture = c.header;
        EXPECT_EQ(whatItIs("/p/picture.gif", look).refusal, c.refusal) << c.name;
    }
}

// Refused files are said in one sentence: each reason once, with every file it refused named before it.
TEST(ImportRules, SaysRefusedFilesOncePerReasonNamingEveryFile)
{
    const QString avi = QStringLiteral("this computer cannot play .avi videos; convert it to MP4 first");
    const QString text = QStringLiteral("'.txt' is not a supported wallpaper type");
    QList<std::pair<QString, QString>> eight;
    // Eight names make sure a long list is written out in full rather than cut short.
    for (int i = 1; i <= 8; ++i)
        eight.append({QStringLiteral("clip %1.avi").arg(i), avi});
    const struct
    {
        const char* name;
        QList<std::pair<QString, QString>> refusals;
        QString sentence;
    } cases[] = {
        {"none", {}, ""},
        {"one", {{"a.avi", avi}}, "a.avi: " + avi},
        {"two of one reason", {{"a.avi", avi}, {"b.avi", avi}}, "a.avi and b.avi: " + avi},
        {"eight of one reason", eight,
         "clip 1.avi, clip 2.avi, clip 3.avi, clip 4.avi, "
         "clip 5.avi, clip 6.avi, clip 7.avi and clip 8.avi: " +
             avi},
        {"reasons in the order they came, files kept with theirs",
         {{"a.avi", avi}, {"notes.txt", text}, {"b.avi", avi}},
         "a.avi and b.avi: " + avi + "; notes.txt: " + text},
    };
    // Reasons stand in the order they first came, so b.avi, refused last, joins a.avi ahead of
    // notes.txt. No refusals give an empty sentence.
    for (const auto& c : cases)
        EXPECT_EQ(refusedFiles(c.refusals), c.sentence) << c.name;
}
