/*
 * Checks which log entries are old enough to expire and how log and bundle names are stamped with
 * local time. Expiry gets the current time as an argument, so those cases run against fixed
 * moments. The naming tests pass a zone, or change the process's TZ to exercise the default one.
 * Process-wide settings, the default QLocale and TZ, are put back before each test ends.
 */
#include "Diagnostics/DiagnosticNames.h"
#include "Diagnostics/LogRetention.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QTimeZone>

#include <ctime>
#include <limits>

using namespace tavimora;

TEST(LogRetention, ExpiresStrictlyBeforeTheCutoff)
{
    const QDateTime now(QDate(2026, 3, 29), QTime(12, 0), Qt::UTC);
    const QList<LogRetention::Entry> files{
        {"six-days-23h", now.addSecs(-(6 * 86400 + 23 * 3600))},
        {"seven-days-1s", now.addSecs(-(7 * 86400 + 1))},
        {"exactly-seven", now.addSecs(-7 * 86400)},
        {"a-year", now.addDays(-365)},
        {"future", now.addSecs(60)},
        {"just-before-now", now.addMSecs(-1)},
    };
    // An entry exactly seven days old stays, one second more and it goes. The result keeps the
    // input order.
    EXPECT_EQ(LogRetention::expired(files, LogRetention::keepDays, now),
              (QStringList{"seven-days-1s", "a-year"}));
    // Zero days puts the cutoff at now itself: an entry one millisecond old expires, the future
    // one stays.
    EXPECT_EQ(LogRetention::expired(files, 0, now),
              (QStringList{"six-days-23h", "seven-days-1s", "exactly-seven", "a-year", "just-before-now"}));
    EXPECT_TRUE(LogRetention::expired(files, -1, now).isEmpty());
    // This many days cannot be turned into seconds within 64 bits; the answer must be an empty
    // list, not a wrapped cutoff that expires files.
    EXPECT_TRUE(LogRetention::expired(files, std::numeric_limits<qint64>::max(), now).isEmpty());
}

TEST(LogRetention, DaysAreFixedLengthNotCalendarDays)
{
    // Across the spring clock change in Berlin a calendar week is an hour shorter than 7 × 86400 s.
    const QTimeZone berlin("Europe/Berlin");
    const QDateTime now(QDate(2026, 3, 30), QTime(12, 0), berlin);
    const QDateTime calendarWeekAgo(QDate(2026, 3, 23), QTime(12, 0), berlin);
    EXPECT_EQ(now.toSecsSinceEpoch() - calendarWeekAgo.toSecsSinceEpoch(), 7 * 86400 - 3600);
    // Half an hour before the calendar week: still inside seven fixed-length days.
    EXPECT_TRUE(LogRetention::expired({{"a", calendarWeekAgo.addSecs(-1800)}}, 7, now).isEmpty());
    // The calendar week is 7 × 86400 - 3600 s, so 3601 s more makes seven days and one second.
    EXPECT_EQ(LogRetention::expired({{"b", calendarWeekAgo.addSecs(-3601)}}, 7, now), QStringList{"b"});
}

TEST(DiagnosticNames, NamesFollowTheLocalWallClock)
{
    const QTimeZone zone("Asia/Tokyo"); // UTC+9, no daylight saving
    const QDateTime beforeMidnight(QDate(2026, 12, 14), QTime(23, 59, 59, 999), zone);
    const QDateTime afterMidnight(QDate(2026, 12, 15), QTime(0, 0), zone);
    EXPECT_EQ(DiagnosticNames::logFile("app", beforeMidnight, zone), "tavimora-app-20261214.log");
    EXPECT_EQ(DiagnosticNames::logFile("app", afterMidnight, zone), "tavimora-app-20261215.log");
    // The same moments in UTC are both on the 14th: the zone decides the day.
    EXPECT_EQ(DiagnosticNames::logFile("app", afterMidnight, QTimeZone::utc()), "tavimora-app-20261214.log");
    // Single digits are padded with zeros: 3:04:05 becomes 030405, which keeps the names in time
    // order when sorted as text.
    EXPECT_EQ(DiagnosticNames::bundle(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), zone), zone),
              "tavimora-diagnostics-20260102-030405.zip");
}

TEST(DiagnosticNames, DigitsStayWesternWhateverTheLocale)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    const QDateTime at(QDate(2026, 12, 14), QTime(9, 8, 7), QTimeZone::utc());
    const QString log = DiagnosticNames::logFile("app", at, QTimeZone::utc());
    const QString zip = DiagnosticNames::bundle(at, QTimeZone::utc());
    // Put back only after both names are made, as they must be formed under the Arabic default.
    QLocale::setDefault(saved);
    EXPECT_EQ(log, "tavimora-app-20261214.log");
    EXPECT_EQ(zip, "tavimora-diagnostics-20261214-090807.zip");
}

TEST(DiagnosticNames, DefaultZoneIsTheSystemZone)
{
    // The system's zone set to one whose date differs from UTC's at these moments.
    struct Case
    {
        const char* zone;
        QDateTime at;
        QString log;
        QString bundle;
    };
    // Tokyo: 23:30 UTC + 9 h is 08:30 on the 15th. Los Angeles in December: 03:00 UTC - 8 h is
    // 19:00 on the 14th.
    const Case cases[] = {
        {"Asia/Tokyo", QDateTime(QDate(2026, 12, 14), QTime(23, 30), QTimeZone::utc()),
         "tavimora-app-20261215.log", "tavimora-diagnostics-20261215-083000.zip"},
        {"America/Los_Angeles", QDateTime(QDate(2026, 12, 15), QTime(3, 0), QTimeZone::utc()),
         "tavimora-app-20261214.log", "tavimora-diagnostics-20261214-190000.zip"},
    };
    const QByteArray before = qgetenv("TZ");
    // qgetenv returns an empty array for an unset variable as well as an empty one, so this flag
    // tells them apart when restoring.
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        qputenv("TZ", c.zone);
        // Makes the C library read the changed TZ again.
        tzset();
        EXPECT_EQ(DiagnosticNames::logFile("app", c.at), c.log);
        EXPECT_EQ(DiagnosticNames::bundle(c.at), c.bundle);
    }
    if (hadZone)
        qputenv("TZ", before);
    else
        qunsetenv("TZ");
    tzset();
}
