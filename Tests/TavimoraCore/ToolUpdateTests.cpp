/*
 * Checks the rules for updating a downloaded tool: which version texts can be read and compared,
 * when to look for a release, how long a release waits, whether a trial run passes, and how the
 * records and the checksum list are read. The calls take the time, sizes, exit codes and texts as
 * arguments, so the cases need no clock or network. What one call writes another reads back:
 * formatStamp feeds readStamp, and formatPending feeds readPending, which yields the Pending that
 * installableFrom takes. Text that cannot be read comes back as an empty optional.
 */
#include "Library/ToolUpdate.h"

#include <gtest/gtest.h>

#include <QTimeZone>

using namespace tavimora;

namespace {

// Fixed to UTC so that the expected texts and instants do not depend on the time zone of the
// machine.
QDateTime at(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc());
}

// Absent text with its type spelled out, to set it apart from text that is present but empty.
std::optional<QString> none()
{
    return std::nullopt;
}

}

// A version is three or more numbers joined by dots. White space around it is dropped, and a
// leading zero has no meaning, so 01 reads as 1.
TEST(ToolUpdate, ReadsVersionsStrictly)
{
    EXPECT_EQ(ToolUpdate::parseVersion(QStringLiteral(" 2025.10.22\n")), (QList<int>{2025, 10, 22}));
    EXPECT_EQ(ToolUpdate::parseVersion(QStringLiteral("2025.01.02")), (QList<int>{2025, 1, 2}));
    EXPECT_EQ(ToolUpdate::parseVersion(QStringLiteral("2025.10.22.0.0"))->size(), 5);
    // The largest 32-bit signed integer still fits a part; one more is among the refused texts
    // below.
    EXPECT_EQ(ToolUpdate::parseVersion(QStringLiteral("2025.10.2147483647"))->last(), 2147483647);
    // Apart from the two blank texts, these show too few parts, an empty part, a suffix or prefix,
    // a part that overflows, a space inside, a sign and digits outside ASCII. The last one needs
    // fromUtf8, as its full-width digits do not exist in Latin-1.
    for (const char* bad :
         {"", "  ", "2025.10", "2025..22", "2025.10.22-dev", "v2025.10.22", "2025.10.2147483648",
          "2025.10.22.", "2025. 10.22", "+2025.10.22", "２０２５.10.22"})
        EXPECT_FALSE(ToolUpdate::parseVersion(QString::fromUtf8(bad))) << bad;
    EXPECT_FALSE(ToolUpdate::parseVersion(none()));
}

TEST(ToolUpdate, ComparesVersionsAsNumbers)
{
    const auto v = [](const char* text) { return std::optional<QString>(QString::fromLatin1(text)); };
    // A missing part counts as 0: 2025.10.22 ties with 2025.10.22.0, while a fourth part of 1
    // makes the version newer.
    EXPECT_TRUE(ToolUpdate::isNewer(v("2025.10.22.1"), v("2025.10.22")));
    EXPECT_FALSE(ToolUpdate::isNewer(v("2025.10.22"), v("2025.10.22.0")));
    // Compared as text, "10" would sort before "9" and October would lose to September.
    EXPECT_TRUE(ToolUpdate::isNewer(v("2025.10.1"), v("2025.9.30")));
    // An installed version that is absent or unreadable loses to a readable one. An unreadable
    // candidate is not newer, even when there is nothing to compare it with.
    EXPECT_TRUE(ToolUpdate::isNewer(v("2025.10.22"), none()));
    EXPECT_TRUE(ToolUpdate::isNewer(v("2025.10.22"), v("nightly")));
    EXPECT_FALSE(ToolUpdate::isNewer(none(), v("2025.10.22")));
    EXPECT_FALSE(ToolUpdate::isNewer(v("nightly"), none()));

    // The updated copy has to win outright: a tie, an older version or an unreadable one leaves it
    // unpreferred, while a readable version beats an absent or empty one.
    EXPECT_FALSE(ToolUpdate::preferUpdated(v("2025.10.22"), v("2025.10.22")));
    EXPECT_TRUE(ToolUpdate::preferUpdated(v("2025.10.22"), none()));
    EXPECT_TRUE(ToolUpdate::preferUpdated(v("2025.10.22"), v("")));
    EXPECT_FALSE(ToolUpdate::preferUpdated(v("nightly"), none()));
    EXPECT_FALSE(ToolUpdate::preferUpdated(none(), none()));
    EXPECT_FALSE(ToolUpdate::preferUpdated(v("2025.10.21"), v("2025.10.22")));
}

TEST(ToolUpdate, DecidesWhenALookIsDue)
{
    const QDateTime started = at(1'000'000);
    struct Case
    {
        bool enabled;
        // Written relative to `now` below; the loop moves it along with the moment the row is
        // asked about.
        std::optional<qint64> lastCheck; // seconds since epoch
        qint64 sinceStart;
        bool due;
    };
    const qint64 now = started.toSecsSinceEpoch() + 100'000;
    // A look is due when looks are enabled, 300 seconds have passed since the start and the last
    // look is 86,400 seconds (one day) old or more. 299 and 86,399 are each one second short. A
    // last look 60 seconds in the future, as after the clock was set back, does not hold the next
    // one up.
    const Case cases[] = {
        {false, std::nullopt, 100'000, false}, {false, now - 200'000, 100'000, false},
        {true, std::nullopt, 299, false},      {true, std::nullopt, 300, true},
        {true, now - 86'400, 100'000, true},   {true, now - 86'399, 100'000, false},
        {true, now + 60, 100'000, true},
    };
    for (const Case& c : cases) {
        const QDateTime when = started.addSecs(c.sinceStart);
        std::optional<QDateTime> last;
        // Keeps the row's distance between the last look and the moment asked about. With
        // sinceStart at 100,000, `when` equals `now` and the shift is zero.
        if (c.lastCheck)
            last = at(*c.lastCheck - now + when.toSecsSinceEpoch());
        EXPECT_EQ(ToolUpdate::shouldCheck(c.enabled, last, when, started), c.due)
            << c.enabled << " " << c.sinceStart << " " << (c.lastCheck ? *c.lastCheck - now : -1);
    }
}

// The wait is 172,800 seconds, 2 x 86,400, counted from the first sighting that was recorded for
// the same version.
TEST(ToolUpdate, NewReleasesWaitTwoDaysFromTheirFirstSighting)
{
    const QDateTime now = at(1'760'000'000);
    const QString v = QStringLiteral("2025.10.22");
    EXPECT_EQ(ToolUpdate::installableFrom(v, std::nullopt, now), now.addSecs(172800));
    // A record for another version says nothing about this one, so the wait starts now and not
    // three days ago.
    EXPECT_EQ(ToolUpdate::installableFrom(
                  v, ToolUpdate::Pending{QStringLiteral("2025.10.21"), now.addDays(-3)}, now),
              now.addSecs(172800));
    // A sighting in the future is not believed; counting from it would stretch the wait by those
    // 60 seconds.
    EXPECT_EQ(ToolUpdate::installableFrom(v, ToolUpdate::Pending{v, now.addSecs(60)}, now),
              now.addSecs(172800));
    // Seen three days ago plus two days of waiting gives yesterday: the answer may lie in the
    // past, which means the release can be installed already.
    EXPECT_EQ(ToolUpdate::installableFrom(v, ToolUpdate::Pending{v, now.addDays(-3)}, now), now.addDays(-1));
    // Text equality, not version equality.
    EXPECT_EQ(ToolUpdate::installableFrom(
                  v, ToolUpdate::Pending{QStringLiteral("2025.10.22.0"), now.addDays(-3)}, now),
              now.addSecs(172800));
}

// The answer is the reason for refusing the download, and an empty text when there is none. The
// size, the exit code and the printed version each have to pass.
TEST(ToolUpdate, JudgesATrialRun)
{
    const QString v = QStringLiteral("2025.10.22\n");
    // The limit is 1,000,000 bytes and is itself accepted, as the next check shows.
    EXPECT_EQ(ToolUpdate::accept(999999, 0, v),
              u"the download was 999999 bytes, too small to be the downloader");
    EXPECT_EQ(ToolUpdate::accept(1000000, 0, v), QString());
    EXPECT_EQ(ToolUpdate::accept(5000000, 1, v), u"the download does not run (exit code 1)");
    EXPECT_EQ(ToolUpdate::accept(5000000, -1, v), u"the download does not run (exit code -1)");
    // Output made only of white space counts the same as no output at all.
    EXPECT_EQ(ToolUpdate::accept(5000000, 0, QStringLiteral(" \n\r\n")),
              u"the download ran but did not say what version it is");
    EXPECT_EQ(ToolUpdate::accept(5000000, 0, std::nullopt),
              u"the download ran but did not say what version it is");
    // The output is quoted without its line end, so the message stays on one line.
    EXPECT_EQ(ToolUpdate::accept(5000000, 0, QStringLiteral("Error: x\n")),
              u"the download printed \"Error: x\" instead of a version");
}

TEST(ToolUpdate, WritesStamps)
{
    EXPECT_EQ(ToolUpdate::formatStamp(at(0)), u"1970-01-01T00:00:00.0000000Z");
    // The double form keeps microseconds, so the seventh digit is 0. Near this value neighbouring
    // doubles lie about 0.24 microseconds apart, too coarse for a true seventh digit.
    EXPECT_EQ(ToolUpdate::formatStamp(1761120930.123456), u"2025-10-22T08:15:30.1234560Z");
    // The fraction stops at .9999999 instead of carrying, so the seconds stay at 30 and do not
    // become 31.
    EXPECT_EQ(ToolUpdate::formatStamp(1761120930.0 + 0.9999996), u"2025-10-22T08:15:30.9999999Z");
    EXPECT_EQ(ToolUpdate::formatStamp(at(1761120930).addMSecs(250)), u"2025-10-22T08:15:30.2500000Z");

    // Every written stamp reads back as the same instant, 1970 to 2100.
    for (qint64 ms = 0; ms < 4'102'444'800'000; ms += 9'876'543'211) {
        // The step is about 114.3 days and no whole number of seconds, so the 416 instants differ
        // in time of day and in milliseconds as well as in date.
        const QDateTime when = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
        EXPECT_EQ(ToolUpdate::readStamp(ToolUpdate::formatStamp(when)), when) << ms;
    }
}

TEST(ToolUpdate, ReadsStampsInSeveralForms)
{
    // Midnight UTC: a text without an offset is read as UTC, and the expected instants are written
    // as distances from here.
    const QDateTime base(QDate(2025, 10, 22), QTime(0, 0), QTimeZone::utc());
    struct Case
    {
        const char* text;
        std::optional<QDateTime> expected;
    };
    // An offset is subtracted: 08:15:30.5+02:00 is 06:15:30.5 UTC, and 08:15:30-0530 is 13:45:30.
    // Minutes above 59 carry over, so 10:75 is 11:15 and an offset of +05:99 goes back 6 hours 39
    // minutes. Hour 24, second 60, an offset of 19 hours and dates not in the calendar are
    // refused. So are an hour without minutes, a fraction without seconds, and a lower-case t or
    // z.
    const Case cases[] = {
        {"2025-10-22", base},
        {"2025-10-22T08:15", base.addSecs(8 * 3600 + 15 * 60)},
        {"2025-10-22 08:15:30", base.addSecs(8 * 3600 + 15 * 60 + 30)},
        {"2025-10-22T08:15:30.5+02:00", base.addSecs(6 * 3600 + 15 * 60 + 30).addMSecs(500)},
        {"2025-10-22T08:15:30-0530", base.addSecs(13 * 3600 + 45 * 60 + 30)},
        {"2025-10-22 Z", base},
        {"  2025-10-22T10:75\n", base.addSecs(11 * 3600 + 15 * 60)},
        {"2025-10-22T00:00+05:99", base.addSecs(-(5 * 3600 + 99 * 60))},
        {"2024-02-29", QDateTime(QDate(2024, 2, 29), QTime(0, 0), QTimeZone::utc())},
        {"2025-10-22T08", std::nullopt},
        {"2025-10-22t08:15", std::nullopt},
        {"2025-10-22T08:15z", std::nullopt},
        {"2025-02-29", std::nullopt},
        {"2025-10-22T08:15.5", std::nullopt},
        {"22.10.2025", std::nullopt},
        {"2025-10-22T23:59:60", std::nullopt},
        {"2025-10-22T24:00", std::nullopt},
        {"2025-10-22T08:15+19:00", std::nullopt},
        {"2025-13-01", std::nullopt},
        {"", std::nullopt},
        {" \n", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToolUpdate::readStamp(QString::fromLatin1(c.text)), c.expected) << c.text;
    EXPECT_FALSE(ToolUpdate::readStamp(none()));
}

TEST(ToolUpdate, ReadsAndWritesThePendingRecord)
{
    const QDateTime seen = QDateTime(QDate(2025, 10, 22), QTime(8, 15, 30, 123), QTimeZone::utc());
    const QString text = ToolUpdate::formatPending(QStringLiteral("2025.10.22"), seen);
    // One line holds the version, a space and the stamp; the 123 milliseconds are padded to seven
    // digits.
    EXPECT_EQ(text, u"2025.10.22 2025-10-22T08:15:30.1230000Z\n");
    EXPECT_EQ(ToolUpdate::readPending(text), (ToolUpdate::Pending{QStringLiteral("2025.10.22"), seen}));
    // Several spaces between the two and a missing line end are accepted.
    EXPECT_EQ(ToolUpdate::readPending(QStringLiteral("2025.10.22   2025-10-22T08:15:30.1230000Z")),
              (ToolUpdate::Pending{QStringLiteral("2025.10.22"), seen}));
    // Both halves have to be readable: here the stamp is missing, the version is no version, the
    // stamp is no stamp, or the text is empty.
    for (const char* bad : {"2025.10.22", "latest 2025-10-22T08:15:30Z", "2025.10.22 soon", ""})
        EXPECT_FALSE(ToolUpdate::readPending(QString::fromLatin1(bad))) << bad;
    EXPECT_FALSE(ToolUpdate::readPending(std::nullopt));
}

TEST(ToolUpdate, FindsTheArchiveInTheChecksumList)
{
    // A digest is 64 hexadecimal digits, the length of a SHA-256.
    const QString digest(64, u'a');
    const QString upper(64, u'B');
    const QString name = QStringLiteral("yt-dlp_linux.zip");
    // Two spaces, a space with an asterisk, or a tab may stand between digest and name, and lines
    // may end in CR LF. The digest comes back in lower case, so it can be compared directly.
    EXPECT_EQ(ToolUpdate::checksum(digest + u"  " + name + u"\n", name), digest);
    EXPECT_EQ(ToolUpdate::checksum(upper + u" *" + name, name), upper.toLower());
    EXPECT_EQ(ToolUpdate::checksum(u"x\r\n" + digest + u"\t" + name + u"\r\n", name), digest);
    // Lines that do not qualify are skipped and the search goes on.
    const QString skipped = digest + u" " + name + u" extra\n" + QString(63, u'c') + u" " + name + u"\n" +
                            QString(64, u'd') + u" YT-DLP_LINUX.ZIP\n" + QString(64, u'g') + u" " + name +
                            u"\n";
    // The four lines fail in turn for a word after the name, a digest of 63 digits, a name in
    // other letter case, and a digest with g, which is not a hexadecimal digit.
    EXPECT_FALSE(ToolUpdate::checksum(skipped, name));
    EXPECT_EQ(ToolUpdate::checksum(skipped + QString(64, u'e') + u" " + name, name), QString(64, u'e'));
    EXPECT_FALSE(ToolUpdate::checksum(QString(), name));
}

TEST(ToolUpdate, ReadsTheVersionFromTheLatestAddress)
{
    struct Case
    {
        const char* url;
        std::optional<QString> expected;
    };
    // The version counts when it follows /tag/ in the path. %0A, %0D, %09, %20 and %00 stand for a
    // line feed, carriage return, tab, space and null character; parseVersion would drop white
    // space at the ends, so this reader has to be stricter than that.
    const Case cases[] = {
        {"https://example.org/yt-dlp/yt-dlp/releases/tag/2025.10.22", QStringLiteral("2025.10.22")},
        {"http://127.0.0.1:8080/tag/2025.10.22.1", QStringLiteral("2025.10.22.1")},
        {"https://example.org/yt-dlp/yt-dlp/releases/latest", std::nullopt},
        {"https://example.org/releases/tag/nightly", std::nullopt},
        {"https://example.org/2025.10.22", std::nullopt},
        {"https://example.org", std::nullopt},
        // Only a plain version: nothing around it that a trim would hide and an address would carry.
        {"https://example.org/releases/tag/%0A2026.2.1%0A", std::nullopt},
        {"https://example.org/releases/tag/2026.2.1%0A", std::nullopt},
        {"https://example.org/releases/tag/2026.2.1%0D", std::nullopt},
        {"https://example.org/releases/tag/2026.2.1%09", std::nullopt},
        {"https://example.org/releases/tag/%202026.2.1", std::nullopt},
        {"https://example.org/releases/tag/2026.2.1%00", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToolUpdate::version(QUrl(QString::fromLatin1(c.url))), c.expected) << c.url;
    EXPECT_FALSE(ToolUpdate::version(std::optional<QUrl>()));
}

TEST(ToolUpdate, APlainVersionTextHasOnlyLettersDigitsDotsHyphensAndPlusSigns)
{
    struct Case
    {
        QString text;
        bool plain;
    };
    // Sixty-four characters is the longest text allowed. Being plain does not make a text a
    // version: 64 ones pass here although they have no dots. The last row ends in an Arabic-Indic
    // digit, which Unicode counts as a digit but the rule does not.
    const Case cases[] = {
        {QStringLiteral("2026.2.1"), true},
        {QStringLiteral("2026.02.01-dev+build.7"), true},
        {QString(64, u'1'), true},
        {QString(65, u'1'), false},
        {QString(), false},
        {QStringLiteral("2026.2.1\n"), false},
        {QStringLiteral("2026.2.1\r"), false},
        {QStringLiteral("2026.2.1\t"), false},
        {QStringLiteral(" 2026.2.1"), false},
        {QStringLiteral("2026.2.1/x"), false},
        {QString::fromUtf8("2026.2.\u0661"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToolUpdate::isPlainVersionText(c.text), c.plain) << c.text.toStdString();
}
