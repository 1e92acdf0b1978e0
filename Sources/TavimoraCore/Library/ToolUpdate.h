#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// How Tavimora keeps its own copy of the downloader current: the bookkeeping files of its update
// folder, when a look for a release is due, version texts, the wait before a new release is taken,
// and whether an unpacked program is acceptable. Pure rules; the updater does the files and network.
namespace tavimora::ToolUpdate {

inline constexpr auto stampFileName = "yt-dlp.checked";
inline constexpr auto pendingFileName = "yt-dlp.pending";
inline constexpr double checkInterval = 86400;
inline constexpr double startupDelay = 300;
inline constexpr double releaseAge = 172800;
inline constexpr qint64 minimumPlausibleBytes = 1000000;

struct Pending
{
    QString version;
    QDateTime firstSeen;

    bool operator==(const Pending&) const = default;
};

bool shouldCheck(bool enabled, const std::optional<QDateTime>& lastCheck, const QDateTime& now,
                 const QDateTime& started);

// True when the candidate is a version and is greater than the other, or the other is no version.
bool isNewer(const std::optional<QString>& candidate, const std::optional<QString>& other);

// "2025.10.22" or "2025.10.22.1": at least three dot-separated runs of ASCII digits, each fitting a
// signed 32-bit integer.
std::optional<QList<int>> parseVersion(const std::optional<QString>& text);

// Empty when the unpacked program is acceptable, else the sentence saying why not.
QString accept(qint64 bytes, int exitCode, const std::optional<QString>& versionOutput);

// "2025-10-22T08:15:30.1234560Z". The seconds overload keeps microseconds, which QDateTime cannot.
QString formatStamp(const QDateTime& when);
QString formatStamp(double secondsSince1970);
std::optional<QDateTime> readStamp(const std::optional<QString>& text);

// Whether a version text is plain: only ASCII letters, digits, dots, hyphens and plus signs, at most
// `maximumVersionLength` characters, nothing around it.
inline constexpr qsizetype maximumVersionLength = 64;
bool isPlainVersionText(const QString& text);
// The release version named by the address the releases page redirects "latest" to (".../tag/<v>").
std::optional<QString> version(const std::optional<QUrl>& latestUrl);

// The digest listed for `name` in a SHA-256 checksum list, in lower case.
std::optional<QString> checksum(const QString& sums, const QString& name);

QDateTime installableFrom(const QString& latest, const std::optional<Pending>& pending, const QDateTime& now);
QString formatPending(const QString& version, const QDateTime& firstSeen);
std::optional<Pending> readPending(const std::optional<QString>& text);

bool preferUpdated(const std::optional<QString>& updatedVersion,
                   const std::optional<QString>& bundledVersion);

}
