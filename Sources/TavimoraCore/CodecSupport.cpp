/*
 * Turns a decoder probe's answers into the codec families that can be played, and into the words
 * that name them or explain a refusal. Answers enter through fromAnswers, which hands them to
 * fromProbe, where the two controls decide whether the other two answers count. The resulting
 * flags drive canDecode, playable, names and whyNot, with H.264 granted whatever the flags say.
 */
#include "CodecSupport.h"

namespace tavimora {

QString toString(VideoCodecFamily family)
{
    switch (family) {
    case VideoCodecFamily::h264:
        return QStringLiteral("h264");
    case VideoCodecFamily::vp9:
        return QStringLiteral("vp9");
    case VideoCodecFamily::av1:
        return QStringLiteral("av1");
    case VideoCodecFamily::other:
        break;
    }
    return QStringLiteral("other");
}

std::optional<VideoCodecFamily> videoCodecFamilyFromString(const QString& text)
{
    // Searching toString's own output keeps both directions in step, but a family left out of
    // allVideoCodecFamilies could not be read back. Case matters, and "other" gives the family
    // other, not none.
    for (VideoCodecFamily family : allVideoCodecFamilies())
        if (toString(family) == text)
            return family;
    return std::nullopt;
}

QList<VideoCodecFamily> allVideoCodecFamilies()
{
    return {VideoCodecFamily::h264, VideoCodecFamily::vp9, VideoCodecFamily::av1, VideoCodecFamily::other};
}

CodecSupport CodecSupport::fromProbe(bool h264, bool vp9, bool av1, bool nonsense)
{
    const bool believable = h264 && !nonsense;
    // Filled by position, so the order must stay that of the fields: vp9, av1, trustworthy. With
    // h264, vp9 and nonsense all true, all three flags come out false.
    return CodecSupport{believable && vp9, believable && av1, believable};
}

QStringList CodecSupport::probeNames()
{
    // fromAnswers looks answers up by these same spellings; a name changed only here would read as
    // false there.
    return {QStringLiteral("h264"), QStringLiteral("vp9"), QStringLiteral("av1"), QStringLiteral("nonsense")};
}

CodecSupport CodecSupport::fromAnswers(const QMap<QString, bool>& answers)
{
    // Without both controls behaving, a "yes" for VP9 or AV1 could be a decoder that says yes to anything.
    return fromProbe(answers.value(QStringLiteral("h264"), false),
                     answers.value(QStringLiteral("vp9"), false), answers.value(QStringLiteral("av1"), false),
                     answers.value(QStringLiteral("nonsense"), false));
}

bool CodecSupport::canDecode(VideoCodecFamily family) const
{
    switch (family) {
    case VideoCodecFamily::h264:
        return true;
    case VideoCodecFamily::vp9:
        return vp9;
    case VideoCodecFamily::av1:
        return av1;
    case VideoCodecFamily::other:
        break;
    }
    return false;
}

QSet<VideoCodecFamily> CodecSupport::playable() const
{
    QSet<VideoCodecFamily> families{VideoCodecFamily::h264};
    if (vp9)
        families.insert(VideoCodecFamily::vp9);
    if (av1)
        families.insert(VideoCodecFamily::av1);
    return families;
}

QStringList CodecSupport::names() const
{
    QStringList list{QStringLiteral("H.264")};
    if (vp9)
        list << QStringLiteral("VP9");
    if (av1)
        list << QStringLiteral("AV1");
    return list;
}

std::optional<QString> CodecSupport::whyNot(VideoCodecFamily family) const
{
    // H.264 leaves here, so the default branch below serves the family other.
    if (canDecode(family))
        return std::nullopt;
    switch (family) {
    case VideoCodecFamily::vp9:
        return QStringLiteral(
            "This computer cannot decode VP9. Pick 1080p or lower, which is H.264 and plays as it is.");
    case VideoCodecFamily::av1:
        return QStringLiteral("This computer has no AV1 decoder. Pick a VP9 row, or 1080p or lower.");
    default:
        return QStringLiteral(
            "This computer cannot decode this format. Pick 1080p or lower, which plays as it is.");
    }
}

}
