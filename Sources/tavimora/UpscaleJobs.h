#pragma once

#include "Model/AppModel.h"

#include "Library/LibraryItem.h"
#include "Loops/Upscaler.h"
#include "Processes/CancelToken.h"

#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>

namespace tavimora {

class AppDelegate;

// The delegate's side of upscaled copies: the offer an image's page shows, switching upscaling on and off,
// one upscale at a time in the background, the launch housekeeping and the forgetting of a removed file's
// derived copies. Main thread only.
class UpscaleJobs : public QObject
{
    Q_OBJECT
public:
    static constexpr double kOutputPixelsPerSecond = 360000;
    static constexpr qint64 kCacheBudgetBytes = qint64(1) << 32;

    explicit UpscaleJobs(AppDelegate& delegate);
    ~UpscaleJobs() override;

    void setUpscale(const QString& itemID, bool enabled);
    void rebuildUpscale(const QString& itemID);
    void cancelUpscale();
    AppModel::UpscaleOffer upscaleOffer(const LibraryItem& item) const;
    // Installs the library's forgetting hook and trims the upscale cache; once, at launch.
    void startUpscaleHousekeeping();
    // Removes a source's upscaled and ping-pong copies with their manifests.
    void forgetDerivedCopies(const QString& sha256);

    bool upscalerInstalled() const;
    std::optional<QString> usableUpscaleCopy(const LibraryItem& item) const;
    // The copy the screens show for an item with upscaling on, else none.
    std::optional<QString> shownCopy(const LibraryItem& item) const;

    QString cacheRoot;
    // Pixel sizes of the connected screens, in the system's order.
    std::function<QList<QSize>()> screenPixelSizes;
    // The upscaler and its models (the real tool when installed, else the stand-in).
    std::function<std::optional<Upscaler::Tool>()> findTool = [] { return Upscaler::findTool(); };

private:
    QSize sourceSize(const LibraryItem& item) const;
    void build(const LibraryItem& item);
    void finish(const QString& itemID, const QString& sha256, bool cancelled, const Upscaler::Result& result,
                double seconds);
    // False, with the library's reason logged, when the library did not take the item.
    bool saveAndReplay(const LibraryItem& item);
    void setNote(const QString& itemID, const std::optional<QString>& note);

    AppDelegate& m_delegate;
    QThreadPool m_pool;
    std::shared_ptr<CancelToken> m_task;
};

}
