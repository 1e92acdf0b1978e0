/*
 * Checks how sign-ins are found in the cookie stores of the installed browsers, and how the
 * downloader is told to use them. Each test lays fixture stores out in a temporary home folder,
 * just as the browsers would. `look` answers for one browser with the first signed-in profile,
 * `find` goes through a list of browsers, and planSignIn turns the answer into downloader
 * arguments or a refusal. The stores belong to the user, so they are read from copies and have to
 * stay unchanged. Damaged files have to give a partial or empty answer instead of a failure.
 */
#include "Import/BrowserSignIns.h"
#include "Import/SignInPlan.h"
#include "Processes/WorkFolder.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace tavimora {
namespace {

using Kind = BrowserSignIns::LookKind;

QString fixture(const QString& name)
{
    return QStringLiteral(TAVIMORA_SOURCE_DIR "/Tests/Fixtures/cookies/") + name;
}

// Copies the write-ahead log along with the store when the fixture has one, as recent rows may
// exist only there. QFile::copy does not overwrite, so a place can be filled only once.
void place(const test::TempFolder& home, const QString& name, const QString& at)
{
    QDir().mkpath(QFileInfo(home.file(at)).absolutePath());
    ASSERT_TRUE(QFile::copy(fixture(name), home.file(at)));
    if (QFile::exists(fixture(name) + "-wal"))
        ASSERT_TRUE(QFile::copy(fixture(name) + "-wal", home.file(at) + "-wal"));
}

// A fixed instant, handed to each look, keeps the answers from changing with the day the tests
// run.
const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);

TEST(BrowserSignIns, ReadsFirefoxProfilesDefaultReleaseFirstAndTheWal)
{
    test::TempFolder home;
    // Firefox is looked for under the home folder and the Chromium browsers under the config
    // folder, hence the two paths.
    const BrowserSignIns browsers(home.path(), home.file(".config"));
    EXPECT_EQ(browsers.look("firefox", kNow).kind, Kind::notInstalled);

    place(home, "firefox-signed-out.sqlite", ".mozilla/firefox/a.default/cookies.sqlite");
    // A folder without a cookie store is not a profile and does not disturb the answer.
    QDir().mkpath(home.file(".mozilla/firefox/Crash Reports"));
    EXPECT_EQ(browsers.look("firefox", kNow), (BrowserSignIns::Look{Kind::notSignedIn, {}}));

    // The sign-in of this store is only in its write-ahead log: a copy without it would say signed out.
    place(home, "firefox-wal.sqlite", ".mozilla/firefox/z.default-release/cookies.sqlite");
    // This profile is signed in too and sorts before z.default-release, so only the preference for
    // the default-release profile explains the next answer.
    place(home, "firefox-signed-in.sqlite", ".mozilla/firefox/b.other/cookies.sqlite");
    EXPECT_EQ(browsers.look("firefox", kNow), (BrowserSignIns::Look{Kind::signedIn, "z.default-release"}));

    // Only copies were opened: SQLite opening the WAL store itself would have made its "-shm" beside
    // it, and closing it would have folded the log into the store and removed it.
    const QString walStore = home.file(".mozilla/firefox/z.default-release/cookies.sqlite");
    EXPECT_FALSE(QFile::exists(walStore + "-shm"));
    EXPECT_EQ(test::readAll(walStore), test::readAll(fixture("firefox-wal.sqlite")));
    EXPECT_EQ(test::readAll(walStore + "-wal"), test::readAll(fixture("firefox-wal.sqlite-wal")));

    // Without its log the preferred profile is signed out, and the search moves on to the next one
    // that is signed in.
    QFile::remove(walStore + "-wal");
    EXPECT_EQ(browsers.look("firefox", kNow), (BrowserSignIns::Look{Kind::signedIn, "b.other"}));
    EXPECT_EQ(test::readAll(home.file(".mozilla/firefox/b.other/cookies.sqlite")),
              test::readAll(fixture("firefox-signed-in.sqlite")));

    // No copy is left behind in the private folder the copies are made in, wherever that is.
    const Result<QString> copies = WorkFolder::placeFolder(WorkFolder::Place::small);
    ASSERT_TRUE(copies) << copies.error().toStdString();
    ASSERT_TRUE(QFileInfo(*copies).isDir());
    // The prefix limits the search to cookie copies, since the folder may hold other work.
    const QStringList leftovers =
        QDir(*copies).entryList({WorkFolder::kCookiesPrefix + "*"}, QDir::AllEntries | QDir::NoDotAndDotDot);
    EXPECT_TRUE(leftovers.isEmpty()) << leftovers.join(' ').toStdString();
}

TEST(BrowserSignIns, ReadsChromiumProfilesInTheirOrder)
{
    test::TempFolder home;
    const BrowserSignIns browsers(home.path(), home.file(".config"));
    const QString chrome = home.file(".config/google-chrome");
    // The browser's folder alone does not count as an installation; a store has to exist.
    QDir().mkpath(chrome);
    EXPECT_EQ(browsers.look("chrome", kNow).kind, Kind::notInstalled);

    home.write(".config/google-chrome/Local State",
               R"({"profile": {"last_used": "Profile 2", "info_cache": {"Profile 2": {}, "Default": {}}}})");
    // The profile used last comes first, then the others listed, and the empty name stands for the
    // browser's own folder.
    EXPECT_EQ(BrowserSignIns::chromiumProfiles(chrome), (QStringList{"Profile 2", "Default", ""}));
    place(home, "chrome-signed-out.sqlite", ".config/google-chrome/Default/Cookies");
    EXPECT_EQ(browsers.look("chrome", kNow), (BrowserSignIns::Look{Kind::notSignedIn, {}}));
    // The store may lie in the profile itself, as for Default above, or in its Network folder.
    place(home, "chrome-signed-in.sqlite", ".config/google-chrome/Profile 2/Network/Cookies");
    EXPECT_EQ(browsers.look("chrome", kNow), (BrowserSignIns::Look{Kind::signedIn, "Profile 2"}));

    // Without a profile list the folders are looked at; the browser's own folder counts last, unnamed.
    const QString brave = home.file(".config/BraveSoftware/Brave-Browser");
    QDir().mkpath(brave + "/Profile 1");
    QDir().mkpath(brave + "/Other");
    // Default is listed although its folder does not exist, and Other is left out because its name
    // is not that of a profile.
    EXPECT_EQ(BrowserSignIns::chromiumProfiles(brave), (QStringList{"Default", "Profile 1", ""}));
    EXPECT_EQ(browsers.look("brave", kNow).kind, Kind::notInstalled);
    // A sign-in in the browser's own folder is reported without a profile name.
    place(home, "chrome-signed-in.sqlite", ".config/BraveSoftware/Brave-Browser/Cookies");
    EXPECT_EQ(browsers.look("brave", kNow), (BrowserSignIns::Look{Kind::signedIn, std::nullopt}));

    // A store that cannot be read is still a store: the browser is there, not signed in.
    home.write(".config/microsoft-edge/Default/Cookies", "not a database");
    EXPECT_EQ(browsers.look("edge", kNow).kind, Kind::notSignedIn);

    // A profile name that would lead out of the browser's folder is not followed.
    home.write(".config/vivaldi/Local State", R"({"profile": {"last_used": "../google-chrome/Profile 2"}})");
    EXPECT_EQ(BrowserSignIns::chromiumProfiles(home.file(".config/vivaldi")), (QStringList{"Default", ""}));
}

// A Chromium store of `rows` cookies on the video site, the first a sign-in, each with a long value so they
// fill many pages; its last page is then overwritten as a torn write would leave it.
void writeStoreDamagedAtItsEnd(const QString& path, int rows)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    // The transaction opened here spans all the inserts, so SQLite writes to disk once, at COMMIT,
    // and not for every row.
    const char* setup = "CREATE TABLE cookies (creation_utc INTEGER NOT NULL, host_key TEXT NOT NULL,"
                        " name TEXT NOT NULL, value TEXT NOT NULL, path TEXT NOT NULL,"
                        " expires_utc INTEGER NOT NULL, has_expires INTEGER NOT NULL DEFAULT 1);"
                        "BEGIN;";
    ASSERT_EQ(sqlite3_exec(db, setup, nullptr, nullptr, nullptr), SQLITE_OK);
    // Only row 0 is a sign-in, so it lies in the early pages, far from the damage. The two zeros
    // at the end make each a cookie without an expiry date.
    for (int i = 0; i < rows; ++i) {
        const QByteArray insert =
            QStringLiteral("INSERT INTO cookies VALUES (%1, '.youtube.com', '%2', '%3', "
                           "'/', 0, 0)")
                .arg(i)
                .arg(i == 0 ? QStringLiteral("SID") : QStringLiteral("PREF%1").arg(i))
                .arg(QString(200, u'v'))
                .toUtf8();
        ASSERT_EQ(sqlite3_exec(db, insert.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ASSERT_EQ(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
    // The connection has to be closed before the file is changed underneath it.
    sqlite3_close(db);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    constexpr qint64 kPage = 4096; // SQLite's default page size
    // More than eight pages means that the last one holds later rows and not the table's first
    // ones.
    ASSERT_GT(file.size(), 8 * kPage);
    ASSERT_TRUE(file.seek(file.size() - kPage));
    // 0xff is not a valid type for an SQLite page, so reading this one fails as corrupt.
    ASSERT_EQ(file.write(QByteArray(kPage, '\xff')), kPage);
}

TEST(BrowserSignIns, AStoreDamagedAtItsEndStillAnswersWithTheRowsBeforeTheDamage)
{
    test::TempFolder home;
    const BrowserSignIns browsers(home.path(), home.file(".config"));
    const QString store = home.file(".config/google-chrome/Default/Cookies");
    constexpr int kRows = 400;
    // An ASSERT inside the helper only leaves the helper; this wrapper stops the test as well.
    ASSERT_NO_FATAL_FAILURE(writeStoreDamagedAtItsEnd(store, kRows));

    // The query fails partway, yet hands back the rows it had read up to then.
    const auto rows =
        BrowserSignIns::query(store, "SELECT name FROM cookies WHERE host_key LIKE ?1", "%youtube.com");
    ASSERT_TRUE(rows);
    // The read did reach the damage: the rows on the last page are not there.
    EXPECT_GT(rows->size(), 1);
    EXPECT_LT(rows->size(), kRows);
    EXPECT_EQ(rows->value(0), QStringList{"SID"});

    EXPECT_EQ(browsers.look("chrome", kNow), (BrowserSignIns::Look{Kind::signedIn, "Default"}));
    // Firefox is not installed here, so the search goes on to Chrome and accepts the damaged
    // store.
    EXPECT_EQ(browsers.find({"firefox", "chrome"}, kNow).found, (BrowserSignIns::Found{"chrome", "Default"}));
}

TEST(BrowserSignIns, SafariIsNotHereAndFindTakesTheFirstSignedIn)
{
    test::TempFolder home;
    const BrowserSignIns browsers(home.path(), home.file(".config"));
    EXPECT_EQ(browsers.look("safari", kNow).kind, Kind::notInstalled);
    // Browser names are matched exactly, capitals included.
    EXPECT_EQ(browsers.look("Firefox", kNow).kind, Kind::notInstalled);
    EXPECT_EQ(browsers.find(VideoImport::signInBrowsersOffered(), kNow), BrowserSignIns::FindResult{});

    place(home, "chrome-signed-out.sqlite", ".config/google-chrome/Default/Cookies");
    place(home, "firefox-signed-in.sqlite", ".mozilla/firefox/p.default/cookies.sqlite");
    // Edge keeps its cookies in the Chromium format, so the Chrome fixture serves for it.
    place(home, "chrome-signed-in.sqlite", ".config/microsoft-edge/Default/Cookies");
    // The caller's order decides: Safari is not installed, Chrome is signed out, Firefox is the
    // first one signed in, and Edge is no longer needed although it is signed in too.
    const BrowserSignIns::FindResult found = browsers.find({"safari", "chrome", "firefox", "edge"}, kNow);
    EXPECT_EQ(found.found, (BrowserSignIns::Found{"firefox", "p.default"}));
    EXPECT_FALSE(found.safariHidden);
}

// Builds a Safari cookie file with one inner list for each page and one host for each cookie. The
// file header is big-endian: "cook", the page count and the size of each page. The pages are
// little-endian: a count at byte 4, then the record offsets, then the records. With
// breakHostOffset the first record of each page points far past the end.
QByteArray safariFile(const QList<QList<QByteArray>>& pages, bool breakHostOffset = false)
{
    QByteArray body;
    QList<quint32> sizes;
    for (const QList<QByteArray>& page : pages) {
        QByteArray bytes(8 + 4 * page.size(), '\0');
        qToLittleEndian<quint32>(quint32(page.size()), bytes.data() + 4);
        for (int i = 0; i < page.size(); ++i) {
            // A record starts with 48 fixed bytes, with the host's offset at 16, the name's at 20
            // and the expiry at 40. The texts follow, each ended by a null, so the host starts at
            // 48.
            QByteArray record(48, '\0');
            const QByteArray host = page[i] + QByteArray(1, '\0');
            qToLittleEndian<quint32>(breakHostOffset && i == 0 ? 100000 : 48, record.data() + 16);
            qToLittleEndian<quint32>(quint32(48 + host.size()), record.data() + 20);
            const double expires = 100.0;
            std::memcpy(record.data() + 40, &expires, 8);
            // The offset is taken before the record is appended, so it is the place where the
            // record will start.
            qToLittleEndian<quint32>(quint32(bytes.size()), bytes.data() + 8 + 4 * i);
            // A length of 4 takes in the null that ends the name.
            bytes += record + host + QByteArray("SID", 4);
        }
        sizes << quint32(bytes.size());
        body += bytes;
    }
    QByteArray file("cook");
    file.resize(8 + 4 * pages.size());
    qToBigEndian<quint32>(quint32(pages.size()), file.data() + 4);
    // The sizes are known only once the pages are built, so the header is filled in afterwards and
    // put in front of them.
    for (int i = 0; i < sizes.size(); ++i)
        qToBigEndian<quint32>(sizes[i], file.data() + 8 + 4 * i);
    return file + body;
}

TEST(BrowserSignIns, ParsesSafariCookieFilesDefensively)
{
    const auto cookies =
        BrowserSignIns::parseBinaryCookies(safariFile({{".youtube.com"}, {"a.com", "b.com"}}));
    ASSERT_TRUE(cookies);
    ASSERT_EQ(cookies->size(), 3);
    // Safari counts from 1 January 2001, which is 978,307,200 in Unix seconds; the 100 written in
    // the record makes 978,307,300.
    EXPECT_EQ(cookies->at(0), (BrowserCookie{".youtube.com", "SID", 978307300.0}));
    EXPECT_EQ(cookies->at(2).host, "b.com");

    // A record whose text lies past the end is skipped; the others of its page are read.
    const auto skipped = BrowserSignIns::parseBinaryCookies(safariFile({{"a.com", "b.com"}}, true));
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->size(), 1);

    // A count this large is refused before anything relies on it; the page sizes it promises are
    // not there.
    QByteArray tooMany("cook\0\x01\x86\xa0", 8); // 100,000 pages
    EXPECT_EQ(BrowserSignIns::parseBinaryCookies(tooMany), std::nullopt);
    // Too short to hold the whole page count.
    EXPECT_EQ(BrowserSignIns::parseBinaryCookies("cook\0\0\0"), std::nullopt);
    // Long enough and with no pages, so only the wrong opening letters can be the reason for
    // refusing it.
    EXPECT_EQ(BrowserSignIns::parseBinaryCookies(QByteArray("kooc\0\0\0\0", 8)), std::nullopt);
    QByteArray shortTable = safariFile({{"a.com"}});
    qToBigEndian<quint32>(2, shortTable.data() + 4); // a second page whose size entry is not there
    // Twelve bytes are the 8 of the header and a single size entry.
    shortTable.truncate(12);
    EXPECT_EQ(BrowserSignIns::parseBinaryCookies(shortTable), std::nullopt);
    QByteArray cutTable = safariFile({{"a.com"}});
    // The page starts at byte 12, after the header and one size entry, and its cookie count lies 4
    // bytes in.
    qToLittleEndian<quint32>(50, cutTable.data() + 12 + 4); // 50 cookie offsets, the table runs out
    EXPECT_EQ(BrowserSignIns::parseBinaryCookies(cutTable), std::nullopt);
}

TEST(SignInPlan, LooksAtTheStoresOnlyForYouTube)
{
    test::TempFolder home;
    const BrowserSignIns browsers(home.path(), home.file(".config"));
    const QString youTube = "ERROR: [youtube] abc: Sign in to confirm you're not a bot";
    const QString vimeo = "ERROR: [vimeo] 1: login required";
    // These arguments follow the browser choice in each plan that goes ahead.
    const QStringList tail{"--extractor-args", "youtube:player_client=default,web_safari"};

    EXPECT_EQ(planSignIn("auto", browsers, youTube), SignInPlan::refuse(VideoImport::noneSignedIn(false)));
    // For another site the YouTube sign-ins prove nothing, so auto does not pick a browser and
    // explains the downloader's error instead.
    EXPECT_EQ(planSignIn("auto", browsers, vimeo), SignInPlan::refuse(VideoImport::explain(vimeo)));
    // Not installed: the downloader is left to try the browser itself.
    EXPECT_EQ(planSignIn("brave", browsers, youTube),
              SignInPlan::use({"brave", QStringList{"--cookies-from-browser", "brave"} + tail}));
    EXPECT_EQ(planSignIn("safari", browsers, youTube),
              SignInPlan::use({"safari", QStringList{"--cookies-from-browser", "safari"} + tail}));

    place(home, "chrome-signed-out.sqlite", ".config/google-chrome/Default/Cookies");
    // A store that can be read and shows no sign-in is a reason to refuse, unlike a browser that
    // was not found.
    EXPECT_EQ(planSignIn("chrome", browsers, youTube),
              SignInPlan::refuse(
                  "Chrome is not signed in to YouTube. Sign in at youtube.com in Chrome, then try again."));
    // The same signed-out store does not matter for another site, and the browser is used as
    // chosen.
    EXPECT_EQ(planSignIn("chrome", browsers, vimeo),
              SignInPlan::use({"chrome", QStringList{"--cookies-from-browser", "chrome"} + tail}));
    // The site's name has to match as a whole; YouTubeX is some other site, so no store is
    // consulted.
    EXPECT_EQ(planSignIn("chrome", browsers, "ERROR: [YouTubeX] x"),
              SignInPlan::use({"chrome", QStringList{"--cookies-from-browser", "chrome"} + tail}));

    place(home, "chrome-signed-in.sqlite", ".config/google-chrome/Profile 1/Cookies");
    // The profile that holds the sign-in is added after a colon; without it the downloader would
    // choose a profile by itself.
    EXPECT_EQ(planSignIn("auto", browsers, youTube),
              SignInPlan::use({"chrome", QStringList{"--cookies-from-browser", "chrome:Profile 1"} + tail}));
    EXPECT_EQ(planSignIn("chrome", browsers, youTube),
              SignInPlan::use({"chrome", QStringList{"--cookies-from-browser", "chrome:Profile 1"} + tail}));
}

}
}
