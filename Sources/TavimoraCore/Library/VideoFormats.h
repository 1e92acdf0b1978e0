#pragma once

#include "CodecSupport.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace tavimora {

// One downloadable video format of a linked video, as the downloader describes it.
struct VideoFormatChoice
{
    QString formatID;
    int width = 0;
    int height = 1;
    std::optional<double> fps;
    VideoCodecFamily codec = VideoCodecFamily::other;
    QString codecName;
    std::optional<qint64> bytes; // exact, else the downloader's estimate
    bool hdr = false;
    bool hls = false;

    bool operator==(const VideoFormatChoice&) const = default;

    QString label() const;                    // "1080p"
    QString codecLabel() const;               // "H.264", "VP9", "AV1" or the codec text
    std::optional<QString> sizeLabel() const; // "5 MB", "under 1 MB"
};

struct ResolutionOption
{
    VideoFormatChoice format;
    bool playable = false;

    bool operator==(const ResolutionOption&) const = default;
    int height() const { return format.height; }
    int width() const { return format.width; }
};

namespace VideoFormats {

// The video rows of the downloader's description, in its order; anything unreadable gives none.
QList<VideoFormatChoice> parse(const QString& json);
VideoCodecFamily familyOf(const QString& codec);
// One option per height, tallest first: the row of each height that plays best here.
QList<ResolutionOption> options(const QList<VideoFormatChoice>& formats,
                                const QSet<VideoCodecFamily>& playable);
// The tallest playable option that fits the tallest screen, else the smallest playable one.
std::optional<ResolutionOption> preselect(const QList<ResolutionOption>& options, int tallestScreenHeight);

}

}
