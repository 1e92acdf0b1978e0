/*
 * Reads the downloader's JSON description into format rows and reduces them to the choices shown
 * to a user. The rows from parse go to options, which keeps one per height, and its tallest-first
 * result goes to preselect, which depends on that order. Which codecs this computer can play comes
 * in as a set, so nothing here asks the system.
 */
#include "Library/VideoFormats.h"

#include "Library/JsonValue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <cmath>

namespace tavimora {

QString VideoFormatChoice::label() const
{
    return QString::number(height) + u'p';
}

QString VideoFormatChoice::codecLabel() const
{
    switch (codec) {
    case VideoCodecFamily::h264:
        return QStringLiteral("H.264");
    case VideoCodecFamily::vp9:
        return QStringLiteral("VP9");
    case VideoCodecFamily::av1:
        return QStringLiteral("AV1");
    case VideoCodecFamily::other:
        break;
    }
    return codecName;
}

// Missing or non-positive sizes give no label. The unit is 1048576 bytes: 2621440 bytes are
// exactly 2.5 units and read "2 MB", while 524288 bytes round to 0 and read "under 1 MB".
std::optional<QString> VideoFormatChoice::sizeLabel() const
{
    if (!bytes || *bytes < 1)
        return std::nullopt;
    // Halves go to the even neighbour, as the rest of the size texts do.
    const double mebibytes = std::nearbyint(double(*bytes) / 1048576.0);
    if (mebibytes == 0)
        return QStringLiteral("under 1 MB");
    return QString::number(qint64(mebibytes)) + QStringLiteral(" MB");
}

namespace VideoFormats {

namespace {

// Gives nothing for a row that cannot be offered as a video: no video codec, a storyboard of
// images, a protocol other than HTTP or HLS, no positive height, or no format id to request it by.
std::optional<VideoFormatChoice> readRow(const QJsonObject& row)
{
    const auto vcodec = JsonValue::text(row.value(QStringLiteral("vcodec")));
    if (!vcodec || *vcodec == u"none" || *vcodec == u"images")
        return std::nullopt;
    if (JsonValue::text(row.value(QStringLiteral("ext"))) == QStringLiteral("mhtml"))
        return std::nullopt;
    bool hls = false;
    // A row that names no protocol is kept and counts as plain HTTP. The prefix test also takes in
    // "https" and variants such as "m3u8_native".
    if (const auto protocol = JsonValue::text(row.value(QStringLiteral("protocol")))) {
        if (protocol->startsWith(u"m3u8"))
            hls = true;
        else if (!protocol->startsWith(u"http"))
            return std::nullopt;
    }
    const auto height = JsonValue::integer(row.value(QStringLiteral("height")));
    if (!height || *height < 1)
        return std::nullopt;
    const auto formatID = JsonValue::text(row.value(QStringLiteral("format_id")));
    if (!formatID)
        return std::nullopt;

    VideoFormatChoice choice;
    choice.formatID = *formatID;
    choice.width = JsonValue::integer(row.value(QStringLiteral("width"))).value_or(0);
    choice.height = *height;
    choice.fps = JsonValue::number(row.value(QStringLiteral("fps")));
    choice.codec = familyOf(*vcodec);
    choice.codecName = *vcodec;
    choice.bytes = JsonValue::int64(row.value(QStringLiteral("filesize")));
    // The exact size wins; the estimate is read only when there is none.
    if (!choice.bytes)
        choice.bytes = JsonValue::int64(row.value(QStringLiteral("filesize_approx")));
    // A stated range decides by itself, and anything but SDR counts as HDR. Without one, only the
    // codec text can tell: "vp9.2" is VP9 profile 2, which carries more than 8 bits.
    if (const auto range = JsonValue::text(row.value(QStringLiteral("dynamic_range"))))
        choice.hdr = range->compare(QStringLiteral("SDR"), Qt::CaseInsensitive) != 0;
    else
        choice.hdr = vcodec->toLower().startsWith(u"vp9.2");
    choice.hls = hls;
    return choice;
}

// Whether `candidate` should replace `best` as a height's option.
bool beats(const VideoFormatChoice& candidate, const VideoFormatChoice& best,
           const QSet<VideoCodecFamily>& playable)
{
    // The tests run from most to least important: playable here, then the codec with the lower
    // enum value, then a direct download over HLS, then the larger file. An unknown size counts as
    // 0. Equal rows give false, so the earlier one stays.
    const bool candidatePlays = playable.contains(candidate.codec);
    const bool bestPlays = playable.contains(best.codec);
    if (candidatePlays != bestPlays)
        return candidatePlays;
    if (candidate.codec != best.codec)
        return int(candidate.codec) < int(best.codec);
    if (candidate.hls != best.hls)
        return !candidate.hls;
    return candidate.bytes.value_or(0) > best.bytes.value_or(0);
}

}

QList<VideoFormatChoice> parse(const QString& json)
{
    const QString trimmed = json.trimmed();
    if (trimmed.isEmpty())
        return {};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(trimmed.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    const QJsonValue formats = document.object().value(QStringLiteral("formats"));
    if (!formats.isArray())
        return {};
    QList<VideoFormatChoice> rows;
    for (const QJsonValue& element : formats.toArray())
        if (element.isObject())
            if (auto row = readRow(element.toObject()))
                rows.append(*row);
    return rows;
}

VideoCodecFamily familyOf(const QString& codec)
{
    const QString text = codec.trimmed().toLower();
    if (text.startsWith(u"avc1") || text.startsWith(u"h264"))
        return VideoCodecFamily::h264;
    if (text.startsWith(u"vp9") || text.startsWith(u"vp09"))
        return VideoCodecFamily::vp9;
    if (text.startsWith(u"av01") || text.startsWith(u"av1"))
        return VideoCodecFamily::av1;
    return VideoCodecFamily::other;
}

QList<ResolutionOption> options(const QList<VideoFormatChoice>& formats,
                                const QSet<VideoCodecFamily>& playable)
{
    // The map sorts by height ascending, hence the backward walk below to list the tallest first.
    // Heights with no playable row are still listed, marked as not playable.
    QMap<int, VideoFormatChoice> best;
    for (const VideoFormatChoice& format : formats) {
        auto it = best.find(format.height);
        if (it == best.end())
            best.insert(format.height, format);
        else if (beats(format, *it, playable))
            *it = format;
    }
    QList<ResolutionOption> result;
    for (auto it = best.end(); it != best.begin();) {
        --it;
        result.append(ResolutionOption{*it, playable.contains(it->codec)});
    }
    return result;
}

// Needs the options tallest first. With playable heights 2160, 1440 and 1080 and a screen of 1200,
// the first that fits is 1080. With a screen of 720 none fits, and last holds 1080, the smallest.
// No playable option gives nothing.
std::optional<ResolutionOption> preselect(const QList<ResolutionOption>& options, int tallestScreenHeight)
{
    std::optional<ResolutionOption> last;
    for (const ResolutionOption& option : options) {
        if (!option.playable)
            continue;
        if (option.height() <= tallestScreenHeight)
            return option;
        last = option;
    }
    return last;
}

}

}
