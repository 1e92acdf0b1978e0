/*
 * Starts a private Xvfb server and runs the current test a second time, as a child process on it.
 * The constructor learns the display's number, environment() puts it in the child's variables, and
 * runThisTestAgain() launches this same program with them and collects its output. In the child
 * isTestChild() is true, so a test body can tell the two runs apart and not start another child.
 */
#include "OwnDisplay.h"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

namespace tavimora::test {

OwnDisplay::OwnDisplay(const QString& screen)
{
    QDir(m_folder.path()).mkpath(QStringLiteral("fb"));
    // -displayfd 1: Xvfb picks a free display and names it on its standard output once it listens.
    m_xvfb.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                  QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"), screen + "x24",
                  QStringLiteral("-fbdir"), m_folder.file(QStringLiteral("fb"))});
    // The wait also ends if the server dies, so a line is read only when there is one; "99"
    // becomes ":99".
    if (waitUntil([&] { return m_xvfb.canReadLine() || m_xvfb.state() == QProcess::NotRunning; }, 20000) &&
        m_xvfb.canReadLine())
        m_display = QLatin1Char(':') + QString::fromLatin1(m_xvfb.readLine().trimmed());
}

OwnDisplay::~OwnDisplay()
{
    m_xvfb.terminate();
    if (!m_xvfb.waitForFinished(5000))
        m_xvfb.kill();
    m_xvfb.waitForFinished(5000);
}

QProcessEnvironment OwnDisplay::environment(const QList<std::pair<QString, QString>>& extra) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.insert(QStringLiteral("TAVIMORA_TEST_FBDIR"), m_folder.file(QStringLiteral("fb")));
    // Inherited scaling is cleared before extra is applied, so of these variables the child gets
    // only those the caller names; extra can also replace the values set above.
    for (const char* name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_ENABLE_HIGHDPI_SCALING",
                             "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_FONT_DPI"})
        env.remove(QString::fromLatin1(name));
    for (const auto& [name, value] : extra)
        env.insert(name, value);
    return env;
}

QStringList ChildRun::lines(const QString& mark) const
{
    QStringList found;
    for (const QString& line : output.split(QLatin1Char('\n')))
        if (line.startsWith(mark))
            found.append(line.mid(mark.size()).trimmed());
    return found;
}

ChildRun runThisTestAgain(QProcessEnvironment environment)
{
    // There is a current test only while one runs, so this must be called from within a test.
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter =
        QString::fromLatin1(info->test_suite_name()) + QLatin1Char('.') + QString::fromLatin1(info->name());
    environment.insert(QStringLiteral("TAVIMORA_TEST_CHILD"), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(environment);
    // The two output streams are merged so that lines() finds marks written to either.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + filter});
    ChildRun run;
    if (!child.waitForFinished(180000)) {
        // A killed child has no normal exit status, so a run stopped after 3 minutes does not
        // pass.
        child.kill();
        child.waitForFinished(5000);
    }
    run.output = QString::fromLocal8Bit(child.readAll());
    run.passed = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    return run;
}

bool isTestChild()
{
    return qEnvironmentVariableIsSet("TAVIMORA_TEST_CHILD");
}

}
