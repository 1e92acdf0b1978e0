/*
 * Keeps the surfaces matched to the screens by replacing the whole set on each change. start()
 * builds the first set and connects the application's screen signals; these lead to
 * screenParametersChanged(), which defers to a zero-delay timer, then to screensChanged() and
 * rebuild(). Ownership sits in m_surfaces, so the raw pointers from surfaces() and those given to
 * onRebuild last only until the next rebuild.
 */
#include "Surfaces/WallpaperSession.h"

#include "Surfaces/DisplayInfo.h"

#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QTimer>

namespace tavimora {

WallpaperSession::WallpaperSession(ScreenList screens, QObject* parent)
    : QObject(parent), m_screenList(std::move(screens))
{
}

WallpaperSession::~WallpaperSession()
{
    // The callbacks go first, so nothing that runs during the rest of the destruction reaches the
    // owner through them.
    onRebuild = nullptr;
    onNote = nullptr;
    disconnect();
}

QList<ScreenSurface*> WallpaperSession::surfaces() const
{
    QList<ScreenSurface*> list;
    for (const auto& surface : m_surfaces)
        list.append(surface.get());
    return list;
}

QList<QScreen*> WallpaperSession::currentScreens() const
{
    return m_screenList ? m_screenList() : QGuiApplication::screens();
}

void WallpaperSession::start(StartSurfaces made)
{
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    // Ahead of the m_observing test, so a repeated start() still makes new surfaces but does not
    // connect the signals twice.
    rebuild(made);
    if (m_observing)
        return;
    m_observing = true;
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        watch(screen);
        screenParametersChanged();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &WallpaperSession::screenParametersChanged);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this,
            &WallpaperSession::screenParametersChanged);
    // The platform's screens are watched even when a ScreenList was handed in; screens that appear
    // later are picked up by the screenAdded handler.
    for (QScreen* screen : QGuiApplication::screens())
        watch(screen);
}

void WallpaperSession::watch(QScreen* screen)
{
    connect(screen, &QScreen::geometryChanged, this, &WallpaperSession::screenParametersChanged,
            Qt::UniqueConnection);
}

QList<QString> WallpaperSession::stableIDs() const
{
    const QList<QScreen*> present = currentScreens();
    QList<QString> ids;
    for (const auto& surface : m_surfaces)
        ids.append(ScreenIdentity::stableID(surface->screen(), present));
    return ids;
}

QList<MonitorBinding> WallpaperSession::bindings(const QList<QString>& savedKeys) const
{
    return MonitorIdentity::resolve(savedKeys, stableIDs());
}

void WallpaperSession::screenParametersChanged()
{
    if (m_changePending)
        return;
    m_changePending = true;
    // Qt reports one rearrangement as several signals; they make one change on the next turn.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the rebuild, so a signal raised while it runs schedules another one
        // instead of being swallowed.
        m_changePending = false;
        screensChanged();
    });
}

void WallpaperSession::screensChanged()
{
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    ++m_rebuilds;
    if (onNote)
        onNote(QStringLiteral("screen parameters changed (#%1) \u2014 rebuilding").arg(m_rebuilds));
    rebuild();
}

void WallpaperSession::rebuild(StartSurfaces made)
{
    for (const auto& surface : m_surfaces)
        surface->hide();
    // Old surfaces may still be referenced by work queued this turn; they go once it has run.
    for (auto& surface : m_surfaces)
        surface.release()->deleteLater();
    // Only null pointers are left here: release() has passed each old surface to the event loop
    // for deletion.
    m_surfaces.clear();
    for (QScreen* screen : currentScreens()) {
        if (!screen)
            continue;
        auto surface = std::make_unique<ScreenSurface>(screen);
        if (made == StartSurfaces::shown)
            surface->show();
        m_surfaces.push_back(std::move(surface));
    }
    if (onRebuild)
        onRebuild(surfaces());
}

}
