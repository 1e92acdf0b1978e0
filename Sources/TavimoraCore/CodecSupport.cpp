#include "CodecSupport.h"

namespace tavimora {

QStringList CodecSupport::probeNames()
{
    return {QStringLiteral("h264"), QStringLiteral("vp9"), QStringLiteral("av1"), QStringLiteral("nonsense")};
}

CodecSupport CodecSupport::fromAnswers(const QMap<QString, bool>& answers)
{
    // Without both controls behaving, a "yes" for VP9 or AV1 could be a decoder that says yes to anything.
    if (!answers.value(QStringLiteral("h264"), false) || answers.value(QStringLiteral("nonsense"), false))
        return {};
    return CodecSupport{answers.value(QStringLiteral("vp9"), false),
                        answers.value(QStringLiteral("av1"), false), true};
}

}
