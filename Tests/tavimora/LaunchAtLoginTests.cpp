// Opening at login through the autostart entry, and what the delegate logs about it.
#include "AppTestSupport.h"

#include "Model/AppModel.h"
#include "LaunchAtLogin.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>

using namespace tavimora;
using namespace tavimora::apptest;
using tavimora::test::readAll;

namespace {

// Points LaunchAtLogin at an entry inside a temporary folder, so switching it never touches the
// autostart entry of whoever runs the tests. The path is set through a static call and would
// outlast the fixture, so TearDown clears it before the folder goes.
class LaunchAtLoginTest : public ::testing::Test
{
protected:
    void SetUp() override { LaunchAtLogin::setEntryPath(m_folder.file("autostart/tavimora.desktop")); }
    void TearDown() override { LaunchAtLogin::setEntryPath(QString()); }

    QString entry() const { return m_folder.file("autostart/tavimora.desktop"); }

    TempFolder m_folder;
};

}

TEST_F(LaunchAtLoginTest, SwitchingWritesAndRemovesTheEntryAndLogsOnlyChanges)
{
    auto delegate = makeDelegate(m_folder);
    AppModel& model = delegate->model();
    const QStringList on = capturedOutput([&] { delegate->setLaunchAtLogin(true); });
    // The first word is the state asked for, the second the state reached: "on -> on" is a
    // success, while the failed write below gives "on -> off" with a reason.
    EXPECT_EQ(on, QStringList{"action: launch at login on -> on"});
    EXPECT_TRUE(model.launchAtLogin());
    const QString text = QString::fromUtf8(readAll(entry()));
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    // The line breaks at both ends pin the match to one whole Exec line. Only the path is quoted;
    // the option stays outside as an argument of its own.
    EXPECT_TRUE(
        text.contains("\nExec=\"" + QCoreApplication::applicationFilePath() + "\" --launched-at-login\n"))
        << text.toStdString();

    // Nothing changed: nothing to say.
    EXPECT_TRUE(capturedOutput([&] { delegate->refreshLaunchAtLogin(); }).isEmpty());

    // The desktop's own switch in the entry counts.
    m_folder.write("autostart/tavimora.desktop", "[Desktop Entry]\nExec=x\nHidden=true\n");
    // The model still says on from the switch above, so reading Hidden=true is a change and gets
    // one line.
    EXPECT_EQ(capturedOutput([&] { delegate->refreshLaunchAtLogin(); }),
              QStringList{"launch at login: now off"});

    EXPECT_EQ(capturedOutput([&] { delegate->setLaunchAtLogin(false); }),
              QStringList{"action: launch at login off -> off"});
    // The entry already counted as off through Hidden=true, yet switching off still has to delete
    // the file.
    EXPECT_FALSE(QFile::exists(entry()));
    EXPECT_FALSE(model.launchAtLoginProblem());
}

TEST_F(LaunchAtLoginTest, AFailedWriteShowsTheReason)
{
    // A file where the autostart folder should be: the entry cannot be written.
    m_folder.write("autostart", "not a folder");
    auto delegate = makeDelegate(m_folder);
    const QStringList lines = capturedOutput([&] { delegate->setLaunchAtLogin(true); });
    // Fatal, because first() needs a line to exist.
    ASSERT_EQ(lines.size(), 1);
    // Matched only up to the opening parenthesis, so the wording of the reason is left open.
    EXPECT_TRUE(lines.first().startsWith("action: launch at login on -> off ("))
        << lines.first().toStdString();
    EXPECT_FALSE(delegate->model().launchAtLogin());
    EXPECT_TRUE(delegate->model().launchAtLoginProblem());
}

TEST(LaunchAtLoginEntry, ExecutablePathsAreQuotedForTheDesktopEntryFormat)
{
    // A line break in the path would split the Exec line, so no entry text is produced at all.
    EXPECT_TRUE(LaunchAtLogin::entryText("/opt/a\nb/tavimora", "--m").isEmpty());
    const QString text = LaunchAtLogin::entryText("/opt/100% \"new\" $HOME/tavimora", "--m");
    // With the C++ escapes removed, 100% becomes 100%%, since a single percent sign starts a field
    // code, and each quote and the dollar sign gets two backslashes: one for the quoted argument,
    // doubled by the escaping of the entry's string values.
    EXPECT_TRUE(text.contains("\nExec=\"/opt/100%% \\\\\"new\\\\\" \\\\$HOME/tavimora\" --m\n"))
        << text.toStdString();
}
