#pragma once

#include "TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace tavimora::test {

// An Xvfb of a test's own, one screen kept in framebuffer files in a folder of its own, for a test that
// runs itself again as a child on a display of its own size, at a scale factor of its own.
//   OwnDisplay display;
//   ASSERT_TRUE(display.ok());
//   const ChildRun run = runThisTestAgain(display.environment({{"QT_SCALE_FACTOR", "1.5"}}));
class OwnDisplay
{
public:
    explicit OwnDisplay(const QString& screen = QStringLiteral("3840x2160"));
    ~OwnDisplay();
    OwnDisplay(const OwnDisplay&) = delete;
    OwnDisplay& operator=(const OwnDisplay&) = delete;

    bool ok() const { return !m_display.isEmpty(); }
    QString display() const { return m_display; }
    // This process's environment on this display and its framebuffer, with the scaling variables of the
    // outer run taken away and `extra` added.
    QProcessEnvironment environment(const QList<std::pair<QString, QString>>& extra = {}) const;

private:
    TempFolder m_folder;
    QProcess m_xvfb;
    QString m_display;
};

// What a run of this test program, limited to the test now running, printed and whether it passed.
struct ChildRun
{
    bool passed = false;
    QString output;
    // The lines the child printed that start with `mark`, without it.
    QStringList lines(const QString& mark) const;
};
// Runs the test now running again as a child process in `environment`, with TAVIMORA_TEST_CHILD set so it
// knows it is the child.
ChildRun runThisTestAgain(QProcessEnvironment environment);
// Whether this process is such a child.
bool isTestChild();

}
