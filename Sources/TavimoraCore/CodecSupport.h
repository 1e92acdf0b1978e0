#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

namespace tavimora {

// Which video codecs this machine decodes, as the decoder probe found out. `trustworthy` says that the
// probe's controls behaved (H.264 decoded, the nonsense file did not), so the other two can be believed.
struct CodecSupport
{
    bool vp9 = false;
    bool av1 = false;
    bool trustworthy = false;

    bool operator==(const CodecSupport&) const = default;

    // The probe names in the order they are tried: two codecs between two controls.
    static QStringList probeNames();
    // The support that a probe's answers (probe name -> one frame decoded) allow; a missing answer is false.
    static CodecSupport fromAnswers(const QMap<QString, bool>& answers);
};

}
