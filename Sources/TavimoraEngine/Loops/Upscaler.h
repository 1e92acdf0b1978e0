#pragma once

#include "Library/Upscale.h"
#include "Library/UpscaleManifest.h"
#include "Processes/CancelToken.h"
#include "WallpaperKind.h"

#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tavimora {

// Makes larger copies of still images with the outside upscaler and keeps them in a cache beside their
// manifests.
namespace Upscaler {

inline const QString workPrefix = QStringLiteral("tavimora-upscale-");

struct Result
{
    std::optional<QString> output;
    QString message;

    bool ok() const { return output.has_value(); }
};

struct Request
{
    QString cacheRoot;
    QString source;
    QString sha256;
    int scale = 2;
    QString model = QString::fromLatin1(Upscale::defaultModel);
    std::optional<QString> executable;
    std::optional<QString> modelDirectory;
};

// The upscaler to run and the folder of its models.
struct Tool
{
    QString executable;
    QString modelDirectory;
    bool operator==(const Tool&) const = default;
};

// realesrgan-ncnn-vulkan with the default model's files in its "models" folder when the tool locator
// finds it; else the stand-in tavimora-upscale with the files in "upscaler/models" of a search folder.
std::optional<Tool> findTool();

// The size as shown: a picture stored sideways (orientations 5 to 8) has its sides swapped; (0, 0) when
// unreadable.
QSize imageSize(const QString& path);
int frameCount(const QString& path);
std::optional<UpscaleManifest> readManifest(const QString& copyPath);
std::optional<QString> findUsable(const QString& cacheRoot, const QString& source, const QString& sha256,
                                  const QString& model, int scale);
std::optional<QString> builtCopy(WallpaperKind kind, bool enabled, const QString& cacheRoot,
                                 const QString& source, const QString& sha256, const QString& model);

// Runs on the calling thread; never throws. `progress` is called from the runner's output thread and
// once with 1.0 from this one on success.
Result build(const Request& request, const std::function<void(const QString&)>& log,
             const std::function<void(double)>& progress, const std::shared_ptr<CancelToken>& cancel = {});

// The first frame upright, as an 8-bit sRGB PNG; the size written, or none (`writeFailed` then tells a
// picture that was read but could not be written whole from one that could not be read).
std::optional<QSize> writeInput(const QString& source, const QString& destination,
                                bool* writeFailed = nullptr);
// The picture as stored, scaled with a high-quality filter to exactly the size given, as a PNG. `asked` is
// the size the tool was asked to make: the file is read only within the memory that size needs.
bool shrink(const QString& source, const QString& destination, int width, int height, QSize asked);

QStringList trimCache(const QString& cacheRoot, qint64 budgetBytes, const std::optional<QString>& keep);
// Removes every copy of the source (those named by the first 16 characters of its SHA-256) with its
// manifest; answers how many copies it tried to remove.
int forgetSource(const QString& cacheRoot, const QString& sha256);

}

}
