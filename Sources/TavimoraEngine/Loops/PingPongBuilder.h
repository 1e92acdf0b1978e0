#pragma once

#include "Library/PingPong.h"
#include "Library/PingPongManifest.h"
#include "Processes/CancelToken.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <limits>
#include <memory>
#include <optional>

namespace tavimora {

// Builds forward-then-backward copies of video windows with ffmpeg, one reversed segment at a time so
// that memory stays within a budget, and keeps them in a cache keyed by the source's SHA-256 and trim.
namespace PingPongBuilder {

inline constexpr qint64 defaultMemoryBudgetBytes = qint64(1) << 30;
inline constexpr qint64 cacheBudgetBytes = qint64(1) << 32;

// Hardware encoders first; libx264 is the one that works everywhere.
QStringList encoderChain();

struct Result
{
    std::optional<QString> output;
    std::optional<QString> problem;
    std::optional<QString> encoder;
    int segments = 0;
};

struct Request
{
    QString source;
    QString sha256;
    double trimStart = 0;
    double trimEnd = std::numeric_limits<double>::infinity();
    QString cacheRoot;
    QString ffmpeg;
    qint64 memoryBudgetBytes = defaultMemoryBudgetBytes;
};

// Runs on the calling thread until the copy is stored or the build has failed; never throws. `log` and
// `progress` are called from this thread and from the runner's output thread. Cancelling `cancel` stops
// the running ffmpeg and ends the build with the cancellation sentence, leaving an earlier copy alone.
Result build(const Request& request, const std::function<void(const QString&)>& log,
             const std::function<void(double)>& progress, const std::shared_ptr<CancelToken>& cancel = {});

// The encoders of the chain that encode a 0.1 s generated clip with this ffmpeg, in chain order. Asked
// once per ffmpeg in a run: a missing hardware encoder otherwise fails only after a whole segment has
// been decoded. `lastError` gets the last failure's text when none works.
QStringList workingEncoders(const QString& ffmpeg, const QString& scratchFolder,
                            const std::shared_ptr<CancelToken>& cancel, QString* lastError = nullptr);

// The clip's length, rate and size as the ffprobe beside `ffmpeg` (else the tool locator's) answers them.
PingPongProbe probe(const QString& source, const QString& ffmpeg,
                    const std::shared_ptr<CancelToken>& cancel = {});

std::optional<QString> findUsable(const QString& cacheRoot, const QString& source, const QString& sha256,
                                  double trimStart, double trimEnd);
// Removes the least recently used copies (with their manifests) until the others fit the budget less
// the kept copy's size; the kept copy always stays. Answers the removed copies' paths.
QStringList trimCache(const QString& cacheRoot, qint64 budgetBytes, const std::optional<QString>& keep);
// 0 when the size cannot be read.
qint64 size(const QString& path);
QString manifestURL(const QString& copyPath);
std::optional<PingPongManifest> readManifest(const QString& copyPath);

}

}
