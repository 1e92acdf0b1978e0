#pragma once

#include "TestSupport.h"
#include "Web/WebWallpaper.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

namespace tavimora::webtest {

// Runs the event loop until the condition holds or the time is up; answers the condition.
inline bool waitFor(const std::function<bool()>& condition, int milliseconds = 15000)
{
    return test::waitUntil(condition, milliseconds);
}
using test::pump;

// A shown window with a plain item for pages to fill, a folder for their files and one page with its notes.
class Stage
{
public:
    Stage();
    ~Stage();

    tavimora::test::TempFolder folder;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem* container = nullptr;
    std::unique_ptr<WebWallpaper> page;
    QStringList notes;

    // Writes a file of the wallpaper folder; returns its path.
    QString write(const QString& name, const QByteArray& bytes) const { return folder.write(name, bytes); }
    // Makes the page for `entry` in the folder, installs it and loads it; false when it does not load.
    bool open(const QString& entry = QStringLiteral("index.html"), bool allowNetwork = false);
    // Evaluates script in the page and waits for its result (invalid on time-out).
    QVariant eval(const QString& script, int milliseconds = 10000);
    // Waits until the page's title is `title`.
    bool waitForTitle(const QString& title, int milliseconds = 15000);
    QString title() const;
    bool hasNote(const QString& start) const;
    int countNotes(const QString& start) const;
};

}
