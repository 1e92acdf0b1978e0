#pragma once

#include "TestSupport.h"

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace tavimora::test {

// Xvfb with the given screens ("2560x1440", one X screen each) on a display of its own while it lives. It
// never resets, so monitors set on it stay when the client that set them leaves. With `framebuffer`, it
// keeps its screens in files in a folder of its own, where the window tests read what the screen shows.
class OwnXvfb
{
public:
    explicit OwnXvfb(const QStringList& screens, bool framebuffer = false);
    ~OwnXvfb();
    OwnXvfb(const OwnXvfb&) = delete;
    OwnXvfb& operator=(const OwnXvfb&) = delete;

    // Empty when Xvfb did not start.
    const QString& display() const { return m_display; }
    // The server's process, for a test that ends the display under its clients.
    qint64 pid() const { return m_xvfb.processId(); }
    // Defines RandR monitors on the first X screen, each "name WxH+X+Y"; the first takes the screen's
    // output, so the screen's own monitor gives way. The sentence of what failed, empty when all were set.
    QString setMonitors(const QStringList& monitors) const;
    // The framebuffer files' folder (for TAVIMORA_TEST_FBDIR); empty without a framebuffer.
    QString framebufferFolder() const { return m_framebuffer; }

private:
    TempFolder m_folder;
    QString m_framebuffer;
    QProcess m_xvfb;
    QString m_display;
};

// What a run of this test program again as a child gave: whether it passed, and everything it printed.
struct ChildRun
{
    bool passed = false;
    QString output;
    // The lines the child printed that start with `mark`, without it.
    QStringList lines(const QString& mark) const;
};

// Runs only `test` ("Suite.Name") of this test program again on `display`, with `environment` added (the
// scale-factor variables of the parent removed first), marked so that the child knows it is one; through
// `launcher` (a program and its arguments, the test program's command line after them) when given.
ChildRun runSelf(const QString& test, const QString& display, const QMap<QString, QString>& environment,
                 const QStringList& launcher = {});
// Whether this process is such a child.
bool isChildRun();

}
