/*
 * Holds the rules for updating the downloader: when to look for a release, which version texts
 * count, how long a release must wait and whether a fetched program is acceptable. A version taken
 * from a release address is stored with the time it was first seen, and installableFrom() turns
 * that record into the moment the wait ends. The stamp and pending texts have matching writers and
 * readers, and parseVersion() is the common test for what is a version. Nothing is remembered
 * between calls, so callers pass in the current time and the stored texts.
 */
#include "Library/ToolUpdate.h"

#include <QDate>
#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>
#include <utility>
#include <limits>

namespace tavimora::ToolUpdate {

namespace {

int compare(const QList<int>& a, const QList<int>& b)
{
    const qsizetype n = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        // The shorter list is padded with zeros, so 2025.10.22 equals 2025.10.22.0 and is less
        // than 2025.10.22.1.
        const int x = i < a.size() ? a[i] : 0;
        const int y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

double secondsBetween(const QDateTime& from, const QDateTime& to)
{
    return double(from.msecsTo(to)) / 1000.0;
}

QDateTime plusSeconds(const QDateTime& when, double seconds)
{
    return when.addMSecs(qint64(std::llround(seconds * 1000.0)));
}

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == 0x0B || u == 0x0C || u == 0x85 || u == 0x2028 || u == 0x2029;
}

}

bool shouldCheck(bool enabled, const std::optional<QDateTime>& lastCheck, const QDateTime& now,
                 const QDateTime& started)
{
    if (!enabled)
        return false;
    // This comes before the look at the last check, so even an overdue check waits 300 seconds
    // after the start.
    if (secondsBetween(started, now) < startupDelay)
        return false;
    if (!lastCheck)
        return true;
    // A last check in the future means the clock was set back. Treating it as due avoids waiting
    // until the clock has caught up with it.
    if (*lastCheck > now)
        return true;
    return secondsBetween(*lastCheck, now) >= checkInterval;
}

std::optional<QList<int>> parseVersion(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // Empty pieces are kept so that "2025..22" or a trailing dot is refused below instead of being
    // closed up.
    const QStringList pieces = trimmed.split(u'.', Qt::KeepEmptyParts);
    if (pieces.size() < 3)
        return std::nullopt;
    QList<int> numbers;
    for (const QString& piece : pieces) {
        if (piece.isEmpty())
            return std::nullopt;
        qint64 value = 0;
        for (QChar c : piece) {
            if (c < u'0' || c > u'9')
                return std::nullopt;
            value = value * 10 + (c.unicode() - u'0');
            // Testing after each digit keeps the value small enough that the next multiplication
            // by ten fits 64 bits.
            if (value > std::numeric_limits<qint32>::max())
                return std::nullopt;
        }
        numbers.append(int(value));
    }
    return numbers;
}

bool isNewer(const std::optional<QString>& candidate, const std::optional<QString>& other)
{
    const auto a = parseVersion(candidate);
    if (!a)
        return false;
    const auto b = parseVersion(other);
    if (!b)
        return true;
    return compare(*a, *b) == 1;
}

bool preferUpdated(const std::optional<QString>& updatedVersion, const std::optional<QString>& bundledVersion)
{
    if (!parseVersion(updatedVersion))
        return false;
    // Equal versions are not newer, so a tie returns false.
    return isNewer(updatedVersion, bundledVersion);
}

// The tests run from size to exit code to output, and the first one that fails supplies the
// sentence. The exit code is judged before the text, so a failed run is refused even if it printed
// a version.
QString accept(qint64 bytes, int exitCode, const std::optional<QString>& versionOutput)
{
    if (bytes < minimumPlausibleBytes)
        return QStringLiteral("the download was %1 bytes, too small to be the downloader").arg(bytes);
    if (exitCode != 0)
        return QStringLiteral("the download does not run (exit code %1)").arg(exitCode);
    const QString output = versionOutput.value_or(QString()).trimmed();
    if (output.isEmpty())
        return QStringLiteral("the download ran but did not say what version it is");
    if (parseVersion(output))
        return {};
    return QStringLiteral("the download printed \"%1\" instead of a version").arg(output);
}

QString formatStamp(double t)
{
    // Rounding down rather than towards zero keeps the fraction positive before 1970: -0.25
    // becomes second -1 plus 0.75.
    const double s = std::floor(t);
    const qint64 micro = std::llround((t - s) * 1000000.0);
    // The seventh digit comes from multiplying microseconds by ten. A fraction such as 0.9999999
    // rounds to 1000000 microseconds, which would need eight digits, so it is capped at 9999999
    // instead of carrying into the seconds.
    const qint64 fraction = std::min<qint64>(micro * 10, 9999999);
    const QDateTime at = QDateTime::fromSecsSinceEpoch(qint64(s), QTimeZone::utc());
    const QDate d = at.date();
    const QTime tm = at.time();
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d.%07lldZ", d.year(), d.month(), d.day(), tm.hour(),
                             tm.minute(), tm.second(), static_cast<long long>(fraction));
}

QString formatStamp(const QDateTime& when)
{
    return formatStamp(double(when.toMSecsSinceEpoch()) / 1000.0);
}

std::optional<QDateTime> readStamp(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // Time, seconds, fraction and zone are all optional. A date alone means midnight, and a stamp
    // without a zone is read as UTC.
    static const QRegularExpression pattern(QStringLiteral(
        "^([0-9]{4})-([0-9]{2})-([0-9]{2})(?:[T ]([0-9]{2}):([0-9]{2})(?::([0-9]{2})(\\.[0-9]+)?)?)?\\s*"
        "(Z|[+-][0-9]{2}:?[0-9]{2})?$"));
    const auto m = pattern.match(trimmed);
    if (!m.hasMatch())
        return std::nullopt;
    const auto number = [&](int group) {
        return m.capturedLength(group) > 0 ? m.captured(group).toInt() : 0;
    };

    qint64 offset = 0;
    const QString zone = m.captured(8);
    if (!zone.isEmpty() && zone != u"Z") {
        QString digits = zone.mid(1);
        digits.remove(u':');
        // With the colon removed both zone spellings have four digits: "+02:30" becomes 0230, or
        // 9000 seconds.
        offset = digits.left(2).toInt() * 3600 + digits.right(2).toInt() * 60;
        if (zone.startsWith(u'-'))
            offset = -offset;
        if (std::abs(offset) > 18 * 3600)
            return std::nullopt;
    }
    const QDate day(number(1), number(2), number(3));
    if (!day.isValid())
        return std::nullopt;
    const qint64 clock = qint64(number(4)) * 3600 + number(5) * 60 + number(6);
    // The limit applies to the whole time of day, so 23:59:60 adds up to 86400 and is refused.
    if (clock >= 86400)
        return std::nullopt;
    double fraction = 0;
    if (m.capturedLength(7) > 0)
        fraction = QString(QStringLiteral("0") + m.captured(7)).toDouble();

    const QDateTime midnight(day, QTime(0, 0), QTimeZone::utc());
    // Subtracting the offset turns local time into UTC: 08:00+02:00 becomes 06:00. The fraction is
    // rounded to milliseconds, so finer digits written by formatStamp() do not survive reading,
    // and one that rounds up to 1000 carries into the next second.
    return midnight.addSecs(clock - offset).addMSecs(qint64(std::llround(fraction * 1000.0)));
}

std::optional<QString> version(const std::optional<QUrl>& latestUrl)
{
    if (!latestUrl)
        return std::nullopt;
    const QString path = latestUrl->path();
    QStringList components;
    if (path.startsWith(u'/'))
        components.append(QStringLiteral("/"));
    components.append(path.split(u'/', Qt::SkipEmptyParts));
    // The version must directly follow a "tag" component, as in "/releases/tag/2025.10.22". Empty
    // components were skipped, so a trailing slash does no harm.
    if (components.size() < 2 || components[components.size() - 2] != u"tag")
        return std::nullopt;
    const QString last = components.last();
    // Read as it stands, never trimmed: a blank or line break around it would reach the pending file and
    // the download addresses.
    if (!isPlainVersionText(last) || !parseVersion(last))
        return std::nullopt;
    return last;
}

bool isPlainVersionText(const QString& text)
{
    if (text.isEmpty() || text.size() > maximumVersionLength)
        return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const bool plain = (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') ||
                           u == u'.' || u == u'-' || u == u'+';
        if (!plain)
            return false;
    }
    return true;
}

std::optional<QString> checksum(const QString& sums, const QString& name)
{
    QString line;
    // Returns the digest if this line lists the wanted name, else nothing. Runs of blanks and tabs
    // separate fields and exactly two are required, so a name containing a blank cannot match.
    const auto consider = [&](const QString& text) -> std::optional<QString> {
        QStringList fields;
        QString field;
        for (QChar c : text) {
            if (c == u' ' || c == u'\t') {
                if (!field.isEmpty())
                    fields.append(std::exchange(field, QString()));
            } else {
                field.append(c);
            }
        }
        if (!field.isEmpty())
            fields.append(field);
        if (fields.size() != 2)
            return std::nullopt;
        QString listed = fields[1];
        // Checksum tools put an asterisk before the name of a file read in binary mode; it is not
        // part of the name.
        if (listed.startsWith(u'*'))
            listed.remove(0, 1);
        if (listed != name)
            return std::nullopt;
        const QString& digest = fields[0];
        if (digest.size() != 64)
            return std::nullopt;
        for (QChar c : digest) {
            if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
                return std::nullopt;
        }
        return digest.toLower();
    };
    for (QChar c : sums) {
        if (isLineBreak(c)) {
            // A line that names the file but has a malformed digest is passed over like any other,
            // and the search goes on. The empty line that a CR LF pair produces has no fields and
            // is skipped too.
            if (auto found = consider(line))
                return found;
            line.clear();
        } else {
            line.append(c);
        }
    }
    // The last line may end without a line break, so it still has to be looked at here.
    return consider(line);
}

QDateTime installableFrom(const QString& latest, const std::optional<Pending>& pending, const QDateTime& now)
{
    // The wait counts from the first sighting only for the same version. A different version, or a
    // first sighting in the future, starts the full 172800 seconds, two days, again from now.
    if (pending && pending->version == latest && pending->firstSeen <= now)
        return plusSeconds(pending->firstSeen, releaseAge);
    return plusSeconds(now, releaseAge);
}

QString formatPending(const QString& version, const QDateTime& firstSeen)
{
    // readPending() splits at the first space, so the version itself must not contain one.
    return version + u' ' + formatStamp(firstSeen) + u'\n';
}

std::optional<Pending> readPending(const std::optional<QString>& text)
{
    const QString trimmed = text.value_or(QString()).trimmed();
    const qsizetype space = trimmed.indexOf(u' ');
    // Trimming removed leading spaces, so this catches a text without any space, including an
    // absent or empty one.
    if (space <= 0)
        return std::nullopt;
    const QString first = trimmed.left(space);
    const QString rest = trimmed.mid(space + 1);
    if (rest.isEmpty() || !parseVersion(first))
        return std::nullopt;
    const auto seen = readStamp(rest);
    if (!seen)
        return std::nullopt;
    return Pending{first, *seen};
}

}
