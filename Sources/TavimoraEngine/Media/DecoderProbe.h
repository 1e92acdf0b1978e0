#pragma once

#include "CodecSupport.h"

#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace tavimora {

// Finds out once per launch which video codecs really decode here, by asking the player's own media
// stack (GStreamer) for one frame of each of four tiny clips: "h264.mp4", "vp9.mp4", "av1.mp4" and
// "nonsense.mp4" in one folder. H.264 must decode and the nonsense file must not; only then are the
// answers for VP9 and AV1 believed.
//
// `measure` plays the clips on a thread of its own, since the media stack waits on its pipeline there;
// the answers arrive later on the main thread. `decodes` answers on the thread that asked (it needs a
// running event loop).
class DecoderProbe
{
public:
    struct Measurement
    {
        CodecSupport support;
        QMap<QString, bool> answers; // all four probe names
    };

    // Nothing to register on this system: GStreamer finds its decoders itself.
    static void registerSupplementalDecoders() {}

    // Tries the four clips strictly one after another. `context` going away cancels the answer.
    static void measure(const QString& clipsFolder, std::function<void(const Measurement&)> done,
                        QObject* context = nullptr);
    // Whether one frame of the clip decodes. A missing file, a file that is not playable or no frame
    // within the time limit answers false.
    static void decodes(const QString& clipPath, std::function<void(bool)> done, QObject* context = nullptr);

    // The probe clips shipped with the application: "probe" beside the executable or in
    // ../share/tavimora/, else the source tree's Resources/probe for a build that is not installed.
    static QString bundledClipsFolder();

    // What the answers depend on: the Qt version, the media stack's plugin files and the codec libraries
    // they load (names, sizes and modification times). A package upgrade changes it; nothing else does.
    static QString fingerprint();
    // Answers remembered for this fingerprint in `cacheFile`; none when there are none, they were for
    // other decoders, or the file does not read.
    static std::optional<Measurement> remembered(const QString& cacheFile, const QString& fingerprint);
    // Keeps the answers for the next launch; an empty text on success, else why not.
    static QString remember(const QString& cacheFile, const QString& fingerprint,
                            const Measurement& measurement);
    // Where the answers are kept: the cache folder's "decoders.json".
    static QString defaultCacheFile();

    static constexpr int kClipLimitMs = 10000;
};

}
