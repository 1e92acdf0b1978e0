#pragma once

#include <QString>

#include <optional>

namespace tavimora {

// What xscreensaver's own preferences (~/.xscreensaver) say about our saver. Read only, never written.
struct XScreenSaverPrefs
{
    // The program it runs (one-program mode) or one it picks from (random mode, enabled) is ours.
    bool chosen = false;
    // Its "timeout", in whole seconds; none when absent, unreadable or too large to count.
    std::optional<qint64> idleSeconds;

    static QString hostProgram() { return QStringLiteral("tavimora-saver"); }
    static XScreenSaverPrefs parse(const QString& text);
    // A missing or unreadable file: not chosen.
    static XScreenSaverPrefs read(const QString& path);

    bool operator==(const XScreenSaverPrefs&) const = default;
};

}
