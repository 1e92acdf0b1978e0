#pragma once

#include "Surfaces/ScreenSurface.h"

#include "Desktop/MonitorIdentity.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QScreen;

namespace tavimora {

// Exactly one surface per connected screen, in the platform's order of screens, all made anew whenever
// the screens or their parameters change.
class WallpaperSession : public QObject
{
    Q_OBJECT
public:
    using ScreenList = std::function<QList<QScreen*>()>;

    // `screens` stands in for the platform's screen list (tests hand in their own); empty means
    // QGuiApplication::screens().
    explicit WallpaperSession(ScreenList screens = {}, QObject* parent = nullptr);
    ~WallpaperSession() override;

    // In screen order; owned by the session until the next rebuild.
    QList<ScreenSurface*> surfaces() const;
    std::function<void(const QList<ScreenSurface*>&)> onRebuild;
    std::function<void(const QString&)> onNote;
    int rebuilds() const { return m_rebuilds; }
    bool observing() const { return m_observing; }

    // How the surfaces of start's rebuild come up: shown at once (black until content comes), or left
    // for their first content to show, so that a launch paints each screen once, with its picture.
    // Surfaces of later rebuilds are always shown at once.
    enum class StartSurfaces { shown, leftForContent };
    // Rebuilds now; the first call also starts listening for screen changes.
    void start(StartSurfaces made = StartSurfaces::shown);
    QList<QString> stableIDs() const;
    QList<MonitorBinding> bindings(const QList<QString>& savedKeys) const;

    // What the platform's screen signals call: several in one event-loop turn make one change.
    void screenParametersChanged();

private:
    void screensChanged();
    void rebuild(StartSurfaces made = StartSurfaces::shown);
    void watch(QScreen* screen);
    QList<QScreen*> currentScreens() const;

    ScreenList m_screenList;
    std::vector<std::unique_ptr<ScreenSurface>> m_surfaces;
    int m_rebuilds = 0;
    bool m_observing = false;
    bool m_changePending = false;
};

}
