/*
 * Covers the text side of importing a linked video: it checks what was typed, builds the argument
 * lists for yt-dlp and ffmpeg, reads what they print and words their failures for the user. It
 * starts no process itself. An address passes through identify, then metadataArguments and
 * parseMetadata, then downloadArguments, whose progress lines go to parseProgressLine. When a
 * download fails, retryWithSignIn decides whether to try again with a browser's cookies; explain
 * words a failure without them and explainSignedIn one with them. The matching of error texts runs
 * on lower-cased text and depends on the order of the tests.
 */
#include "Library/VideoImport.h"

#include "DotNetNumber.h"
#include "Library/JsonValue.h"
#include "Library/YouTubeLinks.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <cmath>

namespace tavimora::VideoImport {

namespace {

QString normalised(const std::optional<QString>& value)
{
    return value ? value->trimmed().toLower() : QString();
}

// The words must be given in lower case, since callers lower the text first and the search itself
// respects case.
bool containsAny(const QString& text, std::initializer_list<const char*> words)
{
    for (const char* word : words)
        if (text.contains(QLatin1String(word)))
            return true;
    return false;
}

VideoReference refused(const QString& text)
{
    return VideoReference{VideoOrigin::unknown, text, QStringLiteral("that does not look like a link")};
}

// Keys are tried in the order given, so the preferred one comes first.
std::optional<QString> firstText(const QJsonObject& object, std::initializer_list<const char*> keys)
{
    for (const char* key : keys)
        if (auto text = JsonValue::text(object.value(QLatin1String(key))))
            return text;
    return std::nullopt;
}

QString upperFirst(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

}

// Returns a remote reference holding the cleaned address, or an unknown one with the reason it was
// refused.
VideoReference identify(const std::optional<QString>& text)
{
    // Spaces of every kind (a no-break space, an ideographic one) are trimmed inside the quotes as
    // outside them: one left behind would become part of the address.
    QString clean = text.value_or(QString()).trimmed();
    // Quotes and spaces can be nested, so both are stripped until a pass changes nothing. Starting
    // previous as empty lets empty input skip the loop.
    for (QString previous; clean != previous;) {
        previous = clean;
        while (clean.startsWith(u'"'))
            clean.remove(0, 1);
        while (clean.endsWith(u'"'))
            clean.chop(1);
        clean = clean.trimmed();
    }
    if (clean.isEmpty())
        return VideoReference{VideoOrigin::unknown, QString(), QStringLiteral("nothing to import")};
    // Runs before QUrl sees the text, as "youtu.be/abc" has no scheme and would be refused below.
    if (!clean.contains(QStringLiteral("://")) && looksLikeBareLink(clean))
        clean.prepend(QStringLiteral("https://"));

    // Only web links: a file, mail or script address never reaches a tool.
    const QUrl url(clean, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        return refused(clean);
    const qsizetype authorityStart = clean.indexOf(QStringLiteral("://"));
    if (authorityStart < 0)
        return refused(clean);
    // The address is rebuilt from the typed text so that its path and query stay exactly as typed.
    qsizetype authorityEnd = clean.size();
    for (QChar stop : {u'/', u'?', u'#'}) {
        const qsizetype at = clean.indexOf(stop, authorityStart + 3);
        if (at >= 0 && at < authorityEnd)
            authorityEnd = at;
    }
    QString authority = clean.mid(authorityStart + 3, authorityEnd - authorityStart - 3);
    // Only the host is lower-cased, because a user name or password before the "@" is
    // case-sensitive. Without an "@" the index is -1, so the left part is empty and the whole
    // authority is lowered.
    const qsizetype at = authority.lastIndexOf(u'@');
    authority = authority.left(at + 1) + authority.mid(at + 1).toLower();
    QString rest = clean.mid(authorityEnd);
    if (!rest.startsWith(u'/'))
        rest.prepend(u'/');
    const QString rebuilt = scheme + QStringLiteral("://") + authority + rest;
    // The text was changed after the first check, so the rebuilt address is parsed again before it
    // is handed out.
    if (!QUrl(rebuilt, QUrl::StrictMode).isValid())
        return refused(clean);
    return VideoReference{VideoOrigin::remote, rebuilt, std::nullopt};
}

bool looksLikeBareLink(const QString& text)
{
    for (QChar c : text)
        if (c.isSpace())
            return false;
    const QString host = text.section(u'/', 0, 0);
    const QStringList labels = host.split(u'.');
    if (labels.size() < 2)
        return false;
    for (const QString& label : labels) {
        if (label.isEmpty())
            return false;
        for (QChar c : label)
            if (c.unicode() > 127 || !(c.isLetterOrNumber() || c == u'-'))
                return false;
    }
    return text.contains(u'/') || host.toLower().startsWith(QStringLiteral("www."));
}

// The user's own yt-dlp configuration is ignored so that it cannot alter the output parseMetadata
// has to read. For a link to a video within a playlist, only the video is described.
QStringList metadataArguments(const QString& url, const QStringList& cookies, const QStringList& runtime)
{
    return QStringList{QStringLiteral("--ignore-config")} + runtime + cookies +
           QStringList{QStringLiteral("--dump-single-json"), QStringLiteral("--no-playlist"), url};
}

// The trimmed copy only tells whether the path is blank; the path itself is passed on as given,
// since spaces may belong to it. The runtimes enabled by default are cleared first, so the order
// of the two options matters.
QStringList jsRuntimeArguments(const std::optional<QString>& path)
{
    if (!path)
        return {};
    QString trimmed = *path;
    while (!trimmed.isEmpty() && (trimmed.front() == u' ' || trimmed.front() == u'\t'))
        trimmed.remove(0, 1);
    while (!trimmed.isEmpty() && (trimmed.back() == u' ' || trimmed.back() == u'\t'))
        trimmed.chop(1);
    if (trimmed.isEmpty())
        return {};
    return {QStringLiteral("--no-js-runtimes"), QStringLiteral("--js-runtimes"),
            QStringLiteral("quickjs:") + *path};
}

// Builds yt-dlp's list of alternatives, tried from left to right until one exists. For a cap of
// 1080 without VP9, chosen format or audio it is
// "bv*[vcodec!^=vp9][vcodec!^=vp09][height<=?1080]/bv*[vcodec!^=vp9][vcodec!^=vp09]/b". The
// question mark also admits formats whose height is unknown.
QString formatSelector(int maxHeight, const std::optional<QString>& formatID, const CodecSupport& support,
                       bool withAudio)
{
    QString filter;
    if (!support.vp9)
        filter += QStringLiteral("[vcodec!^=vp9][vcodec!^=vp09]");
    if (!support.av1)
        filter += QStringLiteral("[vcodec!^=av01][vcodec!^=av1]");
    // With audio each video choice appears twice, first with AAC sound, which fits an MP4 file,
    // then with whatever sound is best. Without audio the single empty suffix keeps the loops
    // below running once.
    const QStringList suffixes = withAudio
                                     ? QStringList{QStringLiteral("+ba[acodec^=mp4a]"), QStringLiteral("+ba")}
                                     : QStringList{QString()};
    QStringList alternatives;
    const QString id = formatID.value_or(QString()).trimmed();
    // A format the user picked comes first and carries neither codec filter nor height cap. The
    // later alternatives serve when it is no longer offered.
    if (!id.isEmpty())
        for (const QString& suffix : suffixes)
            alternatives << id + suffix;
    for (const QString& suffix : suffixes)
        alternatives << QStringLiteral("bv*") + filter + QStringLiteral("[height<=?%1]").arg(maxHeight) +
                            suffix;
    for (const QString& suffix : suffixes)
        alternatives << QStringLiteral("bv*") + filter + suffix;
    // The last resort is a single file with both picture and sound, whatever its codec or height.
    alternatives << QStringLiteral("b");
    return alternatives.join(u'/');
}

QStringList downloadArguments(const QString& url, const QString& outputDirectory, int maxHeight,
                              const std::optional<QString>& formatID, const CodecSupport& support,
                              bool withAudio, const QString& ffmpegPath, const QStringList& cookies,
                              const QStringList& runtime)
{
    QStringList arguments{QStringLiteral("--ignore-config")};
    arguments << runtime << cookies;
    // The progress template and parseProgressLine must agree: marker, bytes so far, total,
    // estimated total, separated by spaces. yt-dlp writes "NA" for a field it does not know, which
    // bytes reads as no value. Each report gets a line of its own through --newline, and the path
    // of the finished file is printed after the last move.
    arguments << QStringLiteral("-f") << formatSelector(maxHeight, formatID, support, withAudio)
              << QStringLiteral("-S") << kFormatSort << QStringLiteral("--no-playlist")
              << QStringLiteral("--no-part") << QStringLiteral("--no-warnings") << QStringLiteral("--newline")
              << QStringLiteral("--progress-template")
              << QStringLiteral("download:") + kProgressMarker +
                     QStringLiteral(" %(progress.downloaded_bytes)s %(progress.total_bytes)s "
                                    "%(progress.total_bytes_estimate)s")
              << QStringLiteral("--print")
              << QStringLiteral("after_move:filepath")
              // Debian's yt-dlp has no --no-quiet; --progress keeps the progress lines coming under --print.
              << QStringLiteral("--progress") << QStringLiteral("--ffmpeg-location") << ffmpegPath
              << QStringLiteral("--remux-video") << QStringLiteral("mp4");
    // Picture and sound arrive as separate streams here and have to be joined, so the container of
    // the joined file is fixed too.
    if (withAudio)
        arguments << QStringLiteral("--merge-output-format") << QStringLiteral("mp4");
    // "%" starts a field of the downloader's name template: one in the folder's path is written doubled.
    QString folder = QDir::cleanPath(outputDirectory);
    folder.replace(u'%', QStringLiteral("%%"));
    // The extension is left for yt-dlp to fill in, which is why this part keeps its single percent
    // sign while those in the folder are doubled.
    arguments << QStringLiteral("-o") << folder + QStringLiteral("/video.%(ext)s") << url;
    return arguments;
}

// Copies the streams without encoding them again and moves the index to the front of the file, so
// playback can begin before the end is read. An existing destination is overwritten without a
// question, as nobody could answer one.
QStringList remuxArguments(const QString& source, const QString& destination)
{
    return {QStringLiteral("-y"),
            QStringLiteral("-loglevel"),
            QStringLiteral("error"),
            QStringLiteral("-i"),
            source,
            QStringLiteral("-c"),
            QStringLiteral("copy"),
            QStringLiteral("-movflags"),
            QStringLiteral("+faststart"),
            destination};
}

// The tallest screen sets the cap, held between 720 and 2160: heights of 1440 and 2880 give 2160,
// and a single 600 gives 720. An empty list or one without a positive height gives 1080.
int heightCap(const std::optional<QList<int>>& screenHeights)
{
    const QList<int> heights = screenHeights.value_or(QList<int>());
    if (heights.isEmpty())
        return 1080;
    const int largest = *std::max_element(heights.begin(), heights.end());
    if (largest < 1)
        return 1080;
    return std::clamp(largest, 720, 2160);
}

// Exactly one half of the pair is set: the metadata on success, or the reason for refusing.
std::pair<std::optional<VideoMetadata>, std::optional<QString>>
parseMetadata(const std::optional<QString>& json)
{
    const QString trimmed = json.value_or(QString()).trimmed();
    if (trimmed.isEmpty())
        return {std::nullopt, QStringLiteral("the downloader described nothing")};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(trimmed.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {std::nullopt, QStringLiteral("the downloader's description was not readable")};
    const QJsonObject object = document.object();
    // Comparing with true lets a missing or unreadable flag pass as not live.
    if (JsonValue::boolean(object.value(QStringLiteral("is_live"))) == true)
        return {std::nullopt, QStringLiteral("that is a live stream, not a video")};
    VideoMetadata metadata;
    // The title and the provider have fallbacks and are never absent. The other fields stay empty
    // when the description lacks them.
    metadata.title = firstText(object, {"title", "id"}).value_or(QStringLiteral("Untitled"));
    metadata.author = firstText(object, {"uploader", "channel"});
    metadata.authorURL = firstText(object, {"uploader_url", "channel_url"});
    metadata.sourceURL = firstText(object, {"webpage_url", "original_url"});
    metadata.licence = firstText(object, {"license"});
    metadata.provider = firstText(object, {"extractor_key", "extractor"}).value_or(QStringLiteral("web"));
    metadata.durationSeconds = JsonValue::number(object.value(QStringLiteral("duration")));
    return {metadata, std::nullopt};
}

bool formatListMayBeIncomplete(const std::optional<QString>& errorOutput)
{
    return errorOutput &&
           errorOutput->contains(QStringLiteral("some formats may be missing"), Qt::CaseInsensitive);
}

// Reads one number from a progress line, where totals may be whole or fractional.
std::optional<qint64> bytes(const QString& text)
{
    if (text.isEmpty() || text == u"NA" || text == u"None")
        return std::nullopt;
    const bool integral = std::all_of(
        text.begin(), text.end(), [](QChar c) { return (c >= u'0' && c <= u'9') || c == u'+' || c == u'-'; });
    // Whole numbers skip floating point, which would lose exactness above 2^53. Negative ones are
    // returned as they are, and parseProgressLine drops them. Digits too long for 64 bits fall
    // through to the floating-point path and are refused there.
    if (integral) {
        bool ok = false;
        const qint64 value = text.toLongLong(&ok);
        if (ok)
            return value;
    }
    const auto number = DotNetNumber::parseFloat(text);
    // The limit lies just under the largest qint64, about 9.22e18, because converting a larger
    // double would be undefined. NaN and infinity are refused for the same reason. "1234.7"
    // becomes 1234.
    if (!number || !std::isfinite(*number) || *number < 0 || *number >= 9.2e18)
        return std::nullopt;
    return qint64(std::trunc(*number));
}

// Lines that do not start with the marker are other output and give nothing. With "1048576 NA
// 5242880.0" after the marker, 1048576 bytes are done, the exact total is unknown, and the
// estimate of 5242880 takes its place.
std::optional<DownloadProgress> parseProgressLine(const std::optional<QString>& line)
{
    if (!line)
        return std::nullopt;
    const QStringList pieces = line->trimmed().split(u' ', Qt::SkipEmptyParts);
    if (pieces.size() < 2 || pieces[0] != kProgressMarker)
        return std::nullopt;
    const auto downloaded = bytes(pieces[1]);
    if (!downloaded)
        return std::nullopt;
    DownloadProgress progress{*downloaded, std::nullopt};
    if (pieces.size() > 2) {
        progress.totalBytes = bytes(pieces[2]);
        if (!progress.totalBytes && pieces.size() > 3)
            progress.totalBytes = bytes(pieces[3]);
    }
    // Counts below zero are not progress: the line is dropped and the reader keeps the last good one. A
    // count past the total stays: the downloader's estimate is often short, and the count must go on.
    if (progress.downloadedBytes < 0 || (progress.totalBytes && *progress.totalBytes < 0))
        return std::nullopt;
    return progress;
}

// A fragmented MP4 announces its fragments with an "mvex" box inside the movie header. The name is
// searched for anywhere in the given bytes, so they must reach far enough to include that header.
bool looksFragmented(const QByteArray& header)
{
    return header.size() >= 4 && header.contains("mvex");
}

// The first match wins, so narrow causes stand before broad ones. The age test must precede the
// plain "sign in" test, or an age-restricted video would get the general sign-in message; a text
// with both "private video" and "sign in" is reported as private.
QString explain(const std::optional<QString>& output)
{
    const QString trimmed = output.value_or(QString()).trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("The download failed.");
    const QString text = trimmed.toLower();
    if (containsAny(text, {"no space left on device", "[errno 28]", "disk quota exceeded", "[errno 122]"}))
        return diskFull();
    if (containsAny(text, {"unsupported url", "no suitable extractor"}))
        return QStringLiteral("Tavimora cannot fetch from that site.");
    if (containsAny(text, {"sign in to confirm your age", "age-restricted", "age restricted"}))
        return QStringLiteral(
            "That video is age-restricted. Choose a browser under Signed-in videos in Settings to "
            "fetch it with your sign-in there.");
    if (text.contains(QStringLiteral("private video")))
        return QStringLiteral("That video is private.");
    if (containsAny(text, {"video unavailable", "video is unavailable", "has been removed"}))
        return QStringLiteral("That video is unavailable.");
    if (text.contains(QStringLiteral("not available in your country")) ||
        (text.contains(QStringLiteral("geo")) && text.contains(QStringLiteral("block"))))
        return QStringLiteral("That video is blocked in your region.");
    if (containsAny(text, {"sign in", "login required", "cookies"}))
        return QStringLiteral(
            "That video needs a signed-in account. Choose a browser under Signed-in videos in "
            "Settings to fetch it with your sign-in there.");
    if (text.contains(QStringLiteral("requested format is not available")))
        return QStringLiteral("That video has no downloadable video stream.");
    if ((text.contains(QStringLiteral("unable to download")) && text.contains(QStringLiteral("resolve"))) ||
        containsAny(text, {"urlerror", "timed out", "connection"}))
        return QStringLiteral("Could not reach the site.");
    // Nothing matched, so the first line is shown in its original letter case, less its "error:"
    // prefix of six characters. "ERROR: Odd reply" becomes "Odd reply".
    QString first = trimmed.section(u'\n', 0, 0).trimmed();
    if (first.startsWith(QStringLiteral("error:"), Qt::CaseInsensitive))
        first = first.mid(6).trimmed();
    return first.isEmpty() ? QStringLiteral("The download failed.") : first;
}

QString diskFull()
{
    return QStringLiteral("The disk is full, so the video could not be saved. Make some room and try again.");
}

// yt-dlp names the extractor in brackets after "ERROR:". From "ERROR: [youtube:tab] x" the part
// before the colon is looked up and gives "YouTube".
QString siteName(const std::optional<QString>& output)
{
    static const QMap<QString, QString> names{
        {QStringLiteral("youtube"), QStringLiteral("YouTube")},
        {QStringLiteral("vimeo"), QStringLiteral("Vimeo")},
        {QStringLiteral("tiktok"), QStringLiteral("TikTok")},
        {QStringLiteral("instagram"), QStringLiteral("Instagram")},
        {QStringLiteral("twitter"), QStringLiteral("X")},
        {QStringLiteral("twitch"), QStringLiteral("Twitch")},
        {QStringLiteral("reddit"), QStringLiteral("Reddit")},
        {QStringLiteral("facebook"), QStringLiteral("Facebook")},
        {QStringLiteral("dailymotion"), QStringLiteral("Dailymotion")},
    };
    const QString prefix = QStringLiteral("ERROR: [");
    for (const QString& line : output.value_or(QString()).split(u'\n')) {
        if (!line.toUpper().startsWith(prefix))
            continue;
        const qsizetype close = line.indexOf(u']', prefix.size());
        if (close < 0)
            continue;
        const QStringList pieces =
            line.mid(prefix.size(), close - prefix.size()).toLower().split(u':', Qt::SkipEmptyParts);
        // The first line with a complete bracket settles the answer, even for a site not in the
        // table. Empty brackets leave no pieces, and value(0) then gives an empty string instead
        // of reading past the end.
        return names.value(pieces.value(0), QStringLiteral("the site"));
    }
    return QStringLiteral("the site");
}

// The keys are the names yt-dlp accepts and the ones a setting stores; the values are shown to the
// user. The table is wider than the list offered, so a stored "safari" or "opera" is still
// recognised.
const QMap<QString, QString>& signInBrowsers()
{
    static const QMap<QString, QString> browsers{
        {QStringLiteral("chrome"), QStringLiteral("Chrome")},
        {QStringLiteral("safari"), QStringLiteral("Safari")},
        {QStringLiteral("firefox"), QStringLiteral("Firefox")},
        {QStringLiteral("edge"), QStringLiteral("Microsoft Edge")},
        {QStringLiteral("brave"), QStringLiteral("Brave")},
        {QStringLiteral("chromium"), QStringLiteral("Chromium")},
        {QStringLiteral("opera"), QStringLiteral("Opera")},
        {QStringLiteral("vivaldi"), QStringLiteral("Vivaldi")},
    };
    return browsers;
}

QStringList signInBrowsersOffered()
{
    // Safari keeps no cookie store on this system, so it is not offered.
    return {QStringLiteral("chrome"), QStringLiteral("firefox"), QStringLiteral("edge"),
            QStringLiteral("brave")};
}

// Finding a single one of these, unexpired, is enough for youTubeSignedIn.
const QSet<QString>& youTubeSignInCookies()
{
    static const QSet<QString> names{QStringLiteral("SID"), QStringLiteral("__Secure-1PSID"),
                                     QStringLiteral("__Secure-3PSID"), QStringLiteral("SAPISID")};
    return names;
}

// Spaces and letter case are ignored, so " Chrome " gives "chrome". No value, "auto" and "off" all
// give nothing, because none is a key of the table.
std::optional<QString> signInBrowser(const std::optional<QString>& value)
{
    const QString key = normalised(value);
    if (signInBrowsers().contains(key))
        return key;
    return std::nullopt;
}

// Reduces a setting to "auto", a known browser key or "off". An unknown browser turns the feature
// off rather than reaching the downloader.
QString signInSetting(const std::optional<QString>& value)
{
    const QString text = normalised(value);
    if (text == u"auto")
        return text;
    if (auto key = signInBrowser(value))
        return *key;
    return QStringLiteral("off");
}

// Recognises refusals that a signed-in account might overcome. The phrases are narrower than those
// in explain: a mere mention of cookies does not count, so a failure to read them triggers no
// retry.
bool needsSignIn(const std::optional<QString>& output)
{
    const QString text = output.value_or(QString()).toLower();
    return containsAny(text,
                       {"sign in to confirm", "age-restricted", "age restricted", "login required",
                        "members-only", "channel's members", "private video", "logged-in", "logged in"});
}

// "auto" gives no arguments here, as it names no browser; one has to be chosen before the call.
QStringList cookieArguments(const std::optional<QString>& setting)
{
    const auto key = signInBrowser(setting);
    if (!key)
        return {};
    return {QStringLiteral("--cookies-from-browser"), *key, QStringLiteral("--extractor-args"),
            QStringLiteral("youtube:player_client=default,web_safari")};
}

QStringList cookieArguments(const QString& browser, const std::optional<QString>& profile)
{
    const auto key = signInBrowser(browser);
    if (!key)
        return {};
    QString source = *key;
    // yt-dlp takes a profile after a colon, as in "firefox:work". Safari has no such profiles to
    // name, so there it is left off.
    if (*key != u"safari" && profile && !profile->isEmpty())
        source += u':' + *profile;
    return {QStringLiteral("--cookies-from-browser"), source, QStringLiteral("--extractor-args"),
            QStringLiteral("youtube:player_client=default,web_safari")};
}

// The alreadyUsed flag stops a second round when the video is refused even with cookies. "auto"
// counts as permission to retry, although it names no browser yet.
bool retryWithSignIn(const std::optional<QString>& output, const std::optional<QString>& browser,
                     bool alreadyUsed)
{
    if (alreadyUsed || signInSetting(browser) == u"off")
        return false;
    return needsSignIn(output);
}

bool youTubeSignedIn(const QList<BrowserCookie>& cookies, double now)
{
    // Cookie hosts often start with a dot to cover subdomains, so outer dots are removed before
    // comparing. The dot put before the domain in the second test keeps out hosts that merely end
    // in the same letters.
    for (const BrowserCookie& cookie : cookies) {
        QString host = cookie.host.toLower();
        while (host.startsWith(u'.'))
            host.remove(0, 1);
        while (host.endsWith(u'.'))
            host.chop(1);
        if (host != YouTubeLinks::kDomain && !host.endsWith(u'.' + YouTubeLinks::kDomain))
            continue;
        if (!youTubeSignInCookies().contains(cookie.name))
            continue;
        // A cookie without an expiry time counts as current, and one expiring exactly now does
        // not. Both times must use the same unit and starting point.
        if (!cookie.expires || now < *cookie.expires)
            return true;
    }
    return false;
}

QString notSignedIn(const QString& name)
{
    return name + QStringLiteral(" is not signed in to YouTube. Sign in at ") + YouTubeLinks::kDomain +
           QStringLiteral(" in ") + name + QStringLiteral(", then try again.");
}

// The flag selects the wording for a Safari store that could not be looked into, where "not signed
// in" would claim more than is known.
QString noneSignedIn(bool safariHidden)
{
    if (!safariHidden)
        return QStringLiteral("None of your browsers is signed in to YouTube. Sign in at ") +
               YouTubeLinks::kDomain + QStringLiteral(" in the one you use, then try again.");
    return QStringLiteral(
               "None of your browsers is signed in to YouTube that Tavimora can see. Sign in at ") +
           YouTubeLinks::kDomain +
           QStringLiteral(
               " in the one you use \u2014 or, for Safari, give Tavimora Full Disk Access \u2014 then try "
               "again.");
}

// Explains a failure that happened with a browser's cookies in use. Trouble reading the browser is
// tested first: "could not find firefox cookies database" contains "cookies", so explain would
// tell the user to choose a browser they have already chosen. A browser outside the table is shown
// under the name given.
QString explainSignedIn(const std::optional<QString>& output, const QString& browser)
{
    const std::optional<QString> key = signInBrowser(browser);
    const QString name = key ? signInBrowsers().value(*key) : browser;
    const QString text = output.value_or(QString()).toLower();
    // Safari keeps no store on this system: whatever the downloader makes of it, the browser is not here.
    if ((text.contains(QStringLiteral("could not find")) &&
         text.contains(QStringLiteral("cookies database"))) ||
        key == QStringLiteral("safari"))
        return QStringLiteral("Tavimora could not find %1 on this computer. Choose the browser you use under "
                              "Signed-in videos in Settings.")
            .arg(name);
    if (text.contains(QStringLiteral("could not copy")))
        return QStringLiteral("%1 keeps its sign-in locked while it is open. Quit %1 and try again.")
            .arg(name);
    if (containsAny(text, {"operation not permitted", "permission denied"}))
        return QStringLiteral("The system would not let Tavimora read %1's sign-in.").arg(name);
    if (text.contains(QStringLiteral("find-generic-password failed")))
        return QStringLiteral(
                   "Tavimora was not allowed to read %1's sign-in. Try again, and choose Allow when your "
                   "computer asks.")
            .arg(name);
    if (containsAny(text, {"cannot decrypt", "could not be decrypted"}))
        return QStringLiteral(
                   "Tavimora could not read %1's sign-in. Try another browser under Signed-in videos in "
                   "Settings.")
            .arg(name);
    if (containsAny(text, {"challenge solving failed", "signature solving failed"}))
        return QStringLiteral(
            "The sign-in was read, but YouTube's security check could not be solved, so the video "
            "was refused. Reinstall Tavimora, or update it.");
    // From here on the site itself refused the account. Failures of another kind, such as a full
    // disk or no connection, are worded as they are without cookies.
    if (!needsSignIn(output))
        return explain(output);
    const QString site = siteName(output);
    if (containsAny(text, {"confirm your age", "age-restricted", "age restricted"}))
        return QStringLiteral(
                   "%1 still asked to confirm your age. Sign in to %2 in %3 with an adult account, then "
                   "try again.")
            .arg(upperFirst(site), site, name);
    // Unlike the wording in explain, this one names the browser, since another account might be
    // allowed to see the video.
    if (text.contains(QStringLiteral("private video")))
        return QStringLiteral("That video is private, and the account signed in to %1 cannot see it.")
            .arg(name);
    return QStringLiteral("%1 still asked for a sign-in. Sign in to %2 in %3, then try again.")
        .arg(upperFirst(site), site, name);
}

}
