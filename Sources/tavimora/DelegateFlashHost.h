#pragma once

#include "FlashGuard.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QRect>
#include <QString>

class QScreen;

namespace tavimora {

class AppDelegate;
class ScreenSurface;

// The flash guard's view of the running application: the placement's screens and decodes, the model's
// rules and warning, the settings document and the library.
class DelegateFlashHost : public FlashGuard::Host
{
public:
    explicit DelegateFlashHost(AppDelegate& delegate) : m_delegate(delegate) {}

    QMap<QString, WallpaperContent> shownByScreen() const override;
    QMap<QString, VideoWallpaper*> videosByScreen() const override;
    const DecodedImage* still(const QString& path) const override;
    FitRect visibleRegion(const QString& stableID) const override;
    AccessibilitySettings accessibility() const override;
    void setAccessibility(const AccessibilitySettings& rules) override;
    QList<FlashingPath> flashingPaths() const override;
    void setFlashingPaths(const QList<FlashingPath>& paths) override;
    void persist(const QString& reason) override;
    WallpaperLibrary* library() const override;
    void publishLibrary() override;
    void writeSaverPlan() override;
    void setContentFlashes(bool flashes) override;
    bool runsIntervalPlaylist(const QString& stableID) const override;
    void skipPlaylists(const QStringList& stableIDs) override;
    std::optional<FlashGuard::Warning> flashWarning() const override;
    void setFlashWarning(const std::optional<FlashGuard::Warning>& warning) override;
    void notice(const QString& text, bool isProblem) override;
    void log(const QString& line) override;
    QMap<QString, FlashGuard::LoopJudgement>& loopJudgements() override;

private:
    AppDelegate& m_delegate;
    // A screen's identity costs several X round trips and the sampler asks for it every tick, so it is
    // kept until the screens, the surfaces or the screen's geometry change.
    mutable QList<QScreen*> m_idScreens;
    mutable QList<ScreenSurface*> m_idSurfaces;
    mutable QHash<const QScreen*, QPair<QRect, QString>> m_ids;
};

}
