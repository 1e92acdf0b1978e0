/*
 * Starts a private X server, defines monitors on it through xrandr, and runs the test program
 * again as a child process. The constructor blocks until the server names its display, ends or
 * runs out of time, so display() is settled once it returns; setMonitors() works on that display,
 * while runSelf() takes one from its caller. The child learns its role from an environment
 * variable that runSelf() sets and isChildRun() looks for.
 */
#include "OwnXvfb.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcessEnvironment>
#include <QRegularExpression>

namespace tavimora::test {

namespace {

const char* const kChildMark = "TAVIMORA_TEST_CHILD";

}

OwnXvfb::OwnXvfb(const QStringList& screens, bool framebuffer)
{
    // -displayfd 1: Xvfb picks a free display and names it on its standard output once it listens.
    QStringList arguments{"-displayfd", "1", "-nolisten", "tcp", "-noreset"};
    for (int i = 0; i < screens.size(); ++i)
        arguments << "-screen" << QString::number(i) << screens.at(i) + "x24";
    if (framebuffer) {
        m_framebuffer = m_folder.file("fb");
        QDir(m_folder.path()).mkpath("fb");
        arguments << "-fbdir" << m_framebuffer;
    }
    m_xvfb.start("Xvfb", arguments);
    // The wait also ends when the server dies, so the second canReadLine() tells a printed display
    // number from a dead process or a timeout. A line of "99" gives ":99"; otherwise m_display
    // stays empty.
    if (waitUntil([&] { return m_xvfb.canReadLine() || m_xvfb.state() == QProcess::NotRunning; }, 20000) &&
        m_xvfb.canReadLine())
        m_display = ':' + QString::fromLatin1(m_xvfb.readLine().trimmed());
}

OwnXvfb::~OwnXvfb()
{
    m_xvfb.terminate();
    if (!m_xvfb.waitForFinished(5000))
        m_xvfb.kill();
    m_xvfb.waitForFinished(5000);
}

QString OwnXvfb::setMonitors(const QStringList& monitors) const
{
    const QRegularExpression shape("^(\\S+) (\\d+)x(\\d+)\\+(\\d+)\\+(\\d+)$");
    for (int i = 0; i < monitors.size(); ++i) {
        // For "left 1920x1080+0+0" the geometry becomes "1920/508x1080/285+0+0": 1920 * 254 / 960
        // is 508, and 1080 * 254 / 960 is 285 after integer division.
        const QRegularExpressionMatch m = shape.match(monitors.at(i));
        if (!m.hasMatch())
            return "not a monitor: " + monitors.at(i);
        // xrandr's geometry carries a size in millimetres: about 96 dots an inch.
        const QString geometry = QStringLiteral("%1/%2x%3/%4+%5+%6")
                                     .arg(m.captured(2))
                                     .arg(m.captured(2).toInt() * 254 / 960)
                                     .arg(m.captured(3))
                                     .arg(m.captured(3).toInt() * 254 / 960)
                                     .arg(m.captured(4), m.captured(5));
        QProcess xrandr;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", m_display);
        xrandr.setProcessEnvironment(env);
        xrandr.setProcessChannelMode(QProcess::MergedChannels);
        xrandr.start("xrandr", {"--setmonitor", m.captured(1), geometry, i == 0 ? "screen" : "none"});
        if (!xrandr.waitForFinished(10000) || xrandr.exitStatus() != QProcess::NormalExit ||
            xrandr.exitCode() != 0)
            return "xrandr failed on " + monitors.at(i) + ": " + QString::fromLocal8Bit(xrandr.readAll());
    }
    return {};
}

ChildRun runSelf(const QString& test, const QString& display, const QMap<QString, QString>& environment,
                 const QStringList& launcher)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    env.insert(kChildMark, "1");
    for (const char* name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_ENABLE_HIGHDPI_SCALING",
                             "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_FONT_DPI"})
        env.remove(name);
    // Applied after the removals and the DISPLAY entry, so a test can set a scale factor of its
    // own for the child.
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        env.insert(it.key(), it.value());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    const QStringList self{QCoreApplication::applicationFilePath(), "--gtest_filter=" + test};
    if (launcher.isEmpty())
        child.start(self.first(), self.mid(1));
    else
        child.start(launcher.first(), launcher.mid(1) + self);
    ChildRun run;
    if (!child.waitForFinished(180000))
        child.kill();
    child.waitForFinished(5000);
    run.output = QString::fromLocal8Bit(child.readAll());
    // The exit code alone is not enough: a GoogleTest run whose filter matches nothing, or whose
    // test skips itself, can exit with 0. The summary line shows that one test really ran and
    // passed.
    run.passed = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
                 run.output.contains("[  PASSED  ] 1 test");
    return run;
}

QStringList ChildRun::lines(const QString& mark) const
{
    QStringList found;
    for (const QString& line : output.split('\n'))
        if (line.startsWith(mark))
            found.append(line.mid(mark.size()).trimmed());
    return found;
}

bool isChildRun()
{
    return qEnvironmentVariableIsSet(kChildMark);
}

}
