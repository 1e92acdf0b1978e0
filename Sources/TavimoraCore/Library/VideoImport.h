#pragma once

#include "CodecSupport.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace tavimora {

enum class VideoOrigin { remote, unknown };

// Pasted text, recognised: a web link that can be fetched, or why it cannot.
struct VideoReference
{
    VideoOrigin origin = VideoOrigin::unknown;
    QString url;
    std::optional<QString> problem; // a lower-case fragment

    bool operator==(const VideoReference&) const = default;
};

// What the downloader says about a linked video.
struct VideoMetadata
{
    QString title;
    std::optional<QString> author;
    std::optional<QString> authorURL;
    std::optional<QString> sourceURL;
    std::optional<QString> licence;
    QString provider;
    std::optional<double> durationSeconds;

    bool operator==(const VideoMetadata&) const = default;
};

struct DownloadProgress
{
    qint64 downloadedBytes = 0;
    std::optional<qint64> totalBytes;

    bool operator==(const DownloadProgress&) const = default;
};

// A cookie's identity and lifetime only; its value is never read anywhere.
struct BrowserCookie
{
    QString host;
    QString name;
    std::optional<double> expires; // seconds since 1970; none for a session cookie

    bool operator==(const BrowserCookie&) const = default;
};

// The link-import model: recognising links, the downloader's and ffmpeg's command lines, reading what
// the downloader prints, and the sentences for its failures and for sign-ins.
namespace VideoImport {

inline const QString kProgressMarker = QStringLiteral("TVPROGRESS");
constexpr double kLongVideoSeconds = 600.0;
inline const QString kFormatSort = QStringLiteral("res,vcodec:avc1,acodec:mp4a");
constexpr qint64 kHeaderProbeBytes = 1048576;

VideoReference identify(const std::optional<QString>& text);
bool looksLikeBareLink(const QString& text);

QStringList metadataArguments(const QString& url, const QStringList& cookies, const QStringList& runtime);
QStringList jsRuntimeArguments(const std::optional<QString>& path);
QString formatSelector(int maxHeight, const std::optional<QString>& formatID, const CodecSupport& support,
                       bool withAudio);
QStringList downloadArguments(const QString& url, const QString& outputDirectory, int maxHeight,
                              const std::optional<QString>& formatID, const CodecSupport& support,
                              bool withAudio, const QString& ffmpegPath, const QStringList& cookies,
                              const QStringList& runtime);
QStringList remuxArguments(const QString& source, const QString& destination);
int heightCap(const std::optional<QList<int>>& screenHeights);

// Exactly one of the two is present; the error is a lower-case fragment.
std::pair<std::optional<VideoMetadata>, std::optional<QString>>
parseMetadata(const std::optional<QString>& json);
bool formatListMayBeIncomplete(const std::optional<QString>& errorOutput);
std::optional<DownloadProgress> parseProgressLine(const std::optional<QString>& line);
std::optional<qint64> bytes(const QString& text);
bool looksFragmented(const QByteArray& header);
QString explain(const std::optional<QString>& output);
// A download that failed for want of room, in plain words: the downloader often says only that its last
// step failed ("Postprocessing: Conversion failed!").
QString diskFull();
QString siteName(const std::optional<QString>& output);

// Sign-ins borrowed from a browser.
const QMap<QString, QString>& signInBrowsers(); // key -> display name
QStringList signInBrowsersOffered();
const QSet<QString>& youTubeSignInCookies();
// The browser key that a stored value names (blanks around it and letter case ignored), or none.
std::optional<QString> signInBrowser(const std::optional<QString>& value);
// The stored form of the sign-in choice: "auto", a browser key, or "off" for anything else.
QString signInSetting(const std::optional<QString>& value);
bool needsSignIn(const std::optional<QString>& output);
QStringList cookieArguments(const std::optional<QString>& setting);
QStringList cookieArguments(const QString& browser, const std::optional<QString>& profile);
bool retryWithSignIn(const std::optional<QString>& output, const std::optional<QString>& browser,
                     bool alreadyUsed);
bool youTubeSignedIn(const QList<BrowserCookie>& cookies, double now);
QString notSignedIn(const QString& name);
QString noneSignedIn(bool safariHidden);
QString explainSignedIn(const std::optional<QString>& output, const QString& browser);

}

}
