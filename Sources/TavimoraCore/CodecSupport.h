#pragma once

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavimora {

// Codec families of downloadable video, in order of preference between formats of one height.
enum class VideoCodecFamily { h264, vp9, av1, other };
QString toString(VideoCodecFamily family);
std::optional<VideoCodecFamily> videoCodecFamilyFromString(const QString& text);
QList<VideoCodecFamily> allVideoCodecFamilies();
inline size_t qHash(VideoCodecFamily family, size_t seed = 0)
{
    return ::qHash(int(family), seed);
}

// Which video codecs this machine decodes, as the decoder probe found out. `trustworthy` says that the
// probe's controls behaved (H.264 decoded, the nonsense file did not), so the other two can be believed.
// H.264 always counts as decodable.
struct CodecSupport
{
    bool vp9 = false;
    bool av1 = false;
    bool trustworthy = false;

    bool operator==(const CodecSupport&) const = default;

    // Before the probe has answered: H.264 only.
    static CodecSupport assume() { return {}; }
    static CodecSupport fromProbe(bool h264, bool vp9, bool av1, bool nonsense);

    // The probe names in the order they are tried: two codecs between two controls.
    static QStringList probeNames();
    // The support that a probe's answers (probe name -> one frame decoded) allow; a missing answer is false.
    static CodecSupport fromAnswers(const QMap<QString, bool>& answers);

    bool canDecode(VideoCodecFamily family) const;
    QSet<VideoCodecFamily> playable() const;
    QStringList names() const;
    // Why rows of that family will not play here; none when they will.
    std::optional<QString> whyNot(VideoCodecFamily family) const;
};

}
