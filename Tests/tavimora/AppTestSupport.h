#pragma once

#include "AppDelegate.h"
#include "AppLog.h"

#include "Surfaces/DisplayInfo.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>

#include <memory>

class QScreen;
class QUrl;
class QWidget;

namespace tavimora::test {

// Counts the emissions of one signal.
struct SignalCount
{
    template <class Sender, class Signal> SignalCount(Sender* sender, Signal signal)
    {
        QObject::connect(sender, signal, sender, [this] { ++count; });
    }
    int count = 0;
};

}

namespace tavimora::apptest {

// Every entry of a zip: path -> content (folders end in "/" and hold nothing).
QMap<QString, QByteArray> readZip(const QString& path);

using test::pump;
using test::TempFolder;
using test::waitUntil;

// A delegate on a settings document, library and report inside `folder`; nothing is started.
std::unique_ptr<AppDelegate> makeDelegate(const TempFolder& folder, AppDelegate::Setup setup = {});
// What the X server shows at the middle of a screen's root window.
QColor rootColourAt(QScreen* screen, double fx = 0.5, double fy = 0.5);
bool near(const QColor& actual, const QColor& expected, int tolerance = 40);
// A still image of one colour; returns its path.
QString makeStill(const TempFolder& folder, const QString& name, const QColor& colour,
                  QSize size = {320, 180});
// A short H.264 clip of one colour; returns its path (empty when ffmpeg failed).
QString makeClip(const TempFolder& folder, const QString& name, const QString& colour, double seconds = 2);
// Lines written to standard output while `body` runs.
QStringList capturedOutput(const std::function<void()>& body);
// How many of `lines` hold `text`.
int countContaining(const QStringList& lines, const QString& text);
// Drags `urls` onto the middle of `target` and drops them there, as a file manager does; true when the
// widget took both the drag and the drop.
bool dropUrls(QWidget* target, const QList<QUrl>& urls);

// A stand-in for the desktop's opener (xdg-open) first on PATH while it lives: a shell script that runs
// `body` (for example "exit 3", what xdg-open answers when nothing here opens the target).
class OpenerStandIn
{
public:
    explicit OpenerStandIn(const QByteArray& body);
    ~OpenerStandIn();
    OpenerStandIn(const OpenerStandIn&) = delete;
    OpenerStandIn& operator=(const OpenerStandIn&) = delete;

private:
    TempFolder m_folder;
    QByteArray m_path;
};

// A built, installed or unpacked copy of the application started on private files in `folder`, with
// an older screen-saver module planted in its `savers` folder for it to replace; its output is kept.
class StartedCopy
{
    // Before the process: it may still hand over output while it ends.
    QByteArray m_output;

public:
    StartedCopy(const QString& program, const TempFolder& folder);
    // True once the output holds `text` (within a minute).
    bool saw(const QString& text);
    QString output() const { return QString::fromUtf8(m_output); }

    const QString savers;
    QProcess process;
};

// Tests that run a delegate on the two test screens: no transcript, the screens and their stable IDs,
// the delegate quit and dropped after each test.
class TwoScreenDelegateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppLog::setWritesTranscript(false);
        m_screens = QGuiApplication::screens();
        ASSERT_GE(m_screens.size(), 2);
        m_ids = {ScreenIdentity::stableID(m_screens.at(0)), ScreenIdentity::stableID(m_screens.at(1))};
    }
    void TearDown() override
    {
        if (m_delegate)
            m_delegate->quit();
        m_delegate.reset();
        pump(200);
        AppLog::setWritesTranscript(true);
    }

    QList<QScreen*> m_screens;
    QList<QString> m_ids;
    std::unique_ptr<AppDelegate> m_delegate;
};

}
