#pragma once

#include <QSet>
#include <QString>

namespace tavimora {

// One window as sampled for the activity classifier, in global points (y grows downwards); `right` and
// `bottom` are the far edges.
struct WindowSnapshot
{
    qint64 id = 0;
    qint64 left = 0;
    qint64 top = 0;
    qint64 right = 0;
    qint64 bottom = 0;
    // The frontmost window of the active application.
    bool isForeground = false;
    // Zoomed to a screen's usable area, as opposed to fullscreen.
    bool isMaximized = false;
    // Panels, docks and overlays of the desktop shell.
    bool isShell = false;
    bool isOurs = false;
    bool isVisible = true;
    bool isMinimized = false;
    bool isCloaked = false;
    // Transparent to the pointer, or nearly invisible.
    bool isClickThrough = false;

    // Saturating, so absurd frames cannot overflow.
    qint64 width() const;
    qint64 height() const;
    // Takes part in classification: shown, an application's own window, at least one point each way.
    bool counts() const;
    // `meetingApps` holds lower-cased identifiers; only `process` is lower-cased here.
    bool isMeetingWindow(const QString& process, const QSet<QString>& meetingApps) const;

    bool operator==(const WindowSnapshot&) const = default;
};

}
