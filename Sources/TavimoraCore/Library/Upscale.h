#pragma once

#include "Support/Result.h"
#include "WallpaperKind.h"

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tavimora {

// Whether an image is worth upscaling for the screens, and why not when it is not.
struct UpscaleWorth
{
    bool worth = false;
    QString reason; // empty when worth doing

    bool operator==(const UpscaleWorth&) const = default;
};

namespace Upscale {

inline constexpr int schemaVersion = 2;
inline constexpr auto defaultModel = "realesrgan-x4plus";
inline constexpr double worthDoingBelow = 0.75;
inline constexpr int scalesLargestFirst[] = {4, 3, 2};
inline constexpr qint64 cacheBudgetBytes = qint64(1) << 32;
inline constexpr double measuredOutputPixelsPerSecond = 1.2e6;
inline constexpr auto cacheDirectory = "cache/upscale";

QString notInstalledMessage();
QString sourceMissingMessage();
QString cancelledMessage();
QString animatedMessage();
QString modelFilesMessage();
QString diskFullMessage();

int toolScale(const QString& model, int scale);
// 0 when the source already covers the target, else the smallest of 2, 3 and 4 that covers it.
int chooseScale(int srcW, int srcH, int dstW, int dstH);
int scaleForScreens(int srcW, int srcH, const QList<QSize>& screens);
UpscaleWorth isWorthDoing(int srcW, int srcH, const QList<QSize>& screens);
// The largest factor that `isUsable` accepts, for an image with upscaling on.
std::optional<int> builtScale(WallpaperKind kind, bool enabled, const std::function<bool(int)>& isUsable);
// Fails with "input", "output" or "the model offers 2, 3 and 4".
Result<QStringList> buildArguments(const std::optional<QString>& input, const std::optional<QString>& output,
                                   const QString& model, int scale,
                                   const std::optional<QString>& modelDirectory);
QStringList requiredModelFiles(const QString& model);
QString cachePath(const QString& root, const QString& sourceSha256, const QString& model, int scale);
QString manifestPath(const QString& copyPath);
QString estimate(int srcW, int srcH, int scale, double outputPixelsPerSecond);
std::optional<double> readProgress(const std::optional<QString>& line);
std::optional<QString> acceptOutput(int srcW, int srcH, int outW, int outH);
QString explain(const std::optional<QString>& errorText);
QString builtMessage(int width, int height);

}

}
