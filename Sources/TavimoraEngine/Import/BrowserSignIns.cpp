/*
 * Finds out in which browser and profile the user is signed in to YouTube, from the host, name and
 * expiry of stored cookies; the SQL does not select cookie values. find asks look about each
 * browser in turn, and look goes to the Firefox or Chromium reader. Each reader walks the
 * profiles, has query run on a copy of the cookie store, turns the expiries into Unix seconds and
 * leaves the verdict to youTubeSignedIn. A store that cannot be read is passed over, and the
 * search goes on with the next profile.
 */
#include "Import/BrowserSignIns.h"

#include "Library/YouTubeLinks.h"
#include "Processes/WorkFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

namespace tavimora {

namespace {

// The readers take columns by position, so the order here must match the row indexes in
// lookFirefox and lookChromium.
const QString kFirefoxQuery = QStringLiteral("SELECT host, name, expiry FROM moz_cookies WHERE host LIKE ?1");
const QString kChromiumQuery =
    QStringLiteral("SELECT host_key, name, expires_utc, has_expires FROM cookies WHERE host_key LIKE ?1");

QString domainPattern()
{
    // The leading % lets any prefix match, so subdomains and hosts written with a leading dot are
    // found.
    return u'%' + YouTubeLinks::kDomain;
}

// The whole text must be a number; a text that is not counts as 0.
double strictNumber(const QString& text)
{
    if (text.isEmpty() || text.front().isSpace() || text.back().isSpace())
        return 0;
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0;
}

// Gives Unix seconds, or none for 0 and for text that is not a number. Values above 100000000000
// are taken as milliseconds: 1800000000000 becomes 1800000000, while 1800000000 stays as it is.
std::optional<double> firefoxExpiry(const QString& text)
{
    const double value = strictNumber(text);
    if (value == 0)
        return std::nullopt;
    return value > 100000000000.0 ? value / 1000 : value;
}

// Chromium counts microseconds from the start of 1601, and 11644473600 is the number of seconds
// from then to 1970. So 13390000000000000 becomes 13390000000 - 11644473600 = 1745526400. A cookie
// marked as having no expiry gives none, whatever its number says.
std::optional<double> chromiumExpiry(const QString& value, const QString& hasExpires)
{
    const double microseconds = strictNumber(value);
    if (hasExpires == u"0" || microseconds == 0)
        return std::nullopt;
    return microseconds / 1000000.0 - 11644473600.0;
}

// Reads four bytes without a bounds check, as littleEndian does; the caller must have made sure
// they are there.
quint32 bigEndian(const QByteArray& bytes, qsizetype at)
{
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData() + at);
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

quint32 littleEndian(const QByteArray& bytes, qsizetype at)
{
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData() + at);
    return quint32(p[3]) << 24 | quint32(p[2]) << 16 | quint32(p[1]) << 8 | quint32(p[0]);
}

bool fits(const QByteArray& bytes, quint64 at, quint64 length)
{
    // Subtracting instead of adding at and length avoids wrapping around on huge values. With 100
    // bytes, at 96 and length 8, only 4 are left and the answer is false.
    return at <= quint64(bytes.size()) && length <= quint64(bytes.size()) - at;
}

// None when the start lies outside the bytes or no NUL follows, so a text cut off by the end of
// the data is not returned.
std::optional<QString> cString(const QByteArray& bytes, quint64 at)
{
    if (at >= quint64(bytes.size()))
        return std::nullopt;
    const qsizetype end = bytes.indexOf('\0', qsizetype(at));
    if (end < 0)
        return std::nullopt;
    return QString::fromUtf8(bytes.constData() + at, end - qsizetype(at));
}

}

BrowserSignIns::BrowserSignIns(QString home, QString configHome)
    : m_home(std::move(home)), m_configHome(std::move(configHome))
{
    // A folder passed in wins over the environment. Only the Chromium family is looked up under
    // it; Firefox is looked up under the home folder.
    if (m_configHome.isEmpty()) {
        const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
        m_configHome =
            !xdg.isEmpty() && QDir::isAbsolutePath(xdg) ? xdg : m_home + QStringLiteral("/.config");
    }
}

// The browser names that look accepts for the Chromium family, each with its folder relative to
// the configuration folder.
const QMap<QString, QString>& BrowserSignIns::chromiumRoots()
{
    static const QMap<QString, QString> roots{
        {QStringLiteral("chrome"), QStringLiteral("google-chrome")},
        {QStringLiteral("edge"), QStringLiteral("microsoft-edge")},
        {QStringLiteral("brave"), QStringLiteral("BraveSoftware/Brave-Browser")},
        {QStringLiteral("chromium"), QStringLiteral("chromium")},
        {QStringLiteral("vivaldi"), QStringLiteral("vivaldi")},
        {QStringLiteral("opera"), QStringLiteral("opera")},
    };
    return roots;
}

BrowserSignIns::Look BrowserSignIns::look(const QString& browser, const QDateTime& now) const
{
    const double seconds = double(now.toMSecsSinceEpoch()) / 1000.0;
    // Safari keeps no cookie store on this system.
    if (browser == u"firefox")
        return lookFirefox(seconds);
    if (chromiumRoots().contains(browser))
        return lookChromium(m_configHome + u'/' + chromiumRoots().value(browser), seconds);
    return {};
}

BrowserSignIns::FindResult BrowserSignIns::find(const QStringList& browsers, const QDateTime& now) const
{
    FindResult result;
    // The order of the list is the order of preference, since the first browser with a sign-in
    // ends the search.
    for (const QString& browser : browsers) {
        const Look found = look(browser, now);
        if (found.kind == LookKind::signedIn) {
            result.found = Found{browser, found.profile};
            break;
        }
        if (found.kind == LookKind::unreadable && browser == u"safari")
            result.safariHidden = true;
    }
    return result;
}

BrowserSignIns::Look BrowserSignIns::lookFirefox(double now) const
{
    const QDir profiles(m_home + QStringLiteral("/.mozilla/firefox"));
    if (!profiles.exists())
        return {};
    QStringList entries = profiles.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    // Moves the default-release profiles to the front. The sort is stable, so each group keeps its
    // order by name: a.default, b.default-release becomes b.default-release, a.default.
    std::stable_sort(entries.begin(), entries.end(), [](const QString& a, const QString& b) {
        return a.endsWith(QStringLiteral("default-release")) &&
               !b.endsWith(QStringLiteral("default-release"));
    });
    bool seen = false;
    for (const QString& entry : entries) {
        const QString store = profiles.filePath(entry + QStringLiteral("/cookies.sqlite"));
        if (!QFileInfo(store).isFile())
            continue;
        // Set before the store is read, so a store that cannot be read still gives notSignedIn and
        // not notInstalled.
        seen = true;
        const auto rows = query(store, kFirefoxQuery, domainPattern());
        if (!rows)
            continue;
        QList<BrowserCookie> cookies;
        for (const QStringList& row : *rows)
            if (row.size() >= 3)
                cookies.append(BrowserCookie{row[0], row[1], firefoxExpiry(row[2])});
        if (VideoImport::youTubeSignedIn(cookies, now))
            return {LookKind::signedIn, entry};
    }
    return {seen ? LookKind::notSignedIn : LookKind::notInstalled, std::nullopt};
}

BrowserSignIns::Look BrowserSignIns::lookChromium(const QString& folder, double now) const
{
    if (!QFileInfo(folder).isDir())
        return {};
    bool seen = false;
    for (const QString& name : chromiumProfiles(folder)) {
        // An empty name stands for the browser's folder itself, for a store kept there without a
        // profile folder; a sign-in found that way is returned without a profile name.
        const QString profile = name.isEmpty() ? folder : folder + u'/' + name;
        QString store;
        // The first place that holds a file is used, so Cookies in the profile itself wins over
        // Network/Cookies.
        for (const QString& candidate : {QStringLiteral("Cookies"), QStringLiteral("Network/Cookies")})
            if (QFileInfo(profile + u'/' + candidate).isFile()) {
                store = profile + u'/' + candidate;
                break;
            }
        if (store.isEmpty())
            continue;
        seen = true;
        const auto rows = query(store, kChromiumQuery, domainPattern());
        if (!rows)
            continue;
        QList<BrowserCookie> cookies;
        for (const QStringList& row : *rows)
            if (row.size() >= 4)
                cookies.append(BrowserCookie{row[0], row[1], chromiumExpiry(row[2], row[3])});
        if (VideoImport::youTubeSignedIn(cookies, now))
            return {LookKind::signedIn, name.isEmpty() ? std::nullopt : std::optional<QString>(name)};
    }
    return {seen ? LookKind::notSignedIn : LookKind::notInstalled, std::nullopt};
}

// Lists the profiles in the order to try them: last used, Default, the rest by name, then the
// empty name for the folder itself. With Profile 2 last used and Default, Profile 1 and Profile 2
// listed, the result is Profile 2, Default, Profile 1 and the empty name.
QStringList BrowserSignIns::chromiumProfiles(const QString& folder)
{
    QStringList names;
    std::optional<QString> lastUsed;
    QStringList listed;
    bool haveCache = false;
    QFile localState(folder + QStringLiteral("/Local State"));
    if (QFileInfo(localState).isFile() && localState.open(QIODevice::ReadOnly)) {
        // At most 16 MiB are read. Text that does not parse gives empty objects, so the scan of
        // the folder below takes over.
        const QJsonObject profile = QJsonDocument::fromJson(localState.read(16 << 20))
                                        .object()
                                        .value(QStringLiteral("profile"))
                                        .toObject();
        if (profile.value(QStringLiteral("last_used")).isString())
            lastUsed = profile.value(QStringLiteral("last_used")).toString();
        if (profile.value(QStringLiteral("info_cache")).isObject()) {
            haveCache = true;
            listed = profile.value(QStringLiteral("info_cache")).toObject().keys();
            listed.sort();
        }
    }
    // An info_cache object is taken at its word even when it is empty; the folder is scanned only
    // when there is none.
    if (!haveCache) {
        for (const QString& entry : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
            if (entry == u"Default" || entry.startsWith(QStringLiteral("Profile ")))
                listed.append(entry);
    }
    if (lastUsed)
        names.append(*lastUsed);
    names.append(QStringLiteral("Default"));
    names.append(listed);
    names.append(QString());
    QStringList unique;
    for (const QString& name : names)
        // A name from the file that would leave the browser's folder is not a profile.
        if (!unique.contains(name) &&
            (name.isEmpty() || (!name.contains(u'/') && name != u"." && name != u"..")))
            unique.append(name);
    return unique;
}

// Reads a binary cookie file: a big-endian page count and page sizes, then pages with
// little-endian contents. A broken header or page gives none for the whole file, while a broken
// record is only skipped. Zero pages give an empty list.
std::optional<QList<BrowserCookie>> BrowserSignIns::parseBinaryCookies(const QByteArray& bytes)
{
    if (bytes.size() < 8 || !bytes.startsWith("cook"))
        return std::nullopt;
    const quint32 pages = bigEndian(bytes, 4);
    if (pages >= 100000 || !fits(bytes, 8, quint64(pages) * 4))
        return std::nullopt;
    QList<BrowserCookie> cookies;
    // The pages begin right after the table of sizes: with 2 pages, at 8 + 2 * 4 = 16.
    quint64 pageStart = 8 + quint64(pages) * 4;
    for (quint32 page = 0; page < pages; ++page) {
        const quint32 pageSize = bigEndian(bytes, 8 + page * 4);
        if (!fits(bytes, pageStart + 4, 4))
            return std::nullopt;
        const quint32 count = littleEndian(bytes, qsizetype(pageStart + 4));
        if (count >= 100000 || !fits(bytes, pageStart + 8, quint64(count) * 4))
            return std::nullopt;
        for (quint32 i = 0; i < count; ++i) {
            const quint64 record = pageStart + littleEndian(bytes, qsizetype(pageStart + 8 + i * 4));
            // The first check covers the offsets of host and name at 16 and 20, the second the
            // eight bytes of the expiry at 40.
            if (!fits(bytes, record + 16, 8) || !fits(bytes, record + 40, 8))
                continue;
            const auto host = cString(bytes, record + littleEndian(bytes, qsizetype(record + 16)));
            const auto name = cString(bytes, record + littleEndian(bytes, qsizetype(record + 20)));
            if (!host || !name)
                continue;
            double stored = 0;
            quint64 raw = 0;
            // Builds the number from the last byte down, as it is stored little-endian; memcpy
            // then takes the same bits as a double.
            for (int b = 7; b >= 0; --b)
                raw = raw << 8 | uchar(bytes[qsizetype(record + 40 + b)]);
            std::memcpy(&stored, &raw, sizeof stored);
            // The stored time counts seconds from the start of 2001, which is 978307200 in Unix
            // time.
            cookies.append(BrowserCookie{*host, *name, stored + 978307200.0});
        }
        // The size comes from the file and is not checked here; the next round's fits calls catch
        // a start beyond the end.
        pageStart += pageSize;
    }
    return cookies;
}

// Returns the rows as text, or none when the store cannot be copied, opened or queried; an empty
// list means it was read and nothing matched.
std::optional<QList<QStringList>> BrowserSignIns::query(const QString& database, const QString& sql,
                                                        const QString& bound)
{
    // The browser's own files are never opened by SQLite: a running browser may hold them, and a copy
    // cannot be changed by what we do.
    Result<WorkFolder> folder = WorkFolder::make(WorkFolder::kCookiesPrefix, WorkFolder::Place::small);
    if (!folder || !folder->copyIn(database, QStringLiteral("db")))
        return std::nullopt;
    // Recent changes may still be in the write-ahead log. SQLite looks for it beside the database
    // under the same name plus the suffix, so the copies must be called db-wal and db-journal. A
    // failed copy here does not stop the query.
    for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-journal")})
        if (QFileInfo(database + suffix).isFile())
            folder->copyIn(database + suffix, QStringLiteral("db") + suffix);

    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(folder->filePath(QStringLiteral("db"))).constData(), &db,
                        SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        !db) {
        // SQLite usually hands out a handle even when opening fails, and it has to be closed;
        // closing a null one does nothing.
        sqlite3_close(db);
        return std::nullopt;
    }
    sqlite3_stmt* statement = nullptr;
    const QByteArray text = sql.toUtf8();
    const QByteArray parameter = bound.toUtf8();
    if (sqlite3_prepare_v2(db, text.constData(), -1, &statement, nullptr) != SQLITE_OK || !statement ||
        sqlite3_bind_text(statement, 1, parameter.constData(), int(parameter.size()), SQLITE_TRANSIENT) !=
            SQLITE_OK) {
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return std::nullopt;
    }
    // A store damaged part-way (a torn last page) still answers with the rows before the damage, which
    // may well hold the sign-in.
    QList<QStringList> rows;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        QStringList row;
        const int columns = sqlite3_column_count(statement);
        for (int c = 0; c < columns; ++c) {
            // Numbers arrive converted to text, which is why chromiumExpiry compares with "0". A
            // NULL becomes an empty string, and strictNumber counts that as 0.
            const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
            row << (value ? QString::fromUtf8(value) : QString());
        }
        rows.append(row);
    }
    // The statement goes first, because sqlite3_close refuses to close a database that still has
    // one open.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

}
